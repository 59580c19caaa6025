/*
 * Checks that order_column_buffer moves a band of buffered spans into an output list in two-column
 * reading order. A table of cases gives the spans in the order they arrive and the texts expected
 * back, and one loop runs them all against a gutter at 280. The output already holds a span before
 * the call, so the comparison also shows that new spans are appended behind what is there. An
 * empty band is checked last, apart from the table.
 */
#include "layout/two_column_order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout/span_fixture.hpp"

namespace {

using kiln_test::make_span;
using kiln_test::span_texts;
using pdf_kiln::layout::order_column_buffer;
using pdf_kiln::layout::TextSpan;

// Left column at x 50, right column at x 310, both 200 wide, gutter at 280.
TextSpan left(const char* text, float y) {
    // The centre falls at 150, and at 410 for right(), so both are well clear of the gutter.
    return make_span(text, 50, y, 200);
}
TextSpan right(const char* text, float y) {
    return make_span(text, 310, y, 200);
}

TEST(OrderColumnBuffer, LeftColumnThenRightThenWhatHangsBelow) {
    struct Case {
        const char* name;
        std::vector<TextSpan> band;
        std::vector<std::string> want;
    };
    // Vertical distance decides what hangs below. In the second case L3 to L5 go on in steps of 12
    // past R2 at 688 and stay left, while the note, 52 below L5, goes last. "mid" has its centre
    // at 230 + 100 / 2 = 280, exactly on the gutter, which fixes the tie as right.
    const Case cases[] = {
        {"a footnote below the shorter right column goes last",
         {left("L1", 700), right("R1", 700), left("L2", 690), right("R2", 688), left("L3", 680),
          left("note", 600)},
         {"L1", "L2", "L3", "R1", "R2", "note"}},
        {"a left column running on line by line below the right column's foot stays left",
         {left("L1", 700), right("R1", 700), left("L2", 688), right("R2", 688), left("L3", 676),
          left("L4", 664), left("L5", 652), left("note", 600)},
         {"L1", "L2", "L3", "L4", "L5", "R1", "R2", "note"}},
        {"a single right span pulls nothing out of the left column",
         {left("L1", 700), right("R1", 700), left("L2", 600)},
         {"L1", "L2", "R1"}},
        {"a lone left span stays first and keeps the right column whole",
         {right("R1", 700), left("L1", 500), right("R2", 688), right("R3", 300)},
         {"L1", "R1", "R2", "R3"}},
        {"right text below two left spans stays after the right column",
         {right("R1", 700), left("L1", 500), right("R2", 688), right("R3", 300), left("L2", 490)},
         {"L1", "L2", "R1", "R2", "R3"}},
        {"a span centred on the gutter is right",
         {make_span("mid", 230, 700, 100), left("L1", 650), left("L2", 640)},
         {"L1", "L2", "mid"}},
        {"one row of three units reads left to right",
         {make_span("b", 120, 99.0f, 20), make_span("a", 50, 100.4f, 20),
          make_span("c", 60, 100.6f, 20), left("L", 90)},
         {"c", "a", "b", "L"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases are const and the call empties its buffer, so it works on a copy.
        std::vector<TextSpan> buffer = c.band;
        std::vector<TextSpan> out = {make_span("before", 0, 800, 10)};
        order_column_buffer(280, buffer, out);
        EXPECT_TRUE(buffer.empty());
        std::vector<std::string> want = {"before"};
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(span_texts(out), want);
    }
    std::vector<TextSpan> empty, out;
    order_column_buffer(280, empty, out);
    EXPECT_TRUE(out.empty());
}

} // namespace
