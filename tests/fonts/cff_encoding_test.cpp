/*
 * Tests the reading of CFF font programs: the character and glyph maps of their encodings, the
 * glyph of each CID, and the finding and building of an OpenType wrapper. The synthetic tests
 * describe a tiny program in a CffSpec, and make_cff lays it out byte by byte with cff_index and
 * computes the offsets. The tests on real programs compare the maps with what fontTools reports
 * through a helper script, or with the font's own glyph names, and are skipped when a tool, font
 * or document they need is missing.
 */
#include "fonts/cff_encoding.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include <fmt/format.h>

#include "fonts/glyph_tables.hpp"
#include "fonts/sfnt_face.hpp"
#include "log.hpp"
#include "support/corpus.hpp"
#include "support/sfnt.hpp"

namespace pdf_kiln::fonts {
namespace {

using namespace kiln_test;

// SIDs of CFF's standard strings. From space to the letters they run 31 below the ASCII code: A is
// 65 - 31 = 34.
constexpr uint16_t kSidSpace = 1, kSidA = 34, kSidB = 35, kSidC = 36;

// Builds a CFF INDEX: a 16-bit count, the offset size, count + 1 offsets, then the data. Offsets
// count from the byte before the data, so the first is 1 and the last is the data size plus 1. The
// single item "Test" gives 00 01, 02, 00 01, 00 05 and four letters, 11 bytes. With two-byte
// offsets the items together must stay below 65535 bytes.
FontData cff_index(const std::vector<FontData>& items) {
    BE out;
    out.u16(uint16_t(items.size()));
    // An empty INDEX is the count alone, two bytes with no offset size or offsets.
    if (items.empty()) return out.b;
    out.u8(2);
    uint32_t offset = 1;
    out.u16(offset);
    for (const auto& item : items) out.u16(offset += uint32_t(item.size()));
    for (const auto& item : items) out.bytes(item);
    return out.b;
}

// A bare CFF program: charset and encoding are either predefined offsets or bytes placed after
// the INDEXes; the CharStrings INDEX only has to say how many glyphs there are.
struct CffSpec {
    std::vector<std::string> strings = {}; // SIDs 391 and up
    uint32_t charset_offset = 0;           // used when `charset` is empty
    FontData charset = {};
    uint32_t encoding_offset = 0; // used when `encoding` is empty
    FontData encoding = {};
    uint16_t glyphs = 0;    // CharStrings count; 0 leaves the key out
    bool cid_keyed = false; // a ROS entry: the charset gives CIDs
};

// Lays out header, Name, Top DICT, String and Global Subr INDEXes, then charset, encoding and
// CharStrings. The Top DICT holds the offsets of the last three but stands before them, so its
// size is fixed first and the offsets are summed from the part sizes. Without strings or a ROS
// entry the charset starts at 4 + 11 + 25 + 2 + 2 = 44.
FontData make_cff(const CffSpec& spec) {
    const FontData header{1, 0, 4, 1};
    const FontData names = cff_index({FontData{'T', 'e', 's', 't'}});
    std::vector<FontData> strings;
    for (const auto& s : spec.strings) strings.emplace_back(s.begin(), s.end());
    const FontData string_index = cff_index(strings);
    const FontData global_subrs = cff_index({});
    // Top DICT: three 5-byte operands with their operators, sized before the offsets are known.
    const size_t dict_size = 3 * 6 + (spec.cid_keyed ? 5 : 0);
    // A dummy dictionary of the right length gives the size of the real INDEX: 18 bytes of data
    // make 2 + 1 + 4 + 18 = 25.
    const size_t top_index_size = cff_index({FontData(dict_size, 0)}).size();
    size_t at =
        header.size() + names.size() + top_index_size + string_index.size() + global_subrs.size();
    // Given bytes win over the predefined offset. An empty charset adds nothing to the running
    // position, so the encoding then takes the place the charset would have had.
    const uint32_t charset_at = spec.charset.empty() ? spec.charset_offset : uint32_t(at);
    at += spec.charset.size();
    const uint32_t encoding_at = spec.encoding.empty() ? spec.encoding_offset : uint32_t(at);
    at += spec.encoding.size();
    // With no glyphs the operand is still written, as offset 0, and no CharStrings INDEX follows.
    // The dictionary thus keeps the size computed above.
    const uint32_t charstrings_at = spec.glyphs ? uint32_t(at) : 0;

    BE dict;
    // In a DICT a byte from 32 to 246 stands for itself minus 139, so 139 is 0. ROS has to be the
    // first operator of a CID-keyed Top DICT.
    if (spec.cid_keyed) dict.u8(139).u8(139).u8(139).u8(12).u8(30); // ROS 0 0 0
    // Byte 29 starts a 32-bit integer, which takes five bytes whatever its value; a shorter number
    // form would break the size computed above. Operators 15, 16 and 17 are charset, Encoding and
    // CharStrings.
    dict.u8(29).u32(charset_at).u8(15);
    dict.u8(29).u32(encoding_at).u8(16);
    dict.u8(29).u32(charstrings_at).u8(17);
    BE out;
    // This order must match the sum in `at`, or the offsets in the dictionary point to the wrong
    // bytes.
    out.bytes(header)
        .bytes(names)
        .bytes(cff_index({dict.b}))
        .bytes(string_index)
        .bytes(global_subrs);
    out.bytes(spec.charset).bytes(spec.encoding);
    // Each glyph is the single byte 14, the endchar operator, so the outlines are empty.
    if (spec.glyphs) out.bytes(cff_index(std::vector<FontData>(spec.glyphs, FontData{14})));
    return out.b;
}

// One SID (or CID) for each glyph from 1 on. Glyph 0 is .notdef and is not stored, so a matching
// CffSpec has one glyph more than there are entries here.
FontData charset_format0(const std::vector<uint16_t>& sids) {
    BE out;
    out.u8(0);
    for (uint16_t s : sids) out.u16(s);
    return out.b;
}

TEST(CffEncoding, StandardEncodingWithPredefinedCharsetGivesNothing) {
    // Charset and encoding offsets are both left at 0, which select the predefined ISOAdobe
    // charset and StandardEncoding.
    const FontData cff = make_cff({.glyphs = 3});
    log::Capture cap;
    EXPECT_EQ(parse_cff_builtin_encoding(cff), std::nullopt);
    // Counted before the calls below, so the single message belongs to the one parse above.
    EXPECT_EQ(cap.count(log::Level::Debug, "CFF uses StandardEncoding (predefined)"), 1u);
    EXPECT_EQ(cff_builtin_code_to_gid(cff), std::nullopt);
    EXPECT_EQ(cff_code_to_gid(cff, FontEncoding::standard("WinAnsiEncoding"), {}), std::nullopt);
    EXPECT_EQ(parse_cff_builtin_encoding(make_cff({.encoding_offset = 1, .glyphs = 3})),
              std::nullopt);
    EXPECT_EQ(cap.count(log::Level::Debug, "CFF uses ExpertEncoding (predefined)"), 1u);
}

TEST(CffEncoding, SubsetWithCustomCharset) {
    const FontData cff = make_cff({.charset = charset_format0({kSidA, kSidB}), .glyphs = 3});
    // For StandardEncoding with a custom charset the keys are glyph ids, not character codes:
    // glyph 1 is A. The glyph maps below do use character codes, 65 for A.
    EXPECT_EQ(parse_cff_builtin_encoding(cff), (CodeCharMap{{1, U'A'}, {2, U'B'}}));
    EXPECT_EQ(cff_code_to_gid(cff, FontEncoding::standard("StandardEncoding"), {}),
              (CodeGlyphMap{{65, 1}, {66, 2}}));
    // The built-in map resolves StandardEncoding names through the charset.
    EXPECT_EQ(cff_builtin_code_to_gid(cff), (CodeGlyphMap{{65, 1}, {66, 2}}));
    // /Differences names win over the encoding, but only names the charset has.
    const DifferencesNames diffs{{65, "B"}, {67, "nosuchglyph"}};
    // Code 65 now leads to B's glyph 2, code 66 keeps its own from the encoding, and 67 is dropped
    // because no glyph has that name.
    EXPECT_EQ(cff_code_to_gid(cff, FontEncoding::standard("StandardEncoding"), diffs),
              (CodeGlyphMap{{65, 2}, {66, 2}}));
    // Identity goes to the built-in map.
    EXPECT_EQ(cff_code_to_gid(cff, FontEncoding::identity(), diffs),
              (CodeGlyphMap{{65, 1}, {66, 2}}));
    // A custom encoding reads codes by their Latin names.
    EXPECT_EQ(cff_code_to_gid(cff, FontEncoding::custom_map({}), {}),
              (CodeGlyphMap{{65, 1}, {66, 2}}));
}

TEST(CffEncoding, EncodingNamesUnderPdfEncodings) {
    // Glyphs: .notdef, quoteright, quotesingle, Adieresis, fi.
    const FontData cff = make_cff({.charset = charset_format0({8, 104, 173, 109}), .glyphs = 5});
    // Adieresis, glyph 3, has no code in StandardEncoding and so does not appear.
    const auto std_map = cff_code_to_gid(cff, FontEncoding::standard("StandardEncoding"), {});
    // 39 is quoteright; 169 (StandardEncoding's quotesingle) and 174 (fi) come from the upper half.
    EXPECT_EQ(std_map, (CodeGlyphMap{{39, 1}, {169, 2}, {174, 4}}));
    // MacRomanEncoding has Adieresis at 128, quoteright at 213 and fi at 222.
    const auto mac = cff_code_to_gid(cff, FontEncoding::standard("MacRomanEncoding"), {});
    EXPECT_EQ(mac, (CodeGlyphMap{{39, 1}, {128, 3}, {213, 1}, {222, 4}}));
    // WinAnsiEncoding has quoteright at 146 and Adieresis at 196, but no fi, so glyph 4 is not
    // reached.
    const auto win = cff_code_to_gid(cff, FontEncoding::standard("WinAnsiEncoding"), {});
    EXPECT_EQ(win, (CodeGlyphMap{{39, 1}, {146, 1}, {196, 3}}));
}

TEST(CffEncoding, CustomEncodingFormatsAndSupplements) {
    // Format 1: the range (250, nLeft 10) wraps to codes 0-4.
    FontData enc1 = BE().u8(1).u8(1).u8(250).u8(10).b;
    // nLeft counts the codes after the first, so the range covers 11 codes, one for each glyph but
    // .notdef: 250-255 take glyphs 1-6 and 0-4 take glyphs 7-11.
    FontData cff = make_cff({.encoding = enc1, .glyphs = 12});
    auto map = cff_builtin_code_to_gid(cff);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->size(), 11u);
    EXPECT_EQ(map->at(250), 1);
    EXPECT_EQ(map->at(255), 6);
    EXPECT_EQ(map->at(0), 7);
    EXPECT_EQ(map->at(4), 11);
    EXPECT_FALSE(map->contains(5));

    // Format 0 with a supplement: code 160 goes to the glyph named space.
    FontData enc0 = BE().u8(0x80).u8(2).u8(0x41).u8(0x42).u8(1).u8(160).u16(kSidSpace).b;
    // The high bit of the format byte (0x80) announces the supplement after the two codes. It
    // holds one pair of code and SID, and the SID is looked up in the charset, where space is
    // glyph 3.
    cff = make_cff(
        {.charset = charset_format0({kSidA, kSidB, kSidSpace}), .encoding = enc0, .glyphs = 4});
    EXPECT_EQ(cff_builtin_code_to_gid(cff), (CodeGlyphMap{{0x41, 1}, {0x42, 2}, {160, 3}}));
    EXPECT_EQ(parse_cff_builtin_encoding(cff),
              (CodeCharMap{{0x41, U'A'}, {0x42, U'B'}, {160, U' '}}));

    // Glyph names from the String INDEX, and a name that is no glyph list name.
    cff = make_cff({.strings = {"Euro", "foo"},
                    .charset = charset_format0({391, 392}),
                    .encoding = BE().u8(0).u8(2).u8(0x80).u8(0x81).b,
                    .glyphs = 3});
    // SID 391 is the first entry of the String INDEX, so 0x80 reads as the euro sign. Code 0x81 is
    // "foo", which has no character, and is left out.
    EXPECT_EQ(parse_cff_builtin_encoding(cff), (CodeCharMap{{0x80, 0x20AC}}));

    // A format 0 encoding cut short keeps what it read.
    cff = make_cff({.charset = charset_format0({kSidA, kSidB, kSidC}),
                    .encoding = BE().u8(0).u8(3).u8(0x61).b});
    // The encoding promises three codes and holds one. The spec gives no glyph count, so no
    // CharStrings INDEX follows whose bytes could be read as the missing codes.
    EXPECT_EQ(cff_builtin_code_to_gid(cff), (CodeGlyphMap{{0x61, 1}}));

    // Predefined Expert charsets are not read for the built-in encoding.
    cff = make_cff({.charset_offset = 1, .encoding = BE().u8(0).u8(1).u8(0x41).b, .glyphs = 2});
    log::Capture cap;
    EXPECT_EQ(parse_cff_builtin_encoding(cff), std::nullopt);
    EXPECT_EQ(cap.count(log::Level::Debug, "CFF uses predefined charset 1"), 1u);
}

// A CID-keyed program's charset gives each glyph's CID, in any of its three formats; a program
// that names its glyphs has no CIDs.
TEST(CffEncoding, CidKeyedCharsetGivesTheGlyphOfEachCid) {
    using Map = std::unordered_map<uint16_t, uint16_t>;
    // Glyph 0 has CID 0 without being stored. Formats 1 and 2 hold ranges of a first CID and the
    // number that follow it, in one byte or two: (300, 1) and (5, 0) give glyphs 1 to 3 the CIDs
    // 300, 301 and 5.
    const struct {
        const char* what;
        FontData charset;
        uint16_t glyphs;
        bool cid_keyed;
        std::optional<Map> expected;
    } cases[] = {
        {"format 0", charset_format0({0x1234, 7}), 3, true, Map{{0, 0}, {0x1234, 1}, {7, 2}}},
        {"format 1", BE().u8(1).u16(300).u8(1).u16(5).u8(0).b, 4, true,
         Map{{0, 0}, {300, 1}, {301, 2}, {5, 3}}},
        {"format 2", BE().u8(2).u16(0xAC00).u16(2).b, 4, true,
         Map{{0, 0}, {0xAC00, 1}, {0xAC01, 2}, {0xAC02, 3}}},
        {"names, not CIDs", charset_format0({kSidA, kSidB}), 3, false, std::nullopt},
    };
    for (const auto& c : cases) {
        const FontData cff =
            make_cff({.charset = c.charset, .glyphs = c.glyphs, .cid_keyed = c.cid_keyed});
        EXPECT_EQ(cff_cid_glyphs(cff), c.expected) << c.what;
    }
    // Predefined charsets name glyphs; a CID-keyed program never uses them.
    EXPECT_EQ(cff_cid_glyphs(make_cff({.charset_offset = 0, .glyphs = 3, .cid_keyed = true})),
              std::nullopt);
    // In an OpenType wrapper too.
    const FontData cid =
        make_cff({.charset = charset_format0({9}), .glyphs = 2, .cid_keyed = true});
    // The wrapper is looked through, so callers may pass bare and wrapped programs alike.
    EXPECT_EQ(cff_cid_glyphs(wrap_cff_in_opentype(cid)), (Map{{0, 0}, {9, 1}}));
}

TEST(CffEncoding, MalformedPrograms) {
    const FontData good = make_cff({.charset = charset_format0({kSidA, kSidB}), .glyphs = 3});
    // The checks at the end pick entries by index, so a new case belongs after the existing ones.
    std::vector<FontData> bad;
    bad.push_back({1, 0, 4});                                         // too short
    bad.push_back({2, 0, 4, 1, 0, 0});                                // not version 1, no wrapper
    bad.push_back(make_cff({.charset = BE().u8(3).b, .glyphs = 3}));  // charset format 3
    bad.push_back(make_cff({.encoding = BE().u8(5).b, .glyphs = 3})); // encoding format 5
    bad.push_back(make_cff({.charset_offset = 0xFFFFFF, .glyphs = 3}));
    bad.push_back(make_cff({.encoding_offset = 0x7FFFFFFF, .glyphs = 3}));
    FontData bad_offsize = good;
    // The offset size follows the four header bytes and the two-byte count; CFF allows 1 to 4.
    bad_offsize[4 + 2] = 7; // the Name INDEX's offSize
    bad.push_back(bad_offsize);
    // Every truncation of a good program.
    for (size_t n = 0; n < good.size(); ++n) bad.emplace_back(good.begin(), good.begin() + n);
    // The results are dropped on purpose: each reader only has to return on such input without
    // crashing or throwing. The truncations run from the empty program to one byte short of the
    // whole.
    for (const FontData& b : bad) {
        (void)parse_cff_builtin_encoding(b);
        (void)cff_builtin_code_to_gid(b);
        (void)cff_code_to_gid(b, FontEncoding::standard("StandardEncoding"), {{65, "A"}});
        (void)cff_cid_glyphs(b);
    }
    // Entry 2 has the unknown charset format, entry 3 the unknown encoding format, and entry 5 the
    // encoding offset far past the end.
    EXPECT_EQ(parse_cff_builtin_encoding(bad[2]), std::nullopt);
    EXPECT_EQ(cff_builtin_code_to_gid(bad[3]), std::nullopt);
    EXPECT_EQ(cff_builtin_code_to_gid(bad[5]), std::nullopt);
}

TEST(CffEncoding, OpenTypeWrapper) {
    const FontData cff = make_cff({.charset = charset_format0({kSidA, kSidB}), .glyphs = 3});
    // The version tag spells OTTO, the mark of an OpenType font with CFF outlines.
    const FontData otf = sfnt_with({{"head", FontData(54, 0)}, {"CFF ", cff}}, 0x4F54544F);
    auto table = find_cff_table(otf);
    ASSERT_TRUE(table);
    EXPECT_TRUE(std::equal(table->begin(), table->end(), cff.begin(), cff.end()));
    log::Capture cap;
    EXPECT_EQ(parse_cff_builtin_encoding(otf), (CodeCharMap{{1, U'A'}, {2, U'B'}}));
    EXPECT_EQ(
        cap.count(fmt::format("Extracted CFF table ({} bytes) from OpenType wrapper ({} bytes)",
                              cff.size(), otf.size())),
        1u);

    // A plain TrueType program has no CFF table.
    auto ttf = read_font_file(liberation("LiberationSans-Regular"));
    ASSERT_TRUE(ttf);
    EXPECT_EQ(find_cff_table(*ttf), std::nullopt);
    // Drops the messages of the parse above, so the count below is for the TrueType program alone.
    cap.clear();
    EXPECT_EQ(parse_cff_builtin_encoding(*ttf), std::nullopt);
    // With no CFF table found, the bytes are read as a bare CFF program. A TrueType file starts
    // with 00 01 00 00, so its first byte passes for major version 0.
    EXPECT_EQ(cap.count("CFF version 0 not supported (expected 1)"), 1u);

    // A record whose range passes the end is skipped.
    FontData cut = otf;
    // Padding to a multiple of four adds at most three bytes to a table, so cutting four takes
    // away real data too.
    cut.resize(cut.size() - 4);
    EXPECT_EQ(find_cff_table(cut), std::nullopt);
}

// Pins the exact layout of the wrapper. The directory takes 12 + 4 * 16 = 76 bytes; head (54) ends
// at 130 and is padded to 132, hhea (36) ends at 168, maxp (6) ends at 174 and is padded to 176,
// and the CFF data brings the file to 1176.
TEST(CffEncoding, WrapBareCffInOpenType) {
    FontData cff(1000);
    // The pattern repeats only after 256 bytes, so a slightly shifted copy would not compare
    // equal. It is no readable CFF program, which wrapping does not require.
    for (size_t i = 0; i < cff.size(); ++i) cff[i] = uint8_t(i * 7);
    const Bytes otf = wrap_cff_in_opentype(cff);
    ASSERT_EQ(otf.size(), 1176u);
    EXPECT_EQ(rd32(otf, 0), 0x4F54544Fu);
    EXPECT_EQ(rd16(otf, 4), 4);
    // Search fields of the sfnt header for four tables: 16 * 4 = 64, log2(4) = 2 and 4 * 16 - 64 =
    // 0.
    EXPECT_EQ(rd16(otf, 6), 64);
    EXPECT_EQ(rd16(otf, 8), 2);
    EXPECT_EQ(rd16(otf, 10), 0);
    struct Record {
        const char* tag;
        uint32_t checksum, offset, length;
    } expected[] = {
        {"CFF ", checksum(cff), 176, 1000},
        {"head", 0x623F4406, 76, 54},
        {"hhea", 0x07220439, 132, 36},
        {"maxp", 0x01005000, 168, 6},
    };
    for (size_t i = 0; i < 4; ++i) {
        const size_t rec = 12 + 16 * i;
        EXPECT_EQ(std::string(otf.begin() + rec, otf.begin() + rec + 4), expected[i].tag);
        EXPECT_EQ(rd32(otf, rec + 4), expected[i].checksum) << expected[i].tag;
        EXPECT_EQ(rd32(otf, rec + 8), expected[i].offset) << expected[i].tag;
        EXPECT_EQ(rd32(otf, rec + 12), expected[i].length) << expected[i].tag;
        // Recomputed over the table's bytes in the file, so the record, the constant and the data
        // must all agree.
        EXPECT_EQ(checksum(otf, expected[i].offset, expected[i].length), expected[i].checksum);
    }
    EXPECT_TRUE(std::equal(cff.begin(), cff.end(), otf.begin() + 176));
    EXPECT_EQ(find_cff_table(otf)->size(), 1000u);
}

// ---------------------------------------------------------------------------------------------
// Real CFF programs, checked against fontTools.

std::optional<std::string> run(const std::string& command) {
    // Collects standard output only. A command that succeeds without printing gives an empty
    // string, not nullopt, so the result also serves as a success test for commands with
    // redirected output.
    FILE* p = popen(command.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The wait status is nonzero for a failing exit code and for a command killed by a signal.
    if (pclose(p) != 0) return std::nullopt;
    return out;
}

bool have_fonttools() {
    return run("/usr/bin/python3 -c 'import fontTools.cffLib' 2>/dev/null").has_value();
}

// "code gid" lines of the program's own encoding, as fontTools reads it (custom encodings only).
std::optional<CodeGlyphMap> fonttools_code_to_gid(const std::string& path) {
    const std::string script = std::string(KILN_SOURCE_DIR) + "/tests/support/cff_reference.py";
    auto out = run("/usr/bin/python3 " + script + " " + path + " 2>/dev/null");
    if (!out) return std::nullopt;
    // An empty map is a valid answer, meaning that the program has no custom encoding; nullopt
    // above means that the script failed.
    CodeGlyphMap map;
    std::istringstream in(*out);
    unsigned code, gid;
    while (in >> code >> gid) map[uint8_t(code)] = uint16_t(gid);
    return map;
}

// Returns void because the ASSERT macros need it. A failed one ends this helper only, and the
// caller goes on to its next program.
void check_against_fonttools(const std::filesystem::path& path) {
    SCOPED_TRACE(path.string());
    auto bytes = read_font_file(path.string());
    ASSERT_TRUE(bytes);
    auto expected = fonttools_code_to_gid(path.string());
    ASSERT_TRUE(expected);
    auto ours = cff_builtin_code_to_gid(*bytes);
    // Nothing listed by the reference must come out as nullopt here, not as an empty map.
    if (expected->empty()) {
        EXPECT_EQ(ours, std::nullopt);
        return;
    }
    ASSERT_TRUE(ours);
    EXPECT_EQ(*ours, *expected);
    // Each code of the built-in encoding names a glyph in the glyph list.
    auto chars = parse_cff_builtin_encoding(*bytes);
    ASSERT_TRUE(chars);
    for (const auto& [code, gid] : *expected) EXPECT_TRUE(chars->contains(code)) << int(code);
}

TEST(CffEncoding, GhostscriptSubsetsMatchFontTools) {
    if (!have_fonttools()) GTEST_SKIP() << "python3-fonttools is not installed";
    if (!run("command -v gs >/dev/null && command -v mutool >/dev/null"))
        GTEST_SKIP() << "gs or mutool missing";
    // The process id keeps test processes running at the same time out of each other's directory.
    const auto dir =
        std::filesystem::temp_directory_path() / fmt::format("kiln_cff_{}", ::getpid());
    std::filesystem::create_directories(dir);
    {
        // The inner scope closes the stream, so the file is complete on disk before gs opens it.
        std::ofstream ps(dir / "in.ps");
        ps << "%!PS\n/Times-Italic findfont 12 scalefont setfont 72 720 moveto (Quick brown fox) "
              "show\n"
              "/Helvetica-Bold findfont 12 scalefont setfont 72 700 moveto (fi \\(x\\) 42) "
              "show\nshowpage\n";
    }
    // Both tools run inside the directory, because mutool extract writes its files to the current
    // one.
    ASSERT_TRUE(run(fmt::format(
        "cd {} && gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/prepress "
        "-sOutputFile=out.pdf in.ps "
        ">/dev/null 2>&1 && mutool extract out.pdf >/dev/null 2>&1",
        dir.string())));
    size_t programs = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() != ".cff") continue;
        check_against_fonttools(e.path());
        ++programs;
    }
    std::filesystem::remove_all(dir);
    // The page uses two fonts, hence two programs; without this check the test would pass if
    // nothing had been extracted.
    EXPECT_GE(programs, 2u);
}

TEST(CffEncoding, OpenTypeCffFontMatchesFontTools) {
    if (!have_fonttools()) GTEST_SKIP() << "python3-fonttools is not installed";
    const std::string path = urw_otf("NimbusSans-Regular");
    auto bytes = read_font_file(path);
    if (!bytes) GTEST_SKIP() << "fonts-urw-base35 is not installed";
    // StandardEncoding with a custom charset: codes resolve through the Latin names.
    auto map = cff_builtin_code_to_gid(*bytes);
    ASSERT_TRUE(map);
    auto face = SfntFace::open(*bytes);
    ASSERT_TRUE(face);
    // The expected name comes from the Latin table and the actual one from the font itself, so a
    // wrong glyph id shows up as a different name.
    for (uint8_t code : {uint8_t('A'), uint8_t('z'), uint8_t('0'), uint8_t(39), uint8_t(233)})
        EXPECT_EQ(face->glyph_name(map->at(code)), std::string(*latin_glyph_name(code)))
            << int(code);
    auto chars = parse_cff_builtin_encoding(*bytes); // glyph ids taken as codes
    ASSERT_TRUE(chars);
    // The two maps are chained: code A gives a glyph id, and that id, used as the key, must give
    // back the character A.
    EXPECT_EQ(chars->at(map->at('A')), U'A');
}

TEST(CffEncoding, CorpusSubsetsMatchFontTools) {
    if (!have_fonttools()) GTEST_SKIP() << "python3-fonttools is not installed";
    if (!run("command -v mutool >/dev/null")) GTEST_SKIP() << "mutool missing";
    const auto dir = sample_corpus_dir();
    if (!dir) GTEST_SKIP() << "sample corpus not available";
    // A few documents known to embed Type 1C fonts: Ghostscript and pdfTeX output.
    const char* files[] = {"pdf/graphviz-doc/dot.1.pdf", "pdf/graphviz-doc/neatoguide.pdf"};
    const auto out =
        std::filesystem::temp_directory_path() / fmt::format("kiln_cff_corpus_{}", ::getpid());
    size_t programs = 0;
    for (const char* f : files) {
        // An absent document is passed over; only when none yields a program is the test skipped,
        // at the end.
        if (!std::filesystem::exists(*dir / f)) continue;
        std::filesystem::create_directories(out);
        // The command changes directory first, so a relative corpus path would no longer resolve.
        ASSERT_TRUE(run(fmt::format("cd {} && mutool extract {} >/dev/null 2>&1", out.string(),
                                    (*dir / f).string())));
        for (const auto& e : std::filesystem::directory_iterator(out)) {
            if (e.path().extension() != ".cff") continue;
            check_against_fonttools(e.path());
            ++programs;
        }
        // Cleared after each document, or the next round would list and count the same programs
        // again.
        std::filesystem::remove_all(out);
    }
    if (programs == 0) GTEST_SKIP() << "corpus documents not found";
}

} // namespace
} // namespace pdf_kiln::fonts
