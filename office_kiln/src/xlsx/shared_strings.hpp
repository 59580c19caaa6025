// The shared-string table: the texts of a workbook's text cells, kept once and referred to by
// index from the cells.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors.hpp"
#include "xlsx/styles.hpp"

namespace office_kiln::xlsx {

// One run of a rich-text item. The run properties are not read, so only the text is set.
struct RichTextRun {
    std::string text;
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<double> size;
    std::optional<OfficeColor> color;
    std::optional<std::string> font_name;
};

struct SharedStringItem {
    std::string text;                             // the runs' texts joined, or the item's own text
    std::optional<std::vector<RichTextRun>> runs; // present when the item is written as runs
};

// The items of a shared-strings part in order; the whole list or the first error.
CoreResult<std::vector<SharedStringItem>> read_shared_strings(std::string_view xml);

} // namespace office_kiln::xlsx
