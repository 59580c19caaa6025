#include "layout/region_classifier.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "layout/span_fixture.hpp"

namespace {

using kiln_test::make_span;
using pdf_kiln::layout::classify_region;
using pdf_kiln::layout::has_indentation_pattern;
using pdf_kiln::layout::RegionKind;
using pdf_kiln::layout::TextSpan;

std::vector<size_t> all_of(const std::vector<TextSpan>& spans) {
    std::vector<size_t> idx(spans.size());
    std::iota(idx.begin(), idx.end(), 0);
    return idx;
}

RegionKind classify(const std::vector<TextSpan>& spans) {
    return classify_region(spans, all_of(spans));
}

// One span per line, 14 apart, all at x 50 and 200 wide.
std::vector<TextSpan> lines_of(const std::vector<std::string>& texts, float width = 200) {
    std::vector<TextSpan> out;
    for (size_t i = 0; i < texts.size(); ++i)
        out.push_back(make_span(texts[i], 50, 700.0f - 14.0f * float(i), width));
    return out;
}

const std::string kProse = "a line of running prose that fills the column"; // 38 non-space

TEST(RegionClassifierTest, TooLittleMaterialIsUnclassified) {
    EXPECT_EQ(classify(lines_of(std::vector<std::string>(5, kProse))), RegionKind::Unclassified);
    // Six spans, 9 wide in all.
    EXPECT_EQ(classify(lines_of(std::vector<std::string>(6, kProse), 9)), RegionKind::Unclassified);
    // Six spans in five lines: two share a baseline.
    std::vector<TextSpan> five_lines = lines_of(std::vector<std::string>(5, kProse), 90);
    five_lines.push_back(make_span(kProse, 150, 700, 90));
    EXPECT_EQ(classify(five_lines), RegionKind::Unclassified);
    // Indices outside the spans are ignored rather than read.
    const std::vector<TextSpan> six = lines_of(std::vector<std::string>(6, kProse));
    const std::vector<size_t> stray = {0, 1, 2, 3, 4, 99};
    EXPECT_EQ(classify_region(six, stray), RegionKind::Unclassified);
}

TEST(RegionClassifierTest, ShortLinesWinEvenWhenNumbered) {
    std::vector<std::string> texts;
    for (int i = 1; i <= 12; ++i) texts.push_back(std::to_string(i) + ". label"); // ~7-8 chars
    EXPECT_EQ(classify(lines_of(texts)), RegionKind::ShortLines);
}

TEST(RegionClassifierTest, LongWideLinesAreProse) {
    EXPECT_EQ(classify(lines_of(std::vector<std::string>(10, kProse))), RegionKind::Prose);
}

TEST(RegionClassifierTest, NumberedLineMarkers) {
    // Ten long lines, four of them starting with the marker: list-like only when it counts.
    struct Case {
        const char* marker;
        bool numbered;
    };
    const Case cases[] = {
        {"1. ", true},     {"12) ", true}, {"305. ", true}, {"(3) ", true},  {"[4] ", true},
        {"1234. ", false}, {"a. ", false}, {"12", false},   {"(x) ", false}, {" 1. ", false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> texts(10, kProse);
        for (const size_t i : {0, 3, 6, 9}) texts[i] = c.marker + kProse;
        EXPECT_EQ(classify(lines_of(texts)), c.numbered ? RegionKind::ListLike : RegionKind::Prose)
            << '"' << c.marker << '"';
    }
}

TEST(RegionClassifierTest, MarkerOfTheLeftmostSpanDecides) {
    // The line's text is that of its leftmost piece, whichever span opened it.
    std::vector<TextSpan> spans = lines_of(std::vector<std::string>(10, kProse), 120);
    for (size_t i = 0; i < 4; ++i) {
        // The body piece sits 2 lower, so it opens the line; the marker joins it.
        spans.push_back(make_span("7.", 50, spans[i].y, 20));
        spans[i].x = 80;
        spans[i].y -= 2;
    }
    EXPECT_EQ(classify(spans), RegionKind::ListLike);
}

TEST(RegionClassifierTest, WideInternalGapsMakeATable) {
    std::vector<TextSpan> spans;
    for (int i = 0; i < 10; ++i) {
        const float y = 700.0f - 14.0f * float(i);
        if (i % 2 == 0) {
            spans.push_back(make_span("first cell of a long row", 50, y, 60));
            spans.push_back(make_span("second cell of a long row", 200, y, 50)); // gap 90 ≥ 50
        } else {
            spans.push_back(make_span(kProse, 50, y, 200));
        }
    }
    EXPECT_EQ(classify(spans), RegionKind::Tabular);
}

TEST(RegionClassifierTest, FirstLineIndentsMakeItListLike) {
    // Paragraphs of four lines whose first line is indented by twice the line height.
    std::vector<TextSpan> spans;
    for (int i = 0; i < 12; ++i) {
        const bool first = i % 4 == 0;
        spans.push_back(make_span(kProse, first ? 70.0f : 50.0f, 700.0f - 14.0f * float(i),
                                  first ? 180.0f : 200.0f));
    }
    EXPECT_EQ(classify(spans), RegionKind::ListLike);
}

TEST(RegionClassifierTest, SpansJoinALineWithinSixTenthsOfTheLineHeight) {
    // Six spans of short text as three lines of two pieces, then as six lines.
    const auto build = [](float dy) {
        std::vector<TextSpan> spans;
        for (int i = 0; i < 3; ++i) {
            const float y = 700.0f - 40.0f * float(i);
            spans.push_back(make_span("abc", 50, y, 30));
            spans.push_back(make_span("def", 90, y - dy, 30));
        }
        return spans;
    };
    EXPECT_EQ(classify(build(5.0f)), RegionKind::Unclassified); // three lines
    EXPECT_EQ(classify(build(7.0f)), RegionKind::ShortLines);   // six lines
}

TEST(RegionClassifierTest, NonFiniteGeometryDoesNotDerailTheVerdict) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<TextSpan> spans = lines_of(std::vector<std::string>(10, kProse));
    spans.push_back(make_span(kProse, nan, nan, nan));
    spans.push_back(make_span(kProse, 50, 560, nan));
    EXPECT_EQ(classify(spans), RegionKind::Prose);
}

TEST(RegionClassifierTest, IndentationPattern) {
    struct Case {
        std::vector<float> margins;
        bool expected;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 20}, false},                // fewer than six
        {{0, 0, 0, 20, 0, 0, 0, 20}, true},       // a quarter indented by 2 h
        {{0, 0, 0, 0, 0, 0, 0, 20}, false},       // one in eight indented
        {{0, 0, 0, 70, 0, 0, 0, 70}, false},      // 7 h is no indent
        {{0, 20, 20, 20, 20, 20, 20, 20}, false}, // too few flush
        {{5, 5, 5, 13, 5, 5, 5, 13}, true},       // 0.8 h exactly
    };
    for (const Case& c : cases)
        EXPECT_EQ(has_indentation_pattern(c.margins, 10.0f), c.expected)
            << ::testing::PrintToString(c.margins);
}

} // namespace
