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
// A plot area keeps at most this many chart groups (a bar and a line plot sharing the area are
// two); the series of further groups are not read.
inline constexpr size_t kMaxChartGroups = 16;

enum class ChartKind : uint8_t { Bar, Line, Pie, Doughnut, Area, Scatter, Other };
enum class ChartGrouping : uint8_t { Clustered, Stacked, PercentStacked };

// What the data labels (c:dLbls) of a series or a chart group show at each point.
struct ChartDataLabels {
    bool value = false, percent = false, category = false, series_name = false;
    // c:dLblPos ("outEnd", "ctr", "t"…), empty for the kind's usual place.
    std::string position;
    // The labels' own number format; empty to show the values as the cache formats them.
    std::string format_code;
    // Between the parts of one label; empty for the usual "; ".
    std::string separator;
    bool any() const { return value || percent || category || series_name; }
    bool operator==(const ChartDataLabels&) const = default;
};

struct ChartSeries {
    std::string name;
    // Category labels (c:cat) as shown, and the values (c:val, or c:yVal of a scatter chart)
    // by point index; a point without a readable number is empty.
    std::vector<std::string> categories;
    std::vector<std::optional<double>> values;
    // A scatter chart's x values (c:xVal) when they are numbers, and the categories read from
    // cells that hold numbers (dates mostly).
    std::vector<std::optional<double>> x_values;
    // The number format of the categories' (or x values') number cache: categories cached as
    // numbers show through it, or through the axis' own format.
    std::string categories_format_code;
    // Which of the chart's groups the series belongs to.
    size_t group = 0;
    // Data labels of the series' own, over its group's.
    std::optional<ChartDataLabels> labels;
    // The series' line is switched off (a:ln with a:noFill), or its marker (c:symbol "none").
    bool no_line = false, no_marker = false;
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

// One chart type drawn in the plot area (c:barChart, c:lineChart…) with the series it holds.
struct ChartGroup {
    ChartKind kind = ChartKind::Other;
    std::string type_name;
    bool horizontal = false;
    ChartGrouping grouping = ChartGrouping::Clustered;
    bool vary_colors = false;
    // Plotted against the secondary value axis (the one drawn on the right).
    bool secondary = false;
    // c:scatterStyle of a scatter group, empty when not given. Kept for what reads the part;
    // drawing does not follow it, as office suites do not: each series' own line and marker
    // decide (a chart of markers alone is written with its series' lines switched off).
    std::string scatter_style;
    // A line group marks its points (c:marker on), where a series does not switch them off.
    bool markers = false;
    std::optional<ChartDataLabels> labels;
    bool operator==(const ChartGroup&) const = default;
};

// The fill and outline a chart's frame asks for in its shape properties (c:spPr): the chart
// area's (the whole frame) or the plot area's.
struct ChartFrameStyle {
    // Nothing said (the chart's style holds), switched off (a:noFill), or painted.
    enum class Paint : uint8_t { Unset, None, Painted };
    Paint fill = Paint::Unset, line = Paint::Unset;
    // The paint's colour, modifiers applied, or the theme colour it names until it is settled.
    // A painted fill or line without either (a picture, a preset colour) has none.
    std::optional<Rgb> fill_color, line_color;
    std::optional<SchemeColor> fill_scheme, line_scheme;
    // The outline's width (a:ln w) in EMU; 0 when not given.
    int64_t line_width = 0;
    bool operator==(const ChartFrameStyle&) const = default;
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
    // Category axis (x of a scatter chart) and value axis, of the first group.
    ChartAxisInfo category_axis, value_axis;
    // The value axis of the groups plotted on the secondary axis.
    std::optional<ChartAxisInfo> secondary_axis;
    // The chart's groups in the part's order; kind, horizontal, grouping and vary_colors above
    // are the first group's. Empty for a chart built without groups: then all is one group.
    std::vector<ChartGroup> groups;
    // Serial dates count from 1904 (c:date1904).
    bool date1904 = false;
    bool legend = false;
    char legend_position = 'r'; // r, l, t, b or 'R' for top right
    // The number format the value cache gives, for the value axis when it names none.
    std::string values_format_code;
    std::vector<ChartSeries> series;
    // The chart area (c:chartSpace/c:spPr) and the plot area (c:plotArea/c:spPr).
    ChartFrameStyle area, plot_area;
    // The colours series (or varied points) without one of their own take in turn: the
    // theme's accents where the document has a theme, else an office suite's defaults.
    std::array<Rgb, 6> accents{Rgb{0x44, 0x72, 0xC4}, Rgb{0xED, 0x7D, 0x31}, Rgb{0xA5, 0xA5, 0xA5},
                               Rgb{0xFF, 0xC0, 0x00}, Rgb{0x5B, 0x9B, 0xD5}, Rgb{0x70, 0xAD, 0x47}};
    bool operator==(const Chart&) const = default;
};

// Nothing when the text holds no plot area. Never fails otherwise: what could be read before an
// XML error is kept.
std::optional<Chart> parse_chart_xml(std::string_view xml);

// Theme colours settled for drawing: series that name a scheme colour take it from `scheme`
// through `map`, and the theme's accents stand for the series that name none. Without a scheme
// scheme colours are dropped and the defaults kept.
void settle_chart_theme_colours(Chart& chart, const ThemeColorScheme* scheme,
                                const ColorMap& map = ColorMap{});

// The title, categories and series of a chart as lines of text, as a reader would list them.
std::string chart_summary_text(const Chart& chart);

// The graphic data uri that marks a chart, compared byte for byte.
inline constexpr std::string_view kChartGraphicDataUri =
    "http://schemas.openxmlformats.org/drawingml/2006/chart";

} // namespace office_kiln::core
