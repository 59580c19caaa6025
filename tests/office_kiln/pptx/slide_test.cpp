#include "pptx/slide.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "office_kiln/pptx/deck_builder.hpp"

using namespace office_kiln;
using namespace office_kiln::pptx;
using kiln_test::pptx::para;
using kiln_test::pptx::text_shape;

namespace {

std::string body_shape(uint32_t id, std::string_view paragraphs) {
    return text_shape(id, paragraphs, "body");
}

} // namespace

TEST(PptxSlide, Names) {
    using kiln_test::pptx::slide_xml;
    EXPECT_EQ(parse_slide_name(slide_xml("")), "");
    EXPECT_EQ(parse_slide_name(slide_xml("", "", R"( name="Intro")")), "Intro");
    EXPECT_EQ(parse_slide_name(slide_xml("", "", R"( name="Q&amp;A &#x2013; 1")")),
              "Q&A \xE2\x80\x93 1");
    EXPECT_EQ(parse_slide_name(R"(<p:sld><p:cSld/><p:cSld name="second"/></p:sld>)"), "");
    EXPECT_EQ(parse_slide_name(R"(<p:sld><p:cSld name="a" name="b"/></p:sld>)"), "a");
    // The name reader never fails: bad input before or in the element gives the empty name.
    EXPECT_EQ(parse_slide_name(R"(<p:sld><!-- broken <p:cSld name="x"/></p:sld>)"), "");
    EXPECT_EQ(parse_slide_name(R"(<p:sld><p:cSld name=x/></p:sld>)"), "");
    EXPECT_EQ(parse_slide_name(R"(<p:sld><p:cSld name="&bad;"/></p:sld>)"), "");
    EXPECT_EQ(parse_slide_name(""), "");
}

TEST(PptxSlide, Background) {
    const std::pair<std::string_view, std::optional<Rgb>> cases[] = {
        {R"(<p:bg><p:bgPr><a:solidFill><a:srgbClr val="1F4E79"/></a:solidFill><a:effectLst/>)"
         R"(</p:bgPr></p:bg>)",
         Rgb{31, 78, 121}},
        {R"(<p:bg><p:bgPr><a:solidFill><a:srgbClr val="1f4e79"/></a:solidFill></p:bgPr></p:bg>)",
         Rgb{31, 78, 121}},
        {R"(<p:bg><p:bgPr><a:solidFill><a:srgbClr val="1F4E7"/></a:solidFill></p:bgPr></p:bg>)",
         {}},
        {R"(<p:bg><p:bgPr><a:solidFill><a:srgbClr val="1G4E79"/></a:solidFill></p:bgPr></p:bg>)",
         {}},
        {R"(<p:bg><p:bgPr><a:solidFill><a:srgbClr val="+F+F+F"/></a:solidFill></p:bgPr></p:bg>)",
         {}},
        {R"(<p:bg><p:bgPr><a:solidFill><a:srgbClr val="1F4E79"><a:lumMod val="75000"/>)"
         R"(</a:srgbClr></a:solidFill></p:bgPr></p:bg>)",
         Rgb{23, 58, 91}},
        // A reference to the theme's background fills stands for its colour.
        {R"(<p:bg><p:bgRef idx="1001"><a:srgbClr val="102030"/></p:bgRef></p:bg>)",
         Rgb{16, 32, 48}},
        {R"(<p:bg><p:bgRef idx="1001"><a:schemeClr val="bg1"/></p:bgRef></p:bg>)", {}},
        {R"(<p:bg><p:bgPr><a:gradFill><a:gsLst><a:gs pos="0"><a:srgbClr val="FF0000"/></a:gs>)"
         R"(</a:gsLst></a:gradFill></p:bgPr></p:bg>)",
         {}},
        {R"(<p:bg/>)", {}},
        // The first readable colour counts; an unreadable one is passed over.
        {R"(<p:bg><p:bgPr><a:solidFill><a:srgbClr val="000000"/><a:srgbClr val="FFFFFF"/>)"
         R"(</a:solidFill></p:bgPr></p:bg>)",
         Rgb{0, 0, 0}},
        {R"(<p:bg><p:bgPr><a:solidFill><a:srgbClr val="xyz"/><a:srgbClr val="FFFFFF"/>)"
         R"(</a:solidFill></p:bgPr></p:bg>)",
         Rgb{255, 255, 255}},
        {R"(<p:bg><p:bgPr><a:solidFill><a:srgbClr val=00/><a:srgbClr val="FFFFFF"/>)"
         R"(</a:solidFill></p:bgPr></p:bg>)",
         Rgb{255, 255, 255}},
    };
    for (const auto& [bg, want] : cases) {
        auto slide = parse_slide_xml(kiln_test::pptx::slide_xml("", bg), "n", {}, {});
        ASSERT_TRUE(slide) << bg << ": " << slide.error().message();
        EXPECT_EQ(slide->background, want) << bg;
        EXPECT_EQ(slide->name, "n");
        EXPECT_FALSE(slide->notes);
    }
    // A theme colour waits for the theme.
    auto themed = parse_slide_xml(
        kiln_test::pptx::slide_xml(
            "", R"(<p:bg><p:bgRef idx="1001"><a:schemeClr val="bg2"/></p:bgRef></p:bg>)"),
        "", {}, {});
    ASSERT_TRUE(themed);
    EXPECT_EQ(themed->background_scheme, (core::SchemeColor{"bg2", {}}));
}

TEST(PptxSlide, ShapeTrees) {
    auto none = parse_slide_xml(R"(<p:sld><p:cSld name="x"/></p:sld>)", "x", {}, {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->shapes.empty());

    // The shape tree is found wherever it sits; a second one wins; an empty one is passed over.
    const std::string two = fmt::format(
        R"(<p:sld {}><mc:AlternateContent xmlns:mc="m"><mc:Choice><p:cSld><p:spTree>{}</p:spTree>)"
        R"(</p:cSld></mc:Choice></mc:AlternateContent><p:spTree>{}</p:spTree><p:spTree/></p:sld>)",
        kiln_test::pptx::kNs, text_shape(2, para("first")), text_shape(3, para("second")));
    auto slide = parse_slide_xml(two, "", {}, {});
    ASSERT_TRUE(slide) << slide.error().message();
    ASSERT_EQ(slide->shapes.size(), 1u);
    EXPECT_EQ(std::get<SlideShape::Shape>(slide->shapes[0].value).id, 3u);

    // White space in slide text is kept as written.
    auto spaced = parse_slide_xml(
        kiln_test::pptx::slide_xml(text_shape(2, "<a:p><a:r><a:t>  two  </a:t></a:r></a:p>")), "",
        {}, {});
    ASSERT_TRUE(spaced);
    const auto& shape = std::get<SlideShape::Shape>(spaced->shapes.at(0).value);
    EXPECT_EQ(text_body_plain_text(*shape.text_body), "  two  ");

    auto cut = parse_slide_xml(R"(<p:sld><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>ab)", "",
                               {}, {});
    ASSERT_TRUE(cut) << cut.error().message();
    EXPECT_EQ(cut->shapes.size(), 1u);

    auto broken = parse_slide_xml(R"(<p:sld><p:cSld></p:cSld></p:cSld></p:sld>)", "", {}, {});
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message().starts_with("XML error: "));
}

TEST(PptxSlide, NotesText) {
    using kiln_test::pptx::notes_xml;
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {notes_xml(text_shape(2, "", "sldImg") +
                   body_shape(3, para("First") + "<a:p><a:r><a:t>Sec</a:t></a:r><a:br/>"
                                                 "<a:fld type=\"x\"><a:t>ond</a:t></a:fld></a:p>")),
         "First\nSec\nond"},
        {notes_xml(body_shape(3, "<a:p><a:r><a:t></a:t></a:r></a:p>")), {}},
        {notes_xml(body_shape(3, "<a:p/>") + body_shape(4, para("Second"))), "Second"},
        {notes_xml("<p:grpSp>" + body_shape(3, para("grouped")) + "</p:grpSp>"), {}},
        {notes_xml(text_shape(3, para("not body"), "sldNum")), {}},
        {notes_xml(text_shape(3, para("no placeholder"))), {}},
        // Damage after the shape tree keeps the tree's text; damage inside it gives no notes.
        {notes_xml(body_shape(3, para("kept"))) + "<!-- broken", "kept"},
        {notes_xml(body_shape(3, para("lost") + "<!-- broken")), {}},
        {notes_xml(R"(<p:sp><p:nvSpPr><p:cNvPr id=1/></p:nvSpPr></p:sp>)" +
                   body_shape(3, para("lost"))),
         {}},
        {"", {}},
    };
    for (const auto& [xml, want] : cases) EXPECT_EQ(parse_notes_text(xml), want) << xml;
}

// A run's typefaces, as written or as references to the theme's slots, once the slide's fonts
// are resolved: a reference to an empty slot or an unknown one, entity escapes, and a run that
// names no face in a title or in the body.
TEST(PptxSlide, RunFacesFromTheTheme) {
    core::ThemeFontScheme fonts;
    fonts.major = {"Major Latin", std::string("Major EA"), std::string("")};
    fonts.minor = {"Minor Latin", std::string(""), std::string("Minor CS")};
    struct Case {
        const char* props; // the children of a:rPr
        const char* ph;    // the shape's placeholder type
        std::optional<std::string> latin, east_asia;
    } cases[] = {
        {"", "body", "Minor Latin", std::nullopt},
        {"", "title", "Major Latin", std::nullopt},
        {"", "ctrTitle", "Major Latin", std::nullopt},
        {R"(<a:latin typeface="+mj-lt"/><a:ea typeface="+mj-ea"/>)", "body", "Major Latin",
         "Major EA"},
        {R"(<a:latin typeface="+mn-cs"/><a:ea typeface="+mn-ea"/>)", "title", "Minor CS",
         std::nullopt},
        {R"(<a:latin typeface="+mj-cs"/>)", "body", std::nullopt, std::nullopt},
        {R"(<a:latin typeface="+xx-lt"/>)", "body", "+xx-lt", std::nullopt},
        {R"(<a:latin typeface="Gill &amp; Sans"/><a:ea typeface="Yu Gothic"/>)", "title",
         "Gill & Sans", "Yu Gothic"},
        {R"(<a:latin typeface=""/>)", "title", "Major Latin", std::nullopt},
        // Children before the face do not hide it.
        {R"(<a:ln><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></a:ln>)"
         R"(<a:latin typeface="Arial"/>)",
         "body", "Arial", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.props);
        const std::string run = fmt::format(
            R"(<a:p><a:r><a:rPr lang="en-US">{}</a:rPr><a:t>x</a:t></a:r></a:p>)", c.props);
        auto slide =
            parse_slide_xml(kiln_test::pptx::slide_xml(text_shape(2, run, c.ph)), "", {}, {});
        ASSERT_TRUE(slide);
        resolve_slide_fonts(*slide, fonts);
        const auto& shape = std::get<SlideShape::Shape>(slide->shapes.at(0).value);
        const auto& text = std::get<PptxRun::Text>(shape.text_body->at(0).runs.at(0).value);
        EXPECT_EQ(text.latin_font, c.latin);
        EXPECT_EQ(text.east_asia_font, c.east_asia);
    }
}

// Placeholder runs that name no face take the master's face for their kind and level, which
// may itself name the theme's; a run's own face stays.
TEST(PptxSlide, PlaceholderRunsTakeTheMastersFaces) {
    const std::string master = fmt::format(
        R"(<p:sldMaster {}><p:cSld><p:spTree/></p:cSld><p:txStyles>)"
        R"(<p:titleStyle><a:lvl1pPr><a:defRPr sz="4400"><a:solidFill><a:srgbClr val="000000"/>)"
        R"(</a:solidFill><a:latin typeface="Arial"/></a:defRPr></a:lvl1pPr></p:titleStyle>)"
        R"(<p:bodyStyle><a:lvl1pPr><a:defRPr><a:latin typeface="+mj-lt"/></a:defRPr>)"
        R"(</a:lvl1pPr><a:lvl2pPr><a:defRPr><a:latin typeface="Courier New"/></a:defRPr>)"
        R"(</a:lvl2pPr></p:bodyStyle></p:txStyles></p:sldMaster>)",
        kiln_test::pptx::kNs);
    const SlideInheritance inherited = master_inheritance(master);
    EXPECT_EQ(inherited.title_style[0].latin_face, "Arial");
    EXPECT_EQ(inherited.body_style[0].latin_face, "+mj-lt");
    EXPECT_EQ(inherited.body_style[1].latin_face, "Courier New");
    EXPECT_EQ(inherited.other_style[0].latin_face, std::nullopt);
    auto run = [](std::string_view text, std::string_view props = "") {
        return fmt::format(R"(<a:p><a:r><a:rPr>{}</a:rPr><a:t>{}</a:t></a:r></a:p>)", props, text);
    };
    auto slide = parse_slide_xml(
        kiln_test::pptx::slide_xml(
            text_shape(2, run("title"), "title") +
            body_shape(3, run("body") + run("own", R"(<a:latin typeface="Georgia"/>)")) +
            text_shape(4, run("box"))),
        "", {}, {});
    ASSERT_TRUE(slide);
    inherit_layout(*slide, inherited);
    core::ThemeFontScheme fonts;
    fonts.major.latin = "Major Latin";
    fonts.minor.latin = "Minor Latin";
    resolve_slide_fonts(*slide, fonts);
    std::vector<std::pair<std::string, std::optional<std::string>>> faces;
    for (const SlideShape& shape : slide->shapes)
        for (const PptxParagraph& p : *std::get<SlideShape::Shape>(shape.value).text_body)
            for (const PptxRun& r : p.runs) {
                const auto& t = std::get<PptxRun::Text>(r.value);
                faces.emplace_back(t.text, t.latin_font);
            }
    const std::vector<std::pair<std::string, std::optional<std::string>>> want = {
        {"title", "Arial"}, {"body", "Major Latin"}, {"own", "Georgia"}, {"box", "Minor Latin"}};
    EXPECT_EQ(faces, want);
}

// A slide placeholder's paragraphs take the margins and indents their layout placeholder's own
// list style gives their level (matched by index, else by kind, a placeholder inside a group of
// the layout as well), then the master's; a paragraph's own stay.
TEST(PptxSlide, LayoutPlaceholderListStylesComeBeforeTheMasters) {
    const std::string master =
        fmt::format(R"(<p:sldMaster {}><p:cSld><p:spTree/></p:cSld><p:txStyles><p:titleStyle>)"
                    R"(<a:lvl1pPr marL="10" indent="-5"/></p:titleStyle><p:bodyStyle>)"
                    R"(<a:lvl1pPr marL="100" indent="-50"/><a:lvl2pPr marL="200" indent="-60"/>)"
                    R"(</p:bodyStyle></p:txStyles></p:sldMaster>)",
                    kiln_test::pptx::kNs);
    auto placeholder = [](uint32_t id, std::string_view ph, std::string_view levels) {
        return fmt::format(R"(<p:sp><p:nvSpPr><p:cNvPr id="{}" name="P{}"/><p:cNvSpPr/><p:nvPr>)"
                           R"({}</p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:lstStyle>{})"
                           R"(</a:lstStyle><a:p/></p:txBody></p:sp>)",
                           id, id, ph, levels);
    };
    const std::string layout = kiln_test::pptx::slide_xml(
        placeholder(2, R"(<p:ph type="title"/>)", R"(<a:lvl1pPr marL="3000" indent="x"/>)") +
        placeholder(3, R"(<p:ph idx="1"/>)", R"(<a:lvl1pPr marL="1000" indent="-500"/>)") +
        R"(<p:grpSp><p:nvGrpSpPr><p:cNvPr id="4" name="G"/><p:cNvGrpSpPr/><p:nvPr/>)"
        R"(</p:nvGrpSpPr><p:grpSpPr/>)" +
        placeholder(5, R"(<p:ph type="body" idx="2"/>)", R"(<a:lvl2pPr marL="2000"/>)") +
        "</p:grpSp>");
    const auto inherited = layout_inheritance(layout, master_inheritance(master));
    auto p = [](std::string_view ppr, std::string_view text) {
        return fmt::format("<a:p><a:pPr {}/><a:r><a:t>{}</a:t></a:r></a:p>", ppr, text);
    };
    auto body = [](uint32_t id, uint32_t idx, const std::string& paragraphs) {
        return fmt::format(R"(<p:sp><p:nvSpPr><p:cNvPr id="{}" name="B{}"/><p:cNvSpPr/><p:nvPr>)"
                           R"(<p:ph type="body" idx="{}"/></p:nvPr></p:nvSpPr><p:spPr/>)"
                           R"(<p:txBody><a:bodyPr/><a:lstStyle/>{}</p:txBody></p:sp>)",
                           id, id, idx, paragraphs);
    };
    auto slide = parse_slide_xml(
        kiln_test::pptx::slide_xml(text_shape(2, p("", "title"), "title") +
                                   body(3, 1, p("", "one") + p(R"(lvl="1")", "one-deeper")) +
                                   body(4, 2, p(R"(lvl="1")", "grouped") + p("", "grouped-first")) +
                                   body(5, 3, p("", "by-kind") + p(R"(marL="7")", "own"))),
        "", {}, {});
    ASSERT_TRUE(slide);
    inherit_layout(*slide, *inherited);
    // Text, margin and first-line indent.
    using Want = std::tuple<std::string, std::optional<int32_t>, std::optional<int32_t>>;
    std::vector<Want> got;
    for (const SlideShape& shape : slide->shapes)
        for (const PptxParagraph& para : *std::get<SlideShape::Shape>(shape.value).text_body)
            got.push_back({std::get<PptxRun::Text>(para.runs.at(0).value).text, para.margin_start,
                           para.first_indent});
    const std::vector<Want> want = {
        {"title", 3000, -5},         // the layout's margin; its unreadable indent, the master's
        {"one", 1000, -500},         // the layout's placeholder of that index
        {"one-deeper", 200, -60},    // a level the layout leaves to the master
        {"grouped", 2000, -60},      // a placeholder inside the layout's group
        {"grouped-first", 100, -50}, //
        {"by-kind", 1000, -500},     // no index of the layout's: its first body
        {"own", 7, -500},            // its own margin
    };
    EXPECT_EQ(got, want);
}

// A shape's own list style gives its paragraphs and runs what they leave unsaid before anything
// else: its layout placeholder's list style, then the master's styles, then (outside the
// placeholders) the presentation's default sizes. Paragraph and run properties of their own stay.
TEST(PptxSlide, AShapesOwnListStyleComesBeforeItsLayoutsAndMasters) {
    const std::string master = fmt::format(
        R"(<p:sldMaster {}><p:cSld><p:spTree/></p:cSld><p:txStyles><p:bodyStyle>)"
        R"(<a:lvl1pPr marL="100"><a:defRPr sz="2800"><a:ln><a:solidFill>)"
        R"(<a:srgbClr val="00FF00"/></a:solidFill></a:ln><a:solidFill><a:srgbClr val="000080"/>)"
        R"(</a:solidFill><a:latin typeface="Arial"/></a:defRPr></a:lvl1pPr>)"
        R"(<a:lvl2pPr marL="200"><a:defRPr sz="2400"><a:solidFill><a:srgbClr val="800000"/>)"
        R"(</a:solidFill><a:latin typeface="Verdana"/></a:defRPr></a:lvl2pPr></p:bodyStyle>)"
        R"(</p:txStyles></p:sldMaster>)",
        kiln_test::pptx::kNs);
    auto shape = [](uint32_t id, std::string_view ph, std::string_view levels,
                    std::string_view paragraphs) {
        return fmt::format(R"(<p:sp><p:nvSpPr><p:cNvPr id="{}" name="P{}"/><p:cNvSpPr/><p:nvPr>)"
                           R"({}</p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:lstStyle>{})"
                           R"(</a:lstStyle>{}</p:txBody></p:sp>)",
                           id, id, ph, levels, paragraphs);
    };
    const std::string layout = kiln_test::pptx::slide_xml(
        shape(2, R"(<p:ph idx="1"/>)",
              R"(<a:lvl1pPr algn="ctr" marL="1000"><a:defRPr sz="2000" b="1"/></a:lvl1pPr>)"
              R"(<a:lvl2pPr algn="r"><a:defRPr i="1"/></a:lvl2pPr>)",
              "<a:p/>"));
    const auto inherited = layout_inheritance(layout, master_inheritance(master));
    auto p = [](std::string_view ppr, std::string_view rpr, std::string_view text) {
        return fmt::format("<a:p><a:pPr {}/><a:r><a:rPr {}/><a:t>{}</a:t></a:r></a:p>", ppr, rpr,
                           text);
    };
    // Its own first level: right aligned, 500 in, 16 points, red (read as a run's colour is) in
    // Georgia and Yu Gothic, not bold; the outline's fill is not the text's.
    const std::string own_style =
        R"(<a:lvl1pPr algn="r" marL="500"><a:defRPr sz="1600" b="0"><a:ln><a:solidFill>)"
        R"(<a:srgbClr val="00FF00"/></a:solidFill></a:ln><a:solidFill><a:srgbClr val="FF+0+0"/>)"
        R"(</a:solidFill><a:latin typeface="Georgia"/><a:ea typeface="Yu Gothic"/></a:defRPr>)"
        R"(</a:lvl1pPr>)";
    auto slide = parse_slide_xml(
        kiln_test::pptx::slide_xml(
            shape(3, R"(<p:ph type="body" idx="1"/>)", own_style,
                  p("", "", "own") + p(R"(algn="l")", R"(sz="1000" b="1")", "said") +
                      p(R"(lvl="1")", "", "deeper")) +
            shape(4, R"(<p:ph type="body" idx="1"/>)", "", p("", "", "layout")) +
            shape(5, "", R"(<a:lvl1pPr algn="ctr"><a:defRPr sz="1200" i="1"/></a:lvl1pPr>)",
                  p("", "", "box"))),
        "", {}, {});
    ASSERT_TRUE(slide);
    inherit_layout(*slide, *inherited);
    apply_default_text_sizes(*slide, {});
    struct Got {
        std::string text;
        std::optional<SlideAlignment> alignment;
        std::optional<int32_t> margin;
        std::optional<uint32_t> size;
        std::optional<bool> bold, italic;
        std::optional<core::Rgb> color;
        std::optional<std::string> face, east_asia = {};
        bool operator==(const Got&) const = default;
    };
    std::vector<Got> got;
    for (const SlideShape& s : slide->shapes)
        for (const PptxParagraph& para : *std::get<SlideShape::Shape>(s.value).text_body) {
            const auto& t = std::get<PptxRun::Text>(para.runs.at(0).value);
            got.push_back({t.text, para.alignment, para.margin_start, t.size, t.bold, t.italic,
                           t.color, t.latin_font, t.east_asia_font});
        }
    using A = SlideAlignment;
    const core::Rgb red{255, 0, 0}, navy{0, 0, 0x80}, maroon{0x80, 0, 0};
    const std::vector<Got> want = {
        {"own", A::Right, 500, 1600, false, std::nullopt, red, "Georgia", "Yu Gothic"},
        {"said", A::Left, 500, 1000, true, std::nullopt, red, "Georgia", "Yu Gothic"},
        // A level its own style leaves out: the layout's, then the master's for that level.
        {"deeper", A::Right, 200, 2400, std::nullopt, true, maroon, "Verdana"},
        // The master's colour is its text's fill, not its outline's.
        {"layout", A::Center, 1000, 2000, true, std::nullopt, navy, "Arial"},
        // Outside the placeholders: its own, before the default size.
        {"box", A::Center, std::nullopt, 1200, std::nullopt, true, std::nullopt, std::nullopt},
    };
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
        SCOPED_TRACE(want[k].text);
        EXPECT_EQ(got[k], want[k]);
    }
}

// A face or link in a list style that cannot be read is passed over, as the level's other
// unreadable properties are: the shape and its text stay, and so does the rest of the slide.
TEST(PptxSlide, AnUnreadableFaceInAListStyleLosesNoShape) {
    const std::string styled =
        R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="Box"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/>)"
        R"(<p:txBody><a:bodyPr/><a:lstStyle><a:lvl1pPr><a:defRPr sz="1800">)"
        R"(<a:latin typeface="&bogus;"/><a:hlinkClick r:id="rMissing"/></a:defRPr></a:lvl1pPr>)"
        R"(</a:lstStyle><a:p><a:r><a:t>kept</a:t></a:r></a:p></p:txBody></p:sp>)";
    auto slide = parse_slide_xml(kiln_test::pptx::slide_xml(styled + text_shape(3, para("next"))),
                                 "", {}, {});
    ASSERT_TRUE(slide) << slide.error().message();
    ASSERT_EQ(slide->shapes.size(), 2u);
    const auto& shape = std::get<SlideShape::Shape>(slide->shapes[0].value);
    ASSERT_TRUE(shape.text_body);
    ASSERT_EQ(shape.text_body->size(), 1u);
    EXPECT_EQ((*shape.text_body)[0].runs.size(), 1u);
}

// A placeholder paragraph's bullet is its own, else its shape's list style's, else its
// layout's, else the master's for its kind and level; none said stays unsaid. A symbol face's
// character, often written in the private-use page, is shown as the Unicode one it stands for.
TEST(PptxSlide, PlaceholderParagraphsTakeTheirBulletsFromTheirStyles) {
    const std::string master = fmt::format(
        R"(<p:sldMaster {}><p:cSld><p:spTree/></p:cSld><p:txStyles><p:titleStyle><a:lvl1pPr>)"
        R"(<a:buNone/></a:lvl1pPr></p:titleStyle><p:bodyStyle>)"
        R"(<a:lvl1pPr marL="100"><a:buFont typeface="Arial"/><a:buChar char="&#x2022;"/>)"
        R"(<a:defRPr sz="2800"/></a:lvl1pPr><a:lvl2pPr><a:buChar char="&#x2013;"/></a:lvl2pPr>)"
        R"(<a:lvl3pPr><a:buFont typeface="Wingdings"/><a:buChar char="&#xF0A7;"/></a:lvl3pPr>)"
        R"(</p:bodyStyle></p:txStyles></p:sldMaster>)",
        kiln_test::pptx::kNs);
    const SlideInheritance inherited = master_inheritance(master);
    EXPECT_EQ(inherited.title_style[0].bullet, "");
    EXPECT_EQ(inherited.body_style[0].bullet, "\u2022");
    EXPECT_EQ(inherited.body_style[1].bullet, "\u2013");
    EXPECT_EQ(inherited.body_style[2].bullet, "\u25AA");
    EXPECT_EQ(inherited.body_style[3].bullet, std::nullopt);
    EXPECT_EQ(inherited.other_style[0].bullet, std::nullopt);

    struct Case {
        const char* ppr; // the paragraph's own properties
        const char* lst; // its shape's own list style
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"", "", "\u2022"},                                  // the master's first level
        {R"(<a:pPr lvl="1"/>)", "", "\u2013"},               // its second
        {R"(<a:pPr lvl="2"/>)", "", "\u25AA"},               // Wingdings' small square
        {R"(<a:pPr lvl="3"/>)", "", std::nullopt},           // a level that says nothing
        {R"(<a:pPr><a:buNone/></a:pPr>)", "", ""},           // none of its own
        {R"(<a:pPr><a:buChar char="o"/></a:pPr>)", "", "o"}, // a letter of its own
        {R"(<a:pPr><a:buFont typeface="Symbol"/><a:buChar char="&#xF0B7;"/></a:pPr>)", "",
         "\u2022"}, // Symbol's bullet
        {R"(<a:pPr><a:buFont typeface="Wingdings"/><a:buChar char="&#xF0D8;"/></a:pPr>)", "",
         "\u27A2"}, // Wingdings' arrowhead
        {R"(<a:pPr><a:buFont typeface="Wingdings 2"/><a:buChar char="&#xF097;"/></a:pPr>)", "",
         "\u2022"},                                                  // another picture: a bullet
        {"", R"(<a:lvl1pPr><a:buChar char="*"/></a:lvl1pPr>)", "*"}, // its shape's list style
        {"", R"(<a:lvl1pPr><a:buNone/></a:lvl1pPr>)", ""},
        // Numbered and picture bullets are their own marks, not the master's character.
        {R"(<a:pPr><a:buAutoNum type="arabicPeriod"/></a:pPr>)", "", ""},
        {"", R"(<a:lvl1pPr><a:buBlip><a:blip r:embed="rId9"/></a:buBlip></a:lvl1pPr>)", ""},
        {"", R"(<a:lvl1pPr><a:defRPr sz="1000"/></a:lvl1pPr>)", "\u2022"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ppr) + c.lst);
        const std::string shape = fmt::format(
            R"(<p:sp><p:nvSpPr><p:cNvPr id="3" name="B"/><p:cNvSpPr/><p:nvPr><p:ph idx="1"/>)"
            R"(</p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:lstStyle>{}</a:lstStyle>)"
            R"(<a:p>{}<a:r><a:t>item</a:t></a:r></a:p></p:txBody></p:sp>)",
            c.lst, c.ppr);
        auto slide = parse_slide_xml(kiln_test::pptx::slide_xml(shape), "", {}, {});
        ASSERT_TRUE(slide);
        inherit_layout(*slide, inherited);
        const auto& s = std::get<SlideShape::Shape>(slide->shapes.at(0).value);
        EXPECT_EQ(s.text_body->at(0).bullet, c.want);
    }
}
