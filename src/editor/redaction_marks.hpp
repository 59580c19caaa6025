// The editor side of redaction: marks placed on pages, the areas of the Redact annotations a
// document carries, and their destructive application. A page is rewritten so that what lies
// under a region is gone from the file: the text of the page and of the forms it draws, the
// pixels of images, replacement text of marked content, annotations, and the removed words
// where outlines and annotation texts repeat them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "editor/document_editor.hpp"
#include "error.hpp"

namespace pdf_kiln {

// One area of a Redact annotation: two corners as read, and its fill (black without /IC).
struct RedactAnnotationArea {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::array<float, 3> fill{0, 0, 0};
};

Result<std::vector<RedactAnnotationArea>> collect_page_redact_areas(const DocumentEditor& editor,
                                                                    uint64_t key);

// The rectangle spanned by two corners; where a comparison meets NaN the first corner's value
// is kept.
RedactionArea normalised_area(float x0, float y0, float x1, float y1,
                              std::optional<std::array<float, 3>> fill);

// Removes whole-word occurrences of the removed texts' words from `text`.
std::string strip_removed_words(std::string_view text, const std::vector<std::string>& removed);

} // namespace pdf_kiln
