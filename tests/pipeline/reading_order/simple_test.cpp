#include "pipeline/reading_order/simple.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pipeline/span_fixture.hpp"

namespace pdf_kiln::pipeline::reading_order {
namespace {

using kiln_test::span_at;
using kiln_test::texts_of;
using Texts = std::vector<std::string>;

TEST(SimpleStrategy, ReadsRowsByExactBaselineThenLeftToRight) {
    std::vector<TextSpan> spans = {
        span_at("low-left", 10, 699.9f, 50), // a tenth of a unit lower: a row of its own
        span_at("right", 300, 700, 50),      span_at("left", 100, 700, 50),
        span_at("nan-x", NAN, 700, 50),      span_at("nan-y", 500, NAN, 50),
        span_at("bottom", 0, 100, 50),
    };
    const auto out = SimpleStrategy{}.apply(std::move(spans), {});
    ASSERT_TRUE(out);
    EXPECT_EQ(texts_of(*out), (Texts{"nan-y", "left", "right", "nan-x", "low-left", "bottom"}));
    for (size_t i = 0; i < out->size(); ++i) {
        const OrderedSpan& o = (*out)[i];
        EXPECT_EQ(o.order, i);
        EXPECT_EQ(o.confidence, 0.75f);
        EXPECT_EQ(o.source, OrderingSource::Simple);
        EXPECT_FALSE(o.block_id || o.struct_block_id || o.link_url || o.aux_text || o.in_code);
        EXPECT_EQ(o.struct_role.kind, StructRole::Kind::None);
    }
}

TEST(SimpleStrategy, EqualPositionsKeepInputOrderAndEmptyGivesEmpty) {
    std::vector<TextSpan> spans = {span_at("a", 5, 5, 1), span_at("b", 5, 5, 1),
                                   span_at("c", 5, 5, 1)};
    EXPECT_EQ(texts_of(*SimpleStrategy{}.apply(std::move(spans), {})), (Texts{"a", "b", "c"}));
    EXPECT_TRUE(SimpleStrategy{}.apply({}, {})->empty());
    EXPECT_TRUE(TategakiStrategy::apply({})->empty());
}

// A vertical span: a narrow column piece at centre x, top at y + height.
TextSpan vertical(std::string text, float centre, float y, float width = 10) {
    TextSpan s = span_at(std::move(text), centre - width / 2, y, width);
    s.height = 40;
    s.wmode = 1;
    return s;
}

TEST(TategakiStrategy, ColumnsRightToLeftEachTopToBottom) {
    std::vector<TextSpan> spans = {
        vertical("L-low", 100, 500), vertical("R-low", 200, 500), vertical("L-top", 101, 700),
        vertical("R-top", 199, 700), vertical("M", 150, 600),
    };
    const auto out = TategakiStrategy::apply(std::move(spans));
    ASSERT_TRUE(out);
    EXPECT_EQ(texts_of(*out), (Texts{"R-top", "R-low", "M", "L-top", "L-low"}));
    for (size_t i = 0; i < out->size(); ++i) {
        EXPECT_EQ((*out)[i].order, i);
        EXPECT_EQ((*out)[i].source, OrderingSource::Simple);
    }
}

TEST(TategakiStrategy, ColumnBreaksFollowTheTypicalWidth) {
    struct Case {
        const char* name;
        std::vector<TextSpan> spans;
        Texts expected;
    };
    const Case cases[] = {
        // Steps of 8 against a typical width of 10 chain into one column though the chain
        // drifts 32 units: read top to bottom.
        {"drifting column",
         {vertical("a", 100, 100), vertical("b", 92, 500), vertical("c", 84, 300),
          vertical("d", 76, 400), vertical("e", 68, 200)},
         {"b", "d", "c", "e", "a"}},
        // Widths 8, 10, 12: typical 10; centres 11 apart are separate columns.
        {"three widths",
         {vertical("a", 100, 100, 8), vertical("b", 89, 500, 10), vertical("c", 78, 300, 12)},
         {"a", "b", "c"}},
        // Widths 8 and 12: the upper median is 12, so a step of 11 stays in the column.
        {"two widths", {vertical("a", 100, 100, 8), vertical("b", 89, 500, 12)}, {"b", "a"}},
        // An unknown centre starts the reading and opens a column of its own.
        {"nan centre",
         {vertical("a", 100, 100), vertical("nan", NAN, 900), vertical("b", 95, 500)},
         {"nan", "b", "a"}},
    };
    for (const Case& c : cases) {
        const auto out = TategakiStrategy::apply(c.spans);
        ASSERT_TRUE(out);
        EXPECT_EQ(texts_of(*out), c.expected) << c.name;
    }
}

} // namespace
} // namespace pdf_kiln::pipeline::reading_order
