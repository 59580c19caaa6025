// Chart parts read for drawing: kinds, grouping, titles, axes, legend, series names, colours,
// categories and cached values; unreadable numbers, oversized caches and unknown kinds.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "core/chart.hpp"

namespace office_kiln::core {
namespace {

std::string chart_space(std::string_view plot, std::string_view rest = "") {
    return fmt::format(
        R"(<c:chartSpace xmlns:c="c" xmlns:a="a"><c:chart>{}<c:plotArea>{}</c:plotArea>)"
        R"(</c:chart></c:chartSpace>)",
        rest, plot);
}

std::string num_cache(std::string_view tag, std::initializer_list<std::string_view> values,
                      std::string_view code = "General") {
    std::string out = fmt::format("<c:{}><c:numRef><c:f>S!$B$2</c:f><c:numCache>"
                                  "<c:formatCode>{}</c:formatCode>",
                                  tag, code);
    size_t i = 0;
    for (auto v : values) out += fmt::format(R"(<c:pt idx="{}"><c:v>{}</c:v></c:pt>)", i++, v);
    return out + fmt::format("</c:numCache></c:numRef></c:{}>", tag);
}

TEST(Chart, ReadsWhatADrawingNeeds) {
    const std::string xml = chart_space(
        R"(<c:barChart><c:barDir val="bar"/><c:grouping val="stacked"/>)"
        R"(<c:ser><c:tx><c:strRef><c:f>S!$B$1</c:f><c:strCache><c:pt idx="0"><c:v>North</c:v>)"
        R"(</c:pt></c:strCache></c:strRef></c:tx><c:spPr><a:solidFill><a:srgbClr val="FF0000"/>)"
        R"(</a:solidFill></c:spPr><c:cat><c:strRef><c:strCache><c:pt idx="0"><c:v>Q1</c:v></c:pt>)"
        R"(<c:pt idx="1"><c:v>Q2 &amp; Q3</c:v></c:pt></c:strCache></c:strRef></c:cat>)" +
            num_cache("val", {"1.5", "oops", "3"}, "0.0%") +
            R"(</c:ser><c:ser><c:spPr><a:ln><a:solidFill><a:schemeClr val="accent2"/>)"
            R"(</a:solidFill></a:ln></c:spPr>)" +
            num_cache("val", {"4"}) +
            R"(</c:ser></c:barChart><c:catAx><c:axPos val="l"/><c:title><c:tx><c:rich><a:p><a:r>)"
            R"(<a:t>Quarter</a:t></a:r></a:p></c:rich></c:tx></c:title></c:catAx>)"
            R"(<c:valAx><c:delete val="1"/><c:numFmt formatCode="#,##0" sourceLinked="0"/></c:valAx>)",
        R"(<c:title><c:tx><c:rich><a:p><a:r><a:t>Sales </a:t></a:r><a:r><a:t>2024</a:t></a:r>)"
        R"(</a:p></c:rich></c:tx></c:title><c:legend><c:legendPos val="b"/></c:legend>)");
    const auto chart = parse_chart_xml(xml);
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->kind, ChartKind::Bar);
    EXPECT_TRUE(chart->horizontal);
    EXPECT_EQ(chart->grouping, ChartGrouping::Stacked);
    EXPECT_EQ(chart->title, "Sales 2024");
    EXPECT_EQ(chart->category_axis.title, "Quarter");
    EXPECT_TRUE(chart->value_axis.deleted);
    EXPECT_EQ(chart->value_axis.format_code, "#,##0");
    EXPECT_EQ(chart->values_format_code, "0.0%");
    EXPECT_TRUE(chart->legend);
    EXPECT_EQ(chart->legend_position, 'b');
    ASSERT_EQ(chart->series.size(), 2u);
    const ChartSeries& a = chart->series[0];
    EXPECT_EQ(a.name, "North");
    EXPECT_EQ(a.name_ref, "S!$B$1");
    EXPECT_EQ(a.color, (Rgb{0xFF, 0, 0}));
    EXPECT_EQ(a.categories, (std::vector<std::string>{"Q1", "Q2 & Q3"}));
    // A point whose number cannot be read stays empty; the others keep their places.
    ASSERT_EQ(a.values.size(), 3u);
    EXPECT_EQ(a.values[0], 1.5);
    EXPECT_FALSE(a.values[1]);
    EXPECT_EQ(a.values[2], 3.0);
    const ChartSeries& b = chart->series[1];
    EXPECT_EQ(b.name, "Series 2");
    ASSERT_TRUE(b.scheme_color);
    EXPECT_EQ(b.scheme_color->name, "accent2");
}

TEST(Chart, KindsByPlotElement) {
    const struct {
        std::string_view plot;
        ChartKind kind;
    } cases[] = {
        {"lineChart", ChartKind::Line},   {"line3DChart", ChartKind::Line},
        {"pieChart", ChartKind::Pie},     {"doughnutChart", ChartKind::Doughnut},
        {"areaChart", ChartKind::Area},   {"scatterChart", ChartKind::Scatter},
        {"radarChart", ChartKind::Other}, {"bubbleChart", ChartKind::Other},
    };
    for (const auto& c : cases) {
        const auto chart = parse_chart_xml(chart_space(
            fmt::format("<c:{0}><c:ser>{1}{2}</c:ser></c:{0}>", c.plot,
                        num_cache("xVal", {"-2", "5"}), num_cache("yVal", {"7", "8"}))));
        ASSERT_TRUE(chart) << c.plot;
        EXPECT_EQ(chart->kind, c.kind) << c.plot;
        EXPECT_EQ(chart->type_name, c.plot);
        ASSERT_EQ(chart->series.size(), 1u) << c.plot;
        EXPECT_EQ(chart->series[0].values, (std::vector<std::optional<double>>{7, 8}));
        EXPECT_EQ(chart->series[0].x_values, (std::vector<std::optional<double>>{-2, 5}));
    }
}

TEST(Chart, HostileCachesAreBounded) {
    // No plot area: nothing to draw.
    EXPECT_FALSE(parse_chart_xml("<c:chartSpace><c:chart/></c:chartSpace>"));
    EXPECT_FALSE(parse_chart_xml("not xml at all"));
    // Far more points than a chart keeps, over several series, and a point index past the cap.
    std::string sers;
    for (int s = 0; s < 3; ++s) {
        sers += "<c:ser><c:val><c:numCache>";
        for (int i = 0; i < 6000; ++i)
            sers += fmt::format(R"(<c:pt idx="{}"><c:v>{}</c:v></c:pt>)", i, i);
        sers += R"(<c:pt idx="99999999999"><c:v>1</c:v></c:pt></c:numCache></c:val></c:ser>)";
    }
    const auto chart = parse_chart_xml(chart_space("<c:lineChart>" + sers + "</c:lineChart>"));
    ASSERT_TRUE(chart);
    size_t points = 0;
    for (const auto& s : chart->series) points += s.values.size();
    EXPECT_LE(points, kMaxChartPoints);
    // Deep nesting ends the reading without failing or recursing.
    std::string deep = chart_space("<c:lineChart><c:ser>" + num_cache("val", {"1"}));
    for (int i = 0; i < 5000; ++i) deep.insert(deep.size() - 30, "<x>");
    EXPECT_NO_FATAL_FAILURE((void)parse_chart_xml(deep));
}

TEST(Chart, FarPointIndicesAreChargedTheSlotsTheyMake) {
    // One point far along in each of many series: each would grow its list to the index.
    const struct {
        std::string_view tag;
        size_t idx;
        size_t kept; // series whose far point fits the budget
    } cases[] = {
        {"val", 9999, 1},
        {"cat", 9999, 1},
        {"xVal", 4999, 1}, // labels and x values grow together
        {"val", 99, 100},
    };
    for (const auto& c : cases) {
        std::string sers;
        for (size_t s = 0; s < kMaxChartSeries; ++s)
            sers += fmt::format(R"(<c:ser><c:{0}><c:numCache><c:pt idx="{1}"><c:v>5</c:v></c:pt>)"
                                R"(</c:numCache></c:{0}></c:ser>)",
                                c.tag, c.idx);
        const auto chart =
            parse_chart_xml(chart_space("<c:scatterChart>" + sers + "</c:scatterChart>"));
        ASSERT_TRUE(chart) << c.tag;
        size_t slots = 0, kept = 0;
        for (const auto& s : chart->series) {
            slots += s.values.size() + s.categories.size() + s.x_values.size();
            kept += s.values.size() > c.idx || s.categories.size() > c.idx;
        }
        EXPECT_LE(slots, kMaxChartPoints) << c.tag << " " << c.idx;
        EXPECT_EQ(kept, c.kept) << c.tag << " " << c.idx;
    }
}

TEST(Chart, LongTitlesAndLabelsAreCut) {
    // Text read for titles, series names and categories keeps its first 1000 code points.
    const auto title = [](std::string_view t) {
        return fmt::format("<c:title><c:tx><c:rich><a:p><a:r><a:t>{}</a:t></a:r></a:p></c:rich>"
                           "</c:tx></c:title>",
                           t);
    };
    const struct {
        std::string_view piece; // one code point
        size_t count;
        size_t kept; // code points
    } cases[] = {
        {"x", 5000, 1000},
        {"\u00e9", 3000, 1000},
        {"\u4e2d", 1000, 1000},
        {"y", 999, 999},
    };
    for (const auto& c : cases) {
        std::string text;
        for (size_t i = 0; i < c.count; ++i) text += c.piece;
        const std::string v = "<c:pt idx=\"0\"><c:v>" + text + "</c:v></c:pt>";
        const auto chart = parse_chart_xml(
            chart_space("<c:barChart><c:ser><c:tx><c:strRef><c:strCache>" + v +
                            "</c:strCache></c:strRef></c:tx><c:cat><c:strRef><c:strCache>" + v +
                            "</c:strCache></c:strRef></c:cat>" + num_cache("val", {"1"}) +
                            "</c:ser></c:barChart><c:valAx>" + title(text) + "</c:valAx>",
                        title(text)));
        ASSERT_TRUE(chart) << c.piece;
        const size_t bytes = c.kept * c.piece.size();
        EXPECT_EQ(chart->title.size(), bytes) << c.piece;
        EXPECT_EQ(chart->value_axis.title.size(), bytes) << c.piece;
        ASSERT_EQ(chart->series.size(), 1u);
        EXPECT_EQ(chart->series[0].name.size(), bytes) << c.piece;
        ASSERT_EQ(chart->series[0].categories.size(), 1u);
        EXPECT_EQ(chart->series[0].categories[0].size(), bytes) << c.piece;
    }
}

// An axis element with its id, side and number format.
std::string axis(std::string_view tag, int id, std::string_view pos, std::string_view extra = "") {
    return fmt::format(R"(<c:{0}><c:axId val="{1}"/><c:axPos val="{2}"/>{3}</c:{0}>)", tag, id, pos,
                       extra);
}

std::string plain_title(std::string_view t) {
    return fmt::format("<c:title><c:tx><c:rich><a:p><a:r><a:t>{}</a:t></a:r></a:p></c:rich>"
                       "</c:tx></c:title>",
                       t);
}

// A bar and a line plot sharing the area keep their own types and series; the line's group on a
// value axis of its own is drawn against the secondary axis, whose format and title it keeps,
// and the deleted category axis that goes with it does not hide the primary one.
TEST(Chart, CombinedGroupsKeepTheirTypesAndAxes) {
    const std::string bar = "<c:barChart><c:barDir val=\"col\"/><c:ser>" +
                            num_cache("val", {"100", "140"}) +
                            R"(</c:ser><c:axId val="1"/><c:axId val="2"/></c:barChart>)";
    const auto line = [](int cat, int val) {
        return fmt::format(R"(<c:lineChart><c:grouping val="standard"/><c:ser>{}</c:ser>)"
                           R"(<c:marker val="1"/>)"
                           R"(<c:axId val="{}"/><c:axId val="{}"/></c:lineChart>)",
                           num_cache("val", {"0.1", "0.15"}), cat, val);
    };
    const std::string primary =
        axis("catAx", 1, "b") +
        axis("valAx", 2, "l", R"(<c:numFmt formatCode="#,##0" sourceLinked="0"/>)");
    const std::string secondary =
        axis("catAx", 3, "b", R"(<c:delete val="1"/>)") +
        axis("valAx", 4, "r",
             R"(<c:numFmt formatCode="0%" sourceLinked="0"/>)" + plain_title("Share"));
    const struct {
        std::string plot;
        bool secondary;
    } cases[] = {
        {bar + line(3, 4) + primary + secondary, true},
        {bar + line(1, 2) + primary, false},
        // Axes listed before the groups that name them.
        {primary + secondary + bar + line(3, 4), true},
    };
    for (const auto& c : cases) {
        const auto chart = parse_chart_xml(chart_space(c.plot));
        ASSERT_TRUE(chart) << c.plot;
        ASSERT_EQ(chart->groups.size(), 2u);
        EXPECT_EQ(chart->groups[0].kind, ChartKind::Bar);
        EXPECT_EQ(chart->groups[1].kind, ChartKind::Line);
        EXPECT_EQ(chart->kind, ChartKind::Bar);
        ASSERT_EQ(chart->series.size(), 2u);
        EXPECT_EQ(chart->series[0].group, 0u);
        EXPECT_EQ(chart->series[1].group, 1u);
        EXPECT_FALSE(chart->groups[0].secondary);
        EXPECT_EQ(chart->groups[1].secondary, c.secondary) << c.plot;
        EXPECT_FALSE(chart->groups[0].markers);
        EXPECT_TRUE(chart->groups[1].markers);
        EXPECT_FALSE(chart->category_axis.deleted) << c.plot;
        EXPECT_EQ(chart->value_axis.format_code, "#,##0") << c.plot;
        ASSERT_EQ(chart->secondary_axis.has_value(), c.secondary) << c.plot;
        if (c.secondary) {
            EXPECT_EQ(chart->secondary_axis->format_code, "0%");
            EXPECT_EQ(chart->secondary_axis->title, "Share");
        }
    }
}

// A scatter series keeps whether its line or its markers are switched off; its axes are found
// through the ids its group names, the x axis first, whatever side each says it stands on.
TEST(Chart, ScatterLinesMarkersAndAxesByTheirIds) {
    const std::string series =
        R"(<c:ser><c:spPr><a:ln w="19050"><a:noFill/></a:ln></c:spPr>)" +
        num_cache("xVal", {"1", "2"}) + num_cache("yVal", {"3", "4"}) +
        R"(</c:ser><c:ser><c:marker><c:symbol val="none"/></c:marker>)" +
        num_cache("xVal", {"1", "2"}) + num_cache("yVal", {"5", "6"}) +
        R"(</c:ser><c:ser><c:marker><c:symbol val="circle"/></c:marker><c:spPr><a:ln>)"
        R"(<a:solidFill><a:srgbClr val="00FF00"/></a:solidFill></a:ln></c:spPr>)" +
        num_cache("yVal", {"7"}) + "</c:ser>";
    const struct {
        std::string_view x_pos, y_pos;
        bool x_first; // the x axis' element comes first in the part
    } cases[] = {
        {"l", "l", true}, // as openpyxl writes them
        {"b", "l", true},
        {"b", "l", false},
    };
    for (const auto& c : cases) {
        const std::string x = axis("valAx", 10, c.x_pos, plain_title("Width"));
        const std::string y = axis("valAx", 20, c.y_pos, plain_title("Height"));
        const auto chart = parse_chart_xml(
            chart_space(R"(<c:scatterChart><c:scatterStyle val="lineMarker"/>)" + series +
                        R"(<c:axId val="10"/><c:axId val="20"/></c:scatterChart>)" +
                        (c.x_first ? x + y : y + x)));
        ASSERT_TRUE(chart);
        EXPECT_EQ(chart->category_axis.title, "Width") << c.x_pos << c.x_first;
        EXPECT_EQ(chart->value_axis.title, "Height") << c.x_pos << c.x_first;
        ASSERT_EQ(chart->groups.size(), 1u);
        EXPECT_EQ(chart->groups[0].scatter_style, "lineMarker");
        ASSERT_EQ(chart->series.size(), 3u);
        EXPECT_TRUE(chart->series[0].no_line);
        EXPECT_FALSE(chart->series[0].no_marker);
        EXPECT_FALSE(chart->series[1].no_line);
        EXPECT_TRUE(chart->series[1].no_marker);
        EXPECT_FALSE(chart->series[2].no_line);
        EXPECT_FALSE(chart->series[2].no_marker);
        EXPECT_EQ(chart->series[2].color, (Rgb{0, 0xFF, 0}));
    }
}

// Data labels of a group hold for its series unless a series has its own list; a deleted list
// shows nothing, and one point's own label (c:dLbl) does not change the series' list.
TEST(Chart, DataLabelsOfGroupsAndSeries) {
    const std::string xml = chart_space(
        "<c:pieChart><c:ser>" + num_cache("val", {"1", "2"}) +
        R"(</c:ser><c:ser><c:dLbls><c:dLbl><c:idx val="0"/><c:showSerName val="1"/></c:dLbl>)"
        R"(<c:numFmt formatCode="0.0" sourceLinked="0"/><c:showVal val="0"/>)"
        R"(<c:showCatName val="1"/><c:showPercent val="1"/><c:separator>, </c:separator>)"
        R"(<c:dLblPos val="outEnd"/></c:dLbls>)" +
        num_cache("val", {"3"}) + R"(</c:ser><c:ser><c:dLbls><c:delete val="1"/></c:dLbls>)" +
        num_cache("val", {"4"}) + R"(</c:ser><c:dLbls><c:showVal/></c:dLbls></c:pieChart>)");
    const auto chart = parse_chart_xml(xml);
    ASSERT_TRUE(chart);
    ASSERT_EQ(chart->groups.size(), 1u);
    ASSERT_TRUE(chart->groups[0].labels);
    EXPECT_TRUE(chart->groups[0].labels->value);
    EXPECT_FALSE(chart->groups[0].labels->percent);
    ASSERT_EQ(chart->series.size(), 3u);
    EXPECT_FALSE(chart->series[0].labels);
    ASSERT_TRUE(chart->series[1].labels);
    const ChartDataLabels& own = *chart->series[1].labels;
    EXPECT_FALSE(own.value);
    EXPECT_TRUE(own.category);
    EXPECT_TRUE(own.percent);
    EXPECT_FALSE(own.series_name);
    EXPECT_EQ(own.format_code, "0.0");
    EXPECT_EQ(own.separator, ", ");
    EXPECT_EQ(own.position, "outEnd");
    ASSERT_TRUE(chart->series[2].labels);
    EXPECT_FALSE(chart->series[2].labels->any());
}

// Categories cached as numbers keep their cache's format (dates shown through it), and the
// part's date system is kept for them.
TEST(Chart, DateCategoriesKeepTheirCacheFormat) {
    const struct {
        std::string rest;
        bool date1904;
    } cases[] = {{"", false}, {R"(<c:date1904 val="1"/>)", true}, {R"(<c:date1904/>)", true}};
    for (const auto& c : cases) {
        const std::string xml = fmt::format(
            R"(<c:chartSpace xmlns:c="c" xmlns:a="a">{}<c:chart><c:plotArea><c:lineChart>)"
            R"(<c:ser>{}{}</c:ser></c:lineChart>{}</c:plotArea></c:chart></c:chartSpace>)",
            c.rest, num_cache("cat", {"45108", "45115"}, "d-mmm"), num_cache("val", {"1", "2"}),
            axis("dateAx", 1, "b", R"(<c:numFmt formatCode="d-mmm" sourceLinked="1"/>)"));
        const auto chart = parse_chart_xml(xml);
        ASSERT_TRUE(chart);
        EXPECT_EQ(chart->date1904, c.date1904) << c.rest;
        ASSERT_EQ(chart->series.size(), 1u);
        EXPECT_EQ(chart->series[0].categories_format_code, "d-mmm");
        EXPECT_EQ(chart->series[0].categories, (std::vector<std::string>{"45108", "45115"}));
        // Linked to its source, the axis has no format of its own.
        EXPECT_EQ(chart->category_axis.format_code, "");
    }
}

// Theme colours settle in one place for every format: series naming a scheme colour take it,
// the accents stand for the rest; without a theme the scheme colours are dropped.
TEST(Chart, ThemeColoursSettleSeriesAndAccents) {
    ThemeColorScheme scheme;
    scheme.colors[ThemeColorSlot::Accent1] = Rgb{1, 2, 3};
    scheme.colors[ThemeColorSlot::Accent2] = Rgb{4, 5, 6};
    const Chart defaults;
    for (const bool themed : {true, false}) {
        Chart chart;
        ChartSeries named, plain;
        named.scheme_color = SchemeColor{"accent2", {}};
        chart.series = {named, plain};
        settle_chart_theme_colours(chart, themed ? &scheme : nullptr);
        EXPECT_FALSE(chart.series[0].scheme_color);
        EXPECT_EQ(chart.series[0].color, themed ? std::optional<Rgb>(Rgb{4, 5, 6}) : std::nullopt);
        EXPECT_FALSE(chart.series[1].color);
        EXPECT_EQ(chart.accents[0], (themed ? Rgb{1, 2, 3} : defaults.accents[0]));
        EXPECT_EQ(chart.accents[2], defaults.accents[2]); // a slot the theme lacks
    }
}

// The chart area's and plot area's shape properties: fill and outline as switched off, painted
// in a colour (modifiers applied, or a theme colour kept for settling), or left to the style. A
// series' own shape properties are its own, not a frame's.
ChartFrameStyle frame_style(ChartFrameStyle::Paint fill, ChartFrameStyle::Paint line,
                            std::optional<Rgb> fill_color = {}, std::optional<Rgb> line_color = {},
                            int64_t line_width = 0) {
    ChartFrameStyle f;
    f.fill = fill;
    f.line = line;
    f.fill_color = fill_color;
    f.line_color = line_color;
    f.line_width = line_width;
    return f;
}

TEST(Chart, FrameFillsAndOutlines) {
    using Paint = ChartFrameStyle::Paint;
    ChartFrameStyle themed_plot = frame_style(Paint::Painted, Paint::Unset);
    themed_plot.fill_scheme = SchemeColor{
        "accent4", {{ColorModifier::Kind::LumMod, 40000}, {ColorModifier::Kind::LumOff, 60000}}};
    const struct {
        const char* what;
        std::string area, plot; // c:spPr of the chart space and of the plot area
        ChartFrameStyle want_area, want_plot;
    } cases[] = {
        {"nothing said", "", "", {}, {}},
        {"switched off", "<c:spPr><a:noFill/><a:ln><a:noFill/></a:ln></c:spPr>",
         "<c:spPr><a:noFill/></c:spPr>", frame_style(Paint::None, Paint::None),
         frame_style(Paint::None, Paint::Unset)},
        {"colours",
         R"(<c:spPr><a:solidFill><a:srgbClr val="ff0000"><a:lumMod val="50000"/></a:srgbClr>)"
         R"(</a:solidFill><a:ln w="25400"><a:solidFill><a:sysClr val="windowText" )"
         R"(lastClr="000080"/></a:solidFill></a:ln></c:spPr>)",
         R"(<c:spPr><a:solidFill><a:schemeClr val="accent4"><a:lumMod val="40000"/>)"
         R"(<a:lumOff val="60000"/></a:schemeClr></a:solidFill></c:spPr>)",
         frame_style(Paint::Painted, Paint::Painted, Rgb{0x80, 0, 0}, Rgb{0, 0, 0x80}, 25400),
         themed_plot},
        {"a gradient's first stop, an outline's width alone",
         R"(<c:spPr><a:gradFill><a:gsLst><a:gs pos="0"><a:srgbClr val="00FF00"/></a:gs>)"
         R"(<a:gs pos="100000"><a:srgbClr val="0000FF"/></a:gs></a:gsLst></a:gradFill>)"
         R"(<a:ln w="9525"/></c:spPr>)",
         "",
         frame_style(Paint::Painted, Paint::Unset, Rgb{0, 0xFF, 0}, {}, 9525),
         {}},
        {"a picture, a preset colour",
         R"(<c:spPr><a:blipFill><a:blip r:embed="rId9"/></a:blipFill><a:ln><a:solidFill>)"
         R"(<a:prstClr val="red"/></a:solidFill></a:ln></c:spPr>)",
         "",
         frame_style(Paint::Painted, Paint::Painted),
         {}},
    };
    for (const auto& c : cases) {
        const std::string series =
            R"(<c:ser><c:spPr><a:noFill/><a:ln><a:noFill/></a:ln></c:spPr>)" +
            num_cache("val", {"1"}) + "</c:ser>";
        const std::string xml = fmt::format(
            R"(<c:chartSpace xmlns:c="c" xmlns:a="a" xmlns:r="r"><c:chart><c:plotArea>)"
            R"(<c:barChart>{}</c:barChart>{}</c:plotArea></c:chart>{}<c:txPr><a:bodyPr/>)"
            R"(<a:p><a:pPr><a:defRPr><a:solidFill><a:srgbClr val="123456"/></a:solidFill>)"
            R"(</a:defRPr></a:pPr></a:p></c:txPr></c:chartSpace>)",
            series, c.plot, c.area);
        const auto chart = parse_chart_xml(xml);
        ASSERT_TRUE(chart) << c.what;
        EXPECT_EQ(chart->area, c.want_area) << c.what;
        EXPECT_EQ(chart->plot_area, c.want_plot) << c.what;
        ASSERT_EQ(chart->series.size(), 1u) << c.what;
        EXPECT_TRUE(chart->series[0].no_line) << c.what;
    }
}

// Theme colours of the frames settle like a series' do; without a theme the background and text
// colours are still white and black, modifiers applied, and other theme colours are dropped.
TEST(Chart, FrameThemeColoursSettle) {
    ThemeColorScheme scheme;
    scheme.colors[ThemeColorSlot::Lt1] = Rgb{250, 250, 240};
    scheme.colors[ThemeColorSlot::Accent1] = Rgb{1, 2, 3};
    const std::vector<ColorModifier> light{{ColorModifier::Kind::LumMod, 15000},
                                           {ColorModifier::Kind::LumOff, 85000}};
    for (const bool themed : {true, false}) {
        Chart chart;
        chart.area.fill_scheme = SchemeColor{"bg1", {}};
        chart.area.line_scheme = SchemeColor{"tx1", light};
        chart.plot_area.fill_scheme = SchemeColor{"accent1", {}};
        settle_chart_theme_colours(chart, themed ? &scheme : nullptr);
        EXPECT_FALSE(chart.area.fill_scheme || chart.area.line_scheme ||
                     chart.plot_area.fill_scheme);
        EXPECT_EQ(chart.area.fill_color, (themed ? Rgb{250, 250, 240} : Rgb{255, 255, 255}));
        if (!themed) {
            EXPECT_EQ(chart.area.line_color, (Rgb{0xD9, 0xD9, 0xD9}));
        }
        EXPECT_EQ(chart.plot_area.fill_color,
                  themed ? std::optional<Rgb>(Rgb{1, 2, 3}) : std::nullopt);
    }
}

TEST(Chart, SummaryListsTitleCategoriesAndSeries) {
    Chart chart;
    chart.title = "Harvest";
    ChartSeries s;
    s.name = "North";
    s.categories = {"Apples", "Pears"};
    s.values = {12.0, std::nullopt};
    chart.series.push_back(s);
    EXPECT_EQ(chart_summary_text(chart), "Harvest\nApples, Pears\nNorth: 12");
}

} // namespace
} // namespace office_kiln::core
