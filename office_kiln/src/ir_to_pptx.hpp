// A document's IR as a presentation: a slide per section, however many, a section with more
// than twelve text blocks or with a table going on over further slides.
#pragma once

#include <vector>

#include "ir.hpp"
#include "pptx/write_model.hpp"

namespace office_kiln {

// Never fails: an IR without sections gives a presentation without slides.
pptx::PptxWriter pptx_from_ir(const DocumentIR& ir);

// Appends what one element becomes on a slide, possibly nothing; may set the slide's title.
void push_element_to_slide(pptx::SlideWriter& slide, const Element& e);

// One run per non-empty text run.
std::vector<pptx::SlideRun> inline_to_slide_runs(const std::vector<InlineContent>& content);

} // namespace office_kiln
