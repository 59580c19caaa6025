// A presentation as plain text and as Markdown: every shape that carries text becomes one
// positioned element, elements are ordered top to bottom and left to right on their slide,
// and slides are joined with fixed separators. Pure functions of the read model.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pptx/shapes.hpp"

namespace office_kiln::pptx {

struct PositionedText {
    std::optional<ShapeTransform> position; // absent for a shape placed by its layout
    std::string text;
};

// Markdown lists are indented two blanks per level up to this level, the deepest that
// presentations define; a deeper level in a file is shown at this depth rather than turned
// into an arbitrarily long run of blanks.
inline constexpr uint32_t kMaxMarkdownListLevel = 8;

// The text of the first title or centred-title placeholder that has text, searched depth
// first in document order.
std::optional<std::string> find_slide_title(const std::vector<SlideShape>& shapes);

// Append one element per shape that gives text, recursing into groups at their place.
void collect_text_elements(const std::vector<SlideShape>& shapes, std::vector<PositionedText>& out);
void collect_markdown_elements(const std::vector<SlideShape>& shapes,
                               std::vector<PositionedText>& out);

// Stable order: placed elements by (y, x), then unplaced ones in document order.
void sort_positioned(std::vector<PositionedText>& elements);

} // namespace office_kiln::pptx
