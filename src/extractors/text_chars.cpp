// Character-mode showing: one TextChar per shown character. Not built yet: until it is, a
// character-mode run records only the spaces that TJ word gaps insert.
#include "extractors/text.hpp"

namespace pdf_kiln::extractors {

Status TextExtractor::show_text_chars(ByteView) {
    return {};
}

} // namespace pdf_kiln::extractors
