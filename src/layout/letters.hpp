// Character classes and composition the span repairs share: what counts as a letter beside a
// script or an accent, and canonical composition of a rewritten text.
#pragma once

#include <string>
#include <string_view>

namespace pdf_kiln::layout {

// An ASCII letter, or a character from U+00AA on with the Unicode Alphabetic property.
bool is_text_letter(char32_t c);

// The text in Unicode normalisation form NFC; the text itself when ICU cannot compose it.
std::string compose_nfc(std::string_view text);

} // namespace pdf_kiln::layout
