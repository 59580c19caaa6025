// Spatial table detection of one page: which detectors run and in which order (the ruled-grid
// detector, grid regions, bands between long horizontal rules, text alignment), and how their
// candidates combine into the page's list of tables.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "extractors/paths.hpp"
#include "extractors/text_span.hpp"
#include "structure/extracted_table.hpp"
#include "structure/grid_regions.hpp"
#include "structure/ruled_tables.hpp"

namespace pdf_kiln::structure {

// The stretch between two neighbouring long horizontal rules, top above bottom, over the
// width both rules reach.
struct RuleBand {
    float top, bottom, left, right;
};

// What the detectors read off one page's rules (its ruled grids, grid regions and rule bands),
// each worked out on first use, so that the check whether a table is possible and the detection
// after it work each out once. `paths` and `config` must outlive it.
class PageRules {
public:
    PageRules(std::span<const extractors::VectorPath> paths, const TableDetectionConfig& config)
        : paths_(paths), config_(config) {}

    std::span<const extractors::VectorPath> paths() const { return paths_; }
    const TableDetectionConfig& config() const { return config_; }
    const std::vector<RuledGrid>& grids();
    const std::vector<GridRegion>& regions();
    // The bands a page with horizontal rules only draws; none when it has a vertical rule.
    const std::vector<RuleBand>& bands();

private:
    std::span<const extractors::VectorPath> paths_;
    const TableDetectionConfig& config_;
    std::optional<std::vector<RuledGrid>> grids_;
    std::optional<std::vector<GridRegion>> regions_;
    std::optional<std::vector<RuleBand>> bands_;
};

// Never fails; no spans or detection switched off give no table.
std::vector<ExtractedTable> detect_tables_spatial(std::span<const extractors::TextSpan> spans,
                                                  std::span<const extractors::VectorPath> paths,
                                                  const TableDetectionConfig& config);
std::vector<ExtractedTable> detect_tables_spatial(std::span<const extractors::TextSpan> spans,
                                                  PageRules& rules);

// False only when `detect_tables_spatial` finds no table on these paths whatever the spans, so
// that a caller can skip gathering the words of a page that cannot hold a table.
bool spatial_tables_possible(std::span<const extractors::VectorPath> paths,
                             const TableDetectionConfig& config);
bool spatial_tables_possible(PageRules& rules);

// Joins pieces of one table stacked on the page: same column count, left edge and width within
// `x_tolerance`, and a vertical gap of at most `gap_limit` (a small overlap allowed). Tables
// come out top first; tables without a box last and never joined.
std::vector<ExtractedTable> merge_stacked_tables(std::vector<ExtractedTable> tables,
                                                 float x_tolerance, float gap_limit);

// The tables `is_plausible_table` keeps, in order.
std::vector<ExtractedTable> keep_plausible_tables(std::vector<ExtractedTable> tables);

} // namespace pdf_kiln::structure
