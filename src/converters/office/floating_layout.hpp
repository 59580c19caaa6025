// DOCX documents built from positioned pieces (framed headings and paragraphs, shapes,
// floating pictures): each piece drawn where it stands, one page per section.
#pragma once

#include "converters/office/flow_layout.hpp"

namespace pdf_kiln::converters {

// A rectangle or line of the document drawn at its place on a page `page_height` points tall:
// its fill first, then its outline.
void draw_ir_shape(writer::PageBuilder& pb, const office_kiln::IrShape& s, float page_height);
// The same, turned about its centre as far as the shape says.
void draw_turned_ir_shape(writer::PageBuilder& pb, const office_kiln::IrShape& s,
                          float page_height);

Status build_pdf_with_floating_images(const office_kiln::DocumentIR& ir,
                                      const OfficePdfOptions& options, const OfficeFonts& fonts,
                                      writer::OutputSink& sink);

} // namespace pdf_kiln::converters
