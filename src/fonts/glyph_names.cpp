/*
 * Turns a glyph name into one character by trying tables first and spelled-out code points after
 * them. The table indexes give a slot, and the character sits at the same slot of the matching
 * values array.
 */
#include "fonts/glyph_names.hpp"

#include "fonts/character_mapper.hpp"
#include "fonts/font_data.hpp"
#include "fonts/scalar.hpp"
#include "log.hpp"

namespace pdf_kiln::fonts {

std::optional<char32_t> adobe_glyph_list_lookup(std::string_view name) noexcept {
    if (auto slot = data::agl_index.find(name))
        return static_cast<char32_t>(data::agl_values[*slot]);
    return std::nullopt;
}

std::optional<char32_t> glyph_name_to_unicode(std::string_view name) {
    if (auto cp = adobe_glyph_list_lookup(name)) return cp;
    if (auto slot = data::supplementary_glyph_index.find(name))
        return static_cast<char32_t>(data::supplementary_glyph_values[*slot]);
    // Exactly four digits follow: "uni0041" gives U+0041, while a longer "uni" name is not read
    // here.
    if (name.size() == 7 && name.starts_with("uni")) {
        auto v = parse_hex_u32(name.substr(3));
        if (v && is_unicode_scalar(*v)) return static_cast<char32_t>(*v);
    }
    // The size test asks for at least four digits, so "u1F600" is read and "u12" is not.
    if (name.size() > 4 && name.front() == 'u') {
        auto v = parse_hex_u32(name.substr(1));
        if (v && is_unicode_scalar(*v)) return static_cast<char32_t>(*v);
    }
    // The first piece is looked up in the Adobe Glyph List alone. A leading "_" leaves an empty
    // piece, which the index never finds.
    if (const size_t underscore = name.find('_'); underscore != std::string_view::npos) {
        if (auto cp = adobe_glyph_list_lookup(name.substr(0, underscore))) return cp;
    }
    if (auto cp = glyph_name_to_char(name)) return cp;
    log::debug("pdf_kiln::fonts::font_dict", "Unknown glyph name not in Adobe Glyph List: '{}'",
               name);
    return std::nullopt;
}

} // namespace pdf_kiln::fonts
