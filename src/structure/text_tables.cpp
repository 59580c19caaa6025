// Detection from text alignment is not built yet: both detectors find nothing, so pages without
// a ruled grid give no table.
#include "structure/text_tables.hpp"

namespace pdf_kiln::structure {

std::vector<ExtractedTable> detect_text_only_tables(std::span<const extractors::TextSpan>,
                                                    const TableDetectionConfig&) {
    return {};
}

std::vector<ExtractedTable> detect_tables_in_column(std::span<const extractors::TextSpan>,
                                                    const TableDetectionConfig&) {
    return {};
}

} // namespace pdf_kiln::structure
