// A worksheet's printed page: margins (inches in the part) and paper size and orientation,
// combined into twips.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core/xml/reader.hpp"
#include "lib/errors.hpp"
#include "xlsx/model.hpp"

namespace office_kiln::xlsx {

struct PageMargins {
    double left = 0.7, right = 0.7, top = 0.75, bottom = 0.75, header = 0.3, footer = 0.3;
    bool operator==(const PageMargins&) const = default;
};

struct PaperSize {
    uint32_t width_twips = 0;
    uint32_t height_twips = 0;
    bool landscape = false;
    bool operator==(const PaperSize&) const = default;
};

// Nothing when none of left, right, top and bottom is usable.
CoreResult<std::optional<PageMargins>> read_page_margins(const core::xml::StartTag& tag);
// Nothing when neither an explicit width and height nor a paper size number is usable.
CoreResult<std::optional<PaperSize>> read_page_setup(const core::xml::StartTag& tag);
// The upright size in twips of the paper a spreadsheet numbers `number` (1 Letter, 9 A4…); A4
// for a number it does not know.
std::pair<uint32_t, uint32_t> paper_size_twips(uint32_t number);
// "210mm", "21cm", "8.5in" or a bare number of millimetres, in twips.
std::optional<uint32_t> parse_paper_dimension(std::string_view text);
// The attribute as a number; nothing when absent or not wholly a decimal number.
CoreResult<std::optional<double>> get_attr_f64(const core::xml::StartTag& tag,
                                               std::string_view name);
// A col element's columns, width and hidden flag; nothing when its range is unusable.
CoreResult<std::optional<ColumnFormat>> read_column_format(const core::xml::StartTag& tag);
// The scale, fitting, page order and orientation of a pageSetup element into `print` (fitToPage
// comes from the sheet's properties); values out of range keep what `print` held.
CoreResult<void> read_print_setup(const core::xml::StartTag& tag, SheetPrintSetup& print);
// The worksheet's page set-up from the last margins and paper size it gave.
std::optional<SheetPageSetup> combine_page_setup(const std::optional<PageMargins>& margins,
                                                 const std::optional<PaperSize>& paper);

} // namespace office_kiln::xlsx
