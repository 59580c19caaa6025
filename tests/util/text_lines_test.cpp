#include "util/text_lines.hpp"
#include "util/utf8.hpp"

#include <gtest/gtest.h>

using pdf_kiln::util::trim_unicode;

TEST(TextLines, TrimUnicodeBothEnds) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {" \t x y \r\n", "x y"},
        // Multi-byte white space (EM SPACE, NBSP, IDEOGRAPHIC SPACE) at either end.
        {"\xE2\x80\x83x\xE2\x80\x83", "x"},
        {"x \xC2\xA0\xE3\x80\x80", "x"},
        {"\xE3\x80\x80\xC2\xA0", ""},
        // A multi-byte character that is not white space stays, and so do broken bytes.
        {"x\xC3\xA9", "x\xC3\xA9"},
        {"x\x80", "x\x80"},
        {"\xE2\x80", "\xE2\x80"},
        // Texts with an ASCII character at each end: only the six ASCII white-space bytes trim.
        {"a\xC2\xA0z", "a\xC2\xA0z"},
        {"\x7F"
         "x\x08",
         "\x7F"
         "x\x08"},
        {"\x0C"
         "x\x0B",
         "x"},
        {"x\xC2\x85", "x"},
        // Trailing ASCII white space after a printable ASCII character, and after others.
        {"0000000015 00000 n ", "0000000015 00000 n"},
        {"a \x0B\r\t", "a"},
        {"a\xC2\xA0 \t", "a"},
        {"a\xC3\xA9 ", "a\xC3\xA9"},
        {"x\x80 ", "x\x80"},
        {" \t", ""},
        {"x", "x"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(trim_unicode(in), want) << in;
}

// Broken bytes become one replacement character each wherever they fall in long ASCII runs,
// which are copied eight bytes at a time.
TEST(Utf8Lossy, ReplacesBrokenBytesAmongLongAsciiRuns) {
    const std::string ascii(37, 'a');
    for (size_t at = 0; at <= ascii.size(); ++at) {
        for (const std::string_view broken : {"\xFF", "\xC3", "\xE2\x80"}) {
            std::string in = ascii;
            in.insert(at, broken);
            in += "\xC3\xA9z";
            std::string want = ascii;
            want.insert(at, "\xEF\xBF\xBD");
            want += "\xC3\xA9z";
            const auto bytes = std::span(reinterpret_cast<const uint8_t*>(in.data()), in.size());
            EXPECT_EQ(pdf_kiln::util::utf8_lossy(bytes), want) << at;
        }
    }
}
