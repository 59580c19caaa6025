#include "writer/streaming_table.hpp"

#include "writer/builder_fonts.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace pdf_kiln::writer {

namespace {

// A word wider than its column is set down to this share of the table's size before it is
// broken into pieces instead.
constexpr float kMinCellShrink = 0.5f;
// The least share of its size a sheet's formatted number may be drawn at before it gives up
// decimals: the standard faces are wider than those sheets are set in (Calibri, Arial Narrow),
// and a number that fits the spreadsheet's column should keep what its format shows.
constexpr float kSheetDigitShare = 0.8f;

PdfError table_error(std::string message) {
    return PdfError::invalid_operation(std::move(message));
}

size_t non_white_count(std::string_view text) {
    size_t n = 0;
    for (size_t pos = 0; pos < text.size();)
        if (!is_unicode_white_space(util::next_code_point(text, pos))) ++n;
    return n;
}

// A line of a cell with small capitals in pieces of one size each, as (text, share of the
// size); white space goes with the piece before it. The line's first character not white is
// the cell's `index`-th.
std::vector<std::pair<std::string, float>> capital_pieces(const std::vector<bool>& small,
                                                          std::string_view text, size_t index) {
    std::vector<std::pair<std::string, float>> out;
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = pos;
        float scale = out.empty() ? 1.0f : out.back().second;
        if (!is_unicode_white_space(util::next_code_point(text, pos))) {
            scale = index < small.size() && small[index] ? kSmallCapitalScale : 1.0f;
            ++index;
        }
        if (out.empty() || out.back().second != scale) out.emplace_back(std::string(), scale);
        out.back().first.append(text.substr(start, pos - start));
    }
    return out;
}

// The first of a block's lines is a line break followed by the block's index in its cell in
// binary, blank for 0 and tab for 1: no line the cell's text wraps to holds a line break, and
// such a line prints nothing and holds no character that is not white.
WrappedLine block_mark(size_t index) {
    std::string text = "\n";
    for (size_t bit = std::bit_width(index); bit-- > 0;) text += (index >> bit) & 1 ? '\t' : ' ';
    return WrappedLine{std::move(text), 0};
}

std::optional<size_t> marked_block(const WrappedLine& line) {
    if (line.text.empty() || line.text[0] != '\n' || line.text.size() > 65) return std::nullopt;
    size_t index = 0;
    for (size_t i = 1; i < line.text.size(); ++i) {
        if (line.text[i] != ' ' && line.text[i] != '\t') return std::nullopt;
        index = index << 1 | (line.text[i] == '\t' ? 1 : 0);
    }
    return index;
}

} // namespace

std::vector<std::vector<RunPiece>> line_pieces(const TableCell& cell,
                                               const std::vector<WrappedLine>& lines) {
    std::vector<std::vector<RunPiece>> out;
    out.reserve(lines.size());
    const std::string& text = cell.text;
    size_t at = 0, run = 0;
    // The code point of the cell's text at `pos`, and where the next one starts.
    auto code_at = [&](size_t pos, size_t& next) {
        next = pos;
        return util::next_code_point(text, next);
    };
    for (const WrappedLine& line : lines) {
        std::vector<RunPiece> pieces;
        for (size_t i = 0; i < line.text.size();) {
            size_t next = i;
            const char32_t c = util::next_code_point(line.text, next);
            size_t after = at;
            if (!is_unicode_white_space(c)) {
                // The blanks the wrapping dropped or merged are passed over.
                while (at < text.size() && is_unicode_white_space(code_at(at, after))) at = after;
                if (at < text.size() && code_at(at, after) == c) {
                    while (run + 1 < cell.runs.size() && at >= cell.runs[run].end) ++run;
                    at = after;
                }
            } else if (at < text.size() && is_unicode_white_space(code_at(at, after))) {
                while (run + 1 < cell.runs.size() && at >= cell.runs[run].end) ++run;
                at = after;
            }
            if (pieces.empty() || pieces.back().run != run) pieces.push_back({std::string(), run});
            pieces.back().text.append(line.text, i, next - i);
            i = next;
        }
        out.push_back(std::move(pieces));
    }
    return out;
}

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
        return styled_face(pb_.builder, pb_.font_name, true, false);
    if (pb_.font_name.find("-Bold") != std::string::npos) return pb_.font_name;
    return pb_.font_name + "-Bold";
}

float StreamingTable::cell_width(const TableCell& cell, size_t column) const {
    float width = config_.columns[column].width;
    const size_t last = std::min<size_t>(column + cell.spill, config_.columns.size() - 1);
    for (size_t c = column + 1; c <= last; ++c) width += config_.columns[c].width;
    if (cell.spill_past_end && last + 1 == config_.columns.size())
        width += std::max(config_.trailing_room, 0.0f);
    return width;
}

float StreamingTable::pad_left(const TableCell& cell) const {
    return cell.padding ? (*cell.padding)[0] : config_.padding_x;
}

float StreamingTable::pad_top(const TableCell& cell) const {
    return cell.padding ? (*cell.padding)[1] : config_.padding_top;
}

float StreamingTable::pad_right(const TableCell& cell) const {
    return cell.padding ? (*cell.padding)[2] : config_.padding_x;
}

float StreamingTable::pad_bottom(const TableCell& cell) const {
    return cell.padding ? (*cell.padding)[3] : config_.padding_bottom;
}

std::pair<float, float> StreamingTable::row_pads(const std::vector<TableCell>& row) const {
    if (std::none_of(row.begin(), row.end(), [](const TableCell& c) { return c.padding; }))
        return {config_.padding_top, config_.padding_bottom};
    float top = 0, bottom = 0;
    for (size_t c = 0; c < row.size() && c < config_.columns.size(); ++c) {
        top = std::max(top, pad_top(row[c]));
        bottom = std::max(bottom, pad_bottom(row[c]));
    }
    return {top, bottom};
}

float StreamingTable::cell_room(const TableCell& cell, size_t column) const {
    const float width = cell_width(cell, column);
    const float left = pad_left(cell), right = pad_right(cell);
    return std::max(width - left - 1, width - left - right);
}

float StreamingTable::cell_text_width(const TableCell& cell, const std::string& text, size_t index,
                                      const std::string& font, float size) const {
    if (cell.small_capitals.empty()) return pb_.drawn_width(font, text, size);
    float width = 0;
    for (const auto& [piece, scale] : capital_pieces(cell.small_capitals, text, index))
        width += pb_.drawn_width(font, piece, size * scale);
    return width;
}

void StreamingTable::cell_text_at(const TableCell& cell, const std::string& text, size_t index,
                                  const std::string& font, float x, float y, float width,
                                  float size) {
    if (cell.small_capitals.empty()) {
        text_at(text, font, x, y, width, cell.color, size, cell.direction);
        return;
    }
    for (const auto& [piece, scale] : capital_pieces(cell.small_capitals, text, index)) {
        const float w = pb_.drawn_width(font, piece, size * scale);
        text_at(piece, font, x, y, w, cell.color, size * scale, cell.direction);
        x += w;
    }
}

std::vector<WrappedLine> StreamingTable::wrap_small_capitals(const TableCell& cell,
                                                             std::string_view text, size_t index,
                                                             const std::string& font,
                                                             float width) const {
    // As wrap_text_to_width wraps, each word measured with its capitals at their sizes.
    const float size = cell_size(cell);
    const float space = pb_.drawn_width(font, " ", size);
    std::vector<WrappedLine> lines;
    WrappedLine current;
    bool last_white = false;
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = pos;
        if (is_unicode_white_space(util::next_code_point(text, pos))) {
            last_white = true;
            continue;
        }
        last_white = false;
        size_t end = pos;
        while (end < text.size()) {
            size_t next = end;
            if (is_unicode_white_space(util::next_code_point(text, next))) break;
            end = next;
        }
        pos = end;
        const std::string word(text.substr(start, end - start));
        const float w = cell_text_width(cell, word, index, font, size);
        index += non_white_count(word);
        if (current.text.empty()) {
            current = WrappedLine{word, w};
        } else if (width >= current.width + space + w) {
            current.text += ' ';
            current.text += word;
            current.width += space + w;
        } else {
            lines.push_back(std::move(current));
            current = WrappedLine{word, w};
        }
    }
    if (!current.text.empty()) {
        if (last_white) {
            current.text += ' ';
            current.width += space;
        }
        lines.push_back(std::move(current));
    }
    if (lines.empty()) lines.push_back(WrappedLine{});
    return lines;
}

void StreamingTable::text_at(const std::string& text, const std::string& font, float x, float y,
                             float width, const std::optional<RgbColor>& color, float size,
                             ParagraphDirection direction) {
    TextContent t;
    t.text = text;
    t.font_name = font;
    t.font_size = size;
    t.x = x;
    t.y = y;
    t.width = width;
    t.height = size;
    t.color = color.value_or(RgbColor{});
    t.direction = direction;
    pb_.page().elements.emplace_back(std::move(t));
}

std::string StreamingTable::cell_font(const TableCell& cell, bool is_header) const {
    if (!cell.font.empty() && !(is_header && config_.header_cells.empty())) return cell.font;
    if ((is_header && config_.header_cells.empty()) || cell.bold) return header_font();
    return pb_.font_name;
}

float StreamingTable::cell_tallest(const TableCell& cell) const {
    float tallest = cell.scale;
    for (const CellRun& run : cell.runs) tallest = std::max(tallest, run.scale);
    return tallest;
}

float StreamingTable::pieces_width(const TableCell& cell,
                                   const std::vector<RunPiece>& pieces) const {
    float width = 0;
    for (const RunPiece& piece : pieces) {
        const CellRun& run = cell.runs[piece.run];
        width += pb_.drawn_width(run.font.empty() ? cell_font(cell, false) : run.font, piece.text,
                                 pb_.font_size * run.scale);
    }
    return width;
}

std::vector<WrappedLine> StreamingTable::wrap_runs(const TableCell& cell, size_t column) const {
    const float width = std::max(cell_width(cell, column) - pad_left(cell) - pad_right(cell), 1.0f);
    float reach = width;
    for (size_t c = column - std::min<size_t>(cell.spill_left, column); c < column; ++c)
        reach += config_.columns[c].width;
    auto measured = [&](std::vector<WrappedLine> lines) {
        const auto pieces = line_pieces(cell, lines);
        for (size_t j = 0; j < lines.size(); ++j) lines[j].width = pieces_width(cell, pieces[j]);
        return lines;
    };
    if (cell.clip) {
        // One line for each line the text holds while, drawn at the least size a word may take,
        // each stays within its reach.
        std::vector<WrappedLine> lines;
        for (size_t start = 0;;) {
            const size_t end = std::min(cell.text.find('\n', start), cell.text.size());
            lines.push_back(WrappedLine{cell.text.substr(start, end - start), 0});
            if (end == cell.text.size()) break;
            start = end + 1;
        }
        lines = measured(std::move(lines));
        if (std::all_of(lines.begin(), lines.end(),
                        [&](const WrappedLine& l) { return l.width * kMinCellShrink <= reach; }))
            return lines;
    }
    // The words are wrapped at the cell's own size; a line the runs make wider than the cell is
    // drawn smaller (draw_cell_lines).
    return measured(
        wrap_text_to_width(pb_.fonts, cell.text, cell_font(cell, false), cell_size(cell), width));
}

void StreamingTable::draw_pieces(const TableCell& cell, const std::vector<RunPiece>& pieces,
                                 float x, float y, float share) {
    for (const RunPiece& piece : pieces) {
        const CellRun& run = cell.runs[piece.run];
        const std::string font = run.font.empty() ? cell_font(cell, false) : run.font;
        const float size = pb_.font_size * run.scale * share;
        const float w = pb_.drawn_width(font, piece.text, size);
        text_at(piece.text, font, x, y, w, run.color, size, cell.direction);
        if (run.underline || run.strike) {
            LineStyle style;
            style.width = std::max(size / 18, 0.5f);
            style.color = run.color.value_or(RgbColor{});
            // Under the baseline clear of most descenders, and through the lower-case letters.
            if (run.underline) pb_.line(style, x, y - size / 8, x + w, y - size / 8);
            if (run.underline && run.double_underline) {
                const float below = y - size / 8 - 2 * style.width;
                pb_.line(style, x, below, x + w, below);
            }
            if (run.strike) pb_.line(style, x, y + size / 4, x + w, y + size / 4);
        }
        x += w;
    }
}

float StreamingTable::lines_height(size_t lines, float min_height, float pads, float extra) const {
    const float text = float(lines) * advance() + extra;
    const float padded = pads + text;
    if (config_.exact_row_heights && min_height > 0 && text <= min_height)
        return std::min(padded, min_height);
    return padded;
}

float StreamingTable::larger_text_room(const std::vector<TableCell>& cells,
                                       const std::vector<std::vector<WrappedLine>>& wrapped,
                                       size_t lines) const {
    float tallest = 0;
    for (size_t c = 0; c < cells.size() && c < wrapped.size(); ++c)
        if (!cells[c].text.empty() || !cells[c].blocks.empty())
            tallest =
                std::max(tallest, float(wrapped[c].size()) * advance() * cell_tallest(cells[c]));
    if (tallest == 0) return 0;
    return tallest - float(lines) * advance();
}

float StreamingTable::text_ascent() const {
    const FontMetrics& m = pb_.fonts.metrics_or_helvetica(pb_.font_name);
    const float ascent = m.ascent > 0 ? m.ascent / 1000 : 0.8f;
    return std::min(ascent, 1.0f) * pb_.font_size;
}

float StreamingTable::room_below(const TableCell& cell) const {
    const float tallest = cell_tallest(cell);
    return pad_bottom(cell) + tallest * (advance() - text_ascent()) -
           (first_baseline(0) - text_ascent());
}

float StreamingTable::first_baseline(float top) const {
    float leading = 0;
    if (config_.half_leading) {
        const FontMetrics& m = pb_.fonts.metrics_or_helvetica(pb_.font_name);
        const float ascent = m.ascent > 0 ? m.ascent / 1000 : 0.8f;
        const float height = (std::min(ascent, 1.0f) - std::min(m.descent / 1000, 0.0f));
        leading = std::max(advance() - height * pb_.font_size, 0.0f) / 2;
    }
    return top + leading + text_ascent();
}

std::optional<std::string> round_decimal_text(std::string_view text, size_t decimals) {
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view body = text.substr(negative ? 1 : 0);
    const size_t point = body.find('.');
    const std::string_view whole = body.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : body.substr(point + 1);
    auto digits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() || !digits(whole) || !digits(fraction) ||
        (point != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    std::string kept(whole);
    kept += fraction.substr(0, decimals);
    // Half away from zero: the first dropped digit decides, carrying up through nines.
    if (decimals < fraction.size() && fraction[decimals] >= '5') {
        size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
        if (i == 0)
            kept.insert(kept.begin(), '1');
        else
            ++kept[i - 1];
    }
    const size_t whole_digits = kept.size() - std::min(decimals, fraction.size());
    std::string out = kept.substr(0, whole_digits);
    std::string tail = kept.substr(whole_digits);
    while (!tail.empty() && tail.back() == '0') tail.pop_back();
    if (!tail.empty()) out += '.' + tail;
    if (negative && out.find_first_not_of("0.") != std::string::npos) out.insert(out.begin(), '-');
    return out;
}

std::vector<WrappedLine> StreamingTable::wrap_cell(const TableCell& cell, size_t column,
                                                   bool is_header) const {
    if (!cell.runs.empty() && !is_header) return wrap_runs(cell, column);
    const std::string font = cell_font(cell, is_header);
    const float size = cell_size(cell);
    const float width = std::max(cell_width(cell, column) - pad_left(cell) - pad_right(cell), 1.0f);
    // A word may take the cell's right padding before it is shrunk or broken.
    const float room = cell_room(cell, column);
    // A sheet's line keeps to one line where, drawn at the least size a word may take, it stays
    // within its reach: its cell and the empty columns it runs into on either side.
    float reach = width;
    for (size_t c = column - std::min<size_t>(cell.spill_left, column); c < column; ++c)
        reach += config_.columns[c].width;
    const auto keeps_line = [&](float w) { return cell.clip && w * kMinCellShrink <= reach; };
    if (cell.number) {
        // Fewer decimals until the number fits; one whose whole part alone is too wide is
        // shrunk or broken like any word.
        // The text's trailing spaces stay with it, as a wrapped line keeps them.
        const FontMetrics& metrics = pb_.fonts.metrics_or_helvetica(font);
        // A sheet's number may be drawn a little smaller (see draw_clipped_line).
        const float fits = cell.clip ? room / kSheetDigitShare : room;
        std::string_view text = cell.text;
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        const std::string_view trail = std::string_view(cell.text).substr(text.size());
        const size_t point = text.find('.');
        const size_t decimals = point == std::string_view::npos ? 0 : text.size() - point - 1;
        const float full = measure_text_width(metrics, cell.text, size);
        // A number in a format of its own ("12,345.68", "4.5%") keeps its decimals; a plain
        // one (the general format) gives them up first.
        const bool plain = round_decimal_text(text, decimals).has_value();
        if (cell.clip && (full <= room || (!plain && full <= fits)))
            return {WrappedLine{cell.text, full}};
        if (decimals > 0 && full > room)
            for (size_t d = decimals; d-- > 0;) {
                auto shown = round_decimal_text(text, d);
                if (!shown) break;
                *shown += trail;
                const float w = measure_text_width(metrics, *shown, size);
                if (w <= room) return {WrappedLine{std::move(*shown), w}};
            }
        // A spreadsheet shows "###" here; a printed page keeps the value, drawn smaller to fit
        // (draw_clipped_line), with no more decimals than the column lost already.
        std::string shown = cell.text;
        float w = full;
        if (plain && decimals > 0)
            if (auto whole = round_decimal_text(text, 0)) {
                shown = std::move(*whole) + std::string(trail);
                w = measure_text_width(metrics, shown, size);
            }
        if (keeps_line(w)) return {WrappedLine{std::move(shown), w}};
    } else if (cell.clip) {
        // One line for each line the text holds, each as wide as the face that draws it sets it.
        std::vector<WrappedLine> lines;
        for (size_t start = 0;;) {
            const size_t end = std::min(cell.text.find('\n', start), cell.text.size());
            std::string line = cell.text.substr(start, end - start);
            const float w = pb_.drawn_width(font, line, size);
            if (!keeps_line(w)) break;
            lines.push_back(WrappedLine{std::move(line), w});
            if (end == cell.text.size()) return lines;
            start = end + 1;
        }
        // A line that would pass its reach even drawn that small is wrapped within its cell,
        // as a table's text is, rather than cut off where its neighbour begins.
    }
    // Each line the text holds (a paragraph of a document's cell, or a break within one) starts
    // a new line and wraps on its own. A cell with runs is wrapped by wrap_runs, so small
    // capitals here are a cell's without runs.
    std::vector<WrappedLine> lines;
    size_t index = 0; // the cell's characters not white before the line's
    size_t next_block = 0;
    for (size_t start = 0, number = 0;; ++number) {
        const size_t end = std::min(cell.text.find('\n', start), cell.text.size());
        const std::string_view part = std::string_view(cell.text).substr(start, end - start);
        while (next_block < cell.blocks.size() && cell.blocks[next_block].line < number)
            ++next_block;
        if (next_block < cell.blocks.size() && cell.blocks[next_block].line == number &&
            non_white_count(part) == 0) {
            // A block's room in lines, in place of its empty line.
            lines.push_back(block_mark(next_block));
            lines.resize(lines.size() + block_lines(cell, cell.blocks[next_block]) - 1);
            ++next_block;
        } else {
            std::vector<WrappedLine> wrapped =
                cell.small_capitals.empty() ? wrap_text_to_width(pb_.fonts, part, font, size, width)
                                            : wrap_small_capitals(cell, part, index, font, width);
            index += non_white_count(part);
            std::move(wrapped.begin(), wrapped.end(), std::back_inserter(lines));
        }
        if (end == cell.text.size()) break;
        start = end + 1;
    }
    if (std::none_of(lines.begin(), lines.end(),
                     [&](const WrappedLine& l) { return l.width > room; }))
        return lines;
    const FontMetrics& metrics = pb_.fonts.metrics_or_helvetica(font);
    std::vector<WrappedLine> out;
    for (WrappedLine& line : lines) {
        // A word a little wider than the column stays whole and is drawn smaller (see
        // draw_cell_lines): broken, it would no longer read as one word.
        if (line.width <= room ||
            (!config_.break_wide_words && line.width * kMinCellShrink <= width)) {
            out.push_back(std::move(line));
            continue;
        }
        // Only a single word is far wider than the column: it goes on in pieces, as many
        // characters on each line as fit (at least one).
        WrappedLine piece;
        size_t pos = 0;
        while (pos < line.text.size()) {
            size_t next = pos;
            const char32_t c = util::next_code_point(line.text, next);
            // White space hangs past the edge of the piece it follows, as a line's trailing
            // blank does: on a line of its own it would take a line, even a page, for nothing.
            const bool white = is_unicode_white_space(c);
            const float w = white ? 0.0f : metrics.char_width(c) * size / 1000;
            if (!piece.text.empty() && !white && piece.width + w > width) {
                out.push_back(std::move(piece));
                piece = {};
            }
            piece.text.append(line.text, pos, next - pos);
            piece.width += w;
            pos = next;
            // A word processor breaks a word after its hyphen before it breaks between letters.
            if (config_.break_wide_words && c == U'-' && pos < line.text.size()) {
                out.push_back(std::move(piece));
                piece = {};
            }
        }
        if (!piece.text.empty()) out.push_back(std::move(piece));
    }
    return out;
}

size_t StreamingTable::block_lines(const TableCell& cell, const CellBlock& block) const {
    const float step = advance() * cell_tallest(cell);
    const float height = std::clamp(block.height, 0.0f, 1e6f);
    if (!(step > 0)) return 1;
    // A block may take a point of the last line's leading rather than a whole line more.
    const float spare = std::min(step / 10, 1.0f);
    return std::max<size_t>(1, static_cast<size_t>(std::ceil((height - spare) / step)));
}

size_t StreamingTable::lines_keeping_blocks(const std::vector<TableCell>& row,
                                            const std::vector<std::vector<WrappedLine>>& cells,
                                            size_t next, size_t k) const {
    size_t keep = k;
    // A cut moved up for one block may fall inside another: again until none moves it.
    for (bool moved = true; moved && keep > 0;) {
        moved = false;
        for (size_t c = 0; c < row.size() && c < cells.size(); ++c) {
            const TableCell& cell = row[c];
            if (cell.blocks.empty()) continue;
            const float step = advance() * cell_tallest(cell);
            for (size_t j = 0; j < cells[c].size(); ++j) {
                const std::optional<size_t> b = marked_block(cells[c][j]);
                if (!b || *b >= cell.blocks.size() || cell.blocks[*b].breaks.empty()) continue;
                const CellBlock& block = cell.blocks[*b];
                const size_t end = j + block_lines(cell, block);
                // The places come in order, top to bottom.
                auto allowed = [&](size_t cut) {
                    if (cut <= j || cut >= end) return true;
                    const float at = float(cut - j) * step;
                    const auto near =
                        std::lower_bound(block.breaks.begin(), block.breaks.end(), at - 0.5f);
                    return near != block.breaks.end() && *near <= at + 0.5f;
                };
                size_t cut = next + keep;
                while (cut > next && !allowed(cut)) --cut;
                if (cut - next != keep) {
                    keep = cut - next;
                    moved = true;
                }
            }
        }
    }
    return keep;
}

void StreamingTable::draw_cell_blocks(const TableCell& cell, const std::vector<WrappedLine>& lines,
                                      size_t column, size_t first, size_t last, float top) {
    if (cell.blocks.empty()) return;
    const float step = advance() * cell_tallest(cell);
    const float left = edges_[column] + pad_left(cell);
    const float width = std::max(cell_width(cell, column) - pad_left(cell) - pad_right(cell), 1.0f);
    for (size_t j = 0; j < last && j < lines.size(); ++j) {
        const std::optional<size_t> k = marked_block(lines[j]);
        if (!k || *k >= cell.blocks.size() || !cell.blocks[*k].draw) continue;
        const CellBlock& block = cell.blocks[*k];
        const size_t end = j + block_lines(cell, block);
        const size_t from = std::max(first, j), to = std::min(last, end);
        if (from >= to) continue;
        // The last piece takes whatever of the block is left.
        block.draw(pb_, left, top - pad_top(cell) - float(from - first) * step, width,
                   float(from - j) * step, to == end ? block.height : float(to - j) * step);
    }
}

StreamingTable::LineFacts StreamingTable::line_facts(const TableCell& cell,
                                                     const std::vector<WrappedLine>& lines,
                                                     bool is_header) const {
    LineFacts facts;
    facts.tallest = cell_tallest(cell);
    if (!cell.runs.empty() && !is_header) facts.pieces = line_pieces(cell, lines);
    if (!cell.small_capitals.empty()) {
        facts.capitals_before.reserve(lines.size());
        size_t before = 0;
        for (const WrappedLine& line : lines) {
            facts.capitals_before.push_back(before);
            before += non_white_count(line.text);
        }
    }
    return facts;
}

void StreamingTable::draw_cell_lines(const TableCell& cell, const std::vector<WrappedLine>& lines,
                                     const LineFacts& facts, size_t column, size_t first,
                                     size_t last, float top, bool is_header) {
    const std::string font = cell_font(cell, is_header);
    const float left = pad_left(cell), right = pad_right(cell);
    const float edge = edges_[column];
    const float width = cell_width(cell, column);
    const uint8_t alignment = cell.alignment.value_or(config_.columns[column].alignment);
    const float inner = std::max(width - left - right, 1.0f);
    const float base = cell_size(cell);
    const bool runs = !cell.runs.empty() && !is_header && facts.pieces.size() >= lines.size();
    const std::vector<std::vector<RunPiece>>& pieces = facts.pieces;
    // Text larger than the table's stands lower, each line a larger step below the last.
    const float tallest = facts.tallest;
    const float baseline = first_baseline(pad_top(cell)) + (tallest - 1) * text_ascent();
    for (size_t j = first; j < last && j < lines.size(); ++j) {
        const WrappedLine& line = lines[j];
        // The characters not white before the line: where its small capitals start.
        const size_t line_index = j < facts.capitals_before.size() ? facts.capitals_before[j] : 0;
        if (line.text.empty() || marked_block(line)) continue;
        const float y = top - baseline - float(j - first) * advance() * tallest;
        if (cell.clip && runs) {
            const auto [x, box_right] = clipped_span(cell, column, line.width);
            const float room = box_right - x;
            if (x + line.width <= box_right)
                draw_pieces(cell, pieces[j], x, y, 1);
            else if (room > 0 && line.width > 0)
                draw_pieces(cell, pieces[j], x, y, room / line.width);
            continue;
        }
        if (cell.clip) {
            draw_clipped_line(cell, line, font, column, y);
            continue;
        }
        // A word wrap_cell kept whole though wider than the column is set smaller to fit it.
        const float size = line.width > cell_room(cell, column) && line.width > 0
                               ? base * inner / line.width
                               : base;
        const float drawn = alignment == 0 || runs
                                ? line.width * size / base
                                : cell_text_width(cell, line.text, line_index, font, size);
        float x = edge + left;
        if (alignment == 1)
            x = edge + left + (width - left - right - drawn) / 2;
        else if (alignment == 2)
            x = edge + width - right - drawn;
        if (runs)
            draw_pieces(cell, pieces[j], x, y, size / base);
        else
            cell_text_at(cell, line.text, line_index, font, x, y, line.width * size / base, size);
    }
}

std::pair<float, float> StreamingTable::clipped_span(const TableCell& cell, size_t column,
                                                     float width) const {
    const float px = pad_left(cell);
    const float box_left = edges_[column];
    const float box_right = box_left + cell_width(cell, column);
    const size_t reach = std::min<size_t>(cell.spill_left, column);
    const uint8_t alignment = cell.alignment.value_or(config_.columns[column].alignment);
    float x = box_left + px;
    // Centred text has as many columns to run into on either side, so it stays centred on its
    // own cell (or across the cells merged with it).
    if (alignment == 1)
        x = (edges_[column - reach] + box_right - width) / 2;
    else if (alignment == 2)
        x = box_right - pad_right(cell) - width;
    // Text centred over a column too narrow for it, or set against its right edge, keeps its
    // start in view where its left neighbours hold something.
    x = std::max(x, edges_[column - reach] + (reach == 0 ? px : 0.0f));
    return {x, box_right};
}

void StreamingTable::draw_clipped_line(const TableCell& cell, const WrappedLine& line,
                                       const std::string& font, size_t column, float y) {
    const float size = cell_size(cell);
    const auto [x, box_right] = clipped_span(cell, column, line.width);
    if (x + line.width <= box_right) {
        text_at(line.text, font, x, y, line.width, cell.color, size, cell.direction);
        return;
    }
    // A spreadsheet cuts such a line off at its filled neighbour; a printed page keeps every
    // character, drawn smaller to end inside the cell's reach (wrap_cell keeps a line whole only
    // where half its size is enough).
    const float room = box_right - x;
    if (room > 0 && line.width > 0)
        text_at(line.text, font, x, y, room, cell.color, size * room / line.width, cell.direction);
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

void StreamingTable::draw_piece(const std::vector<TableCell>& row,
                                const std::vector<std::vector<WrappedLine>>& cells,
                                const std::vector<LineFacts>& facts, size_t first, size_t last,
                                float height, bool is_header) {
    const float top = pb_.y;
    if (is_header && config_.header_background) {
        const RgbColor& c = *config_.header_background;
        pb_.filled_rect(left_, top - height, total_width_, height, c.r, c.g, c.b);
    }
    for (size_t c = 0; c < row.size() && c < config_.columns.size(); ++c)
        if (const auto& fill = row[c].background)
            pb_.filled_rect(edges_[c], top - height, config_.columns[c].width, height, fill->r,
                            fill->g, fill->b);
    if (!config_.cell_rules && config_.border_width > 0) {
        hline(left_, left_ + total_width_, top);
        hline(left_, left_ + total_width_, top - height);
        // No rule crosses text that spills into the columns on its right.
        std::vector<bool> covered(edges_.size(), false);
        for (size_t c = 0; c < row.size() && c < config_.columns.size(); ++c) {
            if (!row[c].clip) {
                for (size_t e = c + 1; e <= c + row[c].spill && e < covered.size(); ++e)
                    covered[e] = true;
                continue;
            }
            // A text cut to its reach crosses only the rules its lines pass over.
            if (c >= cells.size()) continue;
            for (size_t j = first; j < last && j < cells[c].size(); ++j) {
                const WrappedLine& line = cells[c][j];
                if (line.text.empty()) continue;
                auto [from, to] = clipped_span(row[c], c, line.width);
                to = std::min(to, from + line.width);
                for (size_t e = c + 1 - std::min<size_t>(row[c].spill_left, c);
                     e <= c + row[c].spill && e < covered.size(); ++e)
                    if (edges_[e] > from && edges_[e] < to) covered[e] = true;
            }
        }
        for (size_t e = 0; e < edges_.size(); ++e)
            if (!covered[e]) vline(edges_[e], top, top - height);
    }
    size_t lines = 1;
    for (const auto& wrapped : cells) lines = std::max(lines, wrapped.size());
    for (size_t c = 0; c < row.size() && c < config_.columns.size(); ++c)
        draw_edges(row[c], c, top, top - height, first == 0 || config_.cell_rules,
                   last >= lines || config_.cell_rules);
    const bool whole = first == 0 && last >= lines;
    // How far below the row's top a cell's lines start where the row is whole and has room to
    // spare below them, and how far above the row's bottom its last baseline then stands.
    auto drop_of = [&](size_t c) {
        const float pads = pad_top(row[c]) + pad_bottom(row[c]);
        const size_t own = std::max<size_t>(cells[c].size(), 1);
        const float spare = height - pads - float(own) * advance() * cell_tallest(row[c]);
        return std::pair(std::max(spare, 0.0f) * (row[c].vertical == 1 ? 0.5f : 1.0f),
                         room_below(row[c]) + std::min(spare, 0.0f));
    };
    // Bottom-set text of every size in the row stands on one baseline: the lowest any of its
    // cells takes (a cell too tall for the row hangs from its top).
    std::optional<float> baseline;
    for (size_t c = 0; c < cells.size() && c < row.size() && c < config_.columns.size(); ++c)
        if (whole && row[c].vertical == 2 && (!row[c].text.empty() || !row[c].blocks.empty()))
            baseline = std::min(baseline.value_or(drop_of(c).second), drop_of(c).second);
    for (size_t c = 0; c < cells.size() && c < row.size() && c < config_.columns.size(); ++c) {
        float drop = 0;
        if (row[c].vertical > 0 && whole) {
            const auto [lower, above_bottom] = drop_of(c);
            drop = lower;
            if (row[c].vertical == 2 && baseline) drop += above_bottom - *baseline;
        }
        draw_cell_lines(row[c], cells[c], facts[c], c, first, last, top - drop, is_header);
        draw_cell_blocks(row[c], cells[c], c, first, last, top - drop);
    }
    pb_.y = top - height;
}

void StreamingTable::draw_edges(const TableCell& cell, size_t column, float top, float bottom,
                                bool starts, bool ends) {
    const float left = edges_[column], right = left + config_.columns[column].width;
    for (size_t side = 0; side < 4; ++side) {
        const auto& edge = cell.edges[side];
        if (!edge || (side == 1 && !starts) || (side == 3 && !ends)) continue;
        const std::array<float, 2> shifts{edge->twin ? -edge->twin_gap : 0, edge->twin_gap};
        for (size_t k = 0; k < (edge->twin ? 2u : 1u); ++k) {
            const float shift = shifts[k];
            if (side % 2 == 0) {
                const float x = (side == 0 ? left : right) + shift;
                pb_.line(edge->line, x, top, x, bottom);
            } else {
                const float y = (side == 1 ? top : bottom) + shift;
                pb_.line(edge->line, left, y, right, y);
            }
        }
    }
}

void StreamingTable::page_break(bool is_header) {
    pb_.new_page_same_size();
    left_ = pb_.x;
    recompute_edges();
    if (config_.repeat_header && !is_header) write_header_row();
}

void StreamingTable::write_header_row() {
    header_written_ = true;
    if (!config_.show_header) return;
    std::vector<TableCell> cells = config_.header_cells;
    cells.resize(config_.columns.size());
    for (size_t i = 0; i < config_.columns.size(); ++i) cells[i].text = config_.columns[i].header;
    (void)write_row(cells, true);
}

Status StreamingTable::write_row(const std::vector<TableCell>& row, bool is_header,
                                 float min_height) {
    std::vector<std::vector<WrappedLine>> cells;
    size_t lines = 1;
    std::vector<LineFacts> facts;
    for (size_t c = 0; c < row.size() && c < config_.columns.size(); ++c) {
        cells.push_back(wrap_cell(row[c], c, is_header));
        facts.push_back(line_facts(row[c], cells.back(), is_header));
        lines = std::max(lines, cells.back().size());
    }
    const auto [pad_above, pad_below] = row_pads(row);
    const float pads = pad_above + pad_below;
    const float larger = larger_text_room(row, cells, lines);
    // The room one line of the row takes where it is split over pages: a line of its largest
    // text, so that no cell's lines pass the page's bottom.
    float unit = advance();
    for (size_t c = 0; c < row.size() && c < cells.size(); ++c)
        if (!row[c].text.empty() || !row[c].blocks.empty())
            unit = std::max(unit, advance() * cell_tallest(row[c]));
    size_t next = 0;
    bool fresh_page = false; // the page was just started for this row
    while (next < lines) {
        const float text_height = next == 0 ? lines_height(lines, min_height, pads, larger)
                                            : pads + float(lines - next) * unit;
        const float available = std::max(pb_.y - pb_.bottom_limit(), 0.0f);
        // A row's own height holds while it is whole; a row that fits only without it keeps
        // what room is left rather than a page of its own.
        float height = next == 0 ? std::max(text_height, min_height) : text_height;
        if (height > available && text_height <= available &&
            (fresh_page || min_height > pb_.page().height))
            height = available;
        if (height <= available) {
            draw_piece(row, cells, facts, next, lines, height, is_header);
            return {};
        }
        if (text_height <= available) {
            page_break(is_header);
            fresh_page = true;
            continue;
        }
        size_t k = 0;
        if (available > pad_above)
            k = static_cast<size_t>(std::floor((available - pad_above) / unit));
        k = std::min(k, lines - next);
        // A block is broken where it allows; one that allows no place that fits is broken
        // anyway on a page of its own.
        if (const size_t whole = lines_keeping_blocks(row, cells, next, k);
            whole >= 1 || !fresh_page)
            k = whole;
        if (k >= 1) {
            draw_piece(row, cells, facts, next, next + k, available, is_header);
            next += k;
            // Every line is drawn and only the row's bottom padding passed the page: the row
            // is done, and a break here would leave the next page empty if no row follows.
            if (next >= lines) return {};
            page_break(is_header);
            fresh_page = true;
            continue;
        }
        if (fresh_page) {
            // Not one line fits even on a fresh page: draw the rest here, over the bottom
            // margin, rather than break pages without end.
            draw_piece(row, cells, facts, next, lines, height, is_header);
            return {};
        }
        page_break(is_header);
        fresh_page = true;
    }
    return {};
}

Status StreamingTable::finish_sampling() {
    if (!sample_) return {};
    std::vector<std::vector<TableCell>> rows = std::move(*sample_);
    sample_.reset();
    const FontMetrics& metrics = pb_.fonts.metrics_or_helvetica(pb_.font_name);
    const float pad = 2 * config_.padding_x;
    // A text's widest line: each of its lines starts a new line in its cell.
    auto widest_line = [&](std::string_view text) {
        float widest = 0;
        for (size_t start = 0;;) {
            const size_t end = std::min(text.find('\n', start), text.size());
            widest = std::max(widest, measure_text_width(metrics, text.substr(start, end - start),
                                                         pb_.font_size));
            if (end == text.size()) return widest;
            start = end + 1;
        }
    };
    for (size_t c = 0; c < config_.columns.size(); ++c) {
        float width = config_.show_header ? widest_line(config_.columns[c].header) + pad : 0;
        for (const auto& row : rows)
            if (c < row.size())
                width = std::max(width,
                                 widest_line(row[c].text) + pad_left(row[c]) + pad_right(row[c]));
        config_.columns[c].width =
            std::clamp(width, config_.mode.min_width,
                       std::max(config_.mode.min_width, config_.mode.max_width));
    }
    // Widths sized each on its own can together pass the right margin, and whatever is drawn
    // beyond the page is lost. The table's text is set smaller first, down to a share of its
    // size, so that its words stay whole; then the columns above the minimum give up what
    // still passes the margin, in proportion.
    const float available = pb_.page().width - left_ - pb_.margin_right;
    float total = 0;
    for (const ColumnSpec& col : config_.columns) total += col.width;
    if (total > available && available > 0) {
        constexpr float kSmallestShare = 0.6f;
        const float share = std::max(available / total, kSmallestShare);
        restore_size_ = pb_.font_size;
        pb_.font_size *= share;
        for (ColumnSpec& col : config_.columns)
            col.width = std::max(col.width * share, config_.mode.min_width);
    }
    float shrinkable = 0;
    total = 0;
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
    for (size_t r = 0; r < group.size(); ++r) {
        const auto [above, below] = row_pads(group[r]);
        const float pads = above + below;
        size_t lines = 1;
        for (size_t c = 0; c < n; ++c) {
            const bool empty = r > 0 && spanning[c];
            const TableCell blank;
            wrapped[r].push_back(
                wrap_cell(empty || c >= group[r].size() ? blank : group[r][c], c, false));
            if (!(r == 0 && spanning[c])) lines = std::max(lines, wrapped[r].back().size());
        }
        heights[r] = float(lines) * advance() + pads;
        total += heights[r];
    }
    if (total > std::max(pb_.y - pb_.bottom_limit(), 0.0f)) page_break(false);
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
        const TableCell blank;
        for (size_t c = 0; c < n; ++c) {
            const TableCell& cell = c < group[r].size() ? group[r][c] : blank;
            draw_cell_lines(cell, wrapped[r][c], line_facts(cell, wrapped[r][c], false), c, 0,
                            wrapped[r][c].size(), row_top, false);
            draw_cell_blocks(cell, wrapped[r][c], c, 0, wrapped[r][c].size(), row_top);
        }
        row_top -= h;
    }
    pb_.y = top - total;
    return {};
}

float StreamingTable::row_height(const std::vector<TableCell>& cells, float min_height) const {
    size_t lines = 1;
    std::vector<std::vector<WrappedLine>> wrapped;
    for (size_t c = 0; c < cells.size() && c < config_.columns.size(); ++c) {
        wrapped.push_back(wrap_cell(cells[c], c, false));
        lines = std::max(lines, wrapped.back().size());
    }
    const auto [above, below] = row_pads(cells);
    return std::max(
        lines_height(lines, min_height, above + below, larger_text_room(cells, wrapped, lines)),
        min_height);
}

Status StreamingTable::push_row(const std::vector<TableCell>& cells, float min_height) {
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
    if (sample_) {
        sample_->push_back(cells);
        if (sample_->size() >= config_.mode.sample_rows) return finish_sampling();
        return {};
    }
    if (!header_written_) write_header_row();
    return write_row(cells, false, min_height);
}

PageBuilder StreamingTable::finish() && {
    if (!group_.empty()) {
        group_remaining_ = 0;
        if (!header_written_) write_header_row();
        (void)push_spanned_rows(std::exchange(group_, {}));
    }
    (void)finish_sampling();
    if (restore_size_) pb_.font_size = *restore_size_;
    return std::move(pb_);
}

} // namespace pdf_kiln::writer
