/*
 * Picks a substitute face from a font's base name and reads character widths for it from built-in
 * tables. The choice made by substitute_for is passed to the two lookups: Liberation faces are
 * asked by Unicode character, the dingbats face by raw code. Each lookup gives nothing for a face
 * of the other kind.
 */
#include "fonts/substitute_widths.hpp"

#include <algorithm>
#include <string>

#include "fonts/font_data.hpp"

namespace pdf_kiln::fonts {

namespace {

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool has(std::string_view s, std::string_view needle) {
    return s.find(needle) != std::string_view::npos;
}

} // namespace

SubstituteChoice substitute_for(std::string_view base_font) {
    // Drops a subset tag, so "ABCDEF+Arial-BoldMT" is matched as "Arial-BoldMT".
    if (const size_t plus = base_font.find('+'); plus != std::string_view::npos)
        base_font = base_font.substr(plus + 1);
    const std::string n = lowered(base_font);
    SubstituteChoice c;
    if (has(n, "zapfdingbats") || has(n, "dingbats")) {
        c.face = SubstituteFace::Dingbats;
        return c;
    }
    // Narrow, condensed and other relatives have other widths than the face they name.
    if (has(n, "narrow") || has(n, "condensed") || has(n, "compressed") || has(n, "black") ||
        has(n, "rounded"))
        return c;
    if (has(n, "arial") || has(n, "helvetica"))
        c.face = SubstituteFace::LiberationSans;
    else if (has(n, "times"))
        c.face = SubstituteFace::LiberationSerif;
    else if (has(n, "courier"))
        c.face = SubstituteFace::LiberationMono;
    else
        return c;
    c.bold = has(n, "bold");
    c.italic = has(n, "italic") || has(n, "oblique");
    return c;
}

std::optional<float> substitute_char_width(const SubstituteChoice& choice, char32_t c) {
    size_t family;
    switch (choice.face) {
    case SubstituteFace::LiberationSans: family = 0; break;
    case SubstituteFace::LiberationSerif: family = 1; break;
    case SubstituteFace::LiberationMono: family = 2; break;
    default: return std::nullopt;
    }
    // Checked before the cast to 16 bits below, which would turn U+10041 into "A".
    if (c > 0xFFFF) return std::nullopt;
    // Each family has four tables in the order regular, bold, italic, bold italic: serif bold
    // italic is 1 * 4 + 2 + 1 = 7.
    const data::SubstituteWidths& t =
        data::liberation_widths[family * 4 + (choice.italic ? 2 : 0) + (choice.bold ? 1 : 0)];
    const uint16_t* end = t.chars + t.count;
    // The binary search needs each table's chars in ascending order.
    const uint16_t* it = std::lower_bound(t.chars, end, uint16_t(c));
    if (it == end || *it != c) return std::nullopt;
    return float(t.widths[it - t.chars]);
}

std::optional<float> substitute_code_width(const SubstituteChoice& choice, uint8_t code) {
    if (choice.face != SubstituteFace::Dingbats) return std::nullopt;
    const uint16_t w = data::dingbat_widths[code];
    // A zero entry means the code has no known width, not a width of zero.
    if (w == 0) return std::nullopt;
    return float(w);
}

} // namespace pdf_kiln::fonts
