// The reading order of a table's spans: row after row, each line's spans from the side the
// table reads from, whatever order the page drew them in.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "converters/reading_flow.hpp"

namespace {

using pdf_kiln::converters::order_table_cells;
using pdf_kiln::extractors::TextSpan;

struct Cell {
    const char* text;
    float x, y, size;
};

std::string read(const std::vector<Cell>& drawn) {
    std::vector<TextSpan> spans;
    for (const Cell& c : drawn) {
        TextSpan s;
        s.text = c.text;
        s.x = c.x;
        s.y = c.y;
        s.width = 40;
        s.height = c.size;
        s.font_size = c.size;
        spans.push_back(std::move(s));
    }
    order_table_cells(spans);
    std::string out;
    for (const TextSpan& s : spans) out += (out.empty() ? "" : " ") + s.text;
    return out;
}

} // namespace

TEST(ReadingFlow, TableCellsReadRowAfterRowFromTheTablesSide) {
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<Cell> drawn; // in the page's drawing order
        const char* read;
    };
    const Case cases[] = {
        {"drawn in order", {{"a", 50, 700, 10}, {"b", 200, 700, 10}, {"c", 50, 680, 10}}, "a b c"},
        {"a row drawn from its right",
         {{"c", 350, 700, 10}, {"b", 200, 700, 10}, {"a", 50, 700, 10}, {"d", 50, 680, 10}},
         "a b c d"},
        {"columns drawn one after the other",
         {{"a", 50, 700, 10}, {"c", 50, 680, 10}, {"b", 200, 700, 10}, {"d", 200, 680, 10}},
         "a b c d"},
        // A larger face on the same baseline reaches higher: its centre alone would put it first.
        {"faces of two sizes in one row",
         {{"a", 50, 700, 10}, {"b", 200, 700, 14}, {"c", 350, 700.4f, 9}},
         "a b c"},
        {"the rows a line apart stay apart",
         {{"d", 200, 688, 10}, {"a", 50, 700, 10}, {"c", 50, 688, 10}, {"b", 200, 700, 10}},
         "a b c d"},
        {"a right-to-left table reads each row from its right",
         {{"\u05d0", 50, 700, 10}, {"\u05d1", 200, 700, 10}, {"\u05d2", 50, 680, 10}},
         "\u05d1 \u05d0 \u05d2"},
        {"a span without a place goes last in its row",
         {{"x", kNan, 700, 10}, {"a", 50, 700, 10}, {"b", 200, 700, 10}},
         "a b x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.drawn), c.read);
    }
}
