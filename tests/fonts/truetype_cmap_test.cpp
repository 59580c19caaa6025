#include "fonts/truetype_cmap.hpp"

#include <gtest/gtest.h>

#include "log.hpp"
#include "support/sfnt.hpp"

namespace pdf_kiln::fonts {
namespace {

using namespace kiln_test;

FontData font_with_cmap(const std::vector<CmapSubtable>& subtables) {
    return sfnt_with({{"cmap", cmap_table(subtables)}});
}

std::expected<TrueTypeCMap, std::string> parse(const FontData& font) {
    return parse_truetype_cmap(font);
}

TEST(TrueTypeCMap, SubtableSelection) {
    const auto f6 = [](uint16_t first) { return cmap_format6(first, {5}); };
    struct Case {
        std::vector<CmapSubtable> subtables;
        uint32_t expected; // the character of glyph 5 tells which subtable was read
    } cases[] = {
        {{{1, 0, f6(0x10)}, {3, 1, f6(0x20)}, {3, 10, f6(0x30)}}, 0x30},
        {{{0, 3, f6(0x10)}, {3, 1, f6(0x20)}}, 0x20},
        {{{3, 10, f6(0x10)}, {3, 1, f6(0x20)}}, 0x10},
        {{{1, 0, f6(0x10)}}, 0x10},
        {{{1, 0, f6(0x10)}, {3, 0, f6(0x20)}}, 0x10}, // no preferred one: the first
        {{{3, 1, f6(0x10)}, {3, 1, f6(0x20)}}, 0x10}, // equal priority: the first
    };
    for (const Case& c : cases) {
        auto cmap = parse(font_with_cmap(c.subtables));
        ASSERT_TRUE(cmap) << cmap.error();
        EXPECT_EQ(cmap->glyph_to_char.at(5), c.expected);
    }
}

TEST(TrueTypeCMap, Formats) {
    // Format 4: U+0020 and U+00A0 reach glyph 3; the later code wins. Glyph 0 is never mapped,
    // a segment through an idRangeOffset reads the glyph id array.
    auto f4 =
        parse(font_with_cmap({{3, 1,
                               cmap_format4({{0x20, 0x20, uint16_t(3 - 0x20), 0},
                                             {0x41, 0x42, 0, 6}, // -> glyph id array words 0, 1
                                             {0xA0, 0xA0, uint16_t(3 - 0xA0), 0},
                                             {0xFFFF, 0xFFFF, 1, 0}},
                                            {7, 0})}}));
    ASSERT_TRUE(f4) << f4.error();
    EXPECT_EQ(f4->glyph_to_char.at(3), 0xA0u);
    EXPECT_EQ(f4->glyph_to_char.at(7), 0x41u); // 0x42 reads a 0 word: no glyph
    EXPECT_FALSE(f4->glyph_to_char.contains(0));
    EXPECT_EQ(f4->glyph_to_char.size(), 2u);

    // Format 0: code 0xD2 reads as a straight quotation mark, 0x41 as itself.
    auto f0 = parse(font_with_cmap({{1, 0, cmap_format0({{0xD2, 5}, {0x41, 6}, {0xDB, 7}})}}));
    ASSERT_TRUE(f0) << f0.error();
    EXPECT_EQ(f0->glyph_to_char.at(5), 0x22u);
    EXPECT_EQ(f0->glyph_to_char.at(6), 0x41u);
    EXPECT_EQ(f0->glyph_to_char.at(7), 0x20ACu);

    // Format 6 maps glyph 0 too.
    auto f6 = parse(font_with_cmap({{3, 1, cmap_format6(0x61, {0, 9})}}));
    ASSERT_TRUE(f6) << f6.error();
    EXPECT_EQ(f6->glyph_to_char.at(0), 0x61u);
    EXPECT_EQ(f6->glyph_to_char.at(9), 0x62u);

    // Format 12: codes in the surrogate block are skipped but keep the glyph numbering.
    auto f12 = parse(
        font_with_cmap({{3, 10, cmap_format12({{0xD7FE, 0xE001, 100}, {0x1F600, 0x1F600, 0}})}}));
    ASSERT_TRUE(f12) << f12.error();
    EXPECT_EQ(f12->glyph_to_char.at(100), 0xD7FEu);
    EXPECT_EQ(f12->glyph_to_char.at(101), 0xD7FFu);
    EXPECT_FALSE(f12->glyph_to_char.contains(102));
    EXPECT_EQ(f12->glyph_to_char.at(100 + 0x802), 0xE000u);
    EXPECT_EQ(f12->glyph_to_char.at(0), 0x1F600u);
}

TEST(TrueTypeCMap, HostileRangesStayBounded) {
    // Groups beyond U+10FFFF are cut there; overlapping full-range groups stop at the budget.
    std::vector<Group12> groups(64, Group12{0, 0xFFFFFFFF, 1});
    auto f12 = parse(font_with_cmap({{3, 10, cmap_format12(groups)}}));
    ASSERT_TRUE(f12) << f12.error();
    EXPECT_LE(f12->glyph_to_char.size(), 0x10000u);

    // Format 4 whose idRangeOffset points before the glyph id array: no glyph, no crash.
    std::vector<Seg4> segs(2000, Seg4{0, 0xFFFE, 0, 2});
    segs.push_back({0xFFFF, 0xFFFF, 1, 0});
    auto f4 = parse(font_with_cmap({{3, 1, cmap_format4(segs, {})}}));
    ASSERT_TRUE(f4) << f4.error();

    // A subtable offset far beyond the file.
    BE cmap;
    cmap.u16(0).u16(1).u16(3).u16(1).u32(0xFFFFFFF0);
    EXPECT_EQ(parse(sfnt_with({{"cmap", cmap.b}})).error(),
              "Failed to read cmap format: failed to fill whole buffer");
}

TEST(TrueTypeCMap, Errors) {
    struct Case {
        FontData font;
        std::string message;
    } cases[] = {
        {{0x00, 0x02, 0x00, 0x00, 0, 0}, "Invalid sfnt version: 0x00020000"},
        {{0x00, 0x01}, "Failed to read sfnt version: failed to fill whole buffer"},
        {{0x00, 0x01, 0x00, 0x00, 0, 1, 0, 0},
         "Failed to read entry selector: failed to fill whole buffer"},
        {{'O', 'T', 'T', 'O', 0, 1, 0, 0, 0, 0, 0, 0, 'c', 'm'},
         "Failed to read table tag: failed to fill whole buffer"},
        {sfnt_with({{"head", FontData(54, 0)}}), "cmap table not found in font"},
        {sfnt_with({{"cmap", BE().u16(1).u16(1).b}}), "Unsupported cmap table version: 1"},
        {sfnt_with({{"cmap", BE().u16(0).u16(0).b}}), "No suitable cmap subtable found"},
        // The table is padded to four bytes, and reads may run past a table's length.
        {sfnt_with({{"cmap", BE().u16(0).u16(1).u16(3).b}}),
         "Failed to read subtable offset: failed to fill whole buffer"},
        {font_with_cmap({{3, 1, BE().u16(2).u16(0).b}}), "Unsupported cmap format: 2"},
        {font_with_cmap({{3, 1, BE().u16(6).u16(10).u16(0).u16(0x41).u16(3).u16(1).b}}),
         "Failed to read glyphId[1]: failed to fill whole buffer"},
        {font_with_cmap({{3, 10, BE().u16(12).u16(0).u32(28).u32(0).u32(1).u32(0x41).b}}),
         "Failed to read endCharCode: failed to fill whole buffer"},
        {font_with_cmap(
             {{3, 1, BE().u16(4).u16(0).u16(0).u16(4).u16(0).u16(0).u16(0).u16(0x41).b}}),
         "Failed to read endCode[1]: failed to fill whole buffer"},
    };
    for (const Case& c : cases) {
        auto r = parse(c.font);
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error(), c.message);
    }
    // The "true" version of old Apple fonts is accepted by this reader.
    EXPECT_EQ(parse(sfnt_with({{"head", FontData(54, 0)}}, 0x74727565)).error(),
              "cmap table not found in font");
}

TEST(TrueTypeCMap, SymbolSubtables) {
    // A Windows Symbol subtable that maps U+F041: code 0x41 reaches its glyph.
    FontData font = *read_font_file(liberation("LiberationSans-Regular"));
    Sfnt s = Sfnt::read(font);
    s.set("cmap", cmap_table({{3, 0,
                               cmap_format4({{0xF041, 0xF042, uint16_t(36 - 0xF041), 0},
                                             {0xFFFF, 0xFFFF, 1, 0}})}}));
    const FontData symbol = s.write();
    const auto map = symbol_code_to_glyph_map(symbol);
    EXPECT_EQ(map, (std::map<uint8_t, uint16_t>{{0x41, 36}, {0x42, 37}}));
    auto parsed = parse_truetype_cmap(symbol);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->symbol_code_to_glyph, map);
    EXPECT_EQ(parsed->glyph_to_char.at(36), 0xF041u);

    // Liberation's (1,0) Mac Roman subtable scores below a symbol one but is used without it.
    const auto mac = symbol_code_to_glyph_map(font);
    EXPECT_EQ(mac.at(0x41), 36);
    EXPECT_TRUE(symbol_code_to_glyph_map(as_bytes("not a font")).empty());
}

TEST(TrueTypeCMap, RealFonts) {
    struct Case {
        std::string path;
        size_t min_entries;
    } cases[] = {
        {liberation("LiberationSans-Regular"), 2000},
        {liberation("LiberationSerif-BoldItalic"), 2000},
        {dejavu("DejaVuSans"), 5000}, // read through its (3,10) format 12 subtable
        {urw_otf("NimbusSans-Regular"), 500},
    };
    for (const Case& c : cases) {
        auto bytes = read_font_file(c.path);
        if (!bytes) GTEST_SKIP() << c.path << " is not installed";
        auto cmap = parse_truetype_cmap(*bytes);
        ASSERT_TRUE(cmap) << c.path << ": " << cmap.error();
        EXPECT_GE(cmap->glyph_to_char.size(), c.min_entries) << c.path;
        size_t found_a = 0;
        for (const auto& [glyph, ch] : cmap->glyph_to_char) found_a += ch == U'A';
        EXPECT_EQ(found_a, 1u) << c.path;
        EXPECT_TRUE(cmap->symbol_code_to_glyph.contains(0x41)) << c.path; // through Mac Roman
    }
}

TEST(TrueTypeCMap, FontRecordFills) {
    auto bytes = read_font_file(liberation("LiberationSans-Regular"));
    ASSERT_TRUE(bytes);
    const SharedBytes program = std::make_shared<const Bytes>(*bytes);
    log::Capture cap;
    EXPECT_EQ(load_font_truetype_cmap("F1", false, program), nullptr);
    EXPECT_EQ(load_font_truetype_cmap("F1", true, nullptr), nullptr);
    auto cmap = load_font_truetype_cmap("F1", true, program);
    ASSERT_TRUE(cmap);
    EXPECT_EQ(cap.count(log::Level::Info, "Lazy-extracted TrueType cmap for font 'F1': "), 1u);
    EXPECT_EQ(load_font_truetype_cmap("F2", true, std::make_shared<const Bytes>(Bytes{1, 2, 3})),
              nullptr);
    EXPECT_EQ(cap.count(log::Level::Warn,
                        "Font 'F2': TrueType cmap extraction failed: Failed to read sfnt version"),
              1u);

    auto names = load_font_glyph_names("F1", program);
    ASSERT_TRUE(names);
    EXPECT_FALSE(names->at(0).has_value()); // .notdef is no name
    EXPECT_EQ(names->at(cmap->symbol_code_to_glyph.at(0x41)), "A");
    EXPECT_EQ(cap.count(log::Level::Info, "Font 'F1': cached "), 1u);

    // post format 3 without a CFF table: no names.
    Sfnt s = Sfnt::read(*bytes);
    FontData post = *s.get("post");
    post.resize(32);
    post[0] = 0, post[1] = 3, post[2] = 0, post[3] = 0;
    s.set("post", post);
    EXPECT_EQ(load_font_glyph_names("F3", std::make_shared<const Bytes>(s.write())), nullptr);
    EXPECT_EQ(cap.count(log::Level::Debug, "Font 'F3': embedded program has no usable glyph names"),
              1u);

    // A CFF-flavoured OpenType font names its glyphs through the CFF charset.
    if (auto otf = read_font_file(urw_otf("NimbusSans-Regular"))) {
        auto cff_names = load_font_glyph_names("N", std::make_shared<const Bytes>(*otf));
        ASSERT_TRUE(cff_names);
        EXPECT_NE(
            std::find(cff_names->begin(), cff_names->end(), std::optional<std::string>("Aacute")),
            cff_names->end());
    }
}

} // namespace
} // namespace pdf_kiln::fonts
