// Form XObjects and transparency groups drawn by Do: placement, what a form takes over from
// the page that draws it, clipping, self-drawing forms, and the isolated, knockout and opacity
// rules of groups.
#include <gtest/gtest.h>

#include "support/form_pages.hpp"

namespace pdf_kiln::rendering {
namespace {

using kiln_test::FormObject;
using kiln_test::FormPage;
using kiln_test::Px;
using kiln_test::render_form_page;

using kiln_test::kBlack;
using kiln_test::kBlue;
using kiln_test::kRed;
using kiln_test::kWhite;

// A page whose content draws form 10 (named /F) with the given dictionary entries and content.
FormPage page_with_form(std::string content, std::string form_entries, std::string form_content) {
    FormPage p;
    p.content = std::move(content);
    p.resources = "/XObject << /F 10 0 R >>";
    p.objects.push_back({10, "/Type /XObject /Subtype /Form " + form_entries, form_content});
    return p;
}

TEST(FormXObject, MatrixPlacesTheContentInTheCallersSpace) {
    // [2 0 0 2 10 10]: a 5 x 5 square at the origin lands on 10..20.
    auto doubled = render_form_page(
        page_with_form("/F Do", "/BBox [0 0 40 40] /Matrix [2 0 0 2 10 10]", "0 0 5 5 re f"));
    EXPECT_EQ(doubled.at(11, 11), kBlack);
    EXPECT_EQ(doubled.at(19, 19), kBlack);
    EXPECT_EQ(doubled.at(21, 15), kWhite);
    EXPECT_EQ(doubled.at(9, 15), kWhite);
    EXPECT_EQ(doubled.count(kBlack), 100u);

    // A short matrix takes the identity's values for what is missing: [2] is [2 0 0 1 0 0].
    auto wide =
        render_form_page(page_with_form("/F Do", "/BBox [0 0 40 40] /Matrix [2]", "0 0 5 5 re f"));
    EXPECT_EQ(wide.count(kBlack), 50u);
    EXPECT_EQ(wide.at(9, 2), kBlack);
    EXPECT_EQ(wide.at(2, 6), kWhite);

    // The caller's CTM applies after the form's matrix.
    auto moved = render_form_page(
        page_with_form("1 0 0 1 20 20 cm /F Do", "/BBox [0 0 40 40]", "0 0 5 5 re f"));
    EXPECT_EQ(moved.at(22, 22), kBlack);
    EXPECT_EQ(moved.at(2, 2), kWhite);
}

TEST(FormXObject, TakesTheCallersStateAndClipAndLeavesThemUnchanged) {
    // The form paints in the caller's red, only inside the caller's clip; its own blue does not
    // reach the caller's fill after Do.
    auto page = render_form_page(page_with_form("1 0 0 rg 0 0 20 40 re W n /F Do 0 0 10 10 re f",
                                                "/BBox [0 0 40 40]",
                                                "0 30 40 10 re f 0 0 1 rg 0 20 40 5 re f"));
    EXPECT_EQ(page.at(5, 35), kRed);    // inherited colour
    EXPECT_EQ(page.at(30, 35), kWhite); // clipped by the caller's clip
    EXPECT_EQ(page.at(5, 22), kBlue);   // the form's own colour
    EXPECT_EQ(page.at(30, 22), kWhite);
    EXPECT_EQ(page.at(5, 5), kRed); // the caller's colour after Do

    // The caller's fill opacity carries into a form without a group.
    FormPage half = page_with_form("/GS gs /F Do", "/BBox [0 0 40 40]", "0 0 40 40 re f");
    half.resources += " /ExtGState << /GS << /ca 0.5 >> >>";
    const Px mid = render_form_page(half).at(20, 20);
    EXPECT_NEAR(mid[0], 128, 2);
}

TEST(FormXObject, BoundingBoxClipsTheContent) {
    auto page = render_form_page(page_with_form("/F Do", "/BBox [0 0 10 10]", "0 0 40 40 re f"));
    EXPECT_EQ(page.count(kBlack), 100u);
    EXPECT_EQ(page.at(15, 15), kWhite);

    // Under a rotation the box is clipped as the rotated square it becomes.
    auto turned = render_form_page(
        page_with_form("/F Do", "/BBox [0 0 10 10] /Matrix [0 1 -1 0 30 5]", "0 0 40 40 re f"));
    EXPECT_EQ(turned.at(25, 10), kBlack);
    EXPECT_EQ(turned.at(15, 10), kWhite);
    EXPECT_EQ(turned.at(25, 20), kWhite);
}

TEST(FormXObject, MissingBrokenAndSelfDrawingFormsLeaveThePageDrawn) {
    // A name that /XObject lacks paints nothing; what follows still draws.
    auto missing = render_form_page(
        page_with_form("/Nope Do 0 0 5 5 re f", "/BBox [0 0 40 40]", "0 0 40 40 re f"));
    EXPECT_EQ(missing.count(kBlack), 25u);

    // Data that cannot be decoded skips the form only.
    FormPage broken = page_with_form("/F Do 0 0 5 5 re f", "/BBox [0 0 40 40] /Filter /FlateDecode",
                                     "not deflate");
    EXPECT_EQ(render_form_page(broken).count(kBlack), 25u);

    // A form that draws itself, and two forms that draw each other, end.
    FormPage self = page_with_form("/F Do",
                                   "/BBox [0 0 40 40] /Resources << /XObject << /F 10 "
                                   "0 R >> >>",
                                   "0 0 5 5 re f 1 0 0 1 5 5 cm /F Do");
    auto drawn = render_form_page(self);
    EXPECT_EQ(drawn.at(2, 2), kBlack);
    EXPECT_EQ(drawn.at(7, 7), kWhite); // the repeated drawing is skipped

    FormPage mutual;
    mutual.content = "/A Do";
    mutual.resources = "/XObject << /A 10 0 R >>";
    mutual.objects = {{10,
                       "/Subtype /Form /BBox [0 0 40 40] /Resources << /XObject << /B 11 0 R >> "
                       ">>",
                       "0 0 5 5 re f /B Do"},
                      {11,
                       "/Subtype /Form /BBox [0 0 40 40] /Resources << /XObject << /A 10 0 R >> "
                       ">>",
                       "10 10 5 5 re f /A Do"}};
    auto both = render_form_page(mutual);
    EXPECT_EQ(both.at(2, 2), kBlack);
    EXPECT_EQ(both.at(12, 12), kBlack);

    // A long chain of distinct forms stops at the nesting bound instead of exhausting the
    // stack; the outer links still draw.
    FormPage chain;
    chain.content = "/X Do";
    chain.resources = "/XObject << /X 10 0 R >>";
    for (uint32_t i = 0; i < 200; ++i)
        chain.objects.push_back(
            {10 + i,
             fmt::format("/Subtype /Form /BBox [0 0 40 40] /Resources << /XObject << /X {} 0 R "
                         ">> >>",
                         11 + i),
             i == 0 ? "0 0 5 5 re f /X Do" : "/X Do"});
    EXPECT_EQ(render_form_page(chain).count(kBlack), 25u);
}

TEST(FormXObject, PlainGroupDrawsLikeNoGroup) {
    const std::string content = "1 0 0 rg 0 0 20 20 re f 0 0 1 rg 10 10 20 20 re f";
    auto plain = render_form_page(page_with_form("/F Do", "/BBox [0 0 40 40]", content));
    auto grouped = render_form_page(
        page_with_form("/F Do", "/BBox [0 0 40 40] /Group << /S /Transparency >>", content));
    EXPECT_EQ(plain.raw.data, grouped.raw.data);
    auto isolated = render_form_page(page_with_form(
        "/F Do", "/BBox [0 0 40 40] /Group << /S /Transparency /I true >>", content));
    EXPECT_EQ(plain.raw.data, isolated.raw.data);
}

TEST(FormXObject, IsolatedGroupBlendsAgainstTransparency) {
    // Grey multiplied inside the group: against the red page it darkens the red; in an
    // isolated group it meets transparency and stays grey.
    const std::string content = "/M gs 0.5 g 0 0 40 40 re f";
    auto make = [&](std::string group) {
        FormPage p = page_with_form("1 0 0 rg 0 0 40 40 re f /F Do",
                                    "/BBox [0 0 40 40] /Group << /S /Transparency " + group +
                                        " >> /Resources << /ExtGState << /M << /BM /Multiply >> "
                                        ">> >>",
                                    content);
        return render_form_page(p).at(20, 20);
    };
    const Px against_page = make("");
    const Px isolated = make("/I true");
    EXPECT_NEAR(against_page[0], 128, 2);
    EXPECT_EQ(against_page[1], 0);
    EXPECT_NEAR(isolated[0], 128, 2);
    EXPECT_NEAR(isolated[1], 128, 2);
}

TEST(FormXObject, KnockoutGroupPaintingsReplaceEachOther) {
    // Red, then a half-transparent blue over part of it: in a knockout group the blue meets
    // only the group's backdrop (white), never the red.
    const std::string content = "/H gs 1 0 0 rg 0 0 30 30 re f 0 0 1 rg /T gs 10 10 30 30 re f";
    auto make = [&](std::string group) {
        FormPage p = page_with_form("/F Do",
                                    "/BBox [0 0 40 40] /Group << /S /Transparency " + group +
                                        " >> /Resources << /ExtGState << /T << /ca 0.5 >> /H << "
                                        "/ca 1 >> >> >>",
                                    content);
        return render_form_page(p);
    };
    const auto knockout = make("/K true");
    const Px overlap = knockout.at(20, 20);
    EXPECT_NEAR(overlap[0], 128, 2); // blue at half over white
    EXPECT_NEAR(overlap[1], 128, 2);
    EXPECT_EQ(overlap[2], 255);
    EXPECT_EQ(knockout.at(5, 5), kRed);

    const Px mixed = make("").at(20, 20); // without knockout the red shows through
    EXPECT_NEAR(mixed[0], 128, 2);
    EXPECT_NEAR(mixed[1], 0, 2);

    // Isolated and knockout: the blue meets transparency, then the page's white.
    const Px both = make("/I true /K true").at(20, 20);
    EXPECT_NEAR(both[0], 128, 2);
    EXPECT_NEAR(both[1], 128, 2);

    // A knockout group with no painting, or with an empty content, draws nothing.
    FormPage empty = page_with_form("/F Do",
                                    "/BBox [0 0 40 40] /Group << /S /Transparency /K "
                                    "true >>",
                                    "1 0 0 rg 0 0 1 1 re n");
    EXPECT_EQ(render_form_page(empty).count(kWhite), 1600u);
}

TEST(FormXObject, GroupTakesTheCallersOpacityAsAWhole) {
    // Two overlapping black squares in a group drawn at opacity 0.5: one even grey, not darker
    // where they overlap (as it is without the group).
    const std::string content = "0 0 30 30 re f 10 10 30 30 re f";
    auto make = [&](std::string form_entries) {
        FormPage p = page_with_form("/GS gs /F Do", form_entries, content);
        p.resources += " /ExtGState << /GS << /ca 0.5 >> >>";
        return render_form_page(p);
    };
    const auto grouped = make("/BBox [0 0 40 40] /Group << /S /Transparency /I true >>");
    EXPECT_EQ(grouped.at(5, 5), grouped.at(20, 20));
    EXPECT_NEAR(grouped.at(20, 20)[0], 128, 2);
    const auto plain = make("/BBox [0 0 40 40]");
    EXPECT_LT(plain.at(20, 20)[0], plain.at(5, 5)[0]);

    // A /Group given as a reference is not a group: each square is painted at half opacity.
    FormPage by_ref = page_with_form("/GS gs /F Do", "/BBox [0 0 40 40] /Group 11 0 R", content);
    by_ref.resources += " /ExtGState << /GS << /ca 0.5 >> >>";
    by_ref.objects.push_back({11, "<< /S /Transparency /I true >>", std::nullopt});
    EXPECT_EQ(render_form_page(by_ref).raw.data, plain.raw.data);
}

TEST(FormXObject, SoftMaskGroupHonoursKnockout) {
    // An alpha soft mask whose group is a knockout group of a fully opaque square and a
    // half-transparent one over it: where they overlap the mask is 0.5, not 0.75.
    FormPage p;
    p.content = "/S gs 0 0 40 40 re f";
    p.resources = "/ExtGState << /S << /SMask << /S /Alpha /G 10 0 R >> >> >>";
    p.objects = {{10,
                  "/Subtype /Form /BBox [0 0 40 40] /Group << /S /Transparency /K true >> "
                  "/Resources << /ExtGState << /T << /ca 0.5 >> >> >>",
                  "0 0 30 30 re f /T gs 10 10 30 30 re f"}};
    auto page = render_form_page(p);
    EXPECT_EQ(page.at(5, 5), kBlack);
    EXPECT_NEAR(page.at(20, 20)[0], 128, 2);
    EXPECT_NEAR(page.at(35, 35)[0], 128, 2);
}

} // namespace
} // namespace pdf_kiln::rendering
