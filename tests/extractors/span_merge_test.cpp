// Span merging and the space decision between joined spans, on span lists built by hand. Fonts:
// "Q" has a space glyph 250 units wide (so at size 10 the word gap threshold is 1.25), "W" is
// the uniform 500-unit font, "H" is Helvetica without widths of its own (its metrics are built
// in), "S" a font with neither; any other name is not in the font map, which gives a threshold
// of a quarter of the size.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "extractors/rtl_pieces.hpp"
#include "extractors/space_decision.hpp"
#include "extractors/text.hpp"
#include "extractors/text_fixture.hpp"
#include "log.hpp"

namespace pdf_kiln::extractors {
namespace {

using kiln_test::texts_of;
using Texts = std::vector<std::string>;

TextSpan span_at(std::string text, float x, float width, float size = 10,
                 std::string font = "none") {
    TextSpan s;
    s.text = std::move(text);
    s.font_name = std::move(font);
    s.x = x;
    s.y = 700;
    s.width = width;
    s.height = size;
    s.font_size = size;
    return s;
}

TextExtractor extractor() {
    TextExtractor ex;
    ex.add_font("Q", kiln_test::font_of("<< /Type /Font /Subtype /Type1 /BaseFont /Quarter "
                                        "/FirstChar 32 /LastChar 32 /Widths [250] >>"));
    ex.insert_font("W", kiln_test::uniform_font());
    ex.add_font("H", kiln_test::font_of("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    ex.add_font("S", kiln_test::font_of("<< /Type /Font /Subtype /Type1 /BaseFont /Unlisted >>"));
    return ex;
}

std::vector<TextSpan> merged(std::vector<TextSpan> spans, bool reversed = false) {
    TextExtractor ex = extractor();
    ex.reversed_chars = reversed;
    ex.spans = std::move(spans);
    ex.merge_adjacent_spans();
    return std::move(ex.spans);
}

// A second span `gap` units after a first one that is 5 units wide per byte.
Texts after_gap(std::string first, std::string second, float gap, float size = 10,
                std::string font = "none", std::string second_font = "") {
    const float w1 = 5.0f * float(first.size());
    std::vector<TextSpan> spans{span_at(first, 0, w1, size, font),
                                span_at(second, w1 + gap, 5.0f * float(second.size()), size,
                                        second_font.empty() ? font : second_font)};
    return texts_of(merged(std::move(spans)));
}

TEST(SpanMerge, GapLimitsOfSameStyleSpans) {
    struct Case {
        float gap, size;
        bool joined;
    };
    const Case cases[] = {
        {4.9f, 8, true},   {5.0f, 8, false},  // the limit of 5 must not be reached
        {5.9f, 12, true},  {6.0f, 12, false}, // half the size when that is larger
        {-0.5f, 10, true}, {-0.6f, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("gap {} size {}", c.gap, c.size));
        EXPECT_EQ(after_gap("Ab", "Cd", c.gap, c.size).size(), c.joined ? 1u : 2u);
    }
    // Another line, another writing mode or another marked-content id is never joined.
    std::vector<TextSpan> spans{span_at("a", 0, 5), span_at("b", 6, 5), span_at("c", 12, 5),
                                span_at("d", 18, 5)};
    spans[1].y = 701;
    spans[2].wmode = 1;
    spans[3].mcid = 4;
    EXPECT_EQ(merged(spans).size(), 4u);
}

TEST(SpanMerge, SpacesBetweenJoinedTexts) {
    struct Case {
        const char* name;
        std::string first, second;
        float gap;
        std::string font;
        std::string text;
    };
    const Case cases[] = {
        {"gap wider than the space", "Word", "Next", 2.4f, "Q", "Word Next"},
        {"kerning", "Word", "Next", 1.2f, "Q", "WordNext"},
        // Lower-case letters need half a space more before the gap counts.
        {"inside a word", "wor", "ds", 1.8f, "Q", "words"},
        {"lower-case words", "word", "next", 1.9f, "Q", "word next"},
        // A quarter of the size without the font.
        {"unknown font", "Word", "Next", 2.6f, "none", "Word Next"},
        {"unknown font, narrow", "Word", "Next", 2.4f, "none", "WordNext"},
        // A ligature after f needs a gap half again as wide.
        {"ligature", "of", "fi", 3.375f, "none", "offi"},
        {"no ligature", "of", "on", 3.375f, "none", "of on"},
        {"ligature character", "o", "\uFB01", 3.375f, "none", "o\uFB01"},
        // Amounts and numbers side by side.
        {"currency", "Total", "$5", 0.5f, "Q", "Total $5"},
        {"bracket after number", "12", "(a)", 0.5f, "Q", "12 (a)"},
        {"percent then number", "10%", "20", 0.5f, "Q", "10% 20"},
        {"digits", "12", "34", 0.3f, "none", "1234"},
        // White space already at the seam.
        {"blank at the end", "Word ", "Next", 3, "none", "Word Next"},
        {"blank span", "Word", "   ", 1, "none", "Word   "},
        {"Devanagari mark", "\u0915\u093F", "\u0915", 4, "none", "\u0915\u093F\u0915"},
        {"emoji", "\U0001F600", "Go", 0.1f, "none", "\U0001F600 Go"},
        {"numbers apart", "12", "34", 5, "none", "12.34"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(after_gap(c.first, c.second, c.gap, 10, c.font), Texts{c.text});
    }
}

TEST(SpanMerge, DecimalJoin) {
    // 12 and 34 between 0.4 and 2 sizes apart become one number whatever the fonts.
    EXPECT_EQ(after_gap("12", "34", 4.1f, 10, "Q", "W"), Texts{"12.34"});
    EXPECT_EQ(after_gap("12", "34", 19.9f, 10, "Q", "W"), Texts{"12.34"});
    EXPECT_EQ(after_gap("12", "34", 20, 10, "Q", "W").size(), 2u);
    EXPECT_EQ(after_gap("12", "345", 4.5f, 10, "Q"), Texts{"12 345"});
    EXPECT_EQ(after_gap("1a", "34", 4.5f, 10, "Q"), Texts{"1a 34"});
    log::Capture logs;
    EXPECT_EQ(after_gap("12", "34", 5, 10), Texts{"12.34"});
    EXPECT_EQ(logs.count("Decimal value merge: '12' + '34' -> '12.34' (gap=5.0pt)"), 1u);

    // A fraction that follows its own point, drawn in another font, already is a number; the
    // gap after it parts two table values, and no second point is made up ("18.6 26.5").
    const std::vector<TextSpan> row{
        span_at("18", 0, 10, 10, "W"),   span_at(".", 10, 3, 10, "Q"),
        span_at("6", 13, 5, 10, "W"),    span_at("26", 22.5f, 10, 10, "W"),
        span_at(".", 32.5f, 3, 10, "Q"), span_at("5", 35.5f, 5, 10, "W")};
    EXPECT_EQ(texts_of(merged(row)), (Texts{"18", ".", "6 26", ".", "5"}));
}

TEST(SpanMerge, OverlapAfterAFontWithoutWidths) {
    // Stand-in widths are wider than the glyphs: a small overlap is really a gap.
    EXPECT_EQ(after_gap("word", "Next", -0.4f, 10, "S"), Texts{"word Next"});
    // Widths of the font's own, or the built-in metrics of a standard font, are exact.
    EXPECT_EQ(after_gap("word", "Next", -0.4f, 10, "W"), Texts{"wordNext"});
    EXPECT_EQ(after_gap("word", "Next", -0.4f, 10, "H"), Texts{"wordNext"});
}

TEST(SpanMerge, LettersOfTwoStylesJoinIntoOneWord) {
    std::vector<TextSpan> spans{span_at("T", 0, 6, 10, "Q"), span_at("able", 6, 20, 10, "W")};
    spans[1].font_weight = 700;
    spans[1].is_italic = true;
    auto out = merged(spans);
    ASSERT_EQ(texts_of(out), Texts{"Table"});
    // The longer part's style wins; the size and start stay.
    EXPECT_EQ(out[0].font_name, "W");
    EXPECT_EQ(out[0].font_weight, 700);
    EXPECT_TRUE(out[0].is_italic);
    EXPECT_FLOAT_EQ(out[0].x, 0);
    EXPECT_FLOAT_EQ(out[0].width, 26);
    // A letter of another style a word space away is a word of its own (an italic variable
    // after a word); closer than that it joins.
    EXPECT_EQ(
        texts_of(merged({span_at("subgraph", 0, 40, 10, "Q"), span_at("g", 42.4f, 5, 10, "W")})),
        (Texts{"subgraph", "g"}));
    EXPECT_EQ(texts_of(merged({span_at("T", 0, 6, 10, "Q"), span_at("able", 7.4f, 20, 10, "W")})),
              (Texts{"Table"}));
    // Two words of two fonts are not joined, nor a letter across a CJK seam.
    EXPECT_EQ(texts_of(merged({span_at("Th", 0, 10, 10, "Q"), span_at("ing", 10, 15, 10, "W")})),
              (Texts{"Th", "ing"}));
    EXPECT_EQ(texts_of(merged({span_at("a", 0, 5, 10, "Q"), span_at("\u65E5", 5, 10, 10, "W")})),
              (Texts{"a", "\u65E5"}));
    // Only the size differs: joined while touching.
    EXPECT_EQ(
        texts_of(merged({span_at("Big", 0, 15, 12, "Q"), span_at("ger", 15.5f, 15, 10, "Q")})),
        (Texts{"Bigger"}));
}

// A drop capital stands on the baseline of the third line it begins, beside that line's first
// word: whether it touches, overlaps or nearly touches the word, and in the word's font or
// another, it is not joined to it here (the page layout gives it to the first line). Letters
// of a size with their word still join.
TEST(SpanMerge, DropCapitalStaysApartFromTheWordOnItsBaseline) {
    struct Case {
        const char* name;
        TextSpan letter;
        TextSpan word;
        Texts expected;
    };
    const Case cases[] = {
        {"another font, near",
         span_at("O", 0, 35, 48, "Q"),
         span_at("under", 37.7f, 23, 10, "W"),
         {"O", "under"}},
        {"the same font, touching",
         span_at("O", 0, 35, 48, "W"),
         span_at("under", 35.5f, 23, 10, "W"),
         {"O", "under"}},
        {"overlapping",
         span_at("O", 0, 35, 48, "Q"),
         span_at("under", 33, 23, 10, "W"),
         {"O", "under"}},
        {"a capital of the word's size",
         span_at("O", 0, 7, 10, "Q"),
         span_at("nce", 7.4f, 15, 10, "W"),
         {"Once"}},
        {"a small capital of seven tenths",
         span_at("U", 0, 7, 10, "Q"),
         span_at("NDER", 7.2f, 25, 7, "W"),
         {"UNDER"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(texts_of(merged({c.letter, c.word})), c.expected);
    }
}

TEST(SpanMerge, LineBreakRuleForTinyText) {
    // Below size 2 a span 0.9 lower is still on the line but counts as the next line.
    for (const bool hyphen : {true, false}) {
        std::vector<TextSpan> spans{span_at(hyphen ? "co-" : "co", 0, 3, 1.5f),
                                    span_at("operate", 2.6f, 7, 1.5f)};
        spans[1].y = 699.1f;
        EXPECT_EQ(texts_of(merged(spans)), Texts{hyphen ? "co-operate" : "co operate"});
    }
}

TEST(SpanMerge, WidthsAndGeometryOfTheJoinedSpan) {
    std::vector<TextSpan> spans{span_at("ab", 0, 10, 10), span_at("cd", 11, 10, 12)};
    spans[0].char_widths = {5, 5};
    spans[1].char_widths = {5};
    spans[1].rtl_run = true;
    spans[1].height = 14;
    spans[1].font_size = 10;
    const auto out = merged(spans);
    ASSERT_EQ(texts_of(out), Texts{"abcd"});
    EXPECT_FLOAT_EQ(out[0].width, 21);
    EXPECT_FLOAT_EQ(out[0].height, 14);
    EXPECT_TRUE(out[0].rtl_run);
    EXPECT_EQ(out[0].char_widths, (std::vector<float>{5, 5, 5, 2.5f})); // padded to the text

    // Arabic: the earlier part's widths end where the appended text starts. The widths stay in
    // drawing order while the text reads from the right-hand piece.
    std::vector<TextSpan> arabic{span_at("\u0628\u062A", 0, 10), span_at("\u062B", 12, 5)};
    arabic[0].char_widths = {5, 5};
    arabic[1].char_widths = {5};
    const auto joined = merged(arabic);
    ASSERT_EQ(texts_of(joined), Texts{"\u062B\u0628\u062A"});
    EXPECT_EQ(joined[0].char_widths, (std::vector<float>{5, 7, 5}));

    // Arabic joined after Latin pieces: each join sets the width before the appended text so
    // that the widths before it add up to where it starts (1 more after "d", 2 more after the
    // second Arabic letter).
    std::vector<TextSpan> mixed{span_at("ab", 0, 10), span_at("cd", 10, 10),
                                span_at("\u0628\u062A", 21, 10), span_at("\u062B", 33, 5)};
    mixed[0].char_widths = {4, 6};
    mixed[1].char_widths = {5, 5};
    mixed[2].char_widths = {5, 5};
    mixed[3].char_widths = {5};
    const auto line = merged(mixed);
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].char_widths, (std::vector<float>{4, 6, 5, 6, 5, 7, 5}));
}

TEST(SpanMerge, RightToLeftWordsJoinInReadingOrder) {
    // Three Arabic words of one line, each already in logical order, drawn left to right (the
    // last word leftmost) with word gaps between them: the joined line reads from the right.
    const std::string w1 = "\u0645\u0633\u062A\u0646\u062F", w2 = "\u064A\u062F\u0639\u0645",
                      w3 = "\u0627\u0644\u0643\u062A\u0627\u0628\u0629";
    std::vector<TextSpan> line{span_at(w3, 0, 35), span_at(" ", 35, 3), span_at(w2, 38, 20),
                               span_at(" ", 58, 3), span_at(w1, 61, 25)};
    EXPECT_EQ(texts_of(merged(line)), Texts{w1 + " " + w2 + " " + w3});

    // A Latin word inside the Arabic line keeps its place between its neighbours, and two Latin
    // words keep their own order.
    std::vector<TextSpan> mixed{
        span_at(w2, 0, 20),       span_at(" ", 20, 3), span_at("Xe", 23, 10), span_at(" ", 33, 3),
        span_at("LaTeX", 36, 25), span_at(" ", 61, 3), span_at(w1, 64, 25)};
    EXPECT_EQ(texts_of(merged(mixed)), Texts{w1 + " Xe LaTeX " + w2});
}

TEST(SpanMerge, LogicalOrderOfPieces) {
    const std::string a = "\u05D0\u05D1", b = "\u05D2\u05D3", c = "\u05D4\u05D5";
    struct Case {
        const char* name;
        std::vector<std::string> pieces; // drawing order, left to right
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"latin only", {"one", " ", "two"}, std::nullopt},
        {"single hebrew piece", {a}, std::nullopt},
        // The blank of a word gap drawn right of the line's only word comes first in reading.
        {"hebrew word and the gap right of it", {a, " "}, " " + a},
        {"hebrew word and the gap left of it", {" ", a}, a + " "},
        {"latin word and a gap", {"one", " "}, std::nullopt},
        {"hebrew words", {c, " ", b, " ", a}, a + " " + b + " " + c},
        {"a space kept with its piece", {c + " ", b}, b + " " + c},
        {"number between hebrew words", {b, " ", "1948", " ", a}, a + " 1948 " + b},
        {"english line with two hebrew words",
         {"see", " ", b, " ", a, " ", "here"},
         "see " + a + " " + b + " here"},
        {"english line with one hebrew word", {"see", " ", a, " ", "here"}, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string text;
        std::vector<size_t> starts;
        for (const std::string& p : k.pieces) {
            starts.push_back(text.size());
            text += p;
        }
        EXPECT_EQ(logical_order_of_pieces(text, starts), k.expected);
    }
}

TEST(SpaceDecisions, SourcesAndConfidence) {
    TextExtractor ex = extractor();
    const TextSpan word = span_at("Word", 0, 20, 10, "Q");
    const auto decide = [&](const TextSpan& cur, float gap) {
        return ex.decide_space(word, cur, gap, gap);
    };
    SpaceDecision d = decide(span_at("Next", 22.4f, 20, 10, "Q"), 2.4f);
    EXPECT_TRUE(d.insert);
    EXPECT_EQ(d.source, SpaceDecisionSource::GeometricGap);
    EXPECT_FLOAT_EQ(d.confidence, 0.95f);
    // Past half the size the boundary detector sees the gap too.
    d = decide(span_at("Next", 26, 20, 10, "Q"), 6);
    EXPECT_EQ(d.source, SpaceDecisionSource::WordBoundaryAnalysis);
    EXPECT_FLOAT_EQ(d.confidence, 0.85f);
    d = decide(span_at(" Next", 22, 20, 10, "Q"), 2);
    EXPECT_FALSE(d.insert);
    EXPECT_EQ(d.source, SpaceDecisionSource::AlreadyPresent);
    d = decide(span_at("Next", 21, 20, 10, "Q"), 1);
    EXPECT_FALSE(d.insert);
    EXPECT_EQ(d.source, SpaceDecisionSource::NoSpace);
    EXPECT_FLOAT_EQ(d.confidence, 1.0f);

    // Arabic letters of reversed text never get a space between them; the source stays.
    const TextSpan beh = span_at("\u0628", 0, 5), teh = span_at("\u062A", 9, 5);
    EXPECT_TRUE(ex.decide_space(beh, teh, 4, 4).insert);
    ex.reversed_chars = true;
    d = ex.decide_space(beh, teh, 4, 4);
    EXPECT_FALSE(d.insert);
    EXPECT_EQ(d.source, SpaceDecisionSource::GeometricGap);
}

TEST(SpaceDecisions, MonospaceFontNames) {
    for (const char* name :
         {"CourierNewPSMT", "DejaVuSansMono", "ABCDEF+CMTT10", "LMMono10", "Fira Code", "OCR A",
          "Letter Gothic Std", "TERMINAL", "\u00C9tude-Mono"})
        EXPECT_TRUE(is_monospace_font_name(name)) << name;
    for (const char* name : {"Helvetica", "Times-Roman", "OCRB", "CMR10", "Monotype\u00C9"})
        EXPECT_EQ(is_monospace_font_name(name), std::string(name).starts_with("Mono")) << name;
}

} // namespace
} // namespace pdf_kiln::extractors
