#include "converters/office/sheet_pages.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "converters/office/font_mapping.hpp"
#include "converters/office/page_margins.hpp"
#include "converters/office_layout.hpp"
#include "xlsx/write_parts.hpp"

namespace pdf_kiln::converters {

namespace oi = office_kiln;
using writer::PageBuilder;

namespace {

// The face a sheet's cells are set in: its workbook's default font where the conversion has
// registered an installed face for it, else Helvetica. Characters the face lacks are drawn by
// the fallback faces, one by one.
std::string sheet_face(const oi::SheetPrint& print) {
    if (!print.font_name || !OfficeFontScope::current().registered.contains(*print.font_name))
        return "Helvetica";
    return *print.font_name;
}

// The widest a column sized from its text (a sheet that gives no widths) grows.
constexpr float kWidestTextColumn = 300;
// How often fitting to pages shrinks the scale a little more before it settles.
constexpr int kFitSteps = 60;

// Sizes that add up to a band's room within rounding still fit it.
constexpr float kBandSlack = 0.01f;
// The rows of a page are planned a hair inside its room: rows that fill it exactly, added up in
// another order, must not pass the bottom margin and start a page of their own.
constexpr float kHair = 0.05f;
// Far past the cells, a chart keeps to this many rows below them, as far down as the workbook's
// reader measures a sheet: a place or a size any further (a hostile absolute anchor's) costs no
// more rows to plan.
constexpr float kFarthestChartRow = 4096;
// As far, in columns past a block's first, as a chart standing where no cells are is looked for.
constexpr size_t kFarthestChartColumn = 4096;

// Whether a band that holds `used` already ends before a size `size` that is `forced` to start
// one or does not fit its `room`; a band always takes its first size.
bool ends_band(float used, float size, bool forced, float room) {
    return used > 0 && (forced || used + size > room + kBandSlack);
}

// The end of the band of `sizes` that starts at index `start` (below their size) with room
// `room`: as many as fit it (at least one), a band also ending before every index `forced`
// marks. A caller that needs one band from the middle asks for it alone, so its cost does not
// grow with the sizes after it.
size_t band_end(const std::vector<float>& sizes, const std::vector<bool>& forced, size_t start,
                float room) {
    float used = sizes[start];
    for (size_t i = start + 1; i < sizes.size(); ++i) {
        if (ends_band(used, sizes[i], i < forced.size() && forced[i], room)) return i;
        used += sizes[i];
    }
    return sizes.size();
}

// Splits `sizes` into bands, each as many as fit its room (at least one), a band also
// starting at every index `forced` marks; `room_of(band, start)` is the room of the band-th
// band starting at index `start`.
template <class Room>
std::vector<size_t> bands_of(const std::vector<float>& sizes, const std::vector<bool>& forced,
                             Room room_of) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < sizes.size();) {
        starts.push_back(i);
        i = band_end(sizes, forced, i, room_of(starts.size() - 1, i));
    }
    return starts;
}

std::vector<size_t> bands_of(const std::vector<float>& sizes, float first_room, float room) {
    return bands_of(sizes, {}, [&](size_t band, size_t) { return band == 0 ? first_room : room; });
}

// The columns that print, in order, and their full-size widths in points.
struct PrintedColumns {
    std::vector<size_t> index;
    std::vector<float> width;
    size_t end = 0; // the column after the last one looked at: the print's last or the cells'
};

// The columns from `first_column` up to `end_column` or the widest of the rows' stored cells,
// whichever comes first; with `reach`, up to at least there (still short of `end_column`),
// those past the cells as wide as the sheet sets them.
PrintedColumns printed_columns(PageBuilder& pb, const oi::IrTable& t, size_t first_column,
                               size_t end_column, size_t first_row, size_t end_row,
                               size_t reach = 0) {
    size_t cells = 0; // the widest of the rows' stored cells
    for (size_t r = first_row; r < end_row; ++r) cells = std::max(cells, t.rows[r].cells.size());
    const size_t end = std::min(end_column, std::max(reach, cells));
    const auto& twips = t.column_widths_twips;
    PrintedColumns out;
    out.end = end;
    for (size_t c = first_column; c < end; ++c) {
        float width = kDefaultSheetColumn;
        if (!twips.empty()) {
            if (c < twips.size() && twips[c] == 0) continue; // hidden
            if (c < twips.size()) width = float(twips[c]) / 20;
        } else if (c < cells) {
            // A sheet that gives no widths: each column as wide as its widest text (no row
            // holds a column past the widest row's).
            for (size_t r = first_row; r < end_row; ++r) {
                if (c >= t.rows[r].cells.size()) continue;
                const std::string text = ir_blocks_plain_text(t.rows[r].cells[c].content);
                const float w = pb.drawn_width(pb.font_name, text, pb.font_size) + 12;
                width = std::min(std::max(width, w), kWidestTextColumn);
            }
        }
        out.index.push_back(c);
        out.width.push_back(width);
    }
    return out;
}

// The columns the sheet repeats left of every page (print titles), and what they take.
struct TitleColumns {
    std::vector<size_t> index;
    std::vector<float> width; // full size
    size_t end = 0;           // the table's first column after them
    // The width (full size) of the row headings, column 0, that lead every band; 0 for none.
    float lead = 0;
};

TitleColumns title_columns(const PrintedColumns& all, const oi::SheetPrint& print) {
    TitleColumns out;
    out.end = print.title_end_column;
    for (size_t i = 0; i < all.index.size(); ++i)
        if (all.index[i] >= print.title_first_column && all.index[i] < print.title_end_column) {
            out.index.push_back(all.index[i]);
            out.width.push_back(all.width[i]);
        }
    return out;
}

// The column bands at `scale`: each as many columns as fit the room, a band also starting at
// each manual break; a band that starts past the title columns has them put before its own
// and its room shrinks by them. `titles` may be empty.
std::vector<SheetBand> bands_at(const PrintedColumns& columns, float scale, float room,
                                bool gridlines = false, const oi::SheetPrint* print = nullptr,
                                const TitleColumns* titles = nullptr) {
    std::vector<float> widths;
    for (float w : columns.width) widths.push_back(std::min(w * scale, room));
    std::vector<bool> forced(widths.size(), false);
    if (print) {
        size_t k = 0;
        for (size_t i = 0; i < columns.index.size(); ++i) {
            bool hit = false;
            while (k < print->column_breaks.size() && print->column_breaks[k] <= columns.index[i]) {
                hit = true;
                ++k;
            }
            forced[i] = hit;
        }
    }
    float title_width = 0;
    if (titles)
        for (float w : titles->width) title_width += w * scale;
    auto has_titles = [&](size_t start) {
        return titles && !titles->index.empty() && columns.index[start] >= titles->end;
    };
    // Title columns never take more than half the page, nor the headings a quarter.
    title_width = std::min(title_width, room / 2);
    const float lead = titles ? std::min(titles->lead * scale, room / 4) : 0;
    const std::vector<size_t> starts = bands_of(widths, forced, [&](size_t, size_t start) {
        return (has_titles(start) ? room - title_width : room) - lead;
    });
    std::vector<SheetBand> bands;
    for (size_t b = 0; b < starts.size(); ++b) {
        const size_t end = b + 1 < starts.size() ? starts[b + 1] : widths.size();
        SheetBand band;
        band.gridlines = gridlines;
        if (lead > 0) {
            band.columns.push_back(0);
            band.widths.push_back(lead);
        }
        if (has_titles(starts[b]))
            for (size_t i = 0; i < titles->index.size(); ++i) {
                band.columns.push_back(titles->index[i]);
                band.widths.push_back(std::min(titles->width[i] * scale, room / 2));
            }
        for (size_t i = starts[b]; i < end; ++i) {
            band.columns.push_back(columns.index[i]);
            band.widths.push_back(widths[i]);
        }
        bands.push_back(std::move(band));
    }
    return bands;
}

// Each row's height: the tallest it is in any band, as a sheet's row is one height across.
std::vector<float> row_heights(PageBuilder& pb, const oi::IrTable& t, size_t first, size_t end,
                               const std::vector<SheetBand>& bands, float scale) {
    std::vector<float> heights(end - first, 0);
    for (const SheetBand& band : bands) {
        const std::vector<float> h = measure_sheet_rows(pb, t.rows, first, end, band, scale);
        for (size_t i = 0; i < h.size() && i < heights.size(); ++i)
            heights[i] = std::max(heights[i], h[i]);
    }
    return heights;
}

float sum(const std::vector<float>& v) {
    float total = 0;
    for (float x : v) total += x;
    return total;
}

// The scale the sheet prints at: its own, or the largest that fits its columns into the
// pages across and its rows into the pages down it asks for (row heights taken to shrink with
// the scale). The sheet's charts print with it: it reaches across to `chart_right` and down to
// `chart_foot` (full size, from its first column and row), the rows past the cells
// `default_row` tall each.
float print_scale(PageBuilder& pb, const oi::IrTable& t, const oi::SheetPrint& print,
                  const PrintedColumns& columns, size_t first, size_t end, float room_w,
                  float room_h, float chart_right, float chart_foot, float default_row) {
    if (!print.fit_to_pages)
        return std::clamp(float(print.scale_percent) / 100, kSmallestSheetScale, 4.0f);
    float scale = 1;
    if (print.fit_width_pages > 0) {
        const float total = std::max(sum(columns.width), chart_right);
        if (total > 0) scale = std::min(scale, float(print.fit_width_pages) * room_w / total);
        for (int i = 0; i < kFitSteps && scale > kSmallestSheetScale &&
                        bands_at(columns, scale, room_w).size() > print.fit_width_pages;
             ++i)
            scale *= 0.97f;
    }
    if (print.fit_height_pages > 0) {
        std::vector<float> full = row_heights(pb, t, first, end, bands_at(columns, 1, room_w), 1);
        if (const float below = chart_foot - sum(full); below > 0)
            full.resize(full.size() +
                            size_t(std::min(std::ceil(below / default_row), kFarthestChartRow)),
                        default_row);
        const float total = sum(full);
        // The room the page plan fills, so that rows fitted to it exactly stay on it.
        const float room = std::max(room_h - kHair, 1.0f);
        if (total > 0) scale = std::min(scale, float(print.fit_height_pages) * room / total);
        auto pages_at = [&](float s) {
            std::vector<float> h = full;
            for (float& x : h) x *= s;
            return sheet_row_bands(h, room, room).size();
        };
        for (int i = 0; i < kFitSteps && scale > kSmallestSheetScale &&
                        pages_at(scale) > print.fit_height_pages;
             ++i)
            scale *= 0.97f;
    }
    return std::max(scale, kSmallestSheetScale);
}

} // namespace

size_t sheet_row_band_end(const std::vector<float>& heights, size_t start, float room) {
    return band_end(heights, {}, start, room);
}

std::vector<size_t> sheet_column_bands(const std::vector<float>& widths, float room) {
    return bands_of(widths, room, room);
}

std::vector<size_t> sheet_row_bands(const std::vector<float>& heights, float first_room,
                                    float room) {
    return bands_of(heights, first_room, room);
}

namespace {

// Whether a cell makes its page worth printing: text or a border. A fill alone does not, as
// a spreadsheet leaves out pages that only shade cells.
bool shows_anything(const oi::IrTableCell& cell) {
    return cell.border || !ir_blocks_plain_text(cell.content).empty();
}

// The row of column letters printed atop every page of a sheet with headings, as a table of
// that one row; empty without headings.
using HeadingRow = std::vector<oi::IrTableRow>;

constexpr float kEmuPerPointF = 12700;

// A sheet's row with nothing of its own to size it, in points at full size, where the sheet
// does not give its default height.
constexpr float kDefaultSheetRowHeight = 15;

// A chart of a block: its frame in full-size points from the corner of the block's first
// printed row and column, the rows (from the block's first) it stands over, [first, end), and
// where its pages set it.
struct SheetChart {
    const oi::IrTextBox* box = nullptr;
    float x = 0, y = 0, width = 0, height = 0;
    size_t first = 0, end = 0;
    size_t band = 0; // the column band whose pages hold its left edge
    float shift = 0; // how far left of its place on the block that band's pages set it
    // Where the block's edges cut the chart: the part of its frame that prints (see
    // SheetChartPlace); its place above is then that part's.
    std::optional<std::array<float, 4>> visible;
};

// The height the sheet sets a row to, full size; one it sets none for is `default_row` tall.
float set_height(const oi::IrTableRow& row, float default_row) {
    return row.height_twips ? float(*row.height_twips) / 20 : default_row;
}

// The edges of a block, full size from its corner: where its columns and its rows end, where
// known, and whether its first column and row cut into the sheet (a print area starting right
// of or below the sheet's corner).
struct BlockEdges {
    std::optional<float> right, foot;
    bool cuts_left = false, cuts_top = false;
};

// The block's charts. The sheet places them from the corner of its stored cells, and a print
// area may start below and right of that corner: each is measured from the block's own corner,
// `offset_x` and `offset_y` (full size) away from the sheet's. A chart wholly outside the block
// is not its to print, and one crossing its edges prints only inside them, as a spreadsheet
// prints nothing outside its print area. A chart prints with the first block it stands in,
// once: `placed` marks those taken.
std::vector<SheetChart> block_charts(const std::vector<const oi::IrTextBox*>& boxes,
                                     std::vector<bool>& placed, const BlockEdges& edges,
                                     float offset_x, float offset_y) {
    std::vector<SheetChart> out;
    if (boxes.empty()) return out;
    placed.resize(boxes.size(), false);
    for (size_t k = 0; k < boxes.size(); ++k) {
        if (placed[k]) continue;
        const oi::IrTextBox* box = boxes[k];
        SheetChart c;
        c.box = box;
        c.x = float(box->x_emu.value_or(0)) / kEmuPerPointF - offset_x;
        c.y = float(box->y_emu.value_or(0)) / kEmuPerPointF - offset_y;
        c.height = float(box->height_emu.value_or(0)) / kEmuPerPointF;
        c.width = float(box->width_emu.value_or(0)) / kEmuPerPointF;
        if (c.x + c.width <= 0 || c.y + c.height <= 0 || (edges.right && c.x >= *edges.right) ||
            (edges.foot && c.y >= *edges.foot))
            continue;
        const float left = edges.cuts_left ? std::max(c.x, 0.0f) : c.x;
        const float top = edges.cuts_top ? std::max(c.y, 0.0f) : c.y;
        const float right = edges.right ? std::min(c.x + c.width, *edges.right) : c.x + c.width;
        const float foot = edges.foot ? std::min(c.y + c.height, *edges.foot) : c.y + c.height;
        // Cut to nothing (a block of hidden rows or columns): none of it prints.
        if (!(right > left && foot > top)) continue;
        if (c.width > 0 && c.height > 0 &&
            (left > c.x || top > c.y || right < c.x + c.width || foot < c.y + c.height)) {
            c.visible = {(left - c.x) / c.width, (top - c.y) / c.height, (right - c.x) / c.width,
                         (foot - c.y) / c.height};
            c.x = left;
            c.y = top;
            c.width = right - left;
            c.height = foot - top;
        }
        placed[k] = true;
        out.push_back(c);
    }
    return out;
}

// The rows a chart stands over, from the tops of the block's rows at full size (`tops`, one
// more than the rows); rows past them take `default_row` each.
void chart_rows_of(SheetChart& c, const std::vector<float>& tops, float default_row) {
    const auto row_at = [&](float y) {
        // The first row whose foot is below `y`.
        const auto it = std::upper_bound(tops.begin() + 1, tops.end(), y);
        if (it != tops.end()) return size_t(it - (tops.begin() + 1));
        return tops.size() - 1 +
               size_t(std::clamp((y - tops.back()) / default_row, 0.0f, kFarthestChartRow));
    };
    c.first = row_at(c.y);
    c.end = std::max(row_at(c.y + c.height - 0.01f) + 1, c.first + 1);
}

// What was drawn on page `page` from element `from` up to `to` moved after everything drawn
// since: charts placed before their page's cells (the page plan gives them their place first)
// then cover the cells under them, as a spreadsheet prints them. Nothing when the cursor has
// left that page.
void raise_drawn(PageBuilder& pb, size_t page, size_t from, size_t to) {
    if (pb.page_index != page) return;
    auto& elements = pb.page().elements;
    if (!(from < to && to <= elements.size())) return;
    std::rotate(elements.begin() + std::ptrdiff_t(from), elements.begin() + std::ptrdiff_t(to),
                elements.end());
}

// The band of `starts` that holds index `i`.
size_t band_holding(const std::vector<size_t>& starts, size_t i) {
    const auto it = std::upper_bound(starts.begin(), starts.end(), i);
    return it == starts.begin() ? 0 : size_t(it - starts.begin()) - 1;
}

// The rows of a block planned into pages top down, each page as many rows as fit its room (at
// least one), a page also starting at every row `forced` marks. Charts are met top down: one
// that would cross the foot of its page starts the next page with its first row. Each row is
// planned once however many charts break the pages, so the cost follows rows plus charts.
class RowPlanner {
public:
    // `room_of(page, start)` is the room of the page-th page, whose rows start at `start`.
    RowPlanner(const std::vector<float>& heights, std::vector<bool>& forced,
               std::function<float(size_t, size_t)> room_of)
        : heights_(heights), forced_(forced), room_of_(std::move(room_of)) {
        if (heights_.empty()) return;
        starts_.push_back(0);
        room_ = room_of_(0, 0);
        used_ = heights_[0];
    }

    // A chart `height` tall (as printed) over rows from `first` on: the page holding `first`
    // ends above it where the chart would cross that page's foot.
    void chart_at(size_t first, float height) {
        if (first >= heights_.size()) return;
        plan_through(first);
        // The rows above it on its page, and whether it crosses that page's foot.
        if (first > starts_.back() && above_ > 0 && above_ + height > room_) {
            forced_[first] = true;
            start_page(first);
        }
    }

    // Every row planned: where each page starts.
    std::vector<size_t> finish() {
        if (!heights_.empty()) plan_through(heights_.size() - 1);
        return std::move(starts_);
    }

private:
    // Rows up to and including `last` planned; `above_` is then the rows of its page above it.
    void plan_through(size_t last) {
        for (; next_ <= last; ++next_) {
            if (ends_band(used_, heights_[next_], forced_[next_], room_)) {
                start_page(next_);
            } else {
                above_ = used_;
                used_ += heights_[next_];
            }
        }
    }

    void start_page(size_t row) {
        starts_.push_back(row);
        room_ = room_of_(starts_.size() - 1, row);
        above_ = 0;
        used_ = heights_[row];
    }

    const std::vector<float>& heights_;
    std::vector<bool>& forced_;
    std::function<float(size_t, size_t)> room_of_;
    std::vector<size_t> starts_;
    size_t next_ = 1;
    float room_ = 0, used_ = 0, above_ = 0;
};

// One block of the sheet (the print's rows and columns) on its pages; with `own_pages` the
// first of them is a new page. With headings, column 0 of `t` holds the row numbers and
// `letters` the row of column letters. Whether it printed any page.
bool layout_sheet_block(PageBuilder& pb, const oi::IrTable& t, const oi::SheetPrint& print,
                        const OfficePdfOptions& options, bool own_pages, const HeadingRow& letters,
                        float lead, SheetCharts* charts) {
    const size_t first_row = std::min<size_t>(print.first_row, t.rows.size());
    const size_t end_row = std::clamp<size_t>(print.end_row, first_row, t.rows.size());
    pb.set_font(sheet_face(print),
                print.font_size_half_pt ? float(*print.font_size_half_pt) / 2 : options.font_size);
    PrintedColumns columns =
        printed_columns(pb, t, print.first_column, print.end_column, first_row, end_row);
    // A block whose columns hold no stored cells may still hold a chart: its columns are then
    // planned as far as its charts reach, each as wide as the sheet sets it.
    const bool unplaced_charts = charts && (charts->placed.size() < charts->boxes.size() ||
                                            std::find(charts->placed.begin(), charts->placed.end(),
                                                      false) != charts->placed.end());
    const bool chart_columns =
        unplaced_charts && columns.index.empty() && print.first_column < print.end_column;
    if (chart_columns)
        columns = printed_columns(
            pb, t, print.first_column, print.end_column, first_row, end_row,
            std::min<size_t>(print.end_column, print.first_column + kFarthestChartColumn));
    // So may a block below the last stored row: its rows are planned as far as its charts
    // reach, each as tall as the sheet's rows with nothing of their own.
    const bool chart_rows_only =
        unplaced_charts && print.first_row >= t.rows.size() && print.end_row > print.first_row;
    if ((first_row >= end_row && !chart_rows_only) || columns.index.empty()) return false;
    // The corner of the block on the sheet, full size: the rows and columns of the table (past
    // the row numbers) above and left of it.
    const float default_row = print.default_row_twips && *print.default_row_twips > 0
                                  ? float(*print.default_row_twips) / 20
                                  : kDefaultSheetRowHeight;
    float offset_x = 0, offset_y = 0;
    std::vector<SheetChart> chart_rows;
    if (unplaced_charts) {
        for (size_t r = 0; r < first_row; ++r) offset_y += set_height(t.rows[r], default_row);
        if (print.first_row > t.rows.size())
            offset_y += float(print.first_row - t.rows.size()) * default_row;
        const size_t sheet_first = lead > 0 ? 1 : 0;
        if (print.first_column > sheet_first)
            offset_x = sum(printed_columns(pb, t, sheet_first, print.first_column, first_row,
                                           end_row, chart_columns ? print.first_column : 0)
                               .width);
        BlockEdges edges;
        edges.cuts_left = print.first_column > sheet_first;
        edges.cuts_top = print.first_row > 0;
        if (print.end_column != UINT32_MAX) {
            // Past the stored cells the area's columns are as wide as the sheet sets them.
            if (columns.end >= print.end_column)
                edges.right = sum(columns.width);
            else if (print.end_column <= print.first_column + kFarthestChartColumn)
                edges.right = sum(printed_columns(pb, t, print.first_column, print.end_column,
                                                  first_row, end_row, print.end_column)
                                      .width);
        }
        if (print.end_row != UINT32_MAX) {
            float foot = 0;
            for (size_t r = first_row; r < end_row; ++r) foot += set_height(t.rows[r], default_row);
            const size_t past = std::max<size_t>(print.first_row, t.rows.size());
            if (print.end_row > past) foot += float(print.end_row - past) * default_row;
            edges.foot = foot;
        }
        chart_rows = block_charts(charts->boxes, charts->placed, edges, offset_x, offset_y);
        if (chart_columns) {
            if (chart_rows.empty()) return false;
            // Only the columns up to the charts' right edge print.
            float right = 0;
            for (const SheetChart& c : chart_rows) right = std::max(right, c.x + c.width);
            size_t keep = 0;
            for (float left = 0; keep < columns.width.size() && (keep == 0 || left < right);)
                left += columns.width[keep++];
            columns.index.resize(keep);
            columns.width.resize(keep);
        }
    }
    if (charts) charts->taken = true;
    float chart_right = 0, chart_foot = 0;
    for (const SheetChart& c : chart_rows) {
        chart_right = std::max(chart_right, c.x + c.width);
        chart_foot = std::max(chart_foot, c.y + c.height);
    }
    const float room_w = std::max(pb.page().width - pb.x - pb.margin_right, 1.0f);
    const float room_h = std::max(body_height(pb), 1.0f);
    const float scale =
        print_scale(pb, t, print, columns, first_row, end_row, std::max(room_w - lead, 1.0f),
                    room_h, chart_right, chart_foot, default_row);
    const size_t title_first = std::min<size_t>(print.title_first_row, t.rows.size());
    const size_t title_end = std::clamp<size_t>(print.title_end_row, title_first, t.rows.size());
    TitleColumns title_cols =
        print.title_end_column > print.title_first_column
            ? title_columns(printed_columns(pb, t, print.title_first_column, print.title_end_column,
                                            first_row, end_row),
                            print)
            : TitleColumns{};
    title_cols.lead = lead;
    const std::vector<SheetBand> bands =
        bands_at(columns, scale, room_w, print.gridlines, &print, &title_cols);
    std::vector<float> heights = row_heights(pb, t, first_row, end_row, bands, scale);
    // Title rows never take more than half the page.
    const float title_h =
        title_end > title_first
            ? std::min(sum(row_heights(pb, t, title_first, title_end, bands, scale)), room_h / 2)
            : 0;
    auto has_title_rows = [&](size_t start) {
        return title_end > title_first && start >= title_end;
    };
    oi::IrTable heading_table;
    heading_table.rows = letters;
    const float heading_h =
        letters.empty()
            ? 0
            : std::min(sum(row_heights(pb, heading_table, 0, 1, bands, scale)), room_h / 4);
    std::vector<bool> forced(end_row - first_row, false);
    for (const uint32_t r : print.row_breaks)
        if (r > first_row && r < end_row) forced[r - first_row] = true;
    // A block on pages of its own has a whole page for its first rows, not what the block
    // before left on its last page.
    const float first_room =
        own_pages ? room_h - kHair : std::max(pb.y - pb.bottom_limit() - kHair, 0.0f);
    // The room for rows on a page of room `page_room` whose rows begin at `start`, below its
    // headings and title rows; the planning here and the over-tall rows below must agree on it.
    const auto room_below = [&](float page_room, size_t start) {
        const float room = page_room - heading_h;
        return std::max(has_title_rows(first_row + start) ? room - title_h : room, 0.0f);
    };
    // The rows a chart stands over print as the sheet's cells do, empty ones past the last
    // filled row included; a chart that would cross the foot of its page starts the next one
    // with its first row. One taller than a page is shrunk there, keeping its shape, to the
    // room below its top when it is placed.
    {
        std::vector<float> full_tops{0}; // each row's top at full size, and the last one's foot
        full_tops.reserve(heights.size() + 1);
        for (const float h : heights) full_tops.push_back(full_tops.back() + h / scale);
        for (SheetChart& c : chart_rows) chart_rows_of(c, full_tops, default_row);
    }
    for (const SheetChart& c : chart_rows)
        if (c.end > heights.size()) {
            heights.resize(c.end, default_row * scale);
            forced.resize(c.end, false);
        }
    RowPlanner planner(heights, forced, [&](size_t band, size_t start) {
        return room_below(band == 0 ? first_room : room_h - kHair, start);
    });
    // Top down, so that a break a chart starts moves only the charts below it.
    std::vector<const SheetChart*> top_down;
    for (const SheetChart& c : chart_rows) top_down.push_back(&c);
    std::stable_sort(top_down.begin(), top_down.end(),
                     [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const SheetChart* c : top_down) planner.chart_at(c->first, c->height * scale);
    const std::vector<size_t> row_starts = planner.finish();
    // Each row's top on the pages before it, as printed.
    std::vector<float> tops{0};
    tops.reserve(heights.size() + 1);
    for (const float h : heights) tops.push_back(tops.back() + h);
    const size_t plan_end = first_row + heights.size();

    // Which pages show anything: a page of empty cells without borders is not printed. Columns
    // repeated as titles count only where they stand in the sheet.
    std::vector<size_t> band_of_column;
    for (size_t b = 0; b < bands.size(); ++b)
        for (size_t c : bands[b].columns) {
            if (c == 0 && lead > 0) continue; // the row numbers
            if (c >= band_of_column.size()) band_of_column.resize(c + 1, SIZE_MAX);
            if (band_of_column[c] == SIZE_MAX) band_of_column[c] = b;
        }
    std::vector<bool> filled(row_starts.size() * bands.size(), false);
    for (size_t rb = 0; rb < row_starts.size(); ++rb) {
        const size_t end = std::min(
            rb + 1 < row_starts.size() ? first_row + row_starts[rb + 1] : plan_end, end_row);
        for (size_t r = first_row + row_starts[rb]; r < end; ++r) {
            if (t.rows[r].height_twips == 0) continue; // hidden
            const auto& cells = t.rows[r].cells;
            for (size_t c = 0; c < cells.size() && c < band_of_column.size(); ++c)
                if (band_of_column[c] != SIZE_MAX && shows_anything(cells[c]))
                    filled[rb * bands.size() + band_of_column[c]] = true;
        }
    }
    // A chart prints on the page of its first row and of the column its left edge stands in,
    // as far from that page's first column as from that column on the sheet; one right of the
    // printed columns keeps to the first band's pages.
    if (!chart_rows.empty()) {
        // Each printed column's left edge at full size, and where each band's own columns start
        // and what its pages set before them (the row numbers and title columns).
        std::vector<float> column_left{0};
        column_left.reserve(columns.width.size() + 1);
        for (const float w : columns.width) column_left.push_back(column_left.back() + w);
        std::vector<float> before(bands.size(), column_left.back()), leading(bands.size(), 0);
        for (size_t i = columns.index.size(); i-- > 0;) {
            const size_t col = columns.index[i];
            if (col < band_of_column.size() && band_of_column[col] != SIZE_MAX)
                before[band_of_column[col]] = column_left[i];
        }
        for (size_t b = 0; b < bands.size(); ++b)
            for (size_t i = 0; i < bands[b].columns.size(); ++i) {
                const size_t col = bands[b].columns[i];
                if (col >= band_of_column.size() || band_of_column[col] != b)
                    leading[b] += bands[b].widths[i];
            }
        for (SheetChart& c : chart_rows) {
            // The first column whose right edge is right of the chart's left one.
            const auto it = std::upper_bound(column_left.begin() + 1, column_left.end(), c.x);
            if (it != column_left.end()) {
                const size_t col = columns.index[size_t(it - (column_left.begin() + 1))];
                if (col < band_of_column.size() && band_of_column[col] != SIZE_MAX)
                    c.band = band_of_column[col];
            }
            c.shift = before[c.band] - leading[c.band] / scale;
        }
    }
    for (const SheetChart& c : chart_rows)
        filled[band_holding(row_starts, c.first) * bands.size() + c.band] = true;

    // A row taller than a page runs over pages wherever it is set; the rows after it go on
    // right under its end, as in a word processor's table, rather than on a page of their own.
    const auto room_at = [&](size_t start) { return room_below(room_h - kHair, start); };
    bool over_page_row = false;
    for (size_t i = 0; i < heights.size() && !over_page_row; ++i)
        over_page_row = heights[i] > room_at(i);
    if (over_page_row && bands.size() == 1 && !print.centered_down) {
        // Rows running over pages leave no page plan to place charts by: they stand on the
        // first page, where their place on the sheet puts them.
        for (const SheetChart& c : chart_rows)
            place_sheet_chart(pb, *c.box,
                              {offset_y, offset_x + c.shift, scale, pb.x - pb.margin_left,
                               pb.page().height - pb.margin_top - pb.y + heading_h, c.visible},
                              options);
        // Whether the next rows go on the page in hand, and the room left on it.
        bool on_page = !own_pages;
        float left = first_room;
        bool printed = false;
        for (size_t start = 0; start < heights.size();) {
            const bool over = heights[start] > room_at(start);
            if (forced[start] || (!over && heights[start] > left)) on_page = false;
            size_t end = start + 1;
            if (!over) end = band_end(heights, forced, start, on_page ? left : room_at(start));
            // Rows set under others on a printed page take their place; a page that would show
            // nothing is left out.
            const bool continued = on_page && printed;
            bool shows = continued;
            for (size_t r = first_row + start; r < std::min(first_row + end, end_row) && !shows;
                 ++r)
                if (t.rows[r].height_twips != 0)
                    shows = std::any_of(t.rows[r].cells.begin(), t.rows[r].cells.end(),
                                        [](const oi::IrTableCell& c) { return shows_anything(c); });
            if (!shows) {
                start = end;
                continue;
            }
            if (continued) {
                // The rows before left a line's space below them; these follow on.
                pb.y += pb.font_size * scale;
            } else {
                if (!on_page && (printed || own_pages)) pb.new_page_same_size();
                if (!letters.empty()) {
                    pb = layout_sheet_band(std::move(pb), letters, 0, 1, bands[0], scale);
                    pb.y += pb.font_size * scale;
                }
                if (has_title_rows(first_row + start)) {
                    pb = layout_sheet_band(std::move(pb), t.rows, title_first, title_end, bands[0],
                                           scale);
                    pb.y += pb.font_size * scale;
                }
            }
            printed = true;
            const size_t page = pb.page_index;
            pb = layout_sheet_band(std::move(pb), t.rows, first_row + start, first_row + end,
                                   bands[0], scale);
            // Rows that ran over pages leave the rest of their last page to the rows after, and
            // a row that runs over pages starts under the rows before it.
            on_page = pb.page_index != page ||
                      (end < heights.size() && heights[end] > room_at(end) && !forced[end]);
            left = std::max(pb.y + pb.font_size * scale - pb.bottom_limit() - kHair, 0.0f);
            start = end;
        }
        return printed;
    }

    std::vector<std::pair<size_t, size_t>> pages; // (row band, column band)
    for (size_t outer = 0; outer < (print.over_then_down ? row_starts.size() : bands.size());
         ++outer)
        for (size_t inner = 0; inner < (print.over_then_down ? bands.size() : row_starts.size());
             ++inner)
            pages.push_back(print.over_then_down ? std::pair{outer, inner}
                                                 : std::pair{inner, outer});
    // The charts by their page, (row band, column band), in order.
    std::vector<std::pair<size_t, size_t>> charts_by_page;
    charts_by_page.reserve(chart_rows.size());
    for (size_t k = 0; k < chart_rows.size(); ++k)
        charts_by_page.emplace_back(
            band_holding(row_starts, chart_rows[k].first) * bands.size() + chart_rows[k].band, k);
    std::sort(charts_by_page.begin(), charts_by_page.end());
    bool printed = false;
    for (const auto& [rb, cb] : pages) {
        if (!filled[rb * bands.size() + cb]) continue;
        if (printed || own_pages) pb.new_page_same_size();
        printed = true;
        const size_t begin = first_row + row_starts[rb];
        // The rows a chart adds past the print area hold no cells to print, but they take the
        // chart's room on the page.
        const size_t planned_end =
            rb + 1 < row_starts.size() ? first_row + row_starts[rb + 1] : plan_end;
        const size_t end = std::min(planned_end, end_row);
        // A sheet centred on its pages sets each page's columns midway between the side
        // margins, and its rows midway between the top and bottom ones.
        const float left = pb.x;
        if (print.centered_across) pb.x += std::max(room_w - sum(bands[cb].widths), 0.0f) / 2;
        if (print.centered_down) {
            float used = heading_h + (has_title_rows(begin) ? title_h : 0);
            for (size_t r = begin; r < planned_end; ++r) used += heights[r - first_row];
            pb.y -= std::max(pb.y - pb.bottom_limit() - used, 0.0f) / 2;
        }
        if (!letters.empty()) {
            pb = layout_sheet_band(std::move(pb), letters, 0, 1, bands[cb], scale);
            pb.y += pb.font_size * scale;
        }
        if (has_title_rows(begin)) {
            pb = layout_sheet_band(std::move(pb), t.rows, title_first, title_end, bands[cb], scale);
            // The band leaves a line's space below its rows; the page's own rows follow on.
            pb.y += pb.font_size * scale;
        }
        // Drawn before the cells, as they were when the flow met them first, from where the
        // page's cells start: a chart on a later page moves up by the rows the pages before
        // took.
        const size_t page_key = rb * bands.size() + cb;
        const size_t chart_page = pb.page_index, charts_from = pb.page().elements.size();
        for (auto it = std::lower_bound(charts_by_page.begin(), charts_by_page.end(),
                                        std::pair<size_t, size_t>{page_key, 0});
             it != charts_by_page.end() && it->first == page_key; ++it) {
            const SheetChart& c = chart_rows[it->second];
            place_sheet_chart(pb, *c.box,
                              {offset_y + tops[row_starts[rb]] / scale, offset_x + c.shift, scale,
                               pb.x - pb.margin_left, pb.page().height - pb.margin_top - pb.y,
                               c.visible},
                              options);
        }
        const size_t charts_to = pb.page_index == chart_page ? pb.page().elements.size() : 0;
        pb = layout_sheet_band(std::move(pb), t.rows, begin, end, bands[cb], scale);
        raise_drawn(pb, chart_page, charts_from, charts_to);
        if (print.centered_across) pb.x = left;
    }
    return printed;
}

} // namespace

namespace {

// A heading cell: its text centred in a box of thin rules, as a spreadsheet prints them.
oi::IrTableCell heading_cell(std::string text) {
    oi::IrTableCell cell;
    oi::IrParagraph p;
    if (!text.empty()) p.content.push_back(oi::inline_text(oi::TextRun::plain(std::move(text))));
    cell.content.push_back(oi::make_element(std::move(p)));
    cell.text_align = oi::Alignment::Center;
    oi::BorderSide rule;
    rule.size = 6;
    oi::TableBorders box;
    box.left = box.top = box.right = box.bottom = rule;
    cell.border = std::move(box);
    return cell;
}

// A column or row of the print moved one column right, past the row numbers.
uint32_t past_heading(uint32_t column) {
    return column == UINT32_MAX ? column : column + 1;
}

// The sheet with its headings: the table with a first column of row numbers, the print's
// columns moved past it, and the row of column letters; the width the row numbers take.
struct HeadedSheet {
    oi::IrTable table;
    oi::SheetPrint print;
    HeadingRow letters;
    float lead = 0;
};

HeadedSheet with_headings(PageBuilder& pb, const oi::IrTable& t, const oi::SheetPrint& print) {
    HeadedSheet out;
    out.table.rows.reserve(t.rows.size());
    size_t widest = 0;
    uint32_t largest = 0;
    for (size_t r = 0; r < t.rows.size(); ++r) {
        const uint32_t number =
            r < print.row_numbers.size() ? print.row_numbers[r] : static_cast<uint32_t>(r + 1);
        largest = std::max(largest, number);
        oi::IrTableRow row;
        row.height_twips = t.rows[r].height_twips;
        row.cells.reserve(t.rows[r].cells.size() + 1);
        row.cells.push_back(heading_cell(std::to_string(number)));
        row.cells.insert(row.cells.end(), t.rows[r].cells.begin(), t.rows[r].cells.end());
        widest = std::max(widest, t.rows[r].cells.size());
        out.table.rows.push_back(std::move(row));
    }
    // Wide enough for the largest number, and never narrower than a spreadsheet's centimetre.
    constexpr float kNarrowestHeading = 28.35f;
    out.lead = std::max(pb.drawn_width(pb.font_name, std::to_string(largest), pb.font_size) + 8,
                        kNarrowestHeading);
    if (!t.column_widths_twips.empty()) {
        out.table.column_widths_twips.reserve(t.column_widths_twips.size() + 1);
        out.table.column_widths_twips.push_back(static_cast<uint32_t>(std::lround(out.lead * 20)));
        out.table.column_widths_twips.insert(out.table.column_widths_twips.end(),
                                             t.column_widths_twips.begin(),
                                             t.column_widths_twips.end());
    }
    oi::IrTableRow letters;
    letters.cells.push_back(heading_cell(std::string()));
    for (size_t c = 0; c < widest; ++c)
        letters.cells.push_back(heading_cell(oi::xlsx::column_letters(uint32_t(
            std::min<uint64_t>(uint64_t{print.first_column_number} + c, UINT32_MAX - 1)))));
    out.letters.push_back(std::move(letters));
    out.print = print;
    out.print.first_column = past_heading(print.first_column);
    out.print.end_column = past_heading(print.end_column);
    if (print.title_end_column > print.title_first_column) {
        out.print.title_first_column = past_heading(print.title_first_column);
        out.print.title_end_column = past_heading(print.title_end_column);
    }
    for (uint32_t& c : out.print.column_breaks) c = past_heading(c);
    for (oi::SheetPrint::Block& b : out.print.further_blocks) {
        b.first_column = past_heading(b.first_column);
        b.end_column = past_heading(b.end_column);
    }
    return out;
}

} // namespace

void layout_sheet_table(PageBuilder& pb, const oi::IrTable& sheet,
                        const OfficePdfOptions& options) {
    const oi::SheetPrint& given = sheet.sheet_print ? *sheet.sheet_print : oi::SheetPrint{};
    std::optional<HeadedSheet> headed;
    if (given.headings) {
        pb.set_font(sheet_face(given), given.font_size_half_pt ? float(*given.font_size_half_pt) / 2
                                                               : options.font_size);
        headed = with_headings(pb, sheet, given);
    }
    const oi::IrTable& t = headed ? headed->table : sheet;
    oi::SheetPrint print = headed ? headed->print : given;
    const HeadingRow no_letters;
    const HeadingRow& letters = headed ? headed->letters : no_letters;
    const float lead = headed ? headed->lead : 0;
    bool printed =
        layout_sheet_block(pb, t, print, options, false, letters, lead, options.sheet_charts);
    // Each further block of the print area starts a page of its own, as a spreadsheet prints
    // them, with the charts that stand in it measured from its own corner.
    const std::vector<oi::SheetPrint::Block> blocks = std::move(print.further_blocks);
    for (const oi::SheetPrint::Block& block : blocks) {
        print.first_row = block.first_row;
        print.end_row = block.end_row;
        print.first_column = block.first_column;
        print.end_column = block.end_column;
        printed = layout_sheet_block(pb, t, print, options, printed, letters, lead,
                                     options.sheet_charts) ||
                  printed;
    }
}

} // namespace pdf_kiln::converters
