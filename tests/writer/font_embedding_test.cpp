/*
 * Checks how an embedded font becomes PDF objects, from glyph use recorded on a WriterFont to the
 * numbered objects the font step leaves in the writer. The early tests take the pieces one at a
 * time: width arrays, the ToUnicode map, the subset tag and name, and the subset program with its
 * old-to-new glyph remap. The later ones put them together through embedded_font_objects and
 * run_font_step, where object numbers, references and renumbered codes must agree with each other.
 * Glyph use has to be recorded before the objects are built, since the subset, the widths and the
 * map are derived from it. Tests on real fonts skip when the font is not installed.
 */
#include <gtest/gtest.h>

#include <hb.h>
#include <zlib.h>

#include "support/print.hpp"
#include "support/sfnt.hpp"
#include "writer/font_manager.hpp"
#include "writer/font_pdf_objects.hpp"
#include "writer/glyph_encoding.hpp"
#include "writer/object_serializer.hpp"
#include "writer/pdf_writer.hpp"

namespace pdf_kiln::writer {
namespace {

// One face with TrueType outlines and one with CFF outlines, because the two are embedded
// differently: FontFile2 with a CIDFontType2, against FontFile3 with a CIDFontType0.
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kNimbus = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

// A failed serialization gives a marker text, so a search for a key in it fails as an ordinary
// expectation instead of reading an empty result.
std::string serialize(const Object& o) {
    auto b = ObjectSerializer().serialize_to_bytes(o);
    return b ? std::string(as_text(*b)) : "<error>";
}

// The eight bytes are no font program, so subsetting this font fails. That suits tests of the text
// builders, which need only glyphs and widths, and the tests of embedding a font whole.
WriterFont fake_font(std::set<uint16_t> glyphs, std::map<uint16_t, uint16_t> widths = {}) {
    WriterFont f;
    f.name = "Fake";
    f.used_glyphs = std::move(glyphs);
    f.glyph_widths = std::move(widths);
    f.data = make_shared_bytes(Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    return f;
}

// Empty both when the file cannot be read and when it does not parse; the callers skip in either
// case.
std::optional<WriterFont> load(const char* path, const char* name) {
    auto bytes = kiln_test::read_font_file(path);
    if (!bytes) return std::nullopt;
    auto f = WriterFont::parse(make_shared_bytes(std::move(*bytes)), std::string_view(name));
    if (!f) return std::nullopt;
    return std::move(*f);
}

// Exactly six capitals A to Z, the form PDF prescribes for the prefix of a subset font's name.
bool is_tag(std::string_view t) {
    return t.size() == 6 &&
           std::all_of(t.begin(), t.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// `key` followed by a six-letter subset tag, "+" and `base`.
bool has_subset_name(const std::string& text, std::string_view key, std::string_view base) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return false;
    const std::string_view rest = std::string_view(text).substr(at + key.size());
    // The length is tested first: it keeps the index 6 and the substring from 7 inside the text.
    // The base need only begin the remainder, because more of the dictionary follows the name.
    return rest.size() > 7 && is_tag(rest.substr(0, 6)) && rest[6] == '+' &&
           rest.substr(7).starts_with(base);
}

// Counts by parsing the program afresh with HarfBuzz, independently of the remap the subsetter
// reports.
unsigned glyph_count(const Bytes& program) {
    // The blob borrows the bytes without copying them and has no release callback, so the program
    // must outlive the face made from it.
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(program.data()),
                                     static_cast<unsigned>(program.size()), HB_MEMORY_MODE_READONLY,
                                     nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    const unsigned n = hb_face_get_glyph_count(face);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return n;
}

// A run is a first glyph id followed by the widths of consecutive ids, and a gap in the ids opens
// a new run: 1, 2, 3 then 5 then 9 give three runs. Ids without a remap entry stand for
// themselves.
TEST(WidthsArray, TextRunsAndParse) {
    const WriterFont f = fake_font({1, 2, 3, 5, 9}, {{1, 500}, {2, 600}, {3, 700}, {5, 250}});
    // Glyph 9 has no width: 500.
    EXPECT_EQ(widths_array_text(f, {{0, 0}}), "[1 [500 600 700]5 [250]9 [500]]");
    // Renumbered densely: one run.
    EXPECT_EQ(widths_array_text(f, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {5, 4}, {9, 5}}),
              "[1 [500 600 700 250 500]]");
    // Two old ids on one new id: the first (lower old id) stays.
    EXPECT_EQ(widths_array_text(f, {{1, 7}, {2, 7}, {3, 8}, {5, 9}, {9, 10}}),
              "[7 [500 700 250 500]]");
    EXPECT_EQ(widths_array_text(fake_font({}), {}), "[]");

    // Parsing is lenient: text without brackets gives an array, except that a single number stays
    // a number. Letters only separate tokens, while a lone minus, a doubled minus, a minus inside
    // a number and a number too large to hold are dropped, which leaves 1 and -2 of the fifth
    // case.
    const struct {
        const char* text;
        const char* parsed;
    } cases[] = {
        {"", "[]"},
        {"1 2", "[1 2]"},
        {"[-]", "[]"},
        {"[1 [500 600]5 [700]]", "[1 [500 600] 5 [700]]"},
        {"[a1b-2c--3 4-5 99999999999999999999]", "[1 -2]"},
        {"7", "7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serialize(parse_widths_array(c.text)), c.parsed) << c.text;
}

TEST(ToUnicodeCMap, EntriesBlocksAndSurrogates) {
    WriterFont f = fake_font({0x1F, 0x41});
    // The second character lies beyond 16 bits and must be written as a UTF-16 surrogate pair.
    // 0x1F600 less 0x10000 is 0xF600; its upper ten bits 0x3D give D83D and its lower ten bits
    // 0x200 give DE00.
    f.used_chars = {{U'\u00E9', 0x1F}, {U'\U0001F600', 0x41}};
    const std::string cmap(as_text(to_unicode_cmap(f, {{0, 0}})));
    EXPECT_NE(cmap.find("2 beginbfchar\n<001F> <00E9>\n<0041> <D83DDE00>\nendbfchar\n"),
              std::string::npos)
        << cmap;
    EXPECT_TRUE(cmap.starts_with("/CIDInit /ProcSet findresource begin\n12 dict begin\n"));
    EXPECT_TRUE(
        cmap.ends_with("endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n"));

    // 101 characters: a block of 100 and one of 1; entries follow the new glyph ids.
    WriterFont many = fake_font({});
    // Glyph ids fall as the characters rise, so the order of the entries shows what they are
    // sorted by. U+4E64 has glyph 100 (0x64) and comes first; U+4E00 has glyph 200 (0xC8) and
    // comes last, alone in the second block.
    for (uint16_t i = 0; i < 101; ++i) many.used_chars[char32_t(0x4E00 + i)] = uint16_t(200 - i);
    const std::string big(as_text(to_unicode_cmap(many, {})));
    EXPECT_NE(big.find("100 beginbfchar\n<0064> <4E64>\n"), std::string::npos);
    EXPECT_NE(big.find("1 beginbfchar\n<00C8> <4E00>\nendbfchar\n"), std::string::npos);

    // No characters: head straight into tail.
    const std::string empty(as_text(to_unicode_cmap(fake_font({}), {})));
    // A block with a count of zero must not be written.
    EXPECT_NE(empty.find("endcodespacerange\nendcmap\n"), std::string::npos);
}

TEST(SubsetTag, DependsOnlyOnTheGlyphSetAndIsKept) {
    WriterFont a = fake_font({3, 4, 9});
    WriterFont b = fake_font({9, 4, 3});
    // A different font name must leave the tag as it is, since only the glyphs count.
    b.name = "Other";
    const std::string tag = compute_subset_tag(a);
    EXPECT_TRUE(is_tag(tag)) << tag;
    EXPECT_EQ(compute_subset_tag(b), tag);
    WriterFont c = fake_font({3, 4, 10});
    EXPECT_NE(compute_subset_tag(c), tag);
    EXPECT_EQ(subset_name(a), tag + "+Fake");
    // The tagged name is written in more than one object, such as the descriptor and the Type0
    // font, and these must match even if a glyph is added between them.
    a.used_glyphs.insert(77); // later use changes neither the cached tag nor the name
    EXPECT_EQ(compute_subset_tag(a), tag);
    EXPECT_EQ(subset_name(a), tag + "+Fake");
    EXPECT_EQ(format_subset_failure("bad"), "font subsetting failed: bad");
}

// A font is written under its face's own PostScript name, whatever name the document gave it,
// and always in characters a reader can show.
TEST(SubsetTag, FontsAreWrittenUnderAnAsciiName) {
    // The PostScript name wins and the registered name is the fallback. Characters outside ASCII,
    // blanks, PDF delimiters and the signs # and % are dropped, and "Font" stands in when nothing
    // remains. The limit of 63 bytes is for the name alone: the tag and its plus sign add seven
    // more.
    struct Case {
        const char* what;
        std::string registered, postscript, written;
    } cases[] = {
        {"the face's own name", "Calibri", "Carlito", "Carlito"},
        {"a name in another script", "\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF",
         "DroidSansFallbackFull", "DroidSansFallbackFull"},
        {"no face name: the registered one", "Embra-UnicodeFallback", "", "Embra-UnicodeFallback"},
        {"no face name, registered in another script", "\uFF2D\uFF33 Mincho", "", "Mincho"},
        {"delimiters and blanks dropped", "x", "My Font(1)/[b]#%", "MyFont1b"},
        {"nothing showable", "\u5B8B\u4F53", "", "Font"},
        {"at most 63 bytes", "x", std::string(80, 'N'), std::string(63, 'N')},
    };
    for (const Case& c : cases) {
        WriterFont f = fake_font({3});
        f.name = c.registered;
        f.postscript_name = c.postscript;
        EXPECT_EQ(pdf_font_name(f), c.written) << c.what;
        EXPECT_EQ(subset_name(f), compute_subset_tag(f) + "+" + c.written) << c.what;
    }
}

TEST(SubsetFontProgram, TrueTypeSubsetRenumbersDensely) {
    auto font = load(kDejaVu, "DejaVuSans");
    if (!font) GTEST_SKIP() << "DejaVu Sans missing";
    std::set<uint16_t> used;
    // The set holds four glyphs, as the letter l occurs twice, so with glyph 0 the subset has
    // five.
    for (const char32_t c : std::u32string_view(U"Hello")) used.insert(font->char_to_glyph.at(c));
    auto subset = subset_font_program(*font->data, used);
    ASSERT_TRUE(subset) << subset.error();
    EXPECT_LT(subset->program.size(), font->data->size() / 10);
    EXPECT_EQ(subset->remap.at(0), 0);
    // Iterating the set goes through the old ids in ascending order, so this demands new ids from
    // 1 upward in that same order, with glyph 0 staying in front.
    uint16_t expect = 1;
    for (const uint16_t g : used) EXPECT_EQ(subset->remap.at(g), expect++);
    EXPECT_EQ(glyph_count(subset->program), used.size() + 1);
}

// The ink box of glyph 0 (the missing-glyph box) in a font program; empty when it has no outline.
hb_glyph_extents_t notdef_extents(const Bytes& program) {
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(program.data()),
                                     static_cast<unsigned>(program.size()), HB_MEMORY_MODE_READONLY,
                                     nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* font = hb_font_create(face);
    // Zeroed beforehand, so a glyph for which HarfBuzz reports no extents compares as an empty
    // box.
    hb_glyph_extents_t e{};
    hb_font_get_glyph_extents(font, 0, &e);
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return e;
}

TEST(SubsetFontProgram, MissingGlyphBoxKeepsItsOutline) {
    // Text in a script the face lacks is drawn with glyph 0: with its outline cut away the
    // words print as blank space.
    auto font = load(kDejaVu, "DejaVuSans");
    if (!font) GTEST_SKIP() << "DejaVu Sans missing";
    const hb_glyph_extents_t whole = notdef_extents(*font->data);
    // Without this, a font whose glyph 0 is empty would satisfy the comparisons below with zero
    // against zero.
    ASSERT_GT(whole.width, 0);
    // The empty set covers a font with which only missing characters were drawn: glyph 0 must
    // survive though nobody asked for it.
    for (const std::set<uint16_t>& used :
         {std::set<uint16_t>{}, std::set<uint16_t>{font->char_to_glyph.at(U'A')}}) {
        auto subset = subset_font_program(*font->data, used);
        ASSERT_TRUE(subset) << subset.error();
        const hb_glyph_extents_t e = notdef_extents(subset->program);
        EXPECT_EQ(e.width, whole.width) << used.size();
        EXPECT_EQ(e.height, whole.height) << used.size();
    }
}

TEST(SubsetFontProgram, CompositeComponentsAreKeptAndMapped) {
    auto font = load(kDejaVu, "DejaVuSans");
    if (!font) GTEST_SKIP() << "DejaVu Sans missing";
    // Accented capitals are composites in DejaVu: their components join the subset, so the
    // renumbering cannot be assumed to be the keep list's positions.
    uint16_t last = 0;
    // The highest glyph id that a character maps to. Its place in the subset shows whether
    // components that joined were counted in the numbering.
    for (const auto& [c, g] : font->char_to_glyph) last = std::max(last, g);
    std::set<uint16_t> used = {font->char_to_glyph.at(U'\u00C5'), last};
    auto subset = subset_font_program(*font->data, used);
    ASSERT_TRUE(subset) << subset.error();
    const unsigned count = glyph_count(subset->program);
    EXPECT_GE(count, used.size() + 1);
    std::set<uint16_t> new_ids;
    for (const uint16_t g : used) {
        new_ids.insert(subset->remap.at(g));
        EXPECT_LT(subset->remap.at(g), count);
    }
    // Two old glyphs sharing one new id would draw one character as the other.
    EXPECT_EQ(new_ids.size(), 2u);
    // The highest old id gets the highest new one, whatever joined the subset.
    EXPECT_EQ(subset->remap.at(last), count - 1);
}

TEST(EmbeddedFontObjects, TrueTypeCffAndFailedSubset) {
    auto dejavu = load(kDejaVu, "DejaVuSans");
    auto nimbus = load(kNimbus, "NimbusSans");
    if (!dejavu || !nimbus) GTEST_SKIP() << "test fonts missing";
    // Records use by hand, in both the character map and the glyph set, as encoding text would.
    // The first feeds the ToUnicode map and the second decides what the subset keeps.
    for (const char32_t c : std::u32string_view(U"Ab")) {
        dejavu->used_chars[c] = dejavu->char_to_glyph.at(c);
        dejavu->used_glyphs.insert(dejavu->char_to_glyph.at(c));
        nimbus->used_chars[c] = nimbus->char_to_glyph.at(c);
        nimbus->used_glyphs.insert(nimbus->char_to_glyph.at(c));
    }
    {
        // Objects are numbered consecutively from the given one: 20 the font program, 21 the
        // descriptor, 22 the CID font, 23 the ToUnicode map and 24 the Type0 font. The references
        // between them rest on this order.
        const EmbeddedFontObjects o = embedded_font_objects(*dejavu, 20);
        const std::string file = serialize(o.objects[0].second);
        EXPECT_NE(file.find("/Length1 "), std::string::npos);
        const std::string descriptor = serialize(o.objects[1].second);
        EXPECT_NE(descriptor.find("/FontFile2 20 0 R"), std::string::npos);
        EXPECT_TRUE(has_subset_name(descriptor, "/FontName /", "DejaVuSans")) << descriptor;
        const std::string cid = serialize(o.objects[2].second);
        EXPECT_NE(cid.find("/CIDToGIDMap /Identity"), std::string::npos);
        EXPECT_NE(cid.find("/Subtype /CIDFontType2"), std::string::npos);
        EXPECT_NE(cid.find("/CIDSystemInfo <</Ordering (Identity)/Registry (Adobe)/Supplement 0>>"),
                  std::string::npos)
            << cid;
        EXPECT_NE(cid.find("/W [1 ["), std::string::npos) << cid; // renumbered from 1
        EXPECT_EQ(o.objects[4].first, 24u);
        EXPECT_NE(serialize(o.objects[4].second).find("/DescendantFonts [22 0 R]"),
                  std::string::npos);
    }
    {
        const EmbeddedFontObjects o = embedded_font_objects(*nimbus, 1);
        const auto* stream = o.objects[0].second.as_stream();
        ASSERT_NE(stream, nullptr);
        ASSERT_GE(stream->data->size(), 4u);
        // The tag that opens an OpenType font with CFF outlines; the whole container is embedded,
        // not the bare CFF table.
        EXPECT_EQ(std::string(as_text(ByteView(*stream->data).first(4))), "OTTO");
        const std::string file = serialize(o.objects[0].second);
        EXPECT_NE(file.find("/Subtype /OpenType"), std::string::npos);
        EXPECT_EQ(file.find("/Length1"), std::string::npos);
        EXPECT_NE(serialize(o.objects[1].second).find("/FontFile3 1 0 R"), std::string::npos);
        const std::string cid = serialize(o.objects[2].second);
        // The slash of the next key closes the name, so a longer one such as CIDFontType0C would
        // not match.
        EXPECT_NE(cid.find("/Subtype /CIDFontType0/"), std::string::npos) << cid;
        EXPECT_EQ(cid.find("CIDToGIDMap"), std::string::npos);
    }
    {
        // Not a font: embedded whole under its tagged name, glyph ids unchanged, one stderr line.
        WriterFont bad = fake_font({3, 4, 9}, {{3, 100}, {4, 200}, {9, 300}});
        // The capture must end before the expectations run, or their own output could be caught
        // with it.
        testing::internal::CaptureStderr();
        const EmbeddedFontObjects o = embedded_font_objects(bad, 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(err.starts_with("  [font] subsetting failed for Fake (8 bytes); embedding full "
                                    "font: font subsetting failed: "))
            << err;
        EXPECT_TRUE(err.ends_with("\n"));
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
        EXPECT_NE(serialize(o.objects[0].second).find("/Length1 8"), std::string::npos);
        EXPECT_TRUE(has_subset_name(serialize(o.objects[4].second), "/BaseFont /", "Fake"));
        EXPECT_NE(serialize(o.objects[2].second).find("/W [3 [100 200] 9 [300]]"),
                  std::string::npos);
        // An id absent from the remap is unchanged, so glyph 0 alone is enough to describe a font
        // embedded whole.
        EXPECT_EQ(o.remap, (GlyphRemap{{0, 0}}));
    }
}

Bytes inflate(const Bytes& z) {
    // One MiB is ample: a map has two bytes for each of at most 65536 CIDs, which is 128 KiB. The
    // length passed in is the room available and comes back as the bytes written.
    Bytes out(1 << 20);
    uLongf n = out.size();
    EXPECT_EQ(uncompress(out.data(), &n, z.data(), z.size()), Z_OK);
    out.resize(n);
    return out;
}

// The glyph each CID of a CIDToGIDMap stream draws.
std::vector<uint16_t> cid_to_gid(const Object& stream) {
    const Bytes map = inflate(*stream.as_stream()->data);
    std::vector<uint16_t> gids;
    // Entries are two bytes, high byte first: 0x00 0x02 is glyph 2.
    for (size_t i = 0; i + 1 < map.size(); i += 2)
        gids.push_back(uint16_t(map[i] << 8 | map[i + 1]));
    return gids;
}

TEST(SharedGlyphCodes, LaterCharactersOfAGlyphGetCodesOfTheirOwn) {
    auto dejavu = load(kDejaVu, "DejaVuSans");
    auto nimbus = load(kNimbus, "NimbusSans");
    if (!dejavu || !nimbus) GTEST_SKIP() << "test fonts missing";
    // The literal is split because A and b are hexadecimal digits: written directly after \x80
    // they would be read as part of that escape.
    const std::string text = "A\xF0\x9D\x90\x80"
                             "A\xF0\x9D\x90\x80"
                             "b"; // A, U+1D400, A, U+1D400, b
    const uint16_t a = dejavu->char_to_glyph.at(U'A');
    const uint16_t b = dejavu->char_to_glyph.at(U'b');
    // The first code past the font's own glyph ids, so an alias cannot collide with a real glyph.
    const uint16_t alias = static_cast<uint16_t>(dejavu->glyph_id_end);
    EXPECT_GT(alias, a);
    EXPECT_EQ(writer::encode_text_glyphs(*dejavu, text),
              (std::vector<uint16_t>{a, alias, a, alias, b}));
    // The alias is a code without an outline, so it stays out of the set that is subset. The
    // second occurrence of the character reuses the code it was first given.
    EXPECT_EQ(dejavu->used_glyphs, (std::set<uint16_t>{a, b}));
    EXPECT_EQ(dejavu->used_chars.at(U'\U0001D400'), a);

    // TrueType: subset glyphs 0, A, b are 0..2; the alias is CID 3, which draws the new A.
    const EmbeddedFontObjects t = embedded_font_objects(*dejavu, 20);
    ASSERT_EQ(t.objects.size(), 6u);
    EXPECT_EQ(t.objects[5].first, 25u);
    const std::string cid = serialize(t.objects[2].second);
    EXPECT_NE(cid.find("/CIDToGIDMap 25 0 R"), std::string::npos) << cid;
    EXPECT_EQ(cid_to_gid(t.objects[5].second), (std::vector<uint16_t>{0, 1, 2, 1}));
    EXPECT_EQ(t.remap.at(alias), 3);
    const uint16_t width = dejavu->glyph_widths.at(a);
    // The alias draws A and must advance like A, so A's width appears again at CID 3.
    EXPECT_NE(cid.find(fmt::format("/W [1 [{} {} {}]]", width, dejavu->glyph_widths.at(b), width)),
              std::string::npos)
        << cid;
    const std::string cmap(as_text(*t.objects[3].second.as_stream()->data));
    // The reason for the alias: CIDs 1 and 3 draw the same shape, yet copied text gives back
    // U+0041 for one and U+1D400, the pair D835 DC00, for the other.
    EXPECT_NE(cmap.find("3 beginbfchar\n<0001> <0041>\n<0002> <0062>\n<0003> <D835DC00>\n"),
              std::string::npos)
        << cmap;

    // CFF: no CIDToGIDMap reaches the glyph, so the alias shares A's code and the map keeps A.
    writer::encode_text_glyphs(*nimbus, text);
    const EmbeddedFontObjects c = embedded_font_objects(*nimbus, 1);
    ASSERT_EQ(c.objects.size(), 5u);
    EXPECT_EQ(serialize(c.objects[2].second).find("CIDToGIDMap"), std::string::npos);
    const std::string cff_cmap(as_text(*c.objects[3].second.as_stream()->data));
    EXPECT_NE(cff_cmap.find("2 beginbfchar\n<0001> <0041>\n<0002> <0062>\n"), std::string::npos)
        << cff_cmap;
    EXPECT_EQ(c.remap.at(static_cast<uint16_t>(nimbus->glyph_id_end)),
              c.remap.at(nimbus->char_to_glyph.at(U'A')));

    // A font embedded whole keeps its glyph ids: the alias code stays past all of them and the
    // map is the identity below it.
    WriterFont bad = fake_font({}, {{3, 100}, {4, 200}});
    bad.char_to_glyph = {{U'A', 3}, {U'B', 4}};
    // Glyph 4 is the highest the font maps, so the alias is 5. It draws glyph 3, that of A.
    EXPECT_EQ(writer::encode_text_glyphs(bad, "AB\xF0\x9D\x90\x80"),
              (std::vector<uint16_t>{3, 4, 5}));
    testing::internal::CaptureStderr();
    const EmbeddedFontObjects whole = embedded_font_objects(bad, 1);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(whole.objects.size(), 6u);
    // CIDs 0 to 4 draw themselves and CID 5 draws glyph 3; its width of 100 therefore follows
    // those of glyphs 3 and 4 in the array below.
    EXPECT_EQ(cid_to_gid(whole.objects[5].second), (std::vector<uint16_t>{0, 1, 2, 3, 4, 3}));
    EXPECT_NE(serialize(whole.objects[2].second).find("/W [3 [100 200 100]]"), std::string::npos);

    // The font step gives the map the number after the font's five.
    auto again = load(kDejaVu, "DejaVuSans");
    writer::encode_text_glyphs(*again, text);
    PdfWriter w;
    w.fonts.emplace("D", std::move(*again));
    w.font_order = {"D"};
    auto r = run_font_step(w);
    ASSERT_TRUE(r);
    // The twelve standard fonts take numbers 1 to 12, so the five font objects are 13 to 17 and
    // the alias map is 18. The next free number must move past the map too, or a later object
    // would overwrite it.
    EXPECT_EQ(r->embedded_numbers, (std::vector<uint32_t>{13, 14, 15, 16, 17, 18}));
    EXPECT_EQ(w.next_object_number, 19u);
    EXPECT_TRUE(w.objects.at(18).as_stream());
}

TEST(FontStep, NumberingResourcesAndUnusedFonts) {
    auto dejavu = load(kDejaVu, "DejaVuSans");
    if (!dejavu) GTEST_SKIP() << "DejaVu Sans missing";
    PdfWriter w;
    // Registered under a standard name: the resource names the Type0 font, and the Type1
    // Helvetica is still written. Nothing is drawn with it: keep list [0], empty /W.
    w.fonts.emplace("Helvetica", *dejavu);
    // The order names one font that is not registered and repeats another: the first is passed
    // over and the repeated font is written once, hence five numbers and not ten.
    w.font_order = {"Helvetica", "missing", "Helvetica"};
    auto r = run_font_step(w);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->embedded_numbers, (std::vector<uint32_t>{13, 14, 15, 16, 17}));
    // Still twelve entries, because the embedded font takes over the name Helvetica instead of
    // adding a thirteenth.
    EXPECT_EQ(r->font_resources.size(), 12u);
    EXPECT_EQ(r->font_resources.get_reference("Helvetica"), (ObjectRef{17, 0}));
    EXPECT_EQ(r->font_resources.get_reference("Courier"), (ObjectRef{9, 0}));
    EXPECT_EQ(w.next_object_number, 18u);
    // The step uses up the registered fonts and their order, so neither is left in the writer for
    // a second run to embed again.
    EXPECT_TRUE(w.fonts.empty());
    EXPECT_TRUE(w.font_order.empty());
    // Number 15 is the third of the five objects, the CID font. Glyph 0 is kept in the program but
    // gets no width entry.
    EXPECT_NE(serialize(w.objects.at(15)).find("/W []"), std::string::npos);
    EXPECT_EQ(serialize(w.objects.at(1)),
              "<</BaseFont /Helvetica/Encoding /WinAnsiEncoding/Subtype /Type1/Type /Font>>");
}

} // namespace
} // namespace pdf_kiln::writer
