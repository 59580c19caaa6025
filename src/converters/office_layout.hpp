// Office documents laid out through the document builder: each block element of a section is
// drawn at the flowing cursor (headings, styled paragraphs, tables streamed across pages under a
// repeated header, lists, images, text boxes, notes, code), and the pages written as a PDF file.
//
//   auto builder = layout_office_ir(doc.to_ir(), OfficeLayoutOptions{});
//   auto pdf = writer::compose_and_write_pdf_bytes(std::move(*builder));
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "ir.hpp"
#include "writer/document_builder.hpp"

namespace pdf_kiln::converters {

struct OfficeLayoutOptions {
    std::string font_name = "Helvetica";
    float margin_top = 72, margin_bottom = 72, margin_left = 72, margin_right = 72;
    writer::PageSize page_size;
    float default_font_size = 11;
    float line_spacing = 1.2f;
    bool allow_images = true;
};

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

// A standard-14 name for an office font family: bold and italic faces by keywords of the name,
// Courier for monospaced families, Symbol and ZapfDingbats for symbol families, else Helvetica.
std::string map_font_to_standard14(std::string_view family, std::string_view text);

// Lays the columns [first, end) of a table out as a streaming table; the first row heads every
// page the table reaches.
Result<writer::PageBuilder> layout_ir_table(writer::PageBuilder pb,
                                            const std::vector<office_kiln::IrTableRow>& rows,
                                            size_t first, size_t end, bool continuation);

// Lays one block element out at the cursor; the cursor then stands where the next one starts.
Status build_from_office_ir(writer::PageBuilder& pb, const office_kiln::Element& element,
                            const OfficeLayoutOptions& options);

// Every section's elements in order, from one page of the options' size on.
Result<writer::DocumentBuilder> layout_office_ir(const office_kiln::DocumentIR& ir,
                                                 const OfficeLayoutOptions& options);

} // namespace pdf_kiln::converters
