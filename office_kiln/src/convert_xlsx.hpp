// XLSX workbooks as IR: one section per worksheet (text boxes, pictures, then the cells as a
// table or, for a sheet that reads like running text, as paragraphs), and the charts last.
#pragma once

#include <optional>
#include <string_view>

#include "ir.hpp"
#include "ir_sink.hpp"
#include "xlsx/document.hpp"

namespace office_kiln {

DocumentIR xlsx_to_ir(const xlsx::XlsxDocument& doc);
// The same IR handed to `sink` piece by piece, each sheet's table row by row.
void xlsx_to_sink(const xlsx::XlsxDocument& doc, IrSink& sink);

// A text box's colour text ("#FF0000", "00ff00") as a colour; nothing for any other text.
std::optional<RgbColor> parse_text_box_color(std::string_view text);

// Points as half-points: doubled, rounded half away from zero, clamped to 32 bits.
uint32_t points_to_half_points(double points);

} // namespace office_kiln
