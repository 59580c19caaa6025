/*
 * Checks how a text span is split into positioned characters and how characters are joined into
 * one block. The first half feeds spans to span_to_chars and compares edges, signs and copied
 * attributes. The second half builds characters by hand, so from_chars is tested without depending
 * on the splitting step. Expected coordinates are small whole numbers that a float holds exactly,
 * which is why they are compared with plain equality, while scaled values such as the ascent use a
 * tolerant comparison.
 */
#include "layout/text_block.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "layout/span_fixture.hpp"

namespace {

using kiln_test::make_span;
using pdf_kiln::layout::CharBox;
using pdf_kiln::layout::span_to_chars;
using pdf_kiln::layout::TextBlock;
using pdf_kiln::layout::TextChar;
using pdf_kiln::layout::TextSpan;

// Pulls out one coordinate per character, in order, so a whole layout can be compared with a
// single vector.
std::vector<float> lefts(const std::vector<TextChar>& chars) {
    std::vector<float> out;
    for (const TextChar& c : chars) out.push_back(c.bbox.x);
    return out;
}

std::vector<float> widths(const std::vector<TextChar>& chars) {
    std::vector<float> out;
    for (const TextChar& c : chars) out.push_back(c.bbox.width);
    return out;
}

// A vector is used only when it has one entry per character. With positions alone, a width is the
// gap to the next position: 105 - 100 = 5, 120 - 105 = 15, and the last runs to the right edge,
// 130 - 120 = 10. Gaps that come out negative become 0, as for 100 to 90 and for 140 against the
// edge at 130. With no matching vector, the 30 units are shared as 10 each.
TEST(SpanToChars, ChoosesTheProducerByWhatTheSpanCarries) {
    struct Case {
        const char* name;
        std::vector<float> positions, advances;
        std::vector<float> x, w;
    };
    // "abc" at x 100, 30 wide.
    const Case cases[] = {
        {"positions and widths", {100, 105, 120}, {4, 6, 8}, {100, 105, 120}, {4, 6, 8}},
        {"positions only: widths from the next position and the right edge",
         {100, 105, 120},
         {},
         {100, 105, 120},
         {5, 15, 10}},
        {"last position past the right edge, positions running back",
         {100, 90, 140},
         {1, 2},
         {100, 90, 140},
         {0, 50, 0}},
        {"advances from the span's x, not fitted to its width",
         {},
         {5, 5, 5},
         {100, 105, 110},
         {5, 5, 5}},
        {"neither vector matches: equal shares", {1, 2}, {1, 2}, {100, 110, 120}, {10, 10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextSpan s = make_span("abc", 100, 700, 30);
        s.char_positions = c.positions;
        s.char_widths = c.advances;
        const std::vector<TextChar> chars = span_to_chars(s);
        // The size must stop the test on failure, since a later check indexes the second
        // character.
        ASSERT_EQ(chars.size(), 3u);
        EXPECT_EQ(lefts(chars), c.x);
        EXPECT_EQ(widths(chars), c.w);
        EXPECT_EQ(chars[1].ch, U'b');
    }

    // The text decides how many characters come out, so leftover positions and widths on an empty
    // span yield nothing.
    TextSpan empty = make_span("", 0, 0, 10);
    empty.char_positions = {1, 2};
    empty.char_widths = {1};
    EXPECT_TRUE(span_to_chars(empty).empty());
}

// The width of -20 over two characters gives each an advance of -10, so the origins are 100 and
// 90. A box then starts at the lower end of its extent: 100 - 10 = 90 across and 700 - 12 = 688
// down, with sizes 10 and 12.
TEST(SpanToChars, FillsEveryFieldAndNormalisesNegativeBoxes) {
    TextSpan s = make_span("\u05D0\u05D1", 100, 700, -20, 12, "Hebrew");
    s.height = -12;
    s.mcid = 4;
    s.fill_color = {0.5f, 0, 1};
    s.font_weight = 700;
    s.is_italic = true;
    const std::vector<TextChar> chars = span_to_chars(s);
    ASSERT_EQ(chars.size(), 2u);
    // Laid out from right to left in origin x, each box with a positive extent.
    EXPECT_EQ(chars[0].origin_x, 100);
    EXPECT_EQ(chars[1].origin_x, 90);
    EXPECT_EQ(chars[0].bbox, (CharBox{90, 688, 10, 12}));
    EXPECT_EQ(chars[1].bbox, (CharBox{80, 688, 10, 12}));
    const TextChar& c = chars[1];
    EXPECT_EQ(c.ch, 0x05D1u);
    EXPECT_EQ(c.font_name, "Hebrew");
    EXPECT_EQ(c.mcid, std::optional<uint32_t>(4));
    EXPECT_EQ(c.origin_y, 700);
    EXPECT_EQ(c.advance, -10);
    EXPECT_EQ(c.glyph_width, -10);
    // Ascent and descent are expected from a positive 12 although the height was set to -12, so
    // the flipped height must not flip them.
    EXPECT_FLOAT_EQ(c.ascent, 0.95f * 12);
    EXPECT_FLOAT_EQ(c.descent, -0.35f * 12);
    // The transform's e stays 0 although this character's origin is at x 90: the position is held
    // in origin_x, not here.
    ASSERT_TRUE(c.transform.has_value());
    EXPECT_EQ(c.transform->a, 1);
    EXPECT_EQ(c.transform->e, 0);
    EXPECT_EQ(c.fill_color, s.fill_color);
    EXPECT_EQ(c.font_weight, 700);
    EXPECT_TRUE(c.is_italic);

    // A negative stored width keeps its sign in the advance, not in the box.
    TextSpan w = make_span("ab", 50, 10, 10);
    // Both vectors match the text here, so the stored -4 is used as it is: the box covers 46 to 50
    // while the origin remains at 50.
    w.char_positions = {50, 60};
    w.char_widths = {-4, 4};
    const std::vector<TextChar> signed_chars = span_to_chars(w);
    EXPECT_EQ(signed_chars[0].bbox, (CharBox{46, 10, 4, 10}));
    EXPECT_EQ(signed_chars[0].origin_x, 50);
    EXPECT_EQ(signed_chars[0].advance, -4);
}

// Sets only the fields that from_chars is checked on and leaves the others at their defaults. The
// mcid comes before the weight, so callers that need a weight pass {} for it.
TextChar glyph(float x, float y, float w, float h, float size, std::string font,
               std::optional<uint32_t> mcid = std::nullopt, uint16_t weight = 400,
               bool italic = false) {
    TextChar c;
    c.ch = U'x';
    c.bbox = {x, y, w, h};
    c.font_size = size;
    c.font_name = std::move(font);
    c.mcid = mcid;
    c.font_weight = weight;
    c.is_italic = italic;
    return c;
}

TEST(TextBlockFromChars, CombinesTheCharactersOfAWord) {
    // The last two glyphs are out of x order, 30 before 25, and must stay that way in the block:
    // characters are not sorted.
    std::vector<TextChar> chars = {
        glyph(10, 100, 5, 10, 10, "A", 3), glyph(15, 98, 5, 12, 12, "B", 3),
        glyph(20, 100, 5, 10, 10, "A", 3), glyph(30, 101, 5, 10, 10, "B", 3),
        glyph(25, 100, 5, 10, 8, "A", 3),
    };
    chars[1].ch = 0x05D0;
    const TextBlock b = TextBlock::from_chars(chars);
    EXPECT_EQ(b.text, "x\u05D0xxx");
    EXPECT_EQ(b.chars, chars);
    // The union runs from x 10 to 30 + 5 = 35 and from y 98 to 101 + 10 = 111, hence 25 by 13.
    EXPECT_EQ(b.bbox, (CharBox{10, 98, 25, 13}));
    EXPECT_FLOAT_EQ(b.font_size, 10);
    EXPECT_EQ(b.font_name, "A"); // three characters against two
    EXPECT_EQ(b.mcid, std::optional<uint32_t>(3));
    EXPECT_EQ(b.sequence, 0u);
    EXPECT_FALSE(b.is_bold);
    EXPECT_FALSE(b.is_italic);

    const TextBlock one = TextBlock::from_chars({glyph(1, 2, 3, 4, 9, "F")});
    EXPECT_EQ(one.bbox, (CharBox{1, 2, 3, 4}));
    EXPECT_EQ(one.font_size, 9);
    EXPECT_EQ(one.font_name, "F");

    EXPECT_THROW(TextBlock::from_chars({}), std::logic_error);
}

// An mcid survives only if every character carries the same one; a single missing id clears it.
// Bold works the other way: one character of weight 600 or more is enough, even beside a 400, and
// 599 falls just short.
TEST(TextBlockFromChars, CommonMcidBoldAndItalic) {
    using M = std::optional<uint32_t>;
    struct Case {
        std::vector<M> mcids;
        M want;
    };
    const Case cases[] = {
        {{3, 3, 3}, 3},
        {{3, 3, std::nullopt}, std::nullopt},
        {{3, 4}, std::nullopt},
        {{std::nullopt, std::nullopt}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<TextChar> chars;
        for (const M& m : c.mcids) chars.push_back(glyph(0, 0, 1, 1, 10, "F", m));
        EXPECT_EQ(TextBlock::from_chars(chars).mcid, c.want);
    }
    EXPECT_TRUE(
        TextBlock::from_chars({glyph(0, 0, 1, 1, 10, "F"), glyph(1, 0, 1, 1, 10, "F", {}, 600)})
            .is_bold);
    EXPECT_FALSE(TextBlock::from_chars({glyph(0, 0, 1, 1, 10, "F", {}, 599)}).is_bold);
    EXPECT_TRUE(TextBlock::from_chars({glyph(0, 0, 1, 1, 10, "F", {}, 400, true)}).is_italic);

    // A NaN coordinate on one side of the union yields the other side.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const TextBlock b =
        TextBlock::from_chars({glyph(10, 0, 5, 5, 10, "F"), glyph(nan, 0, 5, 5, 10, "F")});
    EXPECT_EQ(b.bbox.x, 10);
}

} // namespace
