// The text extractor's operator machine, text showing and span emission, driven by content run
// through the extractor operator by operator. F1 is a simple font whose codes are all 500 units
// wide, so at size 10 every character advances 5 units.
#include "extractors/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/document.hpp"
#include "extractors/text_fixture.hpp"
#include "fonts/cmap.hpp"
#include "log.hpp"
#include "source.hpp"
#include "support/pdf_builder.hpp"

namespace pdf_kiln::extractors {
namespace {

using kiln_test::extractor_with_f1;
using kiln_test::run_content;
using kiln_test::texts_of;
using Texts = std::vector<std::string>;

// ---- TJ arrays ------------------------------------------------------------------------------

TEST(TextShowing, TjArraysSplitAtWordGapsWithOneSpaceSpan) {
    struct Case {
        const char* array;
        Texts texts;
        std::vector<bool> offset_semantic;
    };
    const Case cases[] = {
        {"[(Hello) -500 (World)]", {"Hello", " ", "World"}, {false, true, false}},
        {"[(A) -50 (B)]", {"AB"}, {false}},
        {"[(Hello) -120 (World)]", {"HelloWorld"}, {false}}, // at the threshold: kerning
        {"[(Hello) -121 (World)]", {"Hello", " ", "World"}, {false, true, false}},
        {"[(Hello ) -500 (World)]", {"Hello ", "World"}, {false, false}},
        {"[(Hello) -500 ( World)]", {"Hello", " World"}, {false, false}},
        {"[(Hello) -500]", {"Hello", " "}, {false, true}},
        {"[-500 (Hello)]", {" ", "Hello"}, {true, false}},
        {"[(a) -500 -500 (b)]", {"a", " ", " ", "b"}, {false, true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.array);
        TextExtractor ex = extractor_with_f1();
        const auto spans = run_content(ex, std::string("BT /F1 10 Tf ") + c.array + " TJ ET");
        EXPECT_EQ(texts_of(spans), c.texts);
        for (size_t i = 0; i < spans.size() && i < c.offset_semantic.size(); ++i)
            EXPECT_EQ(spans[i].offset_semantic, c.offset_semantic[i]) << i;
    }
}

TEST(TextShowing, TjArrayGeometry) {
    TextExtractor ex = extractor_with_f1();
    const auto spans = run_content(
        ex, "BT /F1 10 Tf 3 Tw 72 700 Td [(Hello) -500 (World)] TJ [(A) -50 (B)] TJ ET");
    ASSERT_EQ(texts_of(spans), (Texts{"Hello", " ", "World", "AB"}));
    // The space span starts where the gap starts and is a blank of the current word spacing.
    EXPECT_FLOAT_EQ(spans[0].x, 72);
    EXPECT_FLOAT_EQ(spans[0].width, 25);
    EXPECT_FLOAT_EQ(spans[1].x, 97);
    EXPECT_FLOAT_EQ(spans[1].y, 700);
    EXPECT_FLOAT_EQ(spans[1].width, 3 + 10 * 0.25f);
    EXPECT_FLOAT_EQ(spans[1].height, 10);
    EXPECT_FLOAT_EQ(spans[2].x, 102);
    // Kerning moves B but is not part of the span's width.
    EXPECT_FLOAT_EQ(spans[3].x, 127);
    EXPECT_FLOAT_EQ(spans[3].width, 10);
    EXPECT_EQ(spans[3].char_widths, (std::vector<float>{5, 5}));
    for (size_t i = 0; i < spans.size(); ++i) EXPECT_EQ(spans[i].sequence, i);
    // TJ spans keep the spacing of the text state.
    EXPECT_FLOAT_EQ(spans[0].word_spacing, 3);
}

TEST(TextShowing, TjStringsAccumulateUntilThePositionJumps) {
    TextExtractor ex = extractor_with_f1();
    auto spans = run_content(ex, "BT /F1 10 Tf 1 Tc 50 Tz 72 700 Td (Hello) Tj ( World) Tj ET");
    ASSERT_EQ(texts_of(spans), Texts{"Hello World"});
    // (5 + 1) × 0.5 per character; buffered spans carry no spacing of their own.
    EXPECT_FLOAT_EQ(spans[0].width, 11 * 3);
    EXPECT_EQ(spans[0].char_widths.size(), 11u);
    EXPECT_FLOAT_EQ(spans[0].char_spacing, 0);
    EXPECT_FLOAT_EQ(spans[0].word_spacing, 0);
    EXPECT_FLOAT_EQ(spans[0].horizontal_scaling, 100);

    spans = run_content(ex, "BT /F1 10 Tf (ab) Tj 0 -12 Td (cd) Tj ET");
    EXPECT_EQ(texts_of(spans), (Texts{"ab", "cd"}));
}

TEST(TextShowing, WordSpacingOnlyForASingleByteSpace) {
    TextExtractor ex = extractor_with_f1();
    const auto spans = run_content(ex, "BT /F1 10 Tf 4 Tw (a b) Tj ET");
    EXPECT_FLOAT_EQ(spans.at(0).width, 15 + 4);
    EXPECT_EQ(spans[0].char_widths, (std::vector<float>{5, 9, 5}));
}

TEST(TextShowing, LongStringsAreCutAndTjStatisticsStayBounded) {
    TextExtractor ex = extractor_with_f1();
    auto spans = run_content(ex, "BT /F1 10 Tf (" + std::string(40000, 'x') + ") Tj ET");
    EXPECT_EQ(spans.at(0).text.size(), kMaxShownBytes);

    std::string array = "[(a)";
    for (int i = 0; i < 12000; ++i) array += " -1";
    spans = run_content(ex, "BT /F1 10 Tf " + array + "] TJ ET");
    EXPECT_EQ(ex.tj_offsets.size(), kMaxTjOffsets);
    EXPECT_EQ(ex.tj_offset_stats_count, kMaxTjOffsets);
    EXPECT_DOUBLE_EQ(ex.tj_offset_sum, -10000.0);
    EXPECT_DOUBLE_EQ(ex.tj_offset_sum_squares, 10000.0);
    // The numbers past the sample still move the text position: 12,000 × 0.01.
    EXPECT_NEAR(ex.graphics_states.top().text_matrix.e, 5 + 120, 0.05);
}

TEST(TextShowing, AdaptiveThresholdFollowsSpaceWidthAndSpread) {
    TextExtractionConfig config;
    config.adaptive_tj_threshold = true;
    TextExtractor ex = extractor_with_f1(config);
    run_content(ex, "BT /F1 10 Tf ET");
    // size 10 × space width 500 × 0.1 / 1000
    EXPECT_FLOAT_EQ(ex.tj_gap_threshold(), -0.5f);
    run_content(ex, "BT [(a) -1 (b) -1 (c)] TJ ET"); // even gaps: not justified
    EXPECT_FLOAT_EQ(ex.tj_gap_threshold(), -0.5f);
    run_content(ex, "BT [(a) -100 (b) -1 (c)] TJ ET"); // spread gaps: justified, tripled
    EXPECT_FLOAT_EQ(ex.tj_gap_threshold(), -1.5f);
}

TEST(TextShowing, ShowingWithoutAFont) {
    TextExtractor ex;
    log::Capture logs;
    const auto spans = run_content(ex, "BT <41E9> Tj ET");
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].text, "A\u00e9");
    EXPECT_EQ(spans[0].font_name, "Unknown");
    // Default size 12, glyphs 500 units wide.
    EXPECT_FLOAT_EQ(spans[0].width, 12);
    EXPECT_EQ(logs.count(log::Level::Warn, "No font provided for 2 bytes"), 1u);
}

// ---- Positioning ----------------------------------------------------------------------------

TEST(TextOperators, PositioningOperatorsPlaceTheNextSpan) {
    struct Case {
        const char* content;
        float x, y, font_size;
    };
    const Case cases[] = {
        {"BT /F1 10 Tf 10 20 Td (a) Tj ET", 10, 20, 10},
        {"BT /F1 10 Tf 10 20 Td (a) Tj ET BT (b) Tj ET", 0, 0, 10}, // BT resets
        {"BT /F1 10 Tf 10 20 Td (a) Tj ET (b) Tj", 15, 20, 10},     // ET does not
        {"BT /F1 10 Tf 0 -14 TD T* (a) Tj ET", 0, -28, 10},         // TD sets the leading
        {"BT /F1 10 Tf 14 TL 100 700 Td T* (a) Tj ET", 100, 686, 10},
        {"BT /F1 10 Tf 14 TL 100 700 Td (a) ' ET", 100, 686, 10},
        {"BT /F1 10 Tf 1 0 0 1 50 60 Tm 5 5 Td (a) Tj ET", 55, 65, 10},
        {"2 0 0 2 10 20 cm BT /F1 10 Tf 5 5 Td (a) Tj ET", 20, 30, 20},
        {"q 2 0 0 2 0 0 cm Q BT /F1 10 Tf (a) Tj ET", 0, 0, 10},
        {"BT /F1 10 Tf 0 1 -1 0 100 100 Tm (a) Tj ET", 100, 100, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        TextExtractor ex = extractor_with_f1();
        const auto spans = run_content(ex, c.content);
        ASSERT_FALSE(spans.empty());
        EXPECT_FLOAT_EQ(spans.back().x, c.x);
        EXPECT_FLOAT_EQ(spans.back().y, c.y);
        EXPECT_FLOAT_EQ(spans.back().font_size, c.font_size);
    }
}

TEST(TextOperators, SpacedQuoteSetsSpacingAndShowsOnTheNextLine) {
    TextExtractor ex = extractor_with_f1();
    const auto spans = run_content(ex, "BT /F1 10 Tf 14 TL 2 0.5 (a b) \" ET");
    EXPECT_FLOAT_EQ(ex.graphics_states.top().word_spacing, 2);
    EXPECT_FLOAT_EQ(ex.graphics_states.top().char_spacing, 0.5f);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_FLOAT_EQ(spans[0].y, -14);
    EXPECT_FLOAT_EQ(spans[0].width, 3 * 5.5f + 2);
}

TEST(TextOperators, TextMatrixContinuationOnOneBaseline) {
    struct Case {
        const char* second_tm;
        Texts texts;
    };
    // The first span begins at [1 0 0 1 50 700.3] with Tfs 12 and "ab" ends at 62: a Tm further
    // along the same baseline (within max(0.5, 6) of it) that leaves less than a word gap
    // (0.12 of the size, 1.44) continues the span; a wider gap starts a new word.
    const Case cases[] = {
        {"1 0 0 1 62 700 Tm", {"abcd"}},       {"1 0 0 1 63.4 700 Tm", {"abcd"}},
        {"1 0 0 1 58 700 Tm", {"abcd"}},       {"1 0 0 1 63.5 700 Tm", {"ab", "cd"}},
        {"1 0 0 1 100 700 Tm", {"ab", "cd"}},  {"1 0 0 1 62 693 Tm", {"ab", "cd"}},
        {"1 0 0 1 40 700.3 Tm", {"ab", "cd"}}, {"1 0 0.1 1 62 700.3 Tm", {"ab", "cd"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second_tm);
        TextExtractor ex = extractor_with_f1();
        const auto spans =
            run_content(ex, std::string("BT /F1 12 Tf 1 0 0 1 50 700.3 Tm (ab) Tj ") + c.second_tm +
                                " (cd) Tj ET");
        EXPECT_EQ(texts_of(spans), c.texts);
    }
    TextExtractor ex = extractor_with_f1();
    auto spans = run_content(ex, "BT /F1 12 Tf 1 0 0 1 50 700.3 Tm (ab) Tj 1 0 0 1 62.5 700 Tm "
                                 "(cd) Tj ET");
    EXPECT_FLOAT_EQ(spans.at(0).width, 12.5f + 12); // the jump, then cd

    // A scaled text matrix: the jump of 11 units is 1.1 units of text space, 0.1 past "ab", so
    // the span ends where cd ends (111 + 2 × 0.5 × 10).
    spans = run_content(ex, "BT /F1 1 Tf 10 0 0 10 100 700 Tm (ab) Tj 10 0 0 10 111 700 Tm (cd) "
                            "Tj ET");
    ASSERT_EQ(texts_of(spans), Texts{"abcd"});
    EXPECT_FLOAT_EQ(spans[0].x + spans[0].width, 121);
    // The same jump of 20 units leaves a gap of a whole size: two words.
    spans = run_content(ex, "BT /F1 1 Tf 10 0 0 10 100 700 Tm (ab) Tj 10 0 0 10 120 700 Tm (cd) "
                            "Tj ET");
    EXPECT_EQ(texts_of(spans), (Texts{"ab", "cd"}));

    ex.tm_continuation = false;
    spans = run_content(ex, "BT /F1 12 Tf 1 0 0 1 50 700 Tm (ab) Tj 1 0 0 1 62 700 Tm (cd) Tj ET");
    EXPECT_EQ(texts_of(spans), (Texts{"ab", "cd"}));
}

// Generators that place every word with its own Tm on one baseline: each word is a span of its
// own, and the page's text has the words apart.
TEST(TextOperators, WordsPlacedByTextMatrixStayApart) {
    TextExtractor ex = extractor_with_f1();
    const auto spans = run_content(ex, "BT /F1 12 Tf 1 0 0 1 72 700 Tm (Total) Tj 1 0 0 1 150 700 "
                                       "Tm (amount) Tj 1 0 0 1 250 700 Tm (due) Tj ET");
    EXPECT_EQ(texts_of(spans), (Texts{"Total", "amount", "due"}));
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_FLOAT_EQ(spans[1].x, 150);
    EXPECT_FLOAT_EQ(spans[2].x, 250);
}

TEST(TextOperators, ScaledTextMatrixGivesPageWidth) {
    TextExtractor ex = extractor_with_f1();
    const auto spans = run_content(ex, "BT /F1 10 Tf 2 0 0 2 0 0 Tm (a) Tj ET");
    EXPECT_FLOAT_EQ(spans.at(0).width, 10);
    EXPECT_FLOAT_EQ(spans[0].font_size, 20);
    EXPECT_EQ(spans[0].char_widths, std::vector<float>{10});
}

TEST(TextOperators, FontSelection) {
    TextExtractor ex = extractor_with_f1();
    // The same font and size again changes nothing and keeps the pending span.
    EXPECT_EQ(texts_of(run_content(ex, "BT /F1 10 Tf (a) Tj /F1 10 Tf (b) Tj ET")), Texts{"ab"});
    EXPECT_EQ(texts_of(run_content(ex, "BT /F1 10 Tf (a) Tj /F1 12 Tf (b) Tj ET")),
              (Texts{"a", "b"}));
    // A name without a loaded font keeps its resource name.
    auto spans = run_content(ex, "BT /F9 10 Tf (a) Tj ET");
    EXPECT_EQ(spans.at(0).font_name, "F9");
    EXPECT_EQ(ex.current_font, nullptr);

    // Q on a one-entry stack keeps the state and reselects its font; a real Q restores the
    // outer state's (absent) font.
    const SharedFont f1 = ex.fonts.at("F1");
    spans = run_content(ex, "BT /F1 10 Tf (a) Tj Q (b) Tj ET");
    EXPECT_EQ(texts_of(spans), (Texts{"a", "b"}));
    EXPECT_EQ(ex.graphics_states.depth(), 1u);
    EXPECT_EQ(ex.current_font, f1);
    TextExtractor fresh = extractor_with_f1();
    run_content(fresh, "q BT /F1 10 Tf ET Q");
    EXPECT_EQ(fresh.current_font, nullptr);
}

// ---- Marked content -------------------------------------------------------------------------

TEST(MarkedContent, ActualTextReplacesTheGlyphsOnce) {
    TextExtractor ex = extractor_with_f1();
    auto spans =
        run_content(ex, "/Span <</MCID 4 /ActualText (fi)>> BDC BT /F1 10 Tf (f) Tj (i) Tj "
                        "(x) Tj 14 TL (zz) ' ET EMC");
    EXPECT_EQ(texts_of(spans), (Texts{"fi", "zz"}));
    EXPECT_FLOAT_EQ(spans[0].width, 15); // advanced over all three strings
    EXPECT_TRUE(ex.mcid_texts.contains(4));

    // A TJ emits the ActualText as a span of its own; each sequence emits its text again.
    spans =
        run_content(ex, "/Span <</ActualText <FEFF00660066>>> BDC BT /F1 10 Tf [(f) -20 (f)] TJ "
                        "ET EMC /Span <</ActualText (ff)>> BDC BT [(f) (f)] TJ ET EMC");
    EXPECT_EQ(texts_of(spans), (Texts{"ff", "ff"}));
    // The text position still moved over the replaced glyphs.
    EXPECT_FLOAT_EQ(ex.graphics_states.top().text_matrix.e, 10);
}

TEST(MarkedContent, MarkedContentIdsNest) {
    TextExtractor ex = extractor_with_f1();
    const auto spans =
        run_content(ex, "/P <</MCID 1>> BDC /Span <</MCID 2>> BDC BT /F1 10 Tf (a) Tj "
                        "ET EMC BT (b) Tj ET EMC BT (c) Tj ET");
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].mcid, 2u);
    EXPECT_EQ(spans[1].mcid, 1u);
    EXPECT_EQ(spans[2].mcid, std::nullopt);

    // An EMC with nothing open clears the id and changes no flag.
    ex.current_mcid = 7;
    ex.in_artifact = true;
    run_content(ex, "EMC");
    EXPECT_EQ(ex.current_mcid, std::nullopt);
    EXPECT_TRUE(ex.in_artifact);
}

TEST(MarkedContent, ArtifactsAreMarkedNotDropped) {
    struct Case {
        const char* properties;
        ArtifactKind kind;
    };
    const Case cases[] = {
        {"/Type /Pagination /Subtype /Page", ArtifactKind::PageNumber},
        {"/Type /Pagination /Subtype /PageNumber", ArtifactKind::PageNumber},
        {"/Type /PAGINATION /Subtype /FOOTER", ArtifactKind::Footer},
        {"/Type /Pagination", ArtifactKind::Other},
        {"/Subtype /Watermark", ArtifactKind::Watermark},
        {"/Subtype /Page", ArtifactKind::None},
        {"/Type /Header", ArtifactKind::None},
        {"/Type /Layout /Subtype /Header", ArtifactKind::Layout},
        {"/Type /Page", ArtifactKind::Page},
        {"/Type /Background", ArtifactKind::Background},
        {"/Type (Pagination) /Subtype /Header",
         ArtifactKind::Header}, // a string type counts as absent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.properties);
        TextExtractor ex = extractor_with_f1();
        const auto spans = run_content(ex, std::string("/Artifact <<") + c.properties +
                                               ">> BDC BT /F1 10 Tf (1) Tj ET EMC");
        ASSERT_EQ(spans.size(), 1u);
        EXPECT_EQ(spans[0].artifact_kind, c.kind);
    }

    // The innermost entry that has a kind gives it; a BMC artifact has none.
    TextExtractor ex = extractor_with_f1();
    const auto spans =
        run_content(ex, "/Artifact <</Subtype /Footer>> BDC /Span BMC BT /F1 10 Tf "
                        "(a) Tj ET EMC EMC /Artifact BMC BT (b) Tj ET EMC BT (c) Tj ET");
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].artifact_kind, ArtifactKind::Footer);
    EXPECT_EQ(spans[1].artifact_kind, ArtifactKind::None);
    EXPECT_EQ(spans[2].artifact_kind, ArtifactKind::None);
    EXPECT_FALSE(ex.in_artifact);

    run_content(ex, "/ReversedChars BMC EMC");
    EXPECT_TRUE(ex.reversed_chars);
}

TEST(MarkedContent, DepthIsBoundedAndEveryEmcClosesItsOwnSequence) {
    TextExtractor ex = extractor_with_f1();
    std::string content = "/PlacedPDF BMC ";
    for (int i = 0; i < 300; ++i) content += "/Span <</MCID 9>> BDC ";
    auto ops = content::parse_content_stream(as_bytes(content));
    for (auto& op : ops) ASSERT_TRUE(ex.execute_operator(std::move(op)));
    EXPECT_EQ(ex.marked_content_stack.size(), kMaxMarkedContentDepth);

    content.clear();
    for (int i = 0; i < 300; ++i) content += "EMC ";
    // Still inside PlacedPDF: suppressed. Its own EMC ends that, and extra EMCs do nothing.
    content += "BT /F1 10 Tf (a) Tj ET EMC BT (b) Tj ET EMC EMC EMC";
    const auto spans = run_content(ex, content);
    EXPECT_EQ(texts_of(spans), Texts{"b"});
    EXPECT_EQ(spans[0].sequence, 1u);
    EXPECT_TRUE(ex.marked_content_stack.empty());
    EXPECT_FALSE(ex.in_placed_pdf);
}

TEST(MarkedContent, PlacedPdfTextIsKeptOnlyWhenItDominates) {
    for (const bool dominant : {false, true}) {
        TextExtractor ex = extractor_with_f1();
        ex.placed_pdf_dominant = dominant;
        const auto spans =
            run_content(ex, "/PlacedPDF BMC BT /F1 10 Tf (a) Tj ET EMC BT (b) Tj ET");
        EXPECT_EQ(texts_of(spans), (dominant ? Texts{"a", "b"} : Texts{"b"}));
        EXPECT_EQ(spans.back().sequence, 1u);
    }
}

// A document with optional-content groups and a resource dictionary naming them.
class OptionalContentDoc : public ::testing::Test {
protected:
    void SetUp() override {
        kiln_test::PdfBuilder b;
        kiln_test::add_simple_pages(b, 1);
        b.object(10, "<< /Type /OCG /Name (Off) >>");
        b.object(11, "<< /Type /OCG /Name <FEFF004F006E> >>"); // "On" in UTF-16
        b.object(12, "<< /Type /OCMD /OCGs [10 0 R 11 0 R] >>");
        b.object(13, "<< /Type /OCMD /OCGs [10 0 R 11 0 R] /P /AllOn >>");
        b.object(14, "<< /Type /OCMD /VE [/Not 10 0 R] /P /AllOff >>");
        b.object(15, "<< /Type /OCMD /VE [/And 11 0 R 10 0 R] >>");
        b.object(20, "<< /Properties << /Off 10 0 R /On 11 0 R /AnyOn 12 0 R /AllOn 13 0 R "
                     "/NotOff 14 0 R /AndBoth 15 0 R >> /ColorSpace 21 0 R >>");
        b.object(21, "<< /CS0 [/Separation /Spot1 /DeviceCMYK null] /CS1 [/DeviceN [/Cyan "
                     "/Spot1] /DeviceCMYK null] /CS2 [/Separation /Other /DeviceCMYK null] >>");
        b.finish_classic();
        auto d = PdfDocument::open(PdfSource::memory(b.data()));
        ASSERT_TRUE(d);
        doc_ = std::move(*d);
    }

    TextExtractor extractor() {
        TextExtractor ex = extractor_with_f1();
        ex.document = doc_.get();
        ex.resources = Object::reference(20, 0);
        return ex;
    }

    std::unique_ptr<PdfDocument> doc_;
};

TEST_F(OptionalContentDoc, HiddenLayersDropSpansButKeepTheirSequenceNumbers) {
    const std::string content =
        "BT /F1 10 Tf /OC /On BDC (a) Tj EMC /OC /Off BDC (b) Tj EMC /OC /AnyOn BDC (c) Tj EMC "
        "/OC /AllOn BDC (d) Tj EMC /OC /NotOff BDC (e) Tj EMC /OC /AndBoth BDC (f) Tj EMC "
        "/OC <</Type /OCG /Name (Off)>> BDC [(g) -500 (h)] TJ EMC (i) Tj ET";
    TextExtractor ex = extractor();
    ex.set_hidden_ocgs({"Off"});
    auto spans = run_content(ex, content);
    EXPECT_EQ(texts_of(spans), (Texts{"a", "c", "e", "i"}));
    std::vector<uint64_t> seq;
    for (const auto& s : spans) seq.push_back(s.sequence);
    EXPECT_EQ(seq, (std::vector<uint64_t>{0, 2, 4, 9})); // g, the gap blank and h used 6-8

    // Nothing hidden: everything shows.
    TextExtractor all = extractor();
    spans = run_content(all, content);
    EXPECT_EQ(spans.size(), 10u);
}

TEST_F(OptionalContentDoc, ExcludedInksSuppressTextWhileTheyFill) {
    TextExtractor ex = extractor();
    ex.set_excluded_inks({"Spot1"});
    const auto spans = run_content(
        ex, "/CS0 cs BT /F1 10 Tf (a) Tj ET 0 g BT (b) Tj ET /DeviceGray cs q /CS1 cs BT (c) Tj "
            "ET Q BT (d) Tj ET /CS0 cs 1 sc BT (e) Tj ET 0 0 0 1 k BT (f) Tj ET /CS2 cs BT (g) Tj "
            "ET");
    EXPECT_EQ(texts_of(spans), (Texts{"b", "d", "f", "g"}));
}

// ---- Colour ---------------------------------------------------------------------------------

TEST(TextColor, FillColourFollowsTheColourSpace) {
    struct Case {
        const char* ops;
        std::array<float, 3> rgb;
    };
    const Case cases[] = {
        {"0.5 sc", {0.5f, 0.5f, 0.5f}},
        {"0.1 0.2 0.3 rg", {0.1f, 0.2f, 0.3f}},
        {"0.4 g", {0.4f, 0.4f, 0.4f}},
        {"0.5 0 0 0.8 k", {0, 0.2f, 0.2f}},
        {"/CS0 cs 0.2 0.4 0.6 sc", {0.2f, 0.4f, 0.6f}},
        {"/CS0 cs 1 0 0 0 sc", {0, 1, 1}},
        {"/Indexed cs 5 sc", {5, 5, 5}},
        {"/Separation cs 0.25 sc", {0.75f, 0.75f, 0.75f}},
        {"/Lab cs 50 0 0 scn", {0.5f, 0.5f, 0.5f}},
        {"/DeviceN cs 0.3 0.2 sc", {0.7f, 0.7f, 0.7f}},
        {"/DeviceN cs 0 0 0 1 sc", {0, 0, 0}},
        {"/ICCBased cs 0.1 0.2 0.3 sc", {0.1f, 0.2f, 0.3f}},
        {"/DeviceGray cs 0.1 0.2 sc", {0, 0, 0}},           // no rule for two operands
        {"0 0 1 rg /DeviceRGB cs", {0, 0, 0}},              // cs starts at black
        {"0.1 0.2 0.3 rg /P1 scn", {0.1f, 0.2f, 0.3f}},     // a pattern keeps the colour
        {"0.5 G 1 0 0 RG 0 1 0 1 K /X CS 1 SC", {0, 0, 0}}, // stroking only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ops);
        TextExtractor ex = extractor_with_f1();
        const auto spans = run_content(ex, std::string(c.ops) + " BT /F1 10 Tf (a) Tj ET");
        ASSERT_EQ(spans.size(), 1u);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(spans[0].fill_color[i], c.rgb[i], 1e-6) << i;
    }

    TextExtractor ex;
    log::Capture logs;
    run_content(ex, "0.2 0.3 0.4 0.5 k 1 0 0 rg /CS7 cs 1 2 3 sc");
    // rg leaves the CMYK value; cs clears it; the fallback names the space and the count.
    EXPECT_EQ(ex.graphics_states.top().fill_cmyk, std::nullopt);
    EXPECT_EQ(
        logs.count("Unknown fill color space \"CS7\" with 3 components; applied component-count "
                   "fallback"),
        1u);
    run_content(ex, "0.2 0.3 0.4 0.5 k 1 0 0 rg");
    EXPECT_EQ(ex.graphics_states.top().fill_cmyk, (std::array<float, 4>{0.2f, 0.3f, 0.4f, 0.5f}));
}

// ---- Right-to-left text and emission ----------------------------------------------------------

// Codes A-E show Hebrew alef to he.
SharedFont hebrew_font() {
    return kiln_test::mapped_font({"05D0", "05D1", "05D2", "05D3", "05D4"});
}

TEST(SpanEmission, HebrewDrawnLeftToRightIsPutInReadingOrder) {
    const std::string logical = "\u05D0\u05D1\u05D2\u05D3\u05D4";
    const std::string reversed = "\u05D4\u05D3\u05D2\u05D1\u05D0";
    struct Case {
        const char* content;
        std::string text;
    };
    const Case cases[] = {
        {"BT /H 10 Tf (ABCDE) Tj ET", reversed},        // letters at rising x
        {"BT /H 10 Tf -100 Tz (ABCDE) Tj ET", logical}, // letters at falling x
        {"BT /H 10 Tf [(ABCDE)] TJ ET", reversed},      // TJ spans by their advance
        {"BT /H 10 Tf (AB) Tj ET", "\u05D1\u05D0"},     // too few letters to judge
        {"BT /H 10 Tf (\\101\\102) Tj ET", "\u05D1\u05D0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        TextExtractor ex;
        ex.insert_font("H", hebrew_font());
        const auto spans = run_content(ex, c.content);
        ASSERT_EQ(spans.size(), 1u);
        EXPECT_EQ(spans[0].text, c.text);
    }
    // Latin text is never reordered.
    TextExtractor ex = extractor_with_f1();
    EXPECT_EQ(texts_of(run_content(ex, "BT /F1 10 Tf (ABCDE) Tj ET")), Texts{"ABCDE"});
}

// Right-to-left text typeset in reading order (LuaTeX, ArabTeX): each glyph drawn left of the
// one before, a positive offset taking the pen back over both glyphs, a word gap only a wider
// offset. Codes A-E are 5 units wide at size 10, so 1000 moves back exactly one glyph pair.
TEST(TextShowing, ArraysDrawnLeftwardKeepReadingOrderAndSplitAtWordGaps) {
    const std::string alef = "\u05D0", bet = "\u05D1", gimel = "\u05D2", dalet = "\u05D3";
    struct Box {
        float x, width;
    };
    struct Case {
        const char* array;
        Texts texts;
        std::vector<Box> boxes; // empty: not checked
    };
    const Case cases[] = {
        {"[(A) 1000 (B) 1000 (C)]", {alef + bet + gimel}, {{90, 15}}},
        // 5 units between the words (500 thousandths) is a word gap; the space, emitted once
        // the word left of it is complete, fills it.
        {"[(A) 1000 (B) 1500 (C) 1000 (D)]",
         {alef + bet, gimel + dalet, " "},
         {{95, 10}, {80, 10}, {90, 5}}},
        // 1 unit (100 thousandths) is kerning, below the gap threshold.
        {"[(A) 1100 (B)]", {alef + bet}, {{94, 11}}},
        // A number set rightward inside the leftward line stays as drawn, and so in order.
        {"[(A) 2000 (12) 1500 (B)]", {alef, "12" + bet, " "}, {{100, 5}, {80, 15}, {95, 5}}},
        // Latin drawn leftward reads by where its letters stand.
        {"[(c) 1000 (b) 1000 (a)]", {"abc"}, {{90, 15}}},
        // Offsets before the first or after the last glyph only place the array.
        {"[-3000 (A) 1000 (B) -5000]", {alef + bet}, {{125, 10}}},
        // Positive kerning inside rightward text, one glyph, a trailing offset: rightward.
        {"[(AB) 200 (C)]", {gimel + bet + alef}, {}},
        {"[(A) 2000]", {alef}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.array);
        TextExtractor ex;
        ex.insert_font("H", hebrew_font());
        const auto spans =
            run_content(ex, std::string("BT /H 10 Tf 100 700 Td ") + c.array + " TJ ET");
        EXPECT_EQ(texts_of(spans), c.texts);
        if (c.boxes.empty()) continue;
        ASSERT_EQ(spans.size(), c.boxes.size());
        for (size_t i = 0; i < spans.size(); ++i) {
            EXPECT_FLOAT_EQ(spans[i].x, c.boxes[i].x) << i;
            EXPECT_FLOAT_EQ(spans[i].width, c.boxes[i].width) << i;
            EXPECT_FLOAT_EQ(spans[i].y, 700) << i;
            // Words drawn leftward are in reading order already; later steps leave them be.
            EXPECT_EQ(spans[i].rtl_run, !spans[i].offset_semantic) << i;
            EXPECT_EQ(spans[i].offset_semantic, spans[i].text == " ") << i;
        }
    }
}

// XeTeX sets the zero-width non-joiner after a Kurdish final-form heh as the space glyph and takes
// its advance straight back; after a word gap the glyph shows white space first, so the gap leaves
// its blank to it, and the blank is owed once the glyph is dropped. Codes: A space, B final heh,
// C initial beh, D initial seen, E medial teh, each 5 units wide at size 10.
TEST(TextShowing, AWordGapBeforeATakenBackSpaceGlyphKeepsABlankOverTheGap) {
    const std::string beh_heh = "\uFE91\uFEEA", seen_teh_heh = "\uFEB3\uFE98\uFEEA";
    struct Case {
        const char* array;
        Texts texts;
        float blank_width = 0; // of the span " ", when there is one
    };
    const Case cases[] = {
        // A gap of 3 units, narrower than a blank of a quarter of the size: the blank fills it
        // and stops where the next word starts.
        {"[(BC) -300 (A) 500 (BED)]", {beh_heh, " ", seen_teh_heh}, 3},
        {"[(BC) -800 (A) 500 (BED)]", {beh_heh, " ", seen_teh_heh}, 8},
        // A space glyph that keeps its advance is the gap's blank itself.
        {"[(BC) -300 (A) (BED)]", {beh_heh, seen_teh_heh + " "}},
        // Kerning is no word gap: the word is whole with or without the glyph.
        {"[(BC) -50 (A) 500 (BED)]", {seen_teh_heh + beh_heh}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.array);
        TextExtractor ex;
        ex.insert_font("K", kiln_test::mapped_font({"0020", "FEEA", "FE91", "FEB3", "FE98"}));
        const auto spans =
            run_content(ex, std::string("BT /K 10 Tf 100 700 Td ") + c.array + " TJ ET");
        ASSERT_EQ(texts_of(spans), c.texts);
        if (spans.size() != 3) continue;
        EXPECT_FLOAT_EQ(spans[1].x, 110);
        EXPECT_FLOAT_EQ(spans[1].y, 700);
        EXPECT_FLOAT_EQ(spans[1].width, c.blank_width);
        EXPECT_TRUE(spans[1].offset_semantic);
        EXPECT_FLOAT_EQ(spans[2].x, 110 + c.blank_width);
    }
}

TEST(SpanEmission, OriginAndDefaults) {
    TextExtractor ex = extractor_with_f1();
    EXPECT_EQ(ex.origin_stack, std::vector<SpanOrigin>{SpanOrigin::page(0)});
    ex.set_page_origin(3);
    auto spans = run_content(ex, "BT /F1 10 Tf [(a) -500 (b)] TJ (c) Tj ET");
    ASSERT_EQ(spans.size(), 4u);
    for (const auto& s : spans) EXPECT_EQ(s.origin, SpanOrigin::page(3));

    // Emitting empty text stores nothing and takes no number.
    emit_text_span(ex, PendingSpan{});
    EXPECT_EQ(ex.span_counter, 4u);
    PendingSpan p;
    p.text = "x";
    p.advance = 2;
    p.scale = 3;
    p.char_widths = {2};
    emit_text_span(ex, std::move(p));
    ASSERT_EQ(ex.spans.size(), 1u);
    EXPECT_EQ(ex.spans[0].font_name, "Unknown");
    EXPECT_FLOAT_EQ(ex.spans[0].width, 6);
    EXPECT_EQ(ex.spans[0].char_widths, std::vector<float>{6});
    EXPECT_EQ(ex.spans[0].sequence, 4u);
}

// ---- Character mode -------------------------------------------------------------------------

TEST(CharacterMode, TjGapsBeyondTheThresholdAddOneSpaceCharacter) {
    TextExtractor ex = extractor_with_f1();
    ex.span_mode = false;
    run_content(ex, "BT /F1 10 Tf 1 0 0 1 100 700 Tm [(a) -250 (b) -120 (c) -100 (d)] TJ ET");
    EXPECT_TRUE(ex.spans.empty());
    std::u32string shown;
    for (const TextChar& t : ex.chars) shown += char32_t(t.ch);
    ASSERT_EQ(shown, U"a bcd");
    const TextChar& c = ex.chars[1];
    EXPECT_FLOAT_EQ(c.origin_x, 105);
    EXPECT_EQ(c.font_name, "F1");
    EXPECT_FLOAT_EQ(c.bbox.width, 2.5f);
    EXPECT_FLOAT_EQ(c.bbox.height, 10);
    EXPECT_FLOAT_EQ(c.advance, 2.5f);
    EXPECT_FLOAT_EQ(c.glyph_width, 2.5f);
    EXPECT_FLOAT_EQ(c.ascent, 9.5f);
    EXPECT_FLOAT_EQ(c.descent, -3.5f);
    EXPECT_EQ(c.transform, (content::Matrix{1, 0, 0, 1, c.origin_x, 700}));
}

// A ToUnicode entry mapping one code to ten thousand characters, shown two hundred times:
// each use gives at most kMaxCodeChars characters, in spans and characters alike.
TEST(TextBounds, OneCodeYieldsAFewCharactersAtMost) {
    std::string book;
    for (int i = 0; i < 10000; ++i) book += "0042";
    TextExtractor ex;
    ex.insert_font("F1", kiln_test::mapped_font({book}));
    const std::string content = "BT /F1 10 Tf 72 700 Td (" + std::string(200, 'A') + ") Tj ET";
    auto both = ex.extract_spans_and_chars_from_content(as_bytes(content));
    ASSERT_TRUE(both);
    size_t text = 0;
    for (const TextSpan& sp : both->spans) text += count_chars(sp.text);
    EXPECT_EQ(text, 200 * fonts::kMaxCodeChars);
    EXPECT_EQ(both->chars.size(),
              200u); // character records keep the first character of a long text
    EXPECT_FALSE(ex.text_limit_reached);
}

// Past the run's text bounds, text operators only move the text position: the spans and
// characters stop growing, and the cut is logged once and recorded for the page's warnings.
TEST(TextBounds, RunTextStopsAtItsBounds) {
    std::string content = "BT /F1 10 Tf 72 700 Td";
    for (int i = 0; i < 50; ++i) content += " (abcdefghij) Tj 0 -12 Td [(klmno) -300 (pq)] TJ";
    content += " ET";
    for (const bool span_mode : {true, false}) {
        SCOPED_TRACE(span_mode ? "spans" : "characters");
        TextExtractor ex = extractor_with_f1();
        ex.text_byte_limit = 100;
        ex.char_limit = 120;
        log::Capture cap;
        size_t text = 0;
        if (span_mode) {
            auto spans = ex.extract_spans_from_content(as_bytes(content));
            ASSERT_TRUE(spans);
            for (const TextSpan& sp : *spans) text += sp.text.size();
            // The last operator that fitted, and the blanks the merge pass puts between spans.
            EXPECT_GE(text, 100u);
            EXPECT_LT(text, 150u);
        } else {
            auto chars = ex.extract_chars_from_content(as_bytes(content));
            ASSERT_TRUE(chars);
            EXPECT_GE(chars->size(), 120u);
            EXPECT_LE(chars->size(), 121u); // a blank of a TJ gap in the last array shown
        }
        EXPECT_TRUE(ex.text_limit_reached);
        EXPECT_EQ(cap.count(log::Level::Warn, "Page text exceeded 100 bytes or 120 characters, "
                                              "truncating"),
                  1u);
        EXPECT_EQ(ex.text_limit_warning(),
                  "Page text exceeded 100 bytes or 120 characters, truncating");
    }
}

} // namespace
} // namespace pdf_kiln::extractors
