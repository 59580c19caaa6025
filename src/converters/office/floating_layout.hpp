// DOCX documents built from positioned pieces (framed headings and paragraphs, shapes,
// floating pictures): each piece drawn where it stands, one page per section.
#pragma once

#include "converters/office/flow_layout.hpp"

namespace pdf_kiln::converters {

Status build_pdf_with_floating_images(const office_kiln::DocumentIR& ir,
                                      const OfficePdfOptions& options, const OfficeFonts& fonts,
                                      writer::OutputSink& sink);

} // namespace pdf_kiln::converters
