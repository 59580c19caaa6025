#include "writer/streaming_table.hpp"

#include "writer/builder_fonts.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace pdf_kiln::writer {

namespace {

PdfError table_error(std::string message) {
    return PdfError::invalid_operation(std::move(message));
}

} // namespace

Result<StreamingTable> StreamingTable::create(PageBuilder pb, StreamingTableConfig config) {
    if (config.mode.kind == TableMode::Kind::AutoAll)
        return fail(table_error(
            "streaming_table: TableMode::AutoAll requires the buffered Table, not StreamingTable; "
            "use StreamingTableConfig::mode_fixed() or mode_sample() instead"));
    if (config.columns.empty()) return fail(table_error("streaming_table: no columns configured"));
    return StreamingTable(std::move(pb), std::move(config));
}

StreamingTable StreamingTable::begin(PageBuilder pb, StreamingTableConfig config) {
    if (config.mode.kind == TableMode::Kind::AutoAll) {
        config.mode.kind = TableMode::Kind::Sample;
        config.mode.sample_rows = UINT32_MAX;
    }
    return StreamingTable(std::move(pb), std::move(config));
}

StreamingTable::StreamingTable(PageBuilder pb, StreamingTableConfig config)
    : pb_(std::move(pb)), config_(std::move(config)) {
    left_ = pb_.x;
    recompute_edges();
    if (config_.mode.kind == TableMode::Kind::Sample) sample_.emplace();
}

void StreamingTable::recompute_edges() {
    edges_.assign(1, left_);
    for (const ColumnSpec& c : config_.columns) edges_.push_back(edges_.back() + c.width);
    total_width_ = edges_.back() - left_;
}

std::string StreamingTable::header_font() const {
    if (is_embedded_font(pb_.builder, pb_.font_name))
        return pb_.font_name; // no bold face of its own
    if (pb_.font_name.find("-Bold") != std::string::npos) return pb_.font_name;
    return pb_.font_name + "-Bold";
}

void StreamingTable::text_at(const std::string& text, const std::string& font, float x, float y,
                             float width) {
    TextContent t;
    t.text = text;
    t.font_name = font;
    t.font_size = pb_.font_size;
    t.x = x;
    t.y = y;
    t.width = width;
    t.height = pb_.font_size;
    pb_.page().elements.emplace_back(std::move(t));
}

void StreamingTable::hline(float x1, float x2, float y) {
    LineStyle style;
    style.color = config_.border_color;
    style.width = config_.border_width;
    pb_.line(style, x1, y, x2, y);
}

void StreamingTable::vline(float x, float y1, float y2) {
    LineStyle style;
    style.color = config_.border_color;
    style.width = config_.border_width;
    pb_.line(style, x, y1, x, y2);
}

void StreamingTable::draw_piece(const std::vector<std::vector<WrappedLine>>& cells, size_t first,
                                size_t last, float height, bool is_header) {
    const float top = pb_.y;
    if (is_header && config_.header_background) {
        const RgbColor& c = *config_.header_background;
        pb_.filled_rect(left_, top - height, total_width_, height, c.r, c.g, c.b);
    }
    if (config_.border_width > 0) {
        hline(left_, left_ + total_width_, top);
        hline(left_, left_ + total_width_, top - height);
        for (float edge : edges_) vline(edge, top, top - height);
    }
    const std::string font = is_header ? header_font() : pb_.font_name;
    const float px = config_.padding_x;
    for (size_t c = 0; c < cells.size() && c < config_.columns.size(); ++c) {
        const float edge = edges_[c];
        const float width = config_.columns[c].width;
        for (size_t j = first; j < last && j < cells[c].size(); ++j) {
            const WrappedLine& line = cells[c][j];
            if (line.text.empty()) continue;
            float x = edge + px;
            if (config_.columns[c].alignment == 1)
                x = edge + px + (width - 2 * px - line.width) / 2;
            else if (config_.columns[c].alignment == 2)
                x = edge + width - px - line.width;
            const float y = top - config_.padding_top - float(j - first) * advance();
            text_at(line.text, font, x, y, line.width);
        }
    }
    pb_.y = top - height;
}

void StreamingTable::page_break(bool is_header) {
    pb_.new_page_same_size();
    left_ = pb_.x;
    recompute_edges();
    if (config_.repeat_header && !is_header) write_header_row();
}

void StreamingTable::write_header_row() {
    std::vector<std::string> texts;
    for (const ColumnSpec& c : config_.columns) texts.push_back(c.header);
    header_written_ = true;
    (void)write_row(texts, true);
}

Status StreamingTable::write_row(const std::vector<std::string>& texts, bool is_header) {
    std::vector<std::vector<WrappedLine>> cells;
    size_t lines = 1;
    const std::string font = is_header ? header_font() : pb_.font_name;
    for (size_t c = 0; c < texts.size() && c < config_.columns.size(); ++c) {
        const float width = std::max(config_.columns[c].width - 2 * config_.padding_x, 1.0f);
        cells.push_back(wrap_text_to_width(pb_.fonts, texts[c], font, pb_.font_size, width));
        lines = std::max(lines, cells.back().size());
    }
    const float pads = config_.padding_top + config_.padding_bottom;
    size_t next = 0;
    bool fresh_page = false; // the page was just started for this row
    while (next < lines) {
        const float height = pads + float(lines - next) * advance();
        const float available = std::max(pb_.y - kPageMargin, 0.0f);
        if (height <= available) {
            draw_piece(cells, next, lines, height, is_header);
            return {};
        }
        size_t k = 0;
        if (available > config_.padding_top)
            k = static_cast<size_t>(std::floor((available - config_.padding_top) / advance()));
        k = std::min(k, lines - next);
        if (k >= 1) {
            draw_piece(cells, next, next + k, available, is_header);
            next += k;
            page_break(is_header);
            fresh_page = true;
            continue;
        }
        if (fresh_page) {
            // Not one line fits even on a fresh page: draw the rest here, over the bottom
            // margin, rather than break pages without end.
            draw_piece(cells, next, lines, height, is_header);
            return {};
        }
        page_break(is_header);
        fresh_page = true;
    }
    return {};
}

Status StreamingTable::finish_sampling() {
    if (!sample_) return {};
    std::vector<std::vector<std::string>> rows = std::move(*sample_);
    sample_.reset();
    const FontMetrics& metrics = pb_.fonts.metrics_or_helvetica(pb_.font_name);
    const float pad = 2 * config_.padding_x;
    for (size_t c = 0; c < config_.columns.size(); ++c) {
        float width = measure_text_width(metrics, config_.columns[c].header, pb_.font_size) + pad;
        for (const auto& row : rows)
            if (c < row.size())
                width = std::max(width, measure_text_width(metrics, row[c], pb_.font_size) + pad);
        config_.columns[c].width =
            std::clamp(width, config_.mode.min_width,
                       std::max(config_.mode.min_width, config_.mode.max_width));
    }
    // Widths sized each on its own can together pass the right margin, and whatever is drawn
    // beyond the page is lost: the columns above the minimum give up the excess in proportion.
    const float available = pb_.page().width - left_ - kPageMargin;
    float total = 0, shrinkable = 0;
    for (const ColumnSpec& col : config_.columns) {
        total += col.width;
        shrinkable += std::max(col.width - config_.mode.min_width, 0.0f);
    }
    if (total > available && shrinkable > 0) {
        const float share = std::min((total - available) / shrinkable, 1.0f);
        for (ColumnSpec& col : config_.columns)
            col.width -= std::max(col.width - config_.mode.min_width, 0.0f) * share;
    }
    recompute_edges();
    if (!header_written_) write_header_row();
    for (const auto& row : rows)
        if (auto ok = write_row(row, false); !ok) return ok;
    return {};
}

Status StreamingTable::push_spanned_rows(std::vector<std::vector<TableCell>> group) {
    if (group.empty()) return {};
    const size_t n = config_.columns.size();
    std::vector<bool> spanning(n, false);
    for (size_t c = 0; c < n && c < group[0].size(); ++c) spanning[c] = group[0][c].row_span >= 2;
    std::vector<std::vector<std::vector<WrappedLine>>> wrapped(group.size());
    std::vector<float> heights(group.size());
    float total = 0;
    const float pads = config_.padding_top + config_.padding_bottom;
    for (size_t r = 0; r < group.size(); ++r) {
        size_t lines = 1;
        for (size_t c = 0; c < n; ++c) {
            const bool empty = r > 0 && spanning[c];
            const float width = std::max(config_.columns[c].width - 2 * config_.padding_x, 1.0f);
            const std::string_view text =
                empty || c >= group[r].size() ? std::string_view() : group[r][c].text;
            wrapped[r].push_back(
                wrap_text_to_width(pb_.fonts, text, pb_.font_name, pb_.font_size, width));
            if (!(r == 0 && spanning[c])) lines = std::max(lines, wrapped[r].back().size());
        }
        heights[r] = float(lines) * advance() + pads;
        total += heights[r];
    }
    if (total > std::max(pb_.y - kPageMargin, 0.0f)) page_break(false);
    const float top = pb_.y;
    float row_top = top;
    for (size_t r = 0; r < group.size(); ++r) {
        const float h = heights[r];
        if (config_.border_width > 0) {
            if (r == 0) hline(left_, left_ + total_width_, row_top);
            hline(left_, left_ + total_width_, row_top - h);
            for (size_t e = 0; e < edges_.size(); ++e) {
                const bool spanning_left = e < n && spanning[e];
                if (spanning_left && r > 0) continue;
                vline(edges_[e], row_top, spanning_left ? top - total : row_top - h);
            }
        }
        for (size_t c = 0; c < n; ++c) {
            const float edge = edges_[c];
            const float width = config_.columns[c].width;
            const auto& lines = wrapped[r][c];
            for (size_t j = 0; j < lines.size(); ++j) {
                if (lines[j].text.empty()) continue;
                float x = edge + config_.padding_x;
                if (config_.columns[c].alignment == 1)
                    x += (width - 2 * config_.padding_x - lines[j].width) / 2;
                else if (config_.columns[c].alignment == 2)
                    x = edge + width - config_.padding_x - lines[j].width;
                text_at(lines[j].text, pb_.font_name, x,
                        row_top - config_.padding_top - float(j) * advance(), lines[j].width);
            }
        }
        row_top -= h;
    }
    pb_.y = top - total;
    return {};
}

Status StreamingTable::push_row(const std::vector<TableCell>& cells) {
    if (cells.size() != config_.columns.size())
        return fail(table_error(fmt::format("streaming_table: row has {} cells, expected {}",
                                            cells.size(), config_.columns.size())));
    uint32_t span = 1;
    for (const TableCell& c : cells) span = std::max(span, c.row_span);
    if (span >= 2 && span > config_.max_rowspan)
        return fail(
            table_error(fmt::format("streaming_table: rowspan {} exceeds max_rowspan {}; call "
                                    "StreamingTableConfig::max_rowspan(n) to enable",
                                    span, config_.max_rowspan)));
    if (group_remaining_ > 0) {
        group_.push_back(cells);
        if (--group_remaining_ == 0) {
            if (!header_written_) write_header_row();
            return push_spanned_rows(std::exchange(group_, {}));
        }
        return {};
    }
    if (span >= 2) {
        group_.assign(1, cells);
        group_remaining_ = span - 1;
        return {};
    }
    std::vector<std::string> texts;
    texts.reserve(cells.size());
    for (const TableCell& c : cells) texts.push_back(c.text);
    if (sample_) {
        sample_->push_back(std::move(texts));
        if (sample_->size() >= config_.mode.sample_rows) return finish_sampling();
        return {};
    }
    if (!header_written_) write_header_row();
    return write_row(texts, false);
}

PageBuilder StreamingTable::finish() && {
    if (!group_.empty()) {
        group_remaining_ = 0;
        if (!header_written_) write_header_row();
        (void)push_spanned_rows(std::exchange(group_, {}));
    }
    (void)finish_sampling();
    return std::move(pb_);
}

} // namespace pdf_kiln::writer
