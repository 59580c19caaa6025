/*
 * Settles the reading order of a page's spans: process keeps the caller's order or lets a strategy
 * choose one, sorts the records by their order number, and then turns right-to-left lines around.
 * Turning comes last because a run is recognised only among neighbours in the final sequence.
 * Records and plain pointers go through the same template, which works in place on the caller's
 * storage. A strategy's error ends process before any sorting.
 */
#include "pipeline/text_pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>

#include "fonts/scalar.hpp"
#include "log.hpp"
#include "pipeline/reading_order/simple.hpp"
#include "text/bidi.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln::pipeline {

namespace {

constexpr std::string_view kLogTarget = "pdf_kiln::pipeline";

// Baselines closer than this belong to one right-to-left line.
constexpr float kRunBaselineTolerance = 2.0f;

bool is_ascii_letter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

// Two passes, so that one ASCII letter anywhere rules the span out, even after Hebrew or Arabic
// characters. The first pass can look at single bytes because no byte of a multi-byte UTF-8
// character lies in the ASCII range.
bool is_right_to_left_span_text(std::string_view text) {
    for (char c : text)
        if (is_ascii_letter(static_cast<unsigned char>(c))) return false;
    size_t pos = 0;
    while (pos < text.size())
        if (text::is_rtl_char(fonts::next_scalar(text, pos))) return true;
    return false;
}

bool is_blank_span_text(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size())
        if (!util::is_unicode_whitespace(fonts::next_scalar(text, pos))) return false;
    return true;
}

namespace {

// Reverses the right-to-left runs of `spans`, whose span records `span_of` reads; whether any
// run was reversed.
template <class T, class SpanOf> bool reverse_runs(std::span<T> spans, SpanOf span_of) {
    const size_t n = spans.size();
    // Each span's text is classified once.
    std::vector<uint8_t> rtl(n), blank(n);
    for (size_t i = 0; i < n; ++i) {
        rtl[i] = is_right_to_left_span_text(span_of(spans[i]).text);
        blank[i] = !rtl[i] && is_blank_span_text(span_of(spans[i]).text);
    }

    bool reversed = false;
    size_t i = 0;
    while (i < n) {
        if (!rtl[i]) {
            ++i;
            continue;
        }
        // Later baselines are compared with the run's first one, so small steps cannot add up:
        // with baselines 100, 101.5 and 103 the run holds two spans and the third may open a new
        // one.
        const float y0 = span_of(spans[i]).y;
        size_t e = i + 1;
        while (e < n && std::fabs(span_of(spans[e]).y - y0) < kRunBaselineTolerance &&
               (rtl[e] || blank[e]))
            ++e;
        size_t end = e; // the run is [i, end)
        while (end - i > 1 && blank[end - 1]) --end;
        // With R1, blank, R2, blank the run is cut to three spans and becomes R2, blank, R1; the
        // last blank keeps its place at the end.
        if (end - i > 1) {
            std::reverse(spans.begin() + std::ptrdiff_t(i), spans.begin() + std::ptrdiff_t(end));
            reversed = true;
        }
        i = e;
    }
    return reversed;
}

} // namespace

void reverse_right_to_left_runs(std::vector<OrderedSpan>& spans) {
    const bool reversed =
        reverse_runs(std::span<OrderedSpan>(spans),
                     [](const OrderedSpan& o) -> const TextSpan& { return o.span; });
    // Without new numbers a later sort by order would undo the reversal. When nothing was turned,
    // the strategy's numbers stay as they are, gaps included.
    if (reversed)
        for (size_t k = 0; k < spans.size(); ++k) spans[k].order = k;
}

void reverse_right_to_left_runs(std::span<const TextSpan*> spans) {
    reverse_runs(spans, [](const TextSpan* s) -> const TextSpan& { return *s; });
}

Result<std::vector<OrderedSpan>> TextPipeline::process(std::vector<TextSpan> spans,
                                                       ReadingOrderContext context) const {
    std::vector<OrderedSpan> ordered;
    // An mcid_order overrides preserve_order and sends the spans on to a strategy.
    if (context.preserve_order && !context.mcid_order) {
        log::trace(kLogTarget,
                   "TextPipeline: preserving caller-supplied order for {} spans (reading-order "
                   "strategy skipped).",
                   spans.size());
        ordered.reserve(spans.size());
        for (TextSpan& s : spans)
            ordered.push_back(
                OrderedSpan::make(std::move(s), ordered.size(), OrderingSource::Simple));
    } else {
        const size_t vertical = size_t(std::count_if(
            spans.begin(), spans.end(), [](const TextSpan& s) { return s.wmode == 1; }));
        Result<std::vector<OrderedSpan>> r;
        // Half the spans are enough, so 5 of 10 count as vertical. The empty check matters because
        // 0 >= 0 would keep a page without spans from the configured strategy.
        if (!spans.empty() && 2 * vertical >= spans.size()) {
            log::trace(kLogTarget,
                       "TextPipeline: vertical-majority page detected ({}/{} spans wmode=1) — "
                       "routing through TategakiStrategy regardless of configured strategy.",
                       vertical, spans.size());
            r = reading_order::TategakiStrategy::apply(std::move(spans));
        } else {
            r = strategy_->apply(std::move(spans), context);
        }
        if (!r) return std::unexpected(std::move(r.error()));
        ordered = std::move(*r);
    }

    // Sorted by `order` (stably) through their indices: moving whole records costs far more
    // than moving numbers, and the strategies often give them in order already.
    const auto by_order = [](const OrderedSpan& a, const OrderedSpan& b) {
        return a.order < b.order;
    };
    if (!std::is_sorted(ordered.begin(), ordered.end(), by_order)) {
        std::vector<size_t> at(ordered.size());
        std::iota(at.begin(), at.end(), size_t{0});
        std::stable_sort(at.begin(), at.end(),
                         [&](size_t a, size_t b) { return ordered[a].order < ordered[b].order; });
        std::vector<OrderedSpan> sorted;
        sorted.reserve(ordered.size());
        for (const size_t i : at) sorted.push_back(std::move(ordered[i]));
        ordered = std::move(sorted);
    }
    reverse_right_to_left_runs(ordered);
    return ordered;
}

} // namespace pdf_kiln::pipeline
