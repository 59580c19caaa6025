// A DrawingML chart part (c:chartSpace) read for drawing from the values its series cache:
// the chart's type, title, axes, legend and each series' name, colour, categories and values.
// No formula is evaluated: a series without cached values shows none (a reader may look up the
// cells its references name).
//
//   if (auto chart = parse_chart_xml(xml)) draw(*chart);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/theme.hpp"

namespace office_kiln::core {

// Every series of a chart together keeps at most this many points; the rest are not read.
inline constexpr size_t kMaxChartPoints = 10000;
// A chart keeps at most this many series.
inline constexpr size_t kMaxChartSeries = 256;

enum class ChartKind : uint8_t { Bar, Line, Pie, Doughnut, Area, Scatter, Other };
enum class ChartGrouping : uint8_t { Clustered, Stacked, PercentStacked };

struct ChartSeries {
    std::string name;
    // Category labels (c:cat) as shown, and the values (c:val, or c:yVal of a scatter chart)
    // by point index; a point without a readable number is empty.
    std::vector<std::string> categories;
    std::vector<std::optional<double>> values;
    // A scatter chart's x values (c:xVal) when they are numbers.
    std::vector<std::optional<double>> x_values;
    // The series' own fill (or, for a line, its line colour), as given or as a theme colour.
    std::optional<Rgb> color;
    std::optional<SchemeColor> scheme_color;
    // The cell references (c:f) of the name, the categories (or x values) and the values, for
    // a reader that can look cells up where a part caches no values.
    std::string name_ref, categories_ref, values_ref;
    bool operator==(const ChartSeries&) const = default;
};

struct ChartAxisInfo {
    std::string title;
    std::string format_code; // of c:numFmt, empty for none
    bool deleted = false;
    bool operator==(const ChartAxisInfo&) const = default;
};

struct Chart {
    ChartKind kind = ChartKind::Other;
    // The plot's element name ("radarChart"…), for a chart of another kind.
    std::string type_name;
    bool horizontal = false; // bars run across (c:barDir "bar")
    ChartGrouping grouping = ChartGrouping::Clustered;
    // One colour a point in a single-series chart (pie charts always).
    bool vary_colors = false;
    std::string title;
    // Category axis (x of a scatter chart) and value axis.
    ChartAxisInfo category_axis, value_axis;
    bool legend = false;
    char legend_position = 'r'; // r, l, t, b or 'R' for top right
    // The number format the value cache gives, for the value axis when it names none.
    std::string values_format_code;
    std::vector<ChartSeries> series;
    // The colours series (or varied points) without one of their own take in turn: the
    // theme's accents where the document has a theme, else an office suite's defaults.
    std::array<Rgb, 6> accents{Rgb{0x44, 0x72, 0xC4}, Rgb{0xED, 0x7D, 0x31}, Rgb{0xA5, 0xA5, 0xA5},
                               Rgb{0xFF, 0xC0, 0x00}, Rgb{0x5B, 0x9B, 0xD5}, Rgb{0x70, 0xAD, 0x47}};
    bool operator==(const Chart&) const = default;
};

// Nothing when the text holds no plot area. Never fails otherwise: what could be read before an
// XML error is kept.
std::optional<Chart> parse_chart_xml(std::string_view xml);

// The title, categories and series of a chart as lines of text, as a reader would list them.
std::string chart_summary_text(const Chart& chart);

// The graphic data uri that marks a chart, compared byte for byte.
inline constexpr std::string_view kChartGraphicDataUri =
    "http://schemas.openxmlformats.org/drawingml/2006/chart";

} // namespace office_kiln::core
