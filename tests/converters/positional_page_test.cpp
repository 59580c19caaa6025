// The pieces the positional layouts share: spans grouped into lines where they stand, line-end
// hyphens, dropping spans under music, the style of a span and the placement in EMU.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "converters/positional_page.hpp"
#include "pipeline/span_fixture.hpp"

namespace {

using namespace pdf_kiln::converters;
using pdf_kiln::extractors::TextSpan;

TextSpan span(std::string text, float x, float y, float width = 20, float size = 10) {
    return kiln_test::span_at(std::move(text), x, y, width, size);
}

TextSpan in_face(TextSpan s, std::string font) {
    s.font_name = std::move(font);
    return s;
}

std::vector<std::vector<std::string>> line_texts(const std::vector<SpanLine>& lines) {
    std::vector<std::vector<std::string>> out;
    for (const SpanLine& l : lines) {
        out.emplace_back();
        for (const TextSpan& s : l.spans) out.back().push_back(s.text);
    }
    return out;
}

TEST(SpanLineGrouping, JoinsSpansOfOneBaselineAndSimilarSize) {
    using Lines = std::vector<std::vector<std::string>>;
    struct Case {
        const char* name;
        std::vector<TextSpan> spans;
        Lines expected;
    } cases[] = {
        {"gap of 30 joins", {span("a", 0, 701.5), span("b", 50, 700)}, Lines{{"a", "b"}}},
        {"gap of 41 splits", {span("a", 0, 701.5), span("b", 61, 700)}, Lines{{"a"}, {"b"}}},
        {"sizes 10 and 25 split",
         {span("a", 0, 700, 20, 10), span("b", 25, 700, 20, 25)},
         Lines{{"a"}, {"b"}}},
        {"sizes 10 and 20 join",
         {span("a", 0, 700, 20, 10), span("b", 25, 700, 20, 20)},
         Lines{{"a", "b"}}},
        {"ordered by x inside a line",
         {span("A", 300, 501), span("B", 100, 500)},
         Lines{{"B", "A"}}},
        // Kurdish letters beside the basic Arabic alphabet (پ ێ ک ە گ ۆ ڕ ی) make the line
        // right to left; the Latin word between them keeps its place.
        {"a Kurdish line reads from its rightmost span",
         {span("پێکەوە", 0, 600), span("TeX", 30, 600), span("گۆڕین", 60, 600)},
         Lines{{"گۆڕین", "TeX", "پێکەوە"}}},
        {"compared with the line's first y",
         {span("a", 0, 500), span("b", 30, 499), span("c", 60, 497.5)},
         Lines{{"a", "b"}, {"c"}}},
        {"NUL-only spans vanish, a space stays",
         {span(std::string("\0\0", 2), 0, 700), span(" ", 30, 700)},
         Lines{{" "}}},
        {"no usable spans", {span(std::string("\0", 1), 0, 700)}, Lines{}},
        {"empty", {}, Lines{}},
    };
    for (auto& c : cases)
        EXPECT_EQ(line_texts(group_spans_into_lines(c.spans)), c.expected) << c.name;
}

TEST(SpanLineGrouping, LineBoxCoversItsSpans) {
    const auto lines =
        group_spans_into_lines({span("a", 10, 700, 20, 10), span("b", 40, 699, 30, 12)});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].x, 10);
    EXPECT_EQ(lines[0].y, 700); // the first span's
    EXPECT_EQ(lines[0].width, 60);
    EXPECT_EQ(lines[0].height, 12);
    // A NaN position sorts without breaking the grouping.
    const auto nan_lines = group_spans_into_lines({span("n", NAN, NAN), span("a", 0, 700)});
    EXPECT_EQ(nan_lines.size(), 1u);
}

TEST(PositionalSpans, LineEndHyphensJoinSameSizeLowerCaseContinuations) {
    struct Case {
        std::vector<TextSpan> spans;
        std::vector<std::string> expected;
    } cases[] = {
        {{span("exam-", 0, 700, 30), span("ple", 0, 686, 20)}, {"example"}},
        {{span("exam-", 0, 700), span("Ple", 0, 686)}, {"exam-", "Ple"}},
        {{span("exam-", 0, 700, 20, 10), span("ple", 0, 686, 20, 10.02f)}, {"exam-", "ple"}},
        {{span("a-", 0, 700), span("b-", 0, 690), span("c", 0, 680)}, {"abc"}},
    };
    for (auto& c : cases) {
        join_line_end_hyphens(c.spans);
        std::vector<std::string> texts;
        for (const auto& s : c.spans) texts.push_back(s.text);
        EXPECT_EQ(texts, c.expected);
    }
    std::vector<TextSpan> joined{span("exam-", 5, 700, 30), span("ple", 0, 686, 20)};
    join_line_end_hyphens(joined);
    EXPECT_EQ(joined[0].width, 50);
    EXPECT_EQ(joined[0].x, 5);
}

TEST(PositionalSpans, SpansCentredInARegionAreDroppedBoundsIncluded) {
    std::vector<TextSpan> spans{span("in", 90, 95, 20, 10), span("edge", 0, 0, 0, 0),
                                span("out", 200, 200)};
    const RegionRect regions[] = {{0, 0, 100, 100}};
    drop_spans_in_regions(spans, regions);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].text, "out");
}

TEST(PositionalSpans, FontFamilyAndColour) {
    PageFontNames names{{"F9", "9"}};
    TextSpan s = span("x", 0, 0);
    struct Case {
        std::string font;
        bool mono;
        std::string expected;
    } cases[] = {
        {"ABCDEF+Helvetica", false, "Arial"}, // a standard font by its office family
        {"ABCDEF+Garamond", false, "Garamond"},
        {"ABC+123", false, "Times New Roman"},
        {"ABC+123", true, "Courier New"},
        {"F9", false, "9"}, // a map entry wins even without a letter
        {"", false, "Times New Roman"},
        {"Ünïcode", false, "Ünïcode"},
    };
    for (const auto& c : cases) {
        s.font_name = c.font;
        s.is_monospace = c.mono;
        EXPECT_EQ(resolve_span_font_family(s, names), c.expected) << c.font;
    }
    struct Colour {
        std::array<float, 3> rgb;
        std::optional<std::string> hex;
    } colours[] = {
        {{0, 0, 0}, std::nullopt},  {{1, 1, 1}, "FFFFFF"}, {{1, 0.5f, 0}, "FF8000"},
        {{0.001f, 0, 0}, "000000"}, {{2, 0, 0}, "FF0000"}, {{NAN, 1, 0}, "00FF00"},
    };
    for (const auto& c : colours) {
        s.fill_color = c.rgb;
        EXPECT_EQ(span_color_hex(s), c.hex);
    }
}

TEST(PositionalSpans, SpaceRuleAndPlacement) {
    // The word gap is 0.15 of the larger size, measured the way the line runs: a space a
    // little under a quarter of the size parts words, and a Latin word set smaller inside a
    // right-to-left line is parted from the Arabic to its right by that line's size.
    struct Case {
        TextSpan previous, next;
        std::string_view text, collected;
        bool space;
    } cases[] = {
        {span("Hello", 0, 700), span("World", 22, 700), "World", "Hello", true},
        {span("Hello", 0, 700), span("World", 21.5f, 700), "World", "Hello", false},
        {span("Hello", 0, 700), span("World", 23, 700), "World", "Hello ", false},
        {span("Hello", 0, 700), span("World", 23, 700), "\u00A0World", "Hello", false},
        {span("\u0644\u06D5", 100, 700, 20, 12), span("xepersian", 38, 700, 60, 9), "xepersian",
         "\u0644\u06D5", true},
        {span("\u0644\u06D5", 100, 700, 20, 12), span("xepersian", 38.5f, 700, 60, 9), "xepersian",
         "\u0644\u06D5", false},
        // Where the page's plain text parts two spans closer than that, so does the line: a
        // footnote's number at the head of its note, a change of face after more than half a
        // point; but a reading set beside its East Asian character stays one word with it.
        {span("1", 72, 702, 4, 7), span("METAFONT", 76.3f, 700, 50), "METAFONT", "1", true},
        {in_face(span("the", 0, 700), "CMR10"), in_face(span("color", 21, 700), "CMTT10"), "color",
         "the", true},
        {in_face(span("the", 0, 700), "CMR10"), in_face(span("color", 20.3f, 700), "CMTT10"),
         "color", "the", false},
        {in_face(span("\u7DE3", 0, 700, 12, 12), "Hanja"),
         in_face(span("\uC5F0", 13, 700, 8, 8), "Hangul"), "\uC5F0", "\u7DE3", false},
        // Korean spaces its words as Latin text does: where a Latin word follows a Korean one
        // plain text decides; a particle after a Latin word is parted by the gap alone.
        {in_face(span("\uC218\uB2E8", 0, 700, 20, 10), "Hangul"),
         in_face(span("as", 21.48f, 700, 10, 10), "CMR10"), "as", "\uC218\uB2E8", true},
        {in_face(span("LaTeX", 0, 700, 20, 10), "CMR10"),
         in_face(span("\uC740", 20.7f, 700, 10, 10), "Hangul"), "\uC740", "LaTeX", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(needs_space_between(c.previous, c.next, c.text, c.collected, true), c.space)
            << c.collected << "|" << c.text;

    EXPECT_EQ(emu_x(-10, 612), 0);
    EXPECT_EQ(emu_x(700, 612), 612 * 12700);
    EXPECT_EQ(emu_x(NAN, 612), 0);
    EXPECT_EQ(emu_y(700, 12, 792), (792 - 712) * 12700);
    EXPECT_EQ(emu_y(800, 12, 792), 0);
    EXPECT_EQ(text_box_cx(4), 20 * 12700);
    EXPECT_EQ(text_box_cx(40), 60 * 12700);
    EXPECT_EQ(text_box_cx(0), 16 * 12700);
    EXPECT_EQ(text_box_cy(10, 20), 28 * 12700);
    EXPECT_EQ(picture_extent_points(0.2f), 1.0);
    EXPECT_EQ(trim_nul(std::string_view("\0 a\0", 4)), " a");
}

} // namespace
