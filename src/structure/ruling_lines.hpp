// The rules of a ruled table: thin strokes, thin filled rectangles and the sides of boxes taken
// from a page's vector paths as horizontal and vertical rules; their clean-up (near coordinates
// snapped together, pieces of one rule joined, dashed rules rebuilt); and the small grid
// services the ruled-table detector builds on.
#pragma once

#include <span>
#include <vector>

#include "extractors/paths.hpp"

namespace pdf_kiln::structure {

// One axis-aligned rule. Horizontal: `coord` is y and the extent runs along x; vertical: `coord`
// is x and the extent runs along y. Page space, y up.
struct RulingLine {
    float coord = 0;
    float start = 0;
    float end = 0;

    bool operator==(const RulingLine&) const = default;
};

// The rectangle of one ruled cell by its corners; x0 < x1 and y0 < y1 for boxes built here.
struct CellBox {
    float x0 = 0;
    float y0 = 0;
    float x1 = 0;
    float y1 = 0;

    bool operator==(const CellBox&) const = default;
};

struct RulingLines {
    std::vector<RulingLine> horizontal; // in the order of the paths that made them
    std::vector<RulingLine> vertical;
};

// Strict weak order on floats with every NaN after every number.
inline bool less_nan_last(float a, float b) {
    if (a != a) return false;
    if (b != b) return true;
    return a < b;
}

// Exactly move-to, line-to, optionally followed by close-path.
bool is_line_path(std::span<const extractors::PathSegment> segments);
inline bool is_line_path(const extractors::VectorPath& path) {
    return is_line_path(path.segments);
}
// A single rectangle segment, or move-to and three line-to (a fifth close-path allowed) whose
// first three sides are horizontal or vertical.
bool is_axis_aligned_box(std::span<const extractors::PathSegment> segments);
inline bool is_axis_aligned_box(const extractors::VectorPath& path) {
    return is_axis_aligned_box(path.segments);
}

RulingLines collect_ruling_lines(std::span<const extractors::VectorPath> paths);

// Sorted ascending (NaN last), keeping a value only when it lies more than 3 pt from the last
// kept one.
std::vector<float> unique_sorted_coords(std::vector<float> values);

// Every cell of the full grid of the rules' distinct coordinates, bottom row first, each row
// left to right; empty when either direction has fewer than two coordinates.
std::vector<CellBox> grid_cells_from_lines(std::span<const RulingLine> horizontal,
                                           std::span<const RulingLine> vertical);

// Cleans rules of one direction in place: coordinates within 3 pt of a run's first rule take
// its coordinate, pieces of one rule with gaps up to 3 pt join, and runs of at least three
// short pieces on one coordinate that reach over 50 pt or more become one dashed rule.
void merge_collinear_lines(std::vector<RulingLine>& lines);

} // namespace pdf_kiln::structure
