// The styles part of a workbook: custom number formats, fonts, fills, borders and the two
// lists of cell formats. Ids are kept as the part writes them; readers bounds-check them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/theme.hpp"
#include "core/xml/reader.hpp"
#include "lib/errors.hpp"

namespace office_kiln::xlsx {

// A colour as the part gives it: a theme slot with its tint (not applied), an RGB value, or
// the automatic colour. No colour at all is an absent OfficeColor.
struct OfficeColor {
    struct ThemeColor {
        core::ThemeColorSlot slot = core::ThemeColorSlot::Dk1;
        std::optional<double> tint;
        std::optional<double> shade;
        bool operator==(const ThemeColor&) const = default;
    };
    struct Auto {
        bool operator==(const Auto&) const = default;
    };
    std::variant<ThemeColor, core::Rgb, Auto> value;
    bool operator==(const OfficeColor&) const = default;
};

struct XlsxFont {
    bool bold = false;
    bool italic = false;
    bool strike = false;
    std::optional<std::string> underline;
    std::optional<double> size;
    std::optional<OfficeColor> color;
    std::optional<std::string> name;
    bool operator==(const XlsxFont&) const = default;
};

struct XlsxFill {
    std::optional<std::string> pattern_type;
    std::optional<OfficeColor> fg_color;
    std::optional<OfficeColor> bg_color;
    bool operator==(const XlsxFill&) const = default;
};

struct BorderSide {
    std::string style;
    std::optional<OfficeColor> color;
    bool operator==(const BorderSide&) const = default;
};

struct XlsxBorder {
    std::optional<BorderSide> left, right, top, bottom;
    bool operator==(const XlsxBorder&) const = default;
};

struct CellXf {
    uint32_t num_fmt_id = 0;
    std::optional<uint32_t> font_id;
    std::optional<uint32_t> fill_id;
    std::optional<uint32_t> border_id;
    std::optional<uint32_t> xf_id;
    bool apply_number_format = false;
    // The alignment element's horizontal and vertical placement, as written ("center", "top").
    std::optional<std::string> horizontal, vertical;
    // Whether the alignment wraps the cell's text over lines.
    bool wrap_text = false;
    // The alignment's reading order is right to left (readingOrder 2).
    bool right_to_left = false;
    bool operator==(const CellXf&) const = default;
};

struct StyleSheet {
    std::vector<XlsxFont> fonts;
    std::vector<XlsxFill> fills;
    std::vector<XlsxBorder> borders;
    std::vector<CellXf> cell_xfs;                       // what a cell's style index points at
    std::vector<CellXf> cell_style_xfs;                 // the named styles' formats
    std::unordered_map<uint32_t, std::string> num_fmts; // custom format codes by id
};

CoreResult<StyleSheet> read_styles(std::string_view xml);

// The colour of one colour element, from its attributes: rgb, else theme, else auto.
CoreResult<std::optional<OfficeColor>> parse_color_element(const core::xml::StartTag& tag);

} // namespace office_kiln::xlsx
