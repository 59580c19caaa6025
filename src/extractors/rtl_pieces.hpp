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

namespace pdf_kiln::extractors {

// `text` is the joined line, `piece_starts` the ascending byte offsets where each joined piece
// begins (the first is 0). Nothing when the order stays as it is: no right-to-left piece, or
// fewer than two pieces that are not white space.
std::optional<std::string> logical_order_of_pieces(std::string_view text,
                                                   std::span<const size_t> piece_starts);

} // namespace pdf_kiln::extractors
