// The structure-tree strategy: MCID order, the column zigzag test, XY-cut for what the structure
// leaves out, and the article-thread order it falls back to.
#include <gtest/gtest.h>

#include "pipeline/reading_order/structure_tree.hpp"
#include "pipeline/span_fixture.hpp"

namespace pdf_kiln::pipeline::reading_order {
namespace {

using kiln_test::span_at;
using kiln_test::texts_of;

TextSpan tagged(std::string text, float x, float y, std::optional<uint32_t> mcid) {
    TextSpan s = span_at(std::move(text), x, y, 40);
    s.mcid = mcid;
    return s;
}

std::vector<OrderedSpan> sorted(std::vector<OrderedSpan> v) {
    std::stable_sort(v.begin(), v.end(),
                     [](const OrderedSpan& a, const OrderedSpan& b) { return a.order < b.order; });
    return v;
}

ReadingOrderContext with_order(std::vector<uint32_t> order) {
    ReadingOrderContext c;
    c.set_mcid_order(std::move(order));
    return c;
}

TEST(StructureTreeStrategy, McidOrderThenXYCutForTheRest) {
    // An untagged span at the top still comes after every placed span; two spans of one MCID
    // keep their input order.
    std::vector<TextSpan> spans = {tagged("top", 72, 780, std::nullopt), tagged("b1", 72, 700, 1),
                                   tagged("a", 72, 600, 0), tagged("b2", 72, 500, 1),
                                   tagged("stray", 72, 400, 9)};
    auto r = StructureTreeStrategy().apply(spans, with_order({0, 1}));
    ASSERT_TRUE(r);
    const auto out = sorted(*r);
    EXPECT_EQ(texts_of(out), (std::vector<std::string>{"a", "b1", "b2", "top", "stray"}));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].source, OrderingSource::StructureTree);
        EXPECT_EQ(out[i].confidence, 1.0f);
    }
    for (size_t i = 3; i < 5; ++i) {
        EXPECT_EQ(out[i].source, OrderingSource::StructureFallback);
        EXPECT_EQ(out[i].confidence, 0.65f);
        EXPECT_EQ(out[i].order, i);
    }
}

TEST(StructureTreeStrategy, NoMatchingMcidsAllFromFallback) {
    auto r = StructureTreeStrategy().apply({tagged("x", 72, 700, 4), tagged("y", 72, 600, 5)},
                                           with_order({0, 1}));
    ASSERT_TRUE(r);
    for (const OrderedSpan& o : *r) EXPECT_EQ(o.source, OrderingSource::StructureFallback);
}

TEST(StructureTreeStrategy, ColumnZigzag) {
    // Centres: left column at x 100, right at 300 (gap well over 30 and a tenth of the range).
    const struct {
        const char* name;
        std::string sides; // L or R per MCID in order
        float left, right;
        bool falls_back;
    } cases[] = {
        {"four changes", "LLRRLLRRLL", 100, 300, true},
        {"one change", "LLLLLRRRRR", 100, 300, false},
        {"nine entries", "LRLRLRLRL", 100, 300, false},
        {"narrow spread", "LRLRLRLRLR", 100, 140, false},
    };
    for (const auto& c : cases) {
        std::vector<TextSpan> spans;
        std::vector<uint32_t> order;
        for (size_t i = 0; i < c.sides.size(); ++i) {
            const float centre = c.sides[i] == 'L' ? c.left : c.right;
            spans.push_back(
                tagged("s" + std::to_string(i), centre - 20, 700 - 20.0f * float(i), uint32_t(i)));
            order.push_back(uint32_t(i));
        }
        EXPECT_EQ(mcid_order_zigzags(spans, order), c.falls_back) << c.name;
        auto r = StructureTreeStrategy().apply(spans, with_order(order));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->front().source == OrderingSource::StructureTree, !c.falls_back) << c.name;
    }
}

TEST(ArticleThreads, RegionsInThreadOrderThenXYCut) {
    // Right column threaded before the left; a span on the shared edge goes to the first
    // region; a span outside both follows by XY-cut.
    ReadingOrderContext c;
    c.article_regions = std::vector<PageRect>{{300, 100, 200, 600}, {80, 100, 220, 600}};
    std::vector<TextSpan> spans = {
        span_at("left-top", 100, 650, 40), span_at("left-low", 100, 300, 40),
        span_at("right-top", 320, 650, 40), span_at("edge", 280, 400, 40), // centre x 300
        span_at("footer", 250, 50, 40)};
    auto r = StructureTreeStrategy().apply(spans, c);
    ASSERT_TRUE(r);
    const auto out = sorted(*r);
    EXPECT_EQ(texts_of(out),
              (std::vector<std::string>{"right-top", "edge", "left-top", "left-low", "footer"}));
    EXPECT_EQ(out[0].source, OrderingSource::ArticleThread);
    EXPECT_EQ(out[0].confidence, 0.95f);
    EXPECT_EQ(out[4].source, OrderingSource::XYCut);
    EXPECT_EQ(out[4].order, 4u);
}

TEST(ReadingOrderFactory, Kinds) {
    EXPECT_EQ(create_reading_order_strategy(ReadingOrderKind::StructureTree)->name(),
              "StructureTreeStrategy");
    EXPECT_EQ(create_reading_order_strategy(ReadingOrderKind::XYCut)->name(), "XYCutStrategy");
    EXPECT_EQ(create_reading_order_strategy(ReadingOrderKind::Simple)->name(), "SimpleStrategy");
}

} // namespace
} // namespace pdf_kiln::pipeline::reading_order
