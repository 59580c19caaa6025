// The reading order of a page's plain text when no structure tree orders it: a margin column of
// line numbers is taken out and read after the text, columns of prose are read column by column
// through blocks of spans that sit side by side, and otherwise the column tools or the row order
// decide.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "extractors/text_span.hpp"
#include "structure/extracted_table.hpp"

namespace pdf_kiln::layout {

using extractors::TextSpan;

void order_plain_text_spans(std::vector<TextSpan>& spans,
                            std::span<const structure::ExtractedTable> tables);

// The spans of a left-margin column of line numbers, removed from `spans` and in row order;
// nothing (and `spans` untouched) when the page has none.
std::optional<std::vector<TextSpan>> detect_margin_number_column(std::vector<TextSpan>& spans);

// The x of a clear vertical gutter between two columns of prose, when there is one.
std::optional<float> detect_prose_gutter(std::span<const TextSpan> spans);

struct SpanBlock {
    std::vector<size_t> members; // span positions, ascending
    float left = 0;
    float right = 0;
    float top = 0;
    float bottom = 0;
};

// Spans linked into blocks by being on one line or stacked closely; `h` is the median height.
std::vector<SpanBlock> cluster_text_blocks(std::span<const TextSpan> spans, float h,
                                           std::optional<float> gutter);

namespace detail {
// The same blocks, with `stop_below` false trying every span of the window however far below.
std::vector<SpanBlock> cluster_text_blocks(std::span<const TextSpan> spans, float h,
                                           std::optional<float> gutter, bool stop_below);
} // namespace detail

uint64_t block_line_count(std::span<const TextSpan> spans, std::span<const size_t> positions,
                          float h);
float block_chars_per_line(std::span<const TextSpan> spans, std::span<const size_t> positions,
                           float h);

} // namespace pdf_kiln::layout
