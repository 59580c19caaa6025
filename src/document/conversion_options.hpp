// The options of the page conversions (plain text, Markdown, HTML), made with their defaults for
// every request and passed read-only down the page-text stages.
#pragma once

#include <span>
#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln {

struct ConversionOptions {
    // Nothing yet narrows a page to regions: the plain text reads the whole page.
};

// The spans that the options' regions keep, in their order; all of them when no region is named.
inline std::vector<extractors::TextSpan>
filter_spans_by_regions(std::vector<extractors::TextSpan> spans, const ConversionOptions&) {
    return spans;
}

} // namespace pdf_kiln
