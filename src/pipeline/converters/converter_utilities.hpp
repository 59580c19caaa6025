// The small tests both page converters (Markdown and HTML) make of spans and tables: which
// detected table lies under a point, list bullets and numbered-list markers, link targets, the
// space between two spans of a line, and the body font size of a page. No state; never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "extractors/text_span.hpp"
#include "pipeline/ordered_span.hpp"
#include "structure/extracted_table.hpp"

namespace pdf_kiln::pipeline::converters {

// The 18 characters that mark an unnumbered list item (U+007F among them).
bool is_bullet_glyph(char32_t c);
// Ideographs, kana and Hangul syllables; the first two run together without spaces.
bool is_cjk_char(char32_t c);
// The 16 mathematical signs that hug neighbouring CJK text.
bool is_math_symbol(char32_t c);

// The index of the first table whose box, widened by 2 on every side, holds the point and, when
// any of its cells has a box, one of whose widened cell boxes holds it too.
std::optional<size_t> find_table_at_point(std::span<const structure::ExtractedTable> tables,
                                          float x, float y);

// The same answers as `find_table_at_point` for many points: each table's cell boxes are
// bucketed on a grid over its box once, so a page of many spans in a large table costs a few
// box tests per span instead of one per cell.
class TableLocator {
public:
    explicit TableLocator(std::span<const structure::ExtractedTable> tables);

    std::optional<size_t> find(float x, float y) const;
    // Calls `fn(row, column)` for every cell of table `t` whose widened box holds the point.
    template <class Fn> void for_each_cell_at(size_t t, float x, float y, Fn fn) const;

private:
    struct CellRef {
        uint32_t row = 0, column = 0;
        structure::TableRect box;
    };
    struct Grid {
        bool has_box = false;
        structure::TableRect box;
        bool any_cell_box = false;
        float x0 = 0, y0 = 0, step_x = 1, step_y = 1;
        size_t nx = 0, ny = 0;
        // Bucket b holds entries[starts[b]] up to entries[starts[b + 1]], indices into `cells`.
        std::vector<uint32_t> starts;
        std::vector<uint32_t> entries;
        std::vector<uint32_t> wide; // cells over too many buckets: always tested
        std::vector<CellRef> cells;
    };
    static bool holds(const structure::TableRect& r, float x, float y);
    size_t bucket_of(const Grid& g, float x, float y) const;

    std::vector<Grid> grids_;
};

template <class Fn> void TableLocator::for_each_cell_at(size_t t, float x, float y, Fn fn) const {
    const Grid& g = grids_[t];
    if (!g.has_box || !holds(g.box, x, y)) return;
    auto test = [&](uint32_t i) {
        if (holds(g.cells[i].box, x, y)) fn(g.cells[i].row, g.cells[i].column);
    };
    if (g.nx > 0) {
        const size_t b = bucket_of(g, x, y);
        for (uint32_t k = g.starts[b]; k < g.starts[b + 1]; ++k) test(g.entries[k]);
    }
    for (uint32_t i : g.wide) test(i);
}

// A text that is one bullet glyph with white space around it at most.
bool is_bullet_glyph_only(std::string_view text);
// A text whose first character after leading white space is a bullet glyph.
bool starts_with_bullet_glyph(std::string_view text);
// "1. ", "12) ", "iv. ", "XII) ", "a. ", "B) " and the like after leading white space.
bool starts_with_ordered_marker(std::string_view text);
// A text that begins, after leading white space and in any letter case, with a web, mail,
// telephone or FTP scheme.
bool is_link_target(std::string_view text);

// Whether one space belongs between two spans of one line, `previous` before `current`: when
// the gap exceeds 0.15 of the larger font size, except between CJK characters and between a
// CJK character and a mathematical sign.
bool needs_space_between_spans(const extractors::TextSpan& previous,
                               const extractors::TextSpan& current);

// Whether `current` starts the next line of a table cell's text: below `previous` and back to
// its left. The line end between them is a space, as in the cell's text.
bool wraps_to_next_line(const extractors::TextSpan& previous, const extractors::TextSpan& current);

// Whether `current` continues right-to-left text from `previous` (both hold right-to-left
// characters or a mark or two without letters, at least one of them a right-to-left character;
// or, on the same baseline, either holds right-to-left characters and the other a Latin word)
// and stands to its left. Such a line runs leftwards.
bool continues_leftward(const extractors::TextSpan& previous, const extractors::TextSpan& current);
// `needs_space_between_spans` with the gap measured the way the line runs: on a right-to-left
// line from the current span's right edge to the previous span's left edge.
bool needs_space_in_line(const extractors::TextSpan& previous, const extractors::TextSpan& current);

// The page's most common font size in half points, among sizes of 9 and above, never more than
// 12; 12 when `enabled` is false or no span qualifies. Not the XY-cut's body size, which is a
// median and drives heading detection in reading order.
float body_font_size(std::span<const OrderedSpan* const> spans, bool enabled);

} // namespace pdf_kiln::pipeline::converters
