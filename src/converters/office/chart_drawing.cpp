#include "converters/office/chart_drawing.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>

#include <fmt/format.h>

#include "converters/office/font_mapping.hpp"
#include "xlsx/numfmt.hpp"

namespace pdf_kiln::converters {

namespace oc = office_kiln::core;
using writer::BoxRect;
using writer::PageBuilder;
using writer::RgbColor;

namespace {

constexpr RgbColor kBlack{0, 0, 0};
constexpr RgbColor kLabelGrey{0.25f, 0.25f, 0.25f};
constexpr RgbColor kGridGrey{0.85f, 0.85f, 0.85f};
constexpr RgbColor kAxisGrey{0.6f, 0.6f, 0.6f};
// The family chart text is set in, as charts set it by default.
constexpr std::string_view kChartFamily = "Arial";
constexpr float kPad = 4;

RgbColor rgb(const oc::Rgb& c) {
    return {float(c.r) / 255, float(c.g) / 255, float(c.b) / 255};
}

// The drawing on the current page, with text measured as the page measures it.
class ChartCanvas {
public:
    explicit ChartCanvas(PageBuilder& pb) : pb_(pb) {}

    float width(std::string_view text, float size) const {
        return pb_.drawn_width(face(text), text, size);
    }

    // One line with its baseline's start at (x, y).
    void text(std::string_view text, float x, float y, float size, RgbColor colour = kBlack) {
        if (text.empty()) return;
        writer::TextContent t;
        t.text = std::string(text);
        t.font_name = face(text);
        t.font_size = size;
        t.x = x;
        t.y = y;
        t.color = colour;
        t.width = pb_.drawn_width(t.font_name, text, size);
        t.height = size;
        pb_.page().elements.emplace_back(std::move(t));
    }

    // `text` cut with an ellipsis to fit `room`; empty when not even a letter fits.
    std::string fitted(std::string_view text, float size, float room) const {
        if (width(text, size) <= room) return std::string(text);
        // The longest prefix of whole code points that fits with the ellipsis, found by halving:
        // trying one length after another re-measures a long title once per code point.
        std::vector<size_t> ends; // byte length of each proper prefix, shortest first
        for (size_t i = 1; i < text.size(); ++i)
            if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) ends.push_back(i);
        const auto fits = [&](size_t end) {
            return width(std::string(text.substr(0, end)) + "\u2026", size) <= room;
        };
        size_t lo = 0, hi = ends.size(); // ends[0, lo) fit; ends[hi, size) do not
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (fits(ends[mid]))
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == 0) return std::string();
        return std::string(text.substr(0, ends[lo - 1])) + "\u2026";
    }

    void fill(std::vector<writer::PathSegment> segments, RgbColor colour) {
        writer::PathContent p;
        p.segments = std::move(segments);
        p.fill_color = colour;
        pb_.page().elements.emplace_back(std::move(p));
    }

    void stroke(std::vector<writer::PathSegment> segments, RgbColor colour, float line_width) {
        writer::PathContent p;
        p.segments = std::move(segments);
        p.stroke_color = colour;
        p.line_width = line_width;
        pb_.page().elements.emplace_back(std::move(p));
    }

    void rect(float x, float y, float w, float h, RgbColor colour) {
        fill({writer::op::Rectangle{x, y, w, h}}, colour);
    }

    void line(float x1, float y1, float x2, float y2, RgbColor colour, float w) {
        stroke({writer::op::MoveTo{x1, y1}, writer::op::LineTo{x2, y2}}, colour, w);
    }

private:
    static std::string face(std::string_view text) {
        std::string f = map_font_to_standard14(kChartFamily, text);
        return f.empty() ? std::string("Helvetica") : f;
    }

    PageBuilder& pb_;
};

// The outline office suites give a chart area whose style names none: the text colour at 15 %.
constexpr RgbColor kFrameGrey{0xD9 / 255.0f, 0xD9 / 255.0f, 0xD9 / 255.0f};
constexpr float kFrameLineWidth = 0.75f;

// A chart area or plot area, filled and outlined as its shape properties ask. A chart area that
// says nothing is white with a light outline, so that what lies under the frame (a sheet's
// cells) is hidden as office suites hide it; a plot area that says nothing is left clear.
void draw_frame(ChartCanvas& c, const oc::ChartFrameStyle& style, BoxRect r, bool chart_area) {
    using Paint = oc::ChartFrameStyle::Paint;
    const bool filled = style.fill == Paint::Painted || (chart_area && style.fill == Paint::Unset);
    if (filled)
        c.rect(r.x, r.y, r.width, r.height,
               style.fill_color ? rgb(*style.fill_color) : RgbColor{1, 1, 1});
    const bool lined = style.line == Paint::Painted || (chart_area && style.line == Paint::Unset);
    if (!lined) return;
    // An outline thinner than a hairline still shows; one wider than a tenth of the frame
    // would swallow it.
    float width = style.line_width > 0 ? float(style.line_width) / 12700 : kFrameLineWidth;
    width = std::clamp(width, 0.25f, std::min(r.width, r.height) / 10);
    c.stroke({writer::op::Rectangle{r.x, r.y, r.width, r.height}},
             style.line_color ? rgb(*style.line_color) : kFrameGrey, width);
}

// The k-th colour of the chart's turn. Past the accents the colours come round again, darker
// each time, as office suites vary them.
RgbColor accent_colour(const oc::Chart& chart, size_t k) {
    const oc::Rgb a = chart.accents[k % chart.accents.size()];
    const float dim = std::pow(0.75f, float(k / chart.accents.size() % 4));
    RgbColor c = rgb(a);
    return {c.r * dim, c.g * dim, c.b * dim};
}

RgbColor series_colour(const oc::Chart& chart, size_t k) {
    if (k < chart.series.size() && chart.series[k].color && !chart.vary_colors)
        return rgb(*chart.series[k].color);
    return accent_colour(chart, k);
}

size_t point_count(const oc::Chart& chart) {
    size_t n = 0;
    for (const auto& s : chart.series) n = std::max({n, s.values.size(), s.categories.size()});
    return n;
}

// Category `i` of `s` as a number: read from a cell holding one, or cached in a number cache.
std::optional<double> category_number(const oc::ChartSeries& s, size_t i) {
    if (i < s.x_values.size() && s.x_values[i]) return s.x_values[i];
    if (s.categories_format_code.empty() || i >= s.categories.size()) return std::nullopt;
    const std::string& t = s.categories[i];
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc{} || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// The category labels of the chart: the first series' that has them, else 1, 2, 3…
// Categories cached as numbers (dates mostly) show through the category axis' own format, else
// through the format their cache gives, as the cells show them.
std::vector<std::string> category_labels(const oc::Chart& chart, size_t n) {
    for (const auto& s : chart.series)
        if (!s.categories.empty()) {
            std::vector<std::string> out = s.categories;
            out.resize(n);
            const std::string& code = chart.category_axis.format_code.empty()
                                          ? s.categories_format_code
                                          : chart.category_axis.format_code;
            if (code.empty() || office_kiln::xlsx::is_general_code(code)) return out;
            for (size_t i = 0; i < n && i < s.categories.size(); ++i)
                if (const auto v = category_number(s, i))
                    out[i] = chart_number_text(code, *v, chart.date1904);
            return out;
        }
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.push_back(std::to_string(i + 1));
    return out;
}

double value_at(const oc::ChartSeries& s, size_t i) {
    return i < s.values.size() && s.values[i] ? *s.values[i] : 0.0;
}

// The group of the chart a series belongs to, for its labels and markers; none for a series
// whose group the chart does not have.
const oc::ChartGroup* series_group(const oc::Chart& chart, const oc::ChartSeries& s) {
    return s.group < chart.groups.size() ? &chart.groups[s.group] : nullptr;
}

// One group of a chart as it is scaled and drawn on its axis: its kind and grouping, and its
// series by their place in the chart, none of them copied. A chart drawn as one group is
// viewed whole, each series with its own group's labels and markers.
struct GroupView {
    const oc::Chart* chart = nullptr;
    const oc::ChartGroup* group = nullptr; // none for the whole chart
    oc::ChartKind kind = oc::ChartKind::Other;
    bool horizontal = false, vary_colors = false;
    oc::ChartGrouping grouping = oc::ChartGrouping::Clustered;
    std::vector<size_t> members; // indices into the chart's series

    size_t size() const { return members.size(); }
    const oc::ChartSeries& series(size_t k) const { return chart->series[members[k]]; }

    // The group a series belongs to, for its labels and markers.
    const oc::ChartGroup* group_of(const oc::ChartSeries& s) const {
        return group ? group : series_group(*chart, s);
    }

    // The colour of the view's k-th series (or point, where the group varies its colours): a
    // group's series keep the colour they have in the whole chart's turn, to the byte.
    RgbColor colour(size_t k) const {
        if (!group) return series_colour(*chart, k);
        if (vary_colors) return accent_colour(*chart, k);
        const RgbColor c = series_colour(*chart, members[k]);
        const auto byte = [](float x) { return float(uint8_t(std::lround(x * 255))) / 255; };
        return {byte(c.r), byte(c.g), byte(c.b)};
    }
};

GroupView whole_view(const oc::Chart& chart) {
    GroupView v;
    v.chart = &chart;
    v.kind = chart.kind;
    v.horizontal = chart.horizontal;
    v.vary_colors = chart.vary_colors;
    v.grouping = chart.grouping;
    v.members.resize(chart.series.size());
    for (size_t k = 0; k < v.members.size(); ++k) v.members[k] = k;
    return v;
}

// Group `g` of the chart, with the series that belong to it.
GroupView group_view(const oc::Chart& chart, size_t g) {
    const oc::ChartGroup& group = chart.groups[g];
    GroupView v;
    v.chart = &chart;
    v.group = &group;
    v.kind = group.kind;
    v.horizontal = group.horizontal;
    v.vary_colors = group.vary_colors;
    v.grouping = group.grouping;
    for (size_t k = 0; k < chart.series.size(); ++k)
        if (chart.series[k].group == g) v.members.push_back(k);
    return v;
}

bool stacked(const GroupView& v) {
    return v.grouping != oc::ChartGrouping::Clustered && v.kind != oc::ChartKind::Scatter;
}

// The sums of the points at index i of every series: positive and negative apart.
std::pair<double, double> stack_totals(const GroupView& v, size_t i) {
    double up = 0, down = 0;
    for (size_t k = 0; k < v.size(); ++k) {
        const double x = value_at(v.series(k), i);
        (x >= 0 ? up : down) += x;
    }
    return {up, down};
}

struct LegendEntry {
    std::string label;
    RgbColor colour;
};

std::vector<LegendEntry> legend_entries(const oc::Chart& chart) {
    std::vector<LegendEntry> out;
    const bool by_point = chart.kind == oc::ChartKind::Pie ||
                          chart.kind == oc::ChartKind::Doughnut ||
                          (chart.vary_colors && chart.series.size() == 1);
    if (by_point && !chart.series.empty()) {
        const auto labels = category_labels(chart, point_count(chart));
        for (size_t i = 0; i < labels.size(); ++i)
            out.push_back({labels[i], series_colour(chart, i)});
        return out;
    }
    for (size_t k = 0; k < chart.series.size(); ++k)
        out.push_back(
            {chart.series[k].name.empty() ? fmt::format("Series {}", k + 1) : chart.series[k].name,
             series_colour(chart, k)});
    return out;
}

// Draws the legend in `area`'s side the chart names and returns what is left of the area.
BoxRect draw_legend(ChartCanvas& c, const oc::Chart& chart, BoxRect area, float size) {
    const auto entries = legend_entries(chart);
    if (!chart.legend || entries.empty()) return area;
    const float swatch = size * 0.8f, gap = size * 0.4f, advance = size * 1.4f;
    const char pos = chart.legend_position;
    if (pos == 'b' || pos == 't') {
        // One row, centred, as many entries as fit.
        float total = 0;
        std::vector<std::string> shown;
        for (const auto& e : entries) {
            const float w = swatch + gap + c.width(e.label, size) + size;
            if (total + w > area.width) break;
            total += w;
            shown.push_back(e.label);
        }
        const float y = pos == 'b' ? area.y + kPad : area.y + area.height - advance;
        float x = area.x + (area.width - total) / 2;
        for (size_t i = 0; i < shown.size(); ++i) {
            c.rect(x, y, swatch, swatch, entries[i].colour);
            c.text(shown[i], x + swatch + gap, y, size);
            x += swatch + gap + c.width(shown[i], size) + size;
        }
        if (pos == 'b') area.y += advance + kPad;
        area.height -= advance + kPad;
        return area;
    }
    // A column at the side: the widest label up to a third of the chart.
    const float room = area.width / 3 - swatch - gap;
    float widest = 0;
    for (const auto& e : entries) widest = std::min(room, std::max(widest, c.width(e.label, size)));
    const size_t fits = static_cast<size_t>(std::max(0.0f, area.height / advance));
    const size_t n = std::min(entries.size(), fits);
    const float column = swatch + gap + widest + kPad;
    const float x = pos == 'l' ? area.x + kPad : area.x + area.width - column;
    const float top = area.y + area.height / 2 + float(n) * advance / 2;
    for (size_t i = 0; i < n; ++i) {
        const float y = top - float(i + 1) * advance + (advance - size) / 2;
        c.rect(x, y, swatch, swatch, entries[i].colour);
        c.text(c.fitted(entries[i].label, size, widest), x + swatch + gap, y, size);
    }
    if (pos == 'l') area.x += column + kPad;
    area.width -= column + kPad;
    return area;
}

// The labels a series shows at its points: its own, else those of its group `g` (if any).
const oc::ChartDataLabels* labels_of(const oc::ChartGroup* g, const oc::ChartSeries& s) {
    if (s.labels) return s.labels->any() ? &*s.labels : nullptr;
    if (g && g->labels && g->labels->any()) return &*g->labels;
    return nullptr;
}

const oc::ChartDataLabels* labels_of(const GroupView& v, const oc::ChartSeries& s) {
    return labels_of(v.group_of(s), s);
}

// The text of one data label: the series' name, the category, the value and the share of
// `total`, as the labels ask, in that order.
std::string label_text(const oc::Chart& chart, const oc::ChartDataLabels& l,
                       const oc::ChartSeries& s, const std::string& category, double value,
                       double total) {
    std::vector<std::string> parts;
    if (l.series_name) parts.push_back(s.name);
    if (l.category) parts.push_back(category);
    if (l.value)
        parts.push_back(
            chart_number_text(l.format_code.empty() ? chart.values_format_code : l.format_code,
                              value, chart.date1904));
    if (l.percent && total > 0) parts.push_back(chart_number_text("0%", value / total));
    return fmt::format("{}", fmt::join(parts, l.separator.empty() ? "; " : l.separator));
}

// A data label waiting to be drawn over every group's shapes: `x` is where its anchor stands
// and `align` says which of its left edge (0), centre (0.5) or right edge (1) stands there.
struct PointLabel {
    std::string text;
    float x = 0, y = 0, align = 0.5f;
};

// Data labels over everything else, each kept inside the page's reach by nothing more than
// its anchor: a label may stand past the plot as office suites let it.
void draw_point_labels(ChartCanvas& c, const std::vector<PointLabel>& labels, float size) {
    for (const PointLabel& l : labels)
        c.text(l.text, l.x - c.width(l.text, size) * l.align, l.y, size, kBlack);
}

// Where a value falls along an axis from `from` to `to` (points) over the ticks' span.
float place(double v, const AxisTicks& t, float from, float to) {
    const double span = t.last - t.first;
    return from + float((v - t.first) / span) * (to - from);
}

// Whether an axis with `t` holds [low, high] at finite places: values near the largest double
// give a span that overflows, and a point placed on it would be written as a non-number.
bool spans(const AxisTicks& t, double low, double high) {
    return std::isfinite(t.last - t.first) && t.step > 0 && t.first <= low && high <= t.last;
}

// A circular arc from angle a0 to a1 (radians, anticlockwise) as Bézier pieces of at most a
// quarter turn each, continuing the current path.
void arc(std::vector<writer::PathSegment>& out, float cx, float cy, float r, double a0, double a1) {
    const int pieces = std::max(1, int(std::ceil(std::abs(a1 - a0) / (std::numbers::pi / 2))));
    const double step = (a1 - a0) / pieces;
    for (int i = 0; i < pieces; ++i) {
        const double s = a0 + step * i, e = s + step;
        const double k = 4.0 / 3.0 * std::tan((e - s) / 4);
        const float x0 = cx + r * float(std::cos(s)), y0 = cy + r * float(std::sin(s));
        const float x3 = cx + r * float(std::cos(e)), y3 = cy + r * float(std::sin(e));
        out.push_back(writer::op::CurveTo{x0 - float(k) * r * float(std::sin(s)),
                                          y0 + float(k) * r * float(std::cos(s)),
                                          x3 + float(k) * r * float(std::sin(e)),
                                          y3 - float(k) * r * float(std::cos(e)), x3, y3});
    }
}

void draw_pie(ChartCanvas& c, const oc::Chart& chart, BoxRect plot, float size) {
    if (chart.series.empty()) return;
    const oc::ChartSeries& s = chart.series.front();
    double total = 0;
    for (const auto& v : s.values)
        if (v && *v > 0) total += *v;
    if (!(total > 0)) return;
    const float r = std::min(plot.width, plot.height) / 2 - kPad;
    if (r < 2) return;
    const float cx = plot.x + plot.width / 2, cy = plot.y + plot.height / 2;
    const float hole = chart.kind == oc::ChartKind::Doughnut ? r * 0.5f : 0;
    const oc::ChartDataLabels* labels = labels_of(series_group(chart, s), s);
    const auto categories =
        labels ? category_labels(chart, s.values.size()) : std::vector<std::string>();
    std::vector<PointLabel> texts;
    // Clockwise from twelve o'clock, as office suites start a pie.
    double angle = std::numbers::pi / 2;
    for (size_t i = 0; i < s.values.size(); ++i) {
        const double v = s.values[i].value_or(0);
        if (!(v > 0)) continue;
        const double sweep = v / total * 2 * std::numbers::pi;
        std::vector<writer::PathSegment> wedge;
        const double end = angle - sweep;
        if (hole > 0) {
            wedge.push_back(writer::op::MoveTo{cx + r * float(std::cos(angle)),
                                               cy + r * float(std::sin(angle))});
            arc(wedge, cx, cy, r, angle, end);
            wedge.push_back(writer::op::LineTo{cx + hole * float(std::cos(end)),
                                               cy + hole * float(std::sin(end))});
            arc(wedge, cx, cy, hole, end, angle);
        } else {
            wedge.push_back(writer::op::MoveTo{cx, cy});
            wedge.push_back(writer::op::LineTo{cx + r * float(std::cos(angle)),
                                               cy + r * float(std::sin(angle))});
            arc(wedge, cx, cy, r, angle, end);
        }
        wedge.push_back(writer::op::ClosePath{});
        c.fill(wedge, series_colour(chart, i));
        c.stroke(std::move(wedge), {1, 1, 1}, 0.75f);
        if (labels) {
            // Inside the wedge (in the ring of a doughnut), or past its edge when asked.
            const double middle = (angle + end) / 2;
            const bool outside = labels->position == "outEnd";
            const float at = outside ? r + size * 0.6f : hole > 0 ? (r + hole) / 2 : r * 0.62f;
            const float x = cx + at * float(std::cos(middle));
            const float y = cy + at * float(std::sin(middle)) - size * 0.35f;
            const float align = !outside ? 0.5f : std::cos(middle) >= 0 ? 0.0f : 1.0f;
            texts.push_back({label_text(chart, *labels, s, categories[i], v, total), x, y, align});
        }
        angle = end;
    }
    draw_point_labels(c, texts, size);
}

// The range of the values the value axis spans.
std::pair<double, double> value_range(const GroupView& v, size_t n) {
    if (v.grouping == oc::ChartGrouping::PercentStacked && stacked(v)) {
        bool negative = false;
        for (size_t i = 0; i < n; ++i) negative = negative || stack_totals(v, i).second < 0;
        return {negative ? -100 : 0, 100};
    }
    double low = 0, high = 0;
    bool any = false;
    const auto see = [&](double v) {
        low = any ? std::min(low, v) : v;
        high = any ? std::max(high, v) : v;
        any = true;
    };
    if (stacked(v)) {
        for (size_t i = 0; i < n; ++i) {
            const auto [up, down] = stack_totals(v, i);
            see(up);
            see(down);
        }
    } else {
        for (size_t k = 0; k < v.size(); ++k)
            for (const auto& x : v.series(k).values)
                if (x) see(*x);
    }
    if (!any) return {0, 1};
    // Bars and areas grow from zero; other values start the axis at zero too unless they lie
    // within a sixth of their largest, as office suites scale an axis.
    if (v.kind == oc::ChartKind::Bar || v.kind == oc::ChartKind::Area) {
        low = std::min(low, 0.0);
        high = std::max(high, 0.0);
    } else if (low > 0 && (high - low) >= high / 6) {
        low = 0;
    } else if (high < 0 && (high - low) >= -low / 6) {
        high = 0;
    }
    return {low, high};
}

// The labels of `ticks` in `code`, and the widest of them.
std::vector<std::string> tick_labels(const AxisTicks& ticks, std::string_view code, bool percent,
                                     bool date1904) {
    std::vector<std::string> out;
    const size_t count = size_t(std::llround((ticks.last - ticks.first) / ticks.step)) + 1;
    for (size_t i = 0; i < count && i <= 1000; ++i) {
        double v = ticks.first + ticks.step * double(i);
        if (std::abs(v) < ticks.step * 1e-9) v = 0;
        out.push_back(percent ? chart_number_text("0%", v / 100)
                              : chart_number_text(code, v, date1904));
    }
    return out;
}

std::string value_format(const oc::Chart& chart) {
    if (!chart.value_axis.format_code.empty()) return chart.value_axis.format_code;
    return chart.values_format_code;
}

// The format of a scatter chart's x axis: its own, else the one the x values' cache gives.
std::string x_format(const oc::Chart& chart) {
    if (!chart.category_axis.format_code.empty()) return chart.category_axis.format_code;
    for (const auto& s : chart.series)
        if (!s.categories_format_code.empty()) return s.categories_format_code;
    return {};
}

// Where the data and labels of one group are drawn.
struct PlotFrame {
    BoxRect inner;
    size_t n = 0;
    bool across = false;
    AxisTicks xt; // the x axis of scatter groups
    const std::vector<std::string>* categories = nullptr;
};

// The bars, points, lines or areas of one group against `vt`, and its data labels into `out`.
void draw_group_data(ChartCanvas& c, const GroupView& view, const PlotFrame& f, const AxisTicks& vt,
                     float size, std::vector<PointLabel>& out) {
    const size_t n = f.n;
    const bool across = f.across;
    const BoxRect& inner = f.inner;
    const bool percent = view.grouping == oc::ChartGrouping::PercentStacked && stacked(view);
    // A point's total over the series is summed once here, not again for each series at it:
    // with many series and points that is the square of the chart's size.
    std::vector<double> totals;
    if (percent) {
        totals.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            const auto [up, down] = stack_totals(view, i);
            totals.push_back(up - down);
        }
    }
    const double base = std::clamp(0.0, vt.first, vt.last);
    const auto value_of = [&](const oc::ChartSeries& s, size_t i) {
        double v = value_at(s, i);
        if (percent) v = totals[i] > 0 ? v / totals[i] * 100 : 0;
        return v;
    };
    const auto category = [&](size_t i) {
        return f.categories && i < f.categories->size() ? (*f.categories)[i] : std::string();
    };
    const auto label = [&](const oc::ChartSeries& s, size_t i, float x, float y, float align) {
        if (const oc::ChartDataLabels* l = labels_of(view, s); l && s.values[i])
            out.push_back(
                {label_text(*view.chart, *l, s, category(i), *s.values[i], 0), x, y, align});
    };
    const float slot = (across ? inner.height : inner.width) / float(n);
    if (view.kind == oc::ChartKind::Bar) {
        const bool stack = stacked(view);
        const size_t k_count = std::max<size_t>(1, view.size());
        const float group = slot * 0.65f;
        const float bar = stack ? group : group / float(k_count);
        std::vector<double> up(n, 0), down(n, 0);
        for (size_t k = 0; k < view.size(); ++k) {
            const auto& s = view.series(k);
            for (size_t i = 0; i < n && i < s.values.size(); ++i) {
                if (!s.values[i]) continue;
                const double v = value_of(s, i);
                double from = base, to = base + v;
                if (stack) {
                    double& acc = v >= 0 ? up[i] : down[i];
                    from = acc;
                    to = acc + v;
                    acc = to;
                }
                const float offset = (slot - group) / 2 + (stack ? 0 : bar * float(k));
                const float a = place(from, vt, across ? inner.x : inner.y,
                                      across ? inner.x + inner.width : inner.y + inner.height);
                const float b = place(to, vt, across ? inner.x : inner.y,
                                      across ? inner.x + inner.width : inner.y + inner.height);
                const RgbColor colour =
                    view.vary_colors && view.size() == 1 ? view.colour(i) : view.colour(k);
                if (across)
                    c.rect(std::min(a, b), inner.y + inner.height - float(i) * slot - offset - bar,
                           std::abs(b - a), bar, colour);
                else
                    c.rect(inner.x + float(i) * slot + offset, std::min(a, b), bar, std::abs(b - a),
                           colour);
                if (!labels_of(view, s)) continue;
                // Outside the bar's end unless the labels (or a stack) ask for its middle.
                const std::string& pos = labels_of(view, s)->position;
                const bool centre = pos == "ctr" || (pos.empty() && stack);
                const bool inside_end = pos == "inEnd", inside_base = pos == "inBase";
                const float sign = b >= a ? 1.0f : -1.0f;
                const float along = centre        ? (a + b) / 2
                                    : inside_end  ? b - sign * size * 0.9f
                                    : inside_base ? a + sign * size * 0.2f
                                                  : b + sign * size * 0.3f;
                if (across) {
                    const float y =
                        inner.y + inner.height - float(i) * slot - offset - bar / 2 - size * 0.35f;
                    const float align = centre ? 0.5f : (sign > 0) == !inside_end ? 0.0f : 1.0f;
                    label(s, i, along, y, align);
                } else {
                    const float y = centre || inside_end || inside_base
                                        ? along - size * 0.35f
                                        : (sign > 0 ? along : along - size * 0.8f);
                    label(s, i, inner.x + float(i) * slot + offset + bar / 2, y, 0.5f);
                }
            }
        }
        return;
    }
    if (view.kind == oc::ChartKind::Scatter) {
        // The group's scatter style ("marker", "none"…) is not asked: Excel and LibreOffice
        // draw a series' line unless its own outline is switched off, whatever the style says.
        const float mark = std::clamp(size * 0.5f, 2.0f, 5.0f);
        for (size_t k = 0; k < view.size(); ++k) {
            const auto& s = view.series(k);
            const RgbColor colour = view.colour(k);
            // A line joins the points in their order, broken where a point has no value.
            std::vector<writer::PathSegment> path;
            bool joined = false;
            for (size_t i = 0; i < s.values.size(); ++i) {
                if (!s.values[i]) {
                    joined = false;
                    continue;
                }
                const double xv =
                    i < s.x_values.size() && s.x_values[i] ? *s.x_values[i] : double(i + 1);
                const float x = place(xv, f.xt, inner.x, inner.x + inner.width);
                const float y = place(*s.values[i], vt, inner.y, inner.y + inner.height);
                if (joined)
                    path.push_back(writer::op::LineTo{x, y});
                else
                    path.push_back(writer::op::MoveTo{x, y});
                joined = true;
            }
            if (!s.no_line && path.size() > 1) c.stroke(std::move(path), colour, 1.75f);
            for (size_t i = 0; i < s.values.size(); ++i) {
                if (!s.values[i]) continue;
                const double xv =
                    i < s.x_values.size() && s.x_values[i] ? *s.x_values[i] : double(i + 1);
                const float x = place(xv, f.xt, inner.x, inner.x + inner.width);
                const float y = place(*s.values[i], vt, inner.y, inner.y + inner.height);
                if (!s.no_marker) c.rect(x - mark / 2, y - mark / 2, mark, mark, colour);
                label(s, i, x + mark, y - size * 0.35f, 0);
            }
        }
        return;
    }
    // Lines and areas: one point at the middle of each category.
    std::vector<double> acc(n, 0);
    std::vector<float> previous;
    for (size_t k = 0; k < view.size(); ++k) {
        const auto& s = view.series(k);
        std::vector<float> ys(n);
        for (size_t i = 0; i < n; ++i) {
            double v = value_of(s, i);
            if (stacked(view)) v = acc[i] += v;
            ys[i] = place(v, vt, inner.y, inner.y + inner.height);
        }
        const RgbColor colour = view.colour(k);
        std::vector<writer::PathSegment> path;
        for (size_t i = 0; i < n; ++i) {
            const float x = inner.x + (float(i) + 0.5f) * slot;
            if (i == 0)
                path.push_back(writer::op::MoveTo{x, ys[i]});
            else
                path.push_back(writer::op::LineTo{x, ys[i]});
        }
        if (view.kind == oc::ChartKind::Area) {
            // Down to the series below (or the base) and back.
            const float base_y = place(base, vt, inner.y, inner.y + inner.height);
            for (size_t j = n; j-- > 0;) {
                const float x = inner.x + (float(j) + 0.5f) * slot;
                const float y = stacked(view) && !previous.empty() ? previous[j] : base_y;
                path.push_back(writer::op::LineTo{x, y});
            }
            path.push_back(writer::op::ClosePath{});
            c.fill(std::move(path), colour);
        } else {
            if (!s.no_line) c.stroke(std::move(path), colour, 1.75f);
            // Points are marked where the group asks for markers, and where the line is
            // switched off so that the series still shows.
            const oc::ChartGroup* group = view.group_of(s);
            const bool markers = group && group->markers;
            if (!s.no_marker && (markers || s.no_line)) {
                const float mark = std::clamp(size * 0.6f, 2.0f, 5.0f);
                for (size_t i = 0; i < n && i < s.values.size(); ++i)
                    if (s.values[i])
                        c.rect(inner.x + (float(i) + 0.5f) * slot - mark / 2, ys[i] - mark / 2,
                               mark, mark, colour);
            }
        }
        if (labels_of(view, s)) {
            const std::string& pos = labels_of(view, s)->position;
            for (size_t i = 0; i < n && i < s.values.size(); ++i) {
                const float x = inner.x + (float(i) + 0.5f) * slot;
                if (pos == "t")
                    label(s, i, x, ys[i] + size * 0.4f, 0.5f);
                else if (pos == "b")
                    label(s, i, x, ys[i] - size * 1.2f, 0.5f);
                else if (pos == "ctr")
                    label(s, i, x, ys[i] - size * 0.35f, 0.5f);
                else if (pos == "l")
                    label(s, i, x - size * 0.4f, ys[i] - size * 0.35f, 1);
                else
                    label(s, i, x + size * 0.4f, ys[i] - size * 0.35f, 0);
            }
        }
        previous = std::move(ys);
    }
}

// The range the values of `views` span together on one axis.
std::pair<double, double> views_range(const std::vector<const GroupView*>& views, size_t n) {
    bool any = false;
    double low = 0, high = 1;
    for (const GroupView* v : views) {
        const auto [l, h] = value_range(*v, n);
        low = any ? std::min(low, l) : l;
        high = any ? std::max(high, h) : h;
        any = true;
    }
    return {low, high};
}

// False, with nothing drawn, when the values cannot be placed on an axis.
bool draw_axis_chart(ChartCanvas& c, const oc::Chart& chart, BoxRect plot, float size) {
    const size_t n = point_count(chart);
    if (n == 0) return true;
    // Each group of a combined chart is scaled and drawn as a chart of its own: those on the
    // primary value axis against it, the others against the secondary axis on the right.
    std::vector<GroupView> split;
    std::vector<const GroupView*> primary, secondary;
    if (chart.groups.size() > 1) {
        split.reserve(chart.groups.size() + 1); // the lists below point into it
        for (size_t g = 0; g < chart.groups.size(); ++g) {
            GroupView view = group_view(chart, g);
            if (view.members.empty()) continue;
            split.push_back(std::move(view));
            (chart.groups[g].secondary ? secondary : primary).push_back(&split.back());
        }
    }
    if (primary.empty()) {
        split.reserve(split.size() + 1);
        split.push_back(whole_view(chart));
        primary = {&split.back()};
        secondary.clear();
    }
    const GroupView& lead = *primary.front();
    const bool scatter = lead.kind == oc::ChartKind::Scatter;
    const bool across = lead.kind == oc::ChartKind::Bar && lead.horizontal;
    // Groups that cannot share the lead's category (or x) axis are left out.
    const auto fits = [&](const GroupView* v) {
        return (v->kind == oc::ChartKind::Scatter) == scatter &&
               (v->kind == oc::ChartKind::Bar && v->horizontal) == across &&
               v->kind != oc::ChartKind::Pie && v->kind != oc::ChartKind::Doughnut &&
               v->kind != oc::ChartKind::Other;
    };
    std::erase_if(primary, [&](const GroupView* v) { return v != &lead && !fits(v); });
    std::erase_if(secondary, [&](const GroupView* v) { return !fits(v); });
    const bool percent = lead.grouping == oc::ChartGrouping::PercentStacked && stacked(lead);
    for (const auto* views : {&primary, &secondary})
        for (const GroupView* v : *views)
            if (v->grouping == oc::ChartGrouping::PercentStacked && stacked(*v))
                for (size_t i = 0; i < n; ++i) {
                    const auto [up, down] = stack_totals(*v, i);
                    if (!std::isfinite(up - down)) return false;
                }

    // Value axis ticks: about one per two and a half lines of labels.
    const auto [low, high] = views_range(primary, n);
    const float value_length = across ? plot.width : plot.height;
    const size_t most = std::clamp<size_t>(size_t(value_length / (size * 2.5f)), 1, 12);
    const AxisTicks vt = nice_axis_ticks(low, high, most);
    if (!spans(vt, low, high)) return false;
    const auto value_labels = chart.value_axis.deleted
                                  ? std::vector<std::string>()
                                  : tick_labels(vt, value_format(chart), percent, chart.date1904);
    float value_label_width = 0;
    for (const auto& l : value_labels)
        value_label_width = std::max(value_label_width, c.width(l, size));
    AxisTicks vt2;
    std::vector<std::string> secondary_labels;
    float secondary_width = 0;
    if (!secondary.empty()) {
        const auto [low2, high2] = views_range(secondary, n);
        vt2 = nice_axis_ticks(low2, high2, most);
        if (!spans(vt2, low2, high2)) return false;
        const oc::ChartAxisInfo& axis = chart.secondary_axis.value_or(oc::ChartAxisInfo{});
        if (!axis.deleted)
            secondary_labels = tick_labels(
                vt2, axis.format_code.empty() ? chart.values_format_code : axis.format_code,
                secondary.front()->grouping == oc::ChartGrouping::PercentStacked &&
                    stacked(*secondary.front()),
                chart.date1904);
        for (const auto& l : secondary_labels)
            secondary_width = std::max(secondary_width, c.width(l, size) + kPad);
    }

    // Scatter x values, else categories. The categories are formatted once, for the axis and
    // for the data labels.
    AxisTicks xt;
    const std::vector<std::string> categories = category_labels(chart, n);
    std::vector<std::string> scatter_labels;
    const std::vector<std::string> no_labels;
    const std::vector<std::string>& x_labels = scatter                       ? scatter_labels
                                               : chart.category_axis.deleted ? no_labels
                                                                             : categories;
    if (scatter) {
        double xl = 0, xh = 0;
        bool any = false;
        for (const auto& s : chart.series)
            for (size_t i = 0; i < s.values.size(); ++i) {
                const double x =
                    i < s.x_values.size() && s.x_values[i] ? *s.x_values[i] : double(i + 1);
                xl = any ? std::min(xl, x) : x;
                xh = any ? std::max(xh, x) : x;
                any = true;
            }
        const size_t xmost = std::clamp<size_t>(size_t(plot.width / (size * 4)), 1, 12);
        xt = nice_axis_ticks(xl, xh, xmost);
        if (!spans(xt, xl, xh)) return false;
        if (!chart.category_axis.deleted)
            scatter_labels = tick_labels(xt, x_format(chart), false, chart.date1904);
    }

    // Room for the labels: value labels beside (or below) the plot, categories below (or
    // beside); axis titles above the value labels and below the category labels.
    float category_width = 0;
    if (across)
        for (const auto& l : x_labels) category_width = std::max(category_width, c.width(l, size));
    category_width = std::min(category_width, plot.width / 3);
    const float line = size * 1.25f;
    BoxRect inner = plot;
    const float left = across ? category_width + kPad : value_label_width + kPad;
    inner.x += left;
    inner.width -= left + (across ? value_label_width / 2 : 0) + secondary_width;
    const float below = (x_labels.empty() && !across) ? 0 : size * 1.8f;
    inner.y += below + (chart.category_axis.title.empty() ? 0 : line);
    inner.height -= below + (chart.category_axis.title.empty() ? 0 : line);
    const std::string secondary_title =
        chart.secondary_axis && !secondary.empty() ? chart.secondary_axis->title : std::string();
    if (!chart.value_axis.title.empty() || !secondary_title.empty()) inner.height -= line;
    if (!scatter && !across && secondary_width == 0)
        inner.width -=
            std::min(c.width(x_labels.empty() ? "" : x_labels.back(), size) / 2, inner.width / 4);
    if (inner.width < 8 || inner.height < 8) return true;
    draw_frame(c, chart.plot_area, inner, false);

    // Gridlines and value labels.
    for (size_t i = 0; i < value_labels.size(); ++i) {
        const double v = vt.first + vt.step * double(i);
        if (across) {
            const float x = place(v, vt, inner.x, inner.x + inner.width);
            c.line(x, inner.y, x, inner.y + inner.height, kGridGrey, 0.5f);
            const float w = c.width(value_labels[i], size);
            c.text(value_labels[i], x - w / 2, inner.y - size * 1.45f, size, kLabelGrey);
        } else {
            const float y = place(v, vt, inner.y, inner.y + inner.height);
            c.line(inner.x, y, inner.x + inner.width, y, kGridGrey, 0.5f);
            const float w = c.width(value_labels[i], size);
            c.text(value_labels[i], inner.x - kPad - w, y - size * 0.35f, size, kLabelGrey);
        }
    }
    if (value_labels.empty())
        for (size_t i = 0; i * vt.step + vt.first <= vt.last + vt.step / 2 && i <= 1000; ++i) {
            const float y =
                place(vt.first + vt.step * double(i), vt, inner.y, inner.y + inner.height);
            if (!across) c.line(inner.x, y, inner.x + inner.width, y, kGridGrey, 0.5f);
        }
    // The secondary axis' labels on the right (above, for bars across), without gridlines.
    for (size_t i = 0; i < secondary_labels.size(); ++i) {
        const double v = vt2.first + vt2.step * double(i);
        if (across) {
            const float x = place(v, vt2, inner.x, inner.x + inner.width);
            const float w = c.width(secondary_labels[i], size);
            c.text(secondary_labels[i], x - w / 2, inner.y + inner.height + size * 0.4f, size,
                   kLabelGrey);
        } else {
            const float y = place(v, vt2, inner.y, inner.y + inner.height);
            c.text(secondary_labels[i], inner.x + inner.width + kPad, y - size * 0.35f, size,
                   kLabelGrey);
        }
    }

    // Axis titles.
    if (!chart.value_axis.title.empty()) {
        const std::string t = c.fitted(chart.value_axis.title, size, plot.width);
        if (across)
            c.text(t, inner.x + (inner.width - c.width(t, size)) / 2, plot.y + kPad / 2, size);
        else
            c.text(t, plot.x, inner.y + inner.height + size * 0.6f, size);
    }
    if (!secondary_title.empty() && !across) {
        const std::string t = c.fitted(secondary_title, size, plot.width / 2);
        c.text(t, plot.x + plot.width - c.width(t, size), inner.y + inner.height + size * 0.6f,
               size);
    }
    if (!chart.category_axis.title.empty()) {
        const std::string t = c.fitted(chart.category_axis.title, size, plot.width);
        if (across)
            c.text(t, plot.x, inner.y + inner.height + size * 0.6f, size);
        else
            c.text(t, inner.x + (inner.width - c.width(t, size)) / 2, plot.y + kPad / 2, size);
    }

    // The zero line (or the axis' low end) and the category axis.
    const double base = std::clamp(0.0, vt.first, vt.last);
    if (across) {
        const float x0 = place(base, vt, inner.x, inner.x + inner.width);
        c.line(x0, inner.y, x0, inner.y + inner.height, kAxisGrey, 0.75f);
    } else {
        const float y0 = place(base, vt, inner.y, inner.y + inner.height);
        c.line(inner.x, y0, inner.x + inner.width, y0, kAxisGrey, 0.75f);
    }

    // Category (or x) labels, as many as fit without touching.
    if (scatter) {
        for (size_t i = 0; i < x_labels.size(); ++i) {
            const float x =
                place(xt.first + xt.step * double(i), xt, inner.x, inner.x + inner.width);
            const float w = c.width(x_labels[i], size);
            c.text(x_labels[i], x - w / 2, inner.y - size * 1.45f, size, kLabelGrey);
        }
    } else if (!x_labels.empty()) {
        const float slot = (across ? inner.height : inner.width) / float(n);
        if (across) {
            const size_t every = std::max<size_t>(1, size_t(std::ceil(line / slot)));
            for (size_t i = 0; i < n; i += every) {
                // The first category at the top, as office suites draw a bar chart's.
                const float y = inner.y + inner.height - (float(i) + 0.5f) * slot - size * 0.35f;
                const std::string t = c.fitted(x_labels[i], size, category_width);
                c.text(t, inner.x - kPad - c.width(t, size), y, size, kLabelGrey);
            }
        } else {
            float widest = 0;
            for (const auto& l : x_labels) widest = std::max(widest, c.width(l, size));
            const size_t every =
                std::max<size_t>(1, size_t(std::ceil((widest + size * 0.5f) / slot)));
            for (size_t i = 0; i < n; i += every) {
                const float x = inner.x + (float(i) + 0.5f) * slot;
                const std::string t = c.fitted(x_labels[i], size, slot * float(every));
                c.text(t, x - c.width(t, size) / 2, inner.y - size * 1.45f, size, kLabelGrey);
            }
        }
    }

    // The data, group by group in the part's order, and the data labels over all of it.
    PlotFrame f;
    f.inner = inner;
    f.n = n;
    f.across = across;
    f.xt = xt;
    f.categories = &categories;
    std::vector<PointLabel> labels;
    for (const GroupView* v : primary) draw_group_data(c, *v, f, vt, size, labels);
    for (const GroupView* v : secondary) draw_group_data(c, *v, f, vt2, size, labels);
    draw_point_labels(c, labels, size);
    return true;
}

// A chart of a kind not drawn: its title, then each series' name and values, a line each.
void draw_as_text(ChartCanvas& c, const oc::Chart& chart, BoxRect plot, float size) {
    const float line = size * 1.3f;
    float y = plot.y + plot.height - size;
    const auto labels = category_labels(chart, point_count(chart));
    for (const auto& s : chart.series) {
        if (y < plot.y) return;
        std::string text = s.name;
        for (size_t i = 0; i < s.values.size(); ++i) {
            if (!s.values[i]) continue;
            text += fmt::format("{} {}: {}", i == 0 ? ":" : ",", i < labels.size() ? labels[i] : "",
                                chart_number_text(chart.values_format_code, *s.values[i]));
            if (text.size() > 2000) break;
        }
        c.text(c.fitted(text, size, plot.width), plot.x, y, size);
        y -= line;
    }
}

} // namespace

AxisTicks nice_axis_ticks(double low, double high, size_t most) {
    if (!std::isfinite(low) || !std::isfinite(high)) low = 0, high = 1;
    if (low > high) std::swap(low, high);
    if (high - low < 1e-12 * std::max(1.0, std::abs(high))) {
        // One value: a span around it.
        const double pad = low == 0 ? 1 : std::abs(low) * 0.1;
        if (low >= 0 && low - pad < 0) {
            low = 0;
            high += pad;
        } else {
            low -= pad;
            high += pad;
        }
    }
    most = std::max<size_t>(most, 1);
    const double raw = (high - low) / double(most);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power * 10;
    for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (power * m >= raw) {
            step = power * m;
            break;
        }
    AxisTicks t;
    t.step = step;
    t.first = std::floor(low / step + 1e-9) * step;
    t.last = std::ceil(high / step - 1e-9) * step;
    if (t.last <= t.first) t.last = t.first + step;
    // A value on or very near the axis' end (within a twentieth of its span) would be drawn on
    // the plot's edge: the axis goes one step further, but never past zero from a zero value.
    const double span = t.last - t.first;
    if (low != 0 && (low - t.first) < span / 21) t.first -= step;
    if (high != 0 && (t.last - high) < span / 21) t.last += step;
    // Near the largest double the ticks overflow, near the smallest the step is zero: the plain
    // axis then, which a drawing checks its values against.
    if (!std::isfinite(t.last - t.first) || !(t.step > 0) || !(t.last > t.first))
        return AxisTicks{};
    return t;
}

std::string chart_number_text(std::string_view format_code, double value, bool date1904) {
    // Ticks are multiples of a step; what the step's binary form adds past ten digits is noise.
    if (std::isfinite(value) && value != 0) {
        const double rounded = std::strtod(fmt::format("{:.10g}", value).c_str(), nullptr);
        if (std::isfinite(rounded)) value = rounded;
    }
    namespace x = office_kiln::xlsx;
    if (format_code.empty() || x::is_general_code(format_code)) return x::format_general(value);
    // Serial dates and times as the cells show them.
    if (x::is_date_format_code(format_code)) {
        if (!std::isfinite(value)) return x::format_general(value);
        if (x::is_time_format_code(format_code)) return x::format_time(format_code, value);
        std::string out;
        if (x::append_shown_date(format_code, value, date1904, out)) return out;
        return x::format_general(value);
    }
    return x::apply_custom_format(format_code, value);
}

void draw_chart(PageBuilder& pb, const oc::Chart& chart, BoxRect frame) {
    if (!(frame.width >= 16 && frame.height >= 16) || !std::isfinite(frame.x) ||
        !std::isfinite(frame.y))
        return;
    ChartCanvas c(pb);
    // The chart area first: everything the chart draws stands on it.
    draw_frame(c, chart.area, frame, true);
    // Text in proportion to the frame, as an office suite keeps it legible in small charts.
    const float size = std::clamp(std::min(frame.width, frame.height) / 22, 5.0f, 10.0f);
    const float title_size = std::min(size * 1.4f, 14.0f);
    BoxRect area{frame.x + kPad, frame.y + kPad, frame.width - 2 * kPad, frame.height - 2 * kPad};
    if (!chart.title.empty()) {
        const std::string t = c.fitted(chart.title, title_size, area.width);
        const float y = area.y + area.height - title_size;
        c.text(t, area.x + (area.width - c.width(t, title_size)) / 2, y, title_size);
        area.height -= title_size * 1.5f;
    }
    if (chart.kind == oc::ChartKind::Other) {
        draw_as_text(c, chart, area, size);
        return;
    }
    area = draw_legend(c, chart, area, size);
    if (area.width < 16 || area.height < 16) return;
    if (chart.kind == oc::ChartKind::Pie || chart.kind == oc::ChartKind::Doughnut) {
        draw_frame(c, chart.plot_area, area, false);
        draw_pie(c, chart, area, size);
    } else if (!draw_axis_chart(c, chart, area, size))
        draw_as_text(c, chart, area, size);
}

} // namespace pdf_kiln::converters
