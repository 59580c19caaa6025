// PPTX presentations as IR: one section per slide, the title as a heading, the shapes in
// reading order (top to bottom, then left to right), positioned shapes inside text boxes, and
// the speaker notes last.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "ir.hpp"
#include "pptx/document.hpp"

namespace office_kiln {

DocumentIR pptx_to_ir(const pptx::PptxDocument& doc);

// The text of the first non-empty title placeholder (searching groups too) and the alignment
// of its first paragraph.
std::optional<std::pair<std::string, std::optional<Alignment>>>
slide_title_text(const std::vector<pptx::SlideShape>& shapes);

std::vector<InlineContent> slide_runs_to_inline(const std::vector<pptx::PptxRun>& runs);

} // namespace office_kiln
