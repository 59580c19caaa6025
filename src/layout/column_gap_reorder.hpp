// Journal pages with a narrow sidebar of front matter (citation, dates, editor, licence) left
// of a wide main column: the main column, with the material spanning both columns, reads
// first and the sidebar after it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;

// Words of front-matter sidebars, matched against the lower-cased sidebar text.
inline constexpr std::string_view sidebar_keywords[] = {
    "citation",        "received",  "accepted", "published", "copyright",        "licensee",
    "academic editor", "publisher", "doi.org",  "issn",      "creative commons", "open access",
};

// The page's spans (copies, every one exactly once) with the sidebar moved behind the main
// column, or nothing when the page has no such sidebar.
std::optional<std::vector<TextSpan>> reorder_spans_by_column_gaps(std::span<const TextSpan> spans);

// Distinct rows among the listed spans: their tops sorted ascending (NaN last), each merged
// into the last kept value when within 2.0 of it.
size_t count_distinct_rows(std::span<const TextSpan> spans, std::span<const size_t> indices);

// max(0, rightmost right edge - leftmost left edge) of the listed spans, NaN ignored; 0 for
// none.
float column_extent_width(std::span<const TextSpan> spans, std::span<const size_t> indices);

// How many of the keywords occur in `text`.
size_t count_keyword_hits(std::span<const std::string_view> keywords, std::string_view text);

} // namespace pdf_kiln::layout
