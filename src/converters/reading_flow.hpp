// A page's text in the order the engine reads it, for the office conversions: the spans put in
// the reading order of the page's plain text (structure order on a tagged page, the page's
// geometry otherwise, which reads a column of prose whole before the next), and that order cut
// into flows, stretches that run down the page, so that lines and paragraphs can be formed
// within each without joining the columns side by side.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "document/document.hpp"
#include "extractors/text_span.hpp"

namespace pdf_kiln::converters {

// Puts `spans`, copies of the page's laid-out spans in the frame the span cache gives them, into
// the page's reading order. Never fails: where the order cannot be taken the spans stay as they
// are. The positional layouts, which set every span where the page has it, take this order.
void order_spans_for_reading(const PdfDocument& doc, uint64_t page,
                             std::vector<extractors::TextSpan>& spans);

// The spans a page's tables take: their content sequence numbers, ascending, and beside each the
// row of its table it lies in, numbered across the page's tables (a span in no row's band has a
// number of its own).
struct TableSpans {
    std::vector<uint64_t> sequences;
    std::vector<uint64_t> rows;
};

// The same order with the page's detected tables read as plain text reads them, row after row
// where it prints each table, for the flowing text of the office IR.
TableSpans order_spans_and_tables_for_reading(const PdfDocument& doc, uint64_t page,
                                              std::vector<extractors::TextSpan>& spans);

// Puts the spans of one table into reading order: row after row from the top, each line's
// spans from left to right, or from right to left in a table whose Hebrew and Arabic letters
// outnumber its other letters, whatever order the page drew them in.
void order_table_cells(std::vector<extractors::TextSpan>& cells);

// Where the flows of spans in reading order start: at the first span, and wherever reading goes
// back up the page by a line or more (the top of the next column, a block beside the last).
std::vector<size_t> reading_flow_starts(std::span<const extractors::TextSpan> spans);

// The space between two boxes of one line, whichever side of `previous` `next` stands on (a
// right-to-left line goes leftwards); negative where they overlap.
inline float box_gap(const extractors::TextSpan& previous, const extractors::TextSpan& next) {
    const float rightwards = next.x - (previous.x + previous.width);
    const float leftwards = previous.x - (next.x + next.width);
    return rightwards > leftwards ? rightwards : leftwards;
}

// Whether the page's plain text sets anything between `left` and `right`, two spans of a line
// read one after the other, when the text before `right` ends with `last` (0 for none):
// a footnote's number at the head of its note, a change of face after a small gap, a gap
// wider than a word space. A right-to-left pair is measured in a mirror, as plain text
// measures it. Beside East Asian letters nothing, but where a Latin word or a number follows a
// Korean word: plain text parts a reading set beside its character in another face, and a
// Korean particle from the Latin word before it, where the page reads the two as one word.
bool plain_text_parts(const extractors::TextSpan& left, const extractors::TextSpan& right,
                      char last, bool left_starts_line);

struct LetterCount {
    uint64_t right_to_left = 0; // Hebrew and Arabic letters
    uint64_t other = 0;         // every other letter
};
LetterCount count_letters(std::string_view text);

// Puts a line whose spans stand left to right into reading order: a line whose Hebrew and
// Arabic letters outnumber its other letters is read from its rightmost span, a run of spans
// without right-to-left letters inside it (a Latin name, a number) keeping its own order, as
// the page's plain text reads such a line. `text_of` gives an element's text.
template <class T, class TextOf>
void read_right_to_left_line(std::vector<T>& line, TextOf text_of) {
    if (line.size() < 2) return;
    std::vector<bool> rtl(line.size());
    int64_t balance = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const LetterCount c = count_letters(text_of(line[i]));
        rtl[i] = c.right_to_left > 0;
        balance += int64_t(c.right_to_left) - int64_t(c.other);
    }
    if (balance <= 0) return;
    std::reverse(line.begin(), line.end());
    std::reverse(rtl.begin(), rtl.end());
    for (size_t i = 0; i < line.size();) {
        size_t j = i;
        while (j < line.size() && !rtl[j]) ++j;
        std::reverse(line.begin() + std::ptrdiff_t(i), line.begin() + std::ptrdiff_t(j));
        i = j + 1;
    }
}

} // namespace pdf_kiln::converters
