// A page whose element tree an edit stored: the save writes the content rendered from the tree
// in place of the page's own, with its images and fonts in the page's resources.
#include <gtest/gtest.h>

#include "editor/content_elements.hpp"
#include "editor/page_edit.hpp"
#include "support/editor_checks.hpp"
#include "support/editor_pages.hpp"
#include "support/image_files.hpp"

namespace pdf_kiln {
namespace {

writer::StructureNode node(std::string tag, std::vector<writer::ContentElement> children) {
    writer::StructureNode n;
    n.struct_type = std::move(tag);
    n.children = std::move(children);
    return n;
}

writer::StructureNode tree_with_text_and_image() {
    writer::TextContent text;
    text.text = "Hello tree";
    text.font_name = "Helvetica";
    text.font_size = 20;
    text.x = 72;
    text.y = 600;
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 16 * 16; ++i) rgba.insert(rgba.end(), {200, 30, 30, uint8_t(i)});
    const auto png = kiln_test::make_png(16, 16, 6, 8, rgba);
    writer::ImageContent image;
    image.data = make_shared_bytes(Bytes(png.begin(), png.end()));
    image.width = 16;
    image.height = 16;
    image.format = 1;
    image.bbox = {72, 300, 160, 160};
    return node("Document",
                {writer::ContentElement(text),
                 writer::ContentElement(node("Figure", {writer::ContentElement(image)}))});
}

TEST(ContentElementsRender, NumbersGroupsDepthFirst) {
    auto rendered = editor::render_content_elements(tree_with_text_and_image());
    ASSERT_TRUE(rendered);
    const std::string content(rendered->content.begin(), rendered->content.end());
    const size_t root = content.find("/Document <</MCID 0>> BDC");
    const size_t figure = content.find("/Figure <</MCID 1>> BDC");
    ASSERT_NE(root, std::string::npos) << content;
    ASSERT_NE(figure, std::string::npos) << content;
    EXPECT_LT(root, figure);
    EXPECT_EQ(rendered->images.size(), 1u);
    EXPECT_EQ(rendered->fonts.count("Helvetica"), 1u);
    auto empty = editor::render_content_elements(node("P", {}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->images.empty());
}

TEST(ContentElementsSaved, TreeReplacesThePagesContent) {
    if (!kiln_test::have_checkers() || !kiln_test::have_tool("pdfimages")) GTEST_SKIP();
    auto e = kiln_test::editor_of_bytes(kiln_test::text_pages_pdf());
    ASSERT_TRUE(store_page_elements(e, 1, tree_with_text_and_image()));
    EXPECT_FALSE(store_page_elements(e, 3, node("Document", {})));
    kiln_test::TempDir dir;
    const std::string out = kiln_test::save_to(e, dir, "tree.pdf");
    EXPECT_EQ(kiln_test::qpdf_problems(out), "");
    const std::string second = kiln_test::page_text(out, 2);
    EXPECT_NE(second.find("Hello tree"), std::string::npos) << second;
    EXPECT_EQ(second.find("Page 2"), std::string::npos) << second;
    EXPECT_NE(kiln_test::page_text(out, 1).find("Page 1"), std::string::npos);
    const auto list = kiln_test::run_command("pdfimages -list " + kiln_test::shell_quote(out));
    EXPECT_NE(list.output.find("smask"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find(" image "), std::string::npos) << list.output;
}

} // namespace
} // namespace pdf_kiln
