// Two-column reading around a known gutter: the row grouping, what makes a row full-width, and
// the bands that full-width rows cut.
#include "layout/two_column_order.hpp"

#include <gtest/gtest.h>

#include "layout/span_fixture.hpp"

namespace {

using kiln_test::make_span;
using kiln_test::span_texts;
using namespace pdf_kiln::layout;
using Texts = std::vector<std::string>;

// Each case is laid out around a gutter at x 296. The title, from 72 to 520, crosses it and so
// forms a band of its own, whereas columns ending at 272 and starting at 320 stay clear.
TEST(TwoColumnOrder, BandsRowsAndFullWidthEdges) {
    struct Case {
        const char* what;
        std::vector<TextSpan> spans;
        Texts expected;
    };
    // The pair at 2.9 and 3.1 brackets the row tolerance. At 697.1 the wide span joins the row at
    // 700, and a full-width row reads by x: 72, 100, 320. At 696.9 it is a separate row below. In
    // the case at 288, a full-width row would put "touch" first; instead it leads the right
    // column, after "L".
    const Case cases[] = {
        {"no full-width row: one band, left column before right",
         {make_span("R1", 320, 700, 200), make_span("L1", 72, 700, 200),
          make_span("R2", 320, 688, 200), make_span("L2", 72, 688, 200),
          make_span("L3", 72, 100, 200), make_span("R3", 320, 100, 200)},
         {"L1", "L2", "L3", "R1", "R2", "R3"}},
        {"title and footer across the gutter cut the page into bands",
         {make_span("L1", 72, 700, 200), make_span("R1", 320, 700, 200),
          make_span("title", 72, 740, 448), make_span("L2", 72, 688, 200),
          make_span("R2", 320, 688, 200), make_span("footer", 72, 40, 448)},
         {"title", "L1", "L2", "R1", "R2", "footer"}},
        {"2.9 below the row's first span joins the row, so the row crosses the gutter",
         {make_span("left", 72, 700, 150), make_span("right", 320, 700, 150),
          make_span("wide", 100, 697.1f, 400)},
         {"left", "wide", "right"}},
        {"3.1 below the row's first span starts a new row",
         {make_span("left", 72, 700, 150), make_span("right", 320, 700, 150),
          make_span("wide", 100, 696.9f, 400)},
         {"left", "right", "wide"}},
        {"a span starting exactly at gutter - 8 does not make its row full-width",
         {make_span("touch", 288, 700, 100), make_span("L", 72, 680, 200),
          make_span("R", 320, 690, 200)},
         {"L", "touch", "R"}},
        {"one span", {make_span("only", 72, 700, 200)}, {"only"}},
        {"no spans", {}, {}},
    };
    for (const Case& c : cases) {
        // Reordering happens in place, so each case works on a copy of its constant input.
        std::vector<TextSpan> spans = c.spans;
        reorder_two_column_spans(spans, 296);
        EXPECT_EQ(span_texts(spans), c.expected) << c.what;
    }
}

} // namespace
