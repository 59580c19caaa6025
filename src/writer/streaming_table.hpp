// A table drawn into builder pages row by row: rows are laid out and drawn as they arrive,
// split at line boundaries across pages, with the header repeated on every continued page.
//
//   auto table = StreamingTable::create(std::move(pb), config);   // Result<StreamingTable>
//   table->push_row({{"a", 1}, {"b", 1}});
//   PageBuilder pb = std::move(*table).finish();
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "writer/document_builder.hpp"

namespace pdf_kiln::writer {

struct ColumnSpec {
    std::string header;
    float width = 100;     // points, padding included
    uint8_t alignment = 0; // 0 left, 1 centre, 2 right
};

struct TableMode {
    enum class Kind : uint8_t { Fixed, Sample, AutoAll };
    Kind kind = Kind::Fixed;
    uint32_t sample_rows = 0;
    float min_width = 0, max_width = 0;
};

// A rule along one edge of a cell: its line, drawn twice for a double rule, the two strokes
// `twin_gap` either side of the edge.
struct CellEdge {
    LineStyle line;
    bool twin = false;
    float twin_gap = 1;
};

// A piece of a cell's text in a look of its own (a sheet's rich text): the bytes of the cell's
// text from where the run before it ends up to `end`.
struct CellRun {
    size_t end = 0;
    // The face, its weight and slant chosen; empty for the cell's own.
    std::string font = std::string();
    // Its size as a share of the table's.
    float scale = 1;
    std::optional<RgbColor> color = std::nullopt;
    // A line under the run's text (two for a double underline), or through it, in its colour.
    bool underline = false, strike = false;
    bool double_underline = false;
};

// A block drawn among a cell's lines in place of text (a table nested in a document's cell).
// It takes the place of the empty line `line` of the cell's text (counting the lines its '\n'
// separate) and the room of as many of the cell's lines as its `height` needs. Where a page
// break splits that room, `draw` is called once for each piece: it draws what of the block
// lies between `from` and `to` points below its top (a part that would pass `to` waits for the
// next piece) with that part's top at `top`, between `left` and `left + width`. A page breaks it
// only where `breaks` allows, given as distances below its top (none: anywhere), when the page
// can take a line of the row above such a place; they come in order, top to bottom.
struct CellBlock {
    size_t line = 0;
    float height = 0;
    std::vector<float> breaks = {};
    std::function<void(PageBuilder& pb, float left, float top, float width, float from, float to)>
        draw;
};

struct TableCell {
    std::string text;
    uint32_t row_span = 1;
    // How the cell looks, where its source says: fill behind it, text colour, bold text and an
    // alignment that overrides its column's.
    std::optional<RgbColor> background = std::nullopt;
    std::optional<RgbColor> color = std::nullopt;
    bool bold = false;
    std::optional<uint8_t> alignment = std::nullopt;
    // How many columns to its right the cell's text may run on into, as a spreadsheet lets text
    // run into empty neighbours: the caller gives it only over cells that hold no text.
    uint32_t spill = 0;
    // The text may also run on past the table's last column, into the config's trailing room:
    // the sheet has nothing more on the row.
    bool spill_past_end = false;
    // How many columns to its left the text may run into (a sheet's right-aligned or centred
    // text), likewise only over cells that hold no text.
    uint32_t spill_left = 0;
    // The text keeps its lines as given, one line each: a line that passes the edges of the
    // cell and the columns it spills into (where a spreadsheet cuts it off at a neighbour that
    // holds something, or shows a number as "###") is drawn smaller to fit, and one that would
    // need less than half its size is wrapped within its cell instead.
    bool clip = false;
    // Rules the cell's own format draws on its left, top, right and bottom edges, over any
    // gridlines; without cell rules the top one only where the row starts and the bottom one
    // where it ends.
    std::array<std::optional<CellEdge>, 4> edges{};
    // The text is a number shown in full ("-1.959635102"): where it is wider than its column
    // it shows with fewer decimals, rounded, as a spreadsheet shows a number in a narrow
    // column, rather than broken over lines.
    bool number = false;
    // Where a row taller than the cell's lines sets them: 0 at the top, 1 in the middle, 2 at
    // the bottom.
    uint8_t vertical = 0;
    // The face the cell's text is set in, its weight and slant chosen, where it is not the
    // table's (`bold` then says nothing more), and the text's size as a share of the table's.
    std::string font = std::string();
    float scale = 1;
    // The text's runs in looks of their own, in order, the last ending at the text's end; none
    // where the whole text has the cell's look. A run's pieces go where the text's words go.
    std::vector<CellRun> runs = {};
    // The direction of the cell's paragraph, which orders the characters of each of its lines.
    ParagraphDirection direction = ParagraphDirection::Auto;
    // The room the cell keeps between its edges and its text, left, top, right and bottom,
    // where it is not the table's.
    std::optional<std::array<float, 4>> padding = std::nullopt;
    // Which of the text's characters, counted without its white space, print as small
    // capitals: capitals at `kSmallCapitalScale` of the size (the text holds them as capitals).
    // A cell with runs prints them in the runs' looks and sizes alone.
    std::vector<bool> small_capitals{};
    // Blocks drawn among the text's lines, in the order of their lines.
    std::vector<CellBlock> blocks{};
};

// The size of a small capital against the text's.
inline constexpr float kSmallCapitalScale = 0.8f;

struct StreamingTableConfig {
    std::vector<ColumnSpec> columns;
    std::optional<RgbColor> header_background;
    TableMode mode;
    uint32_t max_rowspan = 1;
    float padding_top = 2, padding_bottom = 2, padding_x = 6;
    RgbColor border_color{0.8f, 0.8f, 0.8f};
    float border_width = 0.5f;
    bool repeat_header = true;
    // A table whose source has no header row draws none: made-up column titles would be words
    // the document never held.
    bool show_header = true;
    // Room right of the last column that text spilling past the table's end may run into (a
    // sheet's empty columns beyond its last used one).
    float trailing_room = 0;
    // A word wider than its cell breaks as a word processor breaks it (after a hyphen, else
    // between characters) instead of being drawn smaller first.
    bool break_wide_words = false;
    // A row given a height keeps exactly that height where its lines fit it without the
    // padding, as a spreadsheet's rows are as tall as the sheet says; otherwise the padding
    // comes on top of the lines.
    bool exact_row_heights = false;
    // Each cell draws the rules its `edges` give, and no others, in place of the table's grid
    // of border_color lines, around every piece of a row a page break splits.
    bool cell_rules = false;
    // Where above 0, the advance from one line of a cell to the next as a multiple of the size,
    // in place of the page builder's.
    float line_height = 0;
    // The room a line has above its face's height is shared above and below its letters, as
    // word processors set a line; otherwise a cell's first line hangs from its top padding.
    bool half_leading = false;
    // The header row's own cells, column by column, where its source gives them: drawn as they
    // are (fill, weight, colour, rules), without the header background and bold titles.
    std::vector<TableCell> header_cells;

    static TableMode mode_fixed() { return {}; }
    static TableMode mode_sample(uint32_t rows, float min_width, float max_width) {
        return {TableMode::Kind::Sample, rows, min_width, max_width};
    }
};

// A plain decimal number ("-1.959635102", "42", "0.5") rounded half away from zero to at most
// `decimals` digits after the point, trailing zeros and a bare point dropped; nothing for text
// that is not such a number.
std::optional<std::string> round_decimal_text(std::string_view text, size_t decimals);

// A piece of a drawn line of a cell with runs: its text and the run it belongs to.
struct RunPiece {
    std::string text;
    size_t run = 0;
};

// Each line of a cell with runs split into the pieces of the runs it holds. The lines hold the
// cell's words in order, joined by single blanks or broken inside them, so each line's
// characters are matched against the cell's text from where the line before ended.
std::vector<std::vector<RunPiece>> line_pieces(const TableCell& cell,
                                               const std::vector<WrappedLine>& lines);

class StreamingTable {
public:
    static Result<StreamingTable> create(PageBuilder pb, StreamingTableConfig config);
    // The table on `pb` without the configuration checks, for callers whose configuration is
    // sound by construction (at least one column, sample or fixed mode); an AutoAll mode is
    // taken as sampling every row the table is given before it finishes.
    static StreamingTable begin(PageBuilder pb, StreamingTableConfig config);

    // A row at least `min_height` tall (padding included) where a page has room for that; its
    // text still takes the room it needs.
    Status push_row(const std::vector<TableCell>& cells, float min_height = 0);
    // The height, padding included, a row of these cells takes where no page breaks it.
    float row_height(const std::vector<TableCell>& cells, float min_height = 0) const;
    // Flushes a pending group and sample (their errors are dropped) and gives the page builder
    // back below the last row.
    PageBuilder finish() &&;
    // The cursor the table draws with: its face and size are the table's text's.
    const PageBuilder& cursor() const { return pb_; }
    // The same cursor, lent between rows to measure what a cell will hold (a nested table):
    // whatever the borrower moves out of it or changes it gives back as it was.
    PageBuilder& lend_cursor() { return pb_; }

private:
    StreamingTable(PageBuilder pb, StreamingTableConfig config);

    void recompute_edges();
    float advance() const {
        return config_.line_height > 0 ? pb_.font_size * config_.line_height : pb_.line_advance();
    }
    std::string header_font() const;
    std::string cell_font(const TableCell& cell, bool is_header) const;
    // The cell's text wrapped to its column. A word wider than the column stays whole when
    // drawing it smaller fits it (down to half size), else it is broken between characters:
    // nothing runs into the next cell.
    std::vector<WrappedLine> wrap_cell(const TableCell& cell, size_t column, bool is_header) const;
    // The cell's padding on each side: its own, else the table's.
    float pad_left(const TableCell& cell) const;
    float pad_right(const TableCell& cell) const;
    float pad_top(const TableCell& cell) const;
    float pad_bottom(const TableCell& cell) const;
    // The padding above and below a row's lines: the most any of its cells keeps.
    std::pair<float, float> row_pads(const std::vector<TableCell>& row) const;
    // How far below a row's top, padding `top` included, its first baseline stands.
    float first_baseline(float top) const;
    // How far the bottom of the cell stands below its last line's baseline where its lines are
    // set at the bottom of a row just tall enough for them.
    float room_below(const TableCell& cell) const;
    // How far above its baseline the table's text reaches.
    float text_ascent() const;
    // The height `lines` lines of a row take, padding `pads` above and below included, the row
    // asking for at least `min_height`; `extra` more where a cell's larger text needs it.
    float lines_height(size_t lines, float min_height, float pads, float extra = 0) const;
    // How much taller than `lines` lines of the table's text a row of these cells, wrapped as
    // `wrapped`, must be for text larger than the table's; less than nothing where all its text
    // is smaller, so that its row may be shorter.
    float larger_text_room(const std::vector<TableCell>& cells,
                           const std::vector<std::vector<WrappedLine>>& wrapped,
                           size_t lines) const;
    // `text`, a line of the cell's text whose first character not white is the cell's
    // `index`-th, with small capitals wrapped to `width` at the cell's size, each small
    // capital measured at its own size.
    std::vector<WrappedLine> wrap_small_capitals(const TableCell& cell, std::string_view text,
                                                 size_t index, const std::string& font,
                                                 float width) const;
    // Draws `text`, a line of the cell whose first character not white is the cell's
    // `index`-th, from x on baseline y at `size`: small capitals at their size.
    void cell_text_at(const TableCell& cell, const std::string& text, size_t index,
                      const std::string& font, float x, float y, float width, float size);
    // The width the line takes drawn so.
    float cell_text_width(const TableCell& cell, const std::string& text, size_t index,
                          const std::string& font, float size) const;
    void write_header_row();
    Status write_row(const std::vector<TableCell>& cells, bool is_header, float min_height = 0);
    Status finish_sampling();
    Status push_spanned_rows(std::vector<std::vector<TableCell>> group);
    void page_break(bool is_header);
    // What drawing a cell's wrapped lines needs beyond them, worked out once for a row however
    // many pages its lines go over: each line's run pieces (a cell with runs), the count of the
    // cell's characters not white before it (a cell with small capitals), and how much larger
    // than the table's the cell's largest text is.
    struct LineFacts {
        std::vector<std::vector<RunPiece>> pieces;
        std::vector<size_t> capitals_before;
        float tallest = 1;
    };
    LineFacts line_facts(const TableCell& cell, const std::vector<WrappedLine>& lines,
                         bool is_header) const;
    void draw_piece(const std::vector<TableCell>& row,
                    const std::vector<std::vector<WrappedLine>>& cells,
                    const std::vector<LineFacts>& facts, size_t first, size_t last, float height,
                    bool is_header);
    // Of `k` lines of the row from line `next` on, how many a page takes so that it breaks each
    // of the row's blocks only where the block allows: 0 where no such place is among them.
    size_t lines_keeping_blocks(const std::vector<TableCell>& row,
                                const std::vector<std::vector<WrappedLine>>& cells, size_t next,
                                size_t k) const;
    // How many of the cell's lines a block of the cell takes.
    size_t block_lines(const TableCell& cell, const CellBlock& block) const;
    // Draws the pieces of the cell's blocks that lines [first, last) hold, the row's top at `top`.
    void draw_cell_blocks(const TableCell& cell, const std::vector<WrappedLine>& lines,
                          size_t column, size_t first, size_t last, float top);
    void draw_cell_lines(const TableCell& cell, const std::vector<WrappedLine>& lines,
                         const LineFacts& facts, size_t column, size_t first, size_t last,
                         float top, bool is_header);
    // Where a clipped cell's line `width` wide starts, and the right end of the cell's reach.
    std::pair<float, float> clipped_span(const TableCell& cell, size_t column, float width) const;
    // One line of a clipped cell on baseline `y`, drawn smaller where it passes the cell's reach.
    void draw_clipped_line(const TableCell& cell, const WrappedLine& line, const std::string& font,
                           size_t column, float y);
    // How wide a line of the column may be before it is shrunk or broken: the text width and
    // most of the right padding.
    // The room for a word in the cell: its width (through the columns it spills into) less its
    // left padding and all but a point of its right padding.
    float cell_room(const TableCell& cell, size_t column) const;
    // The width of the cell's column and of the columns its text spills into.
    float cell_width(const TableCell& cell, size_t column) const;
    void text_at(const std::string& text, const std::string& font, float x, float y, float width,
                 const std::optional<RgbColor>& color, float size, ParagraphDirection direction);
    // The size the cell's text is set at before any shrinking.
    float cell_size(const TableCell& cell) const { return pb_.font_size * cell.scale; }
    // How much larger than the table's the cell's largest text is.
    float cell_tallest(const TableCell& cell) const;
    // A cell with runs: its lines, and each line's width in the runs' faces and sizes.
    std::vector<WrappedLine> wrap_runs(const TableCell& cell, size_t column) const;
    // The width of the pieces of a line of a cell with runs at the cell's size.
    float pieces_width(const TableCell& cell, const std::vector<RunPiece>& pieces) const;
    // A line of a cell with runs from `x` on baseline `y`, every piece at `share` of its size.
    void draw_pieces(const TableCell& cell, const std::vector<RunPiece>& pieces, float x, float y,
                     float share);
    void draw_edges(const TableCell& cell, size_t column, float top, float bottom, bool starts,
                    bool ends);
    void hline(float x1, float x2, float y);
    void vline(float x, float y1, float y2);

    PageBuilder pb_;
    StreamingTableConfig config_;
    float left_ = 0;
    std::vector<float> edges_;
    float total_width_ = 0;
    bool header_written_ = false;
    std::optional<std::vector<std::vector<TableCell>>> sample_;
    std::vector<std::vector<TableCell>> group_;
    uint32_t group_remaining_ = 0;
    // The page builder's font size before the table set its text smaller to fit the page.
    std::optional<float> restore_size_;
};

} // namespace pdf_kiln::writer
