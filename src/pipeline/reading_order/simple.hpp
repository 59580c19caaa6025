// The two orderings that need no page analysis: SimpleStrategy reads rows top to bottom and
// each row left to right; TategakiStrategy reads vertical writing, columns from right to left
// and each column from top to bottom. The text pipeline calls the vertical one itself when most
// of a page is set vertically; no configuration selects it.
#pragma once

#include <string_view>
#include <vector>

#include "pipeline/ordered_span.hpp"

namespace pdf_kiln::pipeline::reading_order {

class SimpleStrategy final : public ReadingOrderStrategy {
public:
    // Never fails; the context is not read.
    Result<std::vector<OrderedSpan>> apply(std::vector<TextSpan> spans,
                                           const ReadingOrderContext& context) const override;
    std::string_view name() const override { return "SimpleStrategy"; }
};

class TategakiStrategy {
public:
    // Never fails.
    static Result<std::vector<OrderedSpan>> apply(std::vector<TextSpan> spans);
};

// Moves the spans into records in the order the indices give, with `order` their position and
// the source `Simple`.
std::vector<OrderedSpan> emit_simple_order(std::vector<TextSpan>& spans,
                                           const std::vector<size_t>& order);

} // namespace pdf_kiln::pipeline::reading_order
