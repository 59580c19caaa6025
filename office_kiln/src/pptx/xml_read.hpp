// Small reading helpers shared by the slide part readers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/theme.hpp"
#include "core/xml.hpp"

namespace office_kiln::pptx {

// An attribute value kept as text (a name, a description, a tooltip) with its entity and
// character references decoded. A value whose references do not decode is kept as written:
// losing a shape's name is worse than showing an odd one.
inline std::string decoded_attr_text(std::string_view raw) {
    auto v = core::xml::unescape_text(raw);
    return v ? std::move(*v) : std::string(raw);
}

// A colour written as six hexadecimal digits, nothing else.
inline std::optional<core::Rgb> strict_hex_color(std::string_view v) {
    if (v.size() != 6) return std::nullopt;
    for (char c : v)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
    auto parsed = core::parse_hex_color(v);
    if (!parsed) return std::nullopt;
    return *parsed;
}

} // namespace office_kiln::pptx
