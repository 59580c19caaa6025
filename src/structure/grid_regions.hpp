// Regions of a page that rules and boxes enclose together, and the tables built inside them.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "extractors/paths.hpp"
#include "extractors/text_span.hpp"
#include "structure/extracted_table.hpp"

namespace pdf_kiln::structure {

struct GridRegion {
    std::vector<size_t> paths; // indices of the member paths
    float x = 0;               // the union of the members' boxes
    float y = 0;
    float width = 0;
    float height = 0;

    bool operator==(const GridRegion&) const = default;
};

std::vector<GridRegion> find_grid_regions(std::span<const extractors::VectorPath> paths, float gap);

std::vector<ExtractedTable> build_table_in_region(std::span<const extractors::TextSpan> spans,
                                                  std::span<const extractors::VectorPath> paths,
                                                  const GridRegion& region,
                                                  const TableDetectionConfig& config);

} // namespace pdf_kiln::structure
