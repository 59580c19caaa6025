// PPTX slides as canvases: one page per slide, its background filled, each text box's content
// inside the box and the slide's other content flowed below the boxes of its upper half.
#pragma once

#include "converters/office/flow_layout.hpp"

namespace pdf_kiln::converters {

Status build_pdf_from_positioned_slides(const office_kiln::DocumentIR& ir,
                                        const OfficePdfOptions& options, const OfficeFonts& fonts,
                                        writer::OutputSink& sink);

// The content of a text box laid out into its rectangle (x, bottom, width, height).
writer::PageBuilder layout_text_box_content(writer::PageBuilder pb,
                                            const office_kiln::Elements& elements,
                                            writer::BoxRect rect, float size, float spacing);

} // namespace pdf_kiln::converters
