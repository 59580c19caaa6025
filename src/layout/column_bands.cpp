#include "layout/column_bands.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "layout/span_metrics.hpp"
#include "text/bidi.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln::layout {

namespace {

// A page of more rows than this is not searched: every row may start a band, and each try
// reads the rows below it.
constexpr size_t kMaxRows = 1500;
// A white strip across the whole page this many lines high ends any band.
constexpr float kBandBreak = 2.5f;
// The narrowest gutter, in lines: a line of code may run into the gutter beside it, leaving
// less than the gap the columns were set with.
constexpr float kLeastGutter = 0.4f;

struct Interval {
    float lo, hi;
};

struct Row {
    float centre = 0;          // the height of the centre of its first span
    bool in_table = false;     // a span of it stands in a detected table
    std::vector<size_t> inked; // spans with visible text, by x
    std::vector<size_t> blank; // spans of blanks, placed with the row by their centre
    float top = -std::numeric_limits<float>::infinity();
    float bottom = std::numeric_limits<float>::infinity();
    float left = std::numeric_limits<float>::infinity();
    float right = -std::numeric_limits<float>::infinity();
    std::vector<Interval> free; // x ranges no span of the row covers, at least a gutter wide
};

struct Band {
    size_t first = 0, end = 0;     // rows [first, end)
    std::vector<Interval> gutters; // left to right
    float left = 0, right = 0;     // the text's extent
    bool list = false;
};

float right_of(const TextSpan& s) {
    return s.x + s.width;
}

bool finite_box(const TextSpan& s) {
    return std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.width) &&
           std::isfinite(s.height) && std::isfinite(s.x + s.width) && std::isfinite(s.y + s.height);
}

bool inked(const TextSpan& s) {
    return s.width > 0 && s.height > 0 && detail::has_visible_text(s.text);
}

// Turned text has no rows and columns of this kind; a rotation that is no number is no level
// line either.
bool turned(const TextSpan& s) {
    return s.upside_down || !(std::fabs(s.rotation) <= 0.5f);
}

// Names begin with a letter; line numbers, values and the lines of a code listing set in
// columns mostly do not.
bool starts_with_letter(std::string_view text) {
    const unsigned char c = text.empty() ? 0 : static_cast<unsigned char>(text.front());
    return std::isalpha(c) || c >= 0x80;
}

// Words of two letters or more: the dots of a leader and the page numbers of an index entry
// are none.
size_t word_count(std::string_view text) {
    size_t words = 0, letters = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            words += letters >= 2;
            letters = 0;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        letters += std::isalpha(c) || c >= 0xC0;
    }
    return words;
}

std::vector<Interval> intersect(const std::vector<Interval>& a, const std::vector<Interval>& b,
                                float least) {
    std::vector<Interval> out;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const float lo = std::max(a[i].lo, b[j].lo), hi = std::min(a[i].hi, b[j].hi);
        if (hi - lo >= least) out.push_back({lo, hi});
        (a[i].hi < b[j].hi ? i : j)++;
    }
    return out;
}

// The free ranges strictly inside [left, right]: text stands on both sides of them.
std::vector<Interval> interior(const std::vector<Interval>& free, float left, float right) {
    std::vector<Interval> out;
    for (const Interval& v : free)
        if (v.lo > left && v.hi < right) out.push_back(v);
    return out;
}

// Whether the span's centre stands inside the box of a detected table.
bool in_a_table(const TextSpan& s, std::span<const structure::ExtractedTable> tables) {
    const float cx = s.x + 0.5f * s.width, cy = s.y + 0.5f * s.height;
    return std::any_of(tables.begin(), tables.end(), [&](const structure::ExtractedTable& t) {
        return t.bbox && cx >= t.bbox->x && cx <= t.bbox->x + t.bbox->width && cy >= t.bbox->y &&
               cy <= t.bbox->y + t.bbox->height;
    });
}

// The column of an x among the gutters: 0 left of the first one.
size_t column_of(float x, const std::vector<Interval>& gutters) {
    size_t c = 0;
    while (c < gutters.size() && x >= 0.5f * (gutters[c].lo + gutters[c].hi)) ++c;
    return c;
}

class BandFinder {
public:
    BandFinder(std::span<const TextSpan> spans, std::vector<Row> rows, float h)
        : spans_(spans), rows_(std::move(rows)), h_(h) {}

    const std::vector<Row>& rows() const { return rows_; }

    // The band that starts at row `first` with at least `columns` columns, when its rows read
    // as such columns. `examined` grows by the rows tried.
    std::optional<Band> band_at(size_t first, size_t columns, size_t& examined) const {
        const Row& start = rows_[first];
        // The cells of a detected table read across its rows, however wordy or sorted they are.
        if (start.in_table) return std::nullopt;
        std::vector<Interval> free = start.free;
        float left = start.left, right = start.right;
        size_t end = first + 1;
        for (; end < rows_.size(); ++end) {
            const Row& r = rows_[end];
            if (r.in_table || rows_[end - 1].bottom - r.top > kBandBreak * h_) break;
            std::vector<Interval> next = intersect(free, r.free, gutter_width());
            const float l = std::min(left, r.left), rr = std::max(right, r.right);
            if (interior(next, l, rr).size() + 1 < columns) break;
            free = std::move(next);
            left = l;
            right = rr;
        }
        examined += end - first;
        Band band{first, end, interior(free, left, right), left, right, false};
        if (band.gutters.size() + 1 < columns) return std::nullopt;
        if (!ends_cleanly(band, first) || (end < rows_.size() && !ends_cleanly(band, end)))
            return std::nullopt;
        if (is_prose(band)) return band;
        if (is_sorted_list(band)) {
            band.list = true;
            return band;
        }
        return std::nullopt;
    }

    // The band's rows cut where a line stands alone in one column with wide white strips across
    // the page above and below it: a heading between two bands of the same columns.
    std::vector<std::pair<size_t, size_t>> cut_at_lone_lines(const Band& band) const {
        std::vector<std::pair<size_t, size_t>> parts;
        if (band.list) return {{band.first, band.end}};
        std::vector<float> gaps;
        for (size_t r = band.first + 1; r < band.end; ++r) gaps.push_back(gap_above(r));
        const float usual = gaps.empty() ? 0.0f : std::max(detail::upper_median(gaps), 0.0f);
        const float wide = usual + 0.4f * h_;
        // A line at the band's top or foot (a title over one column, a page number under
        // one) only needs the strip on its inner side.
        const auto cut_before = [&](size_t r) { return r == band.first || gap_above(r) >= wide; };
        const auto cut_after = [&](size_t r) {
            return r + 1 == band.end || gap_above(r + 1) >= wide;
        };
        // Some row of a run has text outside column c exactly when the run's lowest column
        // with text lies left of c or its highest right of c: the extremes of the rows below
        // each row, and of the rows since the last cut, answer it for every row at once.
        const size_t n = band.end - band.first;
        constexpr size_t kNone = std::numeric_limits<size_t>::max();
        std::vector<size_t> low(n, kNone), high(n, 0);
        for (size_t k = 0; k < n; ++k)
            for (size_t i : rows_[band.first + k].inked) {
                const size_t c = column_of(centre_x(i), band.gutters);
                low[k] = std::min(low[k], c);
                high[k] = std::max(high[k], c);
            }
        std::vector<size_t> low_below(n + 1, kNone), high_below(n + 1, 0);
        for (size_t k = n; k-- > 0;) {
            low_below[k] = std::min(low[k], low_below[k + 1]);
            high_below[k] = std::max(high[k], high_below[k + 1]);
        }
        const auto other_than = [&](size_t lo, size_t hi, size_t c) {
            return lo != kNone && (lo < c || hi > c);
        };
        size_t from = band.first;
        size_t low_since = kNone, high_since = 0; // over rows [from, r)
        for (size_t r = band.first; r < band.end; ++r) {
            const size_t k = r - band.first;
            const std::optional<size_t> alone =
                cut_before(r) && cut_after(r) ? sole_column(rows_[r], band.gutters) : std::nullopt;
            const bool cut =
                alone && (r == band.first || other_than(low_since, high_since, *alone)) &&
                (r + 1 == band.end || other_than(low_below[k + 1], high_below[k + 1], *alone));
            if (!cut) {
                low_since = std::min(low_since, low[k]);
                high_since = std::max(high_since, high[k]);
                continue;
            }
            if (from < r) parts.emplace_back(from, r);
            parts.emplace_back(r, r + 1);
            from = r + 1;
            low_since = kNone;
            high_since = 0;
        }
        if (from < band.end) parts.emplace_back(from, band.end);
        return parts;
    }

    // The spans of rows [first, end) column by column, each column's rows from the top down.
    std::vector<size_t> read_down(size_t first, size_t end,
                                  const std::vector<Interval>& gutters) const {
        std::vector<size_t> out;
        for (size_t c = 0; c <= gutters.size(); ++c)
            for (size_t r = first; r < end; ++r) {
                std::vector<size_t> cell;
                for (size_t i : rows_[r].inked)
                    if (column_of(centre_x(i), gutters) == c) cell.push_back(i);
                for (size_t i : rows_[r].blank)
                    if (column_of(centre_x(i), gutters) == c) cell.push_back(i);
                std::stable_sort(cell.begin(), cell.end(),
                                 [&](size_t a, size_t b) { return spans_[a].x < spans_[b].x; });
                out.insert(out.end(), cell.begin(), cell.end());
            }
        return out;
    }

private:
    float gutter_width() const { return kLeastGutter * h_; }

    float centre_x(size_t i) const { return spans_[i].x + 0.5f * spans_[i].width; }

    float gap_above(size_t r) const { return rows_[r - 1].bottom - rows_[r].top; }

    // Whether the band may end above row `r`: at the page's first row, at a white strip across
    // the page wider than the lines' leading, or at lines that run across one of its gutters
    // (a heading, a caption, a note across the page). A line set close to the band that runs
    // into a gutter between lines of the columns, lines with text on both sides of a gutter
    // (an entry of an index a little too long), leaves the columns going on past it, and the
    // band is but a piece of them.
    bool ends_cleanly(const Band& band, size_t r) const {
        if (r == 0 || gap_above(r) >= 0.8f * h_) return true;
        // A table's edge ends a band as a heading across the page does.
        if (rows_[r == band.first ? r - 1 : r].in_table) return true;
        const size_t edge = r == band.first ? r - 1 : r;
        if (!crosses_gutter(rows_[edge], band)) return false;
        const bool up = r == band.first;
        if (up ? edge == 0 : edge + 1 == rows_.size()) return true;
        const size_t beyond = up ? edge - 1 : edge + 1;
        const float gap = up ? gap_above(edge) : gap_above(beyond);
        return gap >= 0.8f * h_ || crosses_gutter(rows_[beyond], band) ||
               sole_column(rows_[beyond], band.gutters).has_value();
    }

    bool crosses_gutter(const Row& row, const Band& band) const {
        for (size_t i : row.inked)
            for (const Interval& g : band.gutters) {
                const float middle = 0.5f * (g.lo + g.hi);
                if (spans_[i].x < middle && right_of(spans_[i]) > middle) return true;
            }
        return false;
    }

    std::optional<size_t> sole_column(const Row& row, const std::vector<Interval>& gutters) const {
        std::optional<size_t> column;
        for (size_t i : row.inked) {
            const size_t c = column_of(centre_x(i), gutters);
            if (column && *column != c) return std::nullopt;
            column = c;
        }
        return column;
    }

    // Per column: its lines (left edge, right edge, characters), one per row it has text in.
    struct Line {
        float left, right;
        size_t chars;
        std::string text;
    };
    std::vector<std::vector<Line>> column_lines(const Band& band) const {
        std::vector<std::vector<Line>> columns(band.gutters.size() + 1);
        for (size_t r = band.first; r < band.end; ++r) {
            std::vector<Line> here(columns.size(), Line{std::numeric_limits<float>::infinity(),
                                                        -std::numeric_limits<float>::infinity(),
                                                        0,
                                                        {}});
            for (size_t i : rows_[r].inked) {
                Line& l = here[column_of(centre_x(i), band.gutters)];
                l.left = std::min(l.left, spans_[i].x);
                l.right = std::max(l.right, right_of(spans_[i]));
                l.chars += detail::trimmed_char_count(spans_[i].text);
                if (!l.text.empty()) l.text += ' ';
                l.text += util::trim_unicode(spans_[i].text);
            }
            for (size_t c = 0; c < columns.size(); ++c)
                if (here[c].chars > 0) columns[c].push_back(std::move(here[c]));
        }
        return columns;
    }

    // Columns of running text: of like widths, every column but the last of three lines or
    // more, their lines starting at one edge and most of them filling the column.
    bool is_prose(const Band& band) const {
        // The room between the gutters, the last column's too, however short it runs.
        float widest = 0, narrowest = std::numeric_limits<float>::infinity();
        for (size_t c = 0; c <= band.gutters.size(); ++c) {
            const float lo = c == 0 ? band.left : band.gutters[c - 1].hi;
            const float hi = c == band.gutters.size() ? band.right : band.gutters[c].lo;
            widest = std::max(widest, hi - lo);
            narrowest = std::min(narrowest, hi - lo);
        }
        if (!(narrowest >= 0.6f * widest)) return false;
        // Set flush left and justified: lines start at their column's edge but for the
        // indents of paragraphs, and most of them reach its other edge too; they hold words, not
        // values. Counted over the band, as a column may hold a display or a few lines of code:
        // cells of a table that grow, or are centred, are no such lines.
        const auto columns = column_lines(band);
        size_t counted = 0, at_left = 0, full = 0, worded = 0;
        for (size_t c = 0; c < columns.size(); ++c) {
            const auto& lines = columns[c];
            if (lines.empty() || (c + 1 < columns.size() && lines.size() < 3)) return false;
            if (lines.size() < 3) continue;
            float left = std::numeric_limits<float>::infinity(), right = -left;
            size_t chars = 0;
            for (const Line& l : lines) {
                left = std::min(left, l.left);
                right = std::max(right, l.right);
                chars += l.chars;
            }
            if (float(chars) < 12.0f * float(lines.size())) return false;
            counted += lines.size();
            for (const Line& l : lines) {
                const bool starts = l.left <= left + 0.5f * h_;
                at_left += starts;
                full += starts && l.right >= right - h_;
                worded += word_count(l.text) >= 3;
            }
        }
        return 10 * at_left >= 7 * counted && 2 * full >= counted && 2 * worded >= counted;
    }

    // Short entries, one to a line and column, left-aligned, that are in order read down each
    // column and on into the next, and out of order read across: a list of names set in
    // columns, not a table, whose rows read across.
    bool is_sorted_list(const Band& band) const {
        const auto columns = column_lines(band);
        if (columns.size() < 3) return false;
        size_t entries = 0;
        for (const auto& lines : columns) {
            if (lines.size() < 5) return false;
            float left = std::numeric_limits<float>::infinity();
            for (const Line& l : lines) left = std::min(left, l.left);
            size_t at_left = 0;
            for (const Line& l : lines) {
                if (l.chars > 32 || std::count(l.text.begin(), l.text.end(), ' ') > 2 ||
                    !starts_with_letter(l.text))
                    return false;
                at_left += l.left <= left + h_;
            }
            if (10 * at_left < 9 * lines.size()) return false;
            entries += lines.size();
        }
        const auto key = [](std::string_view text) {
            std::string k;
            for (unsigned char ch : text) k += char(std::tolower(ch));
            return k;
        };
        std::vector<std::string> down;
        for (const auto& lines : columns)
            for (const Line& l : lines) down.push_back(key(l.text));
        std::vector<std::string> across;
        for (size_t r = band.first; r < band.end; ++r) {
            std::vector<std::string> cells(columns.size());
            for (size_t i : rows_[r].inked) {
                std::string& cell = cells[column_of(centre_x(i), band.gutters)];
                if (!cell.empty()) cell += ' ';
                cell += util::trim_unicode(spans_[i].text);
            }
            for (const std::string& cell : cells)
                if (!cell.empty()) across.push_back(key(cell));
        }
        const auto falls = [](const std::vector<std::string>& v) {
            size_t n = 0;
            for (size_t i = 1; i < v.size(); ++i) n += v[i] < v[i - 1];
            return n;
        };
        // Each name listed once: a column that repeats its entries (the labels of a figure drawn
        // in every row of a table) lists nothing.
        for (size_t i = 1; i < down.size(); ++i)
            if (down[i] == down[i - 1]) return false;
        const size_t down_falls = falls(down), across_falls = falls(across);
        return 20 * down_falls <= entries && across_falls >= 3 * down_falls + 3;
    }

    std::span<const TextSpan> spans_;
    std::vector<Row> rows_;
    float h_;
};

} // namespace

std::optional<std::vector<ColumnBandRegion>>
find_column_bands(std::span<const TextSpan> spans,
                  std::span<const structure::ExtractedTable> tables) {
    std::vector<size_t> ink, blank, aside;
    size_t right_to_left = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        const TextSpan& s = spans[i];
        if (!finite_box(s)) return std::nullopt;
        if (!inked(s)) {
            blank.push_back(i);
            continue;
        }
        // A few turned spans (a stamp up the margin, a rotated label) are set aside in a region
        // of their own; a page with more of them is not one of level rows.
        if (turned(s)) {
            aside.push_back(i);
            continue;
        }
        right_to_left += text::has_rtl_char(s.text);
        ink.push_back(i);
    }
    // Columns of Hebrew or Arabic text read from the right; they are left to the orderings that
    // know the page's direction.
    if (ink.size() < 12 || 20 * right_to_left >= ink.size() || 10 * aside.size() > ink.size())
        return std::nullopt;
    std::vector<float> heights;
    for (size_t i : ink) heights.push_back(spans[i].height);
    const float h = std::max(detail::upper_median(heights), 1.0f);
    float page_left = std::numeric_limits<float>::infinity(), page_right = -page_left;
    for (size_t i : ink) {
        page_left = std::min(page_left, spans[i].x);
        page_right = std::max(page_right, right_of(spans[i]));
    }

    const auto centre_y = [&](size_t i) { return spans[i].y + 0.5f * spans[i].height; };
    std::stable_sort(ink.begin(), ink.end(),
                     [&](size_t a, size_t b) { return centre_y(a) > centre_y(b); });
    std::vector<Row> rows;
    for (size_t i : ink) {
        if (rows.empty() || centre_y(i) < rows.back().centre - 0.5f * h) {
            if (rows.size() == kMaxRows) return std::nullopt;
            rows.emplace_back();
            rows.back().centre = centre_y(i);
        }
        Row& r = rows.back();
        r.in_table = r.in_table || in_a_table(spans[i], tables);
        r.inked.push_back(i);
        r.top = std::max(r.top, spans[i].y + spans[i].height);
        r.bottom = std::min(r.bottom, spans[i].y);
        r.left = std::min(r.left, spans[i].x);
        r.right = std::max(r.right, right_of(spans[i]));
    }
    if (rows.size() < 5) return std::nullopt;
    const float least_gutter = kLeastGutter * h;
    for (Row& r : rows) {
        std::stable_sort(r.inked.begin(), r.inked.end(),
                         [&](size_t a, size_t b) { return spans[a].x < spans[b].x; });
        // A fortieth of a line at each end of a span: glyphs of touching spans may overlap that
        // much without closing a gutter.
        const float overlap = 0.025f * h;
        float reach = page_left;
        for (size_t i : r.inked) {
            const float lo = spans[i].x + overlap, hi = right_of(spans[i]) - overlap;
            if (lo - reach >= least_gutter) r.free.push_back({reach, lo});
            reach = std::max(reach, hi);
        }
        if (page_right - reach >= least_gutter) r.free.push_back({reach, page_right});
    }
    // Blank spans join the row nearest their centre. The rows run down the page by their
    // centres, and a row's box reaches past a neighbour's only by a tall span of it, so the
    // nearest box is found among the rows a few places either side of where the blank's centre
    // falls; were it farther (a tall initial), the blank still joins a row close by.
    for (size_t i : blank) {
        const float c = centre_y(i);
        const size_t at = size_t(std::partition_point(rows.begin(), rows.end(),
                                                      [&](const Row& r) { return r.centre > c; }) -
                                 rows.begin());
        constexpr size_t kReach = 3;
        size_t best = 0;
        float best_distance = std::numeric_limits<float>::infinity();
        for (size_t r = at > kReach ? at - kReach : 0; r < std::min(rows.size(), at + kReach);
             ++r) {
            const float d = c > rows[r].top ? c - rows[r].top
                                            : (c < rows[r].bottom ? rows[r].bottom - c : 0.0f);
            if (d < best_distance) {
                best_distance = d;
                best = r;
            }
        }
        rows[best].blank.push_back(i);
    }

    const BandFinder finder(spans, std::move(rows), h);
    const std::vector<Row>& all = finder.rows();
    std::vector<ColumnBandRegion> regions;
    bool any = false;
    // Rows outside the bands gather into regions the other orderings read.
    const auto add_row = [&](size_t r) {
        if (regions.empty() || regions.back().ordered) regions.push_back({{}, false});
        auto& out = regions.back().positions;
        out.insert(out.end(), all[r].inked.begin(), all[r].inked.end());
        out.insert(out.end(), all[r].blank.begin(), all[r].blank.end());
    };
    // Every row may start a band and each try reads the rows below it: a long table of aligned
    // columns that are neither prose nor a list would be read again from each of its rows.
    // Past this many rows read, the rest of the page is left to the other orderings.
    const size_t budget = 32 * all.size() + 1024;
    size_t examined = 0;
    for (size_t r = 0; r < all.size();) {
        std::optional<Band> band;
        if (examined <= budget) band = finder.band_at(r, 3, examined);
        if (!band) {
            add_row(r);
            ++r;
            continue;
        }
        any = true;
        for (const auto& [first, end] : finder.cut_at_lone_lines(*band))
            regions.push_back({finder.read_down(first, end, band->gutters), true});
        r = band->end;
    }
    if (!any) return std::nullopt;
    if (!aside.empty()) regions.push_back({std::move(aside), false});
    return regions;
}

} // namespace pdf_kiln::layout
