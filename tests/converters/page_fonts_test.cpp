// The glyph maps of embedded fonts carried into office packages: Unicode to glyph from the
// ToUnicode CMap and the code or CID mapping, widths from /W or /Widths, and one record per
// font key however many pages and subsets list it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "converters/office_export.hpp"
#include "converters/page_fonts.hpp"
#include "fonts/cmap_injector.hpp"
#include "fonts/font_dict.hpp"
#include "fonts/glyph_names.hpp"
#include "fonts/sfnt_face.hpp"
#include "rendering/glyph_face.hpp"
#include "support/page_fixture.hpp"
#include "support/sfnt.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln::converters;
using pdf_kiln::FontInfo;
using pdf_kiln::LazyCMap;

LazyCMap to_unicode(const std::string& bfchars, size_t count) {
    const std::string program =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def\n"
        "1 begincodespacerange <00> <FF> endcodespacerange\n" +
        fmt::format("{} beginbfchar\n{}endbfchar\n", count, bfchars) +
        "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    return LazyCMap(std::vector<uint8_t>(program.begin(), program.end()));
}

TEST(EmbeddedFontMaps, TheLaterCodeWinsAndUnusableTextsAreSkipped) {
    FontInfo f;
    f.to_unicode = to_unicode("<41> <0041>\n<61> <0041>\n<42> <FFFD>\n<43> <0001>\n<09> <0009>\n"
                              "<44> <00660069>\n",
                              6);
    f.code_to_gid = pdf_kiln::fonts::CodeGlyphMap{{0x41, 5}, {0x61, 9}, {0x42, 6},
                                                  {0x43, 7}, {0x09, 3}, {0x44, 11}};
    const auto map = font_unicode_to_glyph(f);
    EXPECT_EQ(map, (std::map<char32_t, uint16_t>{{U'A', 9}, {U'\t', 3}, {U'f', 11}}));

    // Without a code map the CIDs go through the CIDToGIDMap; with none, nothing is recorded.
    f.code_to_gid.reset();
    EXPECT_TRUE(font_unicode_to_glyph(f).empty());
    f.cid_to_gid_map = pdf_kiln::fonts::CidToGidMap::identity();
    EXPECT_EQ(font_unicode_to_glyph(f).at(U'A'), 0x61);
    f.cid_to_gid_map = pdf_kiln::fonts::CidToGidMap::explicit_map(std::vector<uint16_t>(0x42, 1));
    EXPECT_EQ(font_unicode_to_glyph(f).at(U'A'), 0x61); // 0x61 lies outside the table
    EXPECT_EQ(font_unicode_to_glyph(f).at(U'\t'), 1);
}

TEST(EmbeddedFontMaps, WidthsAreRoundedAndClampedAndFollowTheGlyphs) {
    FontInfo cid;
    cid.cid_widths = pdf_kiln::fonts::CidWidthMap{{1, 499.5f}, {2, -3}, {3, 70000}, {4, NAN}};
    cid.cid_font_subtype = "CIDFontType2";
    cid.cid_to_gid_map = pdf_kiln::fonts::CidToGidMap::explicit_map({0, 10, 20, 30, 40});
    EXPECT_EQ(font_glyph_widths(cid),
              (std::map<uint16_t, uint16_t>{{10, 500}, {20, 0}, {30, 65535}, {40, 0}}));
    cid.cid_font_subtype = "CIDFontType0"; // CIDs name the glyphs of a CFF program
    EXPECT_EQ(font_glyph_widths(cid),
              (std::map<uint16_t, uint16_t>{{1, 500}, {2, 0}, {3, 65535}, {4, 0}}));

    FontInfo simple;
    simple.code_to_gid = pdf_kiln::fonts::CodeGlyphMap{};
    for (int c = 0; c < 256; ++c) (*simple.code_to_gid)[uint8_t(c)] = uint16_t(c + 1);
    simple.widths = std::vector<float>(200, 600);
    simple.first_char = 32;
    EXPECT_EQ(font_glyph_widths(simple).size(), 200u);
    simple.widths = std::vector<float>(95, 600);
    EXPECT_EQ(font_glyph_widths(simple).size(), 95u);
    EXPECT_EQ(font_glyph_widths(simple).begin()->first, 33); // code 32's glyph
    simple.first_char = 300;
    EXPECT_TRUE(font_glyph_widths(simple).empty());
}

const std::string kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

TEST(EmbeddedFontMaps, SubsetsOfOneFontOnManyPagesGiveOneRecordCarriedIntoTheDocx) {
    if (!std::filesystem::exists(kLiberation)) GTEST_SKIP() << "Liberation fonts not installed";
    const auto program = kiln_test::read_file(kLiberation);
    kiln_test::PageDoc d;
    const uint32_t file = d.add_stream(fmt::format("/Length1 {}", program.size()),
                                       std::string(program.begin(), program.end()));
    const uint32_t desc = d.add(fmt::format(
        "<< /Type /FontDescriptor /FontName /X /Flags 32 /FontBBox [0 0 1000 1000] "
        "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 {} 0 R >>",
        file));
    const uint32_t cmap = d.add_stream("", "/CIDInit /ProcSet findresource begin 12 dict begin "
                                           "begincmap 1 begincodespacerange <00> <FF> "
                                           "endcodespacerange 1 beginbfchar <48> <0048> endbfchar "
                                           "endcmap end end");
    for (const char* tag : {"ABCDEF", "GHIJKL"}) {
        const uint32_t font = d.add(fmt::format(
            "<< /Type /Font /Subtype /TrueType /BaseFont /{}+LiberationSans /FirstChar 72 "
            "/LastChar 72 /Widths [722] /FontDescriptor {} 0 R /ToUnicode {} 0 R >>",
            tag, desc, cmap));
        for (int i = 0; i < 3; ++i)
            d.page("BT /F1 12 Tf 72 700 Td (H) Tj ET",
                   fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
    }
    auto doc = d.open();
    auto records = collect_embedded_font_records(*doc);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ((*records)[0].name, "LiberationSans");
    EXPECT_EQ((*records)[0].data, program);
    // A simple TrueType font has no code-to-glyph map of its own: its program keeps its cmap.
    EXPECT_TRUE((*records)[0].unicode_to_glyph.empty());
    EXPECT_TRUE((*records)[0].glyph_widths.empty());
    auto plain = collect_embedded_fonts(*doc);
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->size(), 1u);
    EXPECT_EQ((*plain)[0].first, "LiberationSans");

    office_kiln::docx::DocxWriter writer;
    embed_document_fonts(*doc, writer);
    ASSERT_EQ(writer.embedded_fonts.size(), 1u);
    EXPECT_EQ(writer.embedded_fonts[0].name, "LiberationSans");
    // Carried as it is but for its ascender, made one em (2048 units) for the frames' baselines.
    const auto carried = pdf_kiln::fonts::set_ascender_to_em(program);
    ASSERT_TRUE(carried);
    EXPECT_EQ(writer.embedded_fonts[0].data, *carried);
    EXPECT_EQ(kiln_test::rd16(*kiln_test::Sfnt::read(*carried).get("hhea"), 4), 2048);
}

} // namespace

namespace {

// Liberation Sans with glyph `glyph` left without an outline, as a subset that never drew it.
kiln_test::FontData without_outline(const kiln_test::FontData& font, uint16_t glyph) {
    auto sfnt = kiln_test::Sfnt::read(font);
    kiln_test::FontData& loca = *sfnt.get("loca");
    const bool long_offsets = kiln_test::rd16(*sfnt.get("head"), 50) != 0;
    const size_t width = long_offsets ? 4 : 2;
    // The glyph starts where the next one does: no outline; the one before takes its bytes.
    std::copy_n(loca.begin() + (glyph + 1) * width, width, loca.begin() + glyph * width);
    return sfnt.write();
}

// A Type0 font over `program` whose CIDs are its glyph ids; its ToUnicode maps H (43), and i
// (76) too with `maps_i`.
uint32_t identity_font(kiln_test::PageDoc& d, const kiln_test::FontData& program,
                       const std::string& base_font, bool maps_i) {
    const uint32_t file = d.add_stream(fmt::format("/Length1 {}", program.size()),
                                       std::string(program.begin(), program.end()));
    const uint32_t desc = d.add(fmt::format(
        "<< /Type /FontDescriptor /FontName /{} /Flags 32 /FontBBox [0 -200 1000 900] "
        "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 {} 0 R >>",
        base_font, file));
    const uint32_t cid = d.add(fmt::format(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /{} /CIDSystemInfo << /Registry "
        "(Adobe) /Ordering (Identity) /Supplement 0 >> /CIDToGIDMap /Identity /DW 0 "
        "/W [43 [722] 76 [222]] /FontDescriptor {} 0 R >>",
        base_font, desc));
    const uint32_t to_unicode =
        d.add_stream("", fmt::format("/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                                     "1 begincodespacerange <0000> <FFFF> endcodespacerange "
                                     "{} beginbfchar <002B> <0048> {} endbfchar endcmap end end",
                                     maps_i ? 2 : 1, maps_i ? "<004C> <0069>" : ""));
    return d.add(fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /{} /Encoding /Identity-H "
                             "/DescendantFonts [{} 0 R] /ToUnicode {} 0 R >>",
                             base_font, cid, to_unicode));
}

TEST(EmbeddedFontMaps, ALaterSubsetMapsOnlyTheGlyphsTheCarriedProgramDrawsAsItDoes) {
    if (!std::filesystem::exists(kLiberation)) GTEST_SKIP() << "Liberation fonts not installed";
    const auto full = kiln_test::read_file(kLiberation);
    const auto no_i = without_outline(full, 76);
    const auto no_x = without_outline(full, 91); // "x": another subset, "i" drawn the same
    // Two subsets of one font, each on a page of its own. The first page's program is carried;
    // the later one adds "i" only when both programs draw its glyph alike.
    struct Case {
        const char* what;
        const kiln_test::FontData& first;
        const kiln_test::FontData& later;
        std::map<char32_t, uint16_t> map;
    } cases[] = {
        {"carried subset lacks i", no_i, full, {{U'H', 43}}},
        // The later subset maps "i" to a glyph it has no outline for: nothing to vouch for it.
        {"later subset lacks i", full, no_i, {{U'H', 43}}},
        {"subsets that draw i alike", no_x, full, {{U'H', 43}, {U'i', 76}}},
        {"one subset twice", no_i, no_i, {{U'H', 43}, {U'i', 76}}},
    };
    for (const Case& c : cases) {
        kiln_test::PageDoc d;
        // The first page's font maps only H, so the later subset alone brings "i" into the map.
        const uint32_t first = identity_font(d, c.first, "ABCDEF+LiberationSans", false);
        const uint32_t later = identity_font(d, c.later, "GHIJKL+LiberationSans", true);
        d.page("BT /F1 12 Tf 72 700 Td <002B> Tj ET",
               fmt::format("<< /Font << /F1 {} 0 R >> >>", first));
        d.page("BT /F1 12 Tf 72 700 Td <002B004C> Tj ET",
               fmt::format("<< /Font << /F1 {} 0 R >> >>", later));
        auto doc = d.open();
        ASSERT_TRUE(doc);
        auto records = collect_embedded_font_records(*doc);
        ASSERT_TRUE(records) << c.what;
        ASSERT_EQ(records->size(), 1u) << c.what;
        EXPECT_EQ((*records)[0].data, c.first) << c.what;
        EXPECT_EQ((*records)[0].unicode_to_glyph, c.map) << c.what;
        // Widths are the PDF's, whichever program is carried.
        EXPECT_EQ((*records)[0].glyph_widths, (std::map<uint16_t, uint16_t>{{43, 722}, {76, 222}}))
            << c.what;
    }
}

const std::string kUrwType1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";

// A plain Type 1 program is carried rewritten as OpenType, its cmap mapping each character the
// page's text reads to the glyph the code draws, and its widths the PDF's: word processors read
// no Type 1 program, and a face named but not carried is replaced by one of other metrics (and
// with Korean subfonts, by one without the script).
TEST(EmbeddedFontMaps, APlainType1ProgramIsCarriedAsOpenTypeMappingItsText) {
    if (!std::filesystem::exists(kUrwType1)) GTEST_SKIP() << kUrwType1 << " not installed";
    const auto program = kiln_test::read_file(kUrwType1);
    const struct {
        const char* what;
        std::string encoding; // font dictionary entries
        std::string text;     // the codes shown
    } cases[] = {
        // Codes 1 and 2 name their glyphs, and a ToUnicode map that maps nothing leaves their
        // text to the names, as TeX's Korean subfonts do.
        {"differences, empty ToUnicode",
         "/FirstChar 1 /LastChar 2 /Widths [667 667] /Encoding << /Differences [1 /A /B] >> "
         "/ToUnicode TU",
         "<0102>"},
        {"WinAnsi, no ToUnicode",
         "/FirstChar 65 /LastChar 66 /Widths [667 667] "
         "/Encoding /WinAnsiEncoding",
         "(AB)"},
        {"program's own encoding", "/FirstChar 65 /LastChar 66 /Widths [667 667]", "(AB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kiln_test::PageDoc d;
        const uint32_t file =
            d.add_stream(fmt::format("/Length1 {} /Length2 0 /Length3 0", program.size()),
                         std::string(program.begin(), program.end()));
        const uint32_t desc = d.add(fmt::format(
            "<< /Type /FontDescriptor /FontName /ABCDEF+NimbusSans-Regular /Flags 32 "
            "/FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight "
            "700 /StemV 80 /FontFile {} 0 R >>",
            file));
        const uint32_t tu =
            d.add_stream("", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                             "1 begincodespacerange <00> <FF> endcodespacerange endcmap end end");
        std::string entries = c.encoding;
        if (const size_t at = entries.find("TU"); at != std::string::npos)
            entries.replace(at, 2, fmt::format("{} 0 R", tu));
        const uint32_t font = d.add(
            fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+NimbusSans-Regular {} "
                        "/FontDescriptor {} 0 R >>",
                        entries, desc));
        d.page(fmt::format("BT /F1 12 Tf 72 700 Td {} Tj ET", c.text),
               fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
        auto doc = d.open();
        ASSERT_TRUE(doc);
        const auto carried = office_font_programs(*doc);
        ASSERT_EQ(carried.size(), 1u);
        EXPECT_EQ(carried[0].first, "NimbusSans-Regular");
        const auto& otf = carried[0].second;
        ASSERT_TRUE(is_embeddable_sfnt(otf));
        EXPECT_TRUE(program_serves_editing(otf));
        auto face = pdf_kiln::rendering::GlyphFace::open(pdf_kiln::make_shared_bytes(otf), 0);
        ASSERT_TRUE(face) << face.error();
        for (const auto& [ch, name] : {std::pair{U'A', "A"}, std::pair{U'B', "B"}}) {
            const uint32_t glyph = (*face)->unicode_glyph(ch);
            EXPECT_NE(glyph, 0u) << name;
            EXPECT_EQ(glyph, (*face)->glyph_by_name(name));
            EXPECT_EQ((*face)->h_advance(glyph), 667.0f * (*face)->units_per_em() / 1000);
        }
    }
}

} // namespace

namespace {

// The bare CFF program of a URW face, cut to `glyphs` (all of them when empty) by fontTools,
// which keeps the face's glyph order: a subset renumbers the glyphs it keeps.
std::optional<std::string> urw_bare_cff(const std::vector<std::string>& glyphs) {
    std::string names;
    for (const auto& g : glyphs) names += "'" + g + "',";
    const std::string script =
        "import sys\nfrom fontTools import subset\nfrom fontTools.ttLib import TTFont\n"
        "f = TTFont('" +
        kiln_test::urw_otf("NimbusSans-Regular") +
        "')\n"
        "if [" +
        names +
        "]:\n"
        "    s = subset.Subsetter(subset.Options(notdef_outline=True))\n"
        "    s.populate(glyphs=[" +
        names + "])\n    s.subset(f)\nsys.stdout.buffer.write(f['CFF '].compile(f))\n";
    const auto r = kiln_test::run_command("/usr/bin/python3 -c " + kiln_test::shell_quote(script));
    if (r.status != 0 || r.output.empty()) return std::nullopt;
    return r.output;
}

// A Type1 font over a bare CFF program (/FontFile3 /Type1C) without a ToUnicode map.
uint32_t bare_cff_font(kiln_test::PageDoc& d, const std::string& program,
                       const std::string& base_font, const std::string& entries) {
    const uint32_t file = d.add_stream("/Subtype /Type1C", program);
    const uint32_t desc = d.add(fmt::format(
        "<< /Type /FontDescriptor /FontName /{} /Flags 32 /FontBBox [0 -200 1000 900] "
        "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile3 {} 0 R >>",
        base_font, file));
    return d.add(fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /{} {} /FontDescriptor {} "
                             "0 R >>",
                             base_font, entries, desc));
}

// A bare CFF font without a ToUnicode map is carried with each character its codes read as in
// the glyph named for that character: the program's own glyph for "A" (34 in the full face), a
// ligature's text never in the ligature's glyph, and a later subset's characters in the carried
// program's glyphs of the same names, or not at all where it has none.
TEST(EmbeddedFontMaps, ABareCffProgramWithoutToUnicodeMapsEachCharacterToItsNamedGlyph) {
    if (!std::filesystem::exists(kiln_test::urw_otf("NimbusSans-Regular")))
        GTEST_SKIP() << "fonts-urw-base35 not installed";
    const auto full = urw_bare_cff({});
    const auto ab = urw_bare_cff({"A", "B"});
    if (!full || !ab) GTEST_SKIP() << "python3-fonttools not installed";
    // The glyph name each character is carried in; "" for a character left out.
    using Named = std::vector<std::pair<char32_t, std::string>>;
    const struct {
        const char* what;
        const std::string& first; // the program carried
        std::string entries;      // the first font's encoding
        std::string text;
        Named named;
        const std::string* later = nullptr; // a program under the same key on page two
    } cases[] = {
        {"WinAnsi", *full, "/Encoding /WinAnsiEncoding", "(AB)", {{U'A', "A"}, {U'B', "B"}}},
        // Whatever the codes read as, no character lands in a glyph named otherwise.
        {"program's own encoding", *full, "", "(AB)", {}},
        // Code 102 draws B, so only the ligature's code reads as (or starts with) f.
        {"ligature by differences",
         *full,
         "/Encoding << /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [65 /fi 102 "
         "/B] >>",
         "(Af)",
         {{U'f', ""}, {U'B', "B"}, {U'C', "C"}}},
        {"subset, then the full face",
         *ab,
         "",
         "(A)",
         {{U'A', "A"}, {U'B', "B"}, {U'C', ""}},
         &*full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kiln_test::PageDoc d;
        d.page("BT /F1 12 Tf 72 700 Td " + c.text + " Tj ET",
               fmt::format("<< /Font << /F1 {} 0 R >> >>",
                           bare_cff_font(d, c.first, "ABCDEF+NimbusSans-Regular", c.entries)));
        if (c.later)
            d.page("BT /F1 12 Tf 72 700 Td (ABC) Tj ET",
                   fmt::format("<< /Font << /F1 {} 0 R >> >>",
                               bare_cff_font(d, *c.later, "GHIJKL+NimbusSans-Regular",
                                             "/Encoding /WinAnsiEncoding")));
        auto doc = d.open();
        ASSERT_TRUE(doc);
        const auto carried = office_font_programs(*doc);
        ASSERT_EQ(carried.size(), 1u);
        const auto& otf = carried[0].second;
        ASSERT_TRUE(program_serves_editing(otf));
        auto face = pdf_kiln::rendering::GlyphFace::open(pdf_kiln::make_shared_bytes(otf), 0);
        ASSERT_TRUE(face) << face.error();
        auto names = pdf_kiln::fonts::SfntFace::open(otf);
        ASSERT_TRUE(names) << names.error();
        for (const auto& [ch, name] : c.named) {
            const uint32_t glyph = (*face)->unicode_glyph(ch);
            EXPECT_EQ(glyph == 0 ? "" : names->glyph_name(glyph).value_or("?"), name)
                << "U+" << std::hex << uint32_t(ch);
        }
        for (const char32_t ch : program_characters(otf)) {
            const auto name = names->glyph_name((*face)->unicode_glyph(ch));
            ASSERT_TRUE(name);
            EXPECT_EQ(pdf_kiln::fonts::glyph_name_to_unicode(*name), ch) << *name;
        }
        if (&c.first == &*full && std::string_view(c.what) == "WinAnsi") {
            EXPECT_EQ((*face)->unicode_glyph(U'A'), 34u);
        }
    }
}

} // namespace

namespace {

// A CID-keyed CFF program of empty glyphs: glyph i + 1 keeps CID cids[i]. Subsets of one font
// keep its CIDs under glyph ids of their own.
std::string cid_keyed_cff(const std::vector<uint16_t>& cids) {
    using kiln_test::BE;
    const auto index = [](size_t count, const kiln_test::FontData& item) {
        BE out;
        out.u16(uint32_t(count));
        if (count == 0) return out.b;
        out.u8(2);
        for (size_t i = 0; i <= count; ++i) out.u16(uint32_t(1 + i * item.size()));
        for (size_t i = 0; i < count; ++i) out.bytes(item);
        return out.b;
    };
    const kiln_test::FontData name = index(1, {'T', 'e', 's', 't'});
    constexpr size_t kTopDict = 17, kTopIndex = 2 + 1 + 4 + kTopDict;
    const size_t charset_at = 4 + name.size() + kTopIndex + 2 + 2;
    const size_t charstrings_at = charset_at + 1 + 2 * cids.size();
    BE dict;
    dict.u8(139).u8(139).u8(139).u8(12).u8(30); // ROS: CID-keyed
    dict.u8(29).u32(uint32_t(charset_at)).u8(15);
    dict.u8(29).u32(uint32_t(charstrings_at)).u8(17);
    BE out;
    out.u8(1).u8(0).u8(4).u8(2).bytes(name).bytes(index(1, dict.b));
    out.bytes(index(0, {})).bytes(index(0, {})); // strings, global subroutines
    out.u8(0);
    for (const uint16_t cid : cids) out.u16(cid);
    out.bytes(index(cids.size() + 1, {14})); // endchar
    return std::string(out.b.begin(), out.b.end());
}

// A composite font over a CID-keyed CFF program under Identity-H: its ToUnicode map reads CIDs
// 500, 600 and 700 as three Hangul syllables.
uint32_t cid_keyed_font(kiln_test::PageDoc& d, const std::string& program,
                        const std::string& base_font) {
    const uint32_t file = d.add_stream("/Subtype /CIDFontType0C", program);
    const uint32_t desc = d.add(fmt::format(
        "<< /Type /FontDescriptor /FontName /{} /Flags 4 /FontBBox [0 -200 1000 900] "
        "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile3 {} 0 R >>",
        base_font, file));
    const uint32_t cid = d.add(fmt::format(
        "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /{} /CIDSystemInfo << /Registry "
        "(Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 "
        "/W [500 [900] 600 [800] 700 [700]] /FontDescriptor {} 0 R >>",
        base_font, desc));
    const uint32_t to_unicode =
        d.add_stream("", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                         "1 begincodespacerange <0000> <FFFF> endcodespacerange 3 beginbfchar "
                         "<01F4> <AC00> <0258> <AC01> <02BC> <AC02> endbfchar endcmap end end");
    return d.add(fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /{} /Encoding /Identity-H "
                             "/DescendantFonts [{} 0 R] /ToUnicode {} 0 R >>",
                             base_font, cid, to_unicode));
}

// A composite font over a CID-keyed CFF program maps its characters through the program's
// charset, whose glyph ids are not the CIDs; a later subset of the same font, with its glyphs in
// another order, adds only the CIDs the carried program has, in the carried program's glyphs.
TEST(EmbeddedFontMaps, ACidKeyedCffProgramMapsCidsThroughItsCharset) {
    kiln_test::PageDoc d;
    const uint32_t first = cid_keyed_font(d, cid_keyed_cff({600, 500}), "ABCDEF+Hangul");
    const uint32_t later = cid_keyed_font(d, cid_keyed_cff({700, 500, 600}), "GHIJKL+Hangul");
    d.page("BT /F1 12 Tf 72 700 Td <01F40258> Tj ET",
           fmt::format("<< /Font << /F1 {} 0 R >> >>", first));
    d.page("BT /F1 12 Tf 72 700 Td <01F4025802BC> Tj ET",
           fmt::format("<< /Font << /F1 {} 0 R >> >>", later));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    auto records = collect_embedded_font_records(*doc);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ((*records)[0].unicode_to_glyph,
              (std::map<char32_t, uint16_t>{{U'\uAC00', 2}, {U'\uAC01', 1}}));
    EXPECT_EQ((*records)[0].glyph_widths, (std::map<uint16_t, uint16_t>{{1, 800}, {2, 900}}));
}

} // namespace
