// The shared-string table: the texts of a workbook's text cells, kept once and referred to by
// index from the cells.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/xml.hpp"
#include "lib/errors.hpp"
#include "xlsx/styles.hpp"

namespace office_kiln::xlsx {

// One run of a rich-text item: its text and the look its run properties give. A run without
// properties leaves every value unset (it takes the cell's font); one with properties sets the
// weight, slant and strike-through (off where they do not name them) and whatever else they
// name, the rest coming from the cell's font.
struct RichTextRun {
    std::string text;
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<double> size;
    std::optional<OfficeColor> color;
    std::optional<std::string> font_name;
    std::optional<bool> strike;
    std::optional<std::string> underline; // "single", "double", "none", ... as written
    bool operator==(const RichTextRun&) const = default;
};

struct SharedStringItem {
    std::string text;                             // the runs' texts joined, or the item's own text
    std::optional<std::vector<RichTextRun>> runs; // present when the item is written as runs
};

// The items of a shared-strings part in order; the whole list or the first error.
CoreResult<std::vector<SharedStringItem>> read_shared_strings(std::string_view xml);

// The run properties (rPr) after their start tag, up to their end tag, into `run`. A value that
// does not read leaves its field unset: a run's look never costs the workbook its text. Only
// malformed XML fails.
CoreResult<void> read_run_properties(core::xml::Reader& reader, RichTextRun& run);

} // namespace office_kiln::xlsx
