/*
 * Runs decode_text_string over byte strings and compares the UTF-8 it returns: UTF-16 behind
 * either byte order mark, UTF-8 behind its own mark, and unmarked bytes mapped one at a time.
 */
#include "text_string.hpp"

#include <gtest/gtest.h>

namespace pdf_kiln {
namespace {

TEST(DecodeTextString, Rules) {
    struct Case {
        Bytes input;
        std::string expected;
    };
    // D83D DE00 joins into U+1F600, while an unpaired surrogate becomes U+FFFD and the unit after
    // it is kept.
    const Case cases[] = {
        {{0xFE, 0xFF, 0x00, 0x41}, "A"},
        {{0xFF, 0xFE, 0x41, 0x00}, "A"},
        {{0xFE, 0xFF}, ""},
        {{0xFE, 0xFF, 0x00, 0x41, 0x00}, "A"},
        {{0xFE, 0xFF, 0xD8, 0x00, 0x00, 0x41}, "\xEF\xBF\xBD" "A"},
        {{0xFE, 0xFF, 0xDC, 0x00, 0x00, 0x41}, "\xEF\xBF\xBD" "A"},
        {{0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}, "\xF0\x9F\x98\x80"},
        {{0xEF, 0xBB, 0xBF, 0x41}, "A"},
        {{0xEF, 0xBB, 0xBF, 0x41, 0xFF}, "A\xEF\xBF\xBD"},
        {{0xEF, 0xBB}, "\xC3\xAF\xC2\xBB"},
        {{0xC3, 0xA9}, "\xC3\xA9"},
        {{0xE9}, "\xC3\xA9"},
        {{0x80, 0x41}, "\xE2\x80\xA2" "A"},
        {{0x8D, 0x41, 0x8E}, "\"A\""},
        {{0x9F}, ""},
        {{0xA0}, "\xC2\xA0"},
        {{0x18, 0x00, 0x41}, std::string("\x18\0A", 3)},
        {{'p', 'l', 'a', 'i', 'n'}, "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_text_string(c.input), c.expected);
}

} // namespace
} // namespace pdf_kiln
