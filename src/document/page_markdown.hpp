// The room the whole-document Markdown reserves before its first page: a hint only, capped so
// that a page count claimed by a small file cannot reserve much memory. And the road a page
// takes to Markdown, which its HTML takes too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "document/document.hpp"
#include "structure/extracted_table.hpp"

namespace pdf_kiln {

struct ConversionOptions;

// A page's Markdown before images and notices are added, with its tables in the order the text
// shows them; or, for a page of vertical CJK text, that text alone (`vertical`).
struct PageMarkdownParts {
    std::string text;
    bool vertical = false;
    std::vector<structure::ExtractedTable> tables;
    std::vector<size_t> table_order;      // indices into `tables`
    std::vector<std::string> table_texts; // each table's Markdown, by the same indices
};

// Spans, region filters, repeated headers when asked, tables, form fields, column and reading
// order, structure roles, link targets and the Markdown converter, for one page of a document
// that can be read (the caller checks the encryption first).
Result<PageMarkdownParts> page_markdown_parts(const PdfDocument& doc, uint64_t index,
                                              const ConversionOptions& options);

inline constexpr size_t kReservedMarkdownBytesPerPage = 4096;
inline constexpr uint64_t kMaxReservedMarkdownPages = 1024; // 4 MiB at most

// kReservedMarkdownBytesPerPage for each of the first kMaxReservedMarkdownPages pages.
size_t markdown_reserve_hint(uint64_t page_count);

} // namespace pdf_kiln
