// Vector path extraction: construction, painting, colours, forms and optional content, checked
// against hand-worked geometry.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "content/parser.hpp"
#include "document/document.hpp"
#include "document/page_tables.hpp"
#include "extractors/paths.hpp"
#include "log.hpp"
#include "support/page_fixture.hpp"

namespace pdf_kiln::extractors {
namespace {

using kiln_test::PageDoc;
using Seg = PathSegment;

// Puts the content on a page of its own and returns the paths of page 0, so a fixture passed in
// must not hold a page yet. The fixture is taken by value: the page goes into a copy, and a caller
// can pass the same fixture again with other content. A document that does not open gives an empty
// list with no failure recorded here, so callers assert the size before they index.
std::vector<VectorPath> paths_of(const std::string& content, const std::string& resources = "",
                                 PageDoc d = {}) {
    d.page(content, resources);
    auto doc = d.open();
    if (!doc) return {};
    auto paths = doc->extract_paths(0);
    EXPECT_TRUE(paths) << paths.error().message();
    return paths ? std::move(*paths) : std::vector<VectorPath>{};
}

// Each case must give exactly one path, whose segments are already in page space: under "2 0 0 2 5
// 5 cm" the point 1 1 becomes 2*1+5 = 7 on both axes. A closing operator such as b adds a close
// segment before it paints.
TEST(PagePaths, ConstructionPaintingAndColours) {
    const Rgb black{0, 0, 0};
    const struct {
        std::string content;
        std::vector<Seg> segments;
        // The box is x, y, width, height with sizes never negative, while the segment keeps the
        // operands as written: "10 0 -5 20 re" stays a rectangle of width -5 but has the box 5 0 5
        // 20. A curve counts by its control points: the one below peaks at y = 75, yet its box is
        // 100 high.
        PathBox box;
        // Empty means the path was not painted that way, or was filled while no fill colour had
        // been set. The same plain fill reports nothing at the start of a page but black after "q
        // Q", because restoring the state makes the colour known. Strokes report black even when
        // no colour was set. For CMYK, "0 0 1 0.5 k" gives 0.5, 0.5, 0: full yellow removes blue
        // and half black halves the rest.
        std::optional<Rgb> stroke, fill;
    } cases[] = {
        {"0 0 100 50 re f", {Seg::rect(0, 0, 100, 50)}, {0, 0, 100, 50}, {}, {}},
        {"1 0 0 rg 0 0 100 50 re f", {Seg::rect(0, 0, 100, 50)}, {0, 0, 100, 50}, {}, Rgb{1, 0, 0}},
        {"q Q 0 0 100 50 re f", {Seg::rect(0, 0, 100, 50)}, {0, 0, 100, 50}, {}, black},
        {"10 10 m 20 20 l S",
         {Seg::move_to(10, 10), Seg::line_to(20, 20)},
         {10, 10, 10, 10},
         black,
         {}},
        {"2 0 0 2 5 5 cm 0 0 m 1 1 l S",
         {Seg::move_to(5, 5), Seg::line_to(7, 7)},
         {5, 5, 2, 2},
         black,
         {}},
        {"10 0 -5 20 re f", {Seg::rect(10, 0, -5, 20)}, {5, 0, 5, 20}, {}, {}},
        {"0 0 m 0 100 100 100 100 0 c S",
         {Seg::move_to(0, 0), Seg::curve_to(0, 100, 100, 100, 100, 0)},
         {0, 0, 100, 100},
         black,
         {}},
        {"0 0 1 0.5 k 0 0 1 1 re f", {Seg::rect(0, 0, 1, 1)}, {0, 0, 1, 1}, {}, Rgb{0.5f, 0.5f, 0}},
        {"1 0 0 0 k 0 0 1 1 re f", {Seg::rect(0, 0, 1, 1)}, {0, 0, 1, 1}, {}, Rgb{0, 1, 1}},
        {"0 0 0 1 K 0 0 m 1 0 l S",
         {Seg::move_to(0, 0), Seg::line_to(1, 0)},
         {0, 0, 1, 0},
         Rgb{0, 0, 0},
         {}},
        {"0 0 m 10 0 l 10 10 l b",
         {Seg::move_to(0, 0), Seg::line_to(10, 0), Seg::line_to(10, 10), Seg::close()},
         {0, 0, 10, 10},
         black,
         {}},
    };
    for (const auto& c : cases) {
        const auto paths = paths_of(c.content);
        ASSERT_EQ(paths.size(), 1u) << c.content;
        EXPECT_EQ(paths[0].segments, c.segments) << c.content;
        EXPECT_EQ(paths[0].bbox, c.box) << c.content;
        EXPECT_EQ(paths[0].stroke_color, c.stroke) << c.content;
        EXPECT_EQ(paths[0].fill_color, c.fill) << c.content;
    }
    // The operator n ends a path without painting it, so nothing is recorded.
    EXPECT_TRUE(paths_of("10 10 m 20 20 l n").empty());
    // The width of 3 is still in the graphics state when the rectangle is filled, but stroke
    // styles are copied only to stroked paths, so the fill reports the default width of 1.
    const auto styled = paths_of("3 w 1 J 2 j 0 0 m 5 5 l S 0 0 1 1 re f");
    ASSERT_EQ(styled.size(), 2u);
    EXPECT_EQ(styled[0].line_width, 3.0f);
    EXPECT_EQ(styled[0].line_cap, 1);
    EXPECT_EQ(styled[0].line_join, 2);
    EXPECT_EQ(styled[1].line_width, 1.0f); // filled only

    // Dashes hold until the state that set them is restored; a filled path has none.
    const auto dashed =
        paths_of("[3 1] 2 d q [5] 0 d 0 0 m 5 5 l S Q 0 0 m 5 5 l S 0 0 1 1 re f [] 0 d "
                 "0 0 m 5 5 l S");
    // The first stroke sees the dash set inside q, the second sees [3 1] 2 again after Q, the
    // third path is the fill, and the last stroke follows "[] 0 d", which makes lines solid again.
    ASSERT_EQ(dashed.size(), 4u);
    EXPECT_EQ(dashed[0].dash_array, (std::vector<float>{5}));
    EXPECT_EQ(dashed[0].dash_phase, 0.0f);
    EXPECT_EQ(dashed[1].dash_array, (std::vector<float>{3, 1}));
    EXPECT_EQ(dashed[1].dash_phase, 2.0f);
    EXPECT_TRUE(dashed[2].dash_array.empty());
    EXPECT_TRUE(dashed[3].dash_array.empty());
}

TEST(PagePaths, FillAndStrokeCellsAreRecordedAndNeverJoinTheNextPath) {
    // A two-by-two table: cells painted with B, B* and b*, then the outer rule stroked.
    const auto paths = paths_of("0.9 g 0 0 1 RG "
                                "0 0 100 20 re B "
                                "100 0 100 20 re B* "
                                "0 20 m 100 20 l 100 40 l 0 40 l b* "
                                "100 20 100 20 re B "
                                "0 0 m 200 0 l S");
    // Four cells and one rule. Painting has to empty the current path, or the segments of one cell
    // would turn up at the front of the next.
    ASSERT_EQ(paths.size(), 5u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(paths[i].fill_color) << i;
        EXPECT_EQ(paths[i].stroke_color, (Rgb{0, 0, 1})) << i;
    }
    EXPECT_EQ(paths[0].segments, (std::vector<Seg>{Seg::rect(0, 0, 100, 20)}));
    // b* closes the outline first, so the three drawn sides of the third cell end in a close
    // segment, whereas B and B* leave the path as it was built.
    EXPECT_EQ(paths[2].segments.back(), Seg::close());
    EXPECT_EQ(paths[2].bbox, (PathBox{0, 20, 100, 20}));
    EXPECT_EQ(paths[4].segments, (std::vector<Seg>{Seg::move_to(0, 0), Seg::line_to(200, 0)}));
    // The grey fill colour is still set at this point, but S only strokes, so no fill colour may
    // be reported.
    EXPECT_FALSE(paths[4].fill_color);
}

TEST(PagePaths, FormsAreWalkedOncePerPositionAndCyclesEnd) {
    PageDoc d;
    // The forms are objects 3 and 4 (4 draws itself).
    const uint32_t box =
        d.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 10 10 re f");
    // The form has to name its own object number before add_stream returns it, so 4 is written
    // into the resources by hand. The assertion below stops the test if the numbering changes,
    // since the cycle would then not exist.
    const uint32_t self = d.add_stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /S 4 0 R >> >>",
        "0 0 1 1 re S /S Do");
    ASSERT_EQ(self, 4u);
    const std::string res = fmt::format("<< /XObject << /B {} 0 R /S {} 0 R >> >>", box, self);
    const auto same = paths_of("/B Do /B Do /S Do", res, d);
    // The second /B Do has the same matrix as the first and adds nothing. /S Do adds its rectangle
    // once, and the nested call to itself at the same position is skipped, which makes two paths
    // in all.
    ASSERT_EQ(same.size(), 2u);
    // A shift of one unit is a new position, so the form is walked again and its box starts at x =
    // 1.
    const auto moved = paths_of("/B Do q 1 0 0 1 1 0 cm /B Do Q", res, d);
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[1].bbox, (PathBox{1, 0, 10, 10}));
}

TEST(PagePaths, TableRulesAreTheRuleCandidatesOfAllPaths) {
    // Boxes drawn either way, thin and thick lines, a slanted line, curves, long outlines, styles,
    // optional content and a form at a shifted position, in one stream: the table's rules are
    // the paths the candidate filter keeps from the whole list, each with the outline and box
    // built there.
    PageDoc d;
    const uint32_t form = d.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 50 50]",
                                       "0 0 m 40 0 l S 0 0 m 0 40 l S 0 0 m 20 20 40 0 30 30 c S "
                                       "0 0 30 30 re f");
    const uint32_t ocg = d.add("<< /Type /OCG /Name (Rules) >>");
    const std::string res =
        fmt::format("<< /XObject << /F {} 0 R >> /Properties << /L {} 0 R >> >>", form, ocg);
    // "5 5 v" has two of its four operands and no current point, so the malformed case is covered
    // too. Under the shift by 100 200 the form's first line runs from 100 200 to 140 200, which
    // shows whether both walks apply the matrix inside a form.
    d.page("0 0 100 20 re S 0 0 m 100 0 l 100 20 l 0 20 l h f "
           "0 0 m 10 10 l 20 0 l 30 10 l 40 0 l 50 10 l S "
           "0 30 m 200 30 l S 0 30 m 200 35 l S 5 w 0 40 m 200 40 l S 0 50 m 0 51 l S "
           "0 60 m 10 60 l h S 0 70 m 50 90 60 60 80 70 c S 5 5 v S "
           "[3 2] 1 d 1 0 0 RG 0 80 m 300 80 l S 0 80 m 300 80 l 300 81 l 0 81 l B "
           "/OC /L BDC 0 90 m 300 90.5 l S EMC 0 0 m 5 0 l 5 5 l 0 5 l 0 0 l h S "
           "q 1 0 0 1 100 200 cm /F Do Q 0 0 m 1 1 l 2 2 l 3 3 l h S",
           res);
    auto doc = d.open();
    ASSERT_TRUE(doc);
    auto all = doc->extract_paths(0);
    auto rules = table_rule_paths(*doc, 0);
    ASSERT_TRUE(all && rules);
    // The filter takes over the list, so "all" must not be read after this line.
    const std::vector<VectorPath> expected = rule_candidate_paths(std::move(*all));
    ASSERT_EQ(rules->size(), expected.size());
    // Without a lower bound, two empty lists would agree and the test would prove nothing.
    EXPECT_GE(expected.size(), 8u);
    for (size_t i = 0; i < expected.size(); ++i) {
        const VectorPath &a = (*rules)[i], &b = expected[i];
        EXPECT_EQ(a.segments, b.segments) << i;
        EXPECT_EQ(a.bbox, b.bbox) << i;
    }
}

// A content stream of random operators and operands, rule-like outlines among them, with the
// damage real files show: odd numbers, stray bytes, unclosed strings, keywords as operands.
std::string random_path_content(std::mt19937& rng) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the length of each literal, so "\0"sv is one NUL byte. Built from a
    // plain C string, it would be an empty view.
    static constexpr std::string_view kOperands[] = {
        "0"sv,     "1"sv,          "-2.5"sv,
        "+3"sv,    "100.25"sv,     ".5"sv,
        "5."sv,    "1e1"sv,        "1.2.3"sv,
        "+-1"sv,   "--"sv,         "/N"sv,
        "(x)"sv,   "<>"sv,         "<0A>"sv,
        "[1 2]"sv, "<< /A 1 >>"sv, "[3 1]"sv,
        "[]"sv,    "[1.2.3]"sv,    "[1 [2]]"sv,
        "[(a)]"sv, "true"sv,       "null"sv,
        "%c\n"sv,  "\f"sv,         "\0"sv,
        "@"sv,     "("sv,          "<<"sv,
        "0 R"sv,   "1 0 R"sv,      "12345678901234567890"sv,
        ""sv};
    // "mx" and "l2" are not PDF operators but begin like m and l, so a reader that matches only
    // the first letter would be caught. The text object and the inline image are single entries so
    // that they stay whole.
    static constexpr std::string_view kOperators[] = {"m",
                                                      "l",
                                                      "c",
                                                      "v",
                                                      "y",
                                                      "h",
                                                      "re",
                                                      "S",
                                                      "s",
                                                      "f",
                                                      "F",
                                                      "f*",
                                                      "B",
                                                      "B*",
                                                      "b",
                                                      "b*",
                                                      "n",
                                                      "q",
                                                      "Q",
                                                      "cm",
                                                      "w",
                                                      "g",
                                                      "G",
                                                      "rg",
                                                      "RG",
                                                      "k",
                                                      "K",
                                                      "J",
                                                      "j",
                                                      "M",
                                                      "d",
                                                      "i",
                                                      "ri",
                                                      "gs",
                                                      "Do",
                                                      "BDC",
                                                      "BMC",
                                                      "EMC",
                                                      "W",
                                                      "W*",
                                                      "sc",
                                                      "SCN",
                                                      "cs",
                                                      "sh",
                                                      "Tj",
                                                      "mx",
                                                      "l2",
                                                      "BT (a) Tj ET",
                                                      "BI /W 1 ID x EI"};
    // Whole outlines that can be rules, and ones that stop being rules part way.
    static constexpr std::string_view kShapes[] = {
        "0 0 m 100 0 l S",
        "0 0 m 0 50 l h S",
        "10 10 80 0.5 re f",
        "0 0 m 9 0 l 9 9 l 0 9 l h f",
        "0 0 m 9 0 l 9 9 l 0 9 l f",
        "0 0 m 1 1 2 2 3 3 c 5 5 l 7 0 l S",
        "0 0 5 5 re 1 1 m 2 2 l S",
        "0 0 m 5 0 l 5 5 l 0 5 l 0 0 l h S",
        "0 0 m 100 0 l 100 1 l 0 1 l h /F Do 0 0 m 9 0 l S",
        "1 0 0 1 3 4 cm",
        "0 0 m 5 0 l S 1 0 0 RG 2 w 0 1 m 50 1 l S"};
    // Generic because the lists differ in length. Every call draws from the generator, so adding
    // or moving a call changes all the content generated after it.
    const auto pick = [&](const auto& list) { return std::string(list[rng() % std::size(list)]); };
    std::string out;
    const int count = std::uniform_int_distribution<int>(5, 60)(rng);
    for (int i = 0; i < count; ++i) {
        // About three items in ten are whole outlines. Random operators alone would seldom form a
        // complete rule.
        if (rng() % 10 < 3) {
            out += pick(kShapes);
        } else {
            // The number of operands is drawn without regard to the operator, so re, which needs
            // four, often gets too few or too many.
            const int operands = std::uniform_int_distribution<int>(0, 6)(rng);
            // The numbers run from -20 to 279. The cast to int comes before the subtraction
            // because the generator's type is unsigned: a draw of 5 gives -15 instead of wrapping
            // to a huge value.
            for (int k = 0; k < operands; ++k) {
                // Mostly plain numbers, as real outlines are written.
                out += rng() % 4 != 0 ? std::to_string(int(rng() % 300) - 20) : pick(kOperands);
                out += rng() % 8 == 0 ? "\n" : " ";
            }
            out += pick(kOperators);
        }
        out += rng() % 6 == 0 ? "\r\n" : " ";
    }
    return out;
}

// The seed is constant, so with the same standard library each run builds the same pages, and a
// failing page number can be looked at again.
TEST(PagePaths, TableRulesOfGeneratedContentAreTheRuleCandidatesOfAllPaths) {
    // The walk for rules passes over styles and over the rest of a path that can no longer be a
    // rule; on any content it must keep the same outlines and boxes as filtering every path,
    // forms and the operator limit included.
    std::mt19937 rng(20261216);
    PageDoc d;
    // The rectangle is drawn under a doubled matrix inside q and Q, so its 9 by 9 becomes 18 by
    // 18, while the later lines must be back at the form's own scale.
    const uint32_t form = d.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 50 50]",
                                       "0 0 m 40 0 l S q 2 0 0 2 0 0 cm 0 0 9 9 re f Q "
                                       "0 0 m 1 2 3 4 5 6 c 7 7 l S 0 0 m 0 30 l S");
    const std::string res = fmt::format("<< /XObject << /F {} 0 R >> >>", form);
    constexpr size_t kPages = 300;
    for (size_t i = 0; i < kPages; ++i) d.page(random_path_content(rng), res);
    auto doc = d.open();
    ASSERT_TRUE(doc);
    log::set_max_level(log::Level::Error);
    size_t rules_seen = 0;
    // Both walks run under the same limit. A page has 5 to 60 items, many with several operators,
    // so 40 can end a page in the middle of an outline, where the two walks must still agree.
    for (const size_t limit : {size_t(0), size_t(40)}) {
        content::set_operator_limit_override(limit);
        for (size_t page = 0; page < kPages; ++page) {
            auto all = doc->extract_paths(page);
            auto rules = table_rule_paths(*doc, page);
            ASSERT_TRUE(all && rules) << page;
            const std::vector<VectorPath> expected = rule_candidate_paths(std::move(*all));
            // The sizes must match before the loop, which indexes both lists with one counter.
            ASSERT_EQ(rules->size(), expected.size()) << "page " << page << " limit " << limit;
            rules_seen += expected.size();
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ((*rules)[i].segments, expected[i].segments) << page << " " << i;
                EXPECT_EQ((*rules)[i].bbox, expected[i].bbox) << page << " " << i;
            }
        }
    }
    // The limit and log level are set through free functions, not on this document, so they are
    // put back for the tests that run later.
    content::set_operator_limit_override(0);
    log::set_max_level(log::Level::Warn);
    // There are 600 comparisons, 300 pages under two limits, so more than 300 rules means over one
    // in every two comparisons on average, and agreement cannot come from empty lists alone.
    EXPECT_GT(rules_seen, kPages);
}

TEST(PagePaths, OptionalContentNames) {
    PageDoc d;
    const uint32_t ocg = d.add("<< /Type /OCG /Name (Layer 1) >>");
    // The name comes from the group's /Name, not from the resource key L1. The inner /Span mark
    // has no group, so the second path keeps the outer name. The first EMC closes only the span,
    // and the third path comes after both are closed. The fixture is passed along because the
    // group object lives in it.
    const auto paths = paths_of("/OC /L1 BDC 0 0 1 1 re f /Span BMC 0 0 2 2 re f EMC EMC "
                                "0 0 3 3 re f",
                                fmt::format("<< /Properties << /L1 {} 0 R >> >>", ocg), d);
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0].ocg_name, "Layer 1");
    EXPECT_EQ(paths[1].ocg_name, "Layer 1");
    EXPECT_EQ(paths[2].ocg_name, std::nullopt);
}

TEST(PagePaths, DamagedContentGivesNothing) {
    // The objects are written by hand to place the damage. Page 0 claims Flate data that cannot be
    // decoded. Page 1 has resources pointing to object 8, which is never defined, but its content
    // uses no XObject.
    auto doc = [&] {
        kiln_test::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
        b.stream(4, "/Filter /FlateDecode", "not flate");
        b.object(5, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Resources 7 0 R >>");
        b.stream(6, "", "0 0 1 1 re f");
        b.object(7, "<< /XObject 8 0 R >>");
        b.finish_classic();
        return PdfDocument::open(PdfSource::memory(b.data()));
    }();
    ASSERT_TRUE(doc);
    auto damaged = (*doc)->extract_paths(0);
    // Content that cannot be decoded counts as an empty page, not as an error, so the call
    // succeeds with no paths.
    ASSERT_TRUE(damaged);
    EXPECT_TRUE(damaged->empty());
    auto fine = (*doc)->extract_paths(1);
    ASSERT_TRUE(fine);
    // The dangling resource must not cost the page its rectangle, nor may the damage on page 0
    // affect page 1.
    EXPECT_EQ(fine->size(), 1u);
}

} // namespace
} // namespace pdf_kiln::extractors
