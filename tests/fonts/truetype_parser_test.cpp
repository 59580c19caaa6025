/*
 * Checks TrueTypeFont::parse against installed fonts and against copies whose tables are edited in
 * memory. Installed files go through load, which turns an unreadable file into an empty optional
 * and a parse failure into a reported test failure. The edited copies go through Sfnt: read splits
 * the bytes into tables, a test changes or removes one, and write gives new bytes to parse. The
 * expected metrics are in thousandths of the em, worked out with the same truncating integer
 * division that the parser must use. The last test covers rejected input and the wording of the
 * error messages.
 */
#include "fonts/truetype_parser.hpp"

#include <gtest/gtest.h>

#include "support/sfnt.hpp"

namespace pdf_kiln::fonts {
namespace {

using namespace kiln_test;

// A missing file gives nullopt without a failure of its own, so callers decide whether the font is
// required (ASSERT_TRUE) or optional (a plain if). A file that is read but does not parse fails
// the test here. The streamed operands are evaluated only when the check fails, so font.error() is
// not reached after a success.
std::optional<TrueTypeFont> load(const std::string& path,
                                 std::optional<std::string_view> name = std::nullopt) {
    auto bytes = read_font_file(path);
    if (!bytes) return std::nullopt;
    auto font = TrueTypeFont::parse(*bytes, name);
    EXPECT_TRUE(font.has_value()) << path << ": " << font.error();
    if (!font) return std::nullopt;
    return std::move(*font);
}

TEST(TrueTypeFont, LiberationMonoWidthsAndFlags) {
    auto font = load(liberation("LiberationMono-Regular"));
    ASSERT_TRUE(font);
    EXPECT_EQ(font->name, "LiberationMono");
    EXPECT_EQ(font->units_per_em, 2048);
    const uint16_t a = font->char_to_glyph.at(U'A');
    EXPECT_EQ(font->glyph_widths.at(a), 600); // 1229 × 1000 / 2048, truncated
    EXPECT_EQ(font->flags, 33);               // Nonsymbolic + FixedPitch
    EXPECT_EQ(font->stem_v, 80);
    EXPECT_EQ(font->italic_angle, 0.0f);
    // 0xD800 is a surrogate, not a character, so it must never become a key of the map.
    EXPECT_FALSE(font->char_to_glyph.contains(0xD800));
    EXPECT_GT(font->char_to_glyph.size(), 2000u);
    // Every glyph reached from the character map has a width.
    for (const auto& [c, g] : font->char_to_glyph)
        ASSERT_TRUE(font->glyph_widths.contains(g)) << uint32_t(c);
    // The font keeps the whole file, byte for byte in length, and not a subset.
    EXPECT_EQ(font->data->size(), read_font_file(liberation("LiberationMono-Regular"))->size());
}

TEST(TrueTypeFont, MetricsScaledToThousand) {
    auto font = load(liberation("LiberationSans-Regular"), "MyName");
    ASSERT_TRUE(font);
    EXPECT_EQ(font->name, "MyName");
    // Values from the font's own tables (head, hhea, OS/2 version 3), × 1000 / 2048.
    EXPECT_EQ(font->bbox[0], -1114 * 1000 / 2048);
    // Division truncates toward zero, also below zero: -621000 / 2048 is -303.2 and gives -303,
    // where rounding down would give -304.
    EXPECT_EQ(font->bbox[1], -621 * 1000 / 2048);
    EXPECT_EQ(font->bbox[2], 2666 * 1000 / 2048);
    EXPECT_EQ(font->bbox[3], 2007 * 1000 / 2048);
    EXPECT_EQ(font->ascent, 1854 * 1000 / 2048);
    // -434000 / 2048 is -211.9 and must give -211, so neither rounding to nearest nor rounding
    // down would pass.
    EXPECT_EQ(font->descent, -434 * 1000 / 2048);
    EXPECT_EQ(font->cap_height, 1409 * 1000 / 2048);
    EXPECT_EQ(font->x_height, 1082 * 1000 / 2048);
    EXPECT_EQ(font->flags, 32);
}

TEST(TrueTypeFont, StyleFromOs2AndPost) {
    auto bold = load(dejavu("DejaVuSans-Bold"));
    ASSERT_TRUE(bold);
    EXPECT_EQ(bold->stem_v, 140);
    auto oblique = load(dejavu("DejaVuSans-Oblique"));
    ASSERT_TRUE(oblique);
    EXPECT_EQ(oblique->flags & 64, 64);
    EXPECT_LT(oblique->italic_angle, 0.0f);

    // Italic angle -12 without the fsSelection italic bit: flags 96. Fixed pitch: +1.
    FontData sans = *read_font_file(liberation("LiberationSans-Regular"));
    Sfnt s = Sfnt::read(sans);
    // This refers to the table inside s, so edits made through it appear in the next s.write(). Do
    // not use it once s is assigned again below.
    FontData& post = *s.get("post");
    const uint32_t angle = uint32_t(-12 * 65536);
    // The angle is 16.16 fixed point, stored big-endian at offset 4 of post. -12 × 65536 is
    // 0xFFF40000, so the bytes written are FF F4 00 00.
    for (int k = 0; k < 4; ++k) post[4 + k] = uint8_t(angle >> (24 - 8 * k));
    auto italic = TrueTypeFont::parse(s.write());
    ASSERT_TRUE(italic) << italic.error();
    EXPECT_EQ(italic->flags, 96);
    EXPECT_FLOAT_EQ(italic->italic_angle, -12.0f);
    // The flag is a 32-bit big-endian field at offset 12, so its lowest byte is at 15. The angle
    // set above is still in place, hence 96 + 1 = 97.
    post[12 + 3] = 1; // isFixedPitch
    italic = TrueTypeFont::parse(s.write());
    ASSERT_TRUE(italic);
    EXPECT_EQ(italic->flags, 97);

    // Without an OS/2 table: stem 80, cap height = ascender, x height = half the ascender.
    s = Sfnt::read(sans);
    s.remove("OS/2");
    auto plain = TrueTypeFont::parse(s.write());
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->stem_v, 80);
    EXPECT_EQ(plain->cap_height, plain->ascent);
    // The ascender is halved in font units and then scaled: 927000 / 2048 gives 452.
    EXPECT_EQ(plain->x_height, (1854 / 2) * 1000 / 2048);

    // OS/2 version 1 (DejaVu) has no cap height either.
    auto dv = load(dejavu("DejaVuSans"));
    ASSERT_TRUE(dv);
    EXPECT_EQ(dv->cap_height, dv->ascent);
}

TEST(TrueTypeFont, NamesAndCharacterRanges) {
    FontData sans = *read_font_file(liberation("LiberationSans-Regular"));
    Sfnt s = Sfnt::read(sans);
    s.remove("name");
    auto unnamed = TrueTypeFont::parse(s.write());
    ASSERT_TRUE(unnamed) << unnamed.error();
    EXPECT_EQ(unnamed->name, "Unknown");

    // Characters above the BMP: U+1F600 is looked up, U+20000 never is.
    s = Sfnt::read(sans);
    // Each group is first character, last character, first glyph, so this map replaces the font's
    // own with three single characters.
    s.set("cmap",
          cmap_table({{3, 10,
                       cmap_format12(
                           {{0x41, 0x41, 36}, {0x1F600, 0x1F600, 37}, {0x20000, 0x20000, 38}})}}));
    auto emoji = TrueTypeFont::parse(s.write());
    ASSERT_TRUE(emoji) << emoji.error();
    EXPECT_EQ(emoji->char_to_glyph, (std::map<char32_t, uint16_t>{{0x41, 36}, {0x1F600, 37}}));
    // Widths are gathered only for glyphs that the map reaches: 36 and 37 have one, while 38 and
    // the rest of the font's glyphs do not.
    EXPECT_EQ(emoji->glyph_widths.size(), 2u);

    auto dv = load(dejavu("DejaVuSans"));
    ASSERT_TRUE(dv);
    EXPECT_TRUE(dv->char_to_glyph.contains(0x1F600));

    // A CFF-flavoured OpenType font loads too.
    if (auto otf = load(urw_otf("NimbusSans-Regular"))) {
        EXPECT_EQ(otf->name, "NimbusSans-Regular");
        EXPECT_EQ(otf->units_per_em, 1000);
        // With 1000 units per em the scaling changes nothing, so the advance appears as stored.
        EXPECT_EQ(otf->glyph_widths.at(otf->char_to_glyph.at(U'A')), 667);
    }
}

TEST(TrueTypeFont, Errors) {
    auto r = TrueTypeFont::parse(as_bytes("definitely not a font"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to parse font: Failed to parse font file: "))
        << r.error();
    // Empty input takes the same error path as junk bytes. It does not produce the
    // empty_or_invalid text checked below.
    r = TrueTypeFont::parse(ByteView{});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to parse font: Failed to parse font file: "))
        << r.error();
    // A Type 1 program is no TrueType/OpenType face.
    if (auto t1 = read_font_file("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1")) {
        r = TrueTypeFont::parse(*t1);
        EXPECT_FALSE(r);
    }

    // The code point is padded to at least four hex digits, so 0x41 prints as 0041 and 0x1F600
    // keeps its five.
    EXPECT_EQ(TrueTypeFontError::glyph_not_found(0x41).display(),
              "Glyph not found for character: U+0041");
    EXPECT_EQ(TrueTypeFontError::glyph_not_found(0x1F600).display(),
              "Glyph not found for character: U+1F600");
    EXPECT_EQ(TrueTypeFontError::missing_table("head").display(),
              "Required font table is missing: head");
    EXPECT_EQ(TrueTypeFontError::empty_or_invalid().display(), "Font file is empty or invalid");
    EXPECT_EQ(TrueTypeFontError::io(IoError{IoErrorKind::NotFound, "No such file"}).display(),
              "IO error: No such file");
}

} // namespace
} // namespace pdf_kiln::fonts
