#include "fonts/truetype_cmap.hpp"

#include <gtest/gtest.h>

#include "fonts/cff_encoding.hpp"
#include "fonts/libfreetype.hpp"
#include "fonts/sfnt_face.hpp"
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

// What FreeType answers for the symbol codes, the reference our own reader must match: the
// first (3,0) subtable, else the first (1,0) one, each code tried as itself and at 0xF000 + code.
std::map<uint8_t, uint16_t> freetype_symbol_map(const FontData& program) {
    std::map<uint8_t, uint16_t> out;
    auto face = SfntFace::open(program);
    if (!face) return out;
    FT_Face f = face->face();
    FT_CharMap chosen = nullptr;
    int best = 0;
    for (int i = 0; i < f->num_charmaps; ++i) {
        const FT_CharMap cm = f->charmaps[i];
        const int score = cm->platform_id == 3 && cm->encoding_id == 0   ? 2
                          : cm->platform_id == 1 && cm->encoding_id == 0 ? 1
                                                                         : 0;
        if (score > best) best = score, chosen = cm;
    }
    if (!chosen || libfreetype()->FT_Set_Charmap(f, chosen) != 0) return out;
    for (uint32_t code = 0; code < 256; ++code) {
        FT_UInt glyph = libfreetype()->FT_Get_Char_Index(f, code);
        if (glyph == 0) glyph = libfreetype()->FT_Get_Char_Index(f, 0xF000 + code);
        if (glyph != 0) out[uint8_t(code)] = uint16_t(glyph);
    }
    return out;
}

// Liberation Sans (2,000+ glyphs) with its cmap replaced.
std::optional<FontData> liberation_with_cmap(const std::vector<CmapSubtable>& subtables) {
    auto font = read_font_file(liberation("LiberationSans-Regular"));
    if (!font) return std::nullopt;
    Sfnt s = Sfnt::read(*font);
    s.set("cmap", cmap_table(subtables));
    return s.write();
}

TEST(TrueTypeCMap, SymbolCodesReadAsFreeTypeReadsThem) {
    if (!libfreetype()) GTEST_SKIP() << "FreeType is not available";
    const FontData mac0 = cmap_format0({{0x41, 36}, {0x42, 37}});
    struct Case {
        const char* name;
        std::vector<CmapSubtable> subtables;
        std::map<uint8_t, uint16_t> expected;
    } cases[] = {
        {"symbol codes at U+F0xx",
         {{3, 0,
           cmap_format4({{0xF041, 0xF042, uint16_t(36 - 0xF041), 0}, {0xFFFF, 0xFFFF, 1, 0}})}},
         {{0x41, 36}, {0x42, 37}}},
        {"a code mapped directly wins over U+F0xx",
         {{3, 0,
           cmap_format4({{0x41, 0x41, uint16_t(50 - 0x41), 0},
                         {0xF041, 0xF042, uint16_t(36 - 0xF041), 0},
                         {0xFFFF, 0xFFFF, 1, 0}})}},
         {{0x41, 50}, {0x42, 37}}},
        {"a later Windows Symbol subtable beats Mac Roman",
         {{1, 0, mac0}, {3, 0, cmap_format6(0xF041, {60})}},
         {{0x41, 60}}},
        {"the first of two Windows Symbol subtables",
         {{3, 0, cmap_format6(0x41, {61})}, {3, 0, cmap_format6(0x41, {62})}},
         {{0x41, 61}}},
        {"Mac Roman without a symbol subtable",
         {{3, 1, cmap_format6(0x41, {70})}, {1, 0, mac0}},
         {{0x41, 36}, {0x42, 37}}},
        {"no symbol subtable", {{3, 1, cmap_format6(0x41, {70})}}, {}},
        {"glyph ids past the font's glyphs are none",
         {{3, 0, cmap_format6(0x41, {60000, 38})}},
         {{0x42, 38}}},
        {"format 4 through the glyph id array, with delta",
         {{3, 0, cmap_format4({{0xF020, 0xF023, 2, 4}, {0xFFFF, 0xFFFF, 1, 0}}, {40, 0, 41, 42})}},
         {{0x20, 42}, {0x22, 43}, {0x23, 44}}},
        {"format 12 groups",
         {{3, 0, cmap_format12({{0x30, 0x31, 100}, {0xF040, 0xF041, 80}, {0xF042, 0xF0FF, 90}})}},
         {}},
        {"format 12 groups out of order are no subtable: Mac Roman answers",
         {{1, 0, mac0},
          {3, 0, cmap_format12({{0xF041, 0xF0FF, 90}, {0xF040, 0xF041, 80}, {0x30, 0x31, 100}})}},
         {{0x41, 36}, {0x42, 37}}},
        {"format 4 segments starting after their end are no subtable",
         {{3, 0, cmap_format4({{0xF042, 0xF041, 0, 0}, {0xFFFF, 0xFFFF, 1, 0}})}},
         {}},
        {"format 4 with a glyph id array past the table is no subtable",
         {{3, 0, cmap_format4({{0xF020, 0xF0FF, 0, 4}, {0xFFFF, 0xFFFF, 1, 0}}, {40})}},
         {}},
        {"format 4 overlapping segments: the first that holds the code",
         {{3, 0,
           cmap_format4({{0x41, 0x50, uint16_t(40 - 0x41), 0},
                         {0x45, 0x60, uint16_t(60 - 0x45), 0},
                         {0xFFFF, 0xFFFF, 1, 0}})}},
         {}},
        {"format 0 shorter than its 256 glyphs is no subtable",
         {{1, 0, BE().u16(0).u16(200).u16(0).b}},
         {}},
    };
    for (const Case& c : cases) {
        auto font = liberation_with_cmap(c.subtables);
        if (!font) GTEST_SKIP() << "Liberation Sans is not installed";
        const auto ours = symbol_code_to_glyph_map(*font);
        EXPECT_EQ(ours, freetype_symbol_map(*font)) << c.name;
        if (!c.expected.empty()) {
            EXPECT_EQ(ours, c.expected) << c.name;
        }
    }
    auto f12 = liberation_with_cmap(
        {{3, 0, cmap_format12({{0x30, 0x31, 100}, {0xF040, 0xF041, 80}, {0xF042, 0xF0FF, 90}})}});
    ASSERT_TRUE(f12);
    const auto map12 = symbol_code_to_glyph_map(*f12);
    EXPECT_EQ(map12.at(0x30), 100);
    EXPECT_EQ(map12.at(0x41), 81);
    EXPECT_EQ(map12.at(0x42), 90);
}

TEST(TrueTypeCMap, SymbolCodesOfBrokenPrograms) {
    // No glyph count to bound glyph ids by: no map (a font engine makes no face of it either).
    EXPECT_TRUE(
        symbol_code_to_glyph_map(font_with_cmap({{3, 0, cmap_format6(0x41, {5})}})).empty());
    const FontData maxp = BE().u32(0x00005000).u16(100).b;
    const auto with_maxp = [&](const FontData& cmap) {
        return sfnt_with({{"cmap", cmap}, {"maxp", maxp}});
    };
    EXPECT_EQ(symbol_code_to_glyph_map(with_maxp(cmap_table({{3, 0, cmap_format6(0x41, {5})}}))),
              (std::map<uint8_t, uint16_t>{{0x41, 5}}));
    // A subtable format this reader does not know, a subtable past the end, segments and
    // groups cut short: no crash, and nothing read from outside the program.
    FontData f4 = cmap_format4({{0xF020, 0xF0FF, 0, 0}, {0xFFFF, 0xFFFF, 1, 0}});
    f4.resize(20);
    FontData f12 = cmap_format12({{0x20, 0xFF, 1}, {0xF020, 0xF0FF, 1}});
    f12.resize(30);
    BE far;
    far.u16(0).u16(1).u16(3).u16(0).u32(0xFFFFFFF0);
    for (const FontData& cmap : {cmap_table({{3, 0, BE().u16(2).u16(6).u16(0).b}}), far.b,
                                 cmap_table({{3, 0, f4}}), cmap_table({{3, 0, f12}})}) {
        const auto map = symbol_code_to_glyph_map(with_maxp(cmap));
        for (const auto& [code, glyph] : map) EXPECT_LT(glyph, 100);
    }
    // Overlapping segments that each claim every code stop at the read budget; the first one
    // answers.
    std::vector<Seg4> segs(20000, Seg4{0, 0xFFFE, uint16_t(7 - 0x41), 0});
    segs.push_back({0xFFFF, 0xFFFF, 1, 0});
    const auto overlapping =
        symbol_code_to_glyph_map(with_maxp(cmap_table({{3, 0, cmap_format4(segs)}})));
    EXPECT_EQ(overlapping.size(), 99u); // codes 0x3B-0x9D reach glyphs 1-99 of the 100
    EXPECT_EQ(overlapping.at(0x41), 7);
    EXPECT_EQ(overlapping.at(0x9D), 99);
}

// The glyph names FreeType gives, the reference for our own post table and charset readers.
std::shared_ptr<const GlyphNames> freetype_glyph_names(const FontData& program) {
    auto face = SfntFace::open(program);
    if (!face) return nullptr;
    GlyphNames names(face->glyph_count());
    bool any = false;
    for (uint32_t g = 0; g < names.size(); ++g) {
        auto name = face->glyph_name(g);
        if (!name || name->empty() || *name == ".notdef") continue;
        names[g] = std::move(name);
        any = true;
    }
    return any ? std::make_shared<const GlyphNames>(std::move(names)) : nullptr;
}

// A post table of `format` with `count` glyphs after the 32-byte header.
FontData post_table(uint32_t format, const FontData& body = {}) {
    BE post;
    post.u32(format);
    for (int i = 0; i < 7; ++i) post.u32(0);
    post.bytes(body);
    return post.b;
}

TEST(TrueTypeCMap, GlyphNamesReadAsFreeTypeReadsThem) {
    if (!libfreetype()) GTEST_SKIP() << "FreeType is not available";
    auto base = read_font_file(liberation("LiberationSans-Regular"));
    if (!base) GTEST_SKIP() << "Liberation Sans is not installed";
    const uint16_t glyphs = rd16(*Sfnt::read(*base).get("maxp"), 4);
    const auto with_post = [&](std::optional<FontData> post) {
        Sfnt s = Sfnt::read(*base);
        if (post)
            s.set("post", *post);
        else
            s.remove("post");
        return s.write();
    };
    // Format 2: glyph 1 standard name 36 ("A"), glyph 2 own string 1, glyph 3 an own string
    // the table has no bytes for, glyph 4 own string 0.
    const FontData format2 = BE().u16(5)
                                 .u16(0)
                                 .u16(36)
                                 .u16(259)
                                 .u16(260)
                                 .u16(258)
                                 .u8(3)
                                 .bytes({'o', 'n', 'e'})
                                 .u8(3)
                                 .bytes({'t', 'w', 'o'})
                                 .b;
    FontData cut = post_table(0x00020000, format2);
    cut.resize(cut.size() - 2); // "two" loses its last two bytes
    FontData nul = post_table(0x00020000, format2);
    nul[nul.size() - 2] = 0; // "t\0o" reads as "t"
    struct Case {
        const char* name;
        FontData font;
        bool named;
    } cases[] = {
        {"Liberation's own post table", *base, true},
        {"format 1: the standard order", with_post(post_table(0x00010000)), true},
        {"format 2", with_post(post_table(0x00020000, format2)), true},
        {"format 2 cut short", with_post(cut), true},
        {"format 2 with a NUL in a name", with_post(nul), true},
        {"format 2 claiming more glyphs than the font",
         with_post(post_table(0x00020000, BE().u16(glyphs + 1).b)), false},
        {"format 2 whose indices run past the program",
         with_post(post_table(0x00020000, BE().u16(glyphs).b)), false},
        {"format 2.5", with_post(post_table(0x00025000, BE().u16(3).u8(0).u8(1).u8(0xFF).b)), true},
        {"format 2.5 pointing outside the standard names",
         with_post(post_table(0x00025000, BE().u16(2).u8(0x7F).u8(0).b)), false},
        {"format 3", with_post(post_table(0x00030000)), false},
        {"no post table", with_post(std::nullopt), false},
        // The header is read on past the table's length, as FreeType reads it.
        {"a format 1 post table shorter than its header", with_post(FontData{0, 1, 0, 0}), true},
    };
    for (const Case& c : cases) {
        const auto ours = load_font_glyph_names(c.name, std::make_shared<const Bytes>(c.font));
        const auto reference = freetype_glyph_names(c.font);
        EXPECT_EQ(ours != nullptr, c.named) << c.name;
        ASSERT_EQ(ours != nullptr, reference != nullptr) << c.name;
        if (ours) {
            EXPECT_EQ(*ours, *reference) << c.name;
        }
    }
    const auto f2 = load_font_glyph_names("F", std::make_shared<const Bytes>(cases[2].font));
    ASSERT_TRUE(f2);
    EXPECT_EQ(f2->at(1), "A");
    EXPECT_EQ(f2->at(2), "two");
    EXPECT_EQ(f2->at(3), std::nullopt);
    EXPECT_EQ(f2->at(4), "one");

    // A program without horizontal metrics is no face, so it names nothing; our own wrapper
    // around a bare CFF program is one.
    Sfnt no_hmtx = Sfnt::read(*base);
    no_hmtx.remove("hmtx");
    EXPECT_EQ(load_font_glyph_names("H", std::make_shared<const Bytes>(no_hmtx.write())), nullptr);
    EXPECT_EQ(freetype_glyph_names(no_hmtx.write()), nullptr);

    // CFF-flavoured OpenType names its glyphs through the CFF charset.
    if (auto otf = read_font_file(urw_otf("NimbusSans-Regular"))) {
        const auto ours = load_font_glyph_names("N", std::make_shared<const Bytes>(*otf));
        const auto reference = freetype_glyph_names(*otf);
        ASSERT_TRUE(ours && reference);
        EXPECT_EQ(*ours, *reference);
        const auto cff = find_cff_table(*otf);
        ASSERT_TRUE(cff);
        const Bytes wrapped = wrap_cff_in_opentype(*cff);
        EXPECT_EQ(load_font_glyph_names("W", std::make_shared<const Bytes>(wrapped)), nullptr);
        EXPECT_EQ(freetype_glyph_names(wrapped), nullptr);
    }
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
