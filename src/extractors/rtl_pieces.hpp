// Logical order for a line joined from pieces drawn left to right. The extractor turns each
// right-to-left piece (one word of a TJ array, one Tj string) into logical order on its own, and
// the merge then joins the pieces in the order they were drawn, leftmost first, which for a
// right-to-left line is the last word first. This puts the pieces themselves into reading order,
// the way a bidirectional display would have laid them out: in a right-to-left line every piece
// is turned round except that runs of left-to-right words keep their order; in a left-to-right
// line only the runs of right-to-left pieces are turned round.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pdf_kiln::extractors {

// The reading order of a line's pieces given in drawing order, left to right: indices into
// `pieces`. Empty when the order stays as it is: no right-to-left piece, or fewer than two pieces
// that are not white space in a line that reads from the left. `right_line` (optional) is set to
// whether right-to-left letters outnumber the others, which makes the line read from the right.
std::vector<size_t> logical_piece_order(std::span<const std::string_view> pieces,
                                        bool* right_line = nullptr);

// `text` is the joined line, `piece_starts` the ascending byte offsets where each joined piece
// begins (the first is 0). Nothing when the order stays as it is (as for `logical_piece_order`).
std::optional<std::string> logical_order_of_pieces(std::string_view text,
                                                   std::span<const size_t> piece_starts);

// A string drawn in visual order, left to right, put into logical order. Right-to-left text is
// turned round character by character, digit runs kept; when the string also holds letters of
// a left-to-right script, it is turned round word by word instead, so that a Latin word inside
// an Arabic line, or an Arabic word inside an English one, keeps its own letters in order.
std::string logical_order_of_visual_text(std::string_view text);

} // namespace pdf_kiln::extractors
