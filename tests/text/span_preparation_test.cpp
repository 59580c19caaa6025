/*
 * Checks the repairs made to a page's spans before they are joined into text: dropping spans that
 * carry no body text, putting right-to-left text into reading order, and attaching small raised or
 * lowered digits to their words. Each repair edits the vector in place, so a test builds spans,
 * makes one call and compares the texts left, in order.
 */
#include "text/span_preparation.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "layout/span_fixture.hpp"

namespace {

using kiln_test::make_span;
using kiln_test::span_texts;
using namespace pdf_kiln::text;
using Texts = std::vector<std::string>;

TEST(SpanPreparationTest, ArtifactsAndBrokenBoxesGo) {
    std::vector<TextSpan> spans{make_span("Header", 0, 700, 50), make_span("Body", 0, 600, 50),
                                make_span("Bad", NAN, 500, 50),
                                make_span("Wide", 0, 400, INFINITY)};
    // The box here is finite, so the artifact kind is the ground for dropping this span; the last
    // two go for a NaN position and an infinite width.
    spans[0].artifact_kind = pdf_kiln::extractors::ArtifactKind::Header;
    prepare_spans_for_assembly(spans);
    EXPECT_EQ(span_texts(spans), Texts{"Body"});
}

TEST(SpanPreparationTest, RightToLeftRepairs) {
    // Five presentation-form letters with an inner space are reversed; without it, not.
    std::vector<TextSpan> arabic{make_span("\uFE8D\uFEDF \uFECB\uFEAE\uFE91", 0, 0, 50),
                                 make_span("\uFE8D\uFEDF\uFECB\uFEAE\uFE91", 0, 20, 50),
                                 make_span("\uFE8D \uFEDF", 0, 40, 50)};
    // The third span has the inner space but only two letters, too few to be reversed.
    reverse_visual_arabic_spans(arabic);
    EXPECT_EQ(span_texts(arabic), (Texts{"\uFE91\uFEAE\uFECB \uFEDF\uFE8D",
                                         "\uFE8D\uFEDF\uFECB\uFEAE\uFE91", "\uFE8D \uFEDF"}));

    // Hebrew spans of one baseline in drawing order come out reversed; Latin ends a run.
    std::vector<TextSpan> hebrew{make_span("א", 0, 0, 5),  make_span("ב", 10, 0.5f, 5),
                                 make_span("ג", 20, 0, 5), make_span("x", 30, 0, 5),
                                 make_span("ד", 40, 0, 5), make_span(" ", 50, 0, 5)};
    // The middle baseline is half a unit off and still counts as the same line. After the Latin
    // span a new run starts with a single letter, so nothing there changes places.
    reverse_rtl_span_runs(hebrew);
    EXPECT_EQ(span_texts(hebrew), (Texts{"ג", "ב", "א", "x", "ד", " "}));

    // Five one-letter Arabic spans become one, last letter first.
    std::vector<TextSpan> letters;
    for (int i = 0; i < 5; ++i)
        letters.push_back(make_span(std::string(i % 2 ? "ب" : "ا"), 10.0f * float(i), 0, 8));
    letters.push_back(make_span("tail", 100, 0, 20));
    merge_split_arabic_letters(letters);
    // Stops the test before the indexing below if the count is wrong; two means the Latin tail
    // stayed separate.
    ASSERT_EQ(letters.size(), 2u);
    EXPECT_EQ(letters[0].text, "ابابا");
    // The merged box spans from the first letter's start at 0 to the last one's end, 40 + 8 = 48.
    EXPECT_FLOAT_EQ(letters[0].width, 48.0f);
}

TEST(SpanPreparationTest, ScriptMarkersAttachToTheirWords) {
    auto marker = [](std::string text, float x, float y, float size, float rise = 0) {
        // The anchor's box ends at x 10, so a marker at 10.5 leaves a gap of 0.5.
        TextSpan s = make_span(std::move(text), x, y, 4, size);
        s.rise_ratio = rise;
        return s;
    };
    struct Case {
        const char* anchor;
        TextSpan mark;
        Texts expected;
    } cases[] = {
        {"x", marker("2", 10.5f, 104, 12, 0.3f), {"x2"}},       // raised, within a quarter size
        {"CO", marker("2", 10.5f, 98, 7), {"CO2"}},             // small and lowered
        {"mc", marker("2", 10.5f, 104, 12, 0.3f), {"mc", "2"}}, // two lowercase letters
        {"word", marker("12", 10.5f, 104, 7), {"word", "12"}},  // ordinary word
        {"NASA", marker("12", 10.5f, 104, 7), {"NASA12"}},      // capitals accept it
        {"A", marker("1,2", 10.5f, 100, 7), {"A1,2"}},          // tight: digits and commas
        {"A", marker("1,2,", 10.5f, 100, 7), {"A", "1,2,"}},    // ends with a comma
    };
    for (Case& c : cases) {
        std::vector<TextSpan> spans{make_span(c.anchor, 0, 100, 10, 12), c.mark};
        attach_script_markers(spans);
        EXPECT_EQ(span_texts(spans), c.expected) << c.anchor << " + " << c.mark.text;
    }
    // A comma between digits is required here, yet plain "12" still attaches to "NASA" above, so
    // this test is not the only way in.
    EXPECT_TRUE(is_comma_separated_digits("1,2"));
    EXPECT_FALSE(is_comma_separated_digits("12"));
    EXPECT_FALSE(is_comma_separated_digits(",12"));
}

} // namespace
