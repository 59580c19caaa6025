// Widths, CID width readers, weight and style of font records; the span style of the graphics
// state; the redaction font map and glyph hit test.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "content/graphics_state.hpp"
#include "document/conversion_options.hpp"
#include "fonts/font_dict.hpp"
#include "fonts/font_fixture.hpp"
#include "fonts/redaction_font_map.hpp"
#include "fonts/span_style.hpp"
#include "log.hpp"
#include "parser.hpp"
#include "rendering/text_rasterizer.hpp"
#include "support/page_fixture.hpp"
#include "support/tools.hpp"

namespace pdf_kiln::fonts {
namespace {

using kiln_test::font_of;
using kiln_test::FontFixture;

// The text must hold one well-formed dictionary: EXPECT_TRUE records a failed parse but does not
// leave the function, and the last line dereferences the result regardless. The dictionary is
// returned by value, so it outlives the local parse result.
Dictionary dict_of(const std::string& text) {
    auto parsed = parse_object(as_bytes(text));
    EXPECT_TRUE(parsed);
    return *parsed->second.as_dict();
}

TEST(GlyphWidths, SimpleFonts) {
    // /Widths is indexed from /FirstChar, so code 33 reads element 1, which is 500, and code 34
    // would need element 2, past the end. What happens then depends on the name: Times-Roman has
    // built-in metrics to fall back on, while Foo has none and gets the default 550.
    const FontInfo tt = font_of("<< /Subtype /TrueType /BaseFont /Times-Roman /FirstChar 32 "
                                "/Widths [250 500] >>");
    EXPECT_FLOAT_EQ(tt.glyph_width(33), 500);
    EXPECT_FLOAT_EQ(tt.glyph_width(34), 408); // standard-14 width outside /Widths
    const FontInfo other = font_of("<< /Subtype /TrueType /BaseFont /Foo /FirstChar 32 "
                                   "/Widths [250 500] >>");
    EXPECT_FLOAT_EQ(other.glyph_width(34), 550);

    // The six-letter subset tag before the plus sign must not hide the standard name: code 65
    // still takes Helvetica's 667.
    const FontInfo helv = font_of("<< /Subtype /Type1 /BaseFont /ABCDEF+Helvetica >>");
    EXPECT_FLOAT_EQ(helv.glyph_width(65), 667);
    // A code the built-in table lacks takes the substitute's (Liberation Sans) width.
    EXPECT_FLOAT_EQ(helv.glyph_width(35), 556);
    const FontInfo courier = font_of("<< /Subtype /Type1 /BaseFont /Courier-Oblique >>");
    EXPECT_FLOAT_EQ(courier.glyph_width(200), 600);
    // Symbol counts among the standard fonts but gets no built-in width here, so the check
    // compares with the font's own missing_width and not with a fixed number.
    const FontInfo symbol = font_of("<< /Subtype /Type1 /BaseFont /Symbol >>");
    EXPECT_FLOAT_EQ(symbol.glyph_width(65), symbol.missing_width);
    const FontInfo bold_italic = font_of("<< /Subtype /Type1 /BaseFont /Times-BoldItalic >>");
    EXPECT_FLOAT_EQ(bold_italic.glyph_width(64), 832);
    // An absent standard width is reported as nullopt and not as a number, which lets callers tell
    // "the face has no such code" from a real width and go on to the next fallback.
    EXPECT_EQ(bold_italic.standard_font_width(96), std::nullopt);
}

// A font with neither a program nor /Widths is spaced by the face that stands in for it:
// Liberation Sans, Serif or Mono by the characters of its codes, in the weight and style its
// name says, and URW Dingbats by code. Names without a metric-compatible substitute, fonts
// with /Widths and fonts with a program keep their own widths.
TEST(GlyphWidths, SubstituteFaceWidths) {
    struct Case {
        const char* dict;
        uint8_t code;
        float width;
    };
    // The rows vary one thing at a time: the style suffix changes the width of 'i' from 222 to 278
    // in bold, Verdana and ArialNarrow have no substitute and fall to 550, and in the last row a
    // /Widths entry for code 105, which is 'i', wins with 400 over the substitute's 222.
    const Case cases[] = {
        {"<< /Subtype /TrueType /BaseFont /Arial /Encoding /WinAnsiEncoding >>", 'i', 222},
        {"<< /Subtype /TrueType /BaseFont /Arial /Encoding /WinAnsiEncoding >>", 'C', 722},
        {"<< /Subtype /TrueType /BaseFont /Arial /Encoding /WinAnsiEncoding >>", 0xE9, 556},
        {"<< /Subtype /TrueType /BaseFont /ArialMT >>", 'l', 222},
        {"<< /Subtype /TrueType /BaseFont /Arial,Bold >>", 'i', 278},
        {"<< /Subtype /TrueType /BaseFont /Arial-BoldItalicMT >>", 'm', 889},
        {"<< /Subtype /TrueType /BaseFont /TimesNewRomanPSMT >>", 'i', 278},
        {"<< /Subtype /TrueType /BaseFont /TimesNewRomanPS-ItalicMT >>", 'W', 833},
        {"<< /Subtype /TrueType /BaseFont /CourierNewPSMT >>", 'i', 600},
        {"<< /Subtype /Type1 /BaseFont /ZapfDingbats >>", 0x21, 974},
        {"<< /Subtype /Type1 /BaseFont /ZapfDingbats >>", 0x75, 788},
        {"<< /Subtype /TrueType /BaseFont /Verdana >>", 'i', 550},
        {"<< /Subtype /TrueType /BaseFont /ArialNarrow >>", 'i', 550},
        {"<< /Subtype /TrueType /BaseFont /Arial /FirstChar 105 /Widths [400] >>", 'i', 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} code {}", c.dict, c.code));
        const FontInfo f = font_of(c.dict);
        EXPECT_FLOAT_EQ(f.glyph_width(c.code), c.width);
        EXPECT_FLOAT_EQ(f.byte_width_table()[c.code], c.width);
    }
}

// A page in a non-embedded /Arial without /Widths reads as words, not letters spaced apart, and
// rendering advances the text by the same widths that extraction measures; the words lie
// where pdftotext puts them.
TEST(GlyphWidths, SubstituteWidthsOnAPage) {
    // The producer placed every glyph itself, by Arial's own advances.
    const std::pair<char, int> glyphs[] = {{'C', 722}, {'r', 333}, {'e', 556}, {'a', 556},
                                           {'t', 278}, {'e', 556}, {' ', 278}, {'P', 667},
                                           {'D', 722}, {'F', 611}, {' ', 278}, {'f', 278},
                                           {'i', 222}, {'l', 222}, {'e', 556}, {'s', 500}};
    // Td moves from the start of the current line, not from the end of the glyph just shown, so
    // the spacing on this page does not depend on the widths the reader assumes. For 'C' the move
    // is 722 * 12 / 1000 = 8.664 units.
    std::string content = "BT /F1 12 Tf 72 700 Td";
    for (const auto& [c, w] : glyphs)
        content += fmt::format(" ({}) Tj {} 0 Td", c, w * 12 / 1000.0);
    kiln_test::PageDoc d;
    const uint32_t descriptor = d.add("<< /Type /FontDescriptor /FontName /Arial /Flags 32 "
                                      "/FontBBox [-665 -325 2000 1040] /ItalicAngle 0 /Ascent 905 "
                                      "/Descent -212 /CapHeight 716 /StemV 80 >>");
    const uint32_t font = d.add(fmt::format("<< /Type /Font /Subtype /TrueType /BaseFont /Arial "
                                            "/Encoding /WinAnsiEncoding /FontDescriptor {} 0 R >>",
                                            descriptor));
    d.page(content + " ET", fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
    // The second page shows the same words with a single Tj, so here the glyph positions depend
    // wholly on the substitute's widths. The two pages together test gap detection and width
    // measurement separately.
    d.page("BT /F1 12 Tf 72 700 Td (Create PDF files) Tj ET",
           fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
    const auto doc = d.open();
    ASSERT_TRUE(doc);
    const auto text = doc->page_plain_text(0, ConversionOptions{});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "Create PDF files");

    // Page numbers are zero-based here, so 1 is the page with the single Tj. The later checks read
    // only the first span, hence the assertion that the whole line forms exactly one.
    auto spans = doc->extract_spans(1, {}, {}, {});
    ASSERT_TRUE(spans);
    ASSERT_EQ(spans->size(), 1u);
    auto font_object = doc->load_object(font, 0);
    ASSERT_TRUE(font_object);
    auto arial = FontInfo::from_dict(*font_object, *doc);
    ASSERT_TRUE(arial);
    // Only the font size is set because the page content sets nothing else that affects an
    // advance; character spacing, word spacing and scaling stay at their defaults on both sides of
    // the comparison.
    content::GraphicsState state;
    state.font_size = 12;
    const float rendered =
        rendering::string_advance(as_bytes(std::string_view("Create PDF files")), state, &*arial);
    EXPECT_FLOAT_EQ((*spans)[0].width, rendered);

    // The comparison with pdftotext is an extra: where the tool is not installed the test ends
    // here and passes on the checks above.
    if (!kiln_test::have_tool("pdftotext")) return;
    kiln_test::TempDir dir;
    const auto bytes = d.bytes();
    kiln_test::write_file(dir / "arial.pdf", std::string(bytes.begin(), bytes.end()));
    // pdftotext counts pages from 1, so "-f 2 -l 2" selects the same page that index 1 selected
    // above.
    const auto r =
        kiln_test::run_command("pdftotext -f 2 -l 2 -bbox " + dir.file("arial.pdf") + " -");
    // The search finds the end of the last word's element first and then goes backwards to the
    // nearest xMax, which therefore belongs to that word. Adding 6 skips the characters of xMax="
    // and stod stops at the closing quote.
    const size_t at = r.output.find(">files</word>");
    ASSERT_NE(at, std::string::npos) << r.output;
    const size_t x_max = r.output.rfind("xMax=\"", at);
    ASSERT_NE(x_max, std::string::npos);
    // "files" ends the span, so the span's start plus its width must meet the right edge of that
    // word's box; half a unit is allowed for differences in rounding and metrics.
    EXPECT_NEAR((*spans)[0].x + (*spans)[0].width, std::stod(r.output.substr(x_max + 6)), 0.5);
}

TEST(GlyphWidths, CompositeFonts) {
    // The inner array of /W assigns widths to consecutive CIDs from the number before it: CID 1
    // gets 500 and CID 2 gets 600. CID 3 is not listed and takes /DW, or missing_width when the
    // font gives no /DW.
    FontInfo f = font_of("<< /Subtype /Type0 /DescendantFonts [<< /Subtype /CIDFontType2 /DW 1000 "
                         "/W [1 [500 600]] >>] >>");
    EXPECT_FLOAT_EQ(f.glyph_width(2), 600);
    EXPECT_FLOAT_EQ(f.glyph_width(3), 1000);
    f = font_of("<< /Subtype /Type0 /DescendantFonts [<< /Subtype /CIDFontType2 "
                "/W [1 [500 600]] >>] >>");
    EXPECT_FLOAT_EQ(f.glyph_width(3), f.missing_width);
}

// The width of every code is the one the /W map gives, or what stands in for a CID it leaves
// out, as when the map was asked for every code: for widths on a few pages (kept in pages of 256
// CIDs, page edges included) and spread over every page (where the map is still asked), whether
// the paged table is found for each code or once for many.
TEST(GlyphWidths, CompositeWidthsAsTheMapGivesThem) {
    struct Case {
        const char* name;
        std::string w;
        bool paged;
    };
    std::string spread = "[";
    // One CID in each of the 256 pages (7, 263, 519 and so on) makes paging pointless. The width
    // cid % 997 differs for each of them, for example 34 for CID 1031, so an answer taken from the
    // wrong page would show.
    for (int cid = 7; cid < 65536; cid += 256) spread += fmt::format("{} [{}] ", cid, cid % 997);
    // The first row puts widths on both sides of the edge between CIDs 255 and 256 and on the last
    // CID, 65535; the second fills pages 0 to 2 and ends inside page 3, at CID 1000.
    const Case cases[] = {
        {"few pages", "[1 [500 600] 255 256 700 3000 [250] 65535 [12.5]]", true},
        {"range", "[0 1000 333]", true},
        {"every page", spread + "]", false},
    };
    for (const Case& c : cases) {
        for (const char* dw : {"/DW 1000", ""}) {
            SCOPED_TRACE(fmt::format("{} {}", c.name, dw));
            const FontInfo f =
                font_of(fmt::format("<< /Subtype /Type0 /DescendantFonts [<< /Subtype "
                                    "/CIDFontType2 {} /W {} >>] >>",
                                    dw, c.w));
            ASSERT_TRUE(f.cid_widths);
            // The copy is given an empty, unpaged table before a width is asked of it, so its
            // glyph_width has to consult the map. That makes it the independent reference for the
            // font under test.
            FontInfo by_map = f;
            by_map.cid_width_table.set(std::make_shared<const CidWidthTable>()); // not paged
            // Text extraction finds the paged table once per string and asks it per code.
            const CidWidthTable* paged = f.paged_cid_widths();
            EXPECT_EQ(paged != nullptr, c.paged);
            // The counter is wider than a code on purpose: a uint16_t would wrap from 65535 to 0
            // and the loop would not end. ASSERT in the body stops at the first wrong code instead
            // of reporting thousands.
            for (uint32_t code = 0; code < 65536; ++code) {
                const float want = by_map.glyph_width(uint16_t(code));
                ASSERT_EQ(f.glyph_width(uint16_t(code)), want) << code;
                ASSERT_EQ(f.cid_glyph_width(uint16_t(code), paged), want) << code;
            }
            // After the lookups the cache is filled even for a font that is not paged. The stored
            // table with paged set to false records that the map is to be asked.
            ASSERT_TRUE(f.cid_width_table.get());
            EXPECT_EQ((*f.cid_width_table.get())->paged, c.paged);
        }
    }
}

TEST(GlyphWidths, SpaceWidth) {
    // A stated width of 0 for code 32 is not accepted as a space and gives the fallback 250,
    // whereas 333 in the next check is taken as it stands.
    EXPECT_FLOAT_EQ(font_of("<< /Subtype /Type1 /FirstChar 32 /Widths [0] >>").space_width(), 250);
    EXPECT_FLOAT_EQ(font_of("<< /Subtype /Type1 /FirstChar 32 /Widths [333] >>").space_width(),
                    333);
    // A subset whose /Widths stop before code 32 states no space: not the missing width.
    EXPECT_FLOAT_EQ(font_of("<< /Subtype /TrueType /BaseFont /CAAAAA+DejaVuSans /FirstChar 0 "
                            "/LastChar 3 /Widths [0 603 612 634] >>")
                        .space_width(),
                    250);
    EXPECT_FLOAT_EQ(font_of("<< /Subtype /TrueType /BaseFont /CAAAAA+DejaVuSans /FirstChar 40 "
                            "/LastChar 41 /Widths [390 390] >>")
                        .space_width(),
                    250);
    // A subset numbering its codes in order of use: code 32 draws another glyph, so the space
    // is the code its map gives U+0020, and without one the font states no space.
    const auto subset = [](const std::string& bfchars) {
        FontFixture f;
        // /Widths starts at code 30, so 0x1E has 318, 0x1F has 700 and 0x20 has 636. Each result
        // below therefore shows which code was taken for the space.
        f.object(10, "<< /Type /Font /Subtype /TrueType /BaseFont /CAAAAA+DejaVuSans "
                     "/FirstChar 30 /LastChar 34 /Widths [318 700 636 611 500] "
                     "/ToUnicode 11 0 R >>");
        f.stream(11, "", kiln_test::tounicode_cmap(bfchars));
        return f.font().space_width();
    };
    // The map gives U+0020 to 0x1E, so its 318 is used although code 32 has a width too. In the
    // next call no code maps to a space and the result is 250; in the last one code 32 itself
    // does, giving 636.
    EXPECT_FLOAT_EQ(subset("<1E> <0020>\n<20> <0033>\n"), 318);
    EXPECT_FLOAT_EQ(subset("<1F> <0041>\n<20> <0033>\n"), 250);
    EXPECT_FLOAT_EQ(subset("<20> <0020>\n"), 636);
    // The built-in metrics of a standard font still give its space.
    EXPECT_FLOAT_EQ(font_of("<< /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 "
                            "/LastChar 65 /Widths [667] >>")
                        .space_width(),
                    278);
    EXPECT_FLOAT_EQ(font_of("<< /Subtype /Type1 /BaseFont /Courier /FirstChar 65 "
                            "/LastChar 65 /Widths [600] >>")
                        .space_width(),
                    600);
    // With Identity-H code 32 is merely a glyph number, and nothing in this font ties it to a
    // space, so its width of 400 is ignored in favour of 250.
    EXPECT_FLOAT_EQ(font_of("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< "
                            "/Subtype /CIDFontType2 /W [32 [400]] >>] >>")
                        .space_width(),
                    250);
    // In a UCS-2 encoding code 32 is U+0020 itself, so here the same /W entry is used and gives
    // 400.
    EXPECT_FLOAT_EQ(font_of("<< /Subtype /Type0 /Encoding /UniGB-UCS2-H /DescendantFonts [<< "
                            "/Subtype /CIDFontType2 /W [32 [400]] >>] >>")
                        .space_width(),
                    400);
}

// Fonts without /Widths: every code takes its standard face's width where it has one, the
// substitute's where the face has none, and codes past one byte the missing width.
TEST(GlyphWidths, FontsWithoutAWidthsArray) {
    struct Case {
        const char* dict;
        uint16_t code;
        float width; // < 0: the font's missing width
    };
    const Case cases[] = {
        {"<< /Subtype /Type1 /BaseFont /Helvetica >>", 'A', 667},
        {"<< /Subtype /Type1 /BaseFont /Helvetica >>", '#', 556},
        {"<< /Subtype /Type1 /BaseFont /Helvetica >>", 300, -1},
        {"<< /Subtype /Type1 /BaseFont /XYZABC+Times-Bold >>", 'W', 1000},
        {"<< /Subtype /Type1 /BaseFont /Courier >>", 0, 600},
        {"<< /Subtype /Type1 /BaseFont /Courier >>", 255, 600},
        {"<< /Subtype /Type1 /BaseFont /Symbol >>", 'A', -1},
        {"<< /Subtype /TrueType /BaseFont /Arial >>", 'i', 222},
        {"<< /Subtype /TrueType /BaseFont /Verdana >>", 'i', 550},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} code {}", c.dict, c.code));
        const FontInfo f = font_of(c.dict);
        // A negative width in the table stands for the font's own missing_width, which keeps the
        // rows for code 300 and for Symbol independent of the default's value.
        EXPECT_FLOAT_EQ(f.glyph_width(c.code), c.width < 0 ? f.missing_width : c.width);
        // Every code of the font agrees with its standard face wherever the face has a width.
        for (uint16_t code = 0; code < 256; ++code) {
            // Codes for which the face has no width are left out, since for them glyph_width goes
            // on to another source and has nothing to agree with here.
            if (const auto w = f.standard_font_width(code)) {
                EXPECT_FLOAT_EQ(f.glyph_width(code), *w) << code;
            }
        }
    }
}

// The table of one-byte glyph widths holds glyph_width of every code, bit for bit, whichever
// way the font gets its widths.
TEST(GlyphWidths, GlyphWidthTableIsTheWidthOfEachCode) {
    // The list includes values that are easy to lose in a table: a negative width, fractions, a
    // /Widths array without /FirstChar, and seven widths from code 250, of which the last belongs
    // to code 256 and has no slot in the table.
    for (const std::string_view dict :
         {"<< /Subtype /TrueType /BaseFont /Times-Roman /FirstChar 32 /Widths [250 500] >>",
          "<< /Subtype /TrueType /BaseFont /Foo /FirstChar 32 /Widths [250 500 -3 0.25] >>",
          "<< /Subtype /Type1 /BaseFont /ABCDEF+Helvetica >>",
          "<< /Subtype /Type1 /BaseFont /Courier-Oblique >>",
          "<< /Subtype /Type1 /BaseFont /Symbol >>",
          "<< /Subtype /Type1 /BaseFont /Times-BoldItalic /FirstChar 250 /Widths [1 2 3 4 5 6 7] "
          ">>",
          "<< /Subtype /Type1 /BaseFont /Arial,Bold >>", "<< /Subtype /Type1 /Widths [5] >>",
          "<< /Subtype /Type3 /FirstChar 65 /Widths [0.5 0.75] >>"}) {
        const FontInfo f = font_of(std::string(dict));
        const std::array<float, 256>& table = f.glyph_width_table();
        // Comparing bit patterns is stricter than comparing floats, as it also tells 0 from -0.
        // The counter is uint16_t because a uint8_t could not reach 256 and the loop would not
        // end.
        for (uint16_t code = 0; code < 256; ++code)
            EXPECT_EQ(std::bit_cast<uint32_t>(table[code]),
                      std::bit_cast<uint32_t>(f.glyph_width(code)))
                << dict << " " << code;
    }
}

TEST(GlyphWidths, ByteWidthTable) {
    const FontInfo f = font_of("<< /Subtype /Type1 /BaseFont /Helvetica /FirstChar 250 "
                               "/Widths [1 2 3 4 5 6 7 8] >>");
    // This table is not interchangeable with glyph_width_table. For codes outside /Widths it holds
    // missing_width, while glyph_width may still answer with a standard-14 width, as it does with
    // 408 for Times-Roman above. Eight widths from 250 reach code 257, so the last two have no
    // slot.
    const auto& t = f.byte_width_table();
    EXPECT_FLOAT_EQ(t[250], 1);
    EXPECT_FLOAT_EQ(t[255], 6);
    EXPECT_FLOAT_EQ(t[65], f.missing_width); // no standard-14 width once /Widths exists
    const FontInfo std14 = font_of("<< /Subtype /Type1 /BaseFont /Helvetica >>");
    EXPECT_FLOAT_EQ(std14.byte_width_table()[65], 667);
    // Without /FirstChar the array is not taken to begin at code 0: that code gets the default 550
    // and not 5.
    EXPECT_FLOAT_EQ(font_of("<< /Subtype /Type1 /Widths [5] >>").byte_width_table()[0], 550);
}

TEST(CidWidthReaders, W) {
    struct Case {
        std::string w;
        std::vector<std::pair<uint16_t, float>> expected; // empty: no map
        std::string warning;
    };
    // A range includes both ends, and a reversed one yields nothing. A width running past CID
    // 65535 lands on 65535 and replaces the one there, so [1 2] leaves 2. After a bad element
    // parsing resumes with the next usable one, and a bad item inside an inner array still uses up
    // its CID: 7, (s), 9 from CID 1 fill CIDs 1 and 3.
    const Case cases[] = {
        {"[10 12 500]", {{10, 500}, {11, 500}, {12, 500}}, ""},
        {"[12 10 500]", {}, ""},
        {"[65535 [1 2]]", {{65535, 2}}, ""},
        {"[1 2]", {}, "/W array missing width for CID range 1-2"},
        {"[1 /Foo 2 [3]]", {{2, 3}}, "/W array has unexpected element type after CID 1"},
        {"[/X 1 [7 (s) 9]]", {{1, 7}, {3, 9}}, "/W array element 0 is not an integer"},
        {"[1 3 /w]", {}, "/W array has invalid width for CID range 1-3"},
        {"[]", {}, ""},
    };
    for (const Case& c : cases) {
        // The capture is made anew for each row, so the count of 1 below covers that row's
        // messages alone.
        log::Capture cap;
        auto map = parse_cid_widths(dict_of("<< /W " + c.w + " >>"), "F");
        // When nothing usable was read the parser returns no map at all, not an empty one.
        if (c.expected.empty()) {
            EXPECT_FALSE(map) << c.w;
        } else {
            ASSERT_TRUE(map) << c.w;
            EXPECT_EQ(*map, CidWidthMap(c.expected.begin(), c.expected.end())) << c.w;
        }
        // A row with an empty warning makes no claim about logging; it does not assert silence.
        if (!c.warning.empty()) {
            EXPECT_EQ(cap.count(log::Level::Warn, c.warning), 1u) << c.w;
        }
    }
}

TEST(CidWidthReaders, HostileRangesAreBounded) {
    std::string w = "[";
    // Taken literally, 2000 full ranges would mean about 131 million assignments. The parser has
    // to stop early with a single warning, yet keep the 65536 entries that the first range already
    // supplies.
    for (int i = 0; i < 2000; ++i) w += "0 65535 500 ";
    log::Capture cap;
    auto map = parse_cid_widths(dict_of("<< /W " + w + "] >>"), "F");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->size(), 65536u);
    EXPECT_EQ(cap.count(log::Level::Warn, "ignoring the rest"), 1u);
}

TEST(CidWidthReaders, W2AndDW2) {
    log::Capture cap;
    // The inner array is read in triples, one CID each: CID 5 is good, CID 6 is dropped for its /x
    // and CID 7 is good again, so a bad triple does not shift those after it. The leftover "1 2"
    // is no full triple and adds nothing.
    auto map = parse_cid_vertical_metrics(
        dict_of("<< /W2 [5 [-1000 250 880 /x 0 0 -1000 250 880 1 2]] >>"), "F");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->size(), 2u);
    EXPECT_TRUE(map->contains(5));
    EXPECT_TRUE(map->contains(7));
    EXPECT_EQ(cap.count(log::Level::Warn, "/W2 Form A triple starting at CID 5 (offset 1)"), 1u);

    // The range form needs five values, namely first CID, last CID and three metrics. With only
    // four present the range is dropped and no map comes back.
    map = parse_cid_vertical_metrics(dict_of("<< /W2 [5 6 -1000 250] >>"), "F");
    EXPECT_FALSE(map);
    EXPECT_EQ(cap.count(log::Level::Warn, "/W2 range starting at CID 5 truncated"), 1u);

    map = parse_cid_vertical_metrics(dict_of("<< /W2 [10 11 -900 400 800] >>"), "F");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->at(11), (VerticalMetrics{-900, 400, 800}));

    // The second triple would belong to CID 65536. Unlike /W, which puts such a width on 65535,
    // this reader drops it with a warning.
    map = parse_cid_vertical_metrics(dict_of("<< /W2 [65535 [1 2 3 4 5 6]] >>"), "F");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->size(), 1u);
    EXPECT_EQ(cap.count(log::Level::Warn, "would assign beyond u16::MAX at emitted offset 1"), 1u);

    // /DW2 lists the origin's vertical position first and the advance second, while
    // VerticalMetrics starts with the advance, so [900 -1100] becomes {-1100, 500, 900}; the 500
    // is the default horizontal part. An array of one number is ignored as a whole.
    EXPECT_EQ(parse_default_vertical_metrics(dict_of("<< /DW2 [900 -1100] >>")),
              (VerticalMetrics{-1100, 500, 900}));
    EXPECT_EQ(parse_default_vertical_metrics(dict_of("<< /DW2 [900] >>")), VerticalMetrics{});
}

TEST(FontStyle, Weight) {
    struct Case {
        std::string base_font;
        std::string descriptor;
        uint16_t weight;
    };
    // Each row supplies a single source of weight, so the table does not settle which wins when
    // several are present. /FontWeight goes to the nearest hundred, with 150 going down to 100.
    // "SemiBold" and "ExtraLight" must be recognised before the "Bold" and "Light" they contain,
    // or they would give 700 and 300.
    const Case cases[] = {
        {"Foo", "<< /FontWeight 451 >>", 500},
        {"Foo", "<< /FontWeight 150 >>", 100},
        {"Foo", "<< /FontWeight 900 >>", 900},
        {"Foo", "<< /Flags 262144 >>", 700},
        {"Arial-BoldMT", "", 700},
        {"Foo-SemiBold", "", 600},
        {"Roboto-ExtraLight", "", 200},
        {"Roboto-Light", "", 300},
        {"Foo-Black", "", 900},
        {"Foo", "<< /StemV 95 >>", 500},
        {"Foo", "<< /StemV 120 >>", 700},
        {"Foo", "<< /StemV 60 >>", 400},
        {"Foo", "", 400},
    };
    for (const Case& c : cases) {
        FontFixture f;
        std::string dict = "<< /Subtype /Type1 /BaseFont /" + c.base_font;
        // Rows without a descriptor leave out the reference too, so the weight must come from the
        // name or the default of 400.
        if (!c.descriptor.empty()) {
            f.object(11, c.descriptor);
            dict += " /FontDescriptor 11 0 R";
        }
        f.object(10, dict + " >>");
        EXPECT_EQ(f.font().weight(), c.weight) << c.base_font << " " << c.descriptor;
    }
}

TEST(FontStyle, SymbolicTest) {
    // Flags, when present, overrule the name in both directions: 4 is the symbolic bit and 32 the
    // nonsymbolic one. Only without flags does the name decide, once its subset tag is set aside.
    EXPECT_TRUE(is_symbolic_font(4, "Helvetica"));
    EXPECT_FALSE(is_symbolic_font(32, "Symbol"));
    EXPECT_TRUE(is_symbolic_font(std::nullopt, "ABCDEF+ZapfDingbats"));
    EXPECT_FALSE(is_symbolic_font(std::nullopt, "Helvetica"));
}

content::GraphicsState rotated_state(float degrees, bool mirror = false) {
    content::GraphicsState s;
    const float r = degrees * 3.14159265f / 180.0f;
    s.text_matrix = {std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 100, 200};
    // Mirroring negates the second row of the matrix, which turns the glyphs upside down about the
    // baseline but leaves the baseline's direction (a, b) alone.
    if (mirror) s.text_matrix.d = -s.text_matrix.d, s.text_matrix.c = -s.text_matrix.c;
    return s;
}

TEST(SpanStyle, RotationSnaps) {
    // Angles close to a multiple of 90 snap to it: 91 becomes 90, 178 becomes 180 and a mirrored 3
    // becomes 0, while 96 is 6 degrees off and is kept. The mirrored case shows that the angle
    // follows the baseline and not the flipped vertical axis.
    EXPECT_FLOAT_EQ(span_style_from_state(rotated_state(91), 0, nullptr).rotation, 90);
    EXPECT_NEAR(span_style_from_state(rotated_state(96), 0, nullptr).rotation, 96, 1e-3);
    EXPECT_FLOAT_EQ(span_style_from_state(rotated_state(3, true), 0, nullptr).rotation, 0);
    EXPECT_FLOAT_EQ(span_style_from_state(rotated_state(178), 0, nullptr).rotation, 180);
}

TEST(SpanStyle, SizesOriginAndStyle) {
    content::GraphicsState s;
    s.ctm = {2, 0, 0, 2, 10, 20};
    s.text_matrix = {1, 0, 0, 1, 5, 7};
    s.font_size = 12;
    s.text_rise = 3;
    s.font_name = "F1";
    auto font = std::make_shared<const FontInfo>(
        font_of("<< /Subtype /Type1 /BaseFont /Courier-BoldOblique >>"));
    // The text origin goes through the CTM: x = 2 * 5 + 10 = 20 and y = 2 * 7 + 20 = 34. The rise
    // is not part of y, which would otherwise be 40; it is kept apart as a ratio of the unscaled
    // size, 3 / 12 = 0.25.
    const PendingSpan p = span_style_from_state(s, 7u, font);
    EXPECT_FLOAT_EQ(p.font_size, 24);
    EXPECT_FLOAT_EQ(p.scale, 2);
    EXPECT_FLOAT_EQ(p.x, 20);
    EXPECT_FLOAT_EQ(p.y, 34);
    EXPECT_FLOAT_EQ(p.rise_ratio, 0.25f);
    EXPECT_EQ(p.font_weight, 700);
    EXPECT_TRUE(p.is_italic);
    EXPECT_TRUE(p.is_monospace);
    EXPECT_EQ(p.mcid, 7u);
    EXPECT_EQ(p.font_name, "F1");
    EXPECT_TRUE(p.text.empty());

    // Without a font the style falls back to regular weight, upright and proportional, so callers
    // may pass null.
    const PendingSpan none = span_style_from_state(s, std::nullopt, nullptr);
    EXPECT_EQ(none.font_weight, 400);
    EXPECT_FALSE(none.is_italic);
    EXPECT_FALSE(none.is_monospace);
}

// ---- Redaction ------------------------------------------------------------------------------

TEST(RedactionFonts, Operations) {
    RedactionFontMap map;
    map.insert("S", std::make_shared<const FontInfo>(
                        font_of("<< /Subtype /Type1 /FirstChar 65 /Widths [321] >>")));
    map.insert("T", std::make_shared<const FontInfo>(
                        font_of("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< "
                                "/Subtype /CIDFontType2 /W [321 [456]] >>] >>")));
    map.insert("V", std::make_shared<const FontInfo>(
                        font_of("<< /Subtype /Type0 /Encoding /Identity-V >>")));
    // These bytes are three codes in a one-byte font, but in a two-byte font they are the code
    // 0x0141, which is 321, and half a code.
    const Bytes three{0x01, 0x41, 0x20};
    EXPECT_FLOAT_EQ(map.glyph_width("missing", 65), 1000);
    EXPECT_FLOAT_EQ(map.glyph_width("S", 65), 321);
    EXPECT_FLOAT_EQ(map.glyph_width("T", 321), 456);
    EXPECT_EQ(map.split_codes("S", three).size(), 3u);
    // The odd byte at the end is left out of the result without a sign. has_whole_codes is what
    // reveals it, returning false for these same bytes below.
    auto two = map.split_codes("T", three);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].first, 0x0141u);
    EXPECT_EQ(two[0].second, (Bytes{0x01, 0x41}));
    // Word spacing in PDF applies to the single-byte code 32, so code 32 in the two-byte font T
    // does not count.
    EXPECT_TRUE(map.is_word_space("S", 32));
    EXPECT_TRUE(map.is_word_space("missing", 32));
    EXPECT_FALSE(map.is_word_space("T", 32));
    EXPECT_EQ(map.vertical_extent("S"), (std::pair<float, float>{1.0f, -0.3f}));
    EXPECT_TRUE(map.is_simple_font("S"));
    EXPECT_FALSE(map.is_simple_font("T"));
    EXPECT_FALSE(map.is_simple_font("missing"));
    // An unknown font still gets usable answers above, such as a width of 1000, so this is the
    // call that tells whether its text can be redacted. It also refuses the vertical font V.
    EXPECT_TRUE(map.can_redact_font("T"));
    EXPECT_FALSE(map.can_redact_font("V"));
    EXPECT_FALSE(map.can_redact_font("missing"));
    EXPECT_FALSE(map.has_whole_codes("T", three));
    EXPECT_TRUE(map.has_whole_codes("S", three));
    EXPECT_TRUE(map.has_whole_codes("T", Bytes{1, 2}));
    EXPECT_TRUE(map.has_whole_codes("missing", three));
}

TEST(RedactionFonts, HitTest) {
    auto glyph = [](uint8_t b, float x, uint32_t id) {
        RedactionGlyph g;
        g.bytes = {b};
        g.x = x;
        g.y = 0;
        g.width = 10;
        g.height = 10;
        g.position[4] = x;
        g.id_a = id;
        g.id_b = 1;
        return g;
    };
    const std::vector<RedactionGlyph> glyphs = {glyph('a', 0, 1), glyph('b', 10, 2),
                                                glyph('c', 20, 2), glyph('d', 30, 3),
                                                glyph('e', 40, 4)};
    // The region covers b and c; its right edge touches d's left edge at exactly the tolerance.
    const std::vector<RedactionRegion> regions = {{12, 2, 29.5f, 8}};
    GlyphHits hits = find_glyphs_in_regions(glyphs, regions, 0.5f);
    // Surviving neighbours form one run, and only a removed glyph splits them: d and e stay
    // together although their ids differ. A run takes the position of its first glyph, here 30
    // from d.
    ASSERT_EQ(hits.runs.size(), 2u);
    EXPECT_EQ(hits.runs[0].bytes, (Bytes{'a'}));
    EXPECT_EQ(hits.runs[1].bytes, (Bytes{'d', 'e'}));
    EXPECT_FLOAT_EQ(hits.runs[1].position[4], 30);
    EXPECT_EQ(hits.hit_count, 2u);
    // b and c share the pair (2, 1), so it is listed once although two glyphs were hit.
    EXPECT_EQ(hits.hit_ids, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 1}}));
    // A negative tolerance behaves as 0.5.
    GlyphHits neg = find_glyphs_in_regions(glyphs, regions, -3.0f);
    EXPECT_EQ(neg.hit_count, 2u);
    // NaN needs handling of its own because it compares false with everything, including a test
    // for being negative; the expected result is the same two hits.
    GlyphHits nan = find_glyphs_in_regions(glyphs, regions, std::nanf(""));
    EXPECT_EQ(nan.hit_count, 2u);
}

} // namespace
} // namespace pdf_kiln::fonts
