// The XML parts of written presentations, byte for byte: presentation, master, layout, slides
// and the shape, paragraph and run pieces they are made of.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <regex>

#include "pptx/write_parts.hpp"

using namespace office_kiln;
using namespace office_kiln::pptx;

namespace {

constexpr std::string_view kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
// Starts with a blank so that it can follow an element name directly, as in "<p:presentation" and
// then kNs.
constexpr std::string_view kNs =
    R"( xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
// The group at the root of the shape tree takes id 1, which is why the first shape on a slide gets
// id 2.
constexpr std::string_view kHeader =
    R"(<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>)";

// The views may point into temporaries, such as the strings a nested call returns, because those
// live until the full expression around the call ends. Do not keep the list itself beyond that.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out.append(p);
    return out;
}

// Runs the callback on a fresh writer and takes what it wrote. The expected fragments begin at
// their own element, with no XML declaration and no namespaces.
template <class Fn> std::string fragment(Fn&& fn) {
    core::xml::Writer w = pml_writer();
    fn(w);
    return w.take();
}

// The other fields keep their defaults, so such a run is written without an a:rPr element.
SlideRun run(std::string text) {
    SlideRun r;
    r.text = std::move(text);
    return r;
}

TEST(PptxWriteParts, PresentationOfOneAndThreeSlides) {
    // The first slide has id 256, the lowest the schema allows for slides, and rId2, since rId1 is
    // the master. Master ids start at 2147483648 in the same way. The notes size repeats the slide
    // size.
    EXPECT_EQ(
        write_presentation_xml(1, 12192000, 6858000),
        cat({kDecl, "<p:presentation", kNs, ">",
             R"(<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst>)",
             R"(<p:sldIdLst><p:sldId id="256" r:id="rId2"/></p:sldIdLst>)",
             R"(<p:sldSz cx="12192000" cy="6858000"/><p:notesSz cx="12192000" cy="6858000"/>)",
             "<p:defaultTextStyle></p:defaultTextStyle></p:presentation>"}));
    // Both numbers rise by one per slide: slide 3 has id 258 and rId4.
    const std::string three = write_presentation_xml(3, 9144000, 6858000);
    EXPECT_NE(
        three.find(
            R"(<p:sldIdLst><p:sldId id="256" r:id="rId2"/><p:sldId id="257" r:id="rId3"/><p:sldId id="258" r:id="rId4"/></p:sldIdLst><p:sldSz cx="9144000" cy="6858000"/><p:notesSz cx="9144000" cy="6858000"/>)"),
        std::string::npos)
        << three;
    // Without slides the list element stays, written as an empty pair of tags.
    EXPECT_NE(write_presentation_xml(0, 12192000, 6858000).find("<p:sldIdLst></p:sldIdLst>"),
              std::string::npos);
}

TEST(PptxWriteParts, SlideSizeStaysWithinWhatTheSchemaAllows) {
    // Each side is clamped on its own to 914400 through 51206400. 914399 goes up by one and
    // 51206401 down by one, while UINT64_MAX must end at the upper limit without wrapping round.
    const struct {
        uint64_t cx, cy;
        std::string_view sz;
    } cases[] = {
        {0, 0, R"(<p:sldSz cx="914400" cy="914400"/>)"},
        {914399, 51206401, R"(<p:sldSz cx="914400" cy="51206400"/>)"},
        {UINT64_MAX, 6858000, R"(<p:sldSz cx="51206400" cy="6858000"/>)"},
        {12192000, 6858000, R"(<p:sldSz cx="12192000" cy="6858000"/>)"},
    };
    for (const auto& c : cases) {
        // Here the raw sizes go straight to the XML function, so it has to clamp by itself and
        // cannot count on set_presentation_size having done so.
        EXPECT_NE(write_presentation_xml(1, c.cx, c.cy).find(c.sz), std::string::npos) << c.sz;
        PptxWriter w;
        // The setter clamps as well, so the model holds sizes in range before anything is written.
        w.set_presentation_size(c.cx, c.cy);
        EXPECT_GE(w.slide_cx, kMinSlideExtent);
        EXPECT_LE(w.slide_cy, kMaxSlideExtent);
    }
}

TEST(PptxWriteParts, MasterAndLayout) {
    EXPECT_EQ(
        write_slide_master_xml(),
        cat({kDecl, "<p:sldMaster", kNs, "><p:cSld><p:spTree>", kHeader, "</p:spTree></p:cSld>",
             R"(<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/>)",
             R"(<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst></p:sldMaster>)"}));
    // Builds one placeholder shape of the layout. The last three arguments are finished XML and go
    // in as they are, while id and name land inside attribute quotes.
    const auto placeholder = [](std::string_view id, std::string_view name, std::string_view ph,
                                std::string_view off, std::string_view ext) {
        return cat(
            {R"(<p:sp><p:nvSpPr><p:cNvPr id=")", id, R"(" name=")", name,
             R"("/><p:cNvSpPr><a:spLocks noGrp="1"/></p:cNvSpPr><p:nvPr>)", ph,
             "</p:nvPr></p:nvSpPr><p:spPr><a:xfrm>", off, ext,
             "</a:xfrm></p:spPr><p:txBody><a:bodyPr/><a:lstStyle/><a:p></a:p></p:txBody></p:sp>"});
    };
    // On the default slide the side margins are 914400 and the width is 10363200, which add up to
    // 12192000. The title ends at 685800 + 1143000 = 1828800, so the body at 1905000 starts 76200
    // below it. The layout's id 2147483649 in the master follows the master's own, as the two
    // kinds share one range of ids.
    EXPECT_EQ(write_slide_layout_xml(),
              cat({kDecl, "<p:sldLayout", kNs, R"( type="obj" preserve="1">)", "<p:cSld><p:spTree>",
                   kHeader,
                   placeholder("2", "Title 1", R"(<p:ph type="title"/>)",
                               R"(<a:off x="914400" y="685800"/>)",
                               R"(<a:ext cx="10363200" cy="1143000"/>)"),
                   placeholder("3", "Body 2", R"(<p:ph type="body" idx="1"/>)",
                               R"(<a:off x="914400" y="1905000"/>)",
                               R"(<a:ext cx="10363200" cy="4343400"/>)"),
                   "</p:spTree></p:cSld></p:sldLayout>"}));
    EXPECT_EQ(write_slide_layout_xml(), write_slide_layout_xml());
    // The theme is only probed for elements it must contain, so its other details can change
    // without touching this test.
    const std::string theme = write_theme_xml();
    for (std::string_view want : {"<a:clrScheme", "<a:fontScheme", "<a:fmtScheme", "<a:dk1>",
                                  "<a:folHlink>", "<a:bgFillStyleLst>"})
        EXPECT_NE(theme.find(want), std::string::npos) << want;
}

// The layout's placeholders on slides of other sizes: inside the slide, in the proportions of
// the default slide, and clamped like the slide size itself.
TEST(PptxWriteParts, LayoutPlaceholdersStayInsideEverySlideSize) {
    struct Case {
        uint64_t cx, cy;             // asked for
        uint64_t slide_cx, slide_cy; // as written in p:sldSz
    };
    const Case cases[] = {
        {12192000, 6858000, 12192000, 6858000},   // default 16:9
        {9144000, 6858000, 9144000, 6858000},     // 4:3
        {7559675, 10691495, 7559675, 10691495},   // A4 upright
        {7772400, 10058400, 7772400, 10058400},   // US letter upright
        {914400, 914400, 914400, 914400},         // the smallest slide
        {51206400, 51206400, 51206400, 51206400}, // the largest
        {100, 90000000, 914400, 51206400},        // out of range: clamped as the slide is
    };
    // The raw string needs its own delimiter because the pattern contains a closing bracket
    // followed by a quote, which would end a plain raw string early.
    const std::regex xfrm(R"re(<a:off x="(\d+)" y="(\d+)"/><a:ext cx="(\d+)" cy="(\d+)"/>)re");
    for (const Case& c : cases) {
        // The size asked for goes in unclamped, and the results are held against the clamped one.
        // For 100 by 90000000 the boxes must fit a slide of 914400 by 51206400.
        const std::string xml = write_slide_layout_xml(c.cx, c.cy);
        std::vector<std::array<uint64_t, 4>> boxes;
        // Each match is one placeholder, and its four groups are stored as x, y, width and height.
        // The title comes first, as the layout writes it first.
        for (auto it = std::sregex_iterator(xml.begin(), xml.end(), xfrm);
             it != std::sregex_iterator(); ++it)
            boxes.push_back({std::stoull((*it)[1]), std::stoull((*it)[2]), std::stoull((*it)[3]),
                             std::stoull((*it)[4])});
        // Fatal, because the references below index both boxes.
        ASSERT_EQ(boxes.size(), 2u) << c.cx << "x" << c.cy;
        const auto& title = boxes[0];
        const auto& body = boxes[1];
        for (const auto& b : boxes) {
            EXPECT_GT(b[0], 0u) << c.cx << "x" << c.cy;
            EXPECT_LE(b[0] + b[2], c.slide_cx) << c.cx << "x" << c.cy;
            EXPECT_LE(b[1] + b[3], c.slide_cy) << c.cx << "x" << c.cy;
            // Margins on both sides, the same width left and right.
            EXPECT_NEAR(double(b[0]), double(c.slide_cx - b[0] - b[2]), 2.0) << c.cx;
        }
        // The body sits under the title.
        EXPECT_GE(body[1], title[1] + title[3]) << c.cx << "x" << c.cy;
        // The shares are those of the default layout: 10363200 / 12192000 = 0.85 for the width and
        // 4343400 / 6858000 = 19/30 for the height. A 4:3 slide 9144000 wide therefore gets a body
        // 7772400 wide. The tolerance leaves room for rounding to whole units.
        EXPECT_NEAR(double(body[2]) / double(c.slide_cx), 0.85, 1e-6) << c.cx;
        EXPECT_NEAR(double(body[3]) / double(c.slide_cy), 19.0 / 30.0, 1e-6) << c.cy;
    }
    // The default size is what a layout written without one gets.
    EXPECT_EQ(write_slide_layout_xml(12192000, 6858000), write_slide_layout_xml());
}

TEST(PptxWriteParts, RunProperties) {
    SlideRun bold = run("b");
    bold.bold = true;
    SlideRun all = run("all");
    all.bold = all.italic = all.underline = all.strikethrough = true;
    // 10.125 points are 1012.5 hundredths, and the half rounds up to the 1013 expected below.
    all.font_size = 10.125;
    all.color = "FF0000";
    all.font_name = "Arial";
    SlideRun coloured = run("c");
    coloured.color = "00FF00";
    // A run with nothing set gets no a:rPr. As soon as one property is set the element appears
    // with lang and dirty, followed by only the properties in use. Attributes come first, then the
    // fill, then the typeface, an order the schema fixes for child elements.
    const struct {
        SlideRun r;
        std::string_view xml;
    } cases[] = {
        {run("plain"), "<a:r><a:t>plain</a:t></a:r>"},
        {bold, R"(<a:r><a:rPr lang="en-US" dirty="0" b="1"/><a:t>b</a:t></a:r>)"},
        {all,
         R"(<a:r><a:rPr lang="en-US" dirty="0" b="1" i="1" u="sng" strike="sngStrike" sz="1013"><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill><a:latin typeface="Arial"/></a:rPr><a:t>all</a:t></a:r>)"},
        {coloured,
         R"(<a:r><a:rPr lang="en-US" dirty="0"><a:solidFill><a:srgbClr val="00FF00"/></a:solidFill></a:rPr><a:t>c</a:t></a:r>)"},
    };
    for (const auto& c : cases) {
        // The run is passed as a span of one, and the empty paragraph properties add no a:pPr, so
        // only the run's own XML stands between the paragraph tags.
        const std::string p =
            fragment([&](auto& w) { write_rich_paragraph(w, std::span(&c.r, 1), {}); });
        EXPECT_EQ(p, cat({"<a:p>", c.xml, "</a:p>"}));
    }
    // The conversion alone, before any limit on run sizes. Negative numbers and NaN become 0, 5e9
    // points stop at the largest 32-bit value instead of overflowing, and 0.005 points, half a
    // hundredth, round up to 1.
    const std::pair<double, uint32_t> sizes[] = {{10.125, 1013},    {18, 1800},         {-3, 0},
                                                 {std::nan(""), 0}, {5e9, 4294967295u}, {0.005, 1}};
    for (const auto& [pt, h] : sizes) EXPECT_EQ(font_size_hundredths(pt), h) << pt;
}

// A run drawn through a tiny or a huge matrix still gets a size PowerPoint accepts (1 to 4,000
// points): one size outside that range makes readers that check the schema refuse the file.
TEST(PptxWriteParts, RunSizesStayWithinWhatTheSchemaAllows) {
    // In hundredths, 0.3 points would be 30 and is raised to 100, while 9000 points would be
    // 900000 and is lowered to 400000. The closing quote in each pattern keeps "100" from matching
    // the start of a longer number.
    const std::pair<double, std::string> cases[] = {
        {0.3, R"(sz="100")"}, {1, R"(sz="100")"}, {12, R"(sz="1200")"}, {9000, R"(sz="400000")"}};
    for (const auto& [points, want] : cases) {
        SlideRun r = run("x");
        r.font_size = points;
        const std::string p =
            fragment([&](auto& w) { write_rich_paragraph(w, std::span(&r, 1), {}); });
        EXPECT_NE(p.find(want), std::string::npos) << points << ": " << p;
    }
}

TEST(PptxWriteParts, ParagraphProperties) {
    // Space before comes first in the props, in hundredths of a point, then the alignment. Both
    // are optional: each is written only when set, and with neither set the a:pPr element is left
    // out altogether.
    const struct {
        SlideParagraphProps props;
        std::string_view xml;
    } cases[] = {
        {{std::nullopt, SlideAlignment::Justify}, R"(<a:p><a:pPr algn="just"/></a:p>)"},
        {{600, std::nullopt},
         R"(<a:p><a:pPr><a:spcBef><a:spcPts val="600"/></a:spcBef></a:pPr></a:p>)"},
        {{1200, SlideAlignment::Distributed},
         R"(<a:p><a:pPr algn="dist"><a:spcBef><a:spcPts val="1200"/></a:spcBef></a:pPr></a:p>)"},
        {{}, "<a:p></a:p>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fragment([&](auto& w) { write_rich_paragraph(w, {}, c.props); }), c.xml);
    // An empty bullet still writes its mark and a run with empty text. The three escaped bytes are
    // the bullet character U+2022 in UTF-8.
    EXPECT_EQ(fragment([](auto& w) { write_bullet_paragraph(w, ""); }),
              "<a:p><a:pPr><a:buChar char=\"\xE2\x80\xA2\"/></a:pPr><a:r><a:t></a:t></a:r></a:p>");
    // Both kinds of quote are escaped in text too, and a line feed stays a plain character inside
    // the run and does not become a break element.
    EXPECT_EQ(fragment([](auto& w) { write_plain_paragraph(w, "a & <b> 'c' \"d\"\ne"); }),
              "<a:p><a:r><a:t>a &amp; &lt;b&gt; &apos;c&apos; &quot;d&quot;\ne</a:t></a:r></a:p>");
    // Characters XML 1.0 forbids are left out of texts and attribute values.
    SlideRun r = run(std::string("x\x01y\0z", 5));
    // The text above is built with an explicit length of 5, since a bare literal would stop at its
    // null character and never put it to the test. In the font name the escape ends before the
    // "i", which is not a hex digit.
    r.font_name = "Ar\x1bial";
    EXPECT_EQ(
        fragment([&](auto& w) { write_rich_paragraph(w, std::span(&r, 1), {}); }),
        R"(<a:p><a:r><a:rPr lang="en-US" dirty="0"><a:latin typeface="Arial"/></a:rPr><a:t>xyz</a:t></a:r></a:p>)");
}

TEST(PptxWriteParts, TextBoxAndPictureShapes) {
    // The shape id is used for the name as well. Offsets are signed, so a box may start left of
    // the slide, and a box without runs still gets one empty paragraph. Wrapping is off and the
    // insets are zero, which puts the text right at the box's corner.
    EXPECT_EQ(
        fragment([](auto& w) { write_text_box_shape(w, 4, {}, -12700, 0, 100, 200); }),
        R"(<p:sp><p:nvSpPr><p:cNvPr id="4" name="TextBox 4"/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x="-12700" y="0"/><a:ext cx="100" cy="200"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr><p:txBody><a:bodyPr wrap="none" lIns="0" tIns="0" rIns="0" bIns="0"/><a:p></a:p></p:txBody></p:sp>)");
    // Picture extents are unsigned and go out as given, up to the largest 64-bit value, unlike the
    // slide size, which is clamped.
    EXPECT_EQ(
        fragment([](auto& w) { write_picture_shape(w, 6, "rId2", 1, -2, UINT64_MAX, 4); }),
        R"(<p:pic><p:nvPicPr><p:cNvPr id="6" name="Image 6"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed="rId2"/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr><a:xfrm><a:off x="1" y="-2"/><a:ext cx="18446744073709551615" cy="4"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr></p:pic>)");
}

TEST(PptxWriteParts, SlideShapeIdsAndOrder) {
    SlideWriter empty;
    // An empty slide has neither title nor body shape, just the group header.
    EXPECT_EQ(write_slide_xml(empty, {}), cat({kDecl, "<p:sld", kNs, "><p:cSld><p:spTree>", kHeader,
                                               "</p:spTree></p:cSld></p:sld>"}));

    SlideWriter s;
    s.title = "Hello";
    s.title_alignment = SlideAlignment::Center;
    s.add_image({1}, ImageKind::Png, 0, 0, 1, 1);
    // Bullets and plain text share the single body shape in the order they were added, so "after"
    // joins the bullets although a text box was added in between. Each text box becomes a shape of
    // its own.
    s.add_bullets({"one", "two"});
    s.add_rich_text_box({run("box 1")}, 0, 0, 10, 10);
    s.add_text("after");
    s.add_rich_text_box({run("box 2")}, 0, 0, 10, 10);
    // The caller supplies the relationship ids and positions of the pictures. rId2 is the first
    // one free, because a slide's layout holds rId1.
    const SlideImageRef refs[] = {{"rId2", 5, 6, 7, 8}};
    const std::string xml = write_slide_xml(s, refs);
    const std::string title = cat(
        {R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="Title 1"/><p:cNvSpPr><a:spLocks noGrp="1"/></p:cNvSpPr><p:nvPr><p:ph type="title"/></p:nvPr></p:nvSpPr><p:spPr/>)",
         R"(<p:txBody><a:bodyPr/><a:p><a:pPr algn="ctr"/><a:r><a:t>Hello</a:t></a:r></a:p></p:txBody></p:sp>)"});
    const std::string body = cat(
        {R"(<p:sp><p:nvSpPr><p:cNvPr id="3" name="Body 2"/><p:cNvSpPr><a:spLocks noGrp="1"/></p:cNvSpPr><p:nvPr><p:ph type="body" idx="1"/></p:nvPr></p:nvSpPr><p:spPr/>)",
         R"(<p:txBody><a:bodyPr><a:normAutofit/></a:bodyPr>)",
         "<a:p><a:pPr><a:buChar char=\"\xE2\x80\xA2\"/></a:pPr><a:r><a:t>one</a:t></a:r></a:p>",
         "<a:p><a:pPr><a:buChar char=\"\xE2\x80\xA2\"/></a:pPr><a:r><a:t>two</a:t></a:r></a:p>",
         "<a:p><a:r><a:t>after</a:t></a:r></a:p></p:txBody></p:sp>"});
    // One search over the joined pieces also proves that nothing stands between them. Ids run
    // title 2, body 3, then the first text box 4, whatever order the elements were added in.
    EXPECT_NE(xml.find(cat(
                  {kHeader, title, body, R"(<p:sp><p:nvSpPr><p:cNvPr id="4" name="TextBox 4"/>)"})),
              std::string::npos)
        << xml;
    EXPECT_LT(xml.find("TextBox 4"), xml.find("TextBox 5"));
    // Pictures are numbered after both text boxes, so the image gets id 6 although it was added
    // before them.
    EXPECT_LT(xml.find("TextBox 5"), xml.find(R"(<p:cNvPr id="6" name="Image 6"/>)"));
    EXPECT_TRUE(xml.ends_with("</p:pic></p:spTree></p:cSld></p:sld>"));

    // A picture beneath the text comes before every other shape, under the id it would have
    // had last; the one above the text keeps its place at the end.
    s.add_image({2}, ImageKind::Png, 0, 0, 1, 1);
    // The sixth field puts a picture beneath the text. It is left off for the second picture,
    // which therefore stays on top.
    const SlideImageRef layered[] = {{"rId2", 5, 6, 7, 8, true}, {"rId3", 1, 2, 3, 4}};
    const std::string lx = write_slide_xml(s, layered);
    EXPECT_NE(lx.find(cat({kHeader, R"(<p:pic><p:nvPicPr><p:cNvPr id="6" name="Image 6"/>)"})),
              std::string::npos)
        << lx;
    // The first and last place of the id must be the same, which means it occurs once. Moving the
    // picture to the front must not also leave a copy at the end.
    EXPECT_EQ(lx.find(R"(<p:cNvPr id="6")"), lx.rfind(R"(<p:cNvPr id="6")"));
    EXPECT_LT(lx.find("TextBox 5"), lx.find(R"(<p:cNvPr id="7" name="Image 7"/>)"));
    EXPECT_NE(lx.find(R"(r:embed="rId3")"), std::string::npos);

    // Without a title the first shape takes id 2; an empty bullet list still makes the body.
    SlideWriter t;
    t.add_rich_text_box({}, 0, 0, 1, 1);
    EXPECT_NE(write_slide_xml(t, {}).find(R"(<p:cNvPr id="2" name="TextBox 2"/>)"),
              std::string::npos);
    SlideWriter u;
    u.add_bullets({});
    // An empty title is still a title: its shape is written with an empty run and takes id 2,
    // which is why the body has id 3 below.
    u.title = "";
    const std::string ux = write_slide_xml(u, {});
    EXPECT_NE(ux.find("<a:p><a:r><a:t></a:t></a:r></a:p>"), std::string::npos);
    EXPECT_NE(ux.find(R"(<p:cNvPr id="3" name="Body 2"/>)"), std::string::npos);
    EXPECT_NE(ux.find("<a:bodyPr><a:normAutofit/></a:bodyPr></p:txBody>"), std::string::npos);
    // The writer adds no line breaks or indentation of its own.
    EXPECT_EQ(ux.find('\n'), std::string::npos);
}

} // namespace
