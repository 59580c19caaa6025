// Where an emphasis mark ("*", "**") may stand so that a CommonMark reader takes it as one: an
// opening mark must start a left-flanking delimiter run and a closing mark end a right-flanking
// one, and that is decided by the characters on either side of the run alone.
#pragma once

#include <cstdint>
#include <optional>

namespace pdf_kiln::pipeline::converters {

// What a character beside a delimiter run counts as. Readers of different CommonMark versions
// disagree on symbols beyond ASCII (a minus sign, an arrow): older ones read them as letters,
// newer ones as punctuation, so they are a class of their own.
enum class MarkSide : uint8_t { Space, Punctuation, Symbol, Word };

// The class of `c`; none (a line's start or end) and the control characters that stand for
// line breaks read as white space.
MarkSide mark_side(std::optional<char32_t> c);

// Whether a run of stars between `before` and `after` opens emphasis (is left-flanking), or
// closes it (is right-flanking), for every reader.
bool mark_can_open(MarkSide before, MarkSide after);
bool mark_can_close(MarkSide before, MarkSide after);

} // namespace pdf_kiln::pipeline::converters
