/*
 * Checks how a font dictionary is read into a FontInfo record. The tests write numbered objects
 * into a small in-memory document, load one of them as a font and compare the record's fields with
 * expected values. They also look at two side channels, the log and the list of spec violations. A
 * log capture has to exist before the font is read, and the violation list outlives a single load,
 * so tests that count violations clear it first. Broken input may end in a default, a warning or a
 * failed load, and the tests fix which.
 */
#include "fonts/font_dict.hpp"

#include <gtest/gtest.h>

#include "fonts/font_fixture.hpp"
#include "log.hpp"
#include "spec_violation.hpp"
#include "support/sfnt.hpp"

namespace pdf_kiln::fonts {
namespace {

using kiln_test::font_of;
using kiln_test::FontFixture;

// The comparison adds 1 or 0 to the sum. The list grows across loads, so an exact count needs
// clear_spec_violations() before the first font is read.
size_t violations_with(std::string_view section) {
    size_t n = 0;
    for (const auto& v : spec_violations()) n += v.section == section;
    return n;
}

// ---- The record -----------------------------------------------------------------------------

TEST(FontRecord, OnlyType0IsComposite) {
    // The match must be exact and case-sensitive: "Type" and "Type00" would slip through a prefix
    // test in one direction or the other.
    const struct {
        const char* subtype;
        bool composite;
    } cases[] = {{"Type0", true},  {"Type1", false}, {"Type00", false},  {"Type", false},
                 {"type0", false}, {"", false},      {"TrueType", false}};
    for (const auto& c : cases) {
        FontInfo f;
        f.subtype = c.subtype;
        EXPECT_EQ(f.is_type0(), c.composite) << c.subtype;
    }
}

TEST(FontRecord, NonDictionaryFails) {
    FontFixture f;
    f.object(10, "42");
    auto font = f.load();
    ASSERT_FALSE(font);
    EXPECT_EQ(font.error().message(),
              "Failed to parse object at byte 0: Font object is not a dictionary");
}

TEST(FontRecord, EmptyDictionaryGetsDefaults) {
    const FontInfo f = font_of("<< >>");
    EXPECT_EQ(f.base_font, "Unknown");
    EXPECT_EQ(f.subtype, "Unknown");
    EXPECT_FLOAT_EQ(f.ascent, 0.95f);
    EXPECT_FLOAT_EQ(f.descent, -0.35f);
    EXPECT_FLOAT_EQ(f.missing_width, 550.0f);
    EXPECT_EQ(f.encoding, FontEncoding::standard("StandardEncoding"));
    EXPECT_EQ(f.cid_to_gid_map.kind, CidToGidMap::Kind::NotApplicable);
    EXPECT_FLOAT_EQ(f.default_width, 1000.0f);
    EXPECT_EQ(f.default_vertical_metrics, VerticalMetrics{});
    EXPECT_FALSE(f.to_unicode);
    EXPECT_FALSE(f.embedded_program);
}

// Descriptor values are in thousandths, so /Ascent 800 reads as 0.8. The ABCDEF+ subset tag is
// dropped before the name lookup, while lower-case helvetica is not recognised and gets the
// generic values. A positive /Descent 200 turns into -0.2, and a written /Ascent 0 stays 0 instead
// of counting as absent. Symbol takes its ascent from the descriptor and the missing descent from
// its name.
TEST(FontRecord, AscentAndDescent) {
    struct Case {
        std::string base_font;
        std::string descriptor; // empty: none
        float ascent, descent;
    };
    const Case cases[] = {
        {"ABCDEF+Helvetica-Bold", "", 0.718f, -0.207f},
        {"helvetica", "", 0.95f, -0.35f},
        {"Times-Bold", "", 0.676f, -0.205f},
        {"Foo", "<< /Descent 200 >>", 0.95f, -0.2f},
        {"Foo", "<< /Descent -200 /Ascent 0 >>", 0.0f, -0.2f},
        {"Symbol", "<< /Ascent 800 >>", 0.8f, -0.293f},
    };
    for (const Case& c : cases) {
        FontFixture f;
        std::string dict = "<< /Type /Font /Subtype /Type1 /BaseFont /" + c.base_font;
        if (!c.descriptor.empty()) {
            f.object(11, c.descriptor);
            dict += " /FontDescriptor 11 0 R";
        }
        f.object(10, dict + " >>");
        const FontInfo font = f.font();
        EXPECT_FLOAT_EQ(font.ascent, c.ascent) << c.base_font << c.descriptor;
        EXPECT_FLOAT_EQ(font.descent, c.descent) << c.base_font << c.descriptor;
    }
}

// The descriptor sits inline instead of behind a reference, and none of its values may reach the
// record: the ascent is the default 0.95, not the 0.5 of /Ascent 500.
TEST(FontRecord, DirectDescriptorIsIgnored) {
    const FontInfo f =
        font_of("<< /Subtype /Type1 /BaseFont /Foo /FontDescriptor << /Flags 4 /FontWeight 700 "
                "/StemV 90 /Ascent 500 /Descent -100 >> >>");
    EXPECT_FALSE(f.flags);
    EXPECT_FALSE(f.font_weight);
    EXPECT_FALSE(f.stem_v);
    EXPECT_FLOAT_EQ(f.ascent, 0.95f);
}

// Flag value 32 marks a nonsymbolic font and gives 500; 33 adds the fixed-pitch bit, 32 + 1, and
// gives 600. Without usable flags the width is 550. In the last case the flags decide although
// /MissingWidth is present.
TEST(FontRecord, MissingWidthFromFlags) {
    struct Case {
        std::string descriptor;
        float missing;
    };
    const Case cases[] = {
        {"<< /Flags 33 >>", 600},
        {"<< /Flags 32 >>", 500},
        {"<< >>", 550},
        {"<< /Flags 32.0 >>", 550}, // a Real /Flags counts as absent
        {"<< /Flags 32 /MissingWidth 333 >>", 500},
    };
    for (const Case& c : cases) {
        FontFixture f;
        f.object(11, c.descriptor);
        f.object(10, "<< /Subtype /TrueType /BaseFont /Foo /FontDescriptor 11 0 R >>");
        EXPECT_FLOAT_EQ(f.font().missing_width, c.missing) << c.descriptor;
    }
}

TEST(FontRecord, Type3MatrixScalesMissingWidth) {
    clear_spec_violations();
    FontFixture f;
    f.object(11, "<< /Flags 32 >>");
    f.object(10, "<< /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FontDescriptor 11 0 R >>");
    f.object(12, "<< /Subtype /Type3 /FontMatrix [0 0 0 0 0 0] /FontDescriptor 11 0 R >>");
    // Flags 32 give 500 thousandths, half a text unit, and 0.5 / 0.01 is 50 glyph units. The
    // all-zero matrix further down cannot be divided by, so its scale falls back to 0.001 and the
    // width stays 500.
    const FontInfo scaled = f.font(10);
    EXPECT_FLOAT_EQ(scaled.font_matrix_scale, 0.01f);
    EXPECT_FLOAT_EQ(scaled.missing_width, 50.0f);
    const FontInfo degenerate = f.font(12);
    EXPECT_FLOAT_EQ(degenerate.font_matrix_scale, 0.001f);
    EXPECT_FLOAT_EQ(degenerate.missing_width, 500.0f);
    EXPECT_EQ(violations_with("9.6.4"), 2u);
}

TEST(FontRecord, WidthsSkipNonNumbers) {
    const FontInfo f =
        font_of("<< /Subtype /Type1 /FirstChar 32 /LastChar 34 /Widths [250 (x) 500 3 0 R] >>");
    // The string and the reference, which leads to the page dictionary, are dropped and the
    // numbers close up. So 500 moves from index 2 to index 1, and there are two widths for the
    // three codes 32 to 34.
    ASSERT_TRUE(f.widths);
    EXPECT_EQ(*f.widths, (std::vector<float>{250, 500}));
    EXPECT_EQ(f.first_char, 32);
    EXPECT_EQ(f.last_char, 34);
}

TEST(FontRecord, ToUnicodeViolations) {
    clear_spec_violations();
    FontFixture f;
    f.object(10, "<< /Subtype /Type0 /BaseFont /A /Encoding /Identity-H >>");
    f.object(11, "<< /Subtype /Type0 /BaseFont /B /Encoding /Identity-H /ToUnicode 99 0 R >>");
    log::Capture cap;
    const FontInfo without = f.font(10);
    EXPECT_EQ(violations_with("9.10.2"), 1u);
    EXPECT_EQ(cap.count(log::Level::Warn, "Type0 font 'A' has no ToUnicode entry!"), 1u);
    // A reference that leads nowhere differs from a missing entry: it gives a warning, but the
    // violation count must stay at the 1 left by the first font.
    const FontInfo dangling = f.font(11);
    EXPECT_FALSE(dangling.to_unicode);
    EXPECT_EQ(violations_with("9.10.2"), 1u);
    EXPECT_EQ(cap.count(log::Level::Warn, "Failed to load ToUnicode CMap object 99 0 R"), 1u);
}

TEST(FontRecord, ToUnicodeWritingModeNeverOverridesEncoding) {
    FontFixture f;
    f.stream(11, "", "/WMode 1 def\n1 begincodespacerange <00> <FF> endcodespacerange\n");
    f.object(10, "<< /Subtype /Type1 /BaseFont /F /ToUnicode 11 0 R >>");
    log::Capture cap;
    const FontInfo font = f.font();
    EXPECT_FALSE(font.vertical);
    EXPECT_EQ(
        cap.count(log::Level::Debug, "ToUnicode CMap declares /WMode 1 but /Encoding wmode is 0"),
        1u);
}

// ---- Encodings ------------------------------------------------------------------------------

TEST(FontEncodingRead, NamedEncodings) {
    struct Case {
        std::string encoding;
        FontEncoding expected;
        bool vertical;
    };
    // An unknown name such as Foo is kept as a standard encoding under that name. Writing mode
    // comes from the name: a -V ending or the bare name V is vertical, even though these fonts are
    // Type1. The number 42 is no usable encoding and ends up as StandardEncoding, not as an error.
    const Case cases[] = {
        {"/WinAnsiEncoding", FontEncoding::standard("WinAnsiEncoding"), false},
        {"/Foo", FontEncoding::standard("Foo"), false},
        {"/Identity-V", FontEncoding::identity(), true},
        {"/Identity-H", FontEncoding::identity(), false},
        {"/UniJIS-UCS2-V", FontEncoding::standard("UniJIS-UCS2-V"), true},
        {"/V", FontEncoding::standard("V"), true},
        {"42", FontEncoding::standard("StandardEncoding"), false},
    };
    for (const Case& c : cases) {
        const FontInfo f = font_of("<< /Subtype /Type1 /Encoding " + c.encoding + " >>");
        EXPECT_EQ(f.encoding, c.expected) << c.encoding;
        EXPECT_EQ(f.vertical, c.vertical) << c.encoding;
    }
}

TEST(FontEncodingRead, EmbeddedCMapStreams) {
    FontFixture f;
    f.stream(11, "/Type /CMap /CMapName /Adobe-Japan1-6", "begincmap endcmap");
    f.stream(12, "/Type /CMap /CMapName /MyCMap", "begincmap endcmap");
    f.stream(13, "/Type /CMap /CMapName /MyCMap-H", "/WMode 1 def begincmap endcmap");
    for (uint32_t n : {11u, 12u, 13u})
        f.object(n + 10, fmt::format("<< /Subtype /Type0 /Encoding {} 0 R >>", n));
    EXPECT_EQ(f.font(21).encoding, FontEncoding::identity());
    EXPECT_EQ(f.font(22).encoding, FontEncoding::standard("MyCMap"));
    EXPECT_FALSE(f.font(22).vertical);
    EXPECT_TRUE(f.font(23).vertical); // /WMode wins over the name
}

// An encoding dictionary is the normal form of /Encoding: reading it logs no departure, inline
// or referenced; a dictionary standing for a CMap still takes its writing mode from its name.
TEST(FontEncodingRead, EncodingDictionariesLogNoDeparture) {
    log::Capture cap;
    FontFixture f;
    f.object(11, "<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [65 /B] >>");
    f.object(12, "<< /Subtype /Type1 /BaseFont /Foo /Encoding 11 0 R >>");
    f.object(13, "<< /Subtype /Type1 /BaseFont /Foo /Encoding << /Differences [65 /C] >> >>");
    f.object(14, "<< /Subtype /Type0 /BaseFont /Foo /Encoding << /CMapName /Some-V >> >>");
    EXPECT_EQ(f.font(12).encoding.custom.at(65), U'B');
    EXPECT_EQ(f.font(13).encoding.custom.at(65), U'C');
    EXPECT_TRUE(f.font(14).vertical);
    EXPECT_EQ(cap.count("Dictionary used where Stream expected"), 0u);
}

TEST(FontEncodingRead, Differences) {
    const FontInfo f =
        font_of("<< /Subtype /Type1 /Encoding << /Differences [65 /A /B 200 /eacute] >> >>");
    // A number sets the current code and the names after it take successive codes: 65 gets A, 66
    // gets B, and 200 starts again for eacute. With no /BaseEncoding, the codes left alone come
    // from StandardEncoding.
    ASSERT_EQ(f.encoding.kind, FontEncoding::Kind::Custom);
    EXPECT_EQ(f.encoding.custom.at(65), U'A');
    EXPECT_EQ(f.encoding.custom.at(66), U'B');
    EXPECT_EQ(f.encoding.custom.at(200), U'\u00E9');
    EXPECT_EQ(f.encoding.custom.at(0x27), U'\u2019'); // StandardEncoding quoteright stays
    EXPECT_EQ(f.differences_names, (DifferencesNames{{65, "A"}, {66, "B"}, {200, "eacute"}}));
}

TEST(FontEncodingRead, DifferencesEdgeCases) {
    // A base encoding that is not a name leaves the base map empty.
    FontInfo f = font_of("<< /Encoding << /BaseEncoding [1 2] /Differences [65 /A] >> >>");
    EXPECT_EQ(f.encoding, FontEncoding::custom_map({{65, U'A'}}));

    // Names known only piecewise go to code_strings; unknown names move the code on.
    log::Capture cap;
    f = font_of("<< /Encoding << /BaseEncoding /WinAnsiEncoding /Differences "
                "[65 /zzz /uni0041_uni0301 300 /A 10 (x) /B] >> >>");
    EXPECT_EQ(f.encoding.custom.at(65), U'A'); // zzz left WinAnsi's A in place
    EXPECT_EQ(f.code_strings.at(66), "A\u0301");
    EXPECT_EQ(f.encoding.custom.at(10), U'B'); // the string is skipped, /B lands on 10
    EXPECT_EQ(cap.count(log::Level::Debug, "Unknown glyph name 'zzz' at code 65"), 1u);
    EXPECT_EQ(cap.count(log::Level::Warn, "Unexpected item in /Differences array"), 1u);
    // 300 cut down to one byte would be 44 (300 - 256), so an entry there would mean that the code
    // had wrapped around.
    EXPECT_FALSE(f.differences_names.contains(44)); // code 300 stored nothing
}

TEST(FontEncodingRead, SymbolicWithoutEncoding) {
    FontFixture f;
    // Flag value 4 marks the font as symbolic. With neither an /Encoding nor an embedded program,
    // the record carries the marker SymbolicBuiltIn instead of StandardEncoding.
    f.object(11, "<< /Flags 4 >>");
    f.object(10, "<< /Subtype /Type1 /BaseFont /Wingdings /FontDescriptor 11 0 R >>");
    EXPECT_EQ(f.font().encoding, FontEncoding::standard("SymbolicBuiltIn"));
}

TEST(FontEncodingRead, BrokenEncodingReferenceFailsTheFont) {
    FontFixture f;
    // Object 99 does not exist. A dangling /ToUnicode costs a warning, but a dangling /Encoding
    // makes the whole load fail, hence load() here and not font().
    f.object(10, "<< /Subtype /Type1 /Encoding 99 0 R >>");
    EXPECT_FALSE(f.load());
}

// A Type 1 program whose built-in encoding maps the given codes.
std::string type1_program(const std::vector<std::pair<int, std::string>>& entries) {
    // This is the clear-text head of a Type 1 program, without glyphs. It is enough for reading
    // the encoding array, where an entry looks like dup 65 /A put.
    std::string p = "%!PS-AdobeFont-1.0: Test\n/Encoding 256 array\n";
    for (const auto& [code, name] : entries) p += fmt::format("dup {} /{} put\n", code, name);
    return p + "readonly def\n";
}

TEST(FontEncodingRead, BuiltInEncodingMergeOrCipher) {
    // Ten codes of which only two agree with WinAnsiEncoding: a subset cipher.
    std::vector<std::pair<int, std::string>> cipher;
    const char* letters[] = {"A", "B", "c", "d", "e", "f", "g", "h", "i", "j"};
    // Codes 65 to 74 get the names A, B, c, d and on to j. WinAnsiEncoding has the capitals A to J
    // there, so codes 65 and 66 agree and the other eight do not.
    for (int i = 0; i < 10; ++i) cipher.emplace_back(65 + i, letters[i]);
    // Five agreeing of ten: merged.
    std::vector<std::pair<int, std::string>> half = cipher;
    // Entries 2, 3 and 4 become C, D and E, which raises the agreement from two to five of ten.
    // The remaining five still differ and can show which side wins.
    for (int i = 2; i < 5; ++i) half[i].second = std::string(1, char('A' + i));
    for (const auto& [entries, custom] : {std::pair{cipher, false}, std::pair{half, true}}) {
        FontFixture f;
        f.stream(12, "", type1_program(entries));
        f.object(11, "<< /Flags 32 /FontFile 12 0 R >>");
        f.object(10, "<< /Subtype /Type1 /BaseFont /T /Encoding /WinAnsiEncoding "
                     "/FontDescriptor 11 0 R >>");
        const FontInfo font = f.font();
        if (custom) {
            ASSERT_EQ(font.encoding.kind, FontEncoding::Kind::Custom);
            // Code 67 is the same on both sides, 70 is F in WinAnsiEncoding but f in the program,
            // and 0x80 is not in the program, so the euro sign has to come from WinAnsiEncoding.
            EXPECT_EQ(font.encoding.custom.at(67), U'C');
            EXPECT_EQ(font.encoding.custom.at(70), U'f'); // the program wins
            EXPECT_EQ(font.encoding.custom.at(0x80), U'\u20AC');
        } else {
            EXPECT_EQ(font.encoding, FontEncoding::standard("WinAnsiEncoding"));
        }
    }
}

TEST(FontEncodingRead, BuiltInEncodingWithoutEncodingEntry) {
    FontFixture f;
    f.stream(12, "", type1_program({{65, "fi"}, {66, "B"}}));
    f.object(11, "<< /Flags 4 /FontFile 12 0 R >>");
    f.object(10, "<< /Subtype /Type1 /BaseFont /T /FontDescriptor 11 0 R >>");
    const FontInfo font = f.font();
    // Without an /Encoding entry the program alone makes the map: two codes and no base encoding
    // beneath them. The ligature is stored both as the single character U+FB01 and, in
    // code_strings, as the two letters fi.
    EXPECT_EQ(font.encoding, FontEncoding::custom_map({{65, U'\uFB01'}, {66, U'B'}}));
    EXPECT_EQ(font.code_strings.at(65), "fi");
}

// ---- Embedded programs ----------------------------------------------------------------------

TEST(FontPrograms, FirstKeyDecides) {
    FontFixture f;
    f.stream(13, "", "\x01\x00\x04\x02 cff bytes");
    // /FontFile2 settles the matter although its object does not exist; /FontFile3 is not tried as
    // a substitute. The TrueType flag follows from the key, not from a program that was loaded.
    f.object(11, "<< /FontFile2 99 0 R /FontFile3 13 0 R >>");
    f.object(10, "<< /Subtype /TrueType /BaseFont /F /FontDescriptor 11 0 R >>");
    log::Capture cap;
    const FontInfo font = f.font();
    EXPECT_FALSE(font.embedded_program);
    EXPECT_TRUE(font.is_truetype_program);
    EXPECT_EQ(cap.count(log::Level::Warn, "failed to load FontFile2 object 99 0 R"), 1u);
}

TEST(FontPrograms, BareCffIsWrapped) {
    // The lengths are given because the data holds zero bytes, and a plain C string would end at
    // the first one.
    const std::string bare("\x01\x00\x04\x02 cff", 8);
    const std::string otto = std::string("OTTO\x00\x01", 6) + std::string(10, '\0');
    for (const std::string& data : {bare, otto}) {
        FontFixture f;
        f.stream(12, "/Subtype /Type1C", data);
        f.object(11, "<< /FontFile3 12 0 R >>");
        f.object(10, "<< /Subtype /Type1 /BaseFont /F /FontDescriptor 11 0 R >>");
        const FontInfo font = f.font();
        ASSERT_TRUE(font.embedded_program);
        if (data == bare) {
            // Wrapping adds 176 bytes, so the 8 bytes of bare CFF become 184 and start with the
            // OTTO tag of an OpenType file.
            EXPECT_EQ(font.embedded_program->size(), 176 + bare.size());
            EXPECT_EQ(
                std::string(font.embedded_program->begin(), font.embedded_program->begin() + 4),
                "OTTO");
        } else {
            EXPECT_EQ(std::string(font.embedded_program->begin(), font.embedded_program->end()),
                      otto);
        }
        EXPECT_FALSE(font.is_truetype_program);
    }
}

TEST(FontPrograms, DirectFontFileGivesNoProgram) {
    const FontInfo f =
        font_of("<< /Subtype /Type1 /FontDescriptor 11 0 R >>"); // dangling descriptor: ignored
    EXPECT_FALSE(f.embedded_program);
    FontFixture fx;
    fx.object(11, "<< /FontFile << /Length 0 >> >>");
    fx.object(10, "<< /Subtype /Type1 /BaseFont /F /FontDescriptor 11 0 R >>");
    EXPECT_FALSE(fx.font().embedded_program);
}

// ---- Composite fonts ------------------------------------------------------------------------

std::string type0(const std::string& descendant, const std::string& more = "") {
    // The second argument lands in the Type0 dictionary itself. Keys for the CIDFont go inside the
    // first one, which brings its own array brackets.
    return "<< /Type /Font /Subtype /Type0 /BaseFont /CF /Encoding /Identity-H "
           "/DescendantFonts " +
           descendant + " " + more + " >>";
}

TEST(CompositeFonts, DescendantErrorsFallBackToIdentity) {
    struct Case {
        std::string descendants;
        std::string error_text;
    };
    const Case cases[] = {
        {"", "missing required /DescendantFonts entry"},
        {"5", "DescendantFonts is not an array"},
        {"[]", "DescendantFonts array is empty"},
        {"[7]", "DescendantFonts[0] is neither a reference nor a dictionary"},
        {"[<< /Subtype /CIDFontType3 >>]", "Invalid CIDFontType 'CIDFontType3'"},
        {"[<< >>]", "CIDFont missing required /Subtype"},
        {"[3 0 R]", "CIDFont missing required /Subtype"}, // the page: a dictionary
        {"[99 0 R]", "Object not found: 99 0 R"},
    };
    for (const Case& c : cases) {
        FontFixture f;
        // The empty case needs its own dictionary, since type0() always writes the
        // /DescendantFonts key. The others carry /DW2 in the outer dictionary, where it has no
        // effect: the metrics expected below are the defaults.
        f.object(10, c.descendants.empty()
                         ? "<< /Subtype /Type0 /BaseFont /CF /Encoding /Identity-H >>"
                         : type0(c.descendants, "/DW2 [1 2]"));
        log::Capture cap;
        const FontInfo font = f.font();
        EXPECT_EQ(cap.count(log::Level::Warn, "Failed to parse DescendantFonts"), 1u)
            << c.descendants;
        bool found = false;
        for (const auto& r : cap.records())
            found |= r.message.find(c.error_text) != std::string::npos;
        EXPECT_TRUE(found) << c.descendants << " should mention " << c.error_text;
        EXPECT_EQ(font.cid_to_gid_map.kind, CidToGidMap::Kind::Identity);
        EXPECT_FLOAT_EQ(font.default_width, 1000.0f);
        EXPECT_EQ(font.default_vertical_metrics, VerticalMetrics{});
        EXPECT_FALSE(font.cid_font_subtype);
    }
}

TEST(CompositeFonts, FirstOfSeveralDescendants) {
    FontFixture f;
    f.object(12, "<< /Subtype /CIDFontType0 /DW 700 >>");
    f.object(13, "<< /Subtype /CIDFontType2 >>");
    f.object(10, type0("[12 0 R 13 0 R]"));
    log::Capture cap;
    const FontInfo font = f.font();
    EXPECT_EQ(cap.count(log::Level::Warn, "DescendantFonts array has 2 elements, using first"), 1u);
    EXPECT_EQ(font.cid_font_subtype, "CIDFontType0");
    EXPECT_EQ(font.cid_to_gid_map.kind, CidToGidMap::Kind::NotApplicable);
    EXPECT_FLOAT_EQ(font.default_width, 700.0f);
}

TEST(CompositeFonts, CidToGidMaps) {
    struct Case {
        std::string entry;
        std::string stream; // object 12 when not empty
        CidToGidMap expected;
    };
    // A usable map is a stream of big-endian 16-bit glyph numbers indexed by CID: 00 01, 00 05, FF
    // FF gives 1, 5 and 65535 for CIDs 0, 1 and 2. Five bytes leave half an entry over, and then
    // the whole map is given up for identity, not just the last entry.
    const Case cases[] = {
        {"", "", CidToGidMap::identity()},
        {"/CIDToGIDMap /Identity", "", CidToGidMap::identity()},
        {"/CIDToGIDMap /Other", "", CidToGidMap::identity()},
        {"/CIDToGIDMap 5", "", CidToGidMap::identity()},
        {"/CIDToGIDMap 99 0 R", "", CidToGidMap::identity()},
        {"/CIDToGIDMap 12 0 R", std::string("\x00\x01\x00\x05\xFF", 5), CidToGidMap::identity()},
        {"/CIDToGIDMap 12 0 R", "", CidToGidMap::identity()},
        {"/CIDToGIDMap 12 0 R", std::string("\x00\x01\x00\x05\xFF\xFF", 6),
         CidToGidMap::explicit_map({1, 5, 65535})},
    };
    for (const Case& c : cases) {
        FontFixture f;
        // Object 12 is written whenever the entry names it, even with no data, so the empty stream
        // is a different case from the missing object 99.
        if (c.entry.find("12 0 R") != std::string::npos) f.stream(12, "", c.stream);
        f.object(10, type0("[<< /Subtype /CIDFontType2 " + c.entry + " >>]"));
        EXPECT_EQ(f.font().cid_to_gid_map, c.expected) << c.entry << " " << c.stream.size();
    }
    // The map belongs to CIDFontType2; for CIDFontType0 the entry is passed over even when it says
    // /Identity.
    EXPECT_EQ(
        font_of(type0("[<< /Subtype /CIDFontType0 /CIDToGIDMap /Identity >>]")).cid_to_gid_map,
        CidToGidMap::not_applicable());
}

TEST(CompositeFonts, SystemInfoAndDefaultWidth) {
    FontInfo f = font_of(type0("[<< /Subtype /CIDFontType0 /DW 500.5 /CIDSystemInfo << /Registry "
                               "/Adobe /Ordering (Japan1) >> >>]"));
    ASSERT_TRUE(f.cid_system_info);
    EXPECT_EQ(f.cid_system_info->registry, "Unknown");
    EXPECT_EQ(f.cid_system_info->ordering, "Japan1");
    EXPECT_EQ(f.cid_system_info->supplement, 0);
    EXPECT_FLOAT_EQ(f.default_width, 500.5f);
    EXPECT_TRUE(f.has_default_width);

    f = font_of(type0("[<< /Subtype /CIDFontType0 /DW /Foo /CIDSystemInfo 5 >>]"));
    EXPECT_FALSE(f.cid_system_info);
    EXPECT_FLOAT_EQ(f.default_width, 1000.0f);
    // has_default_width tells the fallback 1000 from a 1000 that the file really states; a /DW of
    // the wrong type counts as not stated.
    EXPECT_FALSE(f.has_default_width);
}

TEST(CompositeFonts, WidthsThroughReferences) {
    FontFixture f;
    f.object(12, "[1 [500 600] 10 12 300]");
    f.object(13, "[5 [-1000 250 880]]");
    f.object(14, "900");
    f.object(10, type0("[<< /Subtype /CIDFontType2 /W 12 0 R /W2 13 0 R /DW 14 0 R /DW2 [900 "
                       "-1100] >>]"));
    const FontInfo font = f.font();
    ASSERT_TRUE(font.cid_widths);
    // /W has two forms: 1 [500 600] lists widths for CIDs 1 and 2, and 10 12 300 gives CIDs 10 to
    // 12 one width, so there are 2 + 3 = 5 entries.
    EXPECT_EQ(font.cid_widths->size(), 5u);
    EXPECT_FLOAT_EQ(font.cid_widths->at(2), 600.0f);
    EXPECT_FLOAT_EQ(font.cid_widths->at(11), 300.0f);
    ASSERT_TRUE(font.vertical_metrics);
    EXPECT_EQ(font.vertical_metrics->at(5), (VerticalMetrics{-1000, 250, 880}));
    // /W2 puts the vertical advance first, but /DW2 starts with the y of the origin, so [900
    // -1100] turns into -1100 and 900. The 500 between them is not derived from /DW, as half of
    // 900 would be 450.
    EXPECT_EQ(font.default_vertical_metrics, (VerticalMetrics{-1100, 500, 900}));
    EXPECT_FLOAT_EQ(font.default_width, 900.0f);
}

TEST(CompositeFonts, DescendantProgramsAndMetrics) {
    FontFixture f;
    // /FontFile2 that does not decode, then a good /FontFile3; the descriptor is direct.
    f.stream(12, "/Filter /FlateDecode", "not flate data");
    f.stream(13, "", std::string("\x01\x00\x04\x02 cff!", 9));
    f.object(10, type0("[<< /Subtype /CIDFontType0 /FontDescriptor << /FontFile2 12 0 R "
                       "/FontFile3 13 0 R /Ascent 880 /Descent -120 >> >>]"));
    // Unlike the font's own descriptor, a descendant's may be direct. A first key that fails to
    // decode does not stop the search here: the warning is logged and /FontFile3 is used.
    log::Capture cap;
    const FontInfo font = f.font();
    ASSERT_TRUE(font.embedded_program);
    EXPECT_EQ(font.embedded_program->size(), 176u + 9u);
    EXPECT_EQ(cap.count(log::Level::Warn, "Failed to decode FontFile2 stream"), 1u);
    EXPECT_FLOAT_EQ(font.ascent, 0.88f);
    EXPECT_FLOAT_EQ(font.descent, -0.12f);
    EXPECT_FALSE(font.cjk_collection); // has outlines
}

TEST(CompositeFonts, TrueTypeCmapOfDescendantAtConstruction) {
    auto ttf = kiln_test::read_font_file(kiln_test::liberation("LiberationSans-Regular"));
    if (!ttf) GTEST_SKIP() << "Liberation Sans not installed";
    FontFixture f;
    f.stream(12, "", std::string(ttf->begin(), ttf->end()));
    f.object(11, "<< /FontFile2 12 0 R >>");
    f.object(10, type0("[<< /Subtype /CIDFontType2 /FontDescriptor 11 0 R >>]"));
    const FontInfo font = f.font();
    // Nothing has asked for the cmap yet, so a value here means that it was filled while the font
    // was being built. The next check is about the parse result inside.
    ASSERT_NE(font.truetype_cmap.get(), nullptr);
    ASSERT_TRUE(*font.truetype_cmap.get());
    EXPECT_FALSE((*font.truetype_cmap.get())->glyph_to_char.empty());
    EXPECT_EQ(font.embedded_program->size(), ttf->size());
    EXPECT_FALSE(font.is_truetype_program); // the font's own descriptor has no /FontFile2
}

TEST(CompositeFonts, CjkSubstitutionFlag) {
    // HeiseiMin-W3 is a Japanese font name, while the system info says GB1, Simplified Chinese.
    // Identity-H leaves the declared collection in charge; the Japanese encoding 90ms-RKSJ-H
    // contradicts it, and the substitution is dropped.
    const std::string descendant =
        "[<< /Subtype /CIDFontType0 /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) >> >>]";
    log::Capture cap;
    FontInfo f = font_of("<< /Subtype /Type0 /BaseFont /HeiseiMin-W3 /Encoding /Identity-H "
                         "/DescendantFonts " +
                         descendant + " >>");
    EXPECT_EQ(f.cjk_collection, CidCollection::AdobeGB1);
    EXPECT_EQ(cap.count(log::Level::Info, "trusting CIDSystemInfo"), 1u);

    f = font_of("<< /Subtype /Type0 /BaseFont /HeiseiMin-W3 /Encoding /90ms-RKSJ-H "
                "/DescendantFonts " +
                descendant + " >>");
    EXPECT_FALSE(f.cjk_collection);
    EXPECT_EQ(cap.count(log::Level::Info, "CJK substitution is skipped"), 1u);

    f = font_of("<< /Subtype /Type0 /BaseFont /NotCJK /Encoding /Identity-H /DescendantFonts " +
                descendant + " >>");
    EXPECT_FALSE(f.cjk_collection);
}

} // namespace
} // namespace pdf_kiln::fonts
