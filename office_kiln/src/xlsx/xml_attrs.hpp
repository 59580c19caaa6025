// Attribute reading shared by the workbook part readers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/xml.hpp"

namespace office_kiln::xlsx {

// The attribute of that exact name with its entity and character references decoded, or
// nothing when absent.
inline CoreResult<std::optional<std::string>> decoded_attr(const core::xml::StartTag& tag,
                                                           std::string_view name) {
    auto v = core::xml::get_attr(tag, name);
    if (!v) return core_fail(std::move(v.error()));
    if (!*v) return std::optional<std::string>();
    auto d = core::xml::unescape_text(**v);
    if (!d) return core_fail(std::move(d.error()));
    return std::optional<std::string>(std::move(*d));
}

} // namespace office_kiln::xlsx
