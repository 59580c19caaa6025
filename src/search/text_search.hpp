// Text search over a document: a regular expression matched page by page against the texts of
// the page's laid-out spans joined with spaces; each hit carries the union of the boxes of the
// characters it covers. Patterns are RE2 expressions, so matching time stays linear whatever
// the query.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.hpp"

namespace re2 {
class RE2;
}

namespace pdf_kiln::search {

struct SearchOptions {
    bool has_page_range = false;
    uint64_t first_page = 0;
    uint64_t last_page = 0; // inclusive
    uint64_t max_hits = 0;  // 0: no limit
    bool case_insensitive = false;
    bool literal = false;
    bool whole_word = false;
};

struct HitBox {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    bool operator==(const HitBox&) const = default;
};

struct SearchHit {
    std::string text;
    std::vector<HitBox> span_boxes; // the touched spans' boxes, in span order
    uint64_t page = 0;
    HitBox bbox;      // the union of the boxes of the matched characters
    size_t start = 0; // byte offsets of the match in the page's joined text
    size_t end = 0;
};

// The hits of every page searched, in page order. An expression that does not compile fails
// with InvalidPdf "Invalid regex pattern: …".
Result<std::vector<SearchHit>> search_document(const PdfDocument& doc, std::string_view query,
                                               const SearchOptions& options);

Result<std::vector<SearchHit>> search_page(const PdfDocument& doc, uint64_t page,
                                           const re2::RE2& pattern, const SearchOptions& options);

// The text of spans joined with one space after each span but the last (none after a text
// that already ends with a space, nor before one that starts with a space), and each span's byte
// range in it.
struct JoinedPageText {
    std::string text;
    std::vector<std::pair<size_t, size_t>> ranges; // [start, end) per span
};
JoinedPageText join_span_texts(std::span<const extractors::TextSpan> spans);

} // namespace pdf_kiln::search
