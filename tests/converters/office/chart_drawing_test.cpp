// Chart axes: nice tick steps around the values, and tick labels through number formats.
#include <gtest/gtest.h>

#include "converters/office/chart_drawing.hpp"

namespace pdf_kiln::converters {
namespace {

TEST(ChartDrawing, NiceTicks) {
    const struct {
        double low, high;
        size_t most;
        double first, last, step;
    } cases[] = {
        {0, 30, 8, 0, 35, 5}, // a value on a tick gets a step of room
        {0, 27, 6, 0, 30, 5}, // from zero, never below it
        {-1000, 2744, 10, -1500, 3000, 500},
        {-10, 14, 6, -15, 20, 5}, // 14 lies within a twentieth of 15
        {0.1, 0.9, 3, 0, 1, 0.5},
        {0, 0, 5, 0, 1.2, 0.2}, // one value: a span from it
        {3, -3, 3, -4, 4, 2},   // given the wrong way round
    };
    for (const auto& c : cases) {
        const AxisTicks t = nice_axis_ticks(c.low, c.high, c.most);
        EXPECT_DOUBLE_EQ(t.step, c.step) << c.low << ".." << c.high;
        EXPECT_DOUBLE_EQ(t.first, c.first) << c.low << ".." << c.high;
        EXPECT_DOUBLE_EQ(t.last, c.last) << c.low << ".." << c.high;
        EXPECT_LE((t.last - t.first) / t.step, double(c.most) + 2);
    }
    // Non-finite input still gives a usable axis.
    const AxisTicks t = nice_axis_ticks(std::nan(""), 1e308 * 10, 5);
    EXPECT_GT(t.last, t.first);
    EXPECT_GT(t.step, 0);
}

TEST(ChartDrawing, TickLabelsThroughTheAxisFormat) {
    const struct {
        std::string_view code;
        double value;
        std::string_view text;
    } cases[] = {
        {"", 0.1 + 0.2, "0.3"}, // a step's binary noise does not print
        {"General", -1500, "-1500"}, {"0.0%", 0.25, "25.0%"},
        {"#,##0", 12500, "12,500"},  {"0.00", 3, "3.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(chart_number_text(c.code, c.value), c.text) << c.code;
}

} // namespace
} // namespace pdf_kiln::converters
