/*
 * Classifies letters and composes UTF-8 text by way of UTF-16, the form ICU works on.
 */
#include "layout/letters.hpp"

#include "fonts/unicode_support.hpp"
#include "util/libicuuc.hpp"

namespace pdf_kiln::layout {

bool is_text_letter(char32_t c) {
    // Setting bit 0x20 folds A to Z onto a to z, so one range test serves both cases.
    if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    return fonts::is_alphabetic(c);
}

std::string compose_nfc(std::string_view text) {
    const std::optional<std::u16string> composed = util::nfc(util::utf16_of(text));
    if (!composed) return std::string(text);
    std::string out;
    util::append_utf8(out, *composed);
    return out;
}

} // namespace pdf_kiln::layout
