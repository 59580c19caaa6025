// The operator interpreter on small pages at one pixel per point: what each path, clip and
// graphics-state operator paints, and what it must not paint.
#include <gtest/gtest.h>

#include <cmath>

#include "support/render_fixture.hpp"

namespace pdf_kiln::rendering {
namespace {

using kiln_test::kBlack;
using kiln_test::kRed;
using kiln_test::kWhite;
using kiln_test::Px;

struct Page : kiln_test::RawPage {
    size_t not_white() const { return raw.width * raw.height - count(kWhite); }
};

Page draw(std::string_view content, std::string_view resources = "", int size = 40) {
    auto doc = kiln_test::open_pdf(kiln_test::one_page_pdf(
        content, resources, fmt::format("/MediaBox [0 0 {} {}]", size, size)));
    RenderOptions o;
    o.scale = 1.0f;
    return Page{{kiln_test::render_raw(*doc, o)}};
}

TEST(Interpreter, ClipAppliesAfterTheOperatorThatEndsThePath) {
    // W n: only the 10 x 10 square of the larger fill is painted, with anti-aliased edges.
    const Page clipped = draw("10.5 10.5 10 10 re W n 1 0 0 rg 0 0 40 40 re f");
    EXPECT_EQ(clipped.at(15, 15), kRed);
    EXPECT_EQ(clipped.at(5, 5), kWhite);
    EXPECT_EQ(clipped.at(25, 25), kWhite);
    EXPECT_EQ(clipped.count(kRed), 81u); // 9 x 9 whole pixels, the border half covered
    EXPECT_NE(clipped.at(10, 15), kRed);
    EXPECT_NE(clipped.at(10, 15), kWhite);

    // W S: the stroke itself is not clipped (its outer half shows), what follows is.
    const Page stroked = draw("10 10 20 20 re W 4 w S 1 0 0 rg 0 0 40 40 re f");
    EXPECT_EQ(stroked.at(9, 20), kBlack);  // outside the path, inside the stroke
    EXPECT_EQ(stroked.at(20, 20), kRed);   // later fill inside the clip
    EXPECT_EQ(stroked.at(35, 35), kWhite); // later fill outside the clip

    // q/Q restores the clip; W with an empty path keeps an earlier pending clip.
    const Page restored = draw("q 0 0 10 10 re W n Q 1 0 0 rg 0 0 40 40 re f");
    EXPECT_EQ(restored.at(30, 30), kRed);
    const Page kept = draw("0 0 10 10 re W W n 1 0 0 rg 0 0 40 40 re f");
    EXPECT_EQ(kept.at(30, 30), kWhite);
    EXPECT_EQ(kept.at(5, 5), kRed);

    // Even-odd clip: the hole of a ring stays unpainted.
    const Page ring = draw("0 0 40 40 re 10 10 20 20 re W* n 1 0 0 rg 0 0 40 40 re f");
    EXPECT_EQ(ring.at(5, 5), kRed);
    EXPECT_EQ(ring.at(20, 20), kWhite);
}

TEST(Interpreter, PathConstructionRules) {
    // v as the first operator adds nothing; the rest of the path still fills.
    EXPECT_EQ(draw("5 5 30 30 v 0 0 m 40 0 l 40 40 l f").at(30, 10), kBlack);
    // A rectangle with negative sizes covers its normalised area.
    const Page neg = draw("30 30 -20 -20 re f");
    EXPECT_EQ(neg.at(20, 20), kBlack);
    EXPECT_EQ(neg.at(35, 35), kWhite);
    EXPECT_EQ(neg.count(kBlack), 400u);
    // b closes before stroking, B strokes open: the closing side from (30,30) to (10,10).
    EXPECT_EQ(draw("1 0 0 rg 2 w 10 10 m 30 10 l 30 30 l b").at(15, 15), kBlack);
    EXPECT_NE(draw("1 1 1 rg 2 w 10 10 m 30 10 l 30 30 l B").at(15, 15), kBlack);
    // s strokes the closing segment too.
    EXPECT_EQ(draw("2 w 10 10 m 30 10 l 30 30 l s").at(15, 15), kBlack);
    EXPECT_NE(draw("2 w 10 10 m 30 10 l 30 30 l S").at(15, 15), kBlack);
    // Nonzero against even-odd on a doubly wound square.
    const char* twice = "0 0 m 40 0 l 40 40 l 0 40 l h 10 10 m 30 10 l 30 30 l 10 30 l h";
    EXPECT_EQ(draw(fmt::format("{} f", twice)).at(20, 20), kBlack);
    EXPECT_EQ(draw(fmt::format("{} f*", twice)).at(20, 20), kWhite);
}

TEST(Interpreter, GraphicsStateStack) {
    // q/Q restore colour and CTM; an unbalanced Q keeps the first state.
    const Page p = draw("q 1 0 0 rg 2 0 0 2 0 0 cm Q Q 0 0 10 10 re f");
    EXPECT_EQ(p.at(5, 5), kBlack);
    EXPECT_EQ(p.at(15, 15), kWhite);
    // cm between construction and painting applies to the path.
    const Page late = draw("0 0 10 10 re 2 0 0 2 0 0 cm f");
    EXPECT_EQ(late.at(15, 15), kBlack);
    // /LW of an ExtGState changes no line width; ca does change alpha.
    const Page lw = draw("/G gs 1 w 0 20 m 40 20 l S", "/ExtGState << /G << /LW 20 >> >>");
    EXPECT_EQ(lw.at(20, 25), kWhite);
    const Page ca = draw("/H gs 0 0 40 40 re f", "/ExtGState << /H << /ca 0.5 >> >>");
    EXPECT_EQ(ca.at(20, 20), (Px{127, 127, 127, 255}));
    // An ExtGState name that is missing changes nothing.
    EXPECT_EQ(draw("/Nope gs 0 0 40 40 re f").at(20, 20), kBlack);
}

TEST(Interpreter, DashesAndStrokeStyles) {
    auto dashed = [](std::string_view dash) {
        return draw(fmt::format("4 w {} 0 20 m 40 20 l S", dash));
    };
    const size_t solid = dashed("[] 0 d").count(kBlack);
    EXPECT_GT(solid, 100u);
    for (const char* refused : {"[3] 0 d", "[2 2 2] 0 d", "[0 0] 0 d", "[-1 2] 0 d"})
        EXPECT_EQ(dashed(refused).count(kBlack), solid) << refused;
    const Page two_one = dashed("[2 1] 0 d");
    EXPECT_EQ(two_one.at(1, 20), kBlack);
    EXPECT_EQ(two_one.at(2, 20), kWhite);
    EXPECT_EQ(two_one.at(3, 20), kBlack);
    // Round-capped zero-length dashes are dots, one at the very start.
    const Page dots = draw("1 J 4 w [0 10] 0 d 5 20 m 35 20 l S");
    EXPECT_EQ(dots.at(5, 20), kBlack);
    EXPECT_EQ(dots.at(10, 20), kWhite);
    EXPECT_EQ(dots.at(15, 20), kBlack);
    // Unknown cap and join codes draw butt and miter.
    EXPECT_EQ(draw("5 J 10 w 10 20 m 30 20 l S").at(8, 20), kWhite);
    // Width 0 is a one-pixel hairline; a negative width draws nothing.
    EXPECT_GT(draw("0 w 0 20.5 m 40 20.5 l S").not_white(), 30u);
    EXPECT_EQ(draw("-2 w 0 20 m 40 20 l S").not_white(), 0u);
}

TEST(Interpreter, InvalidValuesDrawNothingOrBlack) {
    // A device colour outside 0..1 is limited to the range (real files write "100 0 0 rg" for
    // red); an alpha outside it paints opaque black.
    EXPECT_EQ(draw("1.2 0 0 rg 0 0 40 40 re f").at(20, 20), (Px{255, 0, 0, 255}));
    EXPECT_EQ(draw("/A gs 1 0 0 rg 0 0 40 40 re f", "/ExtGState << /A << /ca 1.5 >> >>").at(20, 20),
              kBlack);
    // Non-finite coordinates and degenerate matrices draw nothing (never a page-sized area).
    const std::string e39 = "1" + std::string(39, '0');
    const std::string e30 = "1" + std::string(30, '0');
    const std::string e38 = "1" + std::string(38, '0');
    const std::string tiny = "0." + std::string(29, '0') + "1";
    for (const std::string& content :
         {fmt::format("0 0 m {} 0 l 40 40 l f", e39), std::string("0 0 0 0 0 0 cm 0 0 40 40 re f"),
          std::string("0 0 0 0 0 0 cm 0 20 m 40 20 l S"),
          fmt::format("{0} 0 0 {0} 0 0 cm 0 0 m 1 0 l 1 1 l f", e30),
          fmt::format("0 0 {0} {0} re 10000000000 0 0 10000000000 0 0 cm f", e38),
          fmt::format("2 w [{0} {0}] 0 d 0 20 m 40 20 l S", tiny)})
        EXPECT_LE(draw(content).not_white(), 120u) << content;
    // Huge but finite coordinates still draw what lies on the page.
    EXPECT_EQ(
        draw("-1000000000 -1000000000 m 1000000000 -1000000000 l 0 1000000000 l f").at(20, 20),
        kBlack);
}

TEST(Interpreter, ColoursAndPatterns) {
    EXPECT_EQ(draw("0 1 0 0 k 0 0 40 40 re f").at(20, 20), (Px{255, 0, 255, 255}));
    EXPECT_EQ(draw("0.5 0 0 0.7 k 0 0 40 40 re f").at(20, 20), (Px{0, 77, 77, 255}));
    EXPECT_EQ(draw("/DeviceRGB cs 0 0 1 sc 0 0 40 40 re f").at(20, 20), (Px{0, 0, 255, 255}));
    // A pattern space with no pattern named paints the stored colour.
    EXPECT_EQ(draw("/Pattern cs 0 0 40 40 re f").at(20, 20), kBlack);
}

TEST(Interpreter, BlendModes) {
    const char* backdrop = "0 0 1 rg 0 0 40 40 re f ";
    const std::string res =
        "/ExtGState << /M << /BM /Multiply >> /L << /BM /Luminosity >> /C << /BM /Compatible >> >>";
    // Multiply of red over blue is black; Luminosity of white over blue is white; an unknown
    // name paints with source-over.
    EXPECT_EQ(draw(fmt::format("{}/M gs 1 0 0 rg 10 10 20 20 re f", backdrop), res).at(20, 20),
              kBlack);
    const Page lum = draw(fmt::format("{}/L gs 1 1 1 rg 10 10 20 20 re f", backdrop), res);
    EXPECT_EQ(lum.at(20, 20), kWhite);
    EXPECT_EQ(lum.at(5, 5), (Px{0, 0, 255, 255}));
    EXPECT_EQ(draw(fmt::format("{}/C gs 1 0 0 rg 10 10 20 20 re f", backdrop), res).at(20, 20),
              kRed);
}

} // namespace
} // namespace pdf_kiln::rendering
