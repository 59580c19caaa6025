// Whole PDF documents, built here, converted to the office IR: sections and page setup, the
// displayed frame of moved and rotated pages, margin and artifact filters, pictures, drawn
// regions, columns read one after the other, and the document information.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spng.h>

#include "converters/info_dict.hpp"
#include "converters/pdf_to_ir.hpp"
#include "document/conversion_options.hpp"
#include "support/page_fixture.hpp"
#include "support/pdf_builder.hpp"
#include "support/word_bag.hpp"

namespace {

namespace oi = office_kiln;
using namespace pdf_kiln::converters;
using kiln_test::PageDoc;
using pdf_kiln::Object;
using pdf_kiln::PdfDocument;

const std::string kFontRes = "<< /Font << /F1 3 0 R >> >>";

PageDoc doc_with_font() {
    PageDoc d;
    d.add(kiln_test::helvetica()); // object 3
    return d;
}

oi::DocumentIR convert(const PdfDocument& doc, OfficeTarget target = OfficeTarget::Docx) {
    auto ir = pdf_to_ir(doc, target, PdfToIrOptions{});
    EXPECT_TRUE(ir) << (ir ? "" : ir.error().message());
    return ir ? std::move(*ir) : oi::DocumentIR{};
}

std::vector<std::string> texts(const oi::IrSection& s) {
    std::vector<std::string> out;
    for (const oi::Element& e : s.elements) {
        if (const auto* p = e.get<oi::IrParagraph>(); p && !p->content.empty())
            out.push_back(oi::inline_plain_text(p->content));
        if (const auto* h = e.get<oi::IrHeading>())
            out.push_back(oi::inline_plain_text(h->content));
    }
    return out;
}

std::vector<const oi::IrImage*> images(const oi::IrSection& s) {
    std::vector<const oi::IrImage*> out;
    for (const oi::Element& e : s.elements)
        if (const auto* i = e.get<oi::IrImage>()) out.push_back(i);
    return out;
}

std::string text_at(float x, float y, const std::string& text, float size = 12) {
    return fmt::format("BT /F1 {} Tf 1 0 0 1 {} {} Tm ({}) Tj ET\n", size, x, y, text);
}

// An 8 × 8 RGB image XObject (smaller ones are not listed for export).
std::string image_xobject() {
    return "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB "
           "/BitsPerComponent 8";
}
const std::string kPixels(8 * 8 * 3, '\x80');

TEST(PdfToIr, EachPageIsASectionWithItsSizeAndNoDocumentGivesNone) {
    PageDoc none;
    auto empty = none.open();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(convert(*empty).sections.empty());

    PageDoc d = doc_with_font();
    d.page("", "");
    d.page(text_at(72, 400, "Hello"), kFontRes, "/MediaBox [0 0 842 595]");
    auto doc = d.open();
    const auto ir = convert(*doc);
    ASSERT_EQ(ir.sections.size(), 2u);
    const oi::IrSection& blank = ir.sections[0];
    EXPECT_TRUE(blank.elements.empty());
    ASSERT_TRUE(blank.page_setup);
    EXPECT_EQ(blank.page_setup->width_twips, 612u * 20);
    EXPECT_EQ(blank.page_setup->height_twips, 792u * 20);
    EXPECT_EQ(blank.page_setup->margin_left_twips, 720u);
    EXPECT_EQ(blank.page_setup->margin_top_twips, 720u);
    EXPECT_FALSE(blank.page_setup->landscape);
    EXPECT_EQ(blank.break_type, oi::SectionBreakType::NextPage);
    EXPECT_FALSE(blank.columns);
    EXPECT_TRUE(ir.sections[1].page_setup->landscape);
    EXPECT_EQ(texts(ir.sections[1]), (std::vector<std::string>{"Hello"}));
}

TEST(PdfToIr, MarginsLeaveRoomForTheTextOfAPageNarrowerThanTwoMargins) {
    PageDoc d = doc_with_font();
    d.page(text_at(10, 30, "Banner"), kFontRes, "/MediaBox [0 0 374 65]");
    d.page(text_at(10, 300, "Column"), kFontRes, "/MediaBox [0 0 50 600]");
    auto doc = d.open();
    const auto ir = convert(*doc);
    ASSERT_EQ(ir.sections.size(), 2u);
    // A quarter of the page at most each way (65 points is 1,300 twips; 50 points 1,000).
    const oi::PageSetup& banner = *ir.sections[0].page_setup;
    EXPECT_EQ(banner.margin_top_twips, 325u);
    EXPECT_EQ(banner.margin_bottom_twips, 325u);
    EXPECT_EQ(banner.header_distance_twips, 325u);
    EXPECT_EQ(banner.footer_distance_twips, 325u);
    EXPECT_EQ(banner.margin_left_twips, 720u);
    EXPECT_EQ(banner.margin_right_twips, 720u);
    const oi::PageSetup& column = *ir.sections[1].page_setup;
    EXPECT_EQ(column.margin_left_twips, 250u);
    EXPECT_EQ(column.margin_right_twips, 250u);
    EXPECT_EQ(column.margin_top_twips, 720u);
    EXPECT_EQ(texts(ir.sections[0]), (std::vector<std::string>{"Banner"}));
}

TEST(PdfToIr, SmallTextInTheTopAndBottomMarginIsDroppedAndArtifactsToo) {
    PageDoc d = doc_with_font();
    d.page(text_at(72, 780, "tiny header", 7.9f) + text_at(72, 770, "big header", 8) +
               text_at(72, 400, "Body text") +
               "/Artifact << /Type /Pagination /Subtype /Footer >> BDC\n" +
               text_at(72, 300, "artifact footer") + "EMC\n" +
               "/Artifact << /Type /Layout >> BDC\n" + text_at(72, 200, "layout kept") + "EMC\n",
           kFontRes);
    auto doc = d.open();
    const auto ir = convert(*doc);
    ASSERT_EQ(ir.sections.size(), 1u);
    const auto t = texts(ir.sections[0]);
    std::string all;
    for (const auto& s : t) all += s + "|";
    EXPECT_EQ(all.find("tiny header"), std::string::npos) << all;
    EXPECT_NE(all.find("big header"), std::string::npos) << all;
    EXPECT_NE(all.find("Body text"), std::string::npos) << all;
    EXPECT_EQ(all.find("artifact footer"), std::string::npos) << all;
    EXPECT_NE(all.find("layout kept"), std::string::npos) << all;
}

TEST(PdfToIr, PositionsAreMeasuredFromTheMediaBoxCorner) {
    PageDoc d = doc_with_font();
    const uint32_t img = d.add_stream(image_xobject(), kPixels);
    // The media box starts at 100 100; the picture, 200 × 100 at user (300, 600), stands 200
    // points in from the page's left edge and 792 - 500 - 100 = 192 down from its top.
    d.page(std::string("q 200 0 0 100 300 600 cm /Im1 Do Q\n") +
               text_at(250, 600, "centred line of text here", 12),
           fmt::format("<< /Font << /F1 3 0 R >> /XObject << /Im1 {} 0 R >> >>", img),
           "/MediaBox [100 100 712 892]");
    auto doc = d.open();
    const auto ir = convert(*doc);
    ASSERT_EQ(ir.sections.size(), 1u);
    const auto pics = images(ir.sections[0]);
    ASSERT_EQ(pics.size(), 1u);
    ASSERT_TRUE(pics[0]->positioning);
    EXPECT_EQ(pics[0]->positioning->x_emu, 200 * 12700);
    EXPECT_EQ(pics[0]->positioning->y_emu, 192 * 12700);
    EXPECT_EQ(pics[0]->display_width_emu, 200u * 12700);
    EXPECT_EQ(pics[0]->pixel_width, 8u);
    EXPECT_EQ(pics[0]->format, oi::ImageFormat::Png);
    EXPECT_EQ(pics[0]->positioning->h_anchor, oi::AnchorRelativeTo::Page);
    EXPECT_TRUE(pics[0]->positioning->allow_overlap);
    EXPECT_EQ(ir.sections[0].page_setup->width_twips, 612u * 20);
}

TEST(PdfToIr, RotatedPagesAreLaidOutAsDisplayed) {
    PageDoc d = doc_with_font();
    const uint32_t img = d.add_stream(image_xobject(), kPixels);
    // A portrait media box shown turned a quarter clockwise: a landscape page 792 × 612. The
    // picture at user (100, 500), 50 × 20, shows at x 500 from the left, 100 from the top.
    d.page("q 50 0 0 20 100 500 cm /Im1 Do Q\n",
           fmt::format("<< /XObject << /Im1 {} 0 R >> >>", img), "/Rotate 90");
    auto doc = d.open();
    const auto ir = convert(*doc);
    ASSERT_EQ(ir.sections.size(), 1u);
    const auto& setup = *ir.sections[0].page_setup;
    EXPECT_EQ(setup.width_twips, 792u * 20);
    EXPECT_EQ(setup.height_twips, 612u * 20);
    EXPECT_TRUE(setup.landscape);
    const auto pics = images(ir.sections[0]);
    ASSERT_EQ(pics.size(), 1u);
    EXPECT_EQ(pics[0]->positioning->x_emu, 500 * 12700);
    EXPECT_EQ(pics[0]->positioning->y_emu, 100 * 12700);
    EXPECT_EQ(pics[0]->display_width_emu, 20u * 12700);
    EXPECT_EQ(pics[0]->display_height_emu, 50u * 12700);
}

TEST(PdfToIr, HalfPointPicturesGetOnePointAndTheDisplayedFrameMovesCorners) {
    const PageFrame plain = make_page_frame({0, 0, 612, 792}, 0);
    const PlacedImage thin = place_image(plain.rect({10, 20, 0.5f, 30}), plain.height, {1});
    EXPECT_EQ(thin.width_emu, 12700u);
    EXPECT_EQ(thin.height_emu, 30u * 12700);
    EXPECT_EQ(thin.y_emu, (792 - 20 - 30) * 12700);

    struct Case {
        int rotate;
        PageRect displayed;
    } cases[] = {{0, {10, 20, 30, 40}},
                 {90, {20, 612 - 40, 40, 30}},
                 {180, {612 - 40, 792 - 60, 30, 40}},
                 {270, {792 - 60, 10, 40, 30}},
                 {-90, {792 - 60, 10, 40, 30}}};
    for (const Case& c : cases) {
        const PageFrame f = make_page_frame({0, 0, 612, 792}, c.rotate);
        EXPECT_EQ(f.rect({10, 20, 30, 40}), c.displayed) << c.rotate;
    }
    // Corners given in the other order and an origin away from zero.
    const PageFrame moved = make_page_frame({712, 892, 100, 100}, 0);
    EXPECT_EQ(moved.rect({110, 120, 30, 40}), (PageRect{10, 20, 30, 40}));
}

TEST(PdfToIr, TwoColumnPagesAreReadColumnByColumn) {
    PageDoc d = doc_with_font();
    std::string content;
    for (int i = 0; i < 12; ++i) {
        content += text_at(72, 700 - 14.0f * i, fmt::format("left{}", i));
        // Long enough that the right column's lines are not taken for centred ones.
        content += text_at(330, 700 - 14.0f * i, fmt::format("right{} of the second column", i));
    }
    d.page(content, kFontRes);
    auto doc = d.open();
    const auto ir = convert(*doc);
    ASSERT_EQ(ir.sections.size(), 1u);
    ASSERT_TRUE(ir.sections[0].columns);
    EXPECT_EQ(ir.sections[0].columns->count, 2u);
    const auto t = texts(ir.sections[0]);
    ASSERT_EQ(t.size(), 2u) << ::testing::PrintToString(t);
    EXPECT_EQ(t[0].find("right"), std::string::npos) << t[0];
    EXPECT_EQ(t[0].substr(0, 11), "left0 left1");
    EXPECT_EQ(t[1].substr(0, 37), "right0 of the second column right1 of");
}

// A page of twelve lines of words in each of two columns, the left ones from `left_x`, the
// right ones from 310 and `drop` points below their left neighbours, through the conversion.
oi::DocumentIR two_columns_of_words(float left_x, float drop) {
    PageDoc d = doc_with_font();
    std::string content;
    const std::string words = " nnnnnnnn nnnnnnnn nnnnnnnn nnnnnnnn";
    for (int i = 0; i < 12; ++i) {
        content += text_at(left_x, 700 - 12.0f * i, fmt::format("left{}{}", i % 10, words), 10);
        content +=
            text_at(310, 700 - drop - 12.0f * i, fmt::format("right{}{}", i % 10, words), 10);
    }
    d.page(content, kFontRes);
    auto doc = d.open();
    EXPECT_TRUE(doc);
    return doc ? convert(*doc) : oi::DocumentIR{};
}

TEST(PdfToIr, ColumnsWithANarrowGutterAndOffsetBaselinesAreNotInterleaved) {
    // Left lines end near 280 and right lines start at 310: a gutter of about 30 points, each
    // right line half a line below its left neighbour.
    const auto ir = two_columns_of_words(72, 6);
    ASSERT_EQ(ir.sections.size(), 1u);
    // Only lines of one column each can show where the right column starts.
    EXPECT_TRUE(ir.sections[0].columns);
    const auto t = texts(ir.sections[0]);
    ASSERT_FALSE(t.empty());
    bool right_seen = false;
    for (const std::string& p : t) {
        const bool left = p.find("left") != std::string::npos;
        const bool right = p.find("right") != std::string::npos;
        EXPECT_FALSE(left && right) << p;
        EXPECT_FALSE(left && right_seen) << "a left paragraph after the right column: " << p;
        right_seen = right_seen || right;
    }
    EXPECT_TRUE(right_seen);
}

TEST(PdfToIr, TypesetColumnsAFewPicasApartAreReadColumnByColumn) {
    // Left lines end near 290 and right lines start at 310 on the same baselines, as a
    // typeset two-column page sets them: a gutter of about 20 points.
    const auto ir = two_columns_of_words(82, 0);
    ASSERT_EQ(ir.sections.size(), 1u);
    ASSERT_TRUE(ir.sections[0].columns);
    const auto t = texts(ir.sections[0]);
    ASSERT_EQ(t.size(), 2u) << ::testing::PrintToString(t);
    EXPECT_EQ(t[0].find("right"), std::string::npos) << t[0];
    EXPECT_EQ(t[1].find("left"), std::string::npos) << t[1];
    EXPECT_EQ(t[0].substr(0, 5), "left0");
    EXPECT_EQ(t[1].substr(0, 6), "right0");
}

// The streamed path gives runs the colours the page draws their text in, as the positional
// one does: set at the page's own level, restored by Q, and changed between two strings of one
// line, each part a run of its own with the words unchanged.
TEST(PdfToIr, RunsTakeTheColourThePageDrawsTheirTextIn) {
    PageDoc d = doc_with_font();
    std::string content = "0.8 0.1 0.1 rg " + text_at(72, 700, "Top level");
    content += "q 0.1 0.1 0.8 rg " + text_at(72, 660, "Inside q") + "Q\n";
    content += text_at(72, 620, "After Q");
    content += "BT /F1 12 Tf 72 580 Td (Two ) Tj 0.1 0.6 0.1 rg (colours) Tj 0 g ( back) Tj ET\n";
    d.page(content, "<< /Font << /F1 3 0 R >> >>");
    auto doc = d.open();
    ASSERT_TRUE(doc);
    const oi::DocumentIR ir = convert(*doc);
    ASSERT_EQ(ir.sections.size(), 1u);
    std::vector<std::string> runs;
    for (const oi::Element& e : ir.sections[0].elements)
        if (const auto* p = e.get<oi::IrParagraph>())
            for (const oi::InlineContent& c : p->content)
                if (const oi::TextRun* r = c.text())
                    runs.push_back(r->text + "=" +
                                   (r->color ? fmt::format("{:02X}{:02X}{:02X}", r->color->red,
                                                           r->color->green, r->color->blue)
                                             : std::string("none")));
    std::string joined;
    for (const std::string& r : runs) joined += r + "|";
    for (const char* expected : {"Top level=CC1A1A", "Inside q=1A1ACC", "After Q=CC1A1A",
                                 "Two =CC1A1A", "colours=1A991A", " back=none"})
        EXPECT_NE(joined.find(std::string(expected) + "|"), std::string::npos)
            << expected << " in " << joined;
    EXPECT_EQ(texts(ir.sections[0]).size(), 4u) << joined;
}

TEST(PdfToIr, PagesAreReadInTheOrderOfTheirPlainText) {
    // A title across the page, two bands of two columns with a caption across the page between
    // them, and a footnote: the IR reads the page as its plain text does, word for word, and
    // never takes a line of one column into a paragraph of the other.
    PageDoc d = doc_with_font();
    std::string content = text_at(150, 740, "A title set across both columns of the page", 14);
    const std::string words = " nnnnnnnn nnnnnnnn nnnnnnnn";
    const auto band = [&](const char* tag, float top) {
        for (int i = 0; i < 6; ++i) {
            content += text_at(82, top - 12.0f * i, fmt::format("{}left{}{}", tag, i, words), 10);
            content += text_at(320, top - 12.0f * i, fmt::format("{}right{}{}", tag, i, words), 10);
        }
    };
    band("a", 700);
    content += text_at(82, 600, "A figure caption running across the gutter of this page", 10);
    band("b", 560);
    content += text_at(82, 400, "A footnote running right across the gutter of this page", 10);
    d.page(content, kFontRes);
    auto doc = d.open();
    const auto ir = convert(*doc);
    ASSERT_EQ(ir.sections.size(), 1u);
    const auto t = texts(ir.sections[0]);
    std::string joined;
    for (const std::string& p : t) {
        EXPECT_FALSE(p.find("left") != std::string::npos && p.find("right") != std::string::npos)
            << p;
        joined += p + "\n";
    }
    const auto plain = doc->page_plain_text(0, pdf_kiln::ConversionOptions{});
    ASSERT_TRUE(plain);
    EXPECT_EQ(kiln_test::alphanumeric_words(joined), kiln_test::alphanumeric_words(*plain))
        << joined << "\n----\n"
        << *plain;
    EXPECT_EQ(t.front(), "A title set across both columns of the page");
    EXPECT_EQ(t.back().substr(0, 10), "A footnote");
}

TEST(PdfToIr, ATableIsReadRowAfterRowWherePlainTextReadsIt) {
    // A table of boxed cells, four columns far apart and rows as tight as its text, below a line
    // of prose: read as prose, each column would come whole before the next.
    const std::vector<std::vector<std::string>> cells{
        {"Country", "Capital", "Area", "People"},  {"Austria", "Vienna", "83859", "8075"},
        {"Belgium", "Brussels", "30518", "10192"}, {"Denmark", "Copenhagen", "43094", "5295"},
        {"Finland", "Helsinki", "304529", "5147"}, {"France", "Paris", "543965", "58728"},
        {"Germany", "Berlin", "357022", "82057"},  {"Greece", "Athens", "131625", "10511"},
        {"Ireland", "Dublin", "70723", "3694"},    {"Italy", "Roma", "301316", "57563"},
        {"Portugal", "Lisbon", "91906", "9957"},   {"Spain", "Madrid", "504790", "39348"}};
    std::string content = text_at(72, 780, "The table below lists a few countries.");
    content += "0.57 w\n";
    const float left = 70.87f, top = 760, width = 113.39f, height = 17.01f;
    for (size_t r = 0; r < cells.size(); ++r)
        for (size_t c = 0; c < cells[r].size(); ++c) {
            const float x = left + width * float(c), y = top - height * float(r);
            content += fmt::format("{} {} {} {} re S\n", x, y, width, -height);
            content += text_at(x + 2.83f, y - 12.7f, cells[r][c], 14);
        }
    PageDoc d = doc_with_font();
    d.page(content, kFontRes);
    auto doc = d.open();
    ASSERT_TRUE(doc);
    const auto tables = doc->extract_tables(0, {}, pdf_kiln::ConversionOptions{}, false);
    ASSERT_EQ(tables.size(), 1u) << "the fixture must be a table the page's text finds";
    const auto ir = convert(*doc);
    ASSERT_EQ(ir.sections.size(), 1u);
    std::string joined;
    for (const std::string& p : texts(ir.sections[0])) joined += p + "\n";
    std::vector<std::string> expected{"the", "table", "below", "lists", "a", "few", "countries"};
    for (const auto& row : cells)
        for (const std::string& cell : row)
            expected.push_back(kiln_test::alphanumeric_words(cell)[0]);
    EXPECT_EQ(kiln_test::alphanumeric_words(joined), expected) << joined;
    const auto plain = doc->page_plain_text(0, pdf_kiln::ConversionOptions{});
    ASSERT_TRUE(plain);
    EXPECT_EQ(kiln_test::alphanumeric_words(*plain), expected) << *plain;
    // Each row is a paragraph of its own, its cells from left to right: the rows are set as
    // tight as prose lines, and joined they would run the whole table into one paragraph.
    std::vector<std::string> rows{"The table below lists a few countries."};
    for (const auto& row : cells) rows.push_back(fmt::format("{}", fmt::join(row, " ")));
    EXPECT_EQ(texts(ir.sections[0]), rows) << joined;
}

TEST(PdfToIr, ATableRowWhoseCellWrapsIsOneParagraph) {
    // A table of boxed cells, rows as tight as their text; the third row is twice as tall, its
    // last cell holding two lines. Each row is one paragraph, both of the wrapped cell's lines
    // with it, where each line of the table stood alone.
    const kiln_test::WrappedCellTable table = kiln_test::wrapped_cell_table();
    const auto& cells = table.cells;
    const std::string& content = table.content;
    PageDoc d = doc_with_font();
    d.page(content, kFontRes);
    auto doc = d.open();
    ASSERT_TRUE(doc);
    const auto tables = doc->extract_tables(0, {}, pdf_kiln::ConversionOptions{}, false);
    ASSERT_EQ(tables.size(), 1u) << "the fixture must be a table the page's text finds";
    ASSERT_EQ(tables[0].rows.size(), cells.size());
    const auto ir = convert(*doc);
    ASSERT_EQ(ir.sections.size(), 1u);
    const std::vector<std::string> got = texts(ir.sections[0]);
    ASSERT_EQ(got.size(), cells.size() + 1);
    for (size_t r = 0; r < cells.size(); ++r) {
        const std::string row = fmt::format("{}", fmt::join(cells[r], " "));
        EXPECT_EQ(got[r + 1], r == 2 ? row + " (2011)" : row);
    }
}

TEST(PdfToIr, IndentedFirstLinesHeadingsAndBulletsStartParagraphsSetWithoutSpace) {
    // A column of prose set line under line, 12 points apart, in a face of fixed pitch: two
    // paragraphs marked only by the indent of their first lines, running to the column's end,
    // with a heading in a bold face between them, then two list items that begin with a
    // bullet, the first wrapped onto a second line. With no space between them, everything
    // would run into one paragraph.
    PageDoc d;
    d.add(kiln_test::helvetica("Courier"));        // object 3
    d.add(kiln_test::helvetica("Helvetica-Bold")); // object 4
    const std::vector<std::tuple<float, std::string, int>> lines{
        {90, "Paragraphs of typeset prose are marked", 1},
        {72, "by the indent of their first line alone,", 1},
        {72, "with no space between one and the next.", 1},
        {72, "This is the last line of the first.", 1},
        {72, "A heading between them", 2},
        {90, "The second begins here, indented again", 1},
        {72, "by three characters of the same pitch.", 1},
        {72, "It ends in a short line:", 1},
        {72, "\x95 a first item that wraps around onto", 1},
        {84, "a second line, under its own text,", 1},
        {72, "\x95 and a second item.", 1}};
    std::string content;
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& [x, text, font] = lines[i];
        content += fmt::format("BT /F{} 10 Tf 1 0 0 1 {} {} Tm ({}) Tj ET\n", font, x,
                               700 - 12.0f * float(i), text);
    }
    d.page(content, "<< /Font << /F1 3 0 R /F2 4 0 R >> >>");
    auto doc = d.open();
    ASSERT_TRUE(doc);
    const auto ir = convert(*doc);
    ASSERT_EQ(ir.sections.size(), 1u);
    const std::vector<std::string> want{
        "Paragraphs of typeset prose are marked by the indent of their first line alone, with no "
        "space between one and the next. This is the last line of the first.",
        "A heading between them",
        "The second begins here, indented again by three characters of the same pitch. It ends in "
        "a short line:",
        "\u2022 a first item that wraps around onto a second line, under its own text,",
        "\u2022 and a second item."};
    EXPECT_EQ(texts(ir.sections[0]), want);
}

TEST(PdfToIr, NumberedCodeListingsAreParagraphsNotHeadings) {
    // A listing as documented sources print it: every line numbered in a small face at the left
    // edge, blank lines too, the code in a larger face after the number, and a wrapped line of
    // code at the edge with no number of its own. The numbers are more spans than the code, but
    // most characters are code: the code is the body of the page, no heading.
    PageDoc d;
    d.add(kiln_test::helvetica("Courier")); // object 3
    std::string content;
    const char* code[] = {"keys_define:nn { demo } {", "Kashida .code:n = { tl_set:Nn",
                          "l_tmpa_tl { #1 } }"};
    for (int i = 0; i < 12; ++i) {
        const float y = 700 - 11.0f * float(i);
        if (i < 11)
            content += fmt::format("BT /F1 5 Tf 1 0 0 1 60 {} Tm ({}) Tj ET\n", y, 100 + i);
        if (i % 2 == 0)
            content += fmt::format("BT /F1 9 Tf 1 0 0 1 72 {} Tm ({}) Tj ET\n", y, code[i % 3]);
    }
    content += fmt::format("BT /F1 9 Tf 1 0 0 1 60 {} Tm (color .code:n = {{ }}) Tj ET\n",
                           700 - 11.0f * 11);
    d.page(content, kFontRes);
    auto doc = d.open();
    ASSERT_TRUE(doc);
    const auto ir = convert(*doc);
    ASSERT_EQ(ir.sections.size(), 1u);
    size_t paragraphs = 0;
    for (const oi::Element& e : ir.sections[0].elements) {
        EXPECT_EQ(e.get<oi::IrHeading>(), nullptr);
        paragraphs += e.get<oi::IrParagraph>() != nullptr;
    }
    EXPECT_GT(paragraphs, 0u);
}

TEST(PdfToIr, KoreanAndLatinWordsArePartedWherePlainTextPartsThem) {
    // A Latin word set a little less than a word space after a Korean one in another face is a
    // word of its own, as in the page's plain text; a particle set after a Latin word closer
    // than a word space stays with it, where plain text parts a change of face after more than
    // half a point.
    PageDoc d = doc_with_font();
    const uint32_t hangul =
        kiln_test::add_mapped_font(d, {"C218", "B2E8", "C73C", "B85C", "C11C", "C740"}, "Batang");
    std::string content = "BT /F2 10 Tf 1 0 0 1 72 700 Tm (ABCDE) Tj ET\n";
    content += text_at(123.48f, 700, "as a last resort", 10);
    content += text_at(72, 650, "LaTeX", 10);
    content += "BT /F2 10 Tf 1 0 0 1 102.11 650 Tm (F) Tj ET\n";
    d.page(content, fmt::format("<< /Font << /F1 3 0 R /F2 {} 0 R >> >>", hangul));
    auto doc = d.open();
    const auto ir = convert(*doc);
    ASSERT_EQ(ir.sections.size(), 1u);
    const auto t = texts(ir.sections[0]);
    EXPECT_EQ(t, (std::vector<std::string>{"\uC218\uB2E8\uC73C\uB85C\uC11C as a last resort",
                                           "LaTeX\uC740"}));
    const auto plain = doc->page_plain_text(0, pdf_kiln::ConversionOptions{});
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, "\uC218\uB2E8\uC73C\uB85C\uC11C as a last resort\n\n\nLaTeX \uC740");
}

TEST(PdfToIr, ALogoLetterDrawnAfterItsWordGoesBackInsideIt) {
    // TeX draws the raised A of LaTeX in a box of its own: here after the rest of the line, so
    // the page's text has "The LTeX format" as one span with the A inside its extent, over
    // the seam of L and T.
    PageDoc d = doc_with_font();
    d.page(text_at(72, 700, "The LTeX format", 10) + text_at(95.37f, 702, "A", 7), kFontRes);
    auto doc = d.open();
    const auto ir = convert(*doc);
    ASSERT_EQ(ir.sections.size(), 1u);
    EXPECT_EQ(texts(ir.sections[0]), (std::vector<std::string>{"The LATeX format"}));
}

TEST(PdfToIr, RulesBetweenParagraphsBecomeThematicBreaks) {
    PageDoc d = doc_with_font();
    d.page(text_at(72, 700, "Above") + "72 650 m 540 650 l S\n" + "72 620 468 3 re f\n" +
               text_at(72, 600, "Below"),
           kFontRes);
    auto doc = d.open();
    const auto ir = convert(*doc);
    ASSERT_EQ(ir.sections.size(), 1u);
    size_t breaks = 0;
    for (const oi::Element& e : ir.sections[0].elements)
        if (e.get<oi::ThematicBreak>()) ++breaks;
    EXPECT_EQ(breaks, 1u); // the 3-point rectangle is no rule
}

TEST(PdfToIr, ADrawingInAFormBecomesAPictureOnlyWhereNoPictureCoversIt) {
    PageDoc d = doc_with_font();
    const uint32_t form = d.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 50]",
                                       "0 0 1 rg 0 0 100 50 re f");
    d.page("q 1 0 0 1 72 600 cm /Fm1 Do Q\n" + text_at(72, 400, "Caption"),
           fmt::format("<< /Font << /F1 3 0 R >> /XObject << /Fm1 {} 0 R >> >>", form));
    auto doc = d.open();
    const auto ir = convert(*doc);
    ASSERT_EQ(ir.sections.size(), 1u);
    const auto pics = images(ir.sections[0]);
    ASSERT_EQ(pics.size(), 1u);
    EXPECT_EQ(pics[0]->positioning->x_emu, 72 * 12700);
    EXPECT_EQ(pics[0]->positioning->y_emu, (792 - 650) * 12700);
    EXPECT_FALSE(pics[0]->pixel_width);
    ASSERT_TRUE(pics[0]->data);
    EXPECT_EQ((*pics[0]->data)[1], 'P'); // a PNG
}

// The RGBA pixels of a PNG; empty when it cannot be decoded.
std::vector<uint8_t> rgba_pixels(const oi::IrImage& image) {
    std::vector<uint8_t> out;
    if (!image.data) return out;
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, image.data->data(), image.data->size());
    size_t size = 0;
    if (spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
        out.resize(size);
        if (spng_decode_image(ctx, out.data(), size, SPNG_FMT_RGBA8, 0) != 0) out.clear();
    }
    spng_ctx_free(ctx);
    return out;
}

TEST(PdfToIr, VectorFiguresBecomePicturesInTheirColoursUnderTheirLabels) {
    // A pie of a red and a blue wedge with a label on it, a bullet mark beside a line of text
    // and a grey table cell drawn as a rectangle: the pie is one picture where it stood, in its
    // own colours and lying behind its label; the bullet and the cell stay out of pictures.
    PageDoc d = doc_with_font();
    const std::string pie =
        "1 0 0 rg 300 500 m 360 500 l 360 533 333 560 300 560 c 267 560 240 533 240 500 c h f\n"
        "0 0 1 rg 300 500 m 240 500 l 240 467 267 440 300 440 c 333 440 360 467 360 500 c h f\n";
    const std::string bullet = "0 g 76 702 m 76 703.1 75.1 704 74 704 c 72.9 704 72 703.1 72 "
                               "702 c 72 700.9 72.9 700 74 700 c 75.1 700 76 700.9 76 702 c f\n";
    d.page(pie + bullet + "0.8 g 72 300 200 20 re f\n" + text_at(80, 700, "A listed item") +
               text_at(290, 520, "Slice") + text_at(80, 305, "Cell"),
           kFontRes);
    auto doc = d.open();
    const auto ir = convert(*doc);
    ASSERT_EQ(ir.sections.size(), 1u);
    const auto pics = images(ir.sections[0]);
    ASSERT_EQ(pics.size(), 1u);
    const oi::IrImage& p = *pics[0];
    ASSERT_TRUE(p.positioning);
    // The pie's box, 240..360 across and 792 - 560 = 232 down, with a point or two of margin.
    EXPECT_NEAR(double(p.positioning->x_emu) / 12700, 240, 3);
    EXPECT_NEAR(double(p.positioning->y_emu) / 12700, 232, 3);
    EXPECT_NEAR(double(p.display_width_emu.value_or(0)) / 12700, 120, 5);
    EXPECT_EQ(p.positioning->text_wrap, oi::TextWrap::Behind);
    const std::vector<uint8_t> px = rgba_pixels(p);
    ASSERT_FALSE(px.empty());
    size_t red = 0, blue = 0, clear = 0, dark = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4) {
        if (px[i + 3] < 16) {
            ++clear;
            continue;
        }
        red += px[i] > 200 && px[i + 1] < 60 && px[i + 2] < 60;
        blue += px[i] < 60 && px[i + 1] < 60 && px[i + 2] > 200;
        dark += px[i] < 60 && px[i + 1] < 60 && px[i + 2] < 60;
    }
    const size_t all = px.size() / 4;
    // Each wedge fills about 0.39 of the box; the corners outside the circle are see-through,
    // and nothing is black (no label drawn into the picture, no wedge lost to a black fill).
    EXPECT_GT(red, all / 4);
    EXPECT_GT(blue, all / 4);
    EXPECT_GT(clear, all / 10);
    EXPECT_LT(dark, all / 100);
    const auto t = texts(ir.sections[0]);
    const std::string joined = fmt::format("{}", fmt::join(t, "\n"));
    for (const char* word : {"listed", "Slice", "Cell"})
        EXPECT_NE(joined.find(word), std::string::npos) << joined;
}

TEST(PdfToIr, TheTargetOnlyChangesTheMetadataFormat) {
    PageDoc d = doc_with_font();
    d.page(text_at(72, 700, "Same for all"), kFontRes);
    auto doc = d.open();
    const auto docx = convert(*doc, OfficeTarget::Docx);
    const auto pptx = convert(*doc, OfficeTarget::Pptx);
    EXPECT_EQ(docx.sections, pptx.sections);
    EXPECT_EQ(docx.metadata.format, OfficeTarget::Docx);
    EXPECT_EQ(pptx.metadata.format, OfficeTarget::Pptx);
}

std::unique_ptr<PdfDocument> doc_with_info(const std::string& info_entry,
                                           const std::string& info_object) {
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    if (!info_object.empty()) b.object(3, info_object);
    b.finish_classic(kiln_test::BuilderSection().set_extra(info_entry));
    auto doc = PdfDocument::open(pdf_kiln::PdfSource::memory(b.data()));
    EXPECT_TRUE(doc);
    return doc ? std::move(*doc) : nullptr;
}

TEST(PdfToIr, TheInformationDictionaryBecomesTheMetadata) {
    auto doc =
        doc_with_info("/Info 3 0 R", "<< /Title <FEFF004100F1006F> /Author (Ann) /Subject (Sums) "
                                     "/Keywords (a, b,,c ) /Creator (Writer) /CreationDate "
                                     "(D:20240102) /ModDate (D:20240203) >>");
    const auto meta = convert(*doc, OfficeTarget::Xlsx).metadata;
    EXPECT_EQ(meta.format, OfficeTarget::Xlsx);
    EXPECT_EQ(meta.title, "A\xC3\xB1o");
    EXPECT_EQ(meta.author, "Ann");
    EXPECT_EQ(meta.subject, "Sums");
    EXPECT_EQ(meta.keywords, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(meta.created, "2024-01-02T00:00:00Z");
    EXPECT_EQ(meta.modified, "2024-02-03T00:00:00Z");
    EXPECT_FALSE(meta.description);

    auto direct = doc_with_info("/Info << /Title (Direct) >>", "");
    EXPECT_EQ(convert(*direct).metadata, (oi::IrMetadata{}));
}

TEST(PdfToIr, PdfDatesBecomeW3cdtfDatesOrNothing) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    } cases[] = {
        {"D:20240102153045+01'30'", "2024-01-02T15:30:45+01:30"},
        {"D:20240102153045Z00'00'", "2024-01-02T15:30:45Z"},
        {"D:2024", "2024-01-01T00:00:00Z"},
        {"20240102", "2024-01-02T00:00:00Z"},
        {"2024-01-02T03:04:05Z", "2024-01-02T03:04:05Z"},
        {"D:20241302", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(pdf_date_to_w3cdtf(c.in), c.out) << c.in;
}

TEST(InfoDictionary, OnlyStringEntriesOfTheExactKeysCount) {
    auto parse = [](const std::string& text) {
        kiln_test::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
        b.object(3, text);
        b.finish_classic();
        auto doc = PdfDocument::open(pdf_kiln::PdfSource::memory(b.data()));
        return parse_info_dict(*(*doc)->load_object(3, 0));
    };
    const auto m = parse("<< /Title 4 0 R /Author /Someone /title (lower) /Subject () "
                         "/Producer (P) >>");
    EXPECT_FALSE(m.title);
    EXPECT_FALSE(m.author);
    EXPECT_EQ(m.subject, "");
    EXPECT_EQ(m.producer, "P");
    EXPECT_EQ(parse("<< >>"), pdf_kiln::DocumentMetadata{});
    EXPECT_EQ(parse("[ (Title) ]"), pdf_kiln::DocumentMetadata{});
    EXPECT_EQ(parse("null"), pdf_kiln::DocumentMetadata{});
}

} // namespace
