// Drawing parts, chart summaries and the entry-name arithmetic of the package reader.
#include <string>

#include <gtest/gtest.h>

#include "xlsx/drawing.hpp"
#include "core/xml.hpp"

using namespace office_kiln;
using namespace office_kiln::xlsx;

namespace {

// Opening tag of a drawing part, shared as text; code that appends anchors to it must also append
// the closing wsDr tag.
constexpr std::string_view kDrawingHead = R"(<xdr:wsDr xmlns:xdr="x" xmlns:a="a" xmlns:r="r">)";

TEST(XlsxDrawing, EntryNames) {
    // The relationships entry sits in a _rels folder beside its source, and .rels is added after
    // the full file name. A source without a folder still gets the _rels prefix.
    EXPECT_EQ(rels_entry_name("xl/worksheets/sheet1.xml"), "xl/worksheets/_rels/sheet1.xml.rels");
    EXPECT_EQ(rels_entry_name("sheet.xml"), "_rels/sheet.xml.rels");
    // Source entry, relationship target, expected entry. A relative target starts from the
    // source's folder: xl/worksheets plus ../drawings/drawing1.xml drops worksheets and gives
    // xl/drawings/drawing1.xml. A leading slash ignores that folder, dot and empty segments
    // vanish, and surplus .. segments stop at the package root: the fourth case climbs four levels
    // from a folder two deep.
    const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
        {"xl/worksheets/sheet1.xml", "../drawings/drawing1.xml", "xl/drawings/drawing1.xml"},
        {"xl/worksheets/sheet1.xml", "/xl/media/image1.png", "xl/media/image1.png"},
        {"xl/worksheets/sheet1.xml", "//xl/media/a.png", "xl/media/a.png"},
        {"xl/drawings/drawing1.xml", "./../../../../media//x.png", "media/x.png"},
        {"sheet.xml", "a/./b.xml", "a/b.xml"},
        {"/lead.xml", "b.xml", "b.xml"},
    };
    for (auto [source, target, want] : cases)
        EXPECT_EQ(resolve_entry_target(source, target), want) << source << " + " << target;
    // Colour, style and relationship entries live under the same charts folder, so the folder
    // alone must not be enough to call an entry a chart.
    EXPECT_TRUE(is_chart_entry_name("xl/charts/chart2.xml"));
    EXPECT_FALSE(is_chart_entry_name("xl/charts/colors1.xml"));
    EXPECT_FALSE(is_chart_entry_name("xl/charts/style1.xml"));
    EXPECT_FALSE(is_chart_entry_name("xl/charts/_rels/chart2.xml.rels"));
    // The extension is matched without regard to case but the folder is not: font1.TTF passes
    // while XL/fonts fails.
    EXPECT_TRUE(is_font_entry_name("xl/fonts/font1.TTF"));
    EXPECT_TRUE(is_font_entry_name("xl/fonts/a.otf"));
    EXPECT_FALSE(is_font_entry_name("xl/fonts/font1.odttf"));
    EXPECT_FALSE(is_font_entry_name("XL/fonts/font1.ttf"));
}

TEST(XlsxDrawing, PicturesAndTextBoxes) {
    auto d = parse_drawing_xml(
        std::string(kDrawingHead) +
        // An absolute anchor takes its position from xdr:pos.
        R"(<xdr:absoluteAnchor><xdr:pos x="100" y="200"/><xdr:ext cx="300" cy="400"/>)"
        R"(<xdr:pic><xdr:nvPicPr><xdr:cNvPr id="2" name="P" descr="Logo &amp; mark"/></xdr:nvPicPr>)"
        R"(<xdr:blipFill><a:blip r:embed="rId1"/></xdr:blipFill><xdr:spPr><a:xfrm><a:off x="5" y="6"/>)"
        R"(<a:ext cx="300" cy="400"/></a:xfrm></xdr:spPr></xdr:pic><xdr:clientData/></xdr:absoluteAnchor>)"
        // Cell anchors leave the position at 0, 0; a blip with children still names its image.
        R"(<xdr:twoCellAnchor><xdr:from><xdr:col>1</xdr:col></xdr:from><xdr:pic>)"
        R"(<xdr:blipFill><a:blip xmlns:r="r" r:embed="rId2" cstate="print"><a:extLst><a:ext uri="{x}"/></a:extLst></a:blip></xdr:blipFill>)"
        R"(<a:xfrm><a:off x="9" y="9"/><a:ext cx="7" cy="bad"/></a:xfrm></xdr:pic></xdr:twoCellAnchor>)"
        R"(<xdr:oneCellAnchor><xdr:pic><a:blip/></xdr:pic></xdr:oneCellAnchor>)"
        R"(<xdr:twoCellAnchor><xdr:sp><xdr:txBody><a:p><a:r><a:rPr b="1" sz="1400"><a:solidFill><a:srgbClr val="ff0000"/></a:solidFill><a:latin typeface="Arial"/></a:rPr>)"
        R"(<a:t>Hello</a:t></a:r><a:r><a:rPr i="true" sz="x"/><a:t xml:space="preserve"> World</a:t></a:r></a:p>)"
        R"(<a:p><a:r><a:t>&lt;2&gt;</a:t></a:r></a:p></xdr:txBody></xdr:sp></xdr:twoCellAnchor>)"
        R"(<xdr:twoCellAnchor><xdr:sp><xdr:txBody><a:p><a:r><a:t></a:t></a:r></a:p></xdr:txBody></xdr:sp></xdr:twoCellAnchor>)"
        R"(<xdr:twoCellAnchor><xdr:graphicFrame><a:off x="1" y="2"/></xdr:graphicFrame></xdr:twoCellAnchor>)"
        "</xdr:wsDr>");
    ASSERT_TRUE(d) << d.error().message();
    // Three pic elements go in and two come out, because a blip that names no image yields no
    // picture.
    ASSERT_EQ(d->pictures.size(), 2u);
    // The position 100, 200 comes from the anchor; the shape's own offset 5, 6 must not replace
    // it.
    EXPECT_EQ(d->pictures[0], (DrawingPicture{"rId1", "Logo & mark", 100, 200, 300, 400}));
    // The unreadable height becomes 0 instead of failing the whole drawing, and a picture without
    // a description keeps an unset one rather than an empty string.
    EXPECT_EQ(d->pictures[1], (DrawingPicture{"rId2", std::nullopt, 0, 0, 7, 0}));
    // The text box whose run is empty leaves no shape, and neither does the graphic frame.
    ASSERT_EQ(d->text_shapes.size(), 1u);
    const DrawingTextShape& t = d->text_shapes[0];
    // Runs and paragraphs are joined with nothing between them. The look is gathered over the
    // whole box: bold comes from the first run and italic from the second. Size is given in
    // hundredths of a point, so 1400 becomes 14, and the second run's unreadable size does not
    // disturb it.
    EXPECT_EQ(t.text, "Hello World<2>");
    EXPECT_EQ(t.font, "Arial");
    EXPECT_EQ(t.color, "FF0000");
    EXPECT_EQ(t.size, 14.0f);
    EXPECT_TRUE(t.bold);
    EXPECT_TRUE(t.italic);

    // An unquoted attribute value has its own error kind, while end tags that match no open
    // element are reported as plain XML errors.
    EXPECT_EQ(parse_drawing_xml("<wsDr><absoluteAnchor><pic><blip r:embed=x/>").error().kind(),
              CoreError::Kind::XmlAttribute);
    EXPECT_EQ(parse_drawing_xml("<wsDr></absoluteAnchor></wsDr></x>").error().kind(),
              CoreError::Kind::Xml);
}

TEST(XlsxDrawing, EmbedAttribute) {
    // The result has two layers: the outer one fails on malformed attributes, the inner one is
    // unset when the tag has no embed attribute. The dereferences below open the outer layer only.
    auto embed = [](std::string_view tag) {
        core::xml::Reader r(tag);
        auto ev = r.next();
        return core::xml::find_embed_attr(ev->tag());
    };
    // The attribute is found by its name after the prefix, so x:embed matches and r:link is passed
    // over; its entities are decoded.
    EXPECT_EQ(*embed(R"(<a:blip r:link="l" x:embed="rId&amp;3"/>)"), "rId&3");
    EXPECT_EQ(*embed(R"(<a:blip embed="e"/>)"), "e");
    EXPECT_EQ(*embed(R"(<a:blip embedded="e"/>)"), std::nullopt);
    // The attribute without a value comes before embed, so the lookup must fail even though embed
    // itself is well formed.
    EXPECT_FALSE(embed(R"(<a:blip bad r:embed="e"/>)"));
}

TEST(XlsxChart, SummaryLines) {
    const std::string bar =
        R"(<c:chartSpace xmlns:c="c" xmlns:a="a"><c:chart>)"
        R"(<c:title><c:tx><c:rich><a:p><a:r><a:t>Sales</a:t></a:r></a:p></c:rich></c:tx></c:title>)"
        R"(<c:plotArea><c:barChart><c:ser><c:tx><c:strRef><c:strCache><c:pt idx="0"><c:v>2024</c:v></c:pt></c:strCache></c:strRef></c:tx>)"
        R"(<c:cat><c:strRef><c:strCache><c:pt><c:v>Q1</c:v></c:pt><c:pt><c:v> Q2 </c:v></c:pt></c:strCache></c:strRef></c:cat>)"
        R"(<c:val><c:numRef><c:numCache><c:pt><c:v>10</c:v></c:pt><c:pt><c:v>20</c:v></c:pt></c:numCache></c:numRef></c:val></c:ser>)"
        R"(<c:ser><c:cat><c:strRef><c:strCache><c:pt><c:v>other</c:v></c:pt></c:strCache></c:strRef></c:cat></c:ser></c:barChart>)"
        R"(<c:valAx><c:title><c:tx><c:rich><a:p><a:r><a:t>Euro &amp; cents</a:t></a:r></a:p></c:rich></c:tx></c:title></c:valAx>)"
        R"(</c:plotArea></c:chart></c:chartSpace>)";
    // The axis title joins the chart title on one line. Categories come from the first series, so
    // "other" does not appear, and " Q2 " loses its spaces. The second series has no name and is
    // called by its position; having no values, it goes to the closing Series line.
    EXPECT_EQ(
        chart_xml_to_text(bar),
        "Title: Sales \u2014 Euro & cents\nCategories: Q1, Q2\n2024: 10, 20\nSeries: Series 2");

    const std::string scatter =
        R"(<c:chartSpace xmlns:c="c"><c:scatterChart><c:ser><c:tx><c:v>Pts</c:v></c:tx>)"
        R"(<c:xVal><c:numLit><c:pt><c:v>1</c:v></c:pt></c:numLit></c:xVal><c:yVal><c:numLit><c:pt><c:v>2</c:v></c:pt></c:numLit></c:yVal></c:ser>)"
        R"(</c:scatterChart></c:chartSpace>)";
    // The x and y points of a scatter series are not listed, which leaves its name alone.
    EXPECT_EQ(chart_xml_to_text(scatter), "Series: Pts");
    EXPECT_EQ(chart_xml_to_text("<c:chartSpace/>"), "");
    // What was read before an XML error counts.
    EXPECT_EQ(
        chart_xml_to_text(
            R"(<c:chart><c:title><a:t>Half</a:t></c:title><c:ser><c:val><c:v>1</c:v></c:val></c:ser><c:x)"),
        "Title: Half\nSeries 1: 1");
}

} // namespace
