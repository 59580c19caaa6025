#include "fonts/text_shaper.hpp"

#include <gtest/gtest.h>

#include "fonts/truetype_parser.hpp"
#include "support/sfnt.hpp"

namespace pdf_kiln::fonts {
namespace {

using namespace kiln_test;

const std::string kLohit = "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf";

struct Shaped {
    TrueTypeFont font;
    std::shared_ptr<const TextShaper> shaper;
};

std::optional<Shaped> load(const std::string& path) {
    auto bytes = read_font_file(path);
    if (!bytes) return std::nullopt;
    auto font = TrueTypeFont::parse(make_shared_bytes(Bytes(bytes->begin(), bytes->end())));
    EXPECT_TRUE(font) << path;
    if (!font) return std::nullopt;
    auto shaper = TextShaper::create(font->data);
    EXPECT_TRUE(shaper) << path;
    if (!shaper) return std::nullopt;
    return Shaped{std::move(*font), std::move(shaper)};
}

std::vector<uint16_t> glyph_ids(const std::vector<ShapedGlyph>& glyphs) {
    std::vector<uint16_t> out;
    for (const auto& g : glyphs) out.push_back(g.glyph);
    return out;
}

TEST(TextShaper, ScriptsThatNeedShaping) {
    const struct {
        char32_t c;
        bool shaped;
    } cases[] = {
        {U'A', false},      {U'\u00E9', false}, {U'\u0416', false},    {U'\u4E2D', false},
        {U'\u05D0', false}, // a Hebrew letter alone only needs its place on the line
        {U'\u05B8', true},  // a Hebrew point sits on its letter
        {U'\u0628', true},  {U'\u0915', true},  {U'\u093F', true},     {U'\u0E01', true},
        {U'\u200D', true},  {U'\uFEFF', false}, {U'\U00011013', true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(needs_shaping(c.c), c.shaped) << std::hex << uint32_t(c.c);
    EXPECT_FALSE(text_needs_shaping("Plain Latin, \xC3\xA9t\xC3\xA9, \xD0\x96"));
    EXPECT_TRUE(text_needs_shaping("Hindi: \xE0\xA4\x95"));
    EXPECT_FALSE(text_needs_shaping(""));
}

// Devanagari in Lohit: the short i sign stands before the consonant it follows in the text,
// a conjunct is fewer glyphs than characters, and advances the shaper left alone are the
// width table's.
TEST(TextShaper, DevanagariReordersAndJoins) {
    auto lohit = load(kLohit);
    if (!lohit) GTEST_SKIP() << "no Lohit Devanagari";
    const auto& cmap = lohit->font.char_to_glyph;

    const std::u32string ki = U"\u0915\u093F"; // कि
    const auto shaped_ki = lohit->shaper->shape(ki, 0, ki.size(), false);
    ASSERT_EQ(shaped_ki.size(), 2u);
    EXPECT_NE(shaped_ki[0].glyph, cmap.at(U'\u0915'));
    EXPECT_EQ(shaped_ki[1].glyph, cmap.at(U'\u0915'));
    EXPECT_EQ(shaped_ki[0].cluster, 0u); // one cluster for both
    EXPECT_EQ(shaped_ki[1].cluster, 0u);
    EXPECT_EQ(shaped_ki[1].advance, float(lohit->font.glyph_widths.at(cmap.at(U'\u0915'))));

    const std::u32string ksha = U"\u0915\u094D\u0937"; // क्ष
    const auto conjunct = lohit->shaper->shape(ksha, 0, ksha.size(), false);
    EXPECT_LT(conjunct.size(), ksha.size());
    for (const auto& g : conjunct) EXPECT_NE(g.glyph, 0);

    // Only the asked-for part is shaped, in its own place: its clusters index the whole text.
    const std::u32string two = U"\u0915\u093F \u0915\u093F";
    const auto second = lohit->shaper->shape(two, 3, 2, false);
    EXPECT_EQ(glyph_ids(second), glyph_ids(shaped_ki));
    for (const auto& g : second) EXPECT_EQ(g.cluster, 3u);
    EXPECT_TRUE(lohit->shaper->shape(two, 4, 9, false).empty()); // past the end
}

// Arabic in DejaVu Sans: letters take their joined forms, given left to right, and a piece
// shaped inside a word joins to its neighbours.
TEST(TextShaper, ArabicJoinsRightToLeft) {
    auto dejavu_sans = load(dejavu("DejaVuSans"));
    if (!dejavu_sans) GTEST_SKIP() << "no DejaVu Sans";
    const uint16_t isolated = dejavu_sans->font.char_to_glyph.at(U'\u0628');
    const std::u32string beh3 = U"\u0628\u0628\u0628";
    const auto word = dejavu_sans->shaper->shape(beh3, 0, 3, true);
    ASSERT_EQ(word.size(), 3u);
    EXPECT_EQ(word[0].cluster, 2u); // the last letter stands at the left
    EXPECT_EQ(word[2].cluster, 0u);
    for (const auto& g : word) EXPECT_NE(g.glyph, isolated);
    EXPECT_NE(word[0].glyph, word[2].glyph); // final and initial forms

    const auto middle = dejavu_sans->shaper->shape(beh3, 1, 1, true);
    ASSERT_EQ(middle.size(), 1u);
    EXPECT_EQ(middle[0].glyph, word[1].glyph); // medial, from the context
    const auto alone = dejavu_sans->shaper->shape(beh3.substr(1, 1), 0, 1, true);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].glyph, isolated);
}

TEST(TextShaper, RefusesWhatIsNoFont) {
    EXPECT_FALSE(TextShaper::create(nullptr));
    EXPECT_FALSE(TextShaper::create(make_shared_bytes(Bytes{})));
    EXPECT_FALSE(TextShaper::create(make_shared_bytes(Bytes(64, 0x41))));
}

} // namespace
} // namespace pdf_kiln::fonts
