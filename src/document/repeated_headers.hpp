// Running headers and footers for the Markdown conversion: the texts that sit in the top or
// bottom band of enough pages of the document, compared with their digits and number separators
// removed so that page numbers do not tell them apart, and their removal from one page's spans.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.hpp"
#include "extractors/text_span.hpp"

namespace pdf_kiln {

// A text's header key: ASCII digits removed; pieces between white space made only of separator
// marks (| · • - – — / \ ~) dropped, and such marks trimmed from both ends; the rest joined with
// one space and lower-cased (full Unicode). "7 | Manual" and "Manual | 8" share the key "manual".
std::string normalize_header_text(std::string_view text);

// The keys that occur in a band of at least max(2, ceil(0.6 n)) of the document's n pages;
// empty for documents of fewer than three pages. Each page's spans are read once.
RepeatedHeaderSet compute_repeated_headers(const PdfDocument& doc);

// True when the span stays: it lies outside both bands of a page of height `page_height`, or
// its key is not repeated.
bool is_not_repeated_header(float page_height, const RepeatedHeaderSet& repeated,
                            const extractors::TextSpan& span);

// Removes the page's repeated header and footer spans, keeping the others in their order. The
// repeated set is computed on the first call for the document and kept with it.
void remove_repeated_headers(const PdfDocument& doc, uint64_t page_index,
                             std::vector<extractors::TextSpan>& spans);

} // namespace pdf_kiln
