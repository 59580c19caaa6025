// The content a save paints over a page for edits that were not drawn into it when made:
// erased regions covered in white, redaction marks filled in their colours. Each overlay leaves
// the graphics state as it found it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "editor/document_editor.hpp"
#include "object.hpp"

namespace pdf_kiln {

// "q", white fill, one "re f" per erased region of the page, "Q"; nothing for a page without
// erased regions.
std::optional<Bytes> erase_overlay_content(const DocumentEditor& editor, uint64_t key);

// One "q / r g b rg / x y w h re f / Q" group per mark, black where a mark has no colour.
Bytes redaction_overlay_content(const std::vector<RedactionArea>& marks);

} // namespace pdf_kiln
