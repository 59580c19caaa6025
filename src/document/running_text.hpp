// Page furniture that the content stream does not mark itself: a lone page number near the top
// or bottom edge, and lines that recur in the top or bottom band of many pages (running
// headers and footers, the journal line of a paper). Marked spans stay on the page as
// pagination artifacts; outputs that skip artifacts leave them out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.hpp"
#include "extractors/text_span.hpp"

namespace pdf_kiln {

// Documents up to this many pages are scanned page by page; longer ones through an even
// sample of this many pages, so that the first page asked for never waits on the whole
// document.
inline constexpr uint64_t kRunningTextScanPages = 240;
// After a sampled scan, at most this many further pages are read to find the exact first page
// of each running text.
inline constexpr uint64_t kRunningTextFirstPageBudget = 64;

// Each run of ASCII digits becomes one "#", each run of white space one space; trimmed.
std::string normalize_running_text(std::string_view text);

// The pages a document of `page_count` pages is scanned through, ascending.
std::vector<uint64_t> running_text_scan_pages(uint64_t page_count);

// The document's running texts, from a scan of its pages; fails only when the page count
// cannot be read.
Result<RunningTextMap> scan_running_texts(const PdfDocument& doc);

// Marks the page's lone page numbers and its running texts (except on their first page);
// the running texts are computed on the first call and kept on the document.
Status mark_running_text_artifacts(const PdfDocument& doc, uint64_t page_index,
                                   std::vector<extractors::TextSpan>& spans);

} // namespace pdf_kiln
