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

// Touching rules and boxes grouped into regions, a group cut where its vertical rules leave a
// gap larger than `gap`. Paths of 1000 pt or more (page frames) never take part.
std::vector<GridRegion> find_grid_regions(std::span<const extractors::VectorPath> paths, float gap);

// The boundaries a region's rules set: row boundaries top first, column boundaries left first.
struct RegionRules {
    std::vector<float> rows;
    std::vector<float> columns;

    // False when no table can be built in the region, whatever text it holds: too few
    // boundaries, or a column count outside the configured limits.
    bool can_hold_table(const TableDetectionConfig& config) const;
};

RegionRules region_rules(std::span<const extractors::VectorPath> paths, const GridRegion& region,
                         const TableDetectionConfig& config);

// The tables of one region: rows and columns from its rules, a row of column titles just above
// the top rule, merged cells where rules are missing, header rows closed by wide rules.
std::vector<ExtractedTable> build_table_in_region(std::span<const extractors::TextSpan> spans,
                                                  std::span<const extractors::VectorPath> paths,
                                                  const GridRegion& region,
                                                  const TableDetectionConfig& config);

// One-dimensional clusters of positions closer than `tolerance` to a cluster's running mean;
// the centres in the order the clusters were opened.
std::vector<float> cluster_positions(std::span<const float> positions, float tolerance);

// A line path or an axis-aligned box: the paths whose box can stand for a rule.
bool is_rule_shaped(const extractors::VectorPath& path);

} // namespace pdf_kiln::structure
