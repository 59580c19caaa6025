#include <gtest/gtest.h>

#include "writer/glyph_encoding.hpp"

namespace pdf_kiln::writer {
namespace {

fonts::TrueTypeFont font_with(std::map<char32_t, uint16_t> map) {
    fonts::TrueTypeFont f;
    f.char_to_glyph = std::move(map);
    return f;
}

TEST(EncodeTextGlyphs, FallbacksAndUsedGlyphRecords) {
    auto font = font_with({{U'A', 36},
                           {U'1', 20},
                           {U'\'', 10},
                           {U'"', 11},
                           {U' ', 3},
                           {U'-', 16},
                           {U'*', 13},
                           {U'\u2019', 99}});
    const struct {
        std::string_view text;
        std::vector<uint16_t> glyphs;
    } cases[] = {
        {"", {}},
        {"A1", {36, 20}},
        // Mathematical bold A folds to A and bold one to 1; A and 1 drew those glyphs first, so
        // both get codes of their own, past the font's highest glyph id (99).
        {"\xF0\x9D\x90\x80", {100}},
        {"\xF0\x9D\x9F\x8F\xF0\x9D\x90\x80", {101, 100}},
        {"\xE2\x80\x99\xE2\x80\x98", {99, 10}}, // the font's own ’ wins; ‘ folds to '
        {"\xE2\x80\x9C\xC2\xA0\xE2\x80\x94\xE2\x80\xA2", {11, 3, 16, 13}},
        {"\xE2\x80\xA6\xE2\x80\x90Z", {0, 0, 0}}, // … ‐ and Z: no glyph
    };
    for (const auto& c : cases) EXPECT_EQ(encode_text_glyphs(font, c.text), c.glyphs) << c.text;

    // Each character that found a glyph is recorded as written, with its glyph.
    EXPECT_EQ(font.used_glyphs, (std::set<uint16_t>{3, 10, 11, 13, 16, 20, 36, 99}));
    EXPECT_EQ(font.used_chars.at(0x1D400), 36);
    EXPECT_EQ(font.used_chars.at(U'A'), 36);
    EXPECT_EQ(font.used_chars.at(0x2018), 10);
    EXPECT_FALSE(font.used_chars.contains(0x2026));
    EXPECT_FALSE(font.used_chars.contains(U'\''));
    EXPECT_EQ(font.alias_codes,
              (std::unordered_map<char32_t, uint16_t>{{0x1D400, 100}, {0x1D7CF, 101}}));

    auto empty = font_with({});
    EXPECT_EQ(encode_text_glyphs(empty, "\xE2\x80\x99x"), (std::vector<uint16_t>{0, 0}));
    EXPECT_TRUE(empty.used_glyphs.empty());
    EXPECT_TRUE(empty.used_chars.empty());
}

} // namespace
} // namespace pdf_kiln::writer
