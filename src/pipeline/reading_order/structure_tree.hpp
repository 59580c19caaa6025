// Reading order from the structure of a tagged page: spans follow the page's marked-content
// order, and spans the structure does not place follow by XY-cut. An order that jumps back and
// forth between two columns is not trusted; the page then reads by its article threads when
// it has them, else by XY-cut.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "pipeline/ordered_span.hpp"
#include "pipeline/reading_order/xycut.hpp"

namespace pdf_kiln::pipeline::reading_order {

class StructureTreeStrategy final : public ReadingOrderStrategy {
public:
    StructureTreeStrategy() = default;
    explicit StructureTreeStrategy(XYCutStrategy xycut) : xycut_(xycut) {}

    // Never fails.
    Result<std::vector<OrderedSpan>> apply(std::vector<TextSpan> spans,
                                           const ReadingOrderContext& context) const override;
    std::string_view name() const override { return "StructureTreeStrategy"; }

    const XYCutStrategy& xycut() const { return xycut_; }

private:
    XYCutStrategy xycut_{5, 0.3f, 15.0f, true};
};

// True when the MCID order, mapped to span centres, changes column side four or more times.
bool mcid_order_zigzags(const std::vector<TextSpan>& spans, const std::vector<uint32_t>& order);

// The spans in the thread order of the page's article regions; spans outside every region
// follow by XY-cut with `xycut`. Never fails.
std::vector<OrderedSpan> order_by_article_threads(std::vector<TextSpan> spans,
                                                  const XYCutStrategy& xycut,
                                                  const ReadingOrderContext& context);

// The strategy for a reading-order kind: StructureTree, XYCut or Simple (any other value reads
// as StructureTree).
std::unique_ptr<const ReadingOrderStrategy> create_reading_order_strategy(ReadingOrderKind kind);

} // namespace pdf_kiln::pipeline::reading_order
