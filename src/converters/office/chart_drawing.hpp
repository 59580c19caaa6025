// Office charts drawn as simple vectors from their cached values: bars and columns (clustered
// or stacked), lines, areas, scatter points, pies and doughnuts, with the title, axis labels
// (nice steps, the axis' number format), gridlines and a legend. A chart of another kind shows
// its frame, title and its series' names and values as text.
//
//   draw_chart(pb, chart, BoxRect{x, y, width, height});   // y is the frame's bottom edge
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/chart.hpp"
#include "writer/document_builder.hpp"

namespace pdf_kiln::converters {

// Draws the chart inside `frame` on the current page; the cursor and font are left as they
// were.
void draw_chart(writer::PageBuilder& pb, const office_kiln::core::Chart& chart,
                writer::BoxRect frame);

// Ticks of a value axis over [low, high]: a step of 1, 2 or 5 times a power of ten giving at
// most `most` intervals, and the first and last tick on multiples of it around the range.
struct AxisTicks {
    double first = 0, last = 1, step = 1;
};
AxisTicks nice_axis_ticks(double low, double high, size_t most);

// A value as the axis shows it under `format_code` (General when empty); a date or time code
// shows a serial date as the cells do, counted from 1904 when `date1904`.
std::string chart_number_text(std::string_view format_code, double value, bool date1904 = false);

} // namespace pdf_kiln::converters
