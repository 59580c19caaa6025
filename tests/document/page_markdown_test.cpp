// Pages and whole documents as Markdown through the document: page joining, locked documents,
// structure roles of tagged pages, link annotations, two-column pages, the reading-order
// choices and repeated headers; checked against cmark-gfm's reading of the Markdown where the
// structure of the output matters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "document/link_targets.hpp"
#include "document/page_markdown.hpp"
#include "document/repeated_headers.hpp"
#include "log.hpp"
#include "pipeline/converters/cmark_check.hpp"
#include "source.hpp"
#include "structure/tagged_fixture.hpp"
#include "support/page_fixture.hpp"
#include "support/tools.hpp"
#include "support/word_bag.hpp"
#include "text/char_classes.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::marked_line;
using kiln_test::PageDoc;
using kiln_test::TaggedDoc;

std::string show_at(float x, float y, const std::string& text, float size = 12) {
    return fmt::format("BT /F1 {} Tf {} {} Td ({}) Tj ET\n", size, x, y, text);
}

std::string font_resources(uint32_t font) {
    return fmt::format("<< /Font << /F1 {} 0 R >> >>", font);
}

std::string markdown_of(const PdfDocument& doc, uint64_t page, const ConversionOptions& o = {}) {
    auto md = doc.to_markdown(page, o);
    EXPECT_TRUE(md) << (md ? "" : md.error().message());
    return md ? *md : std::string();
}

// The Markdown as cmark-gfm reads it.
kiln_test::markdown::ParsedMarkdown cmark_reading(const std::string& md) {
    kiln_test::TempDir dir;
    return kiln_test::markdown::parse_cmark_xml(kiln_test::markdown::run_cmark(dir, md, "xml"));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    for (const auto l : kiln_test::markdown::split_lines(text)) out.emplace_back(l);
    return out;
}

bool has_line(const std::string& text, const std::string& line) {
    for (const auto& l : lines_of(text))
        if (l == line) return true;
    return false;
}

// The position of the first line holding `needle`, or npos.
size_t line_index(const std::string& text, const std::string& needle) {
    const auto lines = lines_of(text);
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(needle) != std::string::npos) return i;
    return std::string::npos;
}

TEST(DocumentMarkdown, PagesJoinedByARuleEmptyPagesIncluded) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    d.page(show_at(72, 700, "First page text"), font_resources(font));
    d.page("", font_resources(font));
    d.page(show_at(72, 700, "Third page text"), font_resources(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    const std::string p0 = markdown_of(*doc, 0), p1 = markdown_of(*doc, 1),
                      p2 = markdown_of(*doc, 2);
    EXPECT_NE(p0.find("First page text"), std::string::npos);
    EXPECT_EQ(p1, "");
    auto all = doc->to_markdown_all({});
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, p0 + "\n---\n\n" + p1 + "\n---\n\n" + p2);
    EXPECT_FALSE(doc->to_markdown(3, {}));

    PageDoc blank;
    const uint32_t f = blank.add(kiln_test::helvetica());
    blank.page("", font_resources(f));
    blank.page("", font_resources(f));
    auto two = blank.open();
    ASSERT_TRUE(two);
    EXPECT_EQ(*two->to_markdown_all({}), "\n---\n\n");

    PageDoc single;
    const uint32_t g = single.add(kiln_test::helvetica());
    single.page(show_at(72, 700, "Only page"), font_resources(g));
    auto one = single.open();
    ASSERT_TRUE(one);
    EXPECT_EQ(*one->to_markdown_all({}), markdown_of(*one, 0));
}

TEST(DocumentMarkdown, ReservationIsACappedHint) {
    EXPECT_EQ(markdown_reserve_hint(0), 0u);
    EXPECT_EQ(markdown_reserve_hint(3), 3u * 4096);
    EXPECT_EQ(markdown_reserve_hint(kMaxReservedMarkdownPages + 1),
              markdown_reserve_hint(kMaxReservedMarkdownPages));
    // A page count that would overflow the product stays at the cap.
    EXPECT_EQ(markdown_reserve_hint(UINT64_MAX), size_t(kMaxReservedMarkdownPages) * 4096);
    EXPECT_LE(markdown_reserve_hint(UINT64_MAX), size_t(4) << 20);
}

TEST(DocumentMarkdown, LockedDocumentGivesEmptyTextWithOneWarningPerCall) {
    if (!kiln_test::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    d.page(show_at(72, 700, "Secret body"), font_resources(font));
    d.page(show_at(72, 700, "Second secret"), font_resources(font));
    kiln_test::TempDir dir;
    const std::vector<uint8_t> plain = d.bytes();
    kiln_test::write_file(dir.file("plain.pdf"), std::string(plain.begin(), plain.end()));
    ASSERT_EQ(kiln_test::run_command(fmt::format("qpdf --encrypt user-pw owner-pw 256 -- {} {}",
                                                 dir.file("plain.pdf"), dir.file("enc.pdf")))
                  .status,
              0);
    auto opened = PdfDocument::open(PdfSource::memory(kiln_test::read_file(dir.file("enc.pdf"))));
    ASSERT_TRUE(opened);
    const PdfDocument& doc = **opened;
    const std::string message =
        "PDF is encrypted and could not be decrypted; returning empty markdown";
    {
        log::Capture cap;
        EXPECT_EQ(markdown_of(doc, 0), "");
        EXPECT_EQ(cap.count(log::Level::Warn, message), 1u);
    }
    {
        log::Capture cap;
        auto all = doc.to_markdown_all({});
        ASSERT_TRUE(all);
        EXPECT_EQ(*all, "");
        EXPECT_EQ(cap.count(log::Level::Warn, message), 1u);
    }
    ASSERT_TRUE(*doc.authenticate(std::span(reinterpret_cast<const uint8_t*>("user-pw"), 7)));
    EXPECT_NE(markdown_of(doc, 1).find("Second secret"), std::string::npos);
}

// A tagged page: a title, a paragraph, a two-item list, a section heading and a code line. The
// heading sizes equal the body's, so only the structure can make them headings.
TaggedDoc tagged_page() {
    TaggedDoc t;
    t.catalog_extra += " /MarkInfo << /Marked true >>";
    t.pages = {marked_line(0, 72, 720, "Annual Report", "H1") +
               marked_line(1, 72, 690, "This paragraph explains the report.") +
               marked_line(2, 72, 660, "First item of the list", "LI") +
               marked_line(3, 72, 640, "Second item of the list", "LI") +
               marked_line(4, 72, 600, "Methods", "H2") +
               marked_line(5, 72, 570, "We counted everything twice.") +
               marked_line(6, 72, 540, "int main() { return 0; }", "Code")};
    t.objects[9] = "<< /Type /StructTreeRoot /K [10 0 R] >>";
    t.objects[10] = "<< /S /Document /K [11 0 R 12 0 R 13 0 R 16 0 R 17 0 R 18 0 R] >>";
    t.objects[11] = "<< /S /H1 /Pg 3 0 R /K 0 >>";
    t.objects[12] = "<< /S /P /Pg 3 0 R /K 1 >>";
    t.objects[13] = "<< /S /L /K [14 0 R 15 0 R] >>";
    t.objects[14] = "<< /S /LI /Pg 3 0 R /K << /S /LBody /Pg 3 0 R /K 2 >> >>";
    t.objects[15] = "<< /S /LI /Pg 3 0 R /K << /S /LBody /Pg 3 0 R /K 3 >> >>";
    t.objects[16] = "<< /S /H2 /Pg 3 0 R /K 4 >>";
    t.objects[17] = "<< /S /P /Pg 3 0 R /K 5 >>";
    t.objects[18] = "<< /S /Code /Pg 3 0 R /K 6 >>";
    return t;
}

TEST(PageMarkdown, StructureRolesGiveHeadingsListItemsAndCode) {
    auto doc = tagged_page().open();
    ASSERT_TRUE(doc);
    log::Capture cap;
    const std::string md = markdown_of(*doc, 0);
    EXPECT_TRUE(has_line(md, "# Annual Report")) << md;
    EXPECT_TRUE(has_line(md, "## Methods")) << md;
    EXPECT_TRUE(has_line(md, "- First item of the list")) << md;
    EXPECT_TRUE(has_line(md, "- Second item of the list")) << md;
    // Code content is a block of its own; it is fenced only when its font is monospaced, which
    // this page's Helvetica is not.
    const size_t code = line_index(md, "int main()");
    ASSERT_NE(code, std::string::npos) << md;
    EXPECT_EQ(lines_of(md)[code], "int main() { return 0; }") << md;
    EXPECT_EQ(lines_of(md)[code - 1], "") << md;
    EXPECT_LT(line_index(md, "Annual Report"), line_index(md, "This paragraph"));
    EXPECT_LT(line_index(md, "Methods"), line_index(md, "We counted"));
    EXPECT_EQ(cap.count(log::Level::Debug, "Extracted 7 MCIDs (4 typed, 7 blocked) from structure "
                                           "tree for page 0"),
              1u);
}

TEST(PageMarkdown, UntaggedAndSuspectPagesLogTheGeometricFallback) {
    TaggedDoc suspect = tagged_page();
    suspect.catalog_extra = "/StructTreeRoot 9 0 R /MarkInfo << /Marked true /Suspects true >>";
    auto doc = suspect.open();
    ASSERT_TRUE(doc);
    log::Capture cap;
    const std::string md = markdown_of(*doc, 0);
    EXPECT_FALSE(has_line(md, "## Methods")) << md;
    EXPECT_EQ(cap.count(log::Level::Debug, "No structure tree found, reading order strategy will "
                                           "use geometric fallback"),
              1u);

    // A tree that reaches the page with object references only: no MCID order.
    TaggedDoc objrefs;
    objrefs.pages = {show_at(72, 700, "Plain text")};
    objrefs.objects[9] = "<< /Type /StructTreeRoot /K [10 0 R] >>";
    objrefs.objects[10] = "<< /S /Figure /Pg 3 0 R /K << /Type /OBJR /Obj 8 0 R >> >>";
    auto doc2 = objrefs.open();
    ASSERT_TRUE(doc2);
    log::Capture cap2;
    EXPECT_NE(markdown_of(*doc2, 0).find("Plain text"), std::string::npos);
    EXPECT_EQ(cap2.count(log::Level::Debug, "No MCIDs found for page 0, reading order strategy "
                                            "will use geometric fallback"),
              1u);
}

TEST(PageMarkdown, HeadingRoleOutranksAListRoleOfTheSameContent) {
    for (const bool heading_first : {false, true}) {
        TaggedDoc t;
        t.pages = {marked_line(0, 72, 720, "Shared content") +
                   marked_line(1, 72, 690, "Body text follows here.")};
        t.objects[9] = "<< /Type /StructTreeRoot /K [10 0 R 11 0 R 12 0 R] >>";
        const std::string list = "<< /S /LI /Pg 3 0 R /K 0 >>",
                          heading = "<< /S /H3 /Pg 3 0 R /K 0 >>";
        t.objects[10] = heading_first ? heading : list;
        t.objects[11] = heading_first ? list : heading;
        t.objects[12] = "<< /S /P /Pg 3 0 R /K 1 >>";
        auto doc = t.open();
        ASSERT_TRUE(doc);
        const std::string md = markdown_of(*doc, 0);
        EXPECT_TRUE(has_line(md, "### Shared content")) << heading_first << "\n" << md;
    }
}

// A page with three links over its lines, written in the given /Annots order.
std::unique_ptr<PdfDocument> linked_page(const std::vector<std::string>& annots) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    std::string refs;
    for (const std::string& a : annots) refs += fmt::format("{} 0 R ", d.add(a));
    d.page(show_at(72, 700, "Visit the project site") + show_at(72, 660, "Write to the team") +
               show_at(72, 620, "Jump to chapter two") + show_at(72, 580, "Unlinked closing line"),
           font_resources(font), "/Annots [" + refs + "]");
    return d.open();
}

std::string uri_link(const std::string& rect, const std::string& uri) {
    return "<< /Type /Annot /Subtype /Link /Rect [" + rect + "] /A << /S /URI /URI (" + uri +
           ") >> >>";
}

TEST(PageMarkdown, LinkAnnotationsBecomeMarkdownLinks) {
    if (!kiln_test::markdown::have_cmark()) GTEST_SKIP() << "cmark-gfm not installed";
    auto doc = linked_page({
        uri_link("70 695 300 715", "https://example.org/project"),
        // Corners given the other way round.
        uri_link("300 675 70 655", "mailto:team@example.org"),
        "<< /Type /Annot /Subtype /Link /Rect [70 615 300 635] /A << /S /GoTo /D [0 /Fit] >> >>",
        // Touches the last line's top edge only.
        uri_link("70 592 300 600", "https://example.org/none"),
    });
    ASSERT_TRUE(doc);
    const std::string md = markdown_of(*doc, 0);
    const auto parsed = cmark_reading(md);
    ASSERT_TRUE(parsed.ok);
    ASSERT_EQ(parsed.links.size(), 2u) << md;
    EXPECT_EQ(parsed.links[0].destination, "https://example.org/project");
    EXPECT_EQ(parsed.links[0].text, "Visit the project site");
    EXPECT_EQ(parsed.links[1].destination, "mailto:team@example.org");
    EXPECT_NE(md.find("Jump to chapter two"), std::string::npos);
}

// Some producers write link dictionaries in place in /Annots rather than as objects of their
// own; those links count too.
TEST(PageMarkdown, LinksWrittenInPlaceInAnnotsBecomeLinks) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    d.page(show_at(72, 700, "See Wikipedia for the table") + show_at(72, 660, "Plain line"),
           font_resources(font),
           "/Annots [" + uri_link("70 695 300 715", "https://en.wikipedia.org/wiki/Code_page") +
               "]");
    auto doc = d.open();
    ASSERT_TRUE(doc);
    const std::string md = markdown_of(*doc, 0);
    EXPECT_TRUE(
        has_line(md, "[See Wikipedia for the table](https://en.wikipedia.org/wiki/Code_page)"))
        << md;
    EXPECT_TRUE(has_line(md, "Plain line")) << md;
}

// One drawn line with two links side by side, as a manual sets "the guide or the FAQ": each
// link keeps its own destination and text, and the words between them stay plain.
TEST(PageMarkdown, TwoLinksOnOneLineAreBothWritten) {
    if (!kiln_test::markdown::have_cmark()) GTEST_SKIP() << "cmark-gfm not installed";
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    // Helvetica 12 from x 72: "guide" spans 124.0 to 153.4, "FAQ" 190.7 to 215.4.
    const uint32_t guide = d.add(uri_link("123 696 154 711", "https://example.org/guide"));
    const uint32_t faq = d.add(uri_link("190 696 216 711", "https://example.org/faq"));
    d.page(show_at(72, 700, "Read the guide or the FAQ now"), font_resources(font),
           fmt::format("/Annots [{} 0 R {} 0 R]", guide, faq));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    const std::string md = markdown_of(*doc, 0);
    const auto parsed = cmark_reading(md);
    ASSERT_TRUE(parsed.ok);
    ASSERT_EQ(parsed.links.size(), 2u) << md;
    EXPECT_EQ(parsed.links[0].destination, "https://example.org/guide");
    EXPECT_EQ(parsed.links[0].text, "guide");
    EXPECT_EQ(parsed.links[1].destination, "https://example.org/faq");
    EXPECT_EQ(parsed.links[1].text, "FAQ");
    EXPECT_TRUE(has_line(md, "Read the [guide](https://example.org/guide) or the "
                             "[FAQ](https://example.org/faq) now"))
        << md;
}

TEST(LinkTargets, FirstAreaWinsAndUnusableLinksAttachNothing) {
    auto doc = linked_page({
        uri_link("70 695 200 715", "https://first.example/"),
        uri_link("70 690 300 720", "https://second.example/"),
        "<< /Type /Annot /Subtype /Link /Rect [70 655 300 675] /A << /S /URI /URI () >> >>",
        "<< /Type /Annot /Subtype /Link /A << /S /URI /URI (https://norect.example/) >> >>",
    });
    ASSERT_TRUE(doc);
    auto spans = doc->extract_spans_cached(0);
    ASSERT_TRUE(spans);
    std::vector<pipeline::OrderedSpan> ordered;
    for (auto& s : *spans)
        ordered.push_back(
            pipeline::OrderedSpan::make(s, ordered.size(), pipeline::OrderingSource::Simple));
    attach_link_targets(*doc, 0, ordered);
    size_t linked = 0;
    for (const auto& o : ordered) {
        if (!o.link_url) continue;
        ++linked;
        EXPECT_EQ(*o.link_url, "https://first.example/") << o.span.text;
    }
    EXPECT_GE(linked, 1u);
}

// Lines set 12 apart in a 12-point font, a link rectangle drawn around the middle line's letters,
// descenders included: the boxes of the lines above and below meet the rectangle by one and
// three units, and only the middle line is the link.
TEST(LinkTargets, OnlyTheLineUnderTheRectangleIsLinked) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    const uint32_t link = d.add(uri_link("70 685 300 701", "https://middle.example/"));
    d.page(show_at(72, 700, "Line above the link") + show_at(72, 688, "The linked line") +
               show_at(72, 676, "Line below the link"),
           font_resources(font), fmt::format("/Annots [{} 0 R]", link));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    auto spans = doc->extract_spans_cached(0);
    ASSERT_TRUE(spans);
    std::vector<pipeline::OrderedSpan> ordered;
    for (auto& s : *spans) {
        ordered.push_back(
            pipeline::OrderedSpan::make(s, ordered.size(), pipeline::OrderingSource::Simple));
    }
    attach_link_targets(*doc, 0, ordered);
    ASSERT_EQ(ordered.size(), 3u);
    for (const auto& o : ordered) {
        const bool middle = o.span.text.find("linked line") != std::string::npos;
        // The neighbours really do meet the rectangle.
        EXPECT_TRUE(o.span.y < 701 && o.span.y + o.span.height > 685)
            << o.span.text << " " << o.span.y << " " << o.span.height;
        EXPECT_EQ(o.link_url != nullptr, middle) << o.span.text;
    }
}

TEST(PageMarkdown, TwoColumnPageReadsColumnByColumn) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    std::string c = show_at(72, 740, "A Title That Runs Across Both Columns Of This Page", 16);
    for (int i = 0; i < 12; ++i) {
        const float y = 700.0f - 14.0f * float(i);
        c += show_at(72, y, fmt::format("left column line number {} here", i + 1), 10);
        c += show_at(330, y, fmt::format("right column line number {} there", i + 1), 10);
    }
    c += show_at(72, 60, "A footer line that also runs across both of the columns", 10);
    d.page(c, font_resources(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    const std::string md = markdown_of(*doc, 0);
    const size_t title = md.find("A Title"), left_last = md.find("left column line number 12"),
                 right_first = md.find("right column line number 1 "),
                 footer = md.find("A footer line");
    ASSERT_NE(title, std::string::npos) << md;
    ASSERT_NE(left_last, std::string::npos) << md;
    ASSERT_NE(right_first, std::string::npos) << md;
    ASSERT_NE(footer, std::string::npos) << md;
    EXPECT_LT(title, left_last);
    EXPECT_LT(left_last, right_first) << md;
    EXPECT_LT(right_first, footer);
}

// Marks drawn in a bold or oblique face right against a word, each line a paragraph of its
// own: cmark-gfm reads every line of the Markdown as the plain text of the page shows it, no
// mark lost, none read as emphasis, a quote, a heading or a list.
TEST(PageMarkdown, MarksSetAgainstAWordInAnotherFaceAreKept) {
    if (!kiln_test::markdown::have_cmark()) GTEST_SKIP() << "cmark-gfm not installed";
    // Each line: pieces of text, in turn in the regular face and in the face of the mark.
    struct Line {
        int mark_face; // 2 bold, 3 oblique
        std::vector<std::string> pieces;
        std::string text;
    };
    const std::vector<Line> lines{
        {2, {"Non", "-", "stop"}, "Non-stop"}, {2, {"Total", "*"}, "Total*"},
        {2, {"", ">", "5 ms"}, ">5 ms"},       {3, {"snake", "_", "case"}, "snake_case"},
        {2, {"a", "=", "b"}, "a=b"},           {3, {"x", "~", "y"}, "x~y"},
        {2, {"C", "++", " code"}, "C++ code"}, {2, {"", "+", "1 point"}, "+1 point"},
        {2, {"", "#", "2 left"}, "#2 left"},   {3, {"", "*", "note"}, "*note"},
        {2, {"Hyphen", "-"}, "Hyphen-"},
    };
    PageDoc d;
    const uint32_t regular = d.add(kiln_test::helvetica());
    const uint32_t bold = d.add(kiln_test::helvetica("Helvetica-Bold"));
    const uint32_t oblique = d.add(kiln_test::helvetica("Helvetica-Oblique"));
    std::string c;
    float y = 720;
    for (const Line& l : lines) {
        c += fmt::format("BT 72 {} Td", y);
        for (size_t k = 0; k < l.pieces.size(); ++k)
            if (!l.pieces[k].empty())
                c += fmt::format(" /F{} 12 Tf ({}) Tj", k % 2 ? l.mark_face : 1, l.pieces[k]);
        c += " ET\n";
        y -= 40;
    }
    d.page(c, fmt::format("<< /Font << /F1 {} 0 R /F2 {} 0 R /F3 {} 0 R >> >>", regular, bold,
                          oblique));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    auto plain = doc->page_plain_text(0, ConversionOptions{});
    ASSERT_TRUE(plain);
    const std::string md = markdown_of(*doc, 0);
    kiln_test::TempDir dir;
    const std::string read = kiln_test::markdown::run_cmark(dir, md, "plaintext");
    for (const Line& l : lines) {
        EXPECT_TRUE(has_line(*plain, l.text)) << l.text << "\n" << *plain;
        EXPECT_TRUE(has_line(read, l.text)) << l.text << "\n" << md << "\n" << read;
    }
}

// A contents page as LaTeX sets it: bold chapter entries with their page number far right,
// section entries with leader dots, every number right-aligned on its entry's line, one title
// so long that its leaders and number are drawn as one piece, and a running head. Each number
// stays with its entry instead of being read as a column of its own.
TEST(PageMarkdown, ContentsPageKeepsEachPageNumberWithItsEntry) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    const uint32_t bold = d.add(kiln_test::helvetica("Helvetica-Bold"));
    std::string c =
        "BT /F1 10 Tf 160 690 Td (ii) Tj ET\nBT /F1 10 Tf 456 690 Td (CONTENTS) Tj ET\n";
    c += "BT /F2 17 Tf 160 620 Td (Contents) Tj ET\n";
    struct Entry {
        bool chapter;
        std::string title;
        int page;
    };
    const std::vector<Entry> entries{
        {true, "1 Introduction", 101},
        {true, "2 Options for the package", 102},
        {true, "3 Displayed equations", 103},
        {false, "3.1 Single equations", 104},
        {false, "3.2 Split equations", 106},
        {false, "3.3 Equation groups", 107},
        {false, "3.4 Vertical spacing and page breaks in multiline displays", 109},
        {false, "3.5 Tag placement", 110},
        {true, "4 Other features", 112},
        {false, "4.1 Matrices", 113},
        {false, "4.2 Math spacing", 114},
        {false, "4.3 Dots", 115},
        {true, "5 Operator names", 119},
        {false, "5.1 New operator names", 120}};
    std::string leaders;
    for (int k = 0; k < 38; ++k) leaders += ". ";
    float y = 580;
    for (const Entry& e : entries) {
        y -= e.chapter ? 24.0f : 13.0f;
        const std::string page = std::to_string(e.page);
        const int f = e.chapter ? 2 : 1;
        if (e.chapter) {
            c += fmt::format("BT /F2 10 Tf 160 {} Td ({}) Tj ET\n", y, e.title);
        } else if (e.title.size() > 40) {
            // Set a little smaller to fit; its leaders and number follow as one piece.
            c += fmt::format("BT /F1 9 Tf 175 {} Td ({}) Tj ET\n", y, e.title);
            c += fmt::format("BT /F1 10 Tf 442 {} Td (. . . . . . {}) Tj ET\n", y, page);
            continue;
        } else {
            c += fmt::format("BT /F1 10 Tf 175 {} Td ({}) Tj ET\n", y, e.title);
            c += fmt::format("BT /F1 10 Tf 265 {} Td ({}) Tj ET\n", y, leaders);
        }
        // The number ends at 504, as the contents set it.
        c += fmt::format("BT /F{} 10 Tf {} {} Td ({}) Tj ET\n", f, 504 - 16.68, y, page);
    }
    d.page(c, fmt::format("<< /Font << /F1 {} 0 R /F2 {} 0 R >> >>", font, bold));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    const std::string md = markdown_of(*doc, 0);
    size_t last = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
        const Entry& e = entries[k];
        const std::string name = e.title.substr(e.title.find(' ') + 1, 12);
        const size_t title = md.find(name, last);
        ASSERT_NE(title, std::string::npos) << name << "\n" << md;
        const size_t page = md.find(std::to_string(e.page), title);
        ASSERT_NE(page, std::string::npos) << e.page << "\n" << md;
        // Nothing of the next entry comes between an entry and its number.
        if (k + 1 < entries.size()) {
            const std::string& next = entries[k + 1].title;
            EXPECT_LT(page, md.find(next.substr(next.find(' ') + 1, 12), title)) << e.page << "\n"
                                                                                 << md;
        }
        last = page;
    }
    EXPECT_EQ(md.find("```"), std::string::npos) << md;
}

// A contents page in two columns, as a collection of newsletters sets it: bold issue titles
// and indented section entries, each entry's leader dots drawn as a piece of their own and its
// page number right-aligned at the column's edge, the right column's lines not level with the
// left's. The widest gaps of the page stand between the leaders and the numbers, not at the
// gutter; the page still reads column by column, each number with its entry.
TEST(PageMarkdown, TwoColumnContentsPageReadsColumnByColumn) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    const uint32_t bold = d.add(kiln_test::helvetica("Helvetica-Bold"));
    struct Entry {
        bool issue;
        std::string title;
        int page;
    };
    const std::vector<Entry> left{
        {true, "Issue one, winter", 3},    {false, "Welcome aboard", 3},
        {false, "What exists today", 3},   {false, "Plans for the spring", 3},
        {true, "Issue two, summer", 4},    {false, "The code base grows", 4},
        {false, "Planned updates", 4},     {false, "New members join", 5},
        {true, "Issue three, autumn", 6},  {false, "Happy new season", 6},
        {false, "Recent developments", 6}, {false, "Packages to tackle", 7}};
    const std::vector<Entry> right{
        {true, "Issue eight, spring", 13},    {false, "Floating point support", 13},
        {false, "Regular expressions", 13},   {false, "Internal naming", 14},
        {true, "Issue nine, winter", 16},     {false, "A long hiatus", 16},
        {false, "Logo for the language", 17}, {false, "Work in progress", 17},
        {true, "Issue ten, autumn", 21},      {false, "Testing the packages", 21},
        {false, "Refined interfaces", 21},    {false, "Looking forward", 22}};
    std::string c = "BT /F2 17 Tf 44 712 Td (Newsletter, all the issues) Tj ET\n";
    auto column = [&](const std::vector<Entry>& entries, float x, float number_end, float y) {
        for (const Entry& e : entries) {
            y -= e.issue ? 20.0f : 13.0f;
            const std::string page = std::to_string(e.page);
            const float number_x = number_end - 5.56f * float(page.size());
            if (e.issue) {
                c += fmt::format("BT /F2 10 Tf {} {} Td ({}) Tj ET\n", x, y, e.title);
                c += fmt::format("BT /F2 10 Tf {} {} Td ({}) Tj ET\n", number_x, y, page);
                continue;
            }
            c += fmt::format("BT /F1 10 Tf {} {} Td ({}) Tj ET\n", x + 15, y, e.title);
            // Leaders from the title's end to a little short of the number.
            const float title_end = x + 15 + 5.2f * float(e.title.size());
            std::string leaders;
            for (float lx = title_end + 4; lx < number_end - 25; lx += 7.75f) leaders += ". ";
            c +=
                fmt::format("BT /F1 10 Tf {} {} Td 2.2 Tw ({}) Tj ET\n", title_end + 4, y, leaders);
            c += fmt::format("BT /F1 10 Tf {} {} Td ({}) Tj ET\n", number_x, y, page);
        }
    };
    column(left, 44, 289, 650);
    column(right, 309, 554, 673);
    d.page(c, fmt::format("<< /Font << /F1 {} 0 R /F2 {} 0 R >> >>", font, bold));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    const std::string md = markdown_of(*doc, 0);
    // The whole left column, its page numbers included, before the right one; each column's
    // entries in order.
    const size_t right_start = md.find(right.front().title);
    ASSERT_NE(right_start, std::string::npos) << md;
    size_t last = 0;
    for (const Entry& e : left) {
        const size_t at = md.find(e.title, last);
        ASSERT_NE(at, std::string::npos) << e.title << "\n" << md;
        EXPECT_LT(at, right_start) << e.title << "\n" << md;
        last = at;
    }
    for (const Entry& e : right) {
        const size_t at = md.find(e.title, last);
        ASSERT_NE(at, std::string::npos) << e.title << "\n" << md;
        last = at;
    }
    // Every page number of the left column stands before the right column; the right column
    // holds only its own.
    std::vector<std::string> before, after;
    for (const std::string& w : kiln_test::alphanumeric_words(md.substr(0, right_start)))
        if (std::isdigit(static_cast<unsigned char>(w.front()))) before.emplace_back(w);
    for (const std::string& w : kiln_test::alphanumeric_words(md.substr(right_start)))
        if (std::isdigit(static_cast<unsigned char>(w.front()))) after.emplace_back(w);
    std::vector<std::string> left_numbers, right_numbers;
    for (const Entry& e : left) left_numbers.push_back(std::to_string(e.page));
    for (const Entry& e : right) right_numbers.push_back(std::to_string(e.page));
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    std::sort(left_numbers.begin(), left_numbers.end());
    std::sort(right_numbers.begin(), right_numbers.end());
    EXPECT_EQ(before, left_numbers) << md;
    EXPECT_EQ(after, right_numbers) << md;
}

// The reading-order choices on a tagged page whose structure reads the lower line first.
TEST(PageMarkdown, ReadingOrderChoices) {
    TaggedDoc t;
    t.pages = {marked_line(0, 72, 720, "Alpha comes first on the page.") +
               marked_line(1, 72, 600, "Beta comes first in the structure.")};
    t.objects[9] = "<< /Type /StructTreeRoot /K [10 0 R 11 0 R] >>";
    t.objects[10] = "<< /Type /StructElem /S /P /Pg 3 0 R /K 1 >>";
    t.objects[11] = "<< /Type /StructElem /S /P /Pg 3 0 R /K 0 >>";
    auto doc = t.open();
    ASSERT_TRUE(doc);
    const auto with = [&](ReadingOrderChoice choice) {
        ConversionOptions o;
        o.reading_order = choice;
        return markdown_of(*doc, 0, o);
    };
    const auto alpha_first = [](const std::string& md) {
        return md.find("Alpha") < md.find("Beta");
    };
    const std::string simple = with(ReadingOrderChoice::Simple),
                      xycut = with(ReadingOrderChoice::XYCut),
                      by_default = with(ReadingOrderChoice::Default),
                      structure = with(ReadingOrderChoice::StructureTree);
    EXPECT_TRUE(alpha_first(simple)) << simple;
    EXPECT_TRUE(alpha_first(xycut)) << xycut;
    EXPECT_FALSE(alpha_first(by_default)) << by_default;
    EXPECT_EQ(by_default, structure);
    EXPECT_EQ(by_default, markdown_of(*doc, 0));
}

TEST(PageMarkdown, RegionOptionsNarrowThePage) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    d.page(show_at(72, 760, "Running head") + show_at(72, 400, "Body sentence of the page.") +
               show_at(400, 400, "STAMP") + show_at(72, 30, "Foot"),
           font_resources(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    ConversionOptions o;
    o.exclude_regions = {{0, 740, 612, 52}};
    o.include_region = std::pair{PageRect{0, 100, 350, 600}, RegionMatch::intersects()};
    const std::string md = markdown_of(*doc, 0, o);
    EXPECT_NE(md.find("Body sentence"), std::string::npos) << md;
    for (const char* gone : {"Running head", "STAMP", "Foot"})
        EXPECT_EQ(md.find(gone), std::string::npos) << gone << "\n" << md;
}

TEST(RepeatedHeaders, HeaderKeys) {
    const std::pair<const char*, const char*> cases[] = {
        {"Page 3", "page"},
        {"Page 17", "page"},
        {"p. 3", "p."},
        {"  Chapter\t 12   Results  ", "chapter results"},
        {"ÉTUDE Générale 2024", "étude générale"},
        {"٣ Arabic-Indic digits stay", "٣ arabic-indic digits stay"},
        {"", ""},
        // The page number's separator goes with it, on whichever side the number stands.
        {"6 | Ericsson AB, All Rights Reserved: EUnit", "ericsson ab, all rights reserved: eunit"},
        {"Ericsson AB, All Rights Reserved: EUnit | 7", "ericsson ab, all rights reserved: eunit"},
        {"12|Manual", "manual"},
        {"Manual \u2013 12 \u2013", "manual"},
        {"\u2014 5 \u2014", ""},
        {"Guide \u00b7 3 \u00b7 Install", "guide install"},
        // Marks inside a word stay.
        {"Step-by-step / Setup", "step-by-step setup"},
    };
    for (const auto& [text, key] : cases) EXPECT_EQ(normalize_header_text(text), key) << text;
}

// `pages` pages, each with a running head, a numbered foot and a body line; the middle of page
// 1 also holds the head's text, which must stay.
std::unique_ptr<PdfDocument> manual(int pages, bool head_on_every_page = true) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    for (int i = 0; i < pages; ++i) {
        std::string c;
        if (head_on_every_page || i == 0) c += show_at(72, 760, "Kiln User Manual");
        c += show_at(72, 400, fmt::format("Body text of page {} stays.", i + 1));
        if (i == 1) c += show_at(72, 300, "Kiln User Manual");
        c += show_at(280, 30, fmt::format("Page {}", i + 1));
        // Short keys never count, however often they repeat.
        c += show_at(500, 30, fmt::format("p. {}", i + 1));
        d.page(c, font_resources(font));
    }
    return d.open();
}

TEST(RepeatedHeaders, RemovedFromTheBandsOnlyAndOnlyWithTheOption) {
    auto doc = manual(4);
    ASSERT_TRUE(doc);
    EXPECT_EQ(compute_repeated_headers(*doc), (RepeatedHeaderSet{"kiln user manual", "page"}));
    ConversionOptions strip;
    strip.strip_repeated_headers = true;
    const std::string page1 = markdown_of(*doc, 1, strip);
    EXPECT_NE(page1.find("Body text of page 2 stays."), std::string::npos) << page1;
    EXPECT_NE(page1.find("Kiln User Manual"), std::string::npos) << page1; // mid-page copy
    EXPECT_EQ(page1.find("Page 2"), std::string::npos) << page1;
    // A short band text stays whatever its count (the page's own running-text pass already
    // takes page furniture out of the Markdown, so the span is asked directly).
    extractors::TextSpan short_foot;
    short_foot.text = "p. 2";
    short_foot.x = 500;
    short_foot.y = 30;
    short_foot.height = 12;
    EXPECT_TRUE(is_not_repeated_header(792, compute_repeated_headers(*doc), short_foot));
    short_foot.text = "Page 2";
    EXPECT_FALSE(is_not_repeated_header(792, compute_repeated_headers(*doc), short_foot));
    const std::string page0 = markdown_of(*doc, 0, strip);
    EXPECT_EQ(page0.find("Kiln User Manual"), std::string::npos) << page0;
    EXPECT_NE(markdown_of(*doc, 0).find("Kiln User Manual"), std::string::npos);
    // The head's words are no table's cells: the three lines are prose, and HTML reads the head
    // as the phrase it is.
    const auto html0 = doc->to_html(0, ConversionOptions{});
    ASSERT_TRUE(html0);
    EXPECT_NE(html0->find("Kiln User Manual"), std::string::npos) << *html0;

    // The set is computed once for the document and kept.
    const auto kept = *doc->page_caches.repeated_headers.lock();
    ASSERT_TRUE(kept);
    (void)markdown_of(*doc, 2, strip);
    EXPECT_EQ(*doc->page_caches.repeated_headers.lock(), kept);
}

TEST(RepeatedHeaders, ThresholdsAndShortDocuments) {
    // Two pages never lose spans.
    auto two = manual(2);
    ASSERT_TRUE(two);
    EXPECT_TRUE(compute_repeated_headers(*two).empty());
    // n = 3 needs 2 pages: a head on one page only is not repeated, the foot is.
    auto three = manual(3, false);
    ASSERT_TRUE(three);
    EXPECT_EQ(compute_repeated_headers(*three), (RepeatedHeaderSet{"page"}));
    // n = 4 needs 3 pages; n = 10 needs 6.
    for (const auto& [pages, heads] : {std::pair{4, 3}, std::pair{10, 6}, std::pair{10, 5}}) {
        PageDoc d;
        const uint32_t font = d.add(kiln_test::helvetica());
        for (int i = 0; i < pages; ++i)
            d.page(show_at(72, 400, "Body") + (i < heads ? show_at(72, 760, "Repeated head") : ""),
                   font_resources(font));
        auto doc = d.open();
        ASSERT_TRUE(doc);
        EXPECT_EQ(compute_repeated_headers(*doc).contains("repeated head"),
                  heads >= std::max(2, int(std::ceil(float(pages) * 0.6f))))
            << pages << " pages, " << heads << " heads";
    }
}

TEST(StructureTreeAccess, MarkInfoFlags) {
    struct Case {
        const char* catalog_extra;
        MarkInfo info;
    };
    const Case cases[] = {
        {"", {}},
        {"/MarkInfo << /Marked true >>", {true, false, false}},
        {"/MarkInfo << /Marked true /Suspects true /UserProperties true >>", {true, true, true}},
        {"/MarkInfo 20 0 R", {true, false, false}}, // a reference is followed
        {"/MarkInfo << /Marked 21 0 R >>", {}},     // an entry's reference is not
        {"/MarkInfo [ /Marked true ]", {}},         // not a dictionary
        {"/MarkInfo << /Marked /true /Suspects 1 >>", {}},
    };
    for (const Case& c : cases) {
        PageDoc d;
        d.catalog_extra = c.catalog_extra;
        d.page("", "");
        while (d.next_number() < 20) d.add("null");
        d.add("<< /Marked true >>");
        d.add("true");
        auto doc = d.open();
        ASSERT_TRUE(doc);
        auto info = doc->read_mark_info();
        ASSERT_TRUE(info) << c.catalog_extra;
        EXPECT_EQ(*info, c.info) << c.catalog_extra;
    }
}

TEST(StructureTreeAccess, ParsedOnlyWhenAskedForAndTrustedUnlessSuspect) {
    // Neither /Marked nor a root: no tree, and the empty result is kept.
    TaggedDoc none = tagged_page();
    none.catalog_extra = "";
    auto a = none.open();
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->structure_tree());
    EXPECT_TRUE(a->structure_caches.tree.lock()->has_value());

    // /Marked true without a root: parsed, nothing found.
    none.catalog_extra = "/MarkInfo << /Marked true >>";
    auto b = none.open();
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->structure_tree());

    // A root without /MarkInfo: parsed and kept.
    TaggedDoc root = tagged_page();
    root.catalog_extra = "/StructTreeRoot 9 0 R";
    auto c = root.open();
    ASSERT_TRUE(c);
    const auto tree = c->structure_tree();
    EXPECT_TRUE(tree);
    EXPECT_EQ(c->trusted_structure_tree(), tree);

    // Suspects: the tree exists but is not trusted, before and after it is cached.
    for (const bool cache_first : {false, true}) {
        TaggedDoc s = tagged_page();
        s.catalog_extra = "/StructTreeRoot 9 0 R /MarkInfo << /Marked true /Suspects true >>";
        auto doc = s.open();
        ASSERT_TRUE(doc);
        if (cache_first) {
            EXPECT_TRUE(doc->structure_tree());
        }
        EXPECT_FALSE(doc->trusted_structure_tree());
        if (!cache_first) {
            EXPECT_FALSE(doc->structure_caches.tree.lock()->has_value());
        }
        EXPECT_TRUE(doc->structure_tree());
    }
}

TEST(ReadingOrderContext, PageBoxAndStructureOrder) {
    PageDoc d;
    d.page("", "", "");
    auto doc = d.open();
    ASSERT_TRUE(doc);
    auto c = doc->reading_order_context(0);
    ASSERT_TRUE(c.page_bbox);
    EXPECT_EQ(*c.page_bbox, (PageRect{0, 0, 612, 792}));
    EXPECT_FALSE(c.mcid_order);
    EXPECT_FALSE(c.preserve_order);

    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [10 20 610 820] >>");
    // An element that is not a number reads as 0; a box of three numbers cannot be read.
    b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 842] >>");
    b.finish_classic();
    auto doc2 = PdfDocument::open(PdfSource::memory(b.data()));
    ASSERT_TRUE(doc2);
    const auto c2 = (*doc2)->reading_order_context(0);
    ASSERT_TRUE(c2.page_bbox);
    EXPECT_EQ(*c2.page_bbox, (PageRect{10, 20, 600, 800}));
    EXPECT_EQ(c2.page_index, 0u);
    const auto c3 = (*doc2)->reading_order_context(1);
    ASSERT_TRUE(c3.page_bbox);
    EXPECT_EQ(*c3.page_bbox, (PageRect{0, 0, 612, 792})) << "an unreadable box";

    auto tagged = tagged_page().open();
    ASSERT_TRUE(tagged);
    const auto c4 = tagged->reading_order_context(0);
    EXPECT_EQ(c4.mcid_order, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(c4.has_structure_order);
    EXPECT_FALSE(c4.preserve_order);
}

} // namespace
} // namespace pdf_kiln

namespace pdf_kiln {
namespace {

// Tagged exports made by LibreOffice from generated DOCX files (make_tagged_exports.py): every
// heading of the source is a heading line of its level, every list item a list item line.
TEST(PageMarkdown, TaggedExportsKeepHeadingsAndListItems) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(KILN_SOURCE_DIR) / "tests/fixtures/markdown";
    for (const char* name : {"kiln_guide", "glaze_notes"}) {
        const auto bytes = kiln_test::read_file(dir / (std::string(name) + "_tagged.pdf"));
        auto doc = PdfDocument::open(PdfSource::memory(bytes));
        ASSERT_TRUE(doc) << name;
        auto md = (*doc)->to_markdown_all({});
        ASSERT_TRUE(md) << name;
        const auto truth_bytes = kiln_test::read_file(dir / (std::string(name) + ".truth"));
        const std::string truth(truth_bytes.begin(), truth_bytes.end());
        size_t checked = 0;
        for (const std::string& line : lines_of(truth)) {
            if (line.empty()) continue;
            const size_t space = line.find(' ');
            const std::string kind = line.substr(0, space), text = line.substr(space + 1);
            if (kind == "LI") {
                bool found = false;
                for (const std::string& line : lines_of(*md)) {
                    // Nested items are indented.
                    const std::string_view l = text::trim_white_space_start(line);
                    const bool item = l.starts_with("- ") || l.starts_with("* ") ||
                                      (!l.empty() && l[0] >= '0' && l[0] <= '9');
                    found = found || (item && l.ends_with(text));
                }
                EXPECT_TRUE(found) << name << ": " << text << "\n" << *md;
            } else {
                const int level = kind[1] - '0';
                EXPECT_TRUE(has_line(*md, std::string(size_t(level), '#') + " " + text))
                    << name << ": " << line << "\n"
                    << *md;
            }
            ++checked;
        }
        EXPECT_GT(checked, 10u) << name;
    }
}

} // namespace
} // namespace pdf_kiln
