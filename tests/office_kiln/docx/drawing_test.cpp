/*
 * Checks what the DOCX reader makes of a w:drawing: a picture, a simple shape, or nothing at all.
 * Each test writes a drawing fragment and passes it to drawings_of(), which wraps it in a
 * paragraph and run, parses it through parse_blocks() and collects the DocxDrawing items of that
 * run. Tests for pictures take their graphic from picture(), while the shape test builds its own
 * around varying shape properties. An empty result means that the run was read but the drawing was
 * dropped, which several tests expect.
 */
#include "docx/drawing.hpp"

#include <gtest/gtest.h>

#include "docx/document.hpp"
#include "docx_fixture.hpp"

using namespace office_kiln;
using namespace office_kiln::docx;

namespace {

// The drawings of a run holding `drawing_xml`.
std::vector<DocxDrawing> drawings_of(std::string_view drawing_xml) {
    auto b = parse_blocks(
        docx_test::header_xml("<w:p><w:r>" + std::string(drawing_xml) + "</w:r></w:p>"));
    // This check does not stop the function, so the early return below is what keeps a failed
    // parse from being dereferenced.
    EXPECT_TRUE(b.has_value()) << (b ? "" : b.error().message());
    std::vector<DocxDrawing> out;
    if (!b) return out;
    // The run must be present even when its drawing is dropped: at() throws on an empty paragraph,
    // and std::get throws if the first item is not a run.
    for (const auto& c : std::get<DocxRun>((*b).at(0).paragraph()->content.at(0)).content)
        if (auto* d = std::get_if<DocxDrawing>(&c)) out.push_back(*d);
    return out;
}

// The blip has a child and a separate end tag, so the relationship id has to be taken from a start
// tag and not just from a self-closing element.
std::string picture(std::string_view embed) {
    return R"(<a:graphic><a:graphicData uri="pic"><pic:pic><pic:nvPicPr/><pic:blipFill>)"
           R"(<a:blip r:embed=")" +
           std::string(embed) +
           R"("><a:extLst/></a:blip></pic:blipFill></pic:pic></a:graphicData></a:graphic>)";
}

TEST(DocxDrawing, InlinePicture) {
    auto d = drawings_of(R"(<w:drawing><wp:inline distT="0"><wp:extent cx="914400" cy="457200"/>)"
                         R"(<wp:effectExtent l="0"/><wp:docPr id="1" name="P" descr="Logo"/>)"
                         R"(<wp:docPr id="1" descr="Tom &amp; &quot;Jerry&quot;&#10;"/>)" +
                         picture("rId7") + "</wp:inline></w:drawing>");
    // A fatal check, because the lines below index d[0].
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].image_rel_id, "rId7");
    // Extents stay in EMUs, 914400 to the inch, so this picture is 1 inch wide and half an inch
    // high.
    EXPECT_EQ(d[0].cx, 914400);
    EXPECT_EQ(d[0].cy, 457200);
    EXPECT_EQ(d[0].description, "Tom & \"Jerry\"\n"); // the last w:docPr wins, decoded
    EXPECT_TRUE(d[0].is_inline);
    EXPECT_FALSE(d[0].position.has_value());
    EXPECT_FALSE(d[0].shape.has_value());
}

TEST(DocxDrawing, AnchorPositions) {
    auto d = drawings_of(
        R"(<w:drawing><wp:anchor behindDoc="0"><wp:simplePos x="0" y="0"/>)"
        R"(<wp:positionH relativeFrom="column"><wp:posOffset> 914400 </wp:posOffset></wp:positionH>)"
        R"(<wp:positionV relativeFrom="insideMargin"><wp:align>top</wp:align></wp:positionV>)"
        R"(<wp:extent cx="x" /><wp:docPr id="2"/>)" +
        picture("rId8") + "</wp:anchor></w:drawing>");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_FALSE(d[0].is_inline);
    EXPECT_EQ(d[0].cx, 0);
    // The padded offset is trimmed to 914400, while the vertical alignment carries no offset and
    // counts as 0. The unreadable cx gave 0 instead of failing the read, and insideMargin falls
    // under Margin.
    EXPECT_EQ(d[0].position,
              (DocxDrawingPosition{914400, 0, DocxRelativeFrom::Column, DocxRelativeFrom::Margin}));

    auto aligned = drawings_of(
        R"(<w:drawing><wp:anchor><wp:positionH relativeFrom="Page"><wp:align>left</wp:align></wp:positionH>)"
        R"(<wp:positionV><wp:posOffset>nope</wp:posOffset></wp:positionV>)" +
        picture("rId8") + "</wp:anchor></w:drawing>");
    ASSERT_EQ(aligned.size(), 1u);
    // Neither axis gives a number here, one being aligned and the other holding "nope", so no
    // position is set at all, unlike above where one readable offset was enough.
    EXPECT_FALSE(aligned[0].position.has_value());
}

TEST(DocxDrawing, Shapes) {
    // Wraps shape properties in an anchor with just a vertical offset. The text box holds a
    // paragraph of its own, which the reader must get past without losing the outer one.
    auto shape = [](std::string_view sp_pr) {
        return R"(<w:drawing><wp:anchor><wp:positionV relativeFrom="paragraph"><wp:posOffset>-5</wp:posOffset></wp:positionV>)"
               R"(<a:graphic><a:graphicData><wps:wsp><wps:cNvSpPr/><wps:spPr>)" +
               std::string(sp_pr) +
               R"(</wps:spPr><wps:txbx><w:txbxContent><w:p/></w:txbxContent></wps:txbx></wps:wsp>)"
               R"(</a:graphicData></a:graphic></wp:anchor></w:drawing>)";
    };
    auto rect = drawings_of(shape(
        R"(<a:xfrm/><a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:solidFill><a:srgbClr val="ff0000"><a:alpha val="5"/></a:srgbClr></a:solidFill>)"
        R"(<a:ln w="12700"><a:noFill/></a:ln>)"));
    ASSERT_EQ(rect.size(), 1u);
    // Lower-case hex is accepted and the alpha child is ignored. The a:noFill belongs to the
    // outline, so it leaves the red fill alone and the outline gets a width of 12700 but no
    // colour.
    EXPECT_EQ(rect[0].shape,
              (DocxShape{DocxShapeGeometry::Rect, core::Rgb{255, 0, 0}, std::nullopt, 12700}));
    EXPECT_EQ(rect[0].image_rel_id, "");
    // With no wp:positionH, the horizontal part falls back to offset 0 from the page.
    EXPECT_EQ(rect[0].position,
              (DocxDrawingPosition{0, -5, DocxRelativeFrom::Page, DocxRelativeFrom::Paragraph}));

    auto line = drawings_of(shape(
        R"(<a:prstGeom prst="straightConnector1"/><a:solidFill><a:schemeClr val="accent1"/></a:solidFill>)"
        R"(<a:ln w="wide"><a:solidFill><a:srgbClr val="00FF00"/></a:solidFill></a:ln>)"));
    ASSERT_EQ(line.size(), 1u);
    // A connector counts as a line. The scheme colour gives no fill, the green inside a:ln goes to
    // the outline and not the fill, and the width "wide" is left unset.
    EXPECT_EQ(line[0].shape, (DocxShape{DocxShapeGeometry::Line, std::nullopt, core::Rgb{0, 255, 0},
                                        std::nullopt}));

    // An unsupported geometry drops the whole drawing. So does the next case, which names no
    // geometry and whose colour has five digits instead of six.
    EXPECT_TRUE(drawings_of(shape(R"(<a:prstGeom prst="ellipse"/>)")).empty());
    EXPECT_TRUE(
        drawings_of(shape(R"(<a:solidFill><a:srgbClr val="FF000"/></a:solidFill>)")).empty());
}

TEST(DocxDrawing, GroupsCanvasesAndSecondFrames) {
    // A group shape is passed over whole, however deep it nests.
    std::string group = "<wpg:wgp>";
    // The levels are opened and closed in equal number to keep the XML balanced. The wpg prefix is
    // not declared in kNamespaces, yet the parse is expected to succeed.
    for (int i = 0; i < 5000; ++i) group += "<wpg:grpSp>";
    for (int i = 0; i < 5000; ++i) group += "</wpg:grpSp>";
    group += "</wpg:wgp>";
    EXPECT_TRUE(drawings_of("<w:drawing><wp:inline><a:graphic><a:graphicData>" + group +
                            "</a:graphicData></a:graphic></wp:inline></w:drawing>")
                    .empty());
    // The last frame of a w:drawing decides, even when it gives nothing.
    EXPECT_TRUE(drawings_of("<w:drawing><wp:anchor>" + picture("rId1") +
                            "</wp:anchor><wp:anchor></wp:anchor></w:drawing>")
                    .empty());
}

} // namespace
