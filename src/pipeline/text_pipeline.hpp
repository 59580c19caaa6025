// The single entry through which a page's spans get their reading order: keep the caller's
// order, read a mostly vertical page with the vertical ordering, or ask the configured
// strategy; then sort by position and turn right-to-left lines, which every strategy places in
// visual left-to-right order, back into reading order.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "pipeline/ordered_span.hpp"

namespace pdf_kiln::pipeline {

class TextPipeline {
public:
    explicit TextPipeline(std::unique_ptr<const ReadingOrderStrategy> strategy)
        : strategy_(std::move(strategy)) {}

    // Ordered spans sorted by `order`, or the failure of the strategy, passed on unchanged.
    // Holds no state between calls: pages may be processed at once from several threads.
    Result<std::vector<OrderedSpan>> process(std::vector<TextSpan> spans,
                                             ReadingOrderContext context) const;

    const ReadingOrderStrategy& strategy() const { return *strategy_; }

private:
    std::unique_ptr<const ReadingOrderStrategy> strategy_;
};

// No ASCII letter and at least one Hebrew or Arabic character.
bool is_right_to_left_span_text(std::string_view text);
// Empty, or Unicode white space only.
bool is_blank_span_text(std::string_view text);

// Reverses every run of right-to-left spans that share a baseline (within 2 units; blank spans
// may sit inside a run but not at its end) and, when any run was reversed, renumbers `order` to
// the positions. The spans must already be sorted by `order`.
void reverse_right_to_left_runs(std::vector<OrderedSpan>& spans);
// The same runs reversed in a list of spans in reading order.
void reverse_right_to_left_runs(std::span<const TextSpan*> spans);

} // namespace pdf_kiln::pipeline
