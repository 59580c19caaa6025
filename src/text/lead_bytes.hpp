// A byte scan that settles, before any decoding, that a UTF-8 text holds no character from a
// given one on: most page text is ASCII or Latin, and the repairs for other scripts need not
// read it character by character.
#pragma once

#include <cstdint>
#include <string_view>

namespace pdf_kiln::text {

// Whether any byte of the text is `lead` or above. A decoder of lead bytes below `lead` (and of
// stray or cut-short bytes, as U+FFFD) yields no character from the one `lead` starts on, so a
// text without such a byte cannot hold one (for example no byte from 0xE0: nothing from U+0800).
inline bool has_byte_from(std::string_view text, uint8_t lead) {
    for (const char c : text)
        if (static_cast<uint8_t>(c) >= lead) return true;
    return false;
}

} // namespace pdf_kiln::text
