// The code-to-Unicode chain of font records, its cache, and the cutting of shown strings.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include <fmt/format.h>

#include "fonts/character_mapper.hpp"
#include "fonts/font_dict.hpp"
#include "fonts/font_fixture.hpp"
#include "fonts/scalar.hpp"
#include "fonts/unicode_support.hpp"
#include "log.hpp"
#include "support/sfnt.hpp"
#include "util/libicuuc.hpp"

namespace pdf_kiln::fonts {
namespace {

using kiln_test::font_of;
using kiln_test::FontFixture;
using kiln_test::tounicode_cmap;

std::optional<std::string> text(const FontInfo& f, uint32_t code) {
    return f.unicode_for_code(code);
}

const std::string kFFFD = "\uFFFD";

// A font (object 10) with a ToUnicode CMap (object 11).
FontInfo with_tounicode(const std::string& dict_entries, const std::string& bfchars,
                        int code_bytes = 1) {
    FontFixture f;
    f.stream(11, "", tounicode_cmap(bfchars, code_bytes));
    f.object(10, "<< " + dict_entries + " /ToUnicode 11 0 R >>");
    return f.font();
}

TEST(CodeToUnicode, ToUnicodeThenEncoding) {
    const FontInfo f = with_tounicode("/Subtype /Type1 /Encoding /WinAnsiEncoding",
                                      "<41> <0041>\n<44> <0009>\n<45> <0001>\n");
    EXPECT_EQ(text(f, 0x41), "A");
    EXPECT_EQ(text(f, 0x42), "B");   // not covered: the encoding answers
    EXPECT_EQ(text(f, 0x44), "\t");  // tab is kept
    EXPECT_EQ(text(f, 0x45), kFFFD); // other control characters are not
}

TEST(CodeToUnicode, CompositeFontsWithNamedCMaps) {
    // A ToUnicode CMap that does not cover a code of a non-Identity composite font: U+FFFD.
    const FontInfo covered = with_tounicode(
        "/Subtype /Type0 /BaseFont /STSong /Encoding /UniGB-UCS2-H", "<0041> <0041>\n", 2);
    EXPECT_EQ(text(covered, 0x4E00), kFFFD);
    EXPECT_EQ(text(covered, 0x41), "A");
    // Without ToUnicode and CIDSystemInfo, UCS-2 codes are their characters.
    const FontInfo bare = font_of("<< /Subtype /Type0 /Encoding /UniGB-UCS2-H >>");
    EXPECT_EQ(text(bare, 0x4E00), "\u4E00");
}

std::string cid_descendant(const std::string& ordering, const std::string& more = "") {
    return "/DescendantFonts [<< /Subtype /CIDFontType0 /CIDSystemInfo << /Registry (Adobe) "
           "/Ordering (" +
           ordering + ") /Supplement 0 >> " + more + " >>]";
}

TEST(CodeToUnicode, LegacyEncodings) {
    struct Case {
        std::string encoding;
        std::string ordering;
        uint32_t code;
        std::string expected;
    };
    const Case cases[] = {
        {"90ms-RKSJ-H", "Japan1", 0x82A0, "\u3042"}, {"90ms-RKSJ-H", "Japan1", 0x41, "A"},
        {"H", "Japan1", 0x2422, "\u3042"},           {"H", "Japan1", 0x41, "A"},
        {"GBK-EUC-H", "GB1", 0xB0A1, "\u554A"},      {"ETen-B5-H", "CNS1", 0xA440, "\u4E00"},
        {"KSC-EUC-H", "Korea1", 0xB0A1, "\uAC00"},
    };
    for (const Case& c : cases) {
        const FontInfo f = font_of("<< /Subtype /Type0 /BaseFont /X /Encoding /" + c.encoding +
                                   " " + cid_descendant(c.ordering) + " >>");
        EXPECT_EQ(text(f, c.code), c.expected) << c.encoding << " " << std::hex << c.code;
    }
}

TEST(CodeToUnicode, IdentityCompositeFonts) {
    // Ordering Identity, no ToUnicode, no program: CIDs are their characters when printable.
    FontInfo f =
        font_of("<< /Subtype /Type0 /Encoding /Identity-H " + cid_descendant("Identity") + " >>");
    EXPECT_EQ(text(f, 0x4E00), "\u4E00");
    EXPECT_EQ(text(f, 0x0005), kFFFD);

    // Ordering Japan1: the collection's table answers.
    f = font_of("<< /Subtype /Type0 /Encoding /Identity-H " + cid_descendant("Japan1") + " >>");
    EXPECT_EQ(text(f, 843), "\u3042");

    // Ordering Identity with a ToUnicode CMap that lacks the code: only the space survives.
    f = with_tounicode("/Subtype /Type0 /Encoding /Identity-H " + cid_descendant("Identity"),
                       "<0003> <0041>\n", 2);
    EXPECT_EQ(text(f, 0x0003), "A");
    EXPECT_EQ(text(f, 0x0020), " ");
    EXPECT_EQ(text(f, 0x0041), kFFFD);
}

TEST(CodeToUnicode, IdentityFontsFallThroughToTrueTypeCmap) {
    auto ttf = kiln_test::read_font_file(kiln_test::liberation("LiberationSans-Regular"));
    if (!ttf) GTEST_SKIP() << "Liberation Sans not installed";
    // Find the glyph of 'A' from the program itself.
    auto cmap = parse_truetype_cmap(*ttf);
    ASSERT_TRUE(cmap);
    uint16_t glyph_a = 0;
    for (const auto& [g, c] : cmap->glyph_to_char)
        if (c == 'A') glyph_a = g;
    ASSERT_NE(glyph_a, 0);

    FontFixture f;
    f.stream(12, "", std::string(ttf->begin(), ttf->end()));
    f.object(13, "<< /FontFile2 12 0 R >>");
    f.stream(11, "", tounicode_cmap(fmt::format("<{:04X}> <FFFD>\n<0001> <0042>\n", glyph_a), 2));
    f.object(10, "<< /Subtype /Type0 /Encoding /Identity-H /ToUnicode 11 0 R "
                 "/DescendantFonts [<< /Subtype /CIDFontType2 /FontDescriptor 13 0 R "
                 "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> >>] >>");
    const FontInfo font = f.font();
    EXPECT_EQ(text(font, glyph_a), "A");
    EXPECT_EQ(text(font, 1), "B");

    // A simple font whose ToUnicode gives U+FFFD keeps it.
    const FontInfo simple = with_tounicode("/Subtype /TrueType", "<41> <FFFD>\n");
    EXPECT_EQ(text(simple, 0x41), kFFFD);
}

TEST(CodeToUnicode, StraySymbolsBecomePunctuation) {
    // Interception A: a ToUnicode cedilla on a glyph named comma.
    FontInfo f =
        with_tounicode("/Subtype /Type1 /Encoding << /Differences [44 /comma] >>", "<2C> <00B8>\n");
    EXPECT_EQ(text(f, 0x2C), ",");
    f = with_tounicode("/Subtype /Type1", "<2C> <00B8>\n");
    EXPECT_EQ(text(f, 0x2C), "\u00B8");
    // Interception B: /Differences maps a code to a glyph list symbol the font calls minus.
    f = font_of("<< /Subtype /Type1 /Encoding << /Differences [45 /minus 46 /arrowright] >> >>");
    EXPECT_EQ(text(f, 45), "\u2212");
    EXPECT_EQ(text(f, 46), "\u2192");
}

TEST(CodeToUnicode, NonsensibleSymbols) {
    EXPECT_TRUE(is_nonsensible_symbol("\u00B2"));
    EXPECT_TRUE(is_nonsensible_symbol("\u2192"));
    EXPECT_FALSE(is_nonsensible_symbol("\u00AA")); // alphabetic
    EXPECT_FALSE(is_nonsensible_symbol("\u00B5"));
    EXPECT_FALSE(is_nonsensible_symbol("\u24B6")); // circled letters are alphabetic
    EXPECT_FALSE(is_nonsensible_symbol(""));
    EXPECT_FALSE(is_nonsensible_symbol("\u00B2\u00B2"));
    EXPECT_FALSE(is_nonsensible_symbol("A"));
}

// Every code point of the Basic Multilingual Plane is answered without the Unicode library, as
// that library answers it; beyond the plane the library is asked.
TEST(CodeToUnicode, LetterCaseAndMarksAsTheUnicodeLibrarySaysThem) {
    const auto& icu = util::icu();
    const auto agrees = [&](char32_t c) {
        const int8_t type = icu.u_charType(UChar32(c));
        const bool alphabetic = icu.u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC) != 0;
        const bool upper = icu.u_isUUppercase(UChar32(c)) != 0;
        const bool lower = icu.u_hasBinaryProperty(UChar32(c), UCHAR_LOWERCASE) != 0;
        const bool number =
            type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
        const bool mark = type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK;
        // One comparison a code point keeps a disagreement's report to the code points at fault.
        if (is_alphabetic(c) != alphabetic || is_uppercase(c) != upper ||
            is_lowercase(c) != lower || is_number(c) != number ||
            is_nonspacing_or_enclosing_mark(c) != mark)
            ADD_FAILURE() << fmt::format("U+{:04X}: alphabetic {} upper {} lower {} number {} "
                                         "mark {} by the library",
                                         uint32_t(c), alphabetic, upper, lower, number, mark);
    };
    for (char32_t c = 0; c <= 0xFFFF; ++c) agrees(c);
    // Beyond the plane: mathematical letters, digits, a historic script's marks, emoji, CJK
    // extension B, tags and the last code point.
    for (const char32_t c : {U'\U0001D400', U'\U0001D7CE', U'\U00010A01', U'\U0001F600',
                             U'\U00020000', U'\U000E0020', U'\U0010FFFF'})
        agrees(c);
}

TEST(CodeToUnicode, SymbolAndDingbatFonts) {
    EXPECT_EQ(text(font_of("<< /Subtype /Type1 /BaseFont /ZapfDingbats >>"), 0x6C), "\u25CF");
    EXPECT_EQ(text(font_of("<< /Subtype /Type1 /BaseFont /Symbol >>"), 0x61), "\u03B1");
    FontFixture f;
    f.object(11, "<< /Flags 32 >>");
    f.object(10, "<< /Subtype /Type1 /BaseFont /ZapfDingbats /FontDescriptor 11 0 R >>");
    EXPECT_EQ(text(f.font(), 0x6C), "l");
}

TEST(CodeToUnicode, LigaturesAndRadicals) {
    const FontInfo f = font_of("<< /Subtype /Type1 /Encoding << /Differences [65 /fi] >> >>");
    EXPECT_EQ(text(f, 65), "fi");
    const FontInfo radical = with_tounicode("/Subtype /Type1", "<41> <2F00>\n<42> <00412F0000>\n");
    EXPECT_EQ(text(radical, 0x41), "\u4E00");
    EXPECT_EQ(radical.map_code_to_unicode(0x41), "\u2F00"); // the chain itself leaves it
}

// An Arabic font's /Differences that name the positional forms of its letters by number: each
// code reads as its letter, not as the code's Latin-1 character (or nothing, past 0x7F).
TEST(CodeToUnicode, PositionalFormsNamedByNumber) {
    const FontInfo f = font_of("<< /Subtype /Type1 /Encoding << /Differences [73 /uni06CC.media "
                               "107 /uni06A9.medi 149 /uni06A9.init /uni06A9.fina /uni06A9.isol "
                               "169 /uni06CC.isol] >> >>");
    struct Case {
        uint32_t code;
        const char* text;
    } cases[] = {
        {73, "\u06CC"}, {107, "\u06A9"}, {149, "\u06A9"},
        {150, "\u06A9"}, {151, "\u06A9"}, {169, "\u06CC"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(f, c.code), c.text) << c.code;
}

TEST(CodeToUnicode, UnmappedCodes) {
    const FontInfo f = font_of("<< /Subtype /Type1 /Encoding /WinAnsiEncoding >>");
    EXPECT_EQ(text(f, 0x01), std::nullopt);
    const FontInfo identity = font_of("<< /Subtype /Type1 /Encoding /Identity-H >>");
    EXPECT_EQ(text(identity, 0xFB01), "\uFB01"); // Identity answers before the ligature rule
}

TEST(CodeToUnicode, CacheRunsTheChainOnce) {
    const FontInfo f =
        font_of("<< /Subtype /Type1 /BaseFont /Cached /Encoding /WinAnsiEncoding >>");
    log::Capture cap;
    EXPECT_EQ(text(f, 0x41), "A");
    EXPECT_EQ(text(f, 0x41), "A");
    EXPECT_EQ(text(f, 0x01), std::nullopt);
    EXPECT_EQ(text(f, 0x01), std::nullopt);
    EXPECT_EQ(cap.count("Standard encoding 'WinAnsiEncoding': code 0x41"), 1u);
    EXPECT_EQ(cap.count("No Unicode mapping for font 'Cached' code=0x01"), 1u);
    // A copy shares the cache.
    const FontInfo copy = f;
    EXPECT_EQ(text(copy, 0x41), "A");
    EXPECT_EQ(cap.count("Standard encoding 'WinAnsiEncoding': code 0x41"), 1u);
}

TEST(CodeToUnicode, CacheIsBounded) {
    const FontInfo f = font_of("<< /Subtype /Type1 /Encoding /Identity-H >>");
    for (uint32_t code = 0; code < kMaxUnicodeCacheEntries + 5000; ++code) (void)text(f, code);
    EXPECT_EQ(f.unicode_cache->lock()->entries.size(), kMaxUnicodeCacheEntries);
    // Past the bound results are still right.
    EXPECT_EQ(text(f, 0x1F600), "\U0001F600");
}

TEST(CodeToUnicode, CacheBoundsTextBytes) {
    // One code maps to a long text; many such codes stop filling the cache by bytes.
    std::string bfchars;
    const std::string long_hex(4000, 'A'); // 1000 copies of U+AAAA
    for (int c = 0; c < 256; ++c) bfchars += fmt::format("<{:02X}> <{}>\n", c, long_hex);
    const FontInfo f = with_tounicode("/Subtype /Type1", bfchars);
    for (uint32_t code = 0; code < 256; ++code) ASSERT_TRUE(text(f, code));
    auto cache = f.unicode_cache->lock();
    EXPECT_LE(cache->text_bytes, kMaxUnicodeCacheTextBytes);
}

TEST(CodeToUnicode, ConcurrentCallersAgree) {
    const FontInfo f = font_of("<< /Subtype /Type1 /Encoding /WinAnsiEncoding >>");
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (uint32_t code = 32; code < 127; ++code)
                if (text(f, code) != std::string(1, char(code))) ++wrong;
            (void)f.byte_char_table();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(CodeToUnicode, ByteCharTable) {
    const FontInfo f = with_tounicode("/Subtype /Type1 /Encoding /WinAnsiEncoding",
                                      "<41> <00410042>\n<42> <FFFD>\n<09> <0009>\n");
    const auto& table = f.byte_char_table();
    EXPECT_EQ(table[0x41], 0u); // two characters
    EXPECT_EQ(table[0x42], 0u); // U+FFFD
    EXPECT_EQ(table[0x09], 9u);
    EXPECT_EQ(table[0x43], uint32_t('C'));
    EXPECT_EQ(table[0x80], 0x20ACu);
    EXPECT_EQ(table[0x01], 0u);
}

// The character a code shows alone, as the text chain gives it: what code_char must agree with.
uint32_t kept_char_of(const std::optional<std::string>& t) {
    if (!t) return 0;
    const auto c = single_scalar(*t);
    if (!c || *c == 0xFFFD || (*c < 0x20 && *c != 0x09 && *c != 0x0A && *c != 0x0D)) return 0;
    return *c;
}

TEST(CodeToUnicode, CodeCharsFollowTheTextOfEachCode) {
    const FontInfo composite =
        with_tounicode("/Subtype /Type0 /Encoding /Identity-H " + cid_descendant("Identity"),
                       "<0003> <0041>\n<0004> <00410042>\n<0005> <FFFD>\n<0006> <0009>\n"
                       "<0007> <0001>\n<0008> <4E00>\n<01FF> <00E9>\n<FFFF> <0042>\n",
                       2);
    const struct {
        uint32_t code;
        uint32_t ch;
    } cases[] = {
        {0x0003, 'A'},  {0x0004, 0},      // two characters
        {0x0005, 0},    {0x0006, 0x09},   // U+FFFD, a kept control
        {0x0007, 0},    {0x0008, 0x4E00}, // a dropped control
        {0x01FF, 0xE9}, {0xFFFF, 'B'},    // the last entry of another page, the last code
        {0x0041, 0},    {0x0020, ' '},    // unmapped: U+FFFD; the space survives
    };
    for (int pass = 0; pass < 2; ++pass) // the second pass reads the filled table
        for (const auto& c : cases) {
            EXPECT_EQ(composite.code_char(c.code), c.ch) << std::hex << c.code;
            EXPECT_EQ(kept_char_of(text(composite, c.code)), c.ch) << std::hex << c.code;
        }
    // Beyond two bytes the table holds nothing: such codes are read through the text chain.
    EXPECT_EQ(composite.code_char(0x10041), 0u);

    // A simple font works out each code as it is first shown, and agrees with the whole byte
    // table made afterwards, which it then reads; a code above a byte has no entry.
    const FontInfo simple = with_tounicode("/Subtype /Type1 /Encoding /WinAnsiEncoding",
                                           "<41> <00410042>\n<09> <0009>\n");
    std::array<uint32_t, 256> shown{};
    for (uint32_t code = 0; code < 256; ++code) {
        shown[code] = simple.code_char(code);
        EXPECT_EQ(shown[code], kept_char_of(text(simple, code))) << code;
    }
    EXPECT_EQ(shown[0x41], 0u);
    EXPECT_EQ(shown[0x09], 9u);
    EXPECT_EQ(shown[0x80], 0x20ACu);
    for (uint32_t code = 0; code < 256; ++code) {
        EXPECT_EQ(simple.byte_char_table()[code], shown[code]) << code;
        EXPECT_EQ(simple.code_char(code), shown[code]) << code;
    }
    EXPECT_EQ(simple.code_char(0x141), 0u);
}

TEST(CodeToUnicode, CodeCharsAgreeAcrossThreads) {
    // Ordering Identity without a map: every printable CID is its own character.
    const FontInfo f =
        font_of("<< /Subtype /Type0 /Encoding /Identity-H " + cid_descendant("Identity") + " >>");
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; i < 0x300; ++i) {
                const uint32_t code = 0x4E00 + (i * 7 + uint32_t(t) * 0x55) % 0x300;
                if (f.code_char(code) != code) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);

    // A simple font's codes worked out one by one while another thread makes the whole table.
    const FontInfo simple = font_of("<< /Subtype /Type1 /Encoding /WinAnsiEncoding >>");
    threads.clear();
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            if (t == 2) (void)simple.byte_char_table();
            for (uint32_t code = 0x7E; code >= 0x20; --code)
                if (simple.code_char(code) != code) ++wrong;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---- Cutting shown strings ------------------------------------------------------------------

std::vector<CharCode> codes(CharCodeIter it) {
    std::vector<CharCode> out;
    while (auto c = it.next()) out.push_back(*c);
    return out;
}

// Liberation Sans with three glyphs renamed by its post table to names of the producer's own
// (ThaiCharacterKoKai, ...) and mapped by its Unicode cmap from the Thai letters U+0E01 to
// U+0E03: the shape of a subset that a word processor embeds for Thai text.
std::optional<kiln_test::FontData> thai_named_program() {
    auto base = kiln_test::read_font_file(kiln_test::liberation("LiberationSans-Regular"));
    if (!base) return std::nullopt;
    kiln_test::Sfnt sfnt = kiln_test::Sfnt::read(*base);
    const uint16_t glyphs = kiln_test::rd16(*sfnt.get("maxp"), 4);
    const std::vector<std::string> names = {"ThaiCharacterKoKai", "ThaiCharacterKhoKhai",
                                            "ThaiCharacterKhoKhuat"};
    constexpr uint16_t kFirstGlyph = 36;
    kiln_test::BE post;
    post.u32(0x00020000).u32(0).u16(0xFF9C).u16(50).u32(0).u32(0).u32(0).u32(0).u32(0);
    post.u16(glyphs);
    for (uint16_t g = 0; g < glyphs; ++g)
        post.u16(g >= kFirstGlyph && g < kFirstGlyph + names.size() ? 258 + (g - kFirstGlyph) : 0);
    for (const std::string& n : names) {
        post.u8(uint32_t(n.size()));
        post.bytes(kiln_test::FontData(n.begin(), n.end()));
    }
    sfnt.set("post", post.b);
    sfnt.set("cmap",
             kiln_test::cmap_table(
                 {{3, 1,
                   kiln_test::cmap_format4({{0x0E01, 0x0E03, uint16_t(kFirstGlyph - 0x0E01), 0},
                                            {0xFFFF, 0xFFFF, 1, 0}})}}));
    return sfnt.write();
}

// A simple TrueType font whose /Differences give names of the program's own and which has no
// ToUnicode: a name the glyph list lacks is found among the program's glyph names and read
// through its Unicode cmap; a name the program lacks too keeps the base encoding's character.
TEST(CodeToUnicode, DifferencesNamesFoundInTheProgram) {
    const auto program = thai_named_program();
    if (!program) GTEST_SKIP() << "Liberation Sans not installed";
    FontFixture f;
    f.stream(11, fmt::format("/Length1 {}", program->size()),
             std::string(program->begin(), program->end()));
    f.object(12, "<< /Type /FontDescriptor /FontName /ABCDEF+ThaiFace /Flags 32 /FontFile2 11 0 "
                 "R >>");
    f.object(10, "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+ThaiFace /FirstChar 161 "
                 "/LastChar 165 /Widths [600 600 600 600 600] /FontDescriptor 12 0 R /Encoding << "
                 "/Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [161 "
                 "/ThaiCharacterKoKai /ThaiCharacterKhoKhai /ThaiCharacterKhoKhuat /NoSuchGlyph "
                 "/eacute] >> >>");
    const FontInfo font = f.font();
    const struct {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0xA1, "\u0E01"}, {0xA2, "\u0E02"},
        {0xA3, "\u0E03"}, {0xA4, "\u00A4"}, // no such glyph either: the base encoding's character
        {0xA5, "\u00E9"},                   // a name the glyph list knows
        {0x41, "A"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(font, c.code), c.text) << c.code;
    EXPECT_EQ(font.byte_char_table()[0xA1], 0x0E01u);
}

TEST(CharCodes, ModesByFont) {
    const Bytes sjis{0x81, 0x40, 0x41, 0x81};
    const FontInfo rksj = font_of("<< /Subtype /Type0 /Encoding /90ms-RKSJ-H >>");
    EXPECT_EQ(codes(CharCodeIter::for_font(sjis, &rksj)),
              (std::vector<CharCode>{{0x8140, 2}, {0x41, 1}, {0x81, 1}}));

    const Bytes odd{0x01, 0x41, 0x42};
    const FontInfo identity = font_of("<< /Subtype /Type0 /Encoding /Identity-H >>");
    EXPECT_EQ(codes(CharCodeIter::for_font(odd, &identity)),
              (std::vector<CharCode>{{0x0141, 2}, {0x42, 1}}));
    EXPECT_EQ(codes(CharCodeIter::for_font(odd, nullptr)).size(), 3u);

    struct Case {
        std::string encoding;
        CharCodeIter::Mode font_mode;
        CharCodeIter::Mode renderer_mode;
    };
    using M = CharCodeIter::Mode;
    const Case cases[] = {
        {"/OneByteIdentityH", M::OneByte, M::OneByte},
        {"/UniJIS-UTF16-H", M::TwoByte, M::TwoByte},
        {"/H", M::TwoByte, M::OneByte},
        {"/GBK-EUC-H", M::TwoByte, M::TwoByte},
        {"/KSCms-UHC-H", M::TwoByte, M::TwoByte},
        {"/Foo", M::OneByte, M::OneByte},
        {"<< /Differences [1 /A] >>", M::OneByte, M::OneByte},
    };
    for (const Case& c : cases) {
        const FontInfo f = font_of("<< /Subtype /Type0 /Encoding " + c.encoding + " >>");
        EXPECT_EQ(CharCodeIter::for_font(odd, &f).mode(), c.font_mode) << c.encoding;
        EXPECT_EQ(CharCodeIter::for_renderer(odd, f).mode(), c.renderer_mode) << c.encoding;
    }
    // A two-byte ToUnicode code space makes extraction read two bytes.
    const FontInfo two = with_tounicode("/Subtype /Type0 /Encoding /Foo", "<0041> <0041>\n", 2);
    EXPECT_EQ(CharCodeIter::for_font(odd, &two).mode(), M::TwoByte);
    EXPECT_EQ(CharCodeIter::for_renderer(odd, two).mode(), M::OneByte);
}

} // namespace
} // namespace pdf_kiln::fonts
