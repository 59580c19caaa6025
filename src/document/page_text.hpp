// Page text entries beside the document's own: a span run whose raw spans the caller may thin
// out before they are ordered and merged.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "document/document.hpp"
#include "extractors/text.hpp"

namespace pdf_kiln {

using RawSpanFilter = std::function<extractors::KeptSpanOrder(std::vector<extractors::TextSpan>&)>;

// The page's spans as extract_spans gives them with the default configuration, except that
// `filter` sees the raw spans first and may drop some: the rest are ordered as it answers,
// de-duplicated and merged as usual.
Result<std::vector<extractors::TextSpan>>
extract_filtered_spans(const PdfDocument& doc, uint64_t index, RawSpanFilter filter);

} // namespace pdf_kiln
