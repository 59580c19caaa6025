// Optional content in the renderer: which groups the document's default configuration hides,
// the caller's hidden layers, and content inside hidden sections not drawing.
#include <gtest/gtest.h>

#include "color_fixture.hpp"
#include "rendering/optional_content.hpp"

namespace {

using namespace kiln_test;
using namespace pdf_kiln;
using namespace pdf_kiln::rendering;

// Three groups A, B, C (objects 10 to 12), a configuration `d`, and a page drawing a red square
// in group A on the left and a blue one in group B on the right.
std::string layered_pdf(const std::string& d, const std::string& b_name = "(B)") {
    return colour_pdf("/OC /PA BDC 1 0 0 rg 0 0 10 20 re f EMC "
                      "/OC /PB BDC 0 0 1 rg 10 0 10 20 re f EMC",
                      "/Properties << /PA 10 0 R /PB 11 0 R >>",
                      {{10, "<< /Type /OCG /Name (A) >>"},
                       {11, "<< /Type /OCG /Name " + b_name + " >>"},
                       {12, "<< /Type /OCG /Name (C) >>"}},
                      "/OCProperties << /OCGs [10 0 R 11 0 R 12 0 R] /D " + d + " >>");
}

TEST(OptionalContent, DefaultConfigurationHides) {
    struct Case {
        const char* d;
        std::set<std::string> hidden;
    };
    const Case cases[] = {
        {"<< /BaseState /OFF /ON [10 0 R] >>", {"B", "C"}},
        {"<< /OFF [11 0 R] /ON [11 0 R] >>", {"B"}},
        {"<< /OFF 11 0 R >>", {}}, // a single group, not an array
        {"<< /BaseState /Unchanged /OFF [12 0 R] >>", {"C"}},
        {"[/OFF]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d);
        auto doc = open_pdf(layered_pdf(c.d));
        EXPECT_EQ(hidden_ocg_names(*doc), c.hidden);
    }
    // /BaseState /OFF without /OCGs hides nothing.
    auto doc = open_pdf(colour_pdf("", "", {},
                                   "/OCProperties << /D << /BaseState /OFF >> >>"));
    EXPECT_TRUE(hidden_ocg_names(*doc).empty());
}

TEST(OptionalContent, GroupNameMayBeUtf16) {
    // <FEFF0042> is "B" in UTF-16BE with a byte-order mark.
    auto doc = open_pdf(layered_pdf("<< /OFF [11 0 R] >>", "<FEFF0042>"));
    EXPECT_EQ(hidden_ocg_names(*doc), (std::set<std::string>{"B"}));
}

TEST(OptionalContent, HiddenSectionsDoNotDraw) {
    const std::array<int, 4> red{255, 0, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
    auto shown = open_pdf(layered_pdf("<< >>"));
    auto page = render_at_scale_one(*shown);
    EXPECT_EQ(pixel_at(page, 5, 10), red);
    EXPECT_EQ(pixel_at(page, 15, 10), blue);

    auto hidden = open_pdf(layered_pdf("<< /OFF [11 0 R] >>"));
    page = render_at_scale_one(*hidden);
    EXPECT_EQ(pixel_at(page, 5, 10), red);
    EXPECT_EQ(pixel_at(page, 15, 10), white);

    // The caller hides A by name, beside the document's own B.
    RenderOptions o;
    o.scale = 1.0f;
    o.hidden_layers = {"A"};
    page = render_raw(*hidden, o);
    EXPECT_EQ(pixel_at(page, 5, 10), white);
    EXPECT_EQ(pixel_at(page, 15, 10), white);
}

TEST(OptionalContent, GroupsShareVisibilityByName) {
    // Two groups named B, only one listed in /OFF: both are hidden. A Span tag never hides.
    auto doc = open_pdf(colour_pdf(
        "/OC /P1 BDC 1 0 0 rg 0 0 10 20 re f EMC /Span /P1 BDC 0 0 1 rg 10 0 10 20 re f EMC "
        "/OC /P2 BDC /OC /P3 BDC 0 1 0 rg 0 0 20 5 re f EMC EMC",
        "/Properties << /P1 10 0 R /P2 11 0 R /P3 12 0 R >>",
        {{10, "<< /Type /OCG /Name (B) >>"},
         {11, "<< /Type /OCG /Name (B) >>"},
         {12, "<< /Type /OCG /Name (Shown) >>"}},
        "/OCProperties << /OCGs [10 0 R 11 0 R 12 0 R] /D << /OFF [11 0 R] >> >>"));
    const auto page = render_at_scale_one(*doc);
    const std::array<int, 4> blue{0, 0, 255, 255}, white{255, 255, 255, 255};
    EXPECT_EQ(pixel_at(page, 5, 10), white);
    EXPECT_EQ(pixel_at(page, 15, 10), blue);
    EXPECT_EQ(pixel_at(page, 5, 18), white); // inside a shown section nested in a hidden one
}

} // namespace
