// Chart axes: nice tick steps around the values, and tick labels through number formats.
#include <gtest/gtest.h>

#include "converters/office/chart_drawing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>

namespace pdf_kiln::converters {
namespace {

namespace oc = office_kiln::core;
using writer::RgbColor;

// A chart with a clear chart area, so that what it draws first is its content.
oc::Chart chart_of(oc::ChartKind kind, std::vector<std::vector<std::optional<double>>> values) {
    oc::Chart chart;
    chart.kind = kind;
    chart.area.fill = chart.area.line = oc::ChartFrameStyle::Paint::None;
    for (auto& v : values) {
        oc::ChartSeries s;
        s.name = "S";
        s.values = std::move(v);
        chart.series.push_back(std::move(s));
    }
    return chart;
}

// The filled rectangles drawn: the bars, series by series.
std::vector<writer::op::Rectangle> filled_rects(writer::BuilderPage& page) {
    std::vector<writer::op::Rectangle> out;
    for (const auto& e : page.elements)
        if (const auto* p = std::get_if<writer::PathContent>(&e.value); p && p->fill_color)
            for (const auto& seg : p->segments)
                if (const auto* r = std::get_if<writer::op::Rectangle>(&seg)) out.push_back(*r);
    return out;
}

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

// The chart area is drawn first, over the frame: white with a light outline when the chart says
// nothing, in its own colours when it gives them, not at all when switched off. The plot area
// is drawn only when asked, inside the frame and under the bars.
oc::ChartFrameStyle frame_style(oc::ChartFrameStyle::Paint fill, oc::ChartFrameStyle::Paint line,
                                std::optional<oc::Rgb> fill_color = {},
                                std::optional<oc::Rgb> line_color = {}, int64_t line_width = 0) {
    oc::ChartFrameStyle f;
    f.fill = fill;
    f.line = line;
    f.fill_color = fill_color;
    f.line_color = line_color;
    f.line_width = line_width;
    return f;
}

TEST(ChartDrawing, ChartAndPlotAreasAsTheirShapePropertiesAsk) {
    using Paint = oc::ChartFrameStyle::Paint;
    const writer::BoxRect frame{50, 50, 400, 300};
    const RgbColor white{1, 1, 1}, grey{0xD9 / 255.0f, 0xD9 / 255.0f, 0xD9 / 255.0f};
    const struct {
        const char* what;
        oc::ChartFrameStyle area, plot;
        std::optional<RgbColor> fill, line; // of the chart area
        float line_width;
        std::optional<RgbColor> plot_fill;
    } cases[] = {
        {"nothing said", {}, {}, white, grey, 0.75f, std::nullopt},
        {"colours",
         frame_style(Paint::Painted, Paint::Painted, oc::Rgb{255, 0, 0}, oc::Rgb{0, 0, 255}, 25400),
         frame_style(Paint::Painted, Paint::None, oc::Rgb{0, 255, 0}), RgbColor{1, 0, 0},
         RgbColor{0, 0, 1}, 2, RgbColor{0, 1, 0}},
        // A picture fill or an unsettled colour still hides what is under the chart.
        {"painted without a colour",
         frame_style(Paint::Painted, Paint::None),
         {},
         white,
         std::nullopt,
         0,
         std::nullopt},
        {"switched off", frame_style(Paint::None, Paint::None),
         frame_style(Paint::None, Paint::None), std::nullopt, std::nullopt, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        oc::Chart chart = chart_of(oc::ChartKind::Bar, {{1, 2}});
        chart.area = c.area;
        chart.plot_area = c.plot;
        writer::PageBuilder pb = writer::start_layout_page(writer::DocumentBuilder{}, {});
        draw_chart(pb, chart, frame);
        const auto& elements = pb.page().elements;
        size_t at = 0;
        const auto path = [&]() -> const writer::PathContent* {
            return at < elements.size() ? std::get_if<writer::PathContent>(&elements[at].value)
                                        : nullptr;
        };
        const auto is_frame = [&](const writer::PathContent* p) {
            const auto* r = p && p->segments.size() == 1
                                ? std::get_if<writer::op::Rectangle>(&p->segments[0])
                                : nullptr;
            return r && r->x == frame.x && r->y == frame.y && r->width == frame.width &&
                   r->height == frame.height;
        };
        if (c.fill) {
            ASSERT_TRUE(is_frame(path())) << c.what;
            EXPECT_EQ(path()->fill_color, c.fill) << c.what;
            ++at;
        }
        if (c.line) {
            ASSERT_TRUE(is_frame(path())) << c.what;
            EXPECT_EQ(path()->stroke_color, c.line) << c.what;
            EXPECT_FLOAT_EQ(path()->line_width, c.line_width) << c.what;
            ++at;
        }
        EXPECT_FALSE(is_frame(path())) << c.what;
        // The plot area's fill lies inside the frame, before the two bars.
        std::vector<writer::op::Rectangle> filled = filled_rects(pb.page());
        filled.erase(filled.begin(), filled.begin() + (c.fill ? 1 : 0));
        ASSERT_EQ(filled.size(), c.plot_fill ? 3u : 2u) << c.what;
        if (c.plot_fill) {
            const auto& p = filled.front();
            EXPECT_GT(p.x, frame.x) << c.what;
            EXPECT_LT(p.x + p.width, frame.x + frame.width) << c.what;
            EXPECT_GE(filled[1].y, p.y) << c.what;
        }
    }
}

TEST(ChartDrawing, PercentStackedBarsShareEachPointsTotal) {
    const struct {
        std::vector<std::vector<std::optional<double>>> values;
        std::vector<double> first_share; // of each point's full height
    } cases[] = {
        {{{1, 3}, {3, 1}}, {0.25, 0.75}},
        {{{2, 5, 1}, {2, 0, 1}, {4, 5, 2}}, {0.25, 0.5, 0.25}},
        {{{7}}, {1}},
    };
    for (const auto& c : cases) {
        oc::Chart chart = chart_of(oc::ChartKind::Bar, c.values);
        chart.grouping = oc::ChartGrouping::PercentStacked;
        writer::PageBuilder pb = writer::start_layout_page(writer::DocumentBuilder{}, {});
        draw_chart(pb, chart, writer::BoxRect{50, 50, 400, 300});
        const auto bars = filled_rects(pb.page());
        const size_t n = c.first_share.size();
        // A point without a value draws no bar.
        std::vector<double> full(n, 0), first(n, 0);
        size_t at = 0;
        for (size_t k = 0; k < c.values.size(); ++k)
            for (size_t i = 0; i < n; ++i) {
                if (!c.values[k][i]) continue;
                ASSERT_LT(at, bars.size());
                full[i] += bars[at].height;
                if (k == 0) first[i] = bars[at].height;
                ++at;
            }
        for (size_t i = 0; i < n; ++i) {
            EXPECT_NEAR(first[i] / full[i], c.first_share[i], 1e-4) << i;
            EXPECT_NEAR(full[i], full[0], 1e-3) << i;
        }
    }
}

TEST(ChartDrawing, ALongTitleIsCutToTheLongestPrefixThatFits) {
    const auto repeat = [](std::string_view piece, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += piece;
        return out;
    };
    const struct {
        std::string title;
        bool cut;
    } cases[] = {
        {"Sales", false},
        {repeat("Quarterly sales ", 40), true},
        {repeat("\u00e9t\u00e9 ", 3000), true},
        {repeat("W", 1000), true},
    };
    for (const auto& c : cases) {
        oc::Chart chart = chart_of(oc::ChartKind::Bar, {{1, 2}});
        chart.title = c.title;
        writer::PageBuilder pb = writer::start_layout_page(writer::DocumentBuilder{}, {});
        const writer::BoxRect frame{50, 50, 300, 200};
        draw_chart(pb, chart, frame);
        const auto& t = std::get<writer::TextContent>(pb.page().elements.at(0).value);
        const float room = frame.width - 8; // the frame less its padding
        const auto width = [&](std::string_view s) {
            return pb.drawn_width(t.font_name, s, t.font_size);
        };
        if (!c.cut) {
            EXPECT_EQ(t.text, c.title);
            continue;
        }
        ASSERT_TRUE(t.text.ends_with("\u2026")) << t.text;
        const std::string kept = t.text.substr(0, t.text.size() - 3);
        ASSERT_TRUE(c.title.starts_with(kept));
        EXPECT_LE(width(t.text), room);
        // One more code point would not fit.
        size_t next = kept.size() + 1;
        while (next < c.title.size() && (static_cast<uint8_t>(c.title[next]) & 0xC0) == 0x80)
            ++next;
        EXPECT_GT(width(c.title.substr(0, next) + "\u2026"), room) << t.text;
    }
}

TEST(ChartDrawing, ValuesAtTheEndsOfTheDoublesDrawNoNonNumbers) {
    constexpr double big = std::numeric_limits<double>::max();
    constexpr double tiny = std::numeric_limits<double>::denorm_min();
    const struct {
        oc::ChartKind kind;
        oc::ChartGrouping grouping;
        std::vector<std::vector<std::optional<double>>> values;
        std::vector<std::optional<double>> x_values; // of the first series
    } cases[] = {
        {oc::ChartKind::Bar, oc::ChartGrouping::Clustered, {{big, -big}}, {}},
        {oc::ChartKind::Bar, oc::ChartGrouping::Stacked, {{big, 1}, {big, 2}}, {}},
        {oc::ChartKind::Bar, oc::ChartGrouping::PercentStacked, {{big}, {big}}, {}},
        {oc::ChartKind::Line, oc::ChartGrouping::Clustered, {{big, 0, -big}}, {}},
        {oc::ChartKind::Area, oc::ChartGrouping::Stacked, {{big / 2, -big}, {big, -big}}, {}},
        {oc::ChartKind::Line, oc::ChartGrouping::Clustered, {{big, big}}, {}},
        {oc::ChartKind::Scatter, oc::ChartGrouping::Clustered, {{1, 2}}, {-big, big}},
        {oc::ChartKind::Scatter, oc::ChartGrouping::Clustered, {{tiny, tiny}}, {tiny, 2 * tiny}},
        {oc::ChartKind::Bar, oc::ChartGrouping::Clustered, {{tiny, -tiny}}, {}},
        {oc::ChartKind::Pie, oc::ChartGrouping::Clustered, {{big, big, 1}}, {}},
    };
    const auto finite = [](const auto& numbers) {
        for (const float f : numbers)
            if (!std::isfinite(f)) return false;
        return true;
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        oc::Chart chart = chart_of(c.kind, c.values);
        chart.grouping = c.grouping;
        chart.title = "Extremes";
        chart.series[0].x_values = c.x_values;
        for (const AxisTicks t : {nice_axis_ticks(-big, big, 5), nice_axis_ticks(big, big, 5),
                                  nice_axis_ticks(tiny, tiny, 5), nice_axis_ticks(0, big, 12)}) {
            EXPECT_TRUE(std::isfinite(t.last - t.first) && t.step > 0 && t.last > t.first);
        }
        writer::PageBuilder pb = writer::start_layout_page(writer::DocumentBuilder{}, {});
        draw_chart(pb, chart, writer::BoxRect{50, 50, 400, 300});
        ASSERT_FALSE(pb.page().elements.empty()) << k;
        for (const auto& e : pb.page().elements) {
            if (const auto* t = std::get_if<writer::TextContent>(&e.value)) {
                EXPECT_TRUE(finite(std::array{t->x, t->y, t->width, t->height, t->font_size}))
                    << k << " " << t->text;
                std::string lower = t->text;
                for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
                EXPECT_EQ(lower.find("nan"), std::string::npos) << k << " " << t->text;
                EXPECT_EQ(lower.find("inf"), std::string::npos) << k << " " << t->text;
            } else if (const auto* p = std::get_if<writer::PathContent>(&e.value)) {
                for (const auto& seg : p->segments)
                    std::visit(
                        [&](const auto& op) {
                            if constexpr (requires { op.numbers(); }) {
                                EXPECT_TRUE(finite(op.numbers())) << k;
                            }
                        },
                        seg);
            }
        }
    }
}

TEST(ChartDrawing, TickLabelsThroughTheAxisFormat) {
    const struct {
        std::string_view code;
        double value;
        std::string_view text;
    } cases[] = {
        {"", 0.1 + 0.2, "0.3"}, // a step's binary noise does not print
        {"General", -1500, "-1500"},
        {"0.0%", 0.25, "25.0%"},
        {"#,##0", 12500, "12,500"},
        {"0.00", 3, "3.00"},
        // Serial dates and times as the cells show them, never as serial numbers.
        {"d-mmm", 45108, "1-Jul"},
        {"yyyy-mm-dd", 45115, "2023-07-08"},
        {"mmm yy", 45108.5, "Jul 23"},
        {"h:mm", 0.75, "18:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(chart_number_text(c.code, c.value), c.text) << c.code;
    EXPECT_EQ(chart_number_text("yyyy-mm-dd", 1, true), "1904-01-02");
    EXPECT_EQ(chart_number_text("yyyy-mm-dd", -3), "-3"); // no date before the first
}

// The words a drawing sets, in order.
std::vector<std::string> texts(const writer::BuilderPage& page) {
    std::vector<std::string> out;
    for (const auto& e : page.elements)
        if (const auto* t = std::get_if<writer::TextContent>(&e.value)) out.push_back(t->text);
    return out;
}

bool has_text(const writer::BuilderPage& page, std::string_view text) {
    const auto all = texts(page);
    return std::find(all.begin(), all.end(), text) != all.end();
}

// The stroked paths drawn (lines of line and scatter series), by their number of points.
std::vector<size_t> stroked_paths(const writer::BuilderPage& page) {
    std::vector<size_t> out;
    for (const auto& e : page.elements)
        if (const auto* p = std::get_if<writer::PathContent>(&e.value);
            p && p->stroke_color && !p->fill_color && p->line_width > 1)
            out.push_back(p->segments.size());
    return out;
}

// Categories cached (or read from cells) as serial dates print as dates through the category
// axis' own format, else the format of their cache; text categories print as they are.
TEST(ChartDrawing, DateCategoriesPrintAsDates) {
    const struct {
        std::string axis_code, cache_code;
        std::vector<std::optional<double>> numbers; // read from cells
        std::string first, second;
    } cases[] = {
        {"", "d-mmm", {}, "1-Jul", "8-Jul"},
        {"yyyy-mm-dd", "d-mmm", {}, "2023-07-01", "2023-07-08"},
        {"d-mmm", "", {45108, 45115}, "1-Jul", "8-Jul"},
        {"", "General", {}, "45108", "45115"},
        {"d-mmm", "", {}, "45108", "45115"}, // text categories keep their text
    };
    for (const auto& c : cases) {
        oc::Chart chart = chart_of(oc::ChartKind::Line, {{3, 5}});
        chart.category_axis.format_code = c.axis_code;
        chart.series[0].categories = {"45108", "45115"};
        chart.series[0].categories_format_code = c.cache_code;
        chart.series[0].x_values = c.numbers;
        writer::PageBuilder pb = writer::start_layout_page(writer::DocumentBuilder{}, {});
        draw_chart(pb, chart, writer::BoxRect{50, 50, 400, 300});
        EXPECT_TRUE(has_text(pb.page(), c.first)) << c.axis_code << "|" << c.cache_code;
        EXPECT_TRUE(has_text(pb.page(), c.second)) << c.axis_code << "|" << c.cache_code;
    }
}

// A bar group and a line group in one plot area: the bars are the bar series' alone, the line
// is stroked through its points, and a line on the secondary axis is scaled to it, its tick
// labels to the right of the plot.
TEST(ChartDrawing, CombinedGroupsDrawEachAsItsType) {
    for (const bool secondary : {false, true}) {
        oc::Chart chart = chart_of(oc::ChartKind::Bar, {{100, 140, 180}, {0.1, 0.2, 0.3}});
        chart.groups.resize(2);
        chart.groups[0].kind = oc::ChartKind::Bar;
        chart.groups[0].type_name = "barChart";
        chart.groups[1].kind = oc::ChartKind::Line;
        chart.groups[1].type_name = "lineChart";
        chart.groups[1].secondary = secondary;
        chart.series[1].group = 1;
        if (secondary) chart.secondary_axis = oc::ChartAxisInfo{"Share", "0%", false};
        writer::PageBuilder pb = writer::start_layout_page(writer::DocumentBuilder{}, {});
        draw_chart(pb, chart, writer::BoxRect{50, 50, 400, 300});
        const auto bars = filled_rects(pb.page());
        float right_of_bars = 0;
        for (const auto& r : bars) {
            if (r.width > 10) right_of_bars = std::max(right_of_bars, r.x + r.width);
        }
        // The bar series' three bars and nothing for the line's points.
        EXPECT_EQ(bars.size(), 3u) << secondary;
        ASSERT_EQ(stroked_paths(pb.page()), std::vector<size_t>{3}) << secondary;
        EXPECT_EQ(has_text(pb.page(), "30%"), secondary);
        EXPECT_EQ(has_text(pb.page(), "Share"), secondary);
        // On its own axis the line climbs as high as the tallest bar; on the bars' axis it lies
        // along the bottom.
        const writer::PathContent* line = nullptr;
        for (const auto& e : pb.page().elements)
            if (const auto* p = std::get_if<writer::PathContent>(&e.value);
                p && p->stroke_color && p->line_width > 1)
                line = p;
        ASSERT_TRUE(line);
        const auto* end = std::get_if<writer::op::LineTo>(&line->segments.back());
        ASSERT_TRUE(end);
        float top_bar = 0;
        for (const auto& r : bars) top_bar = std::max(top_bar, r.y + r.height);
        if (secondary)
            EXPECT_GT(end->y, top_bar - 40);
        else
            EXPECT_LT(end->y, 120);
        if (!secondary) continue;
        for (const auto& e : pb.page().elements) {
            const auto* t = std::get_if<writer::TextContent>(&e.value);
            if (t && t->text.ends_with("%")) {
                EXPECT_GE(t->x, right_of_bars) << t->text;
            }
        }
    }
}

// A scatter series draws the line through its points unless its line is switched off, and its
// markers unless they are; a line series marks its points where its group asks for markers, or
// where its line is switched off.
TEST(ChartDrawing, LinesAndMarkersFollowTheSeries) {
    const struct {
        oc::ChartKind kind;
        bool group_markers, no_line, no_marker;
        size_t lines, markers;
    } cases[] = {
        {oc::ChartKind::Scatter, false, false, false, 1, 3},
        {oc::ChartKind::Scatter, false, true, false, 0, 3},
        {oc::ChartKind::Scatter, false, false, true, 1, 0},
        {oc::ChartKind::Line, false, false, false, 1, 0},
        {oc::ChartKind::Line, true, false, false, 1, 3},
        {oc::ChartKind::Line, true, false, true, 1, 0},
        {oc::ChartKind::Line, false, true, false, 0, 3},
    };
    for (const auto& c : cases) {
        oc::Chart chart = chart_of(c.kind, {{1, 4, 9}});
        chart.groups.resize(1);
        chart.groups[0].kind = c.kind;
        chart.groups[0].markers = c.group_markers;
        chart.series[0].x_values = {1, 2, 3};
        chart.series[0].no_line = c.no_line;
        chart.series[0].no_marker = c.no_marker;
        writer::PageBuilder pb = writer::start_layout_page(writer::DocumentBuilder{}, {});
        draw_chart(pb, chart, writer::BoxRect{50, 50, 400, 300});
        const auto paths = stroked_paths(pb.page());
        const std::string what =
            fmt::format("{} {} {} {}", int(c.kind), c.group_markers, c.no_line, c.no_marker);
        EXPECT_EQ(paths.size(), c.lines) << what;
        if (!paths.empty()) {
            EXPECT_EQ(paths.front(), 3u) << what;
        }
        EXPECT_EQ(filled_rects(pb.page()).size(), c.markers) << what;
    }
}

// A scatter chart read from its part draws each series' line and markers as the series asks,
// whatever scatter style its group names: LibreOffice draws a line through the points of a
// "marker" or "none" chart whose series keep their line, and none where a series switches it
// off, as Excel writes a chart of markers alone.
TEST(ChartDrawing, ScatterSeriesDrawAsTheyAskWhateverTheGroupsStyle) {
    // The styles that could be taken to switch a series' line off, and Excel's usual one.
    const char* styles[] = {"marker", "none", "lineMarker"};
    const struct {
        const char* what;
        std::string properties; // the series' own, after its values
        size_t lines, markers;
    } series[] = {
        {"nothing said", "", 1, 3},
        {"a solid line",
         R"(<c:spPr><a:ln w="19050"><a:solidFill><a:srgbClr val="C00000"/>)"
         R"(</a:solidFill></a:ln></c:spPr>)",
         1, 3},
        {"its line off", R"(<c:spPr><a:ln w="19050"><a:noFill/></a:ln></c:spPr>)", 0, 3},
        {"its markers off", R"(<c:marker><c:symbol val="none"/></c:marker>)", 1, 0},
    };
    for (const char* style : styles)
        for (const auto& s : series) {
            const std::string xml = fmt::format(
                R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" )"
                R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><c:chart>)"
                R"(<c:plotArea><c:scatterChart>{}<c:ser><c:idx val="0"/><c:order val="0"/>{})"
                R"(<c:xVal><c:numLit><c:pt idx="0"><c:v>1</c:v></c:pt><c:pt idx="1"><c:v>2</c:v>)"
                R"(</c:pt><c:pt idx="2"><c:v>3</c:v></c:pt></c:numLit></c:xVal><c:yVal><c:numLit>)"
                R"(<c:pt idx="0"><c:v>1</c:v></c:pt><c:pt idx="1"><c:v>4</c:v></c:pt>)"
                R"(<c:pt idx="2"><c:v>9</c:v></c:pt></c:numLit></c:yVal></c:ser><c:axId val="1"/>)"
                R"(<c:axId val="2"/></c:scatterChart><c:valAx><c:axId val="1"/><c:axPos val="b"/>)"
                R"(</c:valAx><c:valAx><c:axId val="2"/><c:axPos val="l"/></c:valAx></c:plotArea>)"
                R"(</c:chart><c:spPr><a:noFill/><a:ln><a:noFill/></a:ln></c:spPr></c:chartSpace>)",
                fmt::format(R"(<c:scatterStyle val="{}"/>)", style), s.properties);
            auto chart = oc::parse_chart_xml(xml);
            ASSERT_TRUE(chart) << style << ", " << s.what;
            writer::PageBuilder pb = writer::start_layout_page(writer::DocumentBuilder{}, {});
            draw_chart(pb, *chart, writer::BoxRect{50, 50, 400, 300});
            const auto paths = stroked_paths(pb.page());
            EXPECT_EQ(paths.size(), s.lines) << style << ", " << s.what;
            EXPECT_EQ(filled_rects(pb.page()).size(), s.markers) << style << ", " << s.what;
        }
}

// Data labels show the parts their list asks for, through its format, joined by its separator:
// values over bars, category and share of the whole on a pie's wedges.
TEST(ChartDrawing, DataLabelsShowWhatTheyAsk) {
    oc::ChartDataLabels value;
    value.value = true;
    oc::ChartDataLabels share;
    share.category = true;
    share.percent = true;
    oc::ChartDataLabels formatted = value;
    formatted.format_code = "0.0";
    formatted.series_name = true;
    formatted.separator = ": ";
    const struct {
        oc::ChartKind kind;
        oc::ChartDataLabels labels;
        bool on_group;
        std::vector<std::string> shown;
    } cases[] = {
        {oc::ChartKind::Bar, value, true, {"12", "7", "21"}},
        {oc::ChartKind::Line, formatted, false, {"S: 12.0", "S: 7.0", "S: 21.0"}},
        {oc::ChartKind::Pie, share, true, {"Apple; 30%", "Pear; 18%", "Plum; 53%"}},
        {oc::ChartKind::Scatter, value, false, {"12", "7", "21"}},
    };
    for (const auto& c : cases) {
        oc::Chart chart = chart_of(c.kind, {{12, 7, 21}});
        chart.series[0].categories = {"Apple", "Pear", "Plum"};
        chart.groups.resize(1);
        chart.groups[0].kind = c.kind;
        (c.on_group ? chart.groups[0].labels : chart.series[0].labels) = c.labels;
        writer::PageBuilder pb = writer::start_layout_page(writer::DocumentBuilder{}, {});
        draw_chart(pb, chart, writer::BoxRect{50, 50, 400, 300});
        for (const auto& want : c.shown) EXPECT_TRUE(has_text(pb.page(), want)) << want;
        // A series' own empty list hides its group's labels.
        chart.groups[0].labels = c.labels;
        chart.series[0].labels = oc::ChartDataLabels{};
        writer::PageBuilder hidden = writer::start_layout_page(writer::DocumentBuilder{}, {});
        draw_chart(hidden, chart, writer::BoxRect{50, 50, 400, 300});
        EXPECT_EQ(texts(hidden.page()).size() + c.shown.size(), texts(pb.page()).size())
            << c.shown.front();
    }
}

} // namespace
} // namespace pdf_kiln::converters
