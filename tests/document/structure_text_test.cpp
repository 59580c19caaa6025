// Page text of tagged documents in structure order, ActualText applied once, trust of the tree,
// and the structure order a page's reading-order context carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/document.hpp"
#include "extractors/text_span.hpp"
#include "pipeline/ordered_span.hpp"
#include "structure/actual_text.hpp"
#include "structure/parser.hpp"
#include "structure/tagged_fixture.hpp"
#include "support/tools.hpp"

namespace pdf_kiln {
namespace {

using extractors::TextSpan;
using kiln_test::marked_line;
using kiln_test::TaggedDoc;

// The structure-order text of page 0 from its cached spans, the page order filled first as the
// plain-text path does.
std::string structure_text(const PdfDocument& doc, uint32_t page = 0) {
    const auto tree = doc.trusted_structure_tree();
    EXPECT_TRUE(tree);
    if (tree) doc.page_structure_order(*tree, page);
    auto spans = doc.extract_spans_cached(page);
    EXPECT_TRUE(spans);
    return spans ? doc.extract_structure_order_text(page, std::move(*spans)) : "";
}

TaggedDoc two_paragraphs_reversed() {
    // Geometry puts "Alpha" above "Beta"; the structure reads Beta first.
    TaggedDoc t;
    t.pages = {marked_line(0, 72, 720, "Alpha") + marked_line(1, 72, 700, "Beta")};
    t.objects[9] = "<< /Type /StructTreeRoot /K [10 0 R 11 0 R] >>";
    t.objects[10] = "<< /Type /StructElem /S /P /Pg 3 0 R /K 1 >>";
    t.objects[11] = "<< /Type /StructElem /S /P /Pg 3 0 R /K 0 >>";
    return t;
}

TEST(StructureOrderText, FollowsTheStructureNotTheGeometry) {
    auto doc = two_paragraphs_reversed().open();
    ASSERT_TRUE(doc);
    EXPECT_EQ(structure_text(*doc), "Beta\nAlpha");

    // The reading-order context of the page carries the same order.
    const pipeline::ReadingOrderContext c = doc->reading_order_context(0);
    EXPECT_TRUE(c.has_structure_order);
    EXPECT_EQ(c.mcid_order, (std::vector<uint32_t>{1, 0}));
    auto ordered = doc->ordered_page_spans(0);
    ASSERT_TRUE(ordered);
    ASSERT_EQ(ordered->size(), 2u);
    EXPECT_EQ((*ordered)[0].span.text, "Beta");
    EXPECT_EQ((*ordered)[0].source, pipeline::OrderingSource::StructureTree);
}

TEST(StructureOrderText, SuspectsTreeIsNotTrusted) {
    TaggedDoc t = two_paragraphs_reversed();
    t.catalog_extra += " /MarkInfo << /Marked true /Suspects true >>";
    auto doc = t.open();
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->structure_tree());
    EXPECT_FALSE(doc->trusted_structure_tree());
    EXPECT_FALSE(doc->reading_order_context(0).has_structure_order);
    auto ordered = doc->ordered_page_spans(0);
    ASSERT_TRUE(ordered);
    EXPECT_EQ(ordered->at(0).span.text, "Alpha"); // geometry
}

TEST(StructureOrderText, UnreachedContentComesLast) {
    // MCID 5 is referenced twice, 3 never; a WB separates two touching words; a loose span
    // and a header artifact sit at the top of the page.
    TaggedDoc t;
    t.pages = {"BT /F1 12 Tf 72 760 Td (Loose) Tj ET\n"
               "/Artifact << /Type /Pagination /Subtype /Header >> BDC "
               "BT /F1 12 Tf 300 760 Td (Header) Tj ET EMC\n" +
               marked_line(3, 72, 600, "Orphan") + marked_line(5, 72, 700, "One") +
               marked_line(6, 94.7f, 700, "Two")};
    t.objects[9] = "<< /Type /StructTreeRoot /K [10 0 R 11 0 R 12 0 R] >>";
    t.objects[10] = "<< /S /P /Pg 3 0 R /K 5 >>";
    t.objects[11] = "<< /S /WB /Pg 3 0 R /K << /S /P /Pg 3 0 R /K [6 5] >> >>";
    t.objects[12] = "<< /S /P /Pg 3 0 R /K 5 >>";
    auto doc = t.open();
    ASSERT_TRUE(doc);
    EXPECT_EQ(structure_text(*doc), "One Two\nOrphan\nLoose");
}

TEST(StructureOrderText, WithoutPageEntriesMcidsAscendThenLooseSpans) {
    TaggedDoc t;
    t.pages = {"BT /F1 12 Tf 72 500 Td (Loose) Tj ET\n" + marked_line(2, 72, 700, "Two") +
               marked_line(1, 72, 600, "One")};
    t.objects[9] = "<< /Type /StructTreeRoot /K << /S /P /K 0 >> >>"; // page 0, no span
    auto doc = t.open();
    ASSERT_TRUE(doc);
    auto spans = doc->extract_spans_cached(0);
    ASSERT_TRUE(spans);
    // The page-order cache is left empty: the page has no structure entries.
    EXPECT_EQ(doc->extract_structure_order_text(0, *spans), "One\nTwo\nLoose");
}

TextSpan span(uint32_t mcid, const std::string& text, float x, float y, float size = 10) {
    TextSpan s;
    s.text = text;
    s.x = x;
    s.y = y;
    s.width = 5.0f * float(text.size());
    s.height = size;
    s.font_size = size;
    s.mcid = mcid;
    return s;
}

TEST(StructureOrderText, LineFeedsBetweenLinesOfOneWalk) {
    TaggedDoc plain;
    plain.pages = {""};
    plain.objects[9] = "<< /Type /StructTreeRoot /K [<< /S /P /K 0 >> << /S /P /K 1 >>] >>";
    TaggedDoc table = plain;
    table.objects[9] = "<< /Type /StructTreeRoot /K << /S /Table /K [<< /S /TD /K 0 >> "
                       "<< /S /TD /K 1 >>] >> >>";
    const struct {
        float dy;
        std::string plain, table;
    } cases[] = {
        {26, "a\n\nb", "a\nb"}, {30, "a\n\n\nb", "a\nb"}, {100, "a\n\n\nb", "a\nb"},
        {13, "a\nb", "a\nb"},   {12, "a\nb", "a\nb"},     {7, "a b", "a b"},
    };
    for (const TaggedDoc* t : {&plain, &table}) {
        auto doc = t->open();
        ASSERT_TRUE(doc);
        doc->page_structure_order(*doc->structure_tree(), 0);
        for (const auto& c : cases) {
            // "b" starts 20 units right of "a" so that a shared line takes a space.
            const std::string text = doc->extract_structure_order_text(
                0, {span(0, "a", 72, 700), span(1, "b", 97, 700 - c.dy)});
            EXPECT_EQ(text, t == &plain ? c.plain : c.table) << c.dy;
        }
    }
}

TEST(StructureOrderText, RightToLeftGroupReadsLinesTopDownRightToLeft) {
    TaggedDoc t;
    t.pages = {""};
    t.objects[9] = "<< /Type /StructTreeRoot /K << /S /P /K 0 >> >>";
    auto doc = t.open();
    ASSERT_TRUE(doc);
    doc->page_structure_order(*doc->structure_tree(), 0);
    // Two lines of Arabic words given left to right, lower line first. The words of a line
    // come right to left, so no gap opens between them in reading direction.
    const std::string a = "\xD8\xA3", b = "\xD8\xA8", c = "\xD8\xAA", d = "\xD8\xAB";
    const std::string text =
        doc->extract_structure_order_text(0, {span(0, c, 100, 680), span(0, d, 200, 680),
                                              span(0, a, 100, 700), span(0, b, 200, 700)});
    EXPECT_EQ(text, b + a + "\n\n" + d + c);
}

TEST(StructureOrderText, PointedHebrewDrawnApartIsRebuiltInItsSequence) {
    TaggedDoc t;
    t.pages = {""};
    t.objects[9] = "<< /Type /StructTreeRoot /K [<< /S /P /K 0 >> << /S /P /K 1 >>] >>";
    auto doc = t.open();
    ASSERT_TRUE(doc);
    doc->page_structure_order(*doc->structure_tree(), 0);
    // Two words, each in logical order and drawn left to right over 40 units, a blank span
    // between them, and a qamats drawn on its own, zero-width, over the shin of the right word.
    const std::string shalom = "\u05E9\u05DC\u05D5\u05DD", olam = "\u05E2\u05D5\u05DC\u05DD";
    auto word = [](const std::string& text, float x) {
        TextSpan s = span(0, text, x, 700);
        s.width = 40;
        return s;
    };
    TextSpan blank = span(0, " ", 85, 700);
    TextSpan qamats = span(0, "\u05B8", 131, 700);
    qamats.width = 0;
    // A line below holds only a full stop and a comma, drawn in the direction of the page.
    const std::string text = doc->extract_structure_order_text(
        0, {word(shalom, 100), word(olam, 40), blank, qamats, span(0, ".,", 20, 680)});
    EXPECT_EQ(text, "\u05E9\u05B8\u05DC\u05D5\u05DD " + olam + "\n\n,.");
}

TaggedDoc ligature_doc(const std::string& actual_text) {
    // "f" and "i" drawn as two sequences under one element with ActualText.
    TaggedDoc t;
    t.pages = {marked_line(0, 72, 700, "f", "Span") + marked_line(1, 75.3f, 700, "i", "Span") +
               marked_line(2, 72, 680, "after")};
    t.objects[9] = "<< /Type /StructTreeRoot /K [10 0 R 11 0 R] >>";
    t.objects[10] = "<< /S /Span /Pg 3 0 R /ActualText " + actual_text + " /K [0 1] >>";
    t.objects[11] = "<< /S /P /Pg 3 0 R /K 2 >>";
    return t;
}

TEST(StructureOrderText, ActualTextAppliedOnce) {
    auto doc = ligature_doc("(fi)").open();
    ASSERT_TRUE(doc);
    EXPECT_EQ(structure_text(*doc), "fi\nafter");

    auto spans = doc->extract_spans_cached(0);
    ASSERT_TRUE(spans);
    doc->marked_content_texts(0, *spans);
    std::vector<std::string> texts;
    for (const TextSpan& s : *spans) texts.push_back(s.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"fi", "after"}));

    auto ordered = doc->ordered_page_spans(0);
    ASSERT_TRUE(ordered);
    doc->marked_content_texts(0, *ordered);
    ASSERT_EQ(ordered->size(), 2u);
    EXPECT_EQ(ordered->at(0).span.text, "fi");
    ASSERT_TRUE(ordered->at(0).aux_text);
    EXPECT_EQ(*ordered->at(0).aux_text, "fi");
}

TEST(StructureOrderText, ActualTextWithoutLettersKeepsTheLetters) {
    auto doc = ligature_doc("(.)").open();
    ASSERT_TRUE(doc);
    EXPECT_EQ(structure_text(*doc), "fi\nafter");
    auto spans = doc->extract_spans_cached(0);
    ASSERT_TRUE(spans);
    const size_t before = spans->size();
    doc->marked_content_texts(0, *spans);
    EXPECT_EQ(spans->size(), before);
}

TEST(StructureOrderText, EmptyAndArtifactOnlyPages) {
    TaggedDoc t = two_paragraphs_reversed();
    auto doc = t.open();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->extract_structure_order_text(0, {}), "");
    TextSpan header = span(0, "Header", 72, 760);
    header.artifact_kind = extractors::ArtifactKind::Header;
    EXPECT_EQ(doc->extract_structure_order_text(0, {header}), "");
}

TEST(PageStructureOrder, KeysOfPageAndFormSequences) {
    TaggedDoc t;
    t.pages = {"", ""};
    t.objects[9] = "<< /Type /StructTreeRoot /K << /S /Div /Pg 3 0 R /K [1 1 << /Type /MCR "
                   "/MCID 1 /Stm 12 0 R >> << /MCID 4 /Pg 5 0 R >>] >> >>";
    t.objects[12] = "STREAM:/Type /XObject /Subtype /Form /BBox [0 0 1 1]|";
    auto doc = t.open();
    ASSERT_TRUE(doc);
    const auto tree = doc->structure_tree();
    ASSERT_TRUE(tree);
    using structure::MarkedContentKey;
    EXPECT_EQ(
        doc->page_structure_order(*tree, 0),
        (std::vector<MarkedContentKey>{MarkedContentKey::page(0, 1), MarkedContentKey::page(0, 1),
                                       MarkedContentKey{1, 12, 0, 1}}));
    EXPECT_EQ(doc->page_structure_order(*tree, 1),
              (std::vector<MarkedContentKey>{MarkedContentKey::page(1, 4)}));
    EXPECT_TRUE(doc->page_structure_order(*tree, 7).empty());
}

} // namespace
} // namespace pdf_kiln
