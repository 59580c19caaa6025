// DOCX documents as IR: the body blocks of the reader model as IR elements, and the document
// level (section ranges, page setup, columns, headers and footers, titles).
#pragma once

#include <span>

#include "docx/document.hpp"
#include "ir.hpp"

namespace office_kiln {

// Appends the elements of `blocks` to `out`. `depth` counts the element lists around them
// (table cells nest); content deeper than kMaxIrDepth is left out.
void docx_blocks_to_ir(std::span<const docx::DocxBlockElement> blocks,
                       const docx::DocxDocument& doc, Elements& out, uint32_t depth = 1);

DocumentIR docx_to_ir(const docx::DocxDocument& doc);

} // namespace office_kiln
