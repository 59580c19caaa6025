// The plain text of whole pages: documents built here, read through the document's own entry
// points, and compared with pdftotext where the layout allows.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>

#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "log.hpp"
#include "support/page_fixture.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln;
using kiln_test::PageDoc;

std::string font_resources(uint32_t font) {
    return fmt::format("<< /Font << /F1 {} 0 R >> >>", font);
}

std::string show_at(float x, float y, const std::string& text, float size = 10) {
    return fmt::format("BT /F1 {} Tf {} {} Td ({}) Tj ET\n", size, x, y, text);
}

std::string text_of(const PdfDocument& doc, uint64_t page) {
    auto text = doc.page_plain_text(page, ConversionOptions{});
    EXPECT_TRUE(text) << (text ? "" : text.error().message());
    return text ? *text : std::string();
}

// Two columns of prose with line numbers in the left margin.
std::string two_column_content() {
    std::string c;
    for (int i = 0; i < 12; ++i) {
        const float y = 700.0f - 14.0f * float(i);
        c += show_at(40, y, std::to_string(i + 1));
        c += show_at(72, y, fmt::format("Left column sentence number {} runs on", i));
        c += show_at(320, y, fmt::format("Right column sentence number {} runs on", i));
    }
    return c;
}

TEST(PagePlainText, TwoColumnsThenMarginNumbers) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    d.page(two_column_content(), font_resources(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    const std::string text = text_of(*doc, 0);
    // Going back up to the top of the next column is a jump of many lines: two blank lines.
    std::vector<std::string> left, right, numbers;
    for (int i = 0; i < 12; ++i) {
        left.push_back(fmt::format("Left column sentence number {} runs on", i));
        right.push_back(fmt::format("Right column sentence number {} runs on", i));
        numbers.push_back(std::to_string(i + 1));
    }
    const std::string expected = fmt::format("{}\n\n\n{}\n\n\n{}", fmt::join(left, "\n"),
                                             fmt::join(right, "\n"), fmt::join(numbers, "\n"));
    EXPECT_EQ(text, expected);
}

using kiln_test::add_mapped_font;

TEST(PagePlainText, VerticalJapaneseReadsRightColumnFirst) {
    PageDoc d;
    // 日 本 語 の 縦 書 き 文
    const uint32_t font =
        add_mapped_font(d, {"65E5", "672C", "8A9E", "306E", "7E26", "66F8", "304D", "6587"});
    std::string c;
    for (int col = 0; col < 2; ++col)
        for (int r = 0; r < 4; ++r) {
            const char code = static_cast<char>('A' + (1 - col) * 4 + r);
            c += show_at(300.0f + 30.0f * float(col), 700.0f - 14.0f * float(r),
                         std::string(1, code), 12);
        }
    d.page(c, font_resources(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    // The column at x 330 holds 日本語の, the one at x 300 縦書き文.
    EXPECT_EQ(text_of(*doc, 0), "日本語の縦書き文");
}

TEST(PagePlainText, ASpaceGlyphTakenBackInKurdishTextSplitsNoWordAndJoinsNone) {
    // XeTeX sets the zero-width non-joiner of a Kurdish word (after a final-form heh) as the
    // space glyph and takes its advance straight back with the next offset; pdftotext reads the
    // word whole. Codes: A yeh, B space, C final heh, D medial teh, E initial seen, F initial
    // beh, G and H Latin a and b, J a full stop, each 10 wide at this size; I a fatha of no
    // width, which makes the line (on a page of three spans at least) one rebuilt from the page's
    // characters. A word gap whose space glyph is such a non-joiner still parts the words. The
    // one after a sentence's last word stands left of its full stop, after no right-to-left
    // letter, and stays a blank.
    const std::string word = "\u0628\u0647\u0633\u062A\u0647\u06CC"; // beh heh seen teh heh yeh
    const std::string split = "\u0628\u0647\u0633\u062A\u0647 \u06CC";
    const std::string seen_teh_heh = "\u0633\u062A\u0647";
    const struct {
        const char* what;
        const char* array;
        std::string expected;
        const char* mark = "";
    } cases[] = {
        {"taken back whole", "[(AB) 1000 (CDEB) 1000 (CF)]", word},
        {"alone at the start of the array", "[(B) 1000 (ACDEB) 1000 (CF)]", word},
        {"not taken back", "[(AB) (CDEB) 1000 (CF)]", split},
        {"taken back in part", "[(AB) 300 (CDEB) 1000 (CF)]", split},
        {"between Latin letters", "[(GB) 1000 (H)]", "a b"},
        {"after a word gap of a space", "[(JB) 1000 (CF) -1000 (B) 1000 (CDE)]",
         seen_teh_heh + " \u0628\u0647 ."},
        {"after kerning inside a word", "[(JB) 1000 (C) -80 (B) 1000 (DE)]", seen_teh_heh + " ."},
        {"on a line rebuilt from its characters", "[(AB) 1000 (CDEB) 1000 (CF)]",
         "\u0628\u0647\u0633\u064E\u062A\u0647\u06CC\n\n\u0628\u0647",
         "BT /F1 10 Tf 104 700 Td (I) Tj ET BT /F1 10 Tf 72 680 Td (CF) Tj ET"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PageDoc d;
        const uint32_t to_unicode = d.add_stream(
            "", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                "1 begincodespacerange <00> <FF> endcodespacerange\n"
                "10 beginbfchar <41> <06CC> <42> <0020> <43> <FEEA> <44> <FE98> <45> <FEB3>\n"
                "<46> <FE91> <47> <0061> <48> <0062> <49> <064E> <4A> <002E> endbfchar\n"
                "endcmap CMapName currentdict /CMap defineresource pop end end\n");
        const uint32_t font = d.add(fmt::format(
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 74 "
            "/Widths [1000 1000 1000 1000 1000 1000 1000 1000 0 1000] /ToUnicode {} 0 R >>",
            to_unicode));
        d.page(fmt::format("BT /F1 10 Tf 72 700 Td {} TJ ET\n{}", c.array, c.mark),
               font_resources(font));
        auto doc = d.open();
        ASSERT_TRUE(doc);
        EXPECT_EQ(text_of(*doc, 0), c.expected);
    }
}

TEST(PagePlainText, ASpaceGlyphAfterAWordGapIsTheGapsOneBlank) {
    // A producer that moves the pen across a word gap and then draws the space glyph as well:
    // the words are parted by one blank where the gap is, on lines read left to right and right
    // to left, and on a line rebuilt from the page's characters. Codes: A yeh, B space, C final
    // heh, D medial teh, E initial seen, F initial beh, G and H Latin a and b, each 10 wide at this
    // size; I a fatha of no width, which makes the line (on a page of three spans at least) one
    // rebuilt from the page's characters.
    const std::string beh_heh = "\u0628\u0647", seen_teh_heh = "\u0633\u062A\u0647";
    const struct {
        const char* what;
        const char* array;
        std::string expected;
        const char* mark = "";
    } cases[] = {
        {"Latin, the space glyph starting the next string", "[(GG) -1000 (BHH)]", "aa bb"},
        {"Latin, the space glyph alone", "[(GG) -1000 (B) (HH)]", "aa bb"},
        {"Latin, two gaps around the space glyph", "[(GG) -1000 (B) -1000 (HH)]", "aa bb"},
        {"right to left", "[(CF) -1000 (BCDE)]", seen_teh_heh + " " + beh_heh},
        {"right to left, the space glyph alone", "[(CF) -1000 (B) (CDE)]",
         seen_teh_heh + " " + beh_heh},
        {"on a line rebuilt from its characters", "[(CF) -1000 (BCDE)]",
         "\u0633\u062A\u064E\u0647 " + beh_heh + "\n\n" + beh_heh,
         "BT /F1 10 Tf 125 700 Td (I) Tj ET BT /F1 10 Tf 72 680 Td (CF) Tj ET"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PageDoc d;
        const uint32_t to_unicode = d.add_stream(
            "", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                "1 begincodespacerange <00> <FF> endcodespacerange\n"
                "9 beginbfchar <41> <06CC> <42> <0020> <43> <FEEA> <44> <FE98> <45> <FEB3>\n"
                "<46> <FE91> <47> <0061> <48> <0062> <49> <064E> endbfchar\n"
                "endcmap CMapName currentdict /CMap defineresource pop end end\n");
        const uint32_t font = d.add(fmt::format(
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 73 "
            "/Widths [1000 1000 1000 1000 1000 1000 1000 1000 0] /ToUnicode {} 0 R >>",
            to_unicode));
        d.page(fmt::format("BT /F1 10 Tf 72 700 Td {} TJ ET\n{}", c.array, c.mark),
               font_resources(font));
        auto doc = d.open();
        ASSERT_TRUE(doc);
        EXPECT_EQ(text_of(*doc, 0), c.expected);
    }
}

TEST(PagePlainText, PagesWithoutTextAndErrors) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    d.page("0 0 m 100 100 l S", font_resources(font)); // no text operators
    d.page("", "");                                    // no resources at all
    auto doc = d.open();
    ASSERT_TRUE(doc);
    EXPECT_EQ(text_of(*doc, 0), "");
    EXPECT_EQ(text_of(*doc, 1), "");
    EXPECT_FALSE(doc->page_plain_text(5, ConversionOptions{}));
}

TEST(PagePlainText, LockedDocumentGivesEmptyText) {
    if (!kiln_test::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    d.page(show_at(72, 700, "Secret body"), font_resources(font));
    kiln_test::TempDir dir;
    const std::vector<uint8_t> plain = d.bytes();
    kiln_test::write_file(dir.file("plain.pdf"), std::string(plain.begin(), plain.end()));
    ASSERT_EQ(kiln_test::run_command(fmt::format("qpdf --encrypt user-pw owner-pw 256 -- {} {}",
                                                 dir.file("plain.pdf"), dir.file("enc.pdf")))
                  .status,
              0);
    auto opened = PdfDocument::open(PdfSource::memory(kiln_test::read_file(dir.file("enc.pdf"))));
    ASSERT_TRUE(opened);
    log::Capture cap;
    auto text = (*opened)->extract_text(0, {}, ConversionOptions{});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "");
    EXPECT_EQ(cap.count(log::Level::Warn, "returning empty text"), 1u);
    ASSERT_TRUE(
        *(*opened)->authenticate(std::span(reinterpret_cast<const uint8_t*>("user-pw"), 7)));
    EXPECT_EQ(text_of(**opened, 0), "Secret body");
}

TEST(PagePlainText, AgreesWithPdftotextOnASimplePage) {
    if (!kiln_test::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed";
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    std::string c = show_at(72, 740, "A Heading", 16);
    for (int i = 0; i < 8; ++i)
        c += show_at(72, 700.0f - 14.0f * float(i), fmt::format("Paragraph line {} with words", i));
    d.page(c, font_resources(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    kiln_test::TempDir dir;
    const std::vector<uint8_t> bytes = d.bytes();
    kiln_test::write_file(dir.file("p.pdf"), std::string(bytes.begin(), bytes.end()));
    const auto ref = kiln_test::run_command("pdftotext -layout " + dir.file("p.pdf") + " -");
    auto words = [](const std::string& s) {
        std::vector<std::string> out;
        std::istringstream in(s);
        for (std::string w; in >> w;) out.push_back(w);
        return out;
    };
    EXPECT_EQ(words(text_of(*doc, 0)), words(ref.output));
}

// A manual page: prose indented under headings that stand a little to the left of it. The
// outdented lines form their own narrow x cluster, but they run under the prose, so they are
// lines of their own and never join the row of the prose above them.
TEST(PagePlainText, OutdentedHeadingsStayBetweenTheirParagraphs) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    std::vector<std::string> lines;
    std::string c;
    float y = 760;
    for (int part = 0; part < 3; ++part) {
        const std::string heading = fmt::format("int function_{} (int first, int second)", part);
        c += show_at(92, y, heading);
        lines.push_back(heading);
        y -= 12;
        for (int i = 0; i < 4; ++i, y -= 12) {
            const std::string line =
                fmt::format("Prose of part {} line {} about the function", part, i);
            c += show_at(108, y, line);
            lines.push_back(line);
        }
        y -= 12;
    }
    d.page(c, font_resources(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    std::vector<std::string> got;
    std::istringstream in(text_of(*doc, 0));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) got.push_back(line);
    EXPECT_EQ(got, lines);
}

// A font measured like Computer Modern at a given size: capitals L, T, E and X at their own
// widths, the A at the given width, every other code at half the size.
uint32_t add_measured_font(PageDoc& d, const std::string& name, int a_width) {
    std::vector<int> widths(95, 500); // codes 32 to 126
    widths[' ' - 32] = 333;
    widths['A' - 32] = a_width;
    widths['E' - 32] = 681;
    widths['L' - 32] = 625;
    widths['T' - 32] = 722;
    widths['X' - 32] = 750;
    return d.add(fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /{} /FirstChar 32 "
                             "/LastChar 126 /Widths [{}] /Encoding /WinAnsiEncoding >>",
                             name, fmt::join(widths, " ")));
}

// The LaTeX and TeX logos as pdfTeX draws them: an L, a script-size A raised by a fifth of the
// size and tucked under the L, a T at the baseline touching the A, an E lowered by a fifth of
// the size and an X, every piece placed by Td. At the start of a line of a two-column page, as
// in the middle of one, the pieces read as one word in their order.
TEST(PagePlainText, LogoPiecesReadInOrderAtTheStartOfALine) {
    PageDoc d;
    const uint32_t f1 = add_measured_font(d, "CMR10", 750);
    const uint32_t f2 = add_measured_font(d, "CMR7", 770);
    const auto latex = [](const std::string& before, float kern, const std::string& after) {
        return fmt::format("[({})]TJ /F2 6.9738 Tf {} 2.059 Td [(A)]TJ /F1 9.9626 Tf 4.387 "
                           "-2.059 Td [(T)]TJ 5.534 -2.144 Td [(E)]TJ 5.535 2.144 Td [{}]TJ",
                           before, kern, after);
    };
    // The A sits 2.64 right of the L: "This issue of " is 6.724 ems of 9.9626 wide.
    std::string c;
    for (const float x : {72.0f, 320.0f}) {
        c += fmt::format("BT /F1 9.9626 Tf {} 700 Td [(some)-348(package.)-488(It)-348(was)-348("
                         "changed)-348(to)-348(use)]TJ ET\n",
                         x);
        c += fmt::format("BT /F1 9.9626 Tf {} 688.045 Td {} ET\n", x,
                         latex("L", 2.64f, "(X)-334(internal)-334(names)-334(here.)"));
        c += fmt::format("BT /F1 9.9626 Tf {} 676.09 Td {} ET\n", x,
                         latex("This)-334(issue)-334(of)-334(L", 69.629f, "(X)-334(News)"));
        c += fmt::format("BT /F1 9.9626 Tf {} 664.135 Td [(T)]TJ 5.534 -2.144 Td [(E)]TJ 5.535 "
                         "2.144 Td [(X)-334(Live)-334(is)-334(out.)]TJ ET\n",
                         x);
    }
    d.page(c, fmt::format("<< /Font << /F1 {} 0 R /F2 {} 0 R >> >>", f1, f2));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    const std::string column = "some package. It was changed to use\nLATEX internal names here.\n"
                               "This issue of LATEX News\nTEX Live is out.";
    EXPECT_EQ(text_of(*doc, 0), column + "\n\n\n" + column);
}

// Non-empty lines of a text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find_first_not_of(' ') != std::string::npos) out.push_back(line);
    return out;
}

// Where `run` stands in `lines` as consecutive lines; nothing when it does not.
std::optional<size_t> run_at(const std::vector<std::string>& lines,
                             const std::vector<std::string>& run) {
    for (size_t i = 0; i + run.size() <= lines.size(); ++i)
        if (std::equal(run.begin(), run.end(), lines.begin() + std::ptrdiff_t(i))) return i;
    return std::nullopt;
}

// A newsletter page as a word processor lays it out: a masthead across the top, two columns of
// prose, a shaded box of contents set into the right column with the column's lines wrapped
// around it, and articles opening with a letter dropped into three lines (standing on the
// baseline of the third). Each column, and the box, reads as one run of lines; the dropped
// letters begin the first words of their articles.
TEST(PagePlainText, NewsletterWithSidebarAndDropCapitals) {
    PageDoc d;
    const uint32_t serif = d.add(kiln_test::helvetica("Times-Roman"));
    const uint32_t sans = d.add(kiln_test::helvetica("Helvetica-Bold"));
    std::string c = "BT /F2 28 Tf 56.8 758.9 Td (The Harbour Gazette) Tj ET\n";
    const auto line = [&](float x, float y, const std::string& text, float size = 10) {
        c += fmt::format("BT /F1 {} Tf {} {} Td ({}) Tj ET\n", size, x, y, text);
    };
    const auto drop_cap = [&](float y, const std::string& letter) {
        c += fmt::format("BT /F1 48.3 Tf 56.8 {} Td ({}) Tj ET\n", y, letter);
    };
    // Left column: a heading, an article opening with a dropped O, then one with a dropped B.
    c += "BT /F2 13 Tf 56.8 735.09 Td (Pier under review) Tj ET\n";
    const std::vector<std::string> beside_o = {"nce more the harbour board met in the",
                                               "enduring hall, and the question of the",
                                               "under review again. Visitors and the"},
                                   left_body = {
                                       "ferry funding were heard by the board on the night,",
                                       "and the engineers said that the old pilings have",
                                       "rotted below the tide line and must be replaced",
                                       "before the autumn storms reach the north basin.",
                                       "Funding will come from the town and the fishing",
                                       "cooperative in equal shares over three years,",
                                       "and the work will start when the boat show ends."};
    drop_cap(697.49f, "O");
    for (size_t i = 0; i < beside_o.size(); ++i)
        line(94.5f, 720.09f - 11.55f * float(i), beside_o[i]);
    for (size_t i = 0; i < left_body.size(); ++i)
        line(56.8f, 685.49f - 11.55f * float(i), left_body[i]);
    // Right column: eight short lines beside the box, then lines of the full width.
    const std::vector<std::string>
        right_short = {"tickets cooperative season", "tide tide gulls tickets",
                       "library. Council fishing",   "pilings library boat",
                       "summer council lifeboat",    "show storms quay. Shares",
                       "tickets summer rope",        "cooperative lifeboat nets"},
        right_full = {"library pilings rope children visitors funding keeper",
                      "volunteers market lifeboat repairs. Nets keeper",
                      "keeper summer keeper quay keeper town shares harbour",
                      "timber rope. Season weather show quay repairs market",
                      "volunteers ferry library show engineers visitors",
                      "storms basin quay. Crane shares season summer pier"};
    for (size_t i = 0; i < right_short.size(); ++i)
        line(304.9f, 737.99f - 11.6f * float(i), right_short[i]);
    for (size_t i = 0; i < right_full.size(); ++i)
        line(304.9f, 645.19f - 11.6f * float(i), right_full[i]);
    // The box, shaded, in a size of its own.
    c += "0.9 g 419 658 122 130 re f 0 g\n";
    const std::vector<std::string> sidebar = {
        "In this issue",       "Harbour works, page 1", "Boat show, page 2",
        "Tide tables, page 3", "Letters, page 4",       "Notices, page 4",
        "Editor: J. Marsh",    "Printed by the Quay",   "Press"};
    for (size_t i = 0; i < sidebar.size(); ++i)
        line(425.2f, 773.99f - 13.8f * float(i), sidebar[i], 12);
    d.page(c, fmt::format("<< /Font << /F1 {} 0 R /F2 {} 0 R >> >>", serif, sans));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    const std::string text = text_of(*doc, 0);
    const std::vector<std::string> lines = lines_of(text);

    std::vector<std::string> left = {"Pier under review", "Once more the harbour board met in the",
                                     beside_o[1], beside_o[2]};
    left.insert(left.end(), left_body.begin(), left_body.end());
    std::vector<std::string> right = right_short;
    right.insert(right.end(), right_full.begin(), right_full.end());
    const auto left_at = run_at(lines, left), right_at = run_at(lines, right);
    EXPECT_TRUE(left_at) << text;
    EXPECT_TRUE(right_at) << text;
    EXPECT_TRUE(run_at(lines, sidebar)) << text;
    EXPECT_TRUE(left_at && right_at && *left_at < *right_at) << text;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "The Harbour Gazette");
}

// A page of prose over a ruled grid of cells, so that table detection reads the page's cached
// spans while its plain text is made.
std::string prose_over_grid() {
    std::string c;
    for (int i = 0; i < 6; ++i)
        c += show_at(72, 740.0f - 14.0f * float(i), fmt::format("Prose line {} above a grid", i));
    for (int r = 0; r <= 3; ++r)
        c += fmt::format("72 {} m 372 {} l S\n", 600 + 20 * r, 600 + 20 * r);
    for (int col = 0; col <= 3; ++col)
        c += fmt::format("{} 600 m {} 660 l S\n", 72 + 100 * col, 72 + 100 * col);
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            c += show_at(80.0f + 100.0f * float(col), 606.0f + 20.0f * float(r),
                         fmt::format("cell {}{}", r, col));
    return c;
}

// The plain text takes the cached spans over instead of copying them when nothing else holds
// them: every way of asking gives the old route's text, and a list another reader holds is
// neither changed nor dropped.
TEST(PagePlainText, CachedSpansHandedOverGiveTheCopiedRoutesText) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    d.page(prose_over_grid(), font_resources(font));
    d.page(show_at(72, 700, "Second page"), font_resources(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);

    auto laid_out = doc->extract_spans_cached(0);
    ASSERT_TRUE(laid_out);
    const std::vector<extractors::TextSpan> spans = *laid_out;
    auto copied = doc->extract_text(0, spans, ConversionOptions{});
    ASSERT_TRUE(copied);
    EXPECT_NE(copied->find("Prose line 5 above a grid"), std::string::npos);
    EXPECT_NE(copied->find("cell 21"), std::string::npos);

    EXPECT_EQ(text_of(*doc, 0), *copied); // read from the cache, which gives the list up
    EXPECT_EQ(text_of(*doc, 0), *copied); // laid out again
    EXPECT_EQ(*doc->extract_spans_cached(0), spans);

    auto held = doc->shared_spans_cached(0);
    ASSERT_TRUE(held);
    EXPECT_EQ(text_of(*doc, 0), *copied);
    EXPECT_EQ(**held, spans);
    auto again = doc->shared_spans_cached(0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), held->get()); // the cache kept the list the reader holds

    // Pages read in turn, as a whole document is.
    const std::string second = text_of(*doc, 1);
    EXPECT_EQ(second, "Second page");
    EXPECT_EQ(text_of(*doc, 0), *copied);
    EXPECT_EQ(text_of(*doc, 1), second);
}

// With regions left out, the page's own list is made before table detection reads the cached
// page: the cache keeps its list, and the text is the copied route's.
TEST(PagePlainText, RegionsLeftOutKeepTheCachedListForTableDetection) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    d.page(prose_over_grid(), font_resources(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    ConversionOptions options;
    options.exclude_regions = {{0, 720, 612, 72}};

    auto held = doc->shared_spans_cached(0);
    ASSERT_TRUE(held);
    auto copied = doc->extract_text(0, **held, options);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->find("Prose line 0"), std::string::npos);
    EXPECT_NE(copied->find("Prose line 5 above a grid"), std::string::npos);
    const std::weak_ptr<const std::vector<extractors::TextSpan>> cached = *held;
    held->reset();

    auto text = doc->page_plain_text(0, options);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, *copied);
    EXPECT_FALSE(cached.expired());
}

} // namespace

// A font for vertical writing (Identity-V) whose codes 1, 2, … stand for the given characters.
uint32_t add_vertical_font(PageDoc& d, const std::vector<std::u16string>& chars) {
    std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                       "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
    cmap += fmt::format("{} beginbfchar\n", chars.size());
    for (size_t i = 0; i < chars.size(); ++i)
        cmap += fmt::format("<{:04X}> <{:04X}>\n", i + 1, unsigned(chars[i][0]));
    cmap += "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end\n";
    const uint32_t tu = d.add_stream("", cmap);
    const uint32_t cid = d.add("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Ryumin-Light "
                               "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                               "/Supplement 0 >> /DW 1000 >>");
    return d.add(fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light /Encoding "
                             "/Identity-V /DescendantFonts [{} 0 R] /ToUnicode {} 0 R >>",
                             cid, tu));
}

// Vertical Japanese with ruby: columns of 10-point text 20 apart from the right, and 5-point
// readings set against the right side of the words they gloss. Each column reads whole, from
// the right, whether it was drawn in one piece or several, slightly off its line; each column's
// ruby follows it on a line of its own, in the order it stands; drawing order does not matter.
TEST(PagePlainText, VerticalJapaneseWithRuby) {
    PageDoc d;
    const std::u16string chars = u"漢字を読むかんじ日本語の文章ですにほんご。今日は晴れきょう";
    std::vector<std::u16string> each;
    for (const char16_t c : chars) each.push_back(std::u16string(1, c));
    const uint32_t font = add_vertical_font(d, each);
    // The codes of characters `from` to `to` of `chars`, 1-based as the font numbers them.
    const auto codes = [](int from, int to) {
        std::string hex;
        for (int i = from; i <= to; ++i) hex += fmt::format("{:04X}", i);
        return "<" + hex + ">";
    };
    const auto show = [](float size, float x, float y, const std::string& hex) {
        return fmt::format("BT /F1 {} Tf 1 0 0 1 {} {} Tm {} Tj ET\n", size, x, y, hex);
    };
    std::string c;
    // Third column, drawn first: 今日は晴れ。 with the stop drawn apart, a point off the line,
    // and きょう beside 今日.
    c += show(10, 460, 700, codes(22, 26));
    c += show(10, 461, 650, codes(21, 21));
    c += show(5, 467.5f, 700, codes(27, 29));
    // First column: the ruby かんじ drawn before 漢字を読む.
    c += show(5, 507.5f, 700, codes(6, 8));
    c += show(10, 500, 700, codes(1, 5));
    // Second column in two pieces, the second 0.8 to the right; にほんご beside 日本語.
    c += show(10, 480, 700, codes(9, 12));
    c += show(10, 480.8f, 660, codes(13, 16));
    c += show(5, 487.5f, 700, codes(17, 20));
    d.page(c, font_resources(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    EXPECT_EQ(text_of(*doc, 0),
              "漢字を読む\nかんじ\n日本語の文章です\nにほんご\n今日は晴れ。\nきょう");
}

namespace {

// A line of a paragraph whose last words reach into a strip at the right that holds little
// else but a column of page numbers further right, each span in a face of its own as a font
// cut into many subsets draws them: the page's regions cut that strip off the line.
std::string line_reaching_into_a_strip() {
    struct Piece {
        float x, y, width, size;
        const char* text;
    } pieces[] = {
        {239.7f, 532.2f, 88.9f, 10, "Aa"},   {113.6f, 416.2f, 17.1f, 9, "This"},
        {133.7f, 416.2f, 47.1f, 9, "line"},  {180.1f, 416.2f, 17.1f, 9, "of"},
        {200.3f, 416.2f, 14.8f, 9, "the"},   {218.1f, 416.2f, 17.1f, 9, "text"},
        {235.3f, 416.2f, 20.1f, 9, "runs"},  {258.4f, 416.2f, 34.4f, 9, "on"},
        {295.8f, 416.2f, 17.1f, 9, "to"},    {316.0f, 416.2f, 34.4f, 9, "its"},
        {329.2f, 359.2f, 33.9f, 9, "Bb"},    {173.3f, 330.7f, 42.6f, 9, "Cc"},
        {74.8f, 292.4f, 13.6f, 14.3f, "Dd"}, {93.8f, 292.4f, 13.6f, 14.3f, "Ee"},
        {116.9f, 215.9f, 52.7f, 10, "Ff"},   {247.0f, 97.7f, 5.0f, 10, "Gg"},
        {353.4f, 416.2f, 37.4f, 9, "far"},   {390.6f, 416.2f, 8.5f, 9, "end"},
        {365.2f, 359.2f, 33.9f, 9, "Hh"},    {418.3f, 215.9f, 5.7f, 10, "Ii"},
        {418.3f, 164.9f, 5.7f, 10, "Jj"},    {418.3f, 139.4f, 5.7f, 10, "Kk"},
    };
    std::string c;
    int face = 0;
    for (const Piece& p : pieces) {
        // Courier advances 0.6 of the size a character; the scaling gives each piece its width.
        const float natural = 0.6f * p.size * float(std::string_view(p.text).size());
        c += fmt::format("BT /F{} {} Tf {} Tz {} {} Td ({}) Tj ET\n", 1 + face++ % 4, p.size,
                         100.0f * p.width / natural, p.x, p.y, p.text);
    }
    return c;
}

} // namespace

TEST(PagePlainText, WordsReachingIntoAStripOfPageNumbersStayOnTheirLine) {
    PageDoc d;
    std::string fonts;
    int n = 1;
    for (const char* face : {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"})
        fonts += fmt::format("/F{} {} 0 R ", n++, d.add(kiln_test::helvetica(face)));
    d.page(line_reaching_into_a_strip(), "<< /Font << " + fonts + ">> >>");
    auto doc = d.open();
    ASSERT_TRUE(doc);
    const std::string text = text_of(*doc, 0);
    const size_t start = text.find("This");
    ASSERT_NE(start, std::string::npos) << text;
    const std::string line = text.substr(start, text.find('\n', start) - start);
    EXPECT_NE(line.find("to its far"), std::string::npos) << text;
}

namespace {

// The lines of `text` that hold `word`, without the change marks ("*") and spaces at their
// ends, in their order.
std::vector<std::string> lines_holding(const std::string& text, const std::string& word) {
    std::vector<std::string> out;
    for (std::string line : lines_of(text)) {
        while (!line.empty() && (line.front() == '*' || line.front() == ' ')) line.erase(0, 1);
        while (!line.empty() && (line.back() == '*' || line.back() == ' ')) line.pop_back();
        if (line.find(word) != std::string::npos) out.push_back(line);
    }
    return out;
}

} // namespace

// Two columns of prose in one band, the right one ending higher (a figure stands under it),
// change marks in both margins. The left column's lines beside the figure are still the left
// column: they come before the right column, not after it.
TEST(PagePlainText, ALeftColumnRunningOnBesideAFigureReadsBeforeTheRightColumn) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    std::string c;
    std::vector<std::string> left, right;
    for (int i = 0; i < 24; ++i) {
        left.push_back(fmt::format("Left column line {} of running prose text", i));
        c += show_at(72, 700.0f - 12.0f * float(i), left.back());
    }
    for (int i = 0; i < 16; ++i) {
        right.push_back(fmt::format("Right column line {} of running prose text", i));
        c += show_at(320, 700.0f - 12.0f * float(i), right.back());
    }
    for (const int row : {3, 9, 15}) c += show_at(58, 700.0f - 12.0f * float(row), "*");
    for (const int row : {2, 8}) c += show_at(560, 700.0f - 12.0f * float(row), "*");
    d.page(c, font_resources(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    const std::string text = text_of(*doc, 0);
    std::vector<std::string> both = left;
    both.insert(both.end(), right.begin(), right.end());
    EXPECT_EQ(lines_holding(text, "column line"), both) << text;
}

// A code listing as a package's documentation sets it: macro names in the margin, a line of
// prose, then numbered lines, the numbers in a small face right-aligned before the code, the
// code indented by its nesting. Every number is read with the line it numbers.
TEST(PagePlainText, AListingsLineNumbersReadWithTheirLines) {
    PageDoc d;
    const uint32_t serif = d.add(kiln_test::helvetica("Times-Roman"));
    const uint32_t mono = d.add(kiln_test::helvetica("Courier"));
    const auto put = [](int face, float size, float x, float y, const std::string& text) {
        return fmt::format("BT /F{} {} Tf {} {} Td ({}) Tj ET\n", face, size, x, y, text);
    };
    struct Line {
        float indent;
        std::string code;
    };
    const std::string sample = "On November 14 1885 Senator and Mrs Leland Stanford called";
    std::vector<Line> first = {{0, "\\\\newcommand{\\\\fontsampletext}{%"},
                               {14, "Some text:"},
                               {14, "\\\\begin{quote}\\\\begin{flushleft}"}};
    for (int i = 0; i < 15; ++i) first.push_back({28, fmt::format("{} line {}", sample, i)});
    first.push_back({14, "\\\\end{flushleft}\\\\end{quote}"});
    first.push_back({0, "}"});
    std::vector<Line> second = {{0, "\\\\newcommand{\\\\fontsampleglyphs}{%"},
                                {14, "Some glyphs:"},
                                {14, "\\\\begin{quote}\\\\begin{flushleft}"}};
    for (const char* glyph : {"AA", "AE", "DH", "DJ", "L", "NG", "OE", "O", "P", "SS", "S", "TH"})
        second.push_back({28, fmt::format("\\\\fontsampleglyph{{\\\\{}}}", glyph)});

    std::string c;
    std::vector<std::string> numbered;
    int number = 56;
    float y = 706;
    const auto listing = [&](const std::string& label, const std::string& heading,
                             const std::vector<Line>& lines) {
        c += put(2, 9, 60, y, label) + put(1, 10, 144.7f, y, heading);
        y -= 13.9f;
        for (const Line& l : lines) {
            const std::string n = std::to_string(number++);
            c += put(1, 7, 156.6f - 3.95f * float(n.size()), y, n);
            c += put(2, 9, 159.3f + l.indent, y, l.code);
            std::string shown = l.code;
            for (size_t at; (at = shown.find("\\\\")) != std::string::npos;) shown.erase(at, 1);
            numbered.push_back(n + " " + shown);
            y -= 10.95f;
        }
        y -= 10;
    };
    listing("\\\\fontsampletext", "A sample text, taken from the test file.", first);
    listing("\\\\fontsampleglyphs", "A list of sample glyph commands.", second);
    d.page(c, fmt::format("<< /Font << /F1 {} 0 R /F2 {} 0 R >> >>", serif, mono));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    const std::string text = text_of(*doc, 0);
    const std::vector<std::string> lines = lines_of(text);
    for (const std::string& line : numbered)
        EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.ends_with(line); }),
                  lines.end())
            << line << "\n"
            << text;
}

namespace {

// The non-empty lines of `text`, trimmed at both ends.
std::vector<std::string> filled_lines(const std::string& text) {
    std::vector<std::string> out;
    for (std::string line : lines_of(text)) {
        while (!line.empty() && line.front() == ' ') line.erase(0, 1);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

} // namespace

// A page set as a multicolumn environment sets it: a title across the page, a band of three
// columns, a heading across the page, then a band of three columns cut by a heading that stands
// alone in the first column with the other two columns blank beside it. Each band reads down
// its columns one after the other; the headings cut the bands where they stand.
TEST(PagePlainText, BandsOfThreeColumnsReadDownEachColumn) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    const float xs[3] = {72, 232, 392};
    std::string c;
    std::vector<std::string> expected;
    const auto put = [&](float x, float y, const std::string& text, float size = 10) {
        c += show_at(x, y, text, size);
    };
    const auto band = [&](char name, float top, int first_row, int rows) {
        for (int col = 0; col < 3; ++col)
            for (int row = first_row; row < first_row + rows; ++row) {
                expected.push_back(
                    fmt::format("Band {} column {} line {} runs on", name, col + 1, row));
                put(xs[col], top - 12.0f * float(row - first_row), expected.back());
            }
    };
    put(72, 740, "A title set across all three columns of this page", 16);
    expected.push_back("A title set across all three columns of this page");
    band('A', 710, 0, 6);
    put(72, 620, "A heading across the columns of the second band", 14);
    expected.push_back("A heading across the columns of the second band");
    band('B', 596, 0, 3);
    // The heading two lines below the band's third row, the band going on two lines below it.
    put(72, 548, "Heading of column one");
    expected.push_back("Heading of column one");
    band('B', 524, 3, 4);
    put(72, 420, "A note at the foot of the page, set across the whole width of the text");
    expected.push_back("A note at the foot of the page, set across the whole width of the text");
    d.page(c, font_resources(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    const std::string text = text_of(*doc, 0);
    EXPECT_EQ(filled_lines(text), expected) << text;
}

// Names listed in sorted order down four columns, row after row on shared baselines: read down
// each column and on into the next. A table of four columns of the same look whose entries are
// in no order down its columns keeps its rows.
TEST(PagePlainText, SortedNamesInColumnsReadDownAndTablesAcross) {
    const std::vector<std::string> names = {
        "Amber",    "Apricot", "Azure",  "Beige", "Bisque",  "Black",  "Blue",  "Bronze",
        "Brown",    "Cerise",  "Coral",  "Cream", "Crimson", "Cyan",   "Denim", "Ebony",
        "Emerald",  "Fuchsia", "Gold",   "Grey",  "Indigo",  "Ivory",  "Jade",  "Khaki",
        "Lavender", "Lemon",   "Lilac",  "Lime",  "Magenta", "Maroon", "Mauve", "Navy",
        "Ochre",    "Olive",   "Orange", "Orchid"};
    const float xs[4] = {72, 200, 328, 456};
    const auto page_of = [&](const std::vector<std::string>& cells, bool down) {
        std::string c = show_at(72, 740, "Colour names of the sample palette", 12);
        for (size_t k = 0; k < cells.size(); ++k) {
            const size_t col = down ? k / 9 : k % 4, row = down ? k % 9 : k / 4;
            c += show_at(xs[col], 700.0f - 12.0f * float(row), cells[k]);
        }
        PageDoc d;
        const uint32_t font = d.add(kiln_test::helvetica());
        d.page(c, font_resources(font));
        auto doc = d.open();
        EXPECT_TRUE(doc);
        return doc ? filled_lines(text_of(*doc, 0)) : std::vector<std::string>{};
    };

    std::vector<std::string> expected = {"Colour names of the sample palette"};
    expected.insert(expected.end(), names.begin(), names.end());
    EXPECT_EQ(page_of(names, true), expected);

    // The same names placed across each row: the rows hold no order down the columns, so the
    // page is a table and each row reads as one line.
    const std::vector<std::string> rows = page_of(names, false);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[1], "Amber Apricot Azure Beige");
    EXPECT_EQ(rows[9], "Ochre Olive Orange Orchid");
}

// Three columns of prose, one line of the first column (a line of code set in the column) a
// little too long, so that it runs most of the way across the gutter beside it. The columns
// still go on past it: each column reads whole, that line in its place.
TEST(PagePlainText, ALineRunningIntoAGutterLeavesTheColumnsWhole) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    const float xs[3] = {72, 232, 392};
    std::string c;
    std::vector<std::string> expected;
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 16; ++row) {
            std::string entry = fmt::format("Column {} line {:02} of the text", col + 1, row);
            if (col == 0 && row == 7) entry = "entry of a longer name . . . . page 9";
            expected.push_back(entry);
            c += show_at(xs[col], 700.0f - 12.0f * float(row), entry);
        }
    d.page(c, font_resources(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    const std::string text = text_of(*doc, 0);
    EXPECT_EQ(filled_lines(text), expected) << text;
}

// A table of boxed cells whose fourth column's third row holds two lines: the cell's first line
// is one of its lines, not the whole of its text, and its glyphs reach past the cell's top rule;
// its centre lies in the cell, so the table takes it and plain text prints it once. The same
// words outside the table are the page's own and stay.
TEST(PagePlainText, AWrappedCellsLinesArePrintedOnce) {
    const kiln_test::WrappedCellTable table = kiln_test::wrapped_cell_table();
    const auto& cells = table.cells;
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    d.page(table.content + show_at(72, table.foot - 30, "10192", 12), font_resources(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    const auto tables = doc->extract_tables(0, {}, ConversionOptions{}, false);
    ASSERT_EQ(tables.size(), 1u) << "the fixture must be a table the page's text finds";
    ASSERT_EQ(tables[0].rows.size(), cells.size());
    std::vector<std::string> rows;
    for (const auto& row : cells) rows.push_back(fmt::format("{}", fmt::join(row, " ")));
    rows[2] += "\n(2011)";
    EXPECT_EQ(text_of(*doc, 0), fmt::format("The table below lists a few countries.\n\n{}\n10192",
                                            fmt::join(rows, "\n")));
}
