#include "fonts/glyph_names.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fonts/character_mapper.hpp"
#include "fonts/font_data.hpp"
#include "fonts/glyph_tables.hpp"
#include "fonts/type1_encoding.hpp"
#include "log.hpp"

namespace pdf_kiln::fonts {
namespace {

using OptChar = std::optional<char32_t>;

TEST(GlyphNames, GlyphListTable) {
    EXPECT_EQ(data::agl_count, 4281u);
    struct Case {
        const char* name;
        OptChar cp;
    } cases[] = {
        {"A", U'A'},
        {"Euro", 0x20AC},
        {"euro", 0x20AC},
        {"middot", 0xB7},
        {"periodcentered", 0xB7},
        {"Omega", 0x2126},
        {"Delta", 0x2206},
        {"nbspace", 0xA0},
        {"sfthyphen", 0xAD},
        {"dotlessj", 0xF6BE},
        {"dalethatafpatah", 0x05D3}, // first of a sequence
        {"uni00AD", {}},
        {"f_f", {}},
        {".notdef", {}},
        {"", {}},
        {"Aa", {}},
        {"zzzz", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(adobe_glyph_list_lookup(c.name), c.cp) << c.name;
}

TEST(GlyphNames, FullLookupOrder) {
    struct Case {
        const char* name;
        OptChar cp;
    } cases[] = {
        {"A", U'A'},           {"langle", 0x27E8}, // supplementary list
        {"checkmark", 0x2713}, {"uni20AC", 0x20AC},
        {"uniD800", {}}, // a surrogate: falls through and nothing else reads it
        {"u20AC", 0x20AC},     {"u1F600", 0x1F600},
        {"u000000041", 0x41}, // more than eight digits while the value fits
        {"uni0007", 0x07},    // control characters are fine here
        {"uni0041A", {}},     // "ni0041A" is no hex number
        {"f_f_i", U'f'},      // first piece of a ligature name
        {"a.sc", U'a'},       // through the character mapper
        {"uni06A9.fina", 0x06A9},
        {"g123", {}},          {"u110000", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(glyph_name_to_unicode(c.name), c.cp) << c.name;

    log::Capture cap;
    EXPECT_EQ(glyph_name_to_unicode("g123"), std::nullopt);
    EXPECT_EQ(cap.count(log::Level::Debug, "Unknown glyph name not in Adobe Glyph List: 'g123'"),
              1u);
    EXPECT_EQ(cap.records().at(0).target, "pdf_kiln::fonts::font_dict");
}

TEST(GlyphNames, CharacterMapper) {
    struct Case {
        const char* name;
        std::optional<std::string> text;
    } cases[] = {
        {"u0041", "A"},
        {"uni0007", {}},
        {"u0085", {}},
        {"uni00A0", "\u00A0"},
        {"langle", {}},
        {"a.sc", "a"},
        {"Euro.alt.2", "\u20AC"},
        // Positional forms of Arabic letters named by number, a misspelt suffix too.
        {"uni06A9.medi", "\u06A9"},
        {"uni06CC.media", "\u06CC"},
        {"u0643.init", "\u0643"},
        {"uni0007.alt", {}},
        {"uni06A9X.medi", {}},
        {".uni0041", {}},
        {".notdef", {}},
        {"u1F600", "\U0001F600"},
        {"u10FFFF", "\U0010FFFF"},
        {"u1234567", {}},
        {"u004", {}},
        {"uniD800", {}},
        {"f_i", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(glyph_name_to_text(c.name), c.text) << c.name;
}

TEST(GlyphTables, SymbolDingbatAndLatin) {
    EXPECT_EQ(symbol_code_to_unicode(0x61), OptChar(0x03B1));
    EXPECT_EQ(symbol_code_to_unicode(0x35), OptChar(0x35));
    EXPECT_EQ(symbol_code_to_unicode(0x60), std::nullopt);
    EXPECT_EQ(symbol_code_to_unicode(0xB4), OptChar(0xF7));
    EXPECT_EQ(symbol_code_to_unicode(0xA5), symbol_code_to_unicode(0xB5));
    EXPECT_EQ(symbol_code_to_unicode(0xAB), std::nullopt);
    EXPECT_EQ(symbol_code_to_unicode(0xF7), OptChar(0x3009));

    EXPECT_EQ(dingbat_code_to_unicode(0xAC), OptChar(0x2460));
    EXPECT_EQ(dingbat_code_to_unicode(0xB6), OptChar(0x2776));
    EXPECT_EQ(dingbat_code_to_unicode(0xFE), OptChar(0x27BE));
    EXPECT_EQ(dingbat_code_to_unicode(0x6D), OptChar(0x25CB));
    EXPECT_EQ(dingbat_code_to_unicode(0xF0), std::nullopt);
    EXPECT_EQ(dingbat_code_to_unicode(0x80), std::nullopt);

    EXPECT_EQ(latin_glyph_name(39), "quoteright");
    EXPECT_EQ(latin_glyph_name(96), "quoteleft");
    EXPECT_EQ(latin_glyph_name(128), "euro");
    EXPECT_EQ(latin_glyph_name(65), "A");
    EXPECT_EQ(latin_glyph_name(173), "uni00AD");
    EXPECT_EQ(latin_glyph_name(255), "ydieresis");
    EXPECT_EQ(latin_glyph_name(129), std::nullopt);
    EXPECT_EQ(latin_glyph_name(31), std::nullopt);
    EXPECT_EQ(latin_glyph_name(256), std::nullopt);
}

std::optional<CodeCharMap> type1(const std::string& text) {
    return parse_type1_builtin_encoding(as_bytes(text));
}

TEST(Type1Encoding, BuiltInEncodingEntries) {
    const std::string head =
        "%!PS-AdobeFont-1.0: Test\n/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n";
    EXPECT_EQ(type1(head + "dup 65 /A put\ndup 66 /B put\nreadonly def\n"),
              (CodeCharMap{{65, U'A'}, {66, U'B'}}));
    // Out-of-range codes and unknown names are skipped; the scan ends at "readonly" or "def".
    EXPECT_EQ(type1(head + "dup 300 /C put dup 67 /notaglyph put dup 68 /D put def dup 69 /E put"),
              (CodeCharMap{{68, U'D'}}));
    // A later entry replaces an earlier one.
    EXPECT_EQ(type1(head + "dup 65 /A put dup 65 /Aacute put readonly def"),
              (CodeCharMap{{65, 0xC1}}));
    // Form feed is no whitespace here, so this entry is rejected.
    EXPECT_EQ(type1(head + "dup\f70 /F put dup 71 /G put readonly def"), (CodeCharMap{{71, U'G'}}));
    EXPECT_EQ(type1("/Encoding StandardEncoding def"), std::nullopt);
    EXPECT_EQ(type1("/Encoding   \n StandardEncoding def"), std::nullopt);
    EXPECT_EQ(type1("dup 65 /A put"), std::nullopt);       // no /Encoding
    EXPECT_EQ(type1("/Encodin"), std::nullopt);            // too short
    EXPECT_EQ(type1(head + "readonly def"), std::nullopt); // no entry
    // An /Encoding beyond the first 64 KiB is not seen.
    EXPECT_EQ(type1(std::string(70000, ' ') + head + "dup 65 /A put readonly def"), std::nullopt);
}

TEST(Type1Encoding, RealProgramsFromFontsUrwBase35) {
    auto read = [](const char* path) -> std::optional<std::vector<uint8_t>> {
        FILE* f = std::fopen(path, "rb");
        if (!f) return std::nullopt;
        std::vector<uint8_t> bytes;
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
        return bytes;
    };
    auto sans = read("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1");
    auto dingbats = read("/usr/share/fonts/type1/urw-base35/D050000L.t1");
    if (!sans || !dingbats) GTEST_SKIP() << "fonts-urw-base35 is not installed";
    EXPECT_EQ(parse_type1_builtin_encoding(*sans), std::nullopt); // StandardEncoding
    // The dingbat font names its glyphs a1, a2, ...: apart from space none is in the glyph
    // list (the dingbat code table covers such fonts).
    EXPECT_EQ(parse_type1_builtin_encoding(*dingbats), (CodeCharMap{{32, U' '}}));
    auto symbol = read("/usr/share/fonts/type1/urw-base35/StandardSymbolsPS.t1");
    ASSERT_TRUE(symbol);
    auto enc = parse_type1_builtin_encoding(*symbol);
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->at(0x61), 0x03B1u); // alpha
    EXPECT_EQ(enc->at(0x20), U' ');
}

} // namespace
} // namespace pdf_kiln::fonts
