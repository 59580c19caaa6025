#include "fonts/character_mapper.hpp"

#include <algorithm>

#include "fonts/glyph_names.hpp"
#include "fonts/scalar.hpp"

namespace pdf_kiln::fonts {

namespace {

bool all_hex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), is_hex_digit);
}

std::optional<char32_t> printable_scalar(std::string_view digits) {
    auto v = parse_hex_u32(digits);
    if (!v || !is_unicode_scalar(*v) || *v < 0x20 || (*v >= 0x7F && *v <= 0x9F))
        return std::nullopt;
    return static_cast<char32_t>(*v);
}

} // namespace

std::optional<char32_t> glyph_name_to_char(std::string_view name) noexcept {
    if (auto cp = adobe_glyph_list_lookup(name)) return cp;
    if (const size_t dot = name.find('.'); dot != std::string_view::npos && dot >= 1) {
        if (auto cp = adobe_glyph_list_lookup(name.substr(0, dot))) return cp;
    }
    if (name.size() == 7 && name.starts_with("uni") && all_hex(name.substr(3)))
        return printable_scalar(name.substr(3));
    if (name.size() >= 5 && name.size() <= 7 && name.front() == 'u' && all_hex(name.substr(1)))
        return printable_scalar(name.substr(1));
    return std::nullopt;
}

std::optional<std::string> glyph_name_to_text(std::string_view name) {
    auto cp = glyph_name_to_char(name);
    if (!cp) return std::nullopt;
    return scalar_text(static_cast<uint32_t>(*cp));
}

} // namespace pdf_kiln::fonts
