// The positional DOCX: page text clean-up (hyphen joins, heading marks), shapes from paths and
// the filters on them, the body XML with its frame arithmetic, run styles, drawing ids and
// escaping, and whole documents built here: package parts and relationships, moved and rotated
// pages, pictures and obfuscated fonts.
#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "converters/docx_layout.hpp"
#include "converters/office_font_family.hpp"
#include "docx/font_obfuscation.hpp"
#include "fonts/cmap_injector.hpp"
#include "pipeline/span_fixture.hpp"
#include "support/corpus.hpp"
#include "support/package_parts.hpp"
#include "support/page_fixture.hpp"
#include "support/sfnt.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln::converters;
using pdf_kiln::extractors::PathSegment;
using pdf_kiln::extractors::TextSpan;
using pdf_kiln::extractors::VectorPath;

TextSpan span(std::string text, float x, float y, float width = 20, float size = 10) {
    TextSpan s = kiln_test::span_at(std::move(text), x, y, width, size);
    s.font_name = "Helvetica";
    return s;
}

std::vector<std::string> texts(const std::vector<TextSpan>& spans) {
    std::vector<std::string> out;
    for (const auto& s : spans) out.push_back(s.text);
    return out;
}

// All matches of the first group of `pattern` in `text`.
std::vector<std::string> all(const std::string& text, const std::string& pattern) {
    std::vector<std::string> out;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it)
        out.push_back((*it)[1].str());
    return out;
}

TEST(PositionalDocx, EscapingKeepsEveryPartWellFormed) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a<b & c>\"d'", "a&lt;b &amp; c&gt;&quot;d&apos;"},
        {"form\ffeed\x01", "formfeed"},
        {"tab\tline\ncr\r", "tab\tline\ncr\r"},
        {"\xF0\x9D\x90\x80", "A"},                  // mathematical bold capital A
        {"bad \xC3 byte", "bad \xEF\xBF\xBD byte"}, // invalid UTF-8 becomes U+FFFD
        {"\xEF\xBF\xBF", ""},                       // a non-character XML cannot hold
    };
    for (const auto& c : cases) EXPECT_EQ(escape_xml_text(c.in), c.out) << c.in;
}

TEST(PositionalDocx, RunFontNames) {
    struct Case {
        std::string font;
        bool mono;
        PageFontNames names;
        std::string expected;
    } cases[] = {
        {"F3", false, {}, "Times New Roman"},        {"F3", true, {}, "Courier New"},
        {"F", false, {}, "Times New Roman"},         {"ABCDEF+Garamond", false, {}, "Garamond"},
        {"F12345678901", false, {}, "F12345678901"}, // 12 bytes: a name, not a resource
        {"F1", false, {{"F1", "Arial"}}, "Arial"},   {"", false, {}, ""},
    };
    for (const auto& c : cases) {
        TextSpan s = span("x", 0, 0);
        s.font_name = c.font;
        s.is_monospace = c.mono;
        EXPECT_EQ(docx_run_font_name(s, c.names), c.expected) << c.font;
    }
}

TEST(PositionalDocx, HyphenatedWordsJoinAcrossLines) {
    struct Case {
        std::vector<TextSpan> spans;
        std::vector<std::string> expected;
    } cases[] = {
        {{span("inter-", 72, 700, 30), span("national", 72, 686, 40)}, {"international"}},
        {{span("inter- ", 72, 700), span(" national", 72, 686)}, {"international"}},
        {{span("inter-", 72, 700), span("National", 72, 686)}, {"inter-", "National"}},
        {{span("inter-", 72, 700), span("national", 110, 700)}, {"inter-", "national"}},
        {{span("A-", 72, 700), span("b", 72, 686)}, {"Ab"}},
        {{span("3-", 72, 700), span("rd", 72, 686)}, {"3-", "rd"}},
        {{span("-", 72, 700), span("rd", 72, 686)}, {"-", "rd"}},
        {{span("über-", 72, 700), span("äll", 72, 686)}, {"überäll"}},
        {{span("multi-", 72, 700), span("ple-", 72, 686), span("xed", 72, 672)}, {"multiplexed"}},
    };
    for (auto& c : cases) {
        join_hyphenated_words(c.spans);
        EXPECT_EQ(texts(c.spans), c.expected) << c.expected.front();
    }
    std::vector<TextSpan> joined{span("inter-", 72, 700, 30), span("national", 60, 686, 40)};
    join_hyphenated_words(joined);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].x, 60);
    EXPECT_EQ(joined[0].y, 686);
    EXPECT_EQ(joined[0].width, 42);
    EXPECT_EQ(joined[0].height, 24);
}

TEST(PositionalDocx, HeadingLevelsBySizeOverTheBodySize) {
    std::vector<TextSpan> spans;
    for (int i = 0; i < 5; ++i) spans.push_back(span("body text", 0, float(i)));
    const std::string long_sentence(69, 'a');
    struct Case {
        std::string text;
        float size;
        uint8_t level;
    } cases[] = {
        {"Introduction", 17.5f, 1},
        {"Introduction", 13.5f, 2},
        {"Introduction", 11.5f, 3},
        {"Introduction", 11, 0},
        {"42", 20, 0},
        {long_sentence + ".", 20, 0},
        {long_sentence, 20, 1},
        {"I", 20, 0},
    };
    for (const auto& c : cases) spans.push_back(span(c.text, 0, 0, 10, c.size));
    const auto levels = heading_levels(spans);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(levels[5 + i], cases[i].level) << cases[i].text << " " << cases[i].size;
    EXPECT_EQ(levels[0], 0);
}

VectorPath path(std::vector<PathSegment> segments, pdf_kiln::extractors::PathBox box,
                std::optional<pdf_kiln::extractors::Rgb> stroke,
                std::optional<pdf_kiln::extractors::Rgb> fill) {
    VectorPath p;
    p.segments = std::move(segments);
    p.bbox = box;
    p.stroke_color = stroke;
    p.fill_color = fill;
    p.line_width = 0.1f;
    return p;
}

TEST(PositionalDocx, ShapesFromPathsAndTheirFilters) {
    const pdf_kiln::extractors::Rgb black{0, 0, 0}, grey{0.5f, 0.5f, 0.5f};
    const std::vector<VectorPath> paths{
        // A stroked diagonal becomes a line, with the stroke width raised to 0.25.
        path({PathSegment::move_to(0, 0), PathSegment::line_to(100, 50)}, {0, 0, 100, 50}, black,
             std::nullopt),
        // The same unstroked, as a horizontal rule: no shape.
        path({PathSegment::move_to(0, 10), PathSegment::line_to(100, 10)}, {0, 10, 100, 0},
             std::nullopt, std::nullopt),
        // A rectangle of negative width is normalised.
        path({PathSegment::rect(100, 100, -10, 5)}, {90, 100, 10, 5}, std::nullopt, grey),
        // A curve keeps its outline, with neither stroke nor fill.
        path({PathSegment::move_to(0, 0), PathSegment::curve_to(1, 1, 2, 2, 3, 3)}, {0, 0, 3, 3},
             std::nullopt, std::nullopt),
    };
    auto shapes = shapes_from_paths(paths);
    ASSERT_EQ(shapes.size(), 3u);
    const auto& line = std::get<DocxShape::Line>(shapes[0].shape);
    EXPECT_EQ(line.x2, 100);
    EXPECT_EQ(line.stroke_width, 0.25f);
    const auto& rect = std::get<DocxShape::Rect>(shapes[1].shape);
    EXPECT_EQ(rect.rect, (PageRect{90, 100, 10, 5}));
    EXPECT_EQ(rect.fill, (Rgb3{128, 128, 128}));
    const auto& curve = std::get<DocxShape::Path>(shapes[2].shape);
    EXPECT_FALSE(curve.fill || curve.stroke);
    EXPECT_EQ(curve.segments.size(), 2u);

    // Backgrounds: a page of 100 × 100.
    auto filled = [](float w, float h, Rgb3 fill) {
        return DocxShape{DocxShape::Rect{std::nullopt, fill, {0, 0, w, h}, 1}};
    };
    std::vector<DocxShape> page{
        filled(100, 60, {255, 255, 255}),                         // white over half: dropped
        filled(100, 40, {255, 255, 255}),                         // white under half: kept
        filled(100, 30, {0, 0, 0}),                               // black over a quarter: dropped
        filled(100, 100, {128, 128, 128}),                        // grey over the page: kept
        filled(121, 10, {128, 128, 128}),                         // wider than 1.2 pages: dropped
        DocxShape{DocxShape::Line{0, 0, 500, 500, 1, {0, 0, 0}}}, // lines always stay
    };
    drop_page_covering_shapes(page, 120, 120, 100 * 100);
    ASSERT_EQ(page.size(), 3u);
    EXPECT_EQ(std::get<DocxShape::Rect>(page[0].shape).rect.height, 40);
    EXPECT_EQ(std::get<DocxShape::Rect>(page[1].shape).rect.height, 100);

    std::vector<DocxShape> music{DocxShape{DocxShape::Line{0, 10, 20, 10, 1, {0, 0, 0}}},
                                 DocxShape{DocxShape::Line{0, 200, 20, 200, 1, {0, 0, 0}}}};
    const RegionRect regions[] = {{0, 0, 10, 10}}; // the first line's midpoint is on its edge
    drop_shapes_in_regions(music, regions);
    ASSERT_EQ(music.size(), 1u);
    EXPECT_EQ(std::get<DocxShape::Line>(music[0].shape).y1, 200);
}

// Paths that are neither a plain line nor a single rectangle keep their segments: a filled
// polygon is not a solid block, a curve not a box, two rectangles not one.
TEST(PositionalDocx, OutlinesKeepTheirGeometry) {
    const pdf_kiln::extractors::Rgb black{0, 0, 0};
    using S = PathSegment;
    enum class Want { None, Line, Rect, Path };
    struct Case {
        const char* name;
        VectorPath path;
        Want want;
        PageRect box; // of a Path or Rect
    } cases[] = {
        {"filled bolt",
         path({S::move_to(10, 0), S::line_to(30, 40), S::line_to(20, 40), S::line_to(40, 80),
               S::line_to(0, 30), S::line_to(15, 30), S::close()},
              {0, 0, 40, 80}, std::nullopt, black),
         Want::Path,
         {0, 0, 40, 80}},
        {"curve whose control points reach past its box",
         path({S::move_to(0, 0), S::curve_to(0, 60, 50, 60, 50, 0)}, {0, 0, 50, 45}, black,
              std::nullopt),
         Want::Path,
         {0, 0, 50, 60}},
        {"two rectangles in one path",
         path({S::rect(0, 0, 10, 10), S::rect(20, 0, 10, 10)}, {0, 0, 30, 10}, std::nullopt, black),
         Want::Path,
         {0, 0, 30, 10}},
        {"one closed rectangle",
         path({S::rect(5, 5, 10, 10), S::close()}, {5, 5, 10, 10}, black, std::nullopt),
         Want::Rect,
         {5, 5, 10, 10}},
        {"stroked flat polyline",
         path({S::move_to(0, 10), S::line_to(50, 10), S::line_to(100, 10)}, {0, 10, 100, 0}, black,
              std::nullopt),
         Want::Path,
         {0, 10, 100, 0}},
        {"unstroked flat polyline",
         path({S::move_to(0, 10), S::line_to(50, 10), S::line_to(100, 10)}, {0, 10, 100, 0},
              std::nullopt, black),
         Want::None,
         {}},
        {"stroked dot",
         path({S::move_to(3, 3), S::line_to(3.2f, 3)}, {3, 3, 0.2f, 0}, black, std::nullopt),
         Want::Line,
         {}},
    };
    for (const auto& c : cases) {
        const VectorPath one[] = {c.path};
        const auto shapes = shapes_from_paths(one);
        if (c.want == Want::None) {
            EXPECT_TRUE(shapes.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(shapes.size(), 1u) << c.name;
        const auto& v = shapes[0].shape;
        switch (c.want) {
        case Want::Line: EXPECT_TRUE(std::holds_alternative<DocxShape::Line>(v)) << c.name; break;
        case Want::Rect:
            ASSERT_TRUE(std::holds_alternative<DocxShape::Rect>(v)) << c.name;
            EXPECT_EQ(std::get<DocxShape::Rect>(v).rect, c.box) << c.name;
            break;
        case Want::Path: {
            ASSERT_TRUE(std::holds_alternative<DocxShape::Path>(v)) << c.name;
            const auto& p = std::get<DocxShape::Path>(v);
            EXPECT_EQ(p.segments, c.path.segments) << c.name;
            EXPECT_EQ(p.box, c.box) << c.name;
            EXPECT_EQ(p.fill.has_value(), c.path.fill_color.has_value()) << c.name;
            EXPECT_EQ(p.stroke.has_value(), c.path.stroke_color.has_value()) << c.name;
            break;
        }
        case Want::None: break;
        }
    }

    // An outline is judged by its box only for its size: one larger than the limits goes, but
    // a large black or white figure stays, as the base of a drawing whose other shapes are
    // painted over it (a line drawing built on a black silhouette covering most of the page).
    auto outline = [](float w, float h, Rgb3 fill) {
        return DocxShape{DocxShape::Path{
            {PathSegment::move_to(0, 0), PathSegment::line_to(w, h), PathSegment::line_to(0, h)},
            std::nullopt,
            fill,
            {0, 0, w, h},
            1}};
    };
    std::vector<DocxShape> page{outline(100, 60, {255, 255, 255}),
                                outline(100, 40, {255, 255, 255}), outline(130, 10, {9, 9, 9}),
                                outline(50, 50, {0, 0, 0}), outline(100, 90, {0, 0, 0})};
    drop_page_covering_shapes(page, 120, 120, 100 * 100);
    std::vector<float> heights;
    for (const DocxShape& s : page)
        heights.push_back(std::get<DocxShape::Path>(s.shape).box.height);
    EXPECT_EQ(heights, (std::vector<float>{60, 40, 50, 90}));
    // A music region takes an outline whose box centre lies inside it.
    const RegionRect region[] = {{0, 0, 30, 30}};
    drop_shapes_in_regions(page, region);
    heights.clear();
    for (const DocxShape& s : page)
        heights.push_back(std::get<DocxShape::Path>(s.shape).box.height);
    EXPECT_EQ(heights, (std::vector<float>{60, 40, 90}));
}

// On a crowded page neighbouring shapes of one style become one outline: lines and outlines
// that are only stroked always, filled ones only where their boxes stay apart, so the even-odd
// filling of one outline makes no hole; another style starts a new outline. Order is kept.
TEST(PositionalDocx, SimilarShapesJoinIntoOneOutline) {
    const Rgb3 black{0, 0, 0}, red{255, 0, 0};
    auto line = [&](float y, Rgb3 c = {0, 0, 0}) {
        return DocxShape{DocxShape::Line{0, y, 100, y, 0.5f, c}};
    };
    auto filled = [&](float x, Rgb3 c) {
        return DocxShape{DocxShape::Rect{std::nullopt, c, {x, 0, 10, 10}, 0.25f}};
    };
    std::vector<DocxShape> shapes{line(10),          line(20),          line(30), // one outline
                                  line(40, red),                                  // another colour
                                  filled(0, black),  filled(20, black),           // apart: joined
                                  filled(25, black), // overlaps: its own
                                  line(50)};
    join_similar_shapes(shapes);
    ASSERT_EQ(shapes.size(), 5u);
    const auto& lines = std::get<DocxShape::Path>(shapes[0].shape);
    EXPECT_EQ(lines.segments.size(), 6u);
    EXPECT_EQ(lines.box, (PageRect{0, 10, 100, 20}));
    EXPECT_EQ(lines.stroke, black);
    EXPECT_FALSE(lines.fill);
    EXPECT_EQ(std::get<DocxShape::Line>(shapes[1].shape).stroke, red);
    const auto& boxes = std::get<DocxShape::Path>(shapes[2].shape);
    EXPECT_EQ(boxes.segments.size(), 2u);
    EXPECT_EQ(boxes.box, (PageRect{0, 0, 30, 10}));
    EXPECT_EQ(std::get<DocxShape::Rect>(shapes[3].shape).rect.x, 25);
    EXPECT_TRUE(std::holds_alternative<DocxShape::Line>(shapes[4].shape));

    // A page's shapes are joined only when there are more than the crowded-page count.
    kiln_test::PageDoc d;
    std::string rules;
    for (size_t i = 0; i <= kCrowdedPageShapes; ++i)
        rules += fmt::format("72 {} m 300 {} l S\n", 100 + i, 100 + i);
    d.page(rules, "");
    d.page("72 100 m 300 100 l S\n72 110 m 300 110 l S\n", "");
    auto doc = d.open();
    for (uint64_t page : {0, 1}) {
        auto frame = page_frame(*doc, page);
        ASSERT_TRUE(frame);
        const auto got = page_shapes(*doc, page, *frame, {});
        EXPECT_EQ(got.size(), page == 0 ? 1u : 2u) << page;
    }
}

// The dash lists a page sets, as office lines can draw them: on and off lengths in turn, an odd
// list said twice, lists no reader could draw (negative, endless, all zero, overlong) solid.
TEST(PositionalDocx, DashListsAsOfficeLinesDrawThem) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<float> array;
        std::vector<float> dash;
    } cases[] = {
        {{}, {}},
        {{3}, {3, 3}},
        {{6, 3}, {6, 3}},
        {{2, 1, 0.5f}, {2, 1, 0.5f, 2, 1, 0.5f}},
        {{0, 2}, {0, 2}}, // dots, drawn by round caps
        {{0, 0}, {}},
        {{2, -1}, {}},
        {{2, nan}, {}},
        {{inf, 1}, {}},
        {std::vector<float>(32, 1), std::vector<float>(32, 1)},
        {std::vector<float>(33, 1), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(usable_dash(c.array), c.dash) << ::testing::PrintToString(c.array);

    using office_kiln::core::LineDash;
    const std::vector<float> dash{6, 3, 0, 1.5f};
    EXPECT_EQ(office_line_dash(dash, 2), (std::vector<LineDash>{{300000, 150000}, {0, 75000}}));
    EXPECT_EQ(office_line_dash(dash, 0.5f),
              (std::vector<LineDash>{{1200000, 600000}, {0, 300000}}));
    // Round and square caps lengthen each dash into its gap.
    struct Capped {
        std::vector<float> dash;
        float width;
        std::vector<float> shown;
    } capped[] = {
        {{0, 4}, 2, {2, 2}}, // round dots
        {{4, 4}, 2, {6, 2}}, {{4, 1, 2, 3}, 2, {6, 0, 4, 1}},
        {{4, 2}, 2, {}}, // the caps close every gap
        {{4, 2}, 0, {4, 2}},
    };
    for (auto c : capped) {
        add_caps_to_dash(c.dash, c.width);
        EXPECT_EQ(c.dash, c.shown) << c.width;
    }
    EXPECT_TRUE(office_line_dash({}, 1).empty());
    EXPECT_TRUE(office_line_dash(dash, 0).empty());
    // A hair-thin line under a long dash stays within what the attribute can hold.
    EXPECT_EQ(office_line_dash(std::vector<float>{1e9f, 1}, 0.25f).front().dash, 2147483647u);
}

// Dashes are part of a shape's style: a dashed rule joins only rules of the same dashes, and the
// joined outline keeps them; the page's dashes reach the shapes, for stroked paths only.
TEST(PositionalDocx, DashedShapesJoinOnlyWithTheSameDashes) {
    auto line = [](float y, std::vector<float> dash) {
        return DocxShape{DocxShape::Line{0, y, 100, y, 1, {0, 0, 0}, std::move(dash)}};
    };
    std::vector<DocxShape> shapes{line(10, {3, 3}), line(20, {3, 3}), line(30, {}),
                                  line(40, {2, 1})};
    join_similar_shapes(shapes);
    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_EQ(std::get<DocxShape::Path>(shapes[0].shape).dash, (std::vector<float>{3, 3}));
    EXPECT_TRUE(std::get<DocxShape::Line>(shapes[1].shape).dash.empty());
    EXPECT_EQ(shape_outline(shapes[0], 100).outline.dash,
              (std::vector<office_kiln::core::LineDash>{{300000, 300000}}));

    kiln_test::PageDoc d;
    d.page("[3] 0 d 72 100 m 300 100 l S 72 200 100 50 re S 72 300 100 50 re f "
           "q [1 2] 1 d 72 400 m 100 450 l 150 400 l S Q 72 500 m 300 500 l S "
           "1 J [0 4] 0 d 72 600 m 300 600 l S\n",
           "");
    auto doc = d.open();
    auto frame = page_frame(*doc, 0);
    ASSERT_TRUE(frame);
    const auto got = page_shapes(*doc, 0, *frame, {});
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(std::get<DocxShape::Line>(got[0].shape).dash, (std::vector<float>{3, 3}));
    EXPECT_EQ(std::get<DocxShape::Rect>(got[1].shape).dash, (std::vector<float>{3, 3}));
    EXPECT_TRUE(std::get<DocxShape::Rect>(got[2].shape).dash.empty()); // filled only
    EXPECT_EQ(std::get<DocxShape::Path>(got[3].shape).dash, (std::vector<float>{1, 2}));
    EXPECT_EQ(std::get<DocxShape::Line>(got[4].shape).dash, (std::vector<float>{3, 3}));
    EXPECT_EQ(std::get<DocxShape::Line>(got[5].shape).dash, (std::vector<float>{1, 3})); // dots
}

// The outline in its own frame: EMU from the box's top-left corner, y downwards; the frame
// placed by the box's top on the page; the style as the path has it.
TEST(PositionalDocx, OutlineFramesAndCommands) {
    using Cmd = office_kiln::core::OutlineCommand;
    constexpr int64_t E = 12700;
    DocxShape::Path p;
    p.segments = {PathSegment::move_to(100, 700),
                  PathSegment::curve_to(100, 740, 160, 740, 160, 700),
                  PathSegment::line_to(130, 660), PathSegment::close()};
    p.box = {100, 660, 60, 80};
    p.fill = Rgb3{255, 0, 0};
    p.stroke = Rgb3{0, 0, 10};
    p.stroke_width = 2;
    p.line_cap = 1;
    p.line_join = 2;
    const PlacedOutline placed = shape_outline(DocxShape{p}, 792);
    EXPECT_EQ(placed.x, 100 * E);
    EXPECT_EQ(placed.y, (792 - 740) * E);
    const auto& o = placed.outline;
    EXPECT_EQ(o.cx, 60 * E);
    EXPECT_EQ(o.cy, 80 * E);
    ASSERT_EQ(o.commands.size(), 4u);
    EXPECT_EQ(o.commands[0].kind, Cmd::Kind::MoveTo);
    EXPECT_EQ(o.commands[0].v[0], 0);
    EXPECT_EQ(o.commands[0].v[1], 40 * E);
    EXPECT_EQ(o.commands[1].kind, Cmd::Kind::CubicTo);
    EXPECT_EQ(o.commands[1].v, (std::array<int64_t, 6>{0, 0, 60 * E, 0, 60 * E, 40 * E}));
    EXPECT_EQ(o.commands[2].kind, Cmd::Kind::LineTo);
    EXPECT_EQ(o.commands[2].v[0], 30 * E);
    EXPECT_EQ(o.commands[2].v[1], 80 * E);
    EXPECT_EQ(o.commands[3].kind, Cmd::Kind::Close);
    EXPECT_EQ(o.fill, "FF0000");
    EXPECT_EQ(o.stroke, "00000A");
    EXPECT_EQ(o.line_width, 2 * E);
    EXPECT_EQ(o.line_cap, 1);
    EXPECT_EQ(o.line_join, 2);

    // Lines and rectangles as outlines (the slides draw every shape so); a flat line keeps a
    // frame of one point.
    const PlacedOutline line =
        shape_outline(DocxShape{DocxShape::Line{10, 100, 50, 100, 0.5f, {0, 0, 0}}}, 200);
    EXPECT_EQ(line.y, 100 * E);
    EXPECT_EQ(line.outline.cy, E);
    EXPECT_FALSE(line.outline.fill);
    ASSERT_EQ(line.outline.commands.size(), 2u);
    EXPECT_EQ(line.outline.commands[1].v[0], 40 * E);
    const PlacedOutline rect = shape_outline(
        DocxShape{DocxShape::Rect{std::nullopt, Rgb3{1, 2, 3}, {10, 20, 30, 40}, 1}}, 200);
    EXPECT_EQ(rect.x, 10 * E);
    EXPECT_EQ(rect.y, 140 * E);
    EXPECT_EQ(rect.outline.commands.size(), 5u);
    EXPECT_EQ(rect.outline.fill, "010203");
    EXPECT_FALSE(rect.outline.stroke);
}

DocxLayoutPage page_with(std::vector<TextSpan> spans, float w = 612, float h = 792) {
    DocxLayoutPage p;
    p.heading_levels = heading_levels(spans);
    p.spans = std::move(spans);
    p.width = w;
    p.height = h;
    return p;
}

TEST(PositionalDocx, TextFramesAreMeasuredFromThePageTop) {
    struct Case {
        TextSpan line;
        std::string frame;
    } cases[] = {
        // Frame x clamped to 0; width max(1.5 × 20, 36) = 36 points.
        {span("a", -5, 700, 20, 10),
         R"(w:w="720" w:h="280" w:hRule="exact" w:hSpace="0" w:vSpace="0" w:wrap="none" w:vAnchor="page" w:hAnchor="page" w:x="0" w:y="1640")"},
        // A line whose top is above the page top.
        {span("a", 10, 790, 20, 10), R"(w:x="200" w:y="0")"},
        // 100 wide at x 50: 150 points.
        {span("a", 50, 700, 100, 10), R"(w:w="3000")"},
        // 10 wide with room: max(15, 26) = 26 points.
        {span("a", 100, 700, 10, 10), R"(w:w="520")"},
        // 1 wide ending at the right edge: min(17, 5) = 5 points.
        {span("a", 611, 700, 1, 10), R"(w:w="100")"},
    };
    for (const auto& c : cases) {
        const DocxLayoutPage pages[] = {page_with({c.line})};
        const std::string body = write_positional_docx_body(pages, 612, 792);
        EXPECT_NE(body.find(c.frame), std::string::npos) << c.frame << "\n" << body;
    }
}

TEST(PositionalDocx, RunsCarryTheSpanStyle) {
    TextSpan red = span("Red", 0, 700, 20, 12);
    red.fill_color = {1, 0, 0};
    TextSpan bold = span("Bold", 100, 600, 20, 10.5f);
    bold.font_weight = 600;
    bold.is_italic = true;
    TextSpan light = span("Light", 100, 500, 20, 10.25f);
    light.font_weight = 599;
    const DocxLayoutPage pages[] = {page_with({red, bold, light})};
    const std::string body = write_positional_docx_body(pages, 612, 792);
    EXPECT_EQ(all(body, R"re(<w:sz w:val="(\d+)"/>)re"),
              (std::vector<std::string>{"24", "21", "21"}));
    EXPECT_EQ(all(body, R"re(<w:color w:val="(\w+)"/>)re"), (std::vector<std::string>{"FF0000"}));
    EXPECT_EQ(all(body, R"re((<w:b/><w:bCs/><w:i/><w:iCs/>))re").size(), 1u);
    // Helvetica, a standard PDF font, goes by the family office applications know.
    EXPECT_NE(body.find(R"re(<w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:cs="Arial"/>)re"),
              std::string::npos);
    EXPECT_NE(body.find("<w:t xml:space=\"preserve\">Red</w:t>"), std::string::npos);
}

TEST(PositionalDocx, TexFacesNotCarriedAreNamedByAFaceOfTheirKind) {
    TextSpan roman = span("Roman", 0, 700, 20, 10);
    roman.font_name = "ABCDEF+LMRoman10-Regular";
    TextSpan mono = span("Mono", 0, 600, 20, 10);
    mono.font_name = "CMTT10";
    TextSpan carried = span("Carried", 0, 500, 20, 10);
    carried.font_name = "CMR10";
    const DocxLayoutPage pages[] = {page_with({roman, mono, carried})};
    PositionalScripts scripts;
    scripts.carried.insert("CMR10");
    const std::string body = write_positional_docx_body(pages, 612, 792, &scripts);
    EXPECT_EQ(all(body, R"re(<w:rFonts w:ascii="([^"]*)")re"),
              (std::vector<std::string>{"Times New Roman", "Courier New", "CMR10"}));
}

TEST(PositionalDocx, EastAsianTextNamesTheCarriedFaceForItsScript) {
    // Readers set Hangul in the face a run names for East Asian text, never in its Latin one: a
    // run in a carried program names that program there too, or the reader draws the Hangul in
    // a default face that may lack it; a face not carried gives way to one of the language.
    TextSpan carried = span("\uD55C\uAD6D", 0, 700, 20, 10);
    carried.font_name = "nanummjmb1";
    TextSpan other = span("\uC5B4", 0, 600, 20, 10);
    other.font_name = "UnBatang";
    TextSpan latin = span("Latin", 0, 500, 20, 10);
    latin.font_name = "nanummjmb1";
    const DocxLayoutPage pages[] = {page_with({carried, other, latin})};
    PositionalScripts scripts;
    scripts.carried.insert("nanummjmb1");
    scripts.census.add("\uD55C");
    const std::string body = write_positional_docx_body(pages, 612, 792, &scripts);
    EXPECT_EQ(all(body, R"re(<w:rFonts ([^/]*)/>)re"),
              (std::vector<std::string>{
                  R"(w:ascii="nanummjmb1" w:hAnsi="nanummjmb1" w:cs="nanummjmb1" )"
                  R"(w:eastAsia="nanummjmb1")",
                  R"(w:ascii="UnBatang" w:hAnsi="UnBatang" w:cs="UnBatang" w:eastAsia="Batang")",
                  R"(w:ascii="nanummjmb1" w:hAnsi="nanummjmb1" w:cs="nanummjmb1")"}));
    EXPECT_EQ(all(body, R"re(<w:lang w:eastAsia="([^"]*)"/>)re"),
              (std::vector<std::string>{"ko-KR", "ko-KR"}));
}

// A span the page drew in several subfonts names the first: its East Asian characters that
// program lacks go to runs naming a carried program that maps them, or to a face of the
// language when none does; a reader with no other face of the script would draw them as nothing.
TEST(PositionalDocx, ASpanDrawnInSeveralCarriedSubfontsBecomesARunPerSubfont) {
    struct Case {
        const char* text;
        std::vector<std::string> latin, east_asia, texts;
    } cases[] = {
        {"\uD328 (A\u00E9)", {"nanummjmd3"}, {"nanummjmd3"}, {"\uD328 (A\u00E9)"}},
        {"\uD328\uD0A4\uC9C0\uAC00",
         {"nanummjmd3", "nanummjmd0", "nanummjmd3"},
         {"nanummjmd3", "nanummjmd0", "Batang"},
         {"\uD328", "\uD0A4", "\uC9C0\uAC00"}},
    };
    for (const Case& c : cases) {
        TextSpan merged = span(c.text, 0, 700, 20, 10);
        merged.font_name = "nanummjmd3";
        const DocxLayoutPage pages[] = {page_with({merged})};
        PositionalScripts scripts;
        for (const auto& [face, chars] :
             {std::pair<std::string, std::set<char32_t>>{"nanummjmd3", {U'\uD328', U'A'}},
              {"nanummjmd0", {U'\uD0A4'}}}) {
            scripts.carried.insert(face);
            scripts.characters[face] = chars;
            for (const char32_t ch : chars) scripts.face_of.try_emplace(ch, face);
        }
        scripts.census.add("\uD328");
        const std::string body = write_positional_docx_body(pages, 612, 792, &scripts);
        EXPECT_EQ(all(body, R"re(<w:rFonts w:ascii="([^"]*)")re"), c.latin) << c.text;
        EXPECT_EQ(all(body, R"re(<w:rFonts [^>]*w:eastAsia="([^"]*)")re"), c.east_asia) << c.text;
        EXPECT_EQ(all(body, R"re(<w:t xml:space="preserve">([^<]*)</w:t>)re"), c.texts) << c.text;
    }
    PositionalScripts scripts;
    scripts.carried.insert("Listed");
    EXPECT_TRUE(scripts.carries("Listed", "\uD0A4")); // no character list: taken to map all
    EXPECT_FALSE(scripts.carries("Other", "A"));
}

// The jamo of an old Hangul syllable, or a letter and its mark, that the page drew in fonts of
// their own become one run in one face: split, a reader sets them side by side instead of as
// one syllable. No carried program maps the whole syllable here, so its run names the
// language's face for East Asian text.
TEST(PositionalDocx, ACharacterDrawnInSeveralFontsStaysInOneRun) {
    struct Span {
        const char* text;
        const char* font;
        float x;
    };
    struct Case {
        std::vector<Span> spans;
        std::vector<std::string> texts, latin, east_asia;
    } cases[] = {
        // Leading consonant, vowel and trailing consonant each in a subfont of its own.
        {{{"\u1112", "ogulim50", 0}, {"\u119E", "ogulim51", 5}, {"\u11AB", "ogulim52", 10}},
         {"\u1112\u119E\u11AB"},
         {"ogulim50"},
         {"Batang"}},
        // A syllable ends where the next leading consonant starts another.
        {{{"\u110B", "ogulim4f", 0},
          {"\u1175", "ogulim51", 5},
          {"\u1106", "ogulim4e", 10},
          {"\u1169\u11B7", "ogulim51", 15}},
         {"\u110B\u1175", "\u1106\u1169\u11B7"},
         {"ogulim4f", "ogulim4e"},
         {"Batang", "Batang"}},
        // A tone mark drawn apart follows the syllable it marks; whole syllables keep their fonts.
        {{{"\uB9D0", "ogulim4e", 0}, {"\u302E\uBBF8", "ogulim4f", 5}},
         {"\uB9D0\u302E", "\uBBF8"},
         {"ogulim4e", "ogulim4f"},
         {"Batang", "ogulim4f"}},
        // Within one span, a syllable that one program partly maps stays in the span's face.
        {{{"\u1112\u119E\u11AB\u1109", "ogulim50", 0}},
         {"\u1112\u119E\u11AB", "\u1109"},
         {"ogulim50", "ogulim4f"},
         {"Batang", "ogulim4f"}},
    };
    for (const Case& c : cases) {
        std::vector<TextSpan> spans;
        for (const Span& s : c.spans) {
            spans.push_back(span(s.text, s.x, 700, 5, 10));
            spans.back().font_name = s.font;
        }
        const DocxLayoutPage pages[] = {page_with(spans)};
        PositionalScripts scripts;
        for (const auto& [face, chars] :
             {std::pair<std::string, std::set<char32_t>>{"ogulim4e", {U'\u1106', U'\uB9D0'}},
              {"ogulim4f", {U'\u110B', U'\u1109', U'\uBBF8'}},
              {"ogulim50", {U'\u1112'}},
              {"ogulim51", {U'\u119E', U'\u1175', U'\u1169'}},
              {"ogulim52", {U'\u11AB'}}}) {
            scripts.carried.insert(face);
            scripts.characters[face] = chars;
            for (const char32_t ch : chars) scripts.face_of.try_emplace(ch, face);
        }
        scripts.census.add("\u1112");
        const std::string body = write_positional_docx_body(pages, 612, 792, &scripts);
        const std::string first = c.spans.front().text;
        EXPECT_EQ(all(body, R"re(<w:t xml:space="preserve">([^<]*)</w:t>)re"), c.texts) << first;
        EXPECT_EQ(all(body, R"re(<w:rFonts w:ascii="([^"]*)")re"), c.latin) << first;
        EXPECT_EQ(all(body, R"re(<w:rFonts [^>]*w:eastAsia="([^"]*)")re"), c.east_asia) << first;
    }
}

TEST(PositionalDocx, SpaceRunsGoWhereTheGapIsWide) {
    const std::string space = R"(<w:r><w:t xml:space="preserve"> </w:t></w:r>)";
    struct Case {
        std::vector<TextSpan> spans;
        size_t spaces;
    } cases[] = {
        {{span("Hello", 0, 700, 20), span("world", 23, 700)}, 1},
        // The word gap is 0.15 of the size: 2 points part words of 10, 1.5 do not.
        {{span("Hello", 0, 700, 20), span("world", 22, 700)}, 1},
        {{span("Hello", 0, 700, 20), span("world", 21.5f, 700)}, 0},
        {{span("Hello ", 0, 700, 20), span("world", 23, 700)}, 0},
        {{span("Hello", 0, 700, 20), span(" world", 23, 700)}, 0},
    };
    for (auto& c : cases) {
        const DocxLayoutPage pages[] = {page_with(c.spans)};
        const std::string body = write_positional_docx_body(pages, 612, 792);
        size_t n = 0;
        for (size_t at = body.find(space); at != std::string::npos; at = body.find(space, at + 1))
            ++n;
        EXPECT_EQ(n, c.spaces) << c.spans[0].text << c.spans[1].text;
    }
}

TEST(PositionalDocx, DrawingIdsStayUniqueOnCrowdedPages) {
    // 5,000 shapes would reach the next page's picture ids, 5,001 pictures its own shape ids.
    DocxLayoutPage crowded = page_with({});
    crowded.shapes.assign(5001, DocxShape{DocxShape::Line{10, 20, 110, 20, 1, {0, 0, 0}}});
    crowded.images.assign(5001, DocxPlacedImage{"rId4", {10, 10, 50, 50}});
    DocxLayoutPage next = page_with({});
    next.images.push_back({"rId5", {10, 10, 50, 50}});
    const DocxLayoutPage pages[] = {crowded, next};
    const std::string body = write_positional_docx_body(pages, 612, 792);
    std::vector<std::string> ids;
    const std::string key = R"(<wp:docPr id=")";
    for (size_t at = body.find(key); at != std::string::npos; at = body.find(key, at + 1)) {
        const size_t start = at + key.size();
        ids.push_back(body.substr(start, body.find('"', start) - start));
    }
    ASSERT_EQ(ids.size(), 10003u);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    // Below the range the ids are the usual ones.
    EXPECT_EQ(ids.front(), "5001");
    EXPECT_EQ(ids[5001], "1");
    EXPECT_EQ(ids.back(), "10001");
}

TEST(PositionalDocx, HeadingsPageBreaksAndDrawingIds) {
    std::vector<TextSpan> first;
    for (int i = 0; i < 4; ++i) first.push_back(span("body", 72, 600 - 20.0f * i));
    first.push_back(span("Title", 72, 700, 60, 20));
    DocxLayoutPage p1 = page_with(first);
    DocxLayoutPage p2 = page_with({});
    p2.shapes = {DocxShape{DocxShape::Line{10, 20, 110, 20, 1, {0, 0, 0}}},
                 DocxShape{DocxShape::Rect{std::nullopt, Rgb3{1, 2, 3}, {10, 10, 5, 5}, 1}}};
    for (int i = 0; i < 3; ++i)
        p2.images.push_back({fmt::format("rId{}", 4 + i), {10, 10, 50, 50}});
    DocxLayoutPage p3 = page_with({});
    const DocxLayoutPage pages[] = {p1, p2, p3};
    const std::string body = write_positional_docx_body(pages, 612, 792);
    EXPECT_EQ(all(body, R"re((<w:br w:type="page"/>))re").size(), 2u);
    EXPECT_EQ(all(body, R"re(<w:pStyle w:val="(\w+)"/>)re"),
              (std::vector<std::string>{"Heading1"}));
    EXPECT_EQ(all(body, R"re(<wp:docPr id="\d+" name="(\w+)"/>)re"),
              (std::vector<std::string>{"Line15001", "Rect15002", "Image10001", "Image10002",
                                        "Image10003"}));
    EXPECT_EQ(all(body, R"re(r:embed="(\w+)")re"),
              (std::vector<std::string>{"rId4", "rId5", "rId6"}));
    EXPECT_EQ(all(body, R"re(<a:srgbClr val="(\w+)"/>)re"),
              (std::vector<std::string>{"000000", "010203"}));
    EXPECT_TRUE(body.ends_with(
        R"re(<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="0" w:right="0" w:bottom="0" w:left="0" w:header="0" w:footer="0" w:gutter="0"/></w:sectPr>)re"));
    // The page's five drawings share one paragraph, so they take one line of the flow and the
    // page break after them stays on their page.
    EXPECT_EQ(all(body, R"re((<w:p><w:r><w:drawing>))re").size(), 1u);
    EXPECT_EQ(all(body, R"re((<w:drawing>))re").size(), 5u);
    // One page: no break.
    const DocxLayoutPage one[] = {p1};
    EXPECT_EQ(write_positional_docx_body(one, 612, 792).find("w:br"), std::string::npos);
}

TEST(PositionalDocx, DrawingOffsetsAndExtents) {
    DocxLayoutPage p = page_with({});
    p.shapes = {DocxShape{DocxShape::Line{100, 700, 50, 600, 1, {0, 0, 0}}},
                DocxShape{DocxShape::Rect{std::nullopt, std::nullopt, {-10, 780, 0.5f, 30}, 1}}};
    p.images = {{"rId1", {700, -20, 50, 40}}};
    const DocxLayoutPage pages[] = {p};
    const std::string body = write_positional_docx_body(pages, 612, 792);
    EXPECT_EQ(all(body, R"re(<wp:posOffset>(-?\d+)</wp:posOffset>)re"),
              (std::vector<std::string>{"635000", std::to_string(92 * 12700), "0", "0",
                                        std::to_string(612 * 12700), std::to_string(772 * 12700)}));
    EXPECT_EQ(all(body, R"re(<wp:extent cx="(\d+)")re"),
              (std::vector<std::string>{"635000", "12700", "635000"}));
}

// Drawings lie behind the text and stack in the page's drawing order, so a rule drawn before
// a filled figure stays under it; an outline is anchored at its box, even partly off the page.
TEST(PositionalDocx, DrawingsStackInDrawingOrderBehindTheText) {
    DocxLayoutPage p = page_with({span("Internet", 100, 400)});
    DocxShape::Path cloud;
    cloud.segments = {PathSegment::move_to(-20, 380),
                      PathSegment::curve_to(0, 440, 80, 440, 100, 380), PathSegment::close()};
    cloud.box = {-20, 380, 120, 60};
    cloud.fill = Rgb3{255, 255, 255};
    cloud.stroke = Rgb3{0, 0, 0};
    p.shapes = {DocxShape{DocxShape::Line{0, 400, 600, 400, 1, {0, 0, 0}}}, DocxShape{cloud}};
    p.images = {{"rId1", {300, 300, 50, 40}}};
    const DocxLayoutPage pages[] = {p};
    const std::string body = write_positional_docx_body(pages, 612, 792);
    EXPECT_EQ(all(body, R"re(behindDoc="(\d)")re"), (std::vector<std::string>{"1", "1", "1"}));
    EXPECT_EQ(all(body, R"re(relativeHeight="(\d+)")re"),
              (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(all(body, R"re(<wp:docPr id="\d+" name="([A-Za-z]+))re"),
              (std::vector<std::string>{"Line", "Path", "Image"}));
    EXPECT_NE(body.find("<wp:positionH relativeFrom=\"page\"><wp:posOffset>-254000<"),
              std::string::npos);
    EXPECT_NE(body.find("<a:custGeom>"), std::string::npos);
}

TEST(PositionalDocx, StyleSheetHoldsNormalAndSixHeadings) {
    const std::string styles = positional_docx_styles_xml();
    // No reader-made space between East Asian and Latin text: the lines keep the page's widths.
    EXPECT_NE(
        styles.find(
            R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:docDefaults><w:pPrDefault><w:pPr><w:autoSpaceDE w:val="0"/><w:autoSpaceDN w:val="0"/></w:pPr></w:pPrDefault></w:docDefaults><w:style )"),
        std::string::npos);
    EXPECT_EQ(all(styles, R"re(w:styleId="(\w+)")re"),
              (std::vector<std::string>{"Normal", "Heading1", "Heading2", "Heading3", "Heading4",
                                        "Heading5", "Heading6"}));
    EXPECT_NE(
        styles.find(
            R"re(w:styleId="Heading3"><w:name w:val="heading 3"/><w:basedOn w:val="Normal"/><w:pPr><w:outlineLvl w:val="2"/>)re"),
        std::string::npos);
}

// ---- Whole documents -------------------------------------------------------------------------

const std::string kFontRes = "<< /Font << /F1 3 0 R >> >>";

std::string text_at(float x, float y, const std::string& text, float size = 12) {
    return fmt::format("BT /F1 {} Tf 1 0 0 1 {} {} Tm ({}) Tj ET\n", size, x, y, text);
}

kiln_test::PackageParts convert(const kiln_test::PageDoc& d) {
    auto doc = d.open();
    auto bytes = convert_to_positional_docx(*doc);
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().message());
    return kiln_test::unpack_package(bytes ? std::move(*bytes) : std::vector<uint8_t>{});
}

TEST(PositionalDocxDocument, ZeroPagesFail) {
    kiln_test::PageDoc d;
    auto doc = d.open();
    auto r = convert_to_positional_docx(*doc);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Invalid operation: PDF has zero pages");
}

// A Korean poem in old Hangul whose page draws every jamo of a syllable in a subfont of its own
// (leading consonants, vowels and trailing consonants each in one): every syllable comes out
// whole in one run, as a reader must have it to set the jamo as one block.
TEST(PositionalDocxDocument, OldHangulJamoDrawnInSubfontsStayTogether) {
    const auto dir = kiln_test::sample_corpus_dir();
    const auto file = dir ? *dir / "pdf/texlive-lang-korean/yettext.pdf" : std::filesystem::path();
    if (!dir || !std::filesystem::exists(file)) GTEST_SKIP() << "sample corpus not available";
    auto doc = pdf_kiln::PdfDocument::open(pdf_kiln::PdfSource::memory(kiln_test::read_file(file)));
    ASSERT_TRUE(doc);
    auto bytes = convert_to_positional_docx(**doc);
    ASSERT_TRUE(bytes) << bytes.error().message();
    const auto package = kiln_test::unpack_package(std::move(*bytes));
    const std::string& body = package.at("word/document.xml");
    size_t runs = 0;
    for (const std::string& frame : all(body, "(<w:p><w:pPr>.*?</w:p>)")) {
        const auto texts = all(frame, R"re(<w:t xml:space="preserve">([^<]*)</w:t>)re");
        for (size_t i = 1; i < texts.size(); ++i, ++runs)
            EXPECT_EQ(continuing_prefix(texts[i - 1], texts[i]), 0u)
                << texts[i - 1] << " | " << texts[i];
    }
    EXPECT_GT(runs, 100u);
    // The syllables are there: \u1112\u119E\u11AB opens the second line.
    EXPECT_NE(body.find(">\u1112\u119E\u11AB"), std::string::npos);
}

TEST(PositionalDocxDocument, FramesFollowTheReadingOrderColumnByColumn) {
    // Two typeset columns on the same baselines: the frames stand where the lines stood, and a
    // reader going through the body meets the left column whole, then the right one, as the
    // page's plain text reads them; no frame holds words of both columns.
    kiln_test::PageDoc d;
    d.add(kiln_test::helvetica());
    std::string content;
    for (int i = 0; i < 12; ++i) {
        content += text_at(72, 700 - 12.0f * i, fmt::format("left{} nnnnnnnn nnnnnnnn", i), 10);
        content += text_at(320, 700 - 12.0f * i, fmt::format("right{} nnnnnnnn nnnnnnnn", i), 10);
    }
    d.page(content, kFontRes);
    const auto package = convert(d);
    const std::string& body = package.at("word/document.xml");
    std::vector<std::string> order;
    for (const std::string& word : all(body, "((?:left|right)[0-9]+)")) order.push_back(word);
    std::vector<std::string> expected;
    for (const char* side : {"left", "right"})
        for (int i = 0; i < 12; ++i) expected.push_back(fmt::format("{}{}", side, i));
    EXPECT_EQ(order, expected);
    for (const std::string& frame : all(body, "(<w:p><w:pPr>.*?</w:p>)"))
        EXPECT_FALSE(frame.find("left") != std::string::npos &&
                     frame.find("right") != std::string::npos)
            << frame;
}

// Each run of the body as "text=colour" (no colour: black), in order.
std::vector<std::string> coloured_runs(const std::string& body) {
    std::vector<std::string> out;
    const std::regex run(
        R"re(<w:r><w:rPr>(.*?)</w:rPr><w:t xml:space="preserve">([^<]*)</w:t></w:r>)re");
    const std::regex color(R"re(<w:color w:val="([0-9A-F]{6})"/>)re");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), run);
         it != std::sregex_iterator(); ++it) {
        const std::string props = (*it)[1].str();
        std::smatch m;
        out.push_back((*it)[2].str() + "=" +
                      (std::regex_search(props, m, color) ? m[1].str() : std::string("000000")));
    }
    return out;
}

// Runs take the colour the page draws their text in: set at the page's own level before the
// text object, restored by Q, changed between two strings of one line, in CMYK, and in colour
// spaces the resources define.
TEST(PositionalDocxDocument, RunsTakeTheColourThePageDrawsTheirTextIn) {
    kiln_test::PageDoc d;
    d.add(kiln_test::helvetica());
    const uint32_t icc = d.add_stream("/N 3 /Alternate /DeviceRGB", "");
    const std::string res =
        fmt::format("<< /Font << /F1 3 0 R >> /ColorSpace << /Icc [/ICCBased {} 0 R] "
                    "/Pal [/Indexed /DeviceRGB 1 <000000CC6633>] >> >>",
                    icc);
    std::string content = "0.8 0.1 0.1 rg " + text_at(72, 700, "TopLevel");
    content += "q 0.1 0.1 0.8 rg " + text_at(72, 680, "InsideQ") + "Q\n";
    content += text_at(72, 660, "AfterQ");
    content += "BT /F1 12 Tf 72 640 Td (Two ) Tj 0.1 0.6 0.1 rg (Colours) Tj 0 g ( back) Tj ET\n";
    content += "0 0 0 1 k " + text_at(72, 620, "CmykBlack");
    content += "0.7 0 0 0 k " + text_at(72, 600, "CmykCyan");
    content += "/Icc cs 0.2 0.4 0.6 sc " + text_at(72, 580, "Icc");
    content += "/Pal cs 1 sc " + text_at(72, 560, "Palette");
    d.page(content, res);
    const auto package = convert(d);
    EXPECT_EQ(coloured_runs(package.at("word/document.xml")),
              (std::vector<std::string>{"TopLevel=CC1A1A", "InsideQ=1A1ACC", "AfterQ=CC1A1A",
                                        "Two =CC1A1A", "Colours=1A991A", " back=000000",
                                        "CmykBlack=000000", "CmykCyan=4DFFFF", "Icc=336699",
                                        "Palette=CC6633"}));
}

TEST(PositionalDocxDocument, PartsAndRelationshipsInOrder) {
    kiln_test::PageDoc d;
    d.add(kiln_test::helvetica());
    const uint32_t img =
        d.add_stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB "
                     "/BitsPerComponent 8",
                     std::string(8 * 8 * 3, '\x80'));
    const std::string res =
        fmt::format("<< /Font << /F1 3 0 R >> /XObject << /Im1 {} 0 R >> >>", img);
    d.page(text_at(72, 700, "First page") + "q 100 0 0 50 72 500 cm /Im1 Do Q\n", res);
    d.page(text_at(72, 700, "Second page") + "q 60 0 0 60 300 300 cm /Im1 Do Q\n", res);
    const auto p = convert(d);
    std::vector<std::string> order;
    for (const auto& n : p.order)
        if (!n.ends_with(".rels") && n != "[Content_Types].xml") order.push_back(n);
    EXPECT_EQ(order, (std::vector<std::string>{"word/media/image1.png", "word/media/image2.png",
                                               "word/document.xml", "word/styles.xml"}));
    EXPECT_EQ(kiln_test::rel_summary(p.rels("word/_rels/document.xml.rels")),
              (std::vector<std::string>{"rId1 image media/image1.png",
                                        "rId2 image media/image2.png", "rId3 styles styles.xml"}));
    EXPECT_EQ(kiln_test::rel_summary(p.rels("_rels/.rels")),
              (std::vector<std::string>{"rId1 officeDocument word/document.xml"}));
    const std::string& xml = p.at("word/document.xml");
    EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                "<w:document\n    xmlns:w="));
    EXPECT_TRUE(xml.ends_with("</w:body>\n</w:document>"));
    // The second picture sits on the second page, after one page break.
    const size_t br = xml.find("w:br");
    EXPECT_LT(xml.find("r:embed=\"rId1\""), br);
    EXPECT_GT(xml.find("r:embed=\"rId2\""), br);
    EXPECT_EQ(p.content_type("/word/media/image1.png"), "image/png");
    EXPECT_FALSE(p.has("word/fontTable.xml"));
}

TEST(PositionalDocxDocument, MovedAndRotatedPagesAreMeasuredInTheirDisplayedFrame) {
    kiln_test::PageDoc d;
    d.add(kiln_test::helvetica());
    // The media box starts at 100 100: text at 172 800 stands 72 from the left edge and
    // 892 - 812 = 80 below the top.
    d.page(text_at(172, 800, "Moved"), kFontRes, "/MediaBox [100 100 712 892]");
    // A quarter turn: the displayed page is 792 wide and 612 high.
    d.page(text_at(72, 700, "Turned") + "0 0 1 RG 1 w 100 100 m 200 100 l S\n", kFontRes,
           "/Rotate 90");
    const auto p = convert(d);
    const std::string& xml = p.at("word/document.xml");
    const auto xs = all(xml, R"re(w:x="(\d+)")re");
    const auto ys = all(xml, R"re(w:y="(\d+)")re");
    ASSERT_EQ(xs.size(), 2u) << xml;
    EXPECT_EQ(xs[0], "1440");
    EXPECT_NEAR(std::stoi(ys[0]), 80 * 20 - 12 * 20 + 0, 12 * 20); // top of a 12-point line
    // On the turned page, text at y 700 in user space stands 700 from the displayed left.
    EXPECT_NEAR(std::stoi(xs[1]), 700 * 20, 15 * 20);
    EXPECT_LE(std::stoi(ys[1]), 612 * 20);
    // The vertical rule from (100,100) to (200,100) is turned into a vertical line.
    const auto extents = all(xml, R"re(<wp:extent cx="(\d+" cy="\d+)\"/>)re");
    ASSERT_EQ(extents.size(), 1u);
    EXPECT_EQ(extents[0], "12700\" cy=\"1270000");
}

TEST(PositionalDocxDocument, StandardFontsGoByTheirOfficeFamiliesKeepingWeightAndSlant) {
    struct Case {
        const char* base;
        const char* family;
        bool bold, italic;
    } cases[] = {
        {"Times-Bold", "Times New Roman", true, false},
        {"ABCDEF+Helvetica-Oblique", "Arial", false, true},
        {"Courier-BoldOblique", "Courier New", true, true},
        {"Times-Roman", "Times New Roman", false, false},
    };
    for (const auto& c : cases) {
        kiln_test::PageDoc d;
        d.add(kiln_test::helvetica(c.base));
        d.page(text_at(72, 700, "Standard"), kFontRes);
        const auto p = convert(d);
        const std::string& xml = p.at("word/document.xml");
        EXPECT_NE(xml.find(fmt::format(R"(<w:rFonts w:ascii="{0}" w:hAnsi="{0}" w:cs="{0}"/>)",
                                       c.family)),
                  std::string::npos)
            << c.base;
        EXPECT_EQ(xml.find("<w:b/>") != std::string::npos, c.bold) << c.base;
        EXPECT_EQ(xml.find("<w:i/>") != std::string::npos, c.italic) << c.base;
    }
}

TEST(PositionalDocxDocument, RegularTextAfterABoldWordStaysRegular) {
    // As Ghostscript writes them: the regular face's descriptor gives a stem width that reads
    // as bold.
    kiln_test::PageDoc d;
    const uint32_t bold = d.add(kiln_test::helvetica("Times-Bold"));
    const uint32_t desc = d.add(
        "<< /Type /FontDescriptor /FontName /Times-Roman /Flags 34 /FontBBox [0 -200 1000 900] "
        "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 129 >>");
    const uint32_t regular =
        d.add(fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman "
                          "/Encoding /WinAnsiEncoding /FontDescriptor {} 0 R >>",
                          desc));
    d.page("BT /F1 10 Tf 72 700 Td (acyclic) Tj /F2 10 Tf ( make directed graph) Tj ET\n",
           fmt::format("<< /Font << /F1 {} 0 R /F2 {} 0 R >> >>", bold, regular));
    const auto p = convert(d);
    const std::string& xml = p.at("word/document.xml");
    const auto runs = all(xml, R"re(<w:r><w:rPr>(.*?)</w:rPr><w:t)re");
    const auto texts = all(xml, R"re(<w:rPr>.*?</w:rPr><w:t xml:space="preserve">([^<]*)<)re");
    ASSERT_EQ(runs.size(), texts.size());
    bool saw_bold = false, saw_regular = false;
    for (size_t i = 0; i < runs.size(); ++i) {
        const bool is_bold = runs[i].find("<w:b/>") != std::string::npos;
        if (texts[i].find("acyclic") != std::string::npos) saw_bold = is_bold;
        if (texts[i].find("directed") != std::string::npos) saw_regular = !is_bold;
    }
    EXPECT_TRUE(saw_bold) << xml;
    EXPECT_TRUE(saw_regular) << xml;
}

TEST(PositionalDocxDocument, EmbeddedTrueTypeFontsAreObfuscatedAndNamed) {
    const auto program = kiln_test::read_font_file(
        "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf");
    if (!program) GTEST_SKIP() << "no Liberation Sans";
    kiln_test::PageDoc d;
    const uint32_t file = d.add_stream(fmt::format("/Length1 {}", program->size()),
                                       std::string(program->begin(), program->end()));
    const uint32_t desc = d.add(fmt::format(
        "<< /Type /FontDescriptor /FontName /ABCDEF+Liberation#20Sans /Flags 32 "
        "/FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 "
        "/StemV 80 /FontFile2 {} 0 R >>",
        file));
    const uint32_t font =
        d.add(fmt::format("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Liberation#20Sans "
                          "/Encoding /WinAnsiEncoding /FontDescriptor {} 0 R >>",
                          desc));
    d.page(text_at(72, 700, "Embedded"), fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
    const auto p = convert(d);
    ASSERT_TRUE(p.has("word/fontTable.xml"));
    const std::string part = "word/fonts/font_1_Liberation_Sans.odttf";
    ASSERT_TRUE(p.has(part));
    EXPECT_EQ(p.content_type("/" + part),
              "application/vnd.openxmlformats-officedocument.obfuscatedFont");
    EXPECT_EQ(kiln_test::rel_summary(p.rels("word/_rels/document.xml.rels")).back(),
              "rId2 fontTable fontTable.xml");
    const std::string& table = p.at("word/fontTable.xml");
    const auto keys = all(table, R"re(w:fontKey="([^"]+)")re");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_NE(table.find("w:name=\"Liberation Sans\""), std::string::npos);
    // Undoing the obfuscation gives the program back, its ascender made one em for the frames.
    std::vector<uint8_t> stored(p.at(part).begin(), p.at(part).end());
    office_kiln::docx::xor_font_header(stored, *office_kiln::docx::parse_font_key(keys[0]));
    EXPECT_EQ(stored, pdf_kiln::fonts::set_ascender_to_em(*program));
    EXPECT_NE(p.at("word/document.xml").find("w:ascii=\"Liberation Sans\""), std::string::npos);
}

// The advance (font units) of `glyph` and of the glyph U+0020 maps to (0 when unmapped).
struct Advances {
    long glyph = -1;
    unsigned space_glyph = 0;
    long space = -1;
};
Advances advances(const std::vector<uint8_t>& program, unsigned glyph) {
    Advances out;
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return out;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(lib, program.data(), FT_Long(program.size()), 0, &face) == 0) {
        if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE) == 0) out.glyph = face->glyph->advance.x;
        out.space_glyph = FT_Get_Char_Index(face, ' ');
        if (out.space_glyph != 0 && FT_Load_Glyph(face, out.space_glyph, FT_LOAD_NO_SCALE) == 0)
            out.space = face->glyph->advance.x;
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    return out;
}

TEST(PositionalDocxDocument, CarriedSubsetsAdvanceByTheWidthsThePdfGives) {
    // A composite-font subset as TeX engines embed it: its own hmtx gives every glyph no width
    // (the PDF's /W holds them), so a reader laying out the program as carried would set the
    // glyphs on top of each other and the spaces between words at no width at all.
    const auto full = kiln_test::read_font_file(
        "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf");
    if (!full) GTEST_SKIP() << "no Liberation Sans";
    std::map<uint16_t, uint16_t> nothing;
    for (unsigned g = 0; g < 4000; ++g) nothing[uint16_t(g)] = 0;
    const auto program = pdf_kiln::fonts::rewrite_hmtx_table(*full, nothing);
    ASSERT_TRUE(program);
    const unsigned h = 43; // "H"
    ASSERT_EQ(advances(*program, h).glyph, 0);
    ASSERT_EQ(advances(*program, h).space, 0);

    kiln_test::PageDoc d;
    const uint32_t file = d.add_stream(fmt::format("/Length1 {}", program->size()),
                                       std::string(program->begin(), program->end()));
    const uint32_t desc = d.add(fmt::format(
        "<< /Type /FontDescriptor /FontName /ABCDEF+Sub /Flags 32 /FontBBox [0 -200 1000 900] "
        "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 {} 0 R >>",
        file));
    const uint32_t cid = d.add(fmt::format(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+Sub /CIDSystemInfo << /Registry "
        "(Adobe) /Ordering (Identity) /Supplement 0 >> /CIDToGIDMap /Identity /DW 0 "
        "/W [{} [722]] /FontDescriptor {} 0 R >>",
        h, desc));
    const uint32_t to_unicode =
        d.add_stream("", fmt::format("/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                                     "1 begincodespacerange <0000> <FFFF> endcodespacerange "
                                     "1 beginbfchar <{:04X}> <0048> endbfchar endcmap end end",
                                     h));
    const uint32_t font = d.add(
        fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Sub /Encoding /Identity-H "
                    "/DescendantFonts [{} 0 R] /ToUnicode {} 0 R >>",
                    cid, to_unicode));
    // Two words set apart by position only: the extractor puts a space between them.
    d.page(fmt::format("BT /F1 12 Tf 72 700 Td <{0:04X}{0:04X}> Tj 40 0 Td <{0:04X}> Tj ET", h),
           fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
    const auto p = convert(d);
    const std::string part = "word/fonts/font_1_Sub.odttf";
    ASSERT_TRUE(p.has(part));
    const auto keys = all(p.at("word/fontTable.xml"), R"re(w:fontKey="([^"]+)")re");
    ASSERT_EQ(keys.size(), 1u);
    std::vector<uint8_t> stored(p.at(part).begin(), p.at(part).end());
    office_kiln::docx::xor_font_header(stored, *office_kiln::docx::parse_font_key(keys[0]));
    const Advances carried = advances(stored, h);
    EXPECT_NEAR(carried.glyph, 722 * 2048 / 1000, 2); // the PDF's width, in the program's units
    // The space is either left to the reader's fallback or given a width: never none.
    EXPECT_TRUE(carried.space_glyph == 0 || carried.space > 0) << carried.space;
}

TEST(PositionalDocxDocument, ThePeersReadThePackage) {
    if (!kiln_test::have_tool("xmllint") || !kiln_test::have_tool("unzip")) GTEST_SKIP();
    kiln_test::PageDoc d;
    d.add(kiln_test::helvetica());
    d.page(text_at(72, 700, "Heading", 24) + text_at(72, 660, "A & B < C") +
               "1 0 0 rg 72 600 200 20 re f\n",
           kFontRes);
    d.page(text_at(72, 700, "Page two"), kFontRes);
    auto doc = d.open();
    auto bytes = convert_to_positional_docx(*doc);
    ASSERT_TRUE(bytes);
    kiln_test::TempDir dir;
    const auto file = dir.path() / "out.docx";
    kiln_test::write_file(file, std::string(bytes->begin(), bytes->end()));
    EXPECT_GT(kiln_test::expect_well_formed_archive(file.string(), "docx"), 3u);
    if (kiln_test::run_command("/usr/bin/python3 -c 'import docx'").status == 0) {
        const auto r = kiln_test::run_command(
            "/usr/bin/python3 -c 'import docx,sys; d=docx.Document(sys.argv[1]); "
            "print(\"|\".join(p.text for p in d.paragraphs if p.text.strip()))' " +
            kiln_test::shell_quote(file.string()));
        EXPECT_EQ(r.output, "Heading|A & B < C|Page two\n");
    }
}

} // namespace
