#include "extractors/script_classes.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pdf_kiln::extractors {
namespace {

TEST(ScriptClasses, PairRules) {
    using V = PairVerdict;
    struct Case {
        PairVerdict (*rule)(char32_t, char32_t);
        char32_t left, right;
        PairVerdict verdict;
    };
    const Case cases[] = {
        {cjk_pair_rule, 0x3002, 0x65E5, V::Boundary},  // after a full stop
        {cjk_pair_rule, 0x65E5, 0x672C, V::Undecided}, // ideograph pair: the gap decides
        {cjk_pair_rule, 'a', 0x65E5, V::Boundary},     // script change
        {cjk_pair_rule, 'a', 'b', V::Undecided},
        {rtl_pair_rule, 0x0628, 0x064E, V::NoBoundary}, // a haraka attaches
        {rtl_pair_rule, 'a', 0x064E, V::NoBoundary},
        {rtl_pair_rule, 0x0628, 'a', V::Boundary},
        {rtl_pair_rule, 0x0628, 0x0020, V::Boundary},
        {rtl_pair_rule, '1', 0x06F2, V::NoBoundary},
        {rtl_pair_rule, 0x0628, 0x061F, V::Boundary}, // Arabic question mark
        {rtl_pair_rule, 0x05D0, 0x05D1, V::NoBoundary},
        {rtl_pair_rule, 'a', 'b', V::Undecided},
        {indic_pair_rule, 0x0915, 0x093E, V::NoBoundary}, // vowel sign
        {indic_pair_rule, 0x094D, 0x0915, V::NoBoundary}, // after virama
        {indic_pair_rule, 0x0915, 0x0916, V::Undecided},
        {indic_pair_rule, 0x0E01, 0x0E46, V::Boundary}, // Thai repetition mark
        {indic_pair_rule, 0x0E01, 0x0E34, V::NoBoundary},
        {indic_pair_rule, 0x17D2, 0x1780, V::NoBoundary}, // Khmer coeng
        {indic_pair_rule, 0x0B95, 0x0BBF, V::NoBoundary}, // Tamil vowel sign
        {indic_pair_rule, 0x0A15, 0x0A3F, V::Undecided},  // Gurmukhi has no rule
        {indic_pair_rule, 'a', 'b', V::Undecided},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.rule(c.left, c.right), c.verdict)
            << std::hex << uint32_t(c.left) << " " << uint32_t(c.right);
}

TEST(ScriptClasses, WordBoundariesByScriptAndGap) {
    // Glyphs 5 units wide; a space threshold of 10 × 0.3 = 3.
    const auto glyphs = [](std::vector<std::pair<char32_t, float>> v) {
        std::vector<GlyphRecord> out;
        for (auto [c, x] : v) out.push_back({c, 5.0f, x});
        return out;
    };
    BoundaryContext ctx{10, 0.3f, BoundaryScriptMode::Default};
    // a|b gap 4 > 3; b|. gap 2 > 1.5 (punctuation needs half); .|c gap 1; space always splits.
    EXPECT_EQ(WordBoundaryDetector::detect(
                  glyphs({{'a', 0}, {'b', 9}, {'.', 16}, {'c', 22}, {' ', 27}, {'d', 32}}), ctx),
              (std::vector<size_t>{1, 2, 5}));
    // A ligature blocks the gap test.
    EXPECT_TRUE(WordBoundaryDetector::detect(glyphs({{0xFB01, 0}, {'x', 20}}), ctx).empty());
    // Pair rules first: a haraka never splits, whatever the gap; a Latin letter after Arabic does.
    ctx.script_mode = BoundaryScriptMode::Mixed;
    EXPECT_EQ(WordBoundaryDetector::detect(glyphs({{0x0628, 0}, {0x064E, 50}, {'a', 55}}), ctx),
              std::vector<size_t>{2});
    ctx.script_mode = BoundaryScriptMode::Cjk;
    EXPECT_EQ(WordBoundaryDetector::detect(glyphs({{0x200B, 0}, {0x65E5, 5}}), ctx),
              std::vector<size_t>{1});
    EXPECT_TRUE(WordBoundaryDetector::detect(glyphs({{'a', 0}}), ctx).empty());
}

TEST(ScriptClasses, RightToLeftOrderFromLetterPositions) {
    using L = std::vector<std::pair<char32_t, float>>;
    EXPECT_EQ(detect_rtl_order(L{{0x05D0, 0}, {0x05D1, 5}, {0x05D2, 10}, {0x05D3, 15}}),
              RtlOrder::Visual);
    EXPECT_EQ(detect_rtl_order(L{{0x05D0, 15}, {0x05D1, 10}, {0x05D2, 5}, {0x05D3, 0}}),
              RtlOrder::Logical);
    EXPECT_EQ(detect_rtl_order(L{{0x0628, 0}, {0x0629, 5}, {0x062A, 10}}), RtlOrder::Indeterminate);
    // Non-letters are left out of the count; presentation forms make it undecidable.
    EXPECT_EQ(detect_rtl_order(L{{0x05D0, 0}, {' ', -50}, {0x05D1, 5}, {0x05D2, 10}, {0x05D3, 15}}),
              RtlOrder::Visual);
    EXPECT_EQ(
        detect_rtl_order(L{{0xFE8D, 0}, {0x05D1, 5}, {0x05D2, 10}, {0x05D3, 15}, {0x05D4, 20}}),
        RtlOrder::Indeterminate);
    // Mixed steps, or none beyond half a unit, decide nothing.
    EXPECT_EQ(detect_rtl_order(L{{0x05D0, 0}, {0x05D1, 5}, {0x05D2, 0}, {0x05D3, 5}}),
              RtlOrder::Indeterminate);
    EXPECT_EQ(detect_rtl_order(L{{0x05D0, 0}, {0x05D1, 0.2f}, {0x05D2, 0.4f}, {0x05D3, 0.6f}}),
              RtlOrder::Indeterminate);
}

TEST(ScriptClasses, Classes) {
    EXPECT_EQ(indic_script(0x0915), IndicScript::Devanagari);
    EXPECT_EQ(indic_script(0x0E01), IndicScript::Thai);
    EXPECT_EQ(indic_script(0x0EFF), IndicScript::Lao);
    EXPECT_EQ(indic_script(0x1780), IndicScript::Khmer);
    EXPECT_EQ(indic_script('a'), IndicScript::None);
    EXPECT_EQ(cjk_class(0x3042), CjkClass::Hiragana);
    EXPECT_EQ(cjk_class(0x2A700), CjkClass::ExtensionB);
    EXPECT_EQ(cjk_class(0xFF61), CjkClass::HalfwidthKatakana);
    EXPECT_EQ(rtl_class(0xFB50), RtlClass::ArabicPresentationA);
    EXPECT_TRUE(is_alphabetic_char(0x00E9));
    EXPECT_FALSE(is_alphabetic_char('1'));
    EXPECT_TRUE(is_lowercase_char(0x00DF));
    EXPECT_FALSE(is_lowercase_char('A'));
    EXPECT_TRUE(is_white_space(0x3000));
    EXPECT_FALSE(is_white_space(0x200B));
    EXPECT_TRUE(is_emoji(0x1F600));
    EXPECT_FLOAT_EQ(cjk_punctuation_score(0xFF0C), 0.9f);
}

} // namespace
} // namespace pdf_kiln::extractors
