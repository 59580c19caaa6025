// A section set in two or more equal text columns: blocks are placed one under the other in a
// column, moving to the next column when one does not fit and to a new page after the last.
// The columns start below what the page already holds at the builder's cursor, and the cursor
// ends under the lowest column of the section's last page.
#pragma once

#include <cstdint>
#include <string_view>

#include "converters/office/layout_options.hpp"
#include "error.hpp"
#include "ir.hpp"
#include "writer/document_builder.hpp"

namespace pdf_kiln::converters {

// `balance`: the columns of the section's last page are made about equally long, as a word
// processor evens the columns of a section that text goes on under.
Result<writer::PageBuilder> layout_section_columns(writer::PageBuilder pb,
                                                   const office_kiln::IrSection& section,
                                                   uint32_t columns,
                                                   const OfficePdfOptions& options, float width,
                                                   float height, bool balance = false);

// Lines a text takes at `width` and `size`, taking an average character as half the size wide;
// at least 1.
uint64_t estimate_wrapped_lines(std::string_view text, float width, float size);

} // namespace pdf_kiln::converters
