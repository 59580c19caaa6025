#include "core/chart.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/fill_color.hpp"
#include "core/xml.hpp"

namespace office_kiln::core {

namespace {

using xml::EventKind;

// Elements nest no deeper than this in any chart part a program writes; past it the reading
// stops with what it has.
constexpr size_t kMaxChartDepth = 128;

// A title or label keeps no more code points than this: past it nothing would fit on the chart,
// and the drawing measures what it keeps.
constexpr size_t kMaxChartText = 1000;

// `s` cut after its first `most` code points.
void cap_text(std::string& s, size_t most = kMaxChartText) {
    size_t points = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if ((static_cast<uint8_t>(s[i]) & 0xC0) != 0x80 && points++ == most) {
            s.resize(i);
            return;
        }
}

std::optional<ChartKind> kind_of(std::string_view plot) {
    if (plot == "barChart" || plot == "bar3DChart") return ChartKind::Bar;
    if (plot == "lineChart" || plot == "line3DChart") return ChartKind::Line;
    if (plot == "pieChart" || plot == "pie3DChart") return ChartKind::Pie;
    if (plot == "doughnutChart") return ChartKind::Doughnut;
    if (plot == "areaChart" || plot == "area3DChart") return ChartKind::Area;
    if (plot == "scatterChart") return ChartKind::Scatter;
    if (plot.size() > 5 && plot.ends_with("Chart")) return ChartKind::Other;
    return std::nullopt;
}

bool is_axis(std::string_view name) {
    return name == "catAx" || name == "valAx" || name == "dateAx" || name == "serAx";
}

// A plot area names no more axes than this that a drawing looks up; further ones are skipped.
constexpr size_t kMaxChartAxes = 64;

// An on-off element (c:delete, c:showVal…): a missing val means on.
bool switched_on(const xml::StartTag& tag) {
    auto v = xml::get_attr_local_unescaped(tag, "val");
    if (!v || !*v) return true;
    return **v == "1" || **v == "true";
}

std::string attr_or_empty(const xml::StartTag& tag, std::string_view name) {
    auto v = xml::get_attr_local_unescaped(tag, name);
    return v && *v ? std::move(**v) : std::string();
}

// A fill element of DrawingML shape properties.
bool is_fill(std::string_view name) {
    return name == "solidFill" || name == "gradFill" || name == "pattFill" || name == "blipFill";
}

bool is_colour(std::string_view name) {
    return name == "srgbClr" || name == "schemeClr" || name == "sysClr" || name == "prstClr" ||
           name == "scrgbClr" || name == "hslClr";
}

// The widest outline DrawingML allows, in EMU.
constexpr double kMaxLineWidth = 20116800;

class ChartReader {
public:
    void start(const xml::StartTag& tag, bool empty) {
        const std::string_view name = tag.local_name();
        const std::string_view parent = stack_.empty() ? std::string_view() : stack_.back();
        on_tag(tag, name, parent);
        if (!empty)
            stack_.emplace_back(name);
        else
            on_end(name, parent);
    }

    void text(std::string_view piece) {
        if (stack_.empty()) return;
        const std::string_view name = stack_.back();
        if (name == "v" || name == "t" || name == "formatCode" || name == "f" ||
            name == "separator")
            text_ += piece;
    }

    void end() {
        if (stack_.empty()) return;
        const std::string name = std::move(stack_.back());
        stack_.pop_back();
        on_end(name, stack_.empty() ? std::string_view() : std::string_view(stack_.back()));
    }

    size_t depth() const { return stack_.size(); }

    std::optional<Chart> finish() {
        if (!plot_seen_) return std::nullopt;
        if (!groups_.empty()) {
            const ChartGroup& first = groups_.front();
            chart_.kind = first.kind;
            chart_.type_name = first.type_name;
            chart_.horizontal = first.horizontal;
            chart_.grouping = first.grouping;
            chart_.vary_colors = first.vary_colors;
        }
        resolve_axes();
        chart_.groups = std::move(groups_);
        return std::move(chart_);
    }

private:
    bool inside(std::string_view name) const {
        for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
            if (*it == name) return true;
        return false;
    }

    // The group whose element is open as `parent`, if it is one the chart keeps.
    ChartGroup* group_of(std::string_view parent) {
        return kind_of(parent) && group_open_ && !groups_.empty() ? &groups_.back() : nullptr;
    }

    // The frame whose shape properties are open, and the stack index just past their spPr.
    ChartFrameStyle* open_frame(size_t& at) {
        const size_t n = stack_.size();
        if (n >= 2 && stack_[0] == "chartSpace" && stack_[1] == "spPr") {
            at = 2;
            return &chart_.area;
        }
        if (n >= 4 && stack_[1] == "chart" && stack_[2] == "plotArea" && stack_[3] == "spPr") {
            at = 4;
            return &chart_.plot_area;
        }
        return nullptr;
    }

    // An element inside the chart area's or plot area's shape properties; false for any other.
    bool on_frame_tag(const xml::StartTag& tag, std::string_view name) {
        size_t at = 0;
        ChartFrameStyle* f = open_frame(at);
        if (!f) return false;
        using Paint = ChartFrameStyle::Paint;
        const size_t depth = stack_.size() - at; // elements open between spPr and this one
        if (depth == 0) {
            if (name == "noFill")
                f->fill = Paint::None;
            else if (is_fill(name))
                f->fill = Paint::Painted;
            else if (name == "ln")
                if (auto w = parse_chart_number(attr_or_empty(tag, "w")); w && *w >= 0)
                    f->line_width = static_cast<int64_t>(std::min(*w, kMaxLineWidth));
        } else if (depth == 1 && stack_[at] == "ln") {
            if (name == "noFill")
                f->line = Paint::None;
            else if (is_fill(name) && name != "blipFill")
                f->line = Paint::Painted;
        }
        if (is_colour(name)) {
            // The first colour of the fill (a gradient's first stop) or of the outline's fill.
            const bool fill = depth >= 1 && is_fill(stack_[at]);
            const bool line = depth >= 2 && stack_[at] == "ln" && is_fill(stack_[at + 1]);
            const bool taken =
                fill ? f->fill_color || f->fill_scheme : f->line_color || f->line_scheme;
            if ((fill || line) && !taken && !colour_) {
                colour_.emplace();
                colour_->gathered.chart_values = true;
                colour_->frame = f;
                colour_->line = line;
                colour_->element = std::string(name);
                colour_->depth = stack_.size();
                colour_->gathered.take(name, tag);
            }
        } else if (colour_ && stack_.size() == colour_->depth + 1) {
            colour_->gathered.take(name, tag); // a modifier of the colour
        }
        return true;
    }

    // The colour element of a frame's fill or outline ends: the paint takes it.
    void finish_frame_colour() {
        ChartFrameStyle& f = *colour_->frame;
        FillColor& c = colour_->gathered;
        if (c.rgb)
            (colour_->line ? f.line_color : f.fill_color) = *c.rgb;
        else if (c.scheme && !c.scheme->name.empty())
            (colour_->line ? f.line_scheme : f.fill_scheme) = std::move(*c.scheme);
        colour_.reset();
    }

    void on_tag(const xml::StartTag& tag, std::string_view name, std::string_view parent) {
        text_.clear();
        if (on_frame_tag(tag, name)) return;
        if (name == "plotArea") {
            plot_seen_ = true;
            return;
        }
        if (name == "date1904" && parent == "chartSpace") {
            chart_.date1904 = switched_on(tag);
            return;
        }
        if (parent == "plotArea") {
            if (const auto kind = kind_of(name)) {
                group_open_ = groups_.size() < kMaxChartGroups;
                if (group_open_) {
                    groups_.emplace_back();
                    groups_.back().kind = *kind;
                    groups_.back().type_name = std::string(name);
                    group_axes_.emplace_back();
                }
            }
            if (is_axis(name)) {
                axis_ = ChartAxisInfo{};
                axis_name_ = name;
                axis_pos_ = 0;
                axis_id_.clear();
            }
            return;
        }
        if (name == "ser" && kind_of(parent)) {
            series_.reset();
            if (chart_.series.size() < kMaxChartSeries && group_of(parent)) {
                series_.emplace();
                series_->group = groups_.size() - 1;
            }
            return;
        }
        if (name == "dLbls" && (parent == "ser" || kind_of(parent))) {
            labels_ = ChartDataLabels{};
            labels_deleted_ = false;
            return;
        }
        if (parent == "dLbls") {
            on_label_tag(tag, name);
            return;
        }
        ChartGroup* group = group_of(parent);
        if (name == "barDir" && group) {
            group->horizontal = attr_or_empty(tag, "val") == "bar";
        } else if (name == "grouping" && group) {
            const std::string v = attr_or_empty(tag, "val");
            group->grouping = v == "stacked"          ? ChartGrouping::Stacked
                              : v == "percentStacked" ? ChartGrouping::PercentStacked
                                                      : ChartGrouping::Clustered;
        } else if (name == "varyColors" && group) {
            group->vary_colors = switched_on(tag);
        } else if (name == "marker" && group) {
            group->markers = switched_on(tag);
        } else if (name == "scatterStyle" && group) {
            group->scatter_style = attr_or_empty(tag, "val");
        } else if (name == "axId" && group) {
            if (group_axes_.back().size() < 3)
                group_axes_.back().push_back(attr_or_empty(tag, "val"));
        } else if (name == "axId" && is_axis(parent)) {
            axis_id_ = attr_or_empty(tag, "val");
        } else if (name == "noFill" && series_ && parent == "ln" && at_series_line()) {
            series_->no_line = true;
        } else if (name == "symbol" && series_ && parent == "marker" && stack_.size() >= 2 &&
                   stack_[stack_.size() - 2] == "ser") {
            series_->no_marker = attr_or_empty(tag, "val") == "none";
        } else if (name == "pt") {
            point_ = 0;
            if (auto idx = xml::get_attr_local_unescaped(tag, "idx"); idx && *idx)
                if (auto n = parse_chart_number(**idx);
                    n && *n >= 0 && *n < double(kMaxChartPoints))
                    point_ = static_cast<size_t>(*n);
        } else if (name == "legend" && parent == "chart") {
            chart_.legend = true;
        } else if (name == "legendPos" && parent == "legend") {
            const std::string v = attr_or_empty(tag, "val");
            chart_.legend_position = v == "tr" ? 'R' : v.empty() ? 'r' : v.front();
        } else if (name == "delete" && is_axis(parent)) {
            axis_.deleted = switched_on(tag);
        } else if (name == "axPos" && is_axis(parent)) {
            const std::string v = attr_or_empty(tag, "val");
            axis_pos_ = v.empty() ? 0 : v.front();
        } else if (name == "numFmt" && is_axis(parent)) {
            // A format linked to the source is the one the values carry.
            if (attr_or_empty(tag, "sourceLinked") != "1")
                axis_.format_code = attr_or_empty(tag, "formatCode");
        } else if (name == "title") {
            title_.clear();
        } else if (series_ && (name == "srgbClr" || name == "schemeClr") && !series_->color &&
                   !series_->scheme_color && in_series_fill()) {
            const std::string v = attr_or_empty(tag, "val");
            if (name == "srgbClr") {
                if (auto c = parse_hex_color(v)) series_->color = *c;
            } else if (!v.empty()) {
                series_->scheme_color = SchemeColor{v, {}};
            }
        }
    }

    // An element of a data labels' list (not of one point's own c:dLbl).
    void on_label_tag(const xml::StartTag& tag, std::string_view name) {
        if (name == "showVal")
            labels_.value = switched_on(tag);
        else if (name == "showPercent")
            labels_.percent = switched_on(tag);
        else if (name == "showCatName")
            labels_.category = switched_on(tag);
        else if (name == "showSerName")
            labels_.series_name = switched_on(tag);
        else if (name == "delete")
            labels_deleted_ = switched_on(tag);
        else if (name == "dLblPos")
            labels_.position = attr_or_empty(tag, "val");
        else if (name == "numFmt" && attr_or_empty(tag, "sourceLinked") != "1")
            labels_.format_code = attr_or_empty(tag, "formatCode");
    }

    // The open a:ln is the series' own line: ser/spPr/ln.
    bool at_series_line() const {
        const size_t n = stack_.size();
        return n >= 3 && stack_[n - 1] == "ln" && stack_[n - 2] == "spPr" && stack_[n - 3] == "ser";
    }

    // Directly in the series' spPr: a:solidFill/colour or a:ln/a:solidFill/colour.
    bool in_series_fill() const {
        const size_t n = stack_.size();
        if (n >= 3 && stack_[n - 1] == "solidFill" && stack_[n - 2] == "spPr" &&
            stack_[n - 3] == "ser")
            return true;
        return n >= 4 && stack_[n - 1] == "solidFill" && stack_[n - 2] == "ln" &&
               stack_[n - 3] == "spPr" && stack_[n - 4] == "ser";
    }

    void on_end(std::string_view name, std::string_view parent) {
        if (colour_ && stack_.size() == colour_->depth && name == colour_->element) {
            finish_frame_colour();
        } else if (name == "v" && inside("title")) {
            title_ += text_; // a title taken from a cell
            cap_text(title_);
        } else if (name == "v" && series_) {
            read_value();
        } else if (name == "f" && series_ && text_.size() <= 1024) {
            if (inside("tx"))
                series_->name_ref = text_;
            else if (inside("cat") || inside("xVal"))
                series_->categories_ref = text_;
            else if (inside("val") || inside("yVal"))
                series_->values_ref = text_;
        } else if (name == "separator" && parent == "dLbls") {
            labels_.separator = text_;
            cap_text(labels_.separator, 64);
        } else if (name == "dLbls" && (parent == "ser" || kind_of(parent))) {
            if (labels_deleted_) labels_ = ChartDataLabels{};
            if (parent == "ser") {
                if (series_) series_->labels = labels_;
            } else if (ChartGroup* group = group_of(parent)) {
                group->labels = labels_;
            }
        } else if (name == "formatCode" && series_ && (inside("cat") || inside("xVal")) &&
                   (inside("numCache") || inside("numLit"))) {
            if (series_->categories_format_code.empty()) series_->categories_format_code = text_;
            cap_text(series_->categories_format_code, 256);
        } else if (name == "formatCode" && series_ && inside("val") && inside("numCache")) {
            if (chart_.values_format_code.empty()) chart_.values_format_code = text_;
        } else if (name == "formatCode" && series_ && inside("yVal") && inside("numCache")) {
            if (chart_.values_format_code.empty()) chart_.values_format_code = text_;
        } else if (name == "t" && inside("title")) {
            title_ += text_;
            cap_text(title_);
        } else if (name == "title") {
            if (parent == "chart")
                chart_.title = title_;
            else if (is_axis(parent))
                axis_.title = title_;
            title_.clear();
        } else if (name == "ser" && parent.size() > 0 && series_) {
            // A name left to a cell the part does not cache is the reader's to look up.
            if (series_->name.empty() && series_->name_ref.empty())
                series_->name = fmt::format("Series {}", chart_.series.size() + 1);
            chart_.series.push_back(std::move(*series_));
            series_.reset();
        } else if (is_axis(name) && parent == "plotArea") {
            const bool across = axis_pos_ == 'b' || axis_pos_ == 't';
            const bool scatter = !groups_.empty() && groups_.front().kind == ChartKind::Scatter;
            const bool category = axis_name_ != "valAx" || (scatter && across);
            (category ? chart_.category_axis : chart_.value_axis) = axis_;
            if (axes_.size() < kMaxChartAxes)
                axes_.push_back({std::move(axis_id_), axis_name_, axis_pos_, std::move(axis_)});
            axis_ = ChartAxisInfo{};
            axis_id_.clear();
        }
        text_.clear();
    }

    void read_value() {
        if (inside("tx")) {
            if (series_->name.empty()) {
                series_->name = text_;
                cap_text(series_->name);
            }
            return;
        }
        const bool cat = inside("cat"), xval = inside("xVal");
        const bool val = inside("val") || inside("yVal");
        if (!cat && !xval && !val) return;
        // The budget is charged with the slots a point makes its lists grow to, not one per
        // point: one far index in each of many series would otherwise allocate millions.
        const auto growth = [&](size_t have) { return point_ < have ? 0 : point_ + 1 - have; };
        size_t cost = 0;
        if (cat || xval) {
            cost = growth(series_->categories.size());
            if (xval) cost += growth(series_->x_values.size());
        } else {
            cost = growth(series_->values.size());
        }
        // A point read again still counts one, so repeated points stay bounded too.
        cost = std::max<size_t>(cost, 1);
        if (cost > kMaxChartPoints - total_points_) return;
        total_points_ += cost;
        if (cat || xval) {
            auto& labels = series_->categories;
            if (labels.size() <= point_) labels.resize(point_ + 1);
            labels[point_] = text_;
            cap_text(labels[point_]);
            if (xval) {
                auto& xs = series_->x_values;
                if (xs.size() <= point_) xs.resize(point_ + 1);
                xs[point_] = parse_chart_number(text_);
            }
        } else {
            auto& values = series_->values;
            if (values.size() <= point_) values.resize(point_ + 1);
            values[point_] = parse_chart_number(text_);
        }
    }

    struct Axis {
        std::string id, name;
        char pos = 0;
        ChartAxisInfo info;
    };

    const Axis* axis_by_id(const std::string& id) const {
        if (id.empty()) return nullptr;
        for (const Axis& a : axes_)
            if (a.id == id) return &a;
        return nullptr;
    }

    // Each group names its axes by id, the category (or x) axis first: the first group's are the
    // chart's primary axes, and a group on another value axis is plotted on the secondary one.
    // A part whose first group names no axes it holds keeps the axes as they came.
    void resolve_axes() {
        if (group_axes_.empty() || group_axes_.front().size() < 2) return;
        const auto pair_of = [&](size_t g) -> std::pair<const Axis*, const Axis*> {
            const auto& ids = group_axes_[g];
            if (ids.size() < 2) return {nullptr, nullptr};
            const Axis* x = axis_by_id(ids[0]);
            const Axis* y = axis_by_id(ids[1]);
            // A scatter group may name its value axes either way round: the one across is x.
            const auto across = [](const Axis* a) { return a && (a->pos == 'b' || a->pos == 't'); };
            if (groups_[g].kind == ChartKind::Scatter && across(y) && !across(x)) std::swap(x, y);
            return {x, y};
        };
        const auto [x, y] = pair_of(0);
        if (!x || !y) return;
        chart_.category_axis = x->info;
        chart_.value_axis = y->info;
        for (size_t g = 1; g < groups_.size(); ++g) {
            const auto [gx, gy] = pair_of(g);
            if (!gy || gy->id == y->id) continue;
            groups_[g].secondary = true;
            if (!chart_.secondary_axis) chart_.secondary_axis = gy->info;
        }
    }

    // Names of the open elements, owned: an event's text lives only until the next event.
    std::vector<std::string> stack_;
    Chart chart_;
    bool plot_seen_ = false, group_open_ = false;
    std::vector<ChartGroup> groups_;
    // The axis ids each group names, in order.
    std::vector<std::vector<std::string>> group_axes_;
    std::vector<Axis> axes_;
    std::optional<ChartSeries> series_;
    ChartDataLabels labels_;
    bool labels_deleted_ = false;
    ChartAxisInfo axis_;
    std::string axis_name_, axis_id_;
    char axis_pos_ = 0;
    size_t point_ = 0, total_points_ = 0;
    std::string text_, title_;
    // A frame's fill or outline colour being read, with the modifiers that follow it.
    struct FrameColour {
        ChartFrameStyle* frame = nullptr;
        bool line = false;
        std::string element;
        size_t depth = 0; // the stack's size outside the colour element
        FillColor gathered;
    };
    std::optional<FrameColour> colour_;
};

} // namespace

std::optional<Chart> parse_chart_xml(std::string_view text) {
    xml::ReaderConfig cfg = xml::office_reader_settings();
    cfg.trim_text_start = false;
    cfg.trim_text_end = false;
    xml::Reader reader(text, cfg);
    ChartReader chart;
    for (;;) {
        auto ev = reader.next();
        if (!ev || ev->kind == EventKind::Eof) break;
        switch (ev->kind) {
        case EventKind::Start:
            if (chart.depth() >= kMaxChartDepth) return chart.finish();
            chart.start(ev->tag(), false);
            break;
        case EventKind::Empty: chart.start(ev->tag(), true); break;
        case EventKind::End: chart.end(); break;
        case EventKind::Text:
            if (auto t = xml::unescape_text(ev->data)) chart.text(*t);
            break;
        case EventKind::GeneralRef: {
            std::string c;
            if (xml::append_reference(c, ev->data)) chart.text(c);
            break;
        }
        default: break;
        }
    }
    return chart.finish();
}

namespace {

// A frame's theme colour settled: from the scheme, or without one white and black for the
// background and text colours, which is what they are in every stock theme.
void settle_frame_colour(std::optional<SchemeColor>& named, std::optional<Rgb>& color,
                         const ThemeColorScheme* scheme, const ColorMap& map) {
    if (!named) return;
    if (scheme) {
        color = resolve_scheme_color(*named, *scheme, map);
    } else {
        const std::string& n = named->name;
        if (n == "bg1" || n == "lt1")
            color = apply_color_modifiers(Rgb{0xFF, 0xFF, 0xFF}, named->mods);
        else if (n == "tx1" || n == "dk1")
            color = apply_color_modifiers(Rgb{0, 0, 0}, named->mods);
    }
    named.reset();
}

} // namespace

void settle_chart_theme_colours(Chart& chart, const ThemeColorScheme* scheme, const ColorMap& map) {
    for (ChartFrameStyle* f : {&chart.area, &chart.plot_area}) {
        settle_frame_colour(f->fill_scheme, f->fill_color, scheme, map);
        settle_frame_colour(f->line_scheme, f->line_color, scheme, map);
    }
    static constexpr ThemeColorSlot kAccents[] = {ThemeColorSlot::Accent1, ThemeColorSlot::Accent2,
                                                  ThemeColorSlot::Accent3, ThemeColorSlot::Accent4,
                                                  ThemeColorSlot::Accent5, ThemeColorSlot::Accent6};
    for (ChartSeries& s : chart.series) {
        if (s.scheme_color && scheme)
            if (auto c = resolve_scheme_color(*s.scheme_color, *scheme, map)) s.color = *c;
        s.scheme_color.reset();
    }
    if (!scheme) return;
    // The accents stand in order for the series (or, varied, for the points) without one.
    for (size_t k = 0; k < chart.accents.size() && k < std::size(kAccents); ++k)
        if (const auto it = scheme->colors.find(kAccents[k]); it != scheme->colors.end())
            chart.accents[k] = it->second;
}

std::string chart_summary_text(const Chart& chart) {
    std::vector<std::string> lines;
    if (!chart.title.empty()) lines.push_back(chart.title);
    const std::vector<std::string>* categories = nullptr;
    for (const auto& s : chart.series)
        if (!s.categories.empty()) {
            categories = &s.categories;
            break;
        }
    if (categories) lines.push_back(fmt::format("{}", fmt::join(*categories, ", ")));
    for (const auto& s : chart.series) {
        std::vector<std::string> values;
        for (const auto& v : s.values)
            if (v) values.push_back(fmt::format("{}", *v));
        lines.push_back(values.empty() ? s.name
                                       : fmt::format("{}: {}", s.name, fmt::join(values, ", ")));
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
}

} // namespace office_kiln::core
