// page_text_elements: the page's spans as text elements under a "Document" node with their
// enclosing box; the default box for a page without text; the range check.
#include <gtest/gtest.h>

#include "compliance/page_text_elements.hpp"
#include "extractors/text_span.hpp"
#include "support/page_fixture.hpp"
#include "support/print.hpp"

namespace pdf_kiln::compliance {
namespace {

const writer::StructureNode& node_of(const writer::ContentElement& e) {
    return std::get<writer::StructureNode>(e.value);
}

TEST(PageTextElements, SpansUnderADocumentNodeWithTheirBox) {
    kiln_test::PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    const std::string res = fmt::format("<< /Font << /F1 {} 0 R >> >>", font);
    d.page("BT /F1 12 Tf 72 700 Td (First line) Tj 0 -100 Td (Second) Tj ET", res);
    d.page("0 0 10 10 re f", res);
    auto doc = d.open();
    ASSERT_TRUE(doc);

    auto spans = doc->extract_spans_cached(0);
    ASSERT_TRUE(spans);
    auto got = page_text_elements(*doc, 0);
    ASSERT_TRUE(got) << got.error();
    const writer::StructureNode& node = node_of(*got);
    EXPECT_EQ(node.struct_type, "Document");
    EXPECT_FALSE(node.alt_text);
    ASSERT_EQ(node.children.size(), spans->size());
    float min_x = 1e9, min_y = 1e9, max_x = -1e9, max_y = -1e9;
    for (size_t i = 0; i < spans->size(); ++i) {
        const auto& t = std::get<writer::TextContent>(node.children[i].value);
        const auto& s = (*spans)[i];
        EXPECT_EQ(t.text, s.text);
        EXPECT_EQ(t.font_name, s.font_name);
        EXPECT_EQ(t.x, s.x);
        EXPECT_EQ(t.y, s.y);
        EXPECT_EQ(t.width, s.width);
        EXPECT_EQ(t.height, s.height);
        min_x = std::min(min_x, s.x), min_y = std::min(min_y, s.y);
        max_x = std::max(max_x, s.x + s.width), max_y = std::max(max_y, s.y + s.height);
    }
    ASSERT_TRUE(node.bbox);
    EXPECT_EQ(*node.bbox, (std::array<float, 4>{min_x, min_y, max_x - min_x, max_y - min_y}));

    // A page without text: no children and the default box, whatever the page's size.
    auto empty = page_text_elements(*doc, 1);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(node_of(*empty).children.empty());
    EXPECT_EQ(node_of(*empty).bbox, (std::array<float, 4>{0, 0, 595, 842}));

    // The last index succeeds; the count itself is out of range.
    auto past = page_text_elements(*doc, 2);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(),
              "Invalid PDF: Page index 2 out of range (document has 2 pages)");
}

TEST(PageTextElements, OneSpanGivesItsOwnBox) {
    kiln_test::PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    d.page("BT /F1 10 Tf 10 20 Td (x) Tj ET", fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    auto got = page_text_elements(*doc, 0);
    ASSERT_TRUE(got) << got.error();
    const auto& node = node_of(*got);
    ASSERT_EQ(node.children.size(), 1u);
    const auto& t = std::get<writer::TextContent>(node.children[0].value);
    EXPECT_EQ(*node.bbox, (std::array<float, 4>{t.x, t.y, t.width, t.height}));
    EXPECT_EQ(t.x, 10.0f);
    EXPECT_EQ(t.y, 20.0f);
}

} // namespace
} // namespace pdf_kiln::compliance
