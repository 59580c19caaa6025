// Pages as HTML through the document: the block converter and the positioned boxes on pages
// built in code, locked documents and page images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "log.hpp"
#include "source.hpp"
#include "support/page_fixture.hpp"
#include "support/tools.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::PageDoc;

std::string show_at(float x, float y, const std::string& text, float size = 12) {
    return fmt::format("BT /F1 {} Tf {} {} Td ({}) Tj ET\n", size, x, y, text);
}

std::string font_resources(uint32_t font, const std::string& more = "") {
    return fmt::format("<< /Font << /F1 {} 0 R >> {} >>", font, more);
}

std::string html_of(const PdfDocument& doc, uint64_t page, const ConversionOptions& o = {}) {
    auto html = doc.to_html(page, o);
    EXPECT_TRUE(html) << (html ? "" : html.error().message());
    return html ? *html : std::string();
}

TEST(PageHtml, BlocksOfAPage) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    d.page(show_at(72, 720, "Annual Report", 24) + show_at(72, 680, "Sales & costs <rose>.", 10) +
               show_at(72, 668, "They fell later.", 10) +
               show_at(72, 640, "\\225 First point", 10) +
               show_at(72, 628, "\\225 Second point", 10),
           font_resources(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    EXPECT_EQ(html_of(*doc, 0), "<h1>Annual Report</h1>\n<p>Sales &amp; costs &lt;rose&gt;. They "
                                "fell later.</p>\n<ul>\n<li>First point</li>\n<li>Second "
                                "point</li>\n</ul>\n");
    ConversionOptions flat;
    flat.detect_headings = false;
    EXPECT_TRUE(html_of(*doc, 0, flat).starts_with("<p>Annual Report</p>\n"))
        << html_of(*doc, 0, flat);
    EXPECT_FALSE(doc->to_html(5, {}));
}

TEST(PageHtml, PositionedBoxesAreMeasuredFromThePageTop) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    d.page(show_at(72, 700, "Top line") + show_at(300, 100, "Low line", 10), font_resources(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    ConversionOptions o;
    o.preserve_layout = true;
    const std::string html = html_of(*doc, 0, o);
    EXPECT_NE(html.find("<div style=\"position:absolute;left:72pt;top:80pt;font-size:12pt;\">Top "
                        "line</div>\n"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("left:300pt;top:682pt;font-size:10pt;\">Low line</div>"), std::string::npos)
        << html;
}

TEST(PageHtml, LockedDocumentGivesEmptyTextWithAWarning) {
    if (!kiln_test::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    d.page(show_at(72, 700, "Secret body"), font_resources(font));
    kiln_test::TempDir dir;
    const std::vector<uint8_t> plain = d.bytes();
    kiln_test::write_file(dir.path() / "plain.pdf", std::string(plain.begin(), plain.end()));
    ASSERT_EQ(kiln_test::run_command(fmt::format("qpdf --encrypt user-pw owner-pw 256 -- {} {}",
                                                 (dir.path() / "plain.pdf").string(),
                                                 (dir.path() / "enc.pdf").string()))
                  .status,
              0);
    auto opened =
        PdfDocument::open(PdfSource::memory(kiln_test::read_file(dir.path() / "enc.pdf")));
    ASSERT_TRUE(opened);
    log::Capture cap;
    EXPECT_EQ(html_of(**opened, 0), "");
    EXPECT_EQ(cap.count(log::Level::Warn,
                        "PDF is encrypted and could not be decrypted; returning empty HTML"),
              1u);
}

TEST(PageHtml, ImagesJoinThePageWhenAsked) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    // A 40 × 40 grey image and a 4 × 4 one that is too small to list.
    const uint32_t big = d.add_stream("/Type /XObject /Subtype /Image /Width 40 /Height 40 "
                                      "/ColorSpace /DeviceGray /BitsPerComponent 8",
                                      std::string(1600, '\x40'));
    const uint32_t tiny = d.add_stream("/Type /XObject /Subtype /Image /Width 4 /Height 4 "
                                       "/ColorSpace /DeviceGray /BitsPerComponent 8",
                                       std::string(16, '\x40'));
    d.page(show_at(72, 700, "Caption") +
               "q 40 0 0 40 72 600 cm /Im1 Do Q q 4 0 0 4 72 500 cm /Im2 Do Q",
           font_resources(font, fmt::format("/XObject << /Im1 {} 0 R /Im2 {} 0 R >>", big, tiny)));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    EXPECT_EQ(html_of(*doc, 0).find("<img"), std::string::npos);
    ConversionOptions o;
    o.include_images = true;
    const std::string html = html_of(*doc, 0, o);
    EXPECT_TRUE(html.starts_with("<p>Caption</p>\n\n<div class=\"page-images\">\n  <img "
                                 "src=\"data:image/png;base64,"))
        << html;
    EXPECT_NE(html.find("alt=\"Image 1 from page 1\""), std::string::npos) << html;
    EXPECT_EQ(html.find("Image 2 from page 1"), std::string::npos) << html;
    EXPECT_TRUE(html.ends_with("</div>\n")) << html;
    auto md = doc->to_markdown(0, o);
    ASSERT_TRUE(md);
    EXPECT_NE(md->find("\n\n---\n\n![Image 1 from page 1](data:image/png;base64,"),
              std::string::npos)
        << *md;
}

// A word the page breaks at a line end reads as one word in the paragraph, as in plain text;
// a capital after the break keeps the hyphen and the line break in both.
TEST(PageHtml, WordBrokenAtALineEndReadsAsInPlainText) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    d.page(show_at(72, 700, "The archive keeps a few moving pic-", 10) +
               show_at(72, 688, "tures of the Anglo-", 10) +
               show_at(72, 676, "Saxon era, with notes on each reel and its maker.", 10),
           font_resources(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    EXPECT_EQ(html_of(*doc, 0), "<p>The archive keeps a few moving pictures of the Anglo-\nSaxon "
                                "era, with notes on each reel and its maker.</p>\n");
    auto plain = doc->page_plain_text(0, ConversionOptions{});
    ASSERT_TRUE(plain);
    EXPECT_NE(plain->find("pictures of the Anglo-\nSaxon"), std::string::npos) << *plain;
}

using kiln_test::add_mapped_font;

// Hebrew words drawn one by one, right to left, keep the spaces between them in a paragraph
// and in a large-type heading, both set right to left.
TEST(PageHtml, RightToLeftWordsDrawnApartStayApart) {
    PageDoc d;
    // A ש, B ל, C ו, D ם, E ע; each word is drawn in the order it is seen, left to right.
    const uint32_t font = add_mapped_font(d, {"05E9", "05DC", "05D5", "05DD", "05E2"});
    const auto line = [](float y, float size) {
        // שלום on the right, עולם two sizes further left.
        return show_at(300, y, "DCBA", size) + show_at(300 - 6 * size, y, "DBCE", size);
    };
    d.page(line(600, 30) + line(500, 10), font_resources(font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    const std::string words = "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD";
    EXPECT_EQ(html_of(*doc, 0),
              "<h1 dir=\"rtl\">" + words + "</h1>\n<p dir=\"rtl\">" + words + "</p>\n");
}

} // namespace
} // namespace pdf_kiln
