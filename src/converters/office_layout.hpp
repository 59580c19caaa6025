// Office documents laid out through the document builder: each block element of a section is
// drawn at the flowing cursor (headings, styled paragraphs, tables streamed across pages under a
// repeated header, lists, images, text boxes, notes, code), and the pages written as a PDF file.
//
//   auto builder = layout_office_ir(doc.to_ir(), OfficePdfOptions{});
//   auto pdf = writer::compose_and_write_pdf_bytes(std::move(*builder));
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "converters/office/font_mapping.hpp"
#include "converters/office/layout_options.hpp"
#include "error.hpp"
#include "ir.hpp"
#include "writer/document_builder.hpp"

namespace pdf_kiln::converters {

// Text boxes inside text boxes are followed this deep; a deeper one fails the layout (lane
// threads run on small stacks).
inline constexpr size_t kMaxTextBoxDepth = 16;

// Inline text in order, "\n" for a line break; note references give nothing.
std::string ir_inlines_plain_text(const std::vector<office_kiln::InlineContent>& inlines);
// One run per text item: colour wins over bold, bold over italic; a line break is a plain "\n".
std::vector<writer::StyledRun>
ir_inlines_styled_runs(const std::vector<office_kiln::InlineContent>& inlines);
// The blocks' text joined by single spaces and trimmed.
std::string ir_blocks_plain_text(const office_kiln::Elements& elements);

// One band of a table's columns, [first, end), as a streaming table under a repeated header
// row: the table's own header row when its first row is marked so (blank where that row is
// short), else "Col N" headings.
// With `repeat_first` column 0 leads the band so that every band keeps its row labels. Cell
// texts are cut at 500 characters. Never fails.
writer::PageBuilder layout_ir_table(writer::PageBuilder pb,
                                    const std::vector<office_kiln::IrTableRow>& rows, size_t first,
                                    size_t end, bool repeat_first);

// Lays one block element out at the cursor; the cursor then stands where the next one starts.
Status build_from_office_ir(writer::PageBuilder& pb, const office_kiln::Element& element,
                            const OfficePdfOptions& options);

// Every section's elements in order, from one page of the options' size on.
Result<writer::DocumentBuilder> layout_office_ir(const office_kiln::DocumentIR& ir,
                                                 const OfficePdfOptions& options);

} // namespace pdf_kiln::converters
