#include "pipeline/converters/markdown_emphasis.hpp"

#include "text/char_classes.hpp"
#include "util/libicuuc.hpp"

namespace pdf_kiln::pipeline::converters {

MarkSide mark_side(std::optional<char32_t> c) {
    if (!c || *c < 0x20 || text::is_white_space(*c)) return MarkSide::Space;
    if (*c < 0x80) {
        const bool word = text::is_ascii_letter(*c) || text::is_ascii_digit(*c) || *c == 0x7F;
        return word ? MarkSide::Word : MarkSide::Punctuation;
    }
    switch (util::icu().u_charType(UChar32(*c))) {
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION: return MarkSide::Punctuation;
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL: return MarkSide::Symbol;
    default: return MarkSide::Word;
    }
}

// A symbol counts as punctuation for one reader and as a letter for another: a run beside
// symbols is accepted only where both readings accept it, which holds when the other side is
// a symbol too or settles the question alone.
bool mark_can_open(MarkSide before, MarkSide after) {
    if (after == MarkSide::Space) return false;
    return after == MarkSide::Word || before == MarkSide::Space ||
           before == MarkSide::Punctuation ||
           (after == MarkSide::Symbol && before == MarkSide::Symbol);
}

bool mark_can_close(MarkSide before, MarkSide after) {
    if (before == MarkSide::Space) return false;
    return before == MarkSide::Word || after == MarkSide::Space || after == MarkSide::Punctuation ||
           (before == MarkSide::Symbol && after == MarkSide::Symbol);
}

} // namespace pdf_kiln::pipeline::converters
