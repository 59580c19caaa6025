// lookup_page_dict and trailer_size over documents written by the tests.
#include <gtest/gtest.h>

#include "document/document.hpp"
#include "document/page_lookup.hpp"
#include "support/pdf_builder.hpp"
#include "support/print.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::BuilderSection;
using kiln_test::PdfBuilder;

// Parses an in-memory copy of the bytes. A failed open records a non-fatal failure and gives null,
// so callers must check the pointer with ASSERT_TRUE before using it. The streamed doc.error() is
// evaluated only when the expectation fails.
std::unique_ptr<PdfDocument> open_bytes(const std::string& bytes) {
    auto doc = PdfDocument::open(PdfSource::memory(Bytes(bytes.begin(), bytes.end())));
    EXPECT_TRUE(doc) << doc.error();
    return doc ? std::move(*doc) : nullptr;
}

// Catalog 1 (body as given), then a two-level tree: 2 -> [3, 4 -> [5]], pages 3 and 5.
std::string two_level_tree(const std::string& catalog) {
    PdfBuilder b;
    b.object(1, catalog);
    // /Count counts leaf pages, not kids: page 3 directly and page 5 through node 4.
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R >>");
    b.object(4, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 1 >>");
    b.object(5, "<< /Type /Page /Parent 4 0 R >>");
    b.finish_classic();
    return b.str();
}

TEST(LookupPageDict, FindsLeavesInTreeOrderAndReportsEachFailure) {
    struct Case {
        std::string name;
        std::string catalog;
        uint64_t index;
        // Empty means the lookup must fail; only then is error compared.
        std::optional<ObjectRef> found;
        std::string error;
    };
    const std::string good = "<< /Type /Catalog /Pages 2 0 R >>";
    // Indexes start at 0, so with two pages index 2 is the first one out of range. The rows with a
    // bad catalog keep objects 2 to 5 intact, so their failure can come only from the catalog.
    const Case cases[] = {
        {"first page", good, 0, ObjectRef{3, 0}, ""},
        {"page in a nested node", good, 1, ObjectRef{5, 0}, ""},
        {"index equal to the count", good, 2, std::nullopt, "Invalid PDF: Page 2 not found"},
        {"index far beyond", good, 1000, std::nullopt, "Invalid PDF: Page 1000 not found"},
        {"empty catalog", "<< >>", 0, std::nullopt, "Invalid PDF: Catalog missing /Pages entry"},
        {"no /Pages", "<< /Type /Catalog >>", 0, std::nullopt,
         "Invalid PDF: Catalog missing /Pages entry"},
        {"direct /Pages", "<< /Type /Catalog /Pages << /Type /Pages /Kids [3 0 R] >> >>", 0,
         std::nullopt, "Invalid PDF: /Pages is not a reference"},
        {"catalog not a dictionary", "[1 2]", 0, std::nullopt,
         "Invalid object type: expected Dictionary, found Array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = open_bytes(two_level_tree(c.catalog));
        // A failed ASSERT returns from the whole test body, so the remaining cases do not run.
        ASSERT_TRUE(doc);
        auto got = lookup_page_dict(*doc, c.index);
        if (c.found) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, *c.found);
        } else {
            ASSERT_FALSE(got);
            // The whole message is compared, so a change of wording in the lookup must be made
            // here too.
            EXPECT_EQ(got.error().message(), c.error);
        }
    }
}

TEST(LookupPageDict, CyclicAndMalformedTreesFailWithoutHanging) {
    struct Case {
        std::string name;
        std::string pages; // object 2
        // Written in every case; it is null where the tree under test does not need it to be a
        // node.
        std::string extra; // object 3
        PdfErrorKind kind;
    };
    // A node met again ends that branch of the walk, which then reports the page not found.
    const Case cases[] = {
        {"a node that lists itself", "<< /Type /Pages /Kids [2 0 R] /Count 1 >>", "null",
         PdfErrorKind::InvalidPdf},
        {"two nodes that list each other", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Pages /Kids [2 0 R] >>", PdfErrorKind::InvalidPdf},
        {"a node without /Type", "<< /Kids [3 0 R] /Count 1 >>", "null", PdfErrorKind::InvalidPdf},
        {"a kid that is no dictionary", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "42",
         PdfErrorKind::InvalidPdf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, c.pages);
        b.object(3, c.extra);
        b.finish_classic();
        auto doc = open_bytes(b.str());
        ASSERT_TRUE(doc);
        // Each object 2 claims /Count 1, so by the count index 0 exists. Only walking the kids
        // shows that no page is there.
        auto got = lookup_page_dict(*doc, 0);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind(), c.kind) << got.error();
    }
}

// A usable /Size is a direct integer that fits 32 bits and is above the highest object number.
// Otherwise the result is that number plus one, here 5 + 1 = 6, so a new object numbered from it
// cannot collide with an existing one.
TEST(TrailerSize, UsesAValidSizeAndOtherwiseNeverReusesANumber) {
    struct Case {
        std::string name;
        std::string trailer_extra; // /Size is written by the builder unless replaced here
        uint32_t expected;
    };
    // Objects 1 to 5 exist; the builder writes /Size 6.
    const Case cases[] = {
        {"the builder's /Size", "", 6},
        {"a larger /Size", "/Size 12", 12},
        {"a real /Size", "/Size 12.0", 6},
        {"a reference /Size", "/Size 3 0 R", 6},
        {"a negative /Size", "/Size -1", 6},
        {"a /Size beyond 32 bits", "/Size 4294967302", 6},
        {"a /Size equal to the highest number", "/Size 5", 6},
        {"a /Size below the highest number", "/Size 2", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R >>");
        b.object(4, "<< >>");
        b.object(5, "<< >>");
        std::string bytes;
        b.finish_classic(BuilderSection().set_extra(c.trailer_extra));
        bytes = b.str();
        // The row with no extra keeps the builder's own /Size 6.
        if (!c.trailer_extra.empty()) {
            // The later /Size key of the trailer wins: drop the builder's own.
            const size_t at = bytes.find("/Size 6");
            ASSERT_NE(at, std::string::npos);
            // Seven spaces replace seven characters, so no byte moves and the offsets in the
            // cross-reference table still hold.
            bytes.replace(at, 7, std::string(7, ' '));
        }
        auto doc = open_bytes(bytes);
        ASSERT_TRUE(doc);
        EXPECT_EQ(trailer_size(*doc), c.expected);
    }
}

TEST(TrailerSize, WithoutSizeAndWithAnObjectBeyondTheTable) {
    // No /Size at all, and a trailer whose table names object 40 far past its /Size.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    // The gap after object 2 makes the highest number 40 although only three objects exist; the
    // builder therefore writes /Size 41.
    b.object(40, "<< >>");
    b.finish_classic();
    std::string bytes = b.str();
    const size_t at = bytes.find("/Size 41");
    ASSERT_NE(at, std::string::npos);
    // The trailing space keeps the replacement at eight characters, the length of "/Size 41".
    bytes.replace(at, 8, "/Size 3 ");
    auto doc = open_bytes(bytes);
    ASSERT_TRUE(doc);
    // 3 is not above 40, so the size comes from the highest object number: 40 + 1 = 41.
    EXPECT_EQ(trailer_size(*doc), 41u);
    // The position is still right because the first replacement kept the length. Blanking the
    // entry leaves a trailer without /Size, which must give the same 41.
    bytes.replace(at, 8, std::string(8, ' '));
    doc = open_bytes(bytes);
    ASSERT_TRUE(doc);
    EXPECT_EQ(trailer_size(*doc), 41u);
}

} // namespace
} // namespace pdf_kiln
