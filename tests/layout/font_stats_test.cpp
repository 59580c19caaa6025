/*
 * Builds small vectors of spans and checks the primary font, body size, line height and average
 * character width that FontStats derives from them. Where the body size is in question,
 * body_size_of has to agree with the full from_spans result on the same spans. The tests share
 * constants and the body_lines helper but no changing state, so they can run in any order.
 */
#include "layout/font_stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "layout/span_fixture.hpp"

namespace {

using kiln_test::make_span;
using pdf_kiln::layout::FontStats;
using pdf_kiln::layout::TextSpan;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Body lines of `size` at the given baselines, ten characters each.
std::vector<TextSpan> body_lines(std::initializer_list<float> ys, float size = 12.0f) {
    std::vector<TextSpan> out;
    // A width of 60 over ten characters gives 6.0 per character, the average that the width tests
    // below expect.
    for (const float y : ys) out.push_back(make_span("abcdefghij", 72, y, 60, size));
    return out;
}

TEST(FontStatsTest, PagesWithoutUsableSpansGiveTheDefaults) {
    std::vector<TextSpan> zero_size = {make_span("text", 0, 0, 10, 0)};
    std::vector<TextSpan> empty_text = {make_span("", 0, 0, 10, 11)};
    std::vector<TextSpan> bad_sizes = {make_span("a", 0, 0, 10, kNaN),
                                       make_span("b", 0, 0, 10, kInf),
                                       make_span("c", 0, 0, 10, -4)};
    // The unnamed empty vector covers a page with no spans at all; the other three hold spans
    // whose size or text rules them out.
    for (const auto& spans : {std::vector<TextSpan>{}, zero_size, empty_text, bad_sizes}) {
        const FontStats s = FontStats::from_spans(spans);
        EXPECT_EQ(s.primary_font, "");
        EXPECT_EQ(s.body_size, 12.0f);
        // 14.4 is 1.2 times the default size of 12 and has no exact float form, hence the tolerant
        // comparison here and exact ones around it.
        EXPECT_FLOAT_EQ(s.line_height, 14.4f);
        EXPECT_EQ(s.avg_char_width, 6.0f);
        EXPECT_EQ(FontStats::body_size_of(spans), 12.0f);
    }
}

TEST(FontStatsTest, BodySizeIsTheQuarterPointBucketWithMostCharacters) {
    // 11.9 and 12.1 both fall into bucket 48; 12.2 into 49.
    std::vector<TextSpan> spans = {make_span("aaaa", 0, 0, 10, 11.9f),
                                   make_span("bbbb", 0, 20, 10, 12.1f),
                                   make_span("ccccccc", 0, 40, 10, 12.2f)};
    // Bucket 48 wins with 4 + 4 = 8 characters against 7. The result is 48 / 4 = 12.0, the
    // bucket's own size, which none of the spans has.
    EXPECT_EQ(FontStats::from_spans(spans).body_size, 12.0f);
    EXPECT_EQ(FontStats::body_size_of(spans), 12.0f);
    spans.push_back(make_span("dd", 0, 60, 10, 12.2f)); // 12.25 now carries 9 against 8
    EXPECT_EQ(FontStats::from_spans(spans).body_size, 12.25f);
    EXPECT_EQ(FontStats::body_size_of(spans), 12.25f);
}

// Counted by spans the labels would win 40 to 3; counted by characters the prose wins with 3 × 30
// = 90 against 40 + 2 = 42.
TEST(FontStatsTest, CharactersOutvoteSpans) {
    // Forty one-character labels at 8 pt against three long lines of prose at 10 pt.
    std::vector<TextSpan> spans;
    for (int i = 0; i < 40; ++i)
        spans.push_back(make_span("x", float(i * 10), 700, 5, 8.0f, "Label"));
    for (int i = 0; i < 3; ++i)
        spans.push_back(
            make_span(std::string(30, 'p'), 72, 600.0f - 12.0f * float(i), 150, 10.0f, "Prose"));
    // Multi-byte characters count once each.
    spans.push_back(make_span("\xC3\xA9\xC3\xA9", 72, 500, 10, 8.0f, "Label"));
    const FontStats s = FontStats::from_spans(spans);
    EXPECT_EQ(s.body_size, 10.0f);
    EXPECT_EQ(FontStats::body_size_of(spans), 10.0f);
    EXPECT_EQ(s.primary_font, "Prose");
}

TEST(FontStatsTest, LineHeightIsTheMedianBaselineStepOfBodyText) {
    struct Case {
        const char* what;
        std::vector<TextSpan> spans;
        float expected;
    };
    std::vector<TextSpan> same_line = body_lines({700, 686, 672, 658});
    same_line.push_back(make_span("abcdefghij", 200, 699.7f, 60, 12.0f)); // one baseline
    std::vector<TextSpan> with_paragraph = body_lines({700, 686, 672, 632, 618});
    // At size 12 a step of 28.8 (2.4 times the size) still counts while one of 40 does not, so the
    // upper limit lies between them.
    const Case cases[] = {
        {"three baselines are too few", body_lines({700, 650, 600}), 14.4f},
        {"single spacing", body_lines({700, 686, 672, 658, 644}), 14.0f},
        {"double spacing still counts", body_lines({700, 671.2f, 642.4f, 613.6f}), 28.8f},
        {"0.3 apart is one baseline", same_line, 14.0f},
        {"a paragraph gap of 40 is no step", with_paragraph, 14.0f},
        {"no step in range", body_lines({700, 600, 500, 400}), 14.4f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(FontStats::from_spans(c.spans).line_height, c.expected, 1e-3) << c.what;
}

TEST(FontStatsTest, NearBodySizesCountForLineHeightButNotCharacterWidth) {
    std::vector<TextSpan> spans = body_lines({700, 686, 672}, 12.0f);
    // Slightly larger primary-font text: a fourth baseline, but no width sample.
    spans.push_back(make_span("w", 72, 658, 500, 12.3f));
    // Three baselines alone would give the default 14.4, so 14.0 proves that the 12.3 line was
    // counted. Had its width counted too, the average would be 680 / 31, about 21.9.
    const FontStats s = FontStats::from_spans(spans);
    EXPECT_EQ(s.body_size, 12.0f);
    EXPECT_FLOAT_EQ(s.line_height, 14.0f);
    EXPECT_FLOAT_EQ(s.avg_char_width, 6.0f); // 3 × 60 over 30 characters
}

TEST(FontStatsTest, CharacterWidthSkipsOtherFontsAndUnusableWidths) {
    // At size 10 the fallback width would be 5.0, so a result of 6.0 can only come from the
    // measured 120 over 20 characters.
    std::vector<TextSpan> spans = body_lines({700, 686}, 10.0f);
    spans.push_back(make_span("zz", 72, 672, kInf, 10.0f));
    spans.push_back(make_span("zz", 72, 672, 0, 10.0f));
    spans.push_back(make_span("q", 72, 658, 90, 10.0f, "Other"));
    EXPECT_FLOAT_EQ(FontStats::from_spans(spans).avg_char_width, 6.0f);

    // No body span with a width: half the body size.
    const std::vector<TextSpan> widthless = {make_span("abc", 0, 0, 0, 10.0f)};
    EXPECT_EQ(FontStats::from_spans(widthless).avg_char_width, 5.0f);
}

} // namespace
