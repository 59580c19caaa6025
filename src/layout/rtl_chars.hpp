// Character classes of Hebrew and Arabic text that the right-to-left line steps share: the
// vowel points and harakat that ride on a letter, the Arabic letters, the letters that never
// join to the left, and the punctuation and digits that may stand in a right-to-left line.
#pragma once

namespace pdf_kiln::layout::rtl {

// Hebrew points and Arabic harakat drawn over or under the letter before them.
constexpr bool is_combining_mark(char32_t c) {
    return (c >= 0x05B0 && c <= 0x05BD) || c == 0x05BF || c == 0x05C1 || c == 0x05C2 ||
           c == 0x05C4 || c == 0x05C5 || c == 0x05C7 || (c >= 0x064B && c <= 0x0658) ||
           (c >= 0x06D6 && c <= 0x06DC) || (c >= 0x06DF && c <= 0x06E4) || c == 0x06E7 ||
           c == 0x06E8 || (c >= 0x06EA && c <= 0x06ED);
}

constexpr bool is_arabic_letter(char32_t c) {
    return (c >= 0x0621 && c <= 0x063A) || (c >= 0x0641 && c <= 0x064A) ||
           (c >= 0x0750 && c <= 0x076D) || (c >= 0x08A0 && c <= 0x08B4) ||
           (c >= 0x08B6 && c <= 0x08BD);
}

// Letters that never join the letter after them, so a space after one is a real word break.
constexpr bool is_non_joining_letter(char32_t c) {
    return (c >= 0x0622 && c <= 0x0625) || c == 0x0627 || c == 0x0629 ||
           (c >= 0x062F && c <= 0x0632) || c == 0x0648 || (c >= 0x0671 && c <= 0x0673) ||
           c == 0x0675 || (c >= 0x0688 && c <= 0x0699) || c == 0x06C0 ||
           (c >= 0x06C3 && c <= 0x06CB) || c == 0x06CD || c == 0x06CF || c == 0x06D2 ||
           c == 0x06D3 || c == 0x06EE || c == 0x06EF;
}

constexpr bool is_sentence_punctuation(char32_t c) {
    return c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?' || c == 0x05BE ||
           c == 0x05C3 || c == 0x060C || c == 0x061B || c == 0x061F || c == 0x06D4;
}

constexpr bool is_number_punctuation(char32_t c) {
    return c == '-' || is_sentence_punctuation(c);
}

// ASCII, Arabic-Indic and Extended Arabic-Indic digits.
constexpr bool is_digit(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9);
}

constexpr bool is_ascii_letter(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace pdf_kiln::layout::rtl
