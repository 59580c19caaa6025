// Small reading helpers shared by the slide part readers.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "core/fill_color.hpp"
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

// The fill colour gatherer is shared with the chart reader, whose frames fill as shapes do.
using core::FillColor;

} // namespace office_kiln::pptx
