// The words of a page's ordered spans, for table detection: each span cut into characters,
// regrouped by proximity and split at white space, then nearly touching words of neighbouring
// spans joined. A span drawn across several cells falls apart into one word per cell, and a
// word drawn in two pieces becomes one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "extractors/text_span.hpp"
#include "pipeline/ordered_span.hpp"

namespace pdf_kiln::layout {

using extractors::CharBox;
using extractors::TextChar;
using extractors::TextSpan;

// One word: its text and character count, box, font and style, and its character records
// only where the caller keeps them.
struct SpanWord {
    std::string text;
    size_t count = 0;
    CharBox bbox;
    float font_size = 0;
    const std::string* font_name = nullptr; // the name of a span of the input
    std::optional<uint32_t> mcid;
    uint64_t sequence = 0;
    bool is_bold = false;
    bool is_italic = false;
    bool rotated = false; // from a span drawn at an angle: never joins the word before it
    std::vector<TextChar> chars;
};

// The words of the spans `ordered` points to, in that order; with `keep_chars` each keeps its
// character records (as `append_span_chars` makes them). The characters of a span are grouped
// as `cluster_by_proximity` groups them at 0.3 times the median width of all the characters,
// and each group becomes words as `TextBlock::from_chars` makes them: a span's characters all
// share its baseline, height, size and style, so the grouping needs only their x extents. The
// words' font names point into the spans.
std::vector<SpanWord> span_words(std::span<const TextSpan* const> ordered, bool keep_chars);
// The same for ordered spans.
std::vector<SpanWord> span_words(std::span<const pipeline::OrderedSpan> ordered, bool keep_chars);

} // namespace pdf_kiln::layout
