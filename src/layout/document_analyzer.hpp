// Page-level measures from the characters of one page: how many text columns it has (1 to 4),
// the typical character size and width, the line spacing and how the rows are spread. Table
// detection takes its clustering distance from the median character width.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "extractors/text_span.hpp"
#include "pipeline/ordered_span.hpp"

namespace pdf_kiln::layout {

using extractors::TextChar;
using pipeline::PageRect;

struct PageAnalysis {
    uint64_t column_count = 1;  // 1 to 4
    float median_font_size = 0; // upper medians
    float median_char_width = 0;
    float line_spacing = 12.0f; // upper median of the gaps between rows
    float page_width = 0;
    float page_height = 0;
    float chars_per_line = 0;
    float line_position_variance = 0; // population variance of the row positions
};

class DocumentAnalyzer {
public:
    // Fails only for a page without characters, with "Cannot analyze empty page".
    static std::expected<PageAnalysis, std::string> analyze(std::span<const TextChar> chars,
                                                            const PageRect& page);
};

} // namespace pdf_kiln::layout
