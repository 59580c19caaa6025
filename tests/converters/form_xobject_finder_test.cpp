// Places drawn by form XObjects and inline images: their rectangles under the CTM, the filters
// against the page size and the placed pictures, and where each is cut from the rendering.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "converters/form_xobject_finder.hpp"
#include "support/page_fixture.hpp"

namespace {

using namespace pdf_kiln::converters;
using kiln_test::PageDoc;

std::string form(const std::string& extra = "/BBox [0 0 100 50]") {
    return "/Type /XObject /Subtype /Form " + extra;
}

std::vector<RegionRect> placements(const std::string& content, const std::string& form_dict) {
    PageDoc d;
    const uint32_t f = d.add_stream(form_dict, "0 0 1 rg 0 0 100 50 re f");
    d.page(content, fmt::format("<< /XObject << /Fm1 {} 0 R >> >>", f));
    auto doc = d.open();
    return collect_form_xobject_placements(*doc, 0);
}

TEST(FormRegions, FormsArePlacedUnderTheirCtmAndMatrix) {
    EXPECT_EQ(placements("1 0 0 1 72 600 cm /Fm1 Do", form()),
              (std::vector<RegionRect>{{72, 600, 100, 50}}));
    // q ... Q restores the CTM; a Q without q changes nothing.
    EXPECT_EQ(placements("Q q 2 0 0 2 0 0 cm /Fm1 Do Q /Fm1 Do", form()),
              (std::vector<RegionRect>{{0, 0, 200, 100}, {0, 0, 100, 50}}));
    EXPECT_EQ(placements("1 0 0 1 10 10 cm /Fm1 Do",
                         form("/BBox [0 0 100 50] /Matrix [0 1 -1 0 0 0]")),
              (std::vector<RegionRect>{{-40, 10, 50, 100}}));
    EXPECT_TRUE(placements("", form()).empty()); // defined, never drawn
    EXPECT_TRUE(placements("/Fm1 Do", form("/BBox [0 0 100]")).empty());
    EXPECT_TRUE(placements("/Fm1 Do", "/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                                      "/BBox [0 0 100 50]")
                    .empty());
}

TEST(FormRegions, MatrixArraysNeedSixNumbers) {
    using pdf_kiln::Object;
    std::vector<Object> six(6, Object::integer(1));
    EXPECT_TRUE(parse_matrix_array(Object::array(six)));
    six.pop_back();
    EXPECT_FALSE(parse_matrix_array(Object::array(six)));
    six.push_back(Object::name("x"));
    EXPECT_FALSE(parse_matrix_array(Object::array(six)));
}

TEST(FormRegions, InlineImagesArePlacedAsTheUnitSquare) {
    PageDoc d;
    d.page("q 40 0 0 30 100 200 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q", "");
    auto doc = d.open();
    EXPECT_EQ(collect_inline_image_placements(*doc, 0),
              (std::vector<RegionRect>{{100, 200, 40, 30}}));
}

TEST(FormRegions, CropArithmeticAtOneHundredFiftyDpi) {
    // A 612 × 792 page renders 1275 × 1650 pixels.
    const auto crop = crop_for_rect({72, 600, 100, 50}, 792, 1275, 1650);
    EXPECT_EQ(crop, (PixelCrop{150, 296, 208, 104}));
    // Past the right and bottom edges: cut at the edge; wholly outside: one pixel at the edge.
    EXPECT_EQ(crop_for_rect({600, -20, 50, 30}, 792, 1275, 1650),
              (PixelCrop{1250, 1629, 25, 21}));
    EXPECT_EQ(crop_for_rect({700, -100, 50, 30}, 792, 1275, 1650),
              (PixelCrop{1274, 1649, 1, 1}));
    // Starting left of the page: the full width from column 0.
    EXPECT_EQ(crop_for_rect({-20, 600, 100, 50}, 792, 1275, 1650),
              (PixelCrop{0, 296, 208, 104}));
    EXPECT_FALSE(crop_for_rect({0, 0, 10, 10}, 792, 0, 0));
}

TEST(FormRegions, SmallHugeAndCoveredRectanglesAreLeftOut) {
    struct Case {
        std::string bbox;
        std::vector<RegionRect> placed;
        size_t regions;
    } cases[] = {
        {"/BBox [0 0 100 50]", {}, 1},
        {"/BBox [0 0 3.9 50]", {}, 0},
        {"/BBox [0 0 1188 50]", {}, 0}, // 1.5 × the page height
        {"/BBox [0 0 100 50]", {{72, 600, 50, 50}}, 1}, // covered exactly half
        {"/BBox [0 0 100 50]", {{72, 600, 51, 50}}, 0}, // 51 %
    };
    for (const Case& c : cases) {
        PageDoc d;
        const uint32_t f = d.add_stream(form(c.bbox), "0 0 1 rg 0 0 100 50 re f");
        d.page("1 0 0 1 72 600 cm /Fm1 Do", fmt::format("<< /XObject << /Fm1 {} 0 R >> >>", f));
        auto doc = d.open();
        const auto regions = find_form_xobject_regions(*doc, 0, c.placed, 792);
        ASSERT_EQ(regions.size(), c.regions) << c.bbox;
        if (c.regions == 1) {
            EXPECT_EQ(regions[0].rect, (RegionRect{72, 600, 100, 50}));
            ASSERT_GT(regions[0].png.size(), 8u);
            EXPECT_EQ(regions[0].png[1], 'P');
        }
    }
}

} // namespace
