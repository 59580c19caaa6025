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
