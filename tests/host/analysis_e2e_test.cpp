// `classifyPage`, `classifyDocument`, `validatePdfUa` and `planSplitByBookmarks` on a lane, as
// the interface calls them: a document with a text page, a scanned page and an outline.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/host.hpp"
#include "support/lane_fixture.hpp"
#include "support/page_fixture.hpp"

namespace {

using kiln::Answer;
using kiln::Request;

// The text page is added first and so is page 0; the scan is page 1. The expected page numbers in
// the tests below rest on this order.
std::vector<uint8_t> two_pages(bool outline) {
    kiln_test::PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    // The image data is not a decodable JPEG, only its two opening bytes and some text. The page
    // must therefore be recognised as a scan without its pixels.
    const uint32_t image =
        d.add_stream("/Type /XObject /Subtype /Image /Width 100 /Height 100 /ColorSpace "
                     "/DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                     "\xFF\xD8 not decoded");
    const uint32_t text = d.page("BT /F1 12 Tf 72 700 Td (A page of ordinary running text words) "
                                 "Tj ET",
                                 fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
    const uint32_t scan = d.page("q 612 0 0 792 0 0 cm /Im0 Do Q",
                                 fmt::format("<< /XObject << /Im0 {} 0 R >> >>", image));
    if (outline) {
        // The number is read before anything is added, because the three outline objects refer to
        // each other as root, root + 1 and root + 2. Adding another object between them would
        // break those links.
        const uint32_t root = d.next_number();
        d.catalog_extra = fmt::format("/Outlines {} 0 R", root);
        d.add(fmt::format("<< /First {} 0 R >>", root + 1));
        // The first bookmark points to the later page, so outline order and page order differ, and
        // the split plan has to put them in page order.
        d.add(fmt::format("<< /Title (Scan) /Dest [{} 0 R /Fit] /Next {} 0 R >>", scan, root + 2));
        d.add(fmt::format("<< /Title (Text) /Dest [{} 0 R /Fit] >>", text));
    }
    return d.bytes();
}

class AnalysisOperations : public kiln_test::OpenedDocumentTest {
protected:
    std::vector<uint8_t> document() override { return two_pages(true); }
    // Adds the open document's handle to each request. The qualified name is needed, since a plain
    // `call` would find this method again and recurse.
    Answer call(Request r) { return OpenedDocumentTest::call(r.i32("handleId", handle)); }
};

TEST_F(AnalysisOperations, ClassifyPagesAndDocument) {
    Answer a = call(Request("classifyPage").i32("page", 1));
    ASSERT_TRUE(a.ok()) << a.message;
    // Only the start of the text is compared, so the signals after the glyph count are free to
    // vary.
    EXPECT_TRUE(a.str("type")->starts_with(
        "PageClassification { page: 1, kind: Scanned, confidence: 0.85, reason: "
        "NoTextLayerPresent, signals: PageSignals { text_glyph_count: 0,"))
        << *a.str("type");
    // Without a page argument, page 0 is classified.
    a = call(Request("classifyPage"));
    EXPECT_TRUE(a.str("type")->starts_with("PageClassification { page: 0, kind: TextLayer"));
    // The document has two pages, so index 2 is the first one past the end.
    a = call(Request("classifyPage").i64("page", 2));
    EXPECT_FALSE(a.ok());
    a = call(Request("classifyPage").i32("page", -1));
    EXPECT_FALSE(a.ok());
    a = call(Request("classifyDocument"));
    ASSERT_TRUE(a.ok()) << a.message;
    EXPECT_EQ(a.str("type"), "DocumentClassification { pages: [TextLayer, Scanned], "
                             "pages_needing_ocr: [1], summary: Mixed }");
    // This goes to the host directly, because `call` would add the valid handle. An unknown handle
    // still yields an answer, one that carries an error message.
    auto other = host.call(lane, Request("classifyDocument").i32("handleId", handle + 100));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->message, "document not found");
}

TEST_F(AnalysisOperations, ValidatePdfUaAndSplitPlan) {
    for (const int level : {1, 2}) {
        Answer a = call(Request("validatePdfUa").i32("level", level));
        // A document that does not conform is a successful answer with `valid` false, not a failed
        // call.
        ASSERT_TRUE(a.ok()) << a.message;
        EXPECT_EQ(a.boolean("valid"), false);
    }
    Answer a = call(Request("planSplitByBookmarks"));
    ASSERT_TRUE(a.ok()) << a.message;
    const std::vector<kiln::Map>* splits = a.maps("splits");
    ASSERT_TRUE(splits);
    ASSERT_EQ(splits->size(), 2u);
    // The lookup is dereferenced unchecked, so the key must exist. The std::get calls below then
    // also test the type, since they throw if another one is held.
    const auto field = [](const kiln::Map& m, std::string_view key) {
        return m.find(key)->value.v;
    };
    // Each part runs from its bookmark's page up to the next bookmark's page, the end not
    // included: 0 to 1, then 1 to 2, where 2 is the page count.
    EXPECT_EQ(std::get<std::string>(field((*splits)[0], "title")), "Text");
    EXPECT_EQ(std::get<int32_t>(field((*splits)[0], "startPage")), 0);
    EXPECT_EQ(std::get<int32_t>(field((*splits)[0], "endPage")), 1);
    EXPECT_EQ(std::get<std::string>(field((*splits)[1], "title")), "Scan");
    EXPECT_EQ(std::get<int32_t>(field((*splits)[1], "startPage")), 1);
    EXPECT_EQ(std::get<int32_t>(field((*splits)[1], "endPage")), 2);
    // The order of the fields is part of the answer, not just their presence.
    EXPECT_EQ((*splits)[0].fields[0].key, "title");
    EXPECT_EQ((*splits)[0].fields[1].key, "startPage");
    EXPECT_EQ((*splits)[0].fields[2].key, "endPage");
}

class NoOutline : public kiln_test::OpenedDocumentTest {
protected:
    std::vector<uint8_t> document() override { return two_pages(false); }
};

// A document without an outline gives an error and not a plan with one part for the whole file.
TEST_F(NoOutline, SplitPlanAsksForAPerPageSplit) {
    Answer a = OpenedDocumentTest::call(Request("planSplitByBookmarks").i32("handleId", handle));
    EXPECT_FALSE(a.ok());
    EXPECT_EQ(a.message, "Invalid operation: document has no bookmarks/outline; use a plain "
                         "per-page split instead");
}

} // namespace
