// The letter, case, number and mark classes of the code points of the blocks that Latin text
// draws on beyond Latin-1 and Greek, one byte of class bits a code point, as the Unicode library
// gives them (a test holds them to it): such text is answered without loading the library.
#pragma once

#include <cstdint>

namespace pdf_kiln::fonts::class_table {

inline constexpr uint8_t kAlphabetic = 1;
inline constexpr uint8_t kUppercase = 2;
inline constexpr uint8_t kLowercase = 4;
inline constexpr uint8_t kNumber = 8; // general category Nd, Nl or No
inline constexpr uint8_t kMark = 16;  // general category Mn or Me

// Latin Extended-A and -B, the IPA extensions and the spacing modifier letters: U+0100 on.
inline constexpr char32_t kLatinExtendedFirst = 0x100;
inline constexpr uint8_t kLatinExtended[512] = {
    3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5,
    3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 5, 3, 5, 3, 5, 3, 5, 3,
    5, 3, 5, 3, 5, 3, 5, 3, 5, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5,
    3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 3, 5, 3, 5, 3, 5, 5,
    5, 3, 3, 5, 3, 5, 3, 3, 5, 3, 3, 3, 5, 5, 3, 3, 3, 3, 5, 3, 3, 5, 3, 3, 3, 5, 5, 5, 3, 3, 5, 3,
    3, 5, 3, 5, 3, 5, 3, 3, 5, 3, 5, 5, 3, 5, 3, 3, 5, 3, 3, 3, 5, 3, 5, 3, 3, 5, 5, 1, 3, 5, 5, 5,
    1, 1, 1, 1, 3, 1, 5, 3, 1, 5, 3, 1, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 5, 3, 5,
    3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 5, 3, 1, 5, 3, 5, 3, 3, 3, 5, 3, 5, 3, 5, 3, 5,
    3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5,
    3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 5, 5, 5, 5, 5, 5, 3, 3, 5, 3, 3, 5,
    5, 3, 5, 3, 3, 3, 3, 5, 3, 5, 3, 5, 3, 5, 3, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 1, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 1, 1, 1, 1, 1, 1, 1,
    5, 5, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    5, 5, 5, 5, 5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

// superscripts and subscripts, currency symbols, combining marks for symbols, letterlike symbols
// and number forms: U+2070 on.
inline constexpr char32_t kNumbersAndSymbolsFirst = 0x2070;
inline constexpr uint8_t kNumbersAndSymbols[288] = {
    8,  5,  0,  0,  8,  8,  8,  8,  8,  8,  0,  0,  0,  0,  0,  5,  8,  8,  8,  8,  8,  8,  8,  8,
    8,  8,  0,  0,  0,  0,  0,  0,  5,  5,  5,  5,  5,  5,  5,  5,  5,  5,  5,  5,  5,  0,  0,  0,
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    0,  0,  3,  0,  0,  0,  0,  3,  0,  0,  5,  3,  3,  3,  5,  5,  3,  3,  3,  5,  0,  3,  0,  0,
    0,  3,  3,  3,  3,  3,  0,  0,  0,  0,  0,  0,  3,  0,  3,  0,  3,  0,  3,  3,  3,  3,  0,  5,
    3,  3,  3,  3,  5,  1,  1,  1,  1,  5,  0,  0,  5,  5,  3,  3,  0,  0,  0,  0,  0,  3,  5,  5,
    5,  5,  0,  0,  0,  0,  5,  0,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,
    11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 13, 13, 13, 13, 13, 13, 13, 13,
    13, 13, 13, 13, 13, 13, 13, 13, 9,  9,  9,  3,  5,  9,  9,  9,  9,  8,  0,  0,  0,  0,  0,  0,
};

// the alphabetic presentation forms (the Latin ligatures among them): U+FB00 on.
inline constexpr char32_t kPresentationFormsFirst = 0xFB00;
inline constexpr uint8_t kPresentationForms[80] = {
    5, 5, 5, 5,  5, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5, 5, 5, 5, 0, 0, 0,
    0, 0, 1, 17, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 0, 1, 1,  1, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};

} // namespace pdf_kiln::fonts::class_table
