#include "writer/glyph_encoding.hpp"

#include <algorithm>

#include "util/utf8.hpp"
#include "writer/content_stream.hpp"

namespace pdf_kiln::writer {

namespace {

// The ASCII look-alike of typographic quotes, spaces, dashes and bullets.
std::optional<char32_t> punctuation_look_alike(char32_t c) {
    switch (c) {
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x201B: return U'\'';
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x201F: return U'"';
    case 0x00A0:
    case 0x2007:
    case 0x2009:
    case 0x200A:
    case 0x202F: return U' ';
    case 0x2013:
    case 0x2014:
    case 0x2212: return U'-';
    case 0x2022:
    case 0x2023:
    case 0x25E6: return U'*';
    default: return std::nullopt;
    }
}

std::optional<uint16_t> lookup(const fonts::TrueTypeFont& font, char32_t c) {
    const auto it = font.char_to_glyph.find(c);
    if (it == font.char_to_glyph.end()) return std::nullopt;
    return it->second;
}

} // namespace

std::optional<uint16_t> glyph_for_char(const fonts::TrueTypeFont& font, char32_t c) {
    if (auto g = lookup(font, c)) return g;
    if (const auto plain = fold_math_alphanumeric(c)) {
        if (auto g = lookup(font, *plain)) return g;
    }
    if (const auto look_alike = punctuation_look_alike(c)) return lookup(font, *look_alike);
    return std::nullopt;
}

namespace {

// The first code past every glyph id of the font, worked out once for a record not made by
// parse.
uint32_t glyph_id_end(fonts::TrueTypeFont& font) {
    if (font.glyph_id_end == 0) {
        uint32_t end = 1;
        for (const auto& [c, g] : font.char_to_glyph) end = std::max(end, uint32_t(g) + 1);
        if (!font.used_glyphs.empty())
            end = std::max(end, uint32_t(*font.used_glyphs.rbegin()) + 1);
        font.glyph_id_end = end;
    }
    return font.glyph_id_end;
}

// The code `c` is drawn with: its glyph when no other character drew that glyph first, else a
// code of its own (the glyph's, should the code space run out).
uint16_t code_for(fonts::TrueTypeFont& font, char32_t c, uint16_t glyph) {
    if (const auto alias = font.alias_codes.find(c); alias != font.alias_codes.end())
        return alias->second;
    if (font.used_chars.contains(c) || !font.used_glyphs.contains(glyph)) {
        font.used_chars[c] = glyph;
        font.used_glyphs.insert(glyph);
        return glyph;
    }
    font.used_chars[c] = glyph;
    const uint64_t code = uint64_t(glyph_id_end(font)) + font.alias_codes.size();
    if (code > 0xFFFF) return glyph;
    font.alias_codes.emplace(c, static_cast<uint16_t>(code));
    return static_cast<uint16_t>(code);
}

} // namespace

uint16_t encode_missing_glyph(fonts::TrueTypeFont& font, char32_t c) {
    return code_for(font, c, 0);
}

std::vector<uint16_t> encode_text_glyphs(fonts::TrueTypeFont& font, std::string_view text) {
    std::vector<uint16_t> glyphs;
    glyphs.reserve(text.size());
    util::for_each_code_point(text, [&](char32_t c) {
        const auto g = glyph_for_char(font, c);
        glyphs.push_back(g ? code_for(font, c, *g) : 0);
    });
    return glyphs;
}

} // namespace pdf_kiln::writer
