// Grid regions are not built yet: no region is found, so the ruled-grid detector and the band
// search are the spatial sources.
#include "structure/grid_regions.hpp"

namespace pdf_kiln::structure {

std::vector<GridRegion> find_grid_regions(std::span<const extractors::VectorPath>, float) {
    return {};
}

std::vector<ExtractedTable> build_table_in_region(std::span<const extractors::TextSpan>,
                                                  std::span<const extractors::VectorPath>,
                                                  const GridRegion&, const TableDetectionConfig&) {
    return {};
}

} // namespace pdf_kiln::structure
