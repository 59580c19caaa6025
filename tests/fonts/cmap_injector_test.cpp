#include "fonts/cmap_injector.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "fonts/cff_encoding.hpp"
#include "fonts/sfnt_face.hpp"
#include "fonts/truetype_cmap.hpp"
#include "support/sfnt.hpp"

namespace pdf_kiln::fonts {
namespace {

using namespace kiln_test;

FontData liberation_sans() {
    auto f = read_font_file(liberation("LiberationSans-Regular"));
    EXPECT_TRUE(f.has_value());
    return f.value_or(FontData{});
}

// The cmap table of a file, found through its directory.
FontData table_of(const FontData& font, const std::string& tag) {
    Sfnt s = Sfnt::read(font);
    FontData* t = s.get(tag);
    return t ? *t : FontData{};
}

TEST(CmapInjector, BuildsSegmentsAsSpecified) {
    const FontData font = liberation_sans();
    const std::map<char32_t, uint16_t> map{{U'A', 36}, {U'B', 37}, {U'C', 38}, {U'a', 68}};
    auto out = inject_cmap_table(font, map);
    ASSERT_TRUE(out);
    const FontData cmap = table_of(*out, "cmap");
    ASSERT_EQ(cmap.size(), 52u);
    EXPECT_EQ(rd16(cmap, 0), 0); // version
    EXPECT_EQ(rd16(cmap, 2), 1); // one subtable
    EXPECT_EQ(rd16(cmap, 4), 0); // Unicode
    EXPECT_EQ(rd16(cmap, 6), 3); // BMP
    EXPECT_EQ(rd32(cmap, 8), 12u);
    EXPECT_EQ(rd16(cmap, 12), 4);  // format
    EXPECT_EQ(rd16(cmap, 14), 40); // 16 + 8 × 3
    EXPECT_EQ(rd16(cmap, 18), 6);  // segCountX2
    EXPECT_EQ(rd16(cmap, 20), 4);  // searchRange
    EXPECT_EQ(rd16(cmap, 22), 1);  // entrySelector
    EXPECT_EQ(rd16(cmap, 24), 2);  // rangeShift
    const uint16_t ends[] = {0x43, 0x61, 0xFFFF}, starts[] = {0x41, 0x61, 0xFFFF},
                   deltas[] = {0xFFE3, 0xFFE3, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rd16(cmap, 26 + 2 * i), ends[i]);
        EXPECT_EQ(rd16(cmap, 34 + 2 * i), starts[i]);
        EXPECT_EQ(rd16(cmap, 40 + 2 * i), deltas[i]);
        EXPECT_EQ(rd16(cmap, 46 + 2 * i), 0);
    }
    EXPECT_EQ(rd16(cmap, 32), 0); // reservedPad

    // Our own reader sees the map again.
    auto parsed = parse_truetype_cmap(*out);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->glyph_to_char, GlyphCharMap({{36, 'A'}, {37, 'B'}, {38, 'C'}, {68, 'a'}}));
}

TEST(CmapInjector, TerminalSegmentAndRefusals) {
    const FontData font = liberation_sans();
    // A map that ends at U+FFFF gets no extra terminal segment.
    auto out = inject_cmap_table(font, {{0xFFFE, 10}, {0xFFFF, 11}});
    ASSERT_TRUE(out);
    EXPECT_EQ(rd16(table_of(*out, "cmap"), 18), 2); // one segment
    // Characters above the BMP are left out; with nothing else there is no result.
    EXPECT_EQ(inject_cmap_table(font, {{0x1F600, 3}}), std::nullopt);
    EXPECT_EQ(inject_cmap_table(font, {}), std::nullopt);
    out = inject_cmap_table(font, {{0x41, 36}, {0x1F600, 3}});
    ASSERT_TRUE(out);
    EXPECT_EQ(rd16(table_of(*out, "cmap"), 18), 4);

    // Unusable inputs: the "true" version, a table past the end, a truncated directory.
    FontData apple = font;
    apple[0] = 't', apple[1] = 'r', apple[2] = 'u', apple[3] = 'e';
    EXPECT_EQ(inject_cmap_table(apple, {{0x41, 36}}), std::nullopt);
    FontData cut(font.begin(), font.end() - 100);
    EXPECT_EQ(inject_cmap_table(cut, {{0x41, 36}}), std::nullopt);
    EXPECT_EQ(rewrite_hmtx_table(cut, {}), std::nullopt);
    EXPECT_EQ(inject_cmap_table(FontData(font.begin(), font.begin() + 40), {{0x41, 36}}),
              std::nullopt);
    EXPECT_EQ(inject_cmap_table(FontData{0, 1, 0}, {{0x41, 36}}), std::nullopt);

    // A map too scattered for one format 4 subtable (its length field is 16 bits).
    std::map<char32_t, uint16_t> scattered;
    for (char32_t c = 0; c < 0xFFF0; c += 2) scattered[c] = uint16_t(c / 2 + 1);
    EXPECT_EQ(inject_cmap_table(font, scattered), std::nullopt);
}

TEST(CmapInjector, AppendsAMissingCmapLast) {
    Sfnt s = Sfnt::read(liberation_sans());
    s.remove("cmap");
    while (s.tables.size() > 10) s.tables.erase(s.tables.begin() + 1); // keep head among them
    s.tables.erase(
        std::remove_if(s.tables.begin(), s.tables.end(), [](auto& t) { return t.tag == "GSUB"; }),
        s.tables.end());
    while (s.tables.size() < 10)
        s.tables.push_back({"zzz" + std::to_string(s.tables.size()), FontData(5, 1)});
    const FontData ten = s.write();
    ASSERT_EQ(rd16(ten, 4), 10);
    auto out = inject_cmap_table(ten, {{0x41, 36}});
    ASSERT_TRUE(out);
    EXPECT_EQ(rd16(*out, 4), 11);
    EXPECT_EQ(rd16(*out, 6), 128);
    EXPECT_EQ(rd16(*out, 8), 3);
    EXPECT_EQ(rd16(*out, 10), 48);
    EXPECT_EQ(std::string(out->begin() + 12 + 16 * 10, out->begin() + 12 + 16 * 10 + 4), "cmap");
    // Tables keep their order and start on four-byte boundaries.
    for (size_t i = 0; i < 11; ++i) EXPECT_EQ(rd32(*out, 12 + 16 * i + 8) % 4, 0u);
    EXPECT_EQ(checksum(*out), 0xB1B0AFBAu);
}

TEST(CmapInjector, RewritesHmtx) {
    const FontData font = liberation_sans(); // 2048 units per em
    auto out = rewrite_hmtx_table(font, {{36, 600}, {37, 40000}});
    ASSERT_TRUE(out);
    const FontData hmtx = table_of(*out, "hmtx");
    const uint16_t glyphs = rd16(table_of(font, "maxp"), 4);
    ASSERT_EQ(hmtx.size(), size_t(glyphs) * 4);
    EXPECT_EQ(rd16(hmtx, 36 * 4), 1228);  // 600 × 2048 / 1000
    EXPECT_EQ(rd16(hmtx, 36 * 4 + 2), 0); // left side bearing
    EXPECT_EQ(rd16(hmtx, 37 * 4), 65535); // saturated
    EXPECT_EQ(rd16(hmtx, 0), 1024);       // 500 × 2048 / 1000 for glyphs without a width
    EXPECT_EQ(rd16(table_of(*out, "hhea"), 34), glyphs);
    EXPECT_EQ(checksum(*out), 0xB1B0AFBAu);

    Sfnt s = Sfnt::read(font);
    s.remove("hhea");
    EXPECT_EQ(rewrite_hmtx_table(s.write(), {}), std::nullopt);
    s = Sfnt::read(font);
    (*s.get("maxp"))[4] = (*s.get("maxp"))[5] = 0;
    EXPECT_EQ(rewrite_hmtx_table(s.write(), {}), std::nullopt);
    s = Sfnt::read(font);
    (*s.get("head"))[18] = (*s.get("head"))[19] = 0;
    EXPECT_EQ(rewrite_hmtx_table(s.write(), {}), std::nullopt);
}

// A positional page's frames put the baseline one size under their top, which is where a reader
// puts it when the face's ascender is one em: only the ascender changes, every other table and
// hhea field stays as it was, and the file checksum stays right.
TEST(CmapInjector, SetsTheAscenderToOneEm) {
    const FontData font = liberation_sans(); // 2048 units per em, ascender 1854
    ASSERT_NE(rd16(table_of(font, "hhea"), 4), 2048);
    auto out = set_ascender_to_em(font);
    ASSERT_TRUE(out);
    FontData hhea = table_of(*out, "hhea");
    EXPECT_EQ(rd16(hhea, 4), 2048);
    FontData before = table_of(font, "hhea");
    before[4] = 0x08;
    before[5] = 0x00;
    EXPECT_EQ(hhea, before); // descender, line gap and the rest unchanged
    for (const char* tag : {"hmtx", "cmap", "glyf", "OS/2"})
        EXPECT_EQ(table_of(*out, tag), table_of(font, tag)) << tag;
    EXPECT_EQ(checksum(*out), 0xB1B0AFBAu);
    // Nothing to do once it is one em; nothing for a file without hhea or without a size of em.
    EXPECT_EQ(set_ascender_to_em(*out), std::nullopt);
    Sfnt s = Sfnt::read(font);
    s.remove("hhea");
    EXPECT_EQ(set_ascender_to_em(s.write()), std::nullopt);
    s = Sfnt::read(font);
    (*s.get("head"))[18] = (*s.get("head"))[19] = 0;
    EXPECT_EQ(set_ascender_to_em(s.write()), std::nullopt);
}

// The rebuilt files must stay valid for other readers: FreeType loads them and maps the new
// characters, and fontTools finds every table checksum and the file checksum right.
TEST(CmapInjector, OutputLoadsInFreeTypeAndFontTools) {
    struct Case {
        std::string path;
    } cases[] = {{liberation("LiberationSans-Regular")},
                 {dejavu("DejaVuSans")},
                 {urw_otf("NimbusSans-Regular")}};
    const bool fonttools =
        std::system("/usr/bin/python3 -c 'import fontTools.ttLib' 2>/dev/null") == 0;
    for (const Case& c : cases) {
        auto font = read_font_file(c.path);
        if (!font) continue;
        SCOPED_TRACE(c.path);
        // Map the private use characters onto the first glyphs, as a PDF subset would.
        std::map<char32_t, uint16_t> map;
        std::map<uint16_t, uint16_t> widths;
        for (uint16_t g = 1; g < 40; ++g) map[0xE000 + g] = g, widths[g] = uint16_t(400 + g);
        auto injected = inject_cmap_table(*font, map);
        ASSERT_TRUE(injected);
        auto out = rewrite_hmtx_table(*injected, widths);
        ASSERT_TRUE(out);

        auto face = SfntFace::open(*out);
        ASSERT_TRUE(face) << face.error();
        ASSERT_EQ(FT_Select_Charmap(face->face(), FT_ENCODING_UNICODE), 0);
        EXPECT_EQ(FT_Get_Char_Index(face->face(), 0xE005), 5u);
        EXPECT_EQ(FT_Get_Char_Index(face->face(), 'A'), 0u); // the old cmap is gone
        ASSERT_EQ(FT_Load_Glyph(face->face(), 5, FT_LOAD_NO_SCALE), 0);
        EXPECT_EQ(face->face()->glyph->advance.x, (405 * face->units_per_em()) / 1000);

        if (!fonttools) continue;
        const auto path =
            std::filesystem::temp_directory_path() / fmt::format("kiln_inject_{}.otf", ::getpid());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(out->data()), std::streamsize(out->size()));
        const std::string check = fmt::format(
            "/usr/bin/python3 -c \"import sys; from fontTools.ttLib import TTFont\n"
            "f = TTFont(sys.argv[1], checkChecksums=2)\n"
            "[f[t] for t in f.keys() if t != 'GlyphOrder']\n"
            "assert f.getBestCmap()[0xE005] == f.getGlyphName(5)\n"
            "assert f['hmtx'][f.getGlyphName(5)][0] == 405 * f['head'].unitsPerEm // 1000\" {}",
            path.string());
        EXPECT_EQ(std::system(check.c_str()), 0);
        std::filesystem::remove(path);
    }
}

// A bare CFF program, wrapped as the font loader wraps a PDF's Type 1C font, has no name table:
// a reader that registers an embedded font under the family its name table gives would never
// find it for the runs that name it. The added table names it so; FreeType reads the family and
// style back.
TEST(CmapInjector, NamesAProgramThatHasNoName) {
    const auto otf = read_font_file(urw_otf("NimbusSans-Regular"));
    if (!otf) GTEST_SKIP() << "URW fonts not installed";
    const auto cff = find_cff_table(*otf);
    ASSERT_TRUE(cff);
    // With the widths the carrying gives it: FreeType loads no font without horizontal metrics.
    const auto measured = rewrite_hmtx_table(wrap_cff_in_opentype(*cff), {});
    ASSERT_TRUE(measured);
    const Bytes& wrapped = *measured;
    const struct {
        const char* family;
        const char* postscript;
    } cases[] = {
        {"nanummjmb1", "nanummjmb1"},
        {"Times New Roman", "TimesNewRoman"},
        {"A(B)/C", "ABC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        auto named = add_name_table(wrapped, c.family);
        ASSERT_TRUE(named);
        EXPECT_EQ(checksum(*named), 0xB1B0AFBAu);
        auto face = SfntFace::open(*named);
        ASSERT_TRUE(face) << face.error();
        EXPECT_STREQ(face->face()->family_name, c.family);
        EXPECT_STREQ(face->face()->style_name, "Regular");
        const FontData name = table_of(*named, "name");
        ASSERT_EQ(rd16(name, 2), 5);              // records
        EXPECT_EQ(rd16(name, 6 + 12 * 4 + 6), 6); // the last is the PostScript name
        const uint16_t length = rd16(name, 6 + 12 * 4 + 8), offset = rd16(name, 6 + 12 * 4 + 10);
        std::string postscript;
        for (uint16_t i = 1; i < length; i += 2) postscript += char(name[66 + offset + i]);
        EXPECT_EQ(postscript, c.postscript);
    }
    // A family beyond the BMP is written as surrogate pairs and cut whole at 255 units.
    std::string long_family;
    for (int i = 0; i < 200; ++i) long_family += "\xF0\x9D\x90\x80"; // U+1D400
    auto named = add_name_table(wrapped, long_family);
    ASSERT_TRUE(named);
    const FontData name = table_of(*named, "name");
    EXPECT_EQ(rd16(name, 6 + 8), 508); // bytes of 127 pairs
    EXPECT_EQ(rd16(name, 66), 0xD835);
    EXPECT_EQ(rd16(name, 68), 0xDC00);

    // A program that has a name keeps it; an empty family or a file that is no font gives
    // nothing.
    EXPECT_EQ(add_name_table(*otf, "Other"), std::nullopt);
    EXPECT_EQ(add_name_table(wrapped, ""), std::nullopt);
    EXPECT_EQ(add_name_table(FontData{0, 1, 0}, "Font"), std::nullopt);
}

} // namespace
} // namespace pdf_kiln::fonts
