// Staff systems of printed music found as regions: which fonts mark a music page, how rules
// group into staves, the padding and merging, and a whole page built here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "converters/music_region_finder.hpp"
#include "support/page_fixture.hpp"

namespace {

using namespace pdf_kiln::converters;
using pdf_kiln::extractors::PathSegment;
using pdf_kiln::extractors::VectorPath;

// The bounding box is filled in by hand with the same numbers as the segment, so the two must be
// changed together.
VectorPath rule(float x, float y, float width, float height = 0.5f) {
    VectorPath p;
    p.segments = {PathSegment::rect(x, y, width, height)};
    p.bbox = {x, y, width, height};
    return p;
}

// `count` rules `gap` apart from y, each `width` wide.
std::vector<VectorPath> staff(float y, int count = 5, float gap = 6, float x = 100,
                              float width = 120, float height = 0.5f) {
    std::vector<VectorPath> out;
    // Each rule is placed by its lower edge: staff(500) puts them at 500, 506, 512, 518 and 524,
    // with centres 0.25 higher.
    for (int i = 0; i < count; ++i) out.push_back(rule(x, y + gap * i, width, height));
    return out;
}

// The first list is taken by value, so it can be extended and returned while the caller's own
// stays as it was.
std::vector<VectorPath> joined(std::vector<VectorPath> a, const std::vector<VectorPath>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Expected boxes follow from the rules' centres. Five rules from 500 have centres 500.25 to
// 524.25, a span of 24; 25 of padding below and above gives y 475.25 and height 74, while x and
// width stay those of the rules. A second staff at 578 has its padded box start at 553.25, 4 past
// the first one's end at 549.25, so both become one box 152 high; at 580 the gap is 6 and they
// stay apart.
TEST(MusicRegions, StaffLinesGroupIntoPaddedRegions) {
    struct Case {
        const char* name;
        std::vector<VectorPath> paths;
        std::vector<RegionRect> expected;
    } cases[] = {
        {"five rules 6 apart", staff(500), {{100, 500.25f - 25, 120, 74}}},
        {"five rules 7 apart", staff(500, 5, 7), {}},
        {"six rules 6 apart are too tall", staff(500, 6), {}},
        {"rules 1.5 high are no staff lines", staff(500, 5, 6, 100, 120, 1.5f), {}},
        {"rules 50 wide are too short", staff(500, 5, 6, 100, 50), {}},
        {"no common horizontal extent",
         {rule(0, 500, 60), rule(70, 506, 60), rule(0, 512, 60), rule(70, 518, 60),
          rule(0, 524, 60)},
         {}},
        // Padded rectangles 4 apart merge, 6 apart stay two.
        {"staves merge within 5",
         joined(staff(500), staff(500 + 24 + 50 + 4)),
         {{100, 475.25f, 120, 24 + 50 + 4 + 24 + 50}}},
        {"staves apart stay two",
         joined(staff(500), staff(500 + 24 + 50 + 6)),
         {{100, 475.25f, 120, 74}, {100, 475.25f + 80, 120, 74}}},
        {"fewer than five rules", staff(500, 4), {}},
    };
    for (const auto& c : cases) {
        const auto got = staff_regions(c.paths);
        // A wrong count ends the test here, before the loop could index past the end of the
        // expected list. Regions are compared by position, so their order counts too.
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].x, c.expected[i].x, 1e-3) << c.name;
            EXPECT_NEAR(got[i].y, c.expected[i].y, 1e-3) << c.name;
            EXPECT_NEAR(got[i].width, c.expected[i].width, 1e-3) << c.name;
            EXPECT_NEAR(got[i].height, c.expected[i].height, 1e-3) << c.name;
        }
    }
}

TEST(MusicRegions, MusicFontsAreKnownByName) {
    for (const char* name : {"ABCDEF+Bravura", "BravuraText", "Petrucci-Regular", "OpusStd",
                             "Emmentaler-20", "EMMENTALER"})
        EXPECT_TRUE(is_music_font_name(name)) << name;
    for (const char* name : {"Times-Roman", "Helvetica", "", "Opu+s"})
        EXPECT_FALSE(is_music_font_name(name)) << name;
    // A span carries the page's resource name for its font, here F1, which says nothing about
    // music. Only the map from F1 to Bravura makes the page match; with an empty map the same span
    // does not.
    pdf_kiln::extractors::TextSpan s;
    s.font_name = "F1";
    EXPECT_TRUE(page_uses_music_font({&s, 1}, PageFontNames{{"F1", "Bravura"}}));
    EXPECT_FALSE(page_uses_music_font({&s, 1}, PageFontNames{}));
}

std::string rules_content(float x, float y0) {
    std::string out;
    for (int i = 0; i < 5; ++i) out += fmt::format("{} {} 120 0.5 re f\n", x, y0 + 6 * i);
    return out;
}

TEST(MusicRegions, APageSetInAMusicFontWithStavesGivesRegions) {
    kiln_test::PageDoc d;
    // The page resources below refer to these fonts by object number, so adding an object before
    // them or swapping them would point the pages at the wrong font.
    d.add(kiln_test::helvetica("Bravura"));     // 3
    d.add(kiln_test::helvetica("Times-Roman")); // 4
    d.page("BT /F1 12 Tf 110 502 Td (q) Tj ET\n" + rules_content(100, 500),
           "<< /Font << /F1 3 0 R >> >>");
    d.page("BT /F1 12 Tf 110 502 Td (q) Tj ET\n" + rules_content(100, 500),
           "<< /Font << /F1 4 0 R >> >>");
    // A page moved to 100 100: the region is measured from the media box's corner.
    d.page("BT /F1 12 Tf 210 602 Td (q) Tj ET\n" + rules_content(200, 600),
           "<< /Font << /F1 3 0 R >> >>", "/MediaBox [100 100 712 892]");
    auto doc = d.open();
    ASSERT_TRUE(doc);
    for (uint64_t page : {0, 1, 2}) {
        auto frame = page_frame(*doc, page);
        ASSERT_TRUE(frame);
        auto spans = doc->extract_spans_cached(page);
        ASSERT_TRUE(spans);
        const auto regions = find_music_regions(*doc, page, *frame, *spans, {});
        // The second page has the same staves and text as the first and differs only in its font,
        // so staves alone must give no region.
        if (page == 1) {
            EXPECT_TRUE(regions.empty());
            continue;
        }
        ASSERT_EQ(regions.size(), 1u) << page;
        // One set of numbers serves both remaining pages: on the third, x is 200 - 100 = 100 and y
        // is 600.25 - 25 - 100 = 475.25.
        EXPECT_NEAR(regions[0].x, 100, 0.01);
        EXPECT_NEAR(regions[0].y, 475.25, 0.01);
        EXPECT_NEAR(regions[0].height, 74, 0.01);
    }
}

} // namespace
