/*
 * Runs short hand-written shape tree fragments through parse_shape_tree and compares the
 * SlideShape values that come back with expected ones. Most checks wrap a fragment in a p:spTree
 * element, move a reader past its start tag, parse, and then unpack the variant of a shape by its
 * expected kind. Table-driven tests do this for one shape per row, while the others build a whole
 * tree to look at order, nesting, shared image buffers or errors. Together they pin down which bad
 * values fall back to a default and which fail the whole parse.
 */
#include "pptx/shape_tree.hpp"

#include <gtest/gtest.h>

#include "office_kiln/pptx/deck_builder.hpp"

using namespace office_kiln;
using namespace office_kiln::pptx;

namespace {

// Parses inner as the content of a p:spTree. The parser expects a reader already past the tree's
// start tag, so the wrapper element is consumed first. The XML string dies on return while the
// tests go on reading the result, so the shapes may not point into it.
CoreResult<std::vector<SlideShape>> tree_of(std::string_view inner,
                                            const SlideImageMap& images = {},
                                            const core::Relationships& rels = {}) {
    const std::string xml = fmt::format("<p:spTree {}>{}</p:spTree>", kiln_test::pptx::kNs, inner);
    auto reader = kiln_test::pptx::reader_after_first_start(xml);
    return parse_shape_tree(reader, rels, images);
}

// std::get throws std::bad_variant_access when the shape is of another kind, so a wrong kind fails
// the test at that point. The reference points into s, which must outlive it.
template <class T> const T& as(const SlideShape& s) {
    return std::get<T>(s.value);
}

// The only shape of a tree holding one shape.
SlideShape only_shape(std::string_view inner, const SlideImageMap& images = {}) {
    auto tree = tree_of(inner, images);
    // gtest's ASSERT macros return void and cannot be used in a function that returns a value.
    // These checks therefore record the failure and carry on, and the return below guards against
    // an error or a wrong count by giving a default shape.
    EXPECT_TRUE(tree) << tree.error().message();
    EXPECT_EQ(tree ? tree->size() : 0, 1u) << inner;
    return tree && tree->size() == 1 ? (*tree)[0] : SlideShape{};
}

// Builds the nesting with loops, so that a depth of 100000 costs the test itself no call stack.
// The groups carry no properties of their own; the one shape in the middle is named so that a
// caller can tell it reached the bottom.
std::string nested_groups(int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "<p:grpSp>";
    s += R"(<p:sp><p:nvSpPr><p:cNvPr id="9" name="deep"/></p:nvSpPr></p:sp>)";
    for (int i = 0; i < levels; ++i) s += "</p:grpSp>";
    return s;
}

} // namespace

// The fragment mixes shapes that count with content that must leave no trace: the tree's own group
// properties, a self-closed p:sp, an mc:AlternateContent with both its branches, and a p:sp inside
// p:extLst.
TEST(PptxShapeTree, KindsOrderAndSkippedContent) {
    auto tree = tree_of(
        R"(<p:nvGrpSpPr><p:cNvPr id="1" name=""/></p:nvGrpSpPr><p:grpSpPr/>)" +
        kiln_test::pptx::text_shape(2, kiln_test::pptx::para("box")) +
        R"(<p:sp/>)"
        R"(<p:grpSp><p:nvGrpSpPr><p:cNvPr id="3" name="G"/></p:nvGrpSpPr>)"
        R"(<p:grpSpPr><a:xfrm><a:off x="10" y="20"/><a:ext cx="30" cy="40"/>)"
        R"(<a:chOff x="1" y="2"/><a:chExt cx="3" cy="4"/></a:xfrm></p:grpSpPr>)"
        R"(<p:pic><p:nvPicPr><p:cNvPr id="4" name="P1"/></p:nvPicPr></p:pic>)"
        R"(<p:pic><p:nvPicPr><p:cNvPr id="5" name="P2"/></p:nvPicPr></p:pic></p:grpSp>)"
        R"(<mc:AlternateContent xmlns:mc="m"><mc:Choice Requires="x"><p:sp><p:txBody><a:p><a:r>)"
        R"(<a:t>choice</a:t></a:r></a:p></p:txBody></p:sp></mc:Choice><mc:Fallback><p:sp/>)"
        R"(</mc:Fallback></mc:AlternateContent>)"
        R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="6" name="T"/></p:nvGraphicFramePr>)"
        R"(</p:graphicFrame><p:cxnSp><p:nvCxnSpPr><p:cNvPr id="7" name="C" descr="d"/>)"
        R"(</p:nvCxnSpPr><p:spPr><a:xfrm><a:off x="1" y="1"/></a:xfrm></p:spPr><p:style/>)"
        R"(</p:cxnSp><p:sp></p:sp><p:extLst><p:ext><p:sp/></p:ext></p:extLst>)");
    ASSERT_TRUE(tree) << tree.error().message();
    // The five are the text box, the group, the graphic frame, the connector and the p:sp written
    // with an end tag. The group's two pictures count as its children, not here.
    ASSERT_EQ(tree->size(), 5u);
    EXPECT_EQ(as<SlideShape::Shape>((*tree)[0]).id, 2u);
    const auto& group = as<SlideShape::Group>((*tree)[1]);
    EXPECT_EQ(group.id, 3u);
    EXPECT_EQ(group.name, "G");
    EXPECT_EQ(group.xfrm, (ShapeTransform{10, 20, 30, 40}));
    // a:chOff and a:chExt give the coordinate space the children are placed in, kept apart from
    // the group's own position and size.
    EXPECT_EQ(group.child_frame, (ShapeTransform{1, 2, 3, 4}));
    ASSERT_EQ(group.children.size(), 2u);
    EXPECT_EQ(as<SlideShape::Picture>(group.children[0]).name, "P1");
    EXPECT_EQ(as<SlideShape::Picture>(group.children[1]).name, "P2");
    EXPECT_EQ(as<SlideShape::GraphicFrame>((*tree)[2]).name, "T");
    const auto& connector = as<SlideShape::Connector>((*tree)[3]);
    EXPECT_EQ(connector.id, 7u);
    // The connector has an a:off but no a:ext, so its size reads as zero while the transform
    // itself is present.
    EXPECT_EQ(connector.xfrm, (ShapeTransform{1, 1, 0, 0}));
    EXPECT_EQ(as<SlideShape::Shape>((*tree)[4]), SlideShape::Shape{}); // bare p:sp: all defaults
}

// Ids are unsigned 32-bit: a leading plus is accepted, while a minus, a fraction, an empty value
// or 4294967296 (one past the maximum) reads as 0 without failing the shape.
TEST(PptxShapeTree, IdentityAndPlaceholders) {
    struct Case {
        std::string_view nv;
        uint32_t id;
        std::string_view name;
        std::optional<std::string> descr;
        // Empty when no placeholder was read. Placeholder{} is different: a p:ph was there, but
        // with no type and no readable index, as in the idx="x" row. The p:ph written with an end
        // tag and content gives none.
        std::optional<Placeholder> ph;
    };
    const Case cases[] = {
        {R"(<p:cNvPr id="7" name="Title 1"/><p:nvPr><p:ph type="title"/></p:nvPr>)",
         7,
         "Title 1",
         {},
         Placeholder{"title", {}}},
        {R"(<p:cNvPr id="+7" name="A &amp; B" descr="x &lt; y"/><p:nvPr><p:ph idx="1"/></p:nvPr>)",
         7, "A & B", "x < y", Placeholder{{}, 1}},
        {R"(<p:cNvPr id="-7"/><p:nvPr><p:ph idx="x"/></p:nvPr>)", 0, "", {}, Placeholder{}},
        {R"(<p:cNvPr id="7.0"/><p:nvPr><p:ph type="body"><p:extLst/></p:ph></p:nvPr>)",
         0,
         "",
         {},
         {}},
        {R"(<p:cNvPr id=""/>)", 0, "", {}, {}},
        {R"(<p:cNvPr id="4294967296"/>)", 0, "", {}, {}},
        {R"(<p:cNvPr id="4294967295" name="n" descr="alt"><a:hlinkClick r:id="rId1"/></p:cNvPr>)",
         4294967295u,
         "n",
         "alt",
         {}},
        // A later cNvPr replaces the earlier one, an absent descr included.
        {R"(<p:cNvPr id="1" name="a" descr="d"/><p:cNvPr id="2"/>)", 2, "", {}, {}},
        // A name whose references do not decode is kept as written.
        {R"(<p:cNvPr id="3" name="R&D"/>)", 3, "R&D", {}, {}},
    };
    for (const Case& c : cases) {
        const SlideShape s = only_shape(fmt::format("<p:sp><p:nvSpPr>{}</p:nvSpPr></p:sp>", c.nv));
        const auto& shape = as<SlideShape::Shape>(s);
        EXPECT_EQ(shape.id, c.id) << c.nv;
        EXPECT_EQ(shape.name, c.name) << c.nv;
        EXPECT_EQ(shape.descr, c.descr) << c.nv;
        EXPECT_EQ(shape.placeholder, c.ph) << c.nv;
    }
    // A picture reads its descr but never a placeholder.
    const SlideShape s = only_shape(
        R"(<p:pic><p:nvPicPr><p:cNvPr id="4" name="Pic" descr="A &#x2014; B">)"
        R"(<a:hlinkClick r:id="rId1"/></p:cNvPr><p:nvPr><p:ph type="pic"/></p:nvPr></p:nvPicPr></p:pic>)");
    const auto& pic = as<SlideShape::Picture>(s);
    EXPECT_EQ(pic.id, 4u);
    // The reference &#x2014; decodes to the three UTF-8 bytes E2 80 94. The p:cNvPr here has a
    // child element, which does not stop its attributes from being read.
    EXPECT_EQ(pic.descr, "A \xE2\x80\x94 B");
}

// Expected values are offset x and y, size cx and cy, turn, then the horizontal and vertical
// flips. Turns are in 60000ths of a degree, so a full turn is 21600000.
TEST(PptxShapeTree, Transforms) {
    // Turns wrap by remainder: -5400000 + 21600000 = 16200000, and 27000000 - 21600000 = 5400000.
    // INT64_MIN leaves a remainder of -4375808, and adding one turn gives 17224192. It must be
    // reduced before any negation, as its positive counterpart does not fit in 64 bits. An
    // unreadable or overflowing coordinate becomes 0 on its own, whereas a missing or empty a:xfrm
    // gives no transform at all.
    const std::pair<std::string_view, std::optional<ShapeTransform>> cases[] = {
        {R"(<a:xfrm rot="5400000" flipH="1"><a:off x="-5" y="+10"/><a:ext cx="7" cy="8"/></a:xfrm>)",
         ShapeTransform{-5, 10, 7, 8, 5400000, true, false}},
        // Turns are brought within one full turn, either way round; an unreadable one is none.
        {R"(<a:xfrm rot="-5400000" flipV="true"><a:off x="1" y="2"/></a:xfrm>)",
         ShapeTransform{1, 2, 0, 0, 16200000, false, true}},
        {R"(<a:xfrm rot="27000000" flipV="0"><a:off x="1" y="2"/></a:xfrm>)",
         ShapeTransform{1, 2, 0, 0, 5400000, false, false}},
        {R"(<a:xfrm rot="-9223372036854775808"><a:off x="1" y="2"/></a:xfrm>)",
         ShapeTransform{1, 2, 0, 0, 17224192, false, false}},
        {R"(<a:xfrm rot="ninety"><a:off x="1" y="2"/></a:xfrm>)", ShapeTransform{1, 2, 0, 0}},
        {R"(<a:xfrm><a:off x="1.5" y="2"/></a:xfrm>)", ShapeTransform{0, 2, 0, 0}},
        {R"(<a:xfrm><a:ext cx="5" cy="6"/></a:xfrm>)", ShapeTransform{0, 0, 5, 6}},
        {R"(<a:prstGeom prst="rect"/>)", {}},
        {R"(<a:xfrm/>)", {}},
        {R"(<a:xfrm><a:off x="9223372036854775807" y="-9223372036854775808"/></a:xfrm>)",
         ShapeTransform{INT64_MAX, INT64_MIN, 0, 0}},
        {R"(<a:xfrm><a:off x="9223372036854775808" y="1e3"/></a:xfrm>)",
         ShapeTransform{0, 0, 0, 0}},
        // An a:off written with an end tag ends the transform there; the a:ext after it is
        // not read.
        {R"(<a:xfrm><a:off x="1" y="2"></a:off><a:ext cx="5" cy="6"/></a:xfrm>)",
         ShapeTransform{1, 2, 0, 0}},
        // Geometry and fills are read through: a transform after them still counts.
        {R"(<a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:xfrm><a:off x="3" y="4"/></a:xfrm>)",
         ShapeTransform{3, 4, 0, 0}},
    };
    for (const auto& [sp_pr, want] : cases) {
        const SlideShape s = only_shape(fmt::format("<p:sp><p:spPr>{}</p:spPr></p:sp>", sp_pr));
        EXPECT_EQ(as<SlideShape::Shape>(s).xfrm, want) << sp_pr;
    }
}

// The way a shape's lines run: turned by its body's vert, and each paragraph's own direction.
TEST(PptxShapeTree, VerticalBodiesAndRightToLeftParagraphs) {
    // A quarter turn is 90 * 60000 = 5400000 and three quarters are 270 * 60000 = 16200000. Values
    // outside the vertical kinds tested here, and a missing a:bodyPr, leave the text unturned.
    const std::pair<std::string_view, int32_t> verts[] = {
        {"<a:bodyPr/>", 0},
        {R"(<a:bodyPr vert="horz"/>)", 0},
        {R"(<a:bodyPr vert="vert" anchor="t"></a:bodyPr>)", 5400000},
        {R"(<a:bodyPr vert="eaVert"/>)", 5400000},
        {R"(<a:bodyPr vert="vert270"/>)", 16200000},
        {R"(<a:bodyPr vert="wordArtVert"/>)", 0},
        {"", 0},
    };
    for (const auto& [body_pr, want] : verts) {
        const SlideShape s = only_shape(fmt::format(
            "<p:sp><p:txBody>{}<a:p><a:r><a:t>x</a:t></a:r></a:p></p:txBody></p:sp>", body_pr));
        EXPECT_EQ(as<SlideShape::Shape>(s).text_rot, want) << body_pr;
        // Stops before the dereference below. The text check then shows that a:bodyPr, self-closed
        // or with an end tag, does not swallow the paragraph after it.
        ASSERT_TRUE(as<SlideShape::Shape>(s).text_body) << body_pr;
        EXPECT_EQ(text_body_plain_text(*as<SlideShape::Shape>(s).text_body), "x") << body_pr;
    }
    const SlideShape s = only_shape(
        R"(<p:sp><p:txBody><a:bodyPr/><a:p><a:pPr rtl="1" algn="r"/><a:r><a:t>a</a:t></a:r></a:p>)"
        R"(<a:p><a:pPr rtl="0"/><a:r><a:t>b</a:t></a:r></a:p><a:p><a:r><a:t>c</a:t></a:r></a:p>)"
        R"(</p:txBody></p:sp>)");
    const auto& body = *as<SlideShape::Shape>(s).text_body;
    ASSERT_EQ(body.size(), 3u);
    EXPECT_TRUE(body[0].rtl);
    EXPECT_EQ(body[0].alignment, SlideAlignment::Right);
    // An explicit rtl="0" and a paragraph with no a:pPr both read as left to right, and the first
    // paragraph's direction does not carry over to them.
    EXPECT_FALSE(body[1].rtl);
    EXPECT_FALSE(body[2].rtl);
}

TEST(PptxShapeTree, FillAndOutlineOfTheShapesOwnProperties) {
    const core::Rgb amber{0xFF, 0xC0, 0x00}, navy{0x11, 0x22, 0x33};
    // Sets the fields by name, so a row states just what differs from an empty ShapePaint. no_fill
    // and no_line mean that a:noFill was written, which is not the same as no colour having been
    // read.
    auto paint = [](std::optional<core::Rgb> fill, std::optional<core::Rgb> line,
                    std::optional<int64_t> width, bool no_fill = false, bool no_line = false) {
        ShapePaint p;
        p.fill = fill;
        p.line = line;
        p.line_width = width;
        p.no_fill = no_fill;
        p.no_line = no_line;
        return p;
    };
    ShapePaint themed;
    // The matching row also carries an a:alpha, which is not among the modifiers expected here;
    // the tint is kept unapplied, since the colour it works on is not known yet.
    themed.fill_scheme = core::SchemeColor{"accent1", {{core::ColorModifier::Kind::Tint, 40000}}};
    // In the second row the a:solidFill inside a:ln must become the line colour and leave the
    // shape's own a:noFill standing. Half luminance takes FFC000 to 806000: 255 / 2 rounds up to
    // 128 and 192 / 2 is 96. A colour of five hex digits is dropped without an error, and so is a
    // gradient; neither sets no_fill.
    const std::pair<std::string_view, ShapePaint> cases[] = {
        {R"(<a:prstGeom prst="rect"/><a:solidFill><a:srgbClr val="FFC000"/></a:solidFill>)",
         paint(amber, {}, {})},
        {R"(<a:noFill/><a:ln w="12700"><a:solidFill><a:srgbClr val="112233"/></a:solidFill></a:ln>)",
         paint({}, navy, 12700, true)},
        // A colour's modifiers apply (amber at half its luminance); an outline without a fill
        // draws nothing, whatever its width.
        {R"(<a:solidFill><a:srgbClr val="ffc000"><a:lumMod val="50000"/></a:srgbClr></a:solidFill>)"
         R"(<a:ln w="9525"><a:noFill/></a:ln>)",
         paint(core::Rgb{0x80, 0x60, 0x00}, {}, 9525, false, true)},
        // A theme colour waits, with its modifiers, for the theme.
        {R"(<a:solidFill><a:schemeClr val="accent1"><a:tint val="40000"/><a:alpha val="5"/>)"
         R"(</a:schemeClr></a:solidFill>)",
         themed},
        // Gradients and patterns are not drawn: nothing rather than a guess.
        {R"(<a:gradFill><a:gsLst><a:gs pos="0"><a:srgbClr val="FF0000"/></a:gs></a:gsLst>)"
         R"(</a:gradFill>)",
         ShapePaint{}},
        {R"(<a:solidFill><a:srgbClr val="FFC00"/></a:solidFill>)", ShapePaint{}},
        // The first colour of a fill counts.
        {R"(<a:solidFill><a:srgbClr val="FFC000"/><a:srgbClr val="112233"/></a:solidFill>)",
         paint(amber, {}, {})},
    };
    for (const auto& [sp_pr, want] : cases) {
        // The transform after the fills is still read.
        const SlideShape s = only_shape(fmt::format(
            R"(<p:sp><p:spPr>{}<a:xfrm><a:off x="3" y="4"/></a:xfrm></p:spPr></p:sp>)", sp_pr));
        const auto& shape = as<SlideShape::Shape>(s);
        EXPECT_EQ(shape.paint, want) << sp_pr;
        // A fill reader that consumed too much or too little would lose this transform, so it is
        // checked for every row, including those whose colour is dropped.
        EXPECT_EQ(shape.xfrm, (ShapeTransform{3, 4, 0, 0})) << sp_pr;
    }
}

TEST(PptxShapeTree, PicturesShareTheirImageBytes) {
    SlideImageMap images;
    images["rId2"] = SlideImage{
        std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{0x89, 'P', 'N', 'G'}),
        "png"};
    // The key is the decoded id. The XML below writes it as rId&amp;3, so the lookup succeeds only
    // if the reference is decoded first.
    images["rId&3"] = SlideImage{
        std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{0xFF, 0xD8, 0xFF}),
        "jpeg"};
    // In order: a self-closed blip, the same image through a blip with a child, a linked blip
    // followed by an embedded one, an id absent from the map, and a link alone.
    auto tree = tree_of(
        R"(<p:pic><p:blipFill><a:blip r:embed="rId2"/></p:blipFill></p:pic>)"
        R"(<p:pic><p:blipFill><a:blip r:embed="rId2"><a:extLst/></a:blip></p:blipFill></p:pic>)"
        R"(<p:pic><p:blipFill><a:blip r:link="rId7"/><a:blip r:embed="rId&amp;3"/></p:blipFill>)"
        R"(<p:spPr><a:xfrm><a:off x="1" y="2"/></a:xfrm></p:spPr></p:pic>)"
        R"(<p:pic><p:blipFill><a:blip r:embed="rId9"/></p:blipFill></p:pic>)"
        R"(<p:pic><p:blipFill><a:blip r:link="rId7"/><a:stretch><a:fillRect/></a:stretch>)"
        R"(</p:blipFill></p:pic>)",
        images);
    ASSERT_TRUE(tree) << tree.error().message();
    ASSERT_EQ(tree->size(), 5u);
    const auto& a = as<SlideShape::Picture>((*tree)[0]);
    const auto& b = as<SlideShape::Picture>((*tree)[1]);
    EXPECT_EQ(a.embed_id, "rId2");
    EXPECT_EQ(a.image_ext, "png");
    // Both pictures hold the map's one buffer: no copy per picture.
    EXPECT_EQ(a.image_data.get(), images["rId2"].data.get());
    EXPECT_EQ(b.image_data.get(), images["rId2"].data.get());
    const auto& c = as<SlideShape::Picture>((*tree)[2]);
    EXPECT_EQ(c.embed_id, "rId&3");
    EXPECT_EQ(c.image_ext, "jpeg");
    EXPECT_EQ(c.xfrm, (ShapeTransform{1, 2, 0, 0}));
    const auto& d = as<SlideShape::Picture>((*tree)[3]);
    EXPECT_EQ(d.embed_id, "rId9"); // kept although the image is missing
    EXPECT_FALSE(d.image_data);
    EXPECT_FALSE(d.image_ext);
    const auto& e = as<SlideShape::Picture>((*tree)[4]);
    EXPECT_FALSE(e.embed_id); // linked, not embedded
    EXPECT_FALSE(e.image_data);

    // Unlike a shape's name, which is kept as written when its references do not decode, an
    // undecodable embed id fails the whole tree.
    auto bad = tree_of(R"(<p:pic><p:blipFill><a:blip r:embed="&nope;"/></p:blipFill></p:pic>)");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("XML error: ")) << bad.error().message();
}

TEST(PptxShapeTree, GroupsNestButOnlyToABoundedDepth) {
    auto three = tree_of(R"(<p:grpSp><p:grpSp><p:grpSp>)"
                         R"(<p:sp><p:spPr><a:xfrm><a:off x="5" y="6"/></a:xfrm></p:spPr></p:sp>)"
                         R"(</p:grpSp></p:grpSp></p:grpSp>)");
    ASSERT_TRUE(three) << three.error().message();
    const auto& g1 = as<SlideShape::Group>((*three)[0]);
    const auto& g2 = as<SlideShape::Group>(g1.children.at(0));
    const auto& g3 = as<SlideShape::Group>(g2.children.at(0));
    EXPECT_EQ(as<SlideShape::Shape>(g3.children.at(0)).xfrm, (ShapeTransform{5, 6, 0, 0}));

    // Exactly kMaxGroupDepth groups are still accepted; the limit counts groups, and the shape
    // inside the last one adds nothing to it.
    auto deepest = tree_of(nested_groups(static_cast<int>(kMaxGroupDepth)));
    ASSERT_TRUE(deepest) << deepest.error().message();
    const SlideShape* s = &(*deepest)[0];
    // One step per group: starting at the outermost, kMaxGroupDepth steps end on the shape itself.
    for (uint32_t i = 0; i < kMaxGroupDepth; ++i) s = &as<SlideShape::Group>(*s).children.at(0);
    EXPECT_EQ(as<SlideShape::Shape>(*s).name, "deep");

    // One level past the limit checks the boundary. 100000 levels check that the parser gives up
    // at the limit, rather than descending to the bottom and risking the call stack.
    for (int levels : {static_cast<int>(kMaxGroupDepth) + 1, 100000}) {
        auto too_deep = tree_of(nested_groups(levels));
        ASSERT_FALSE(too_deep) << levels;
        // The text spells out 100, so a change to kMaxGroupDepth has to be made here as well.
        EXPECT_EQ(too_deep.error().message(),
                  "too deeply nested: shape groups nested more than 100 levels deep");
    }
}

TEST(PptxShapeTree, EndOfInputAndMalformedXml) {
    // Input ending inside an open p:sp returns that shape with what it held.
    const std::string cut = fmt::format(
        R"(<p:spTree {}><p:sp><p:nvSpPr><p:cNvPr id="3" name="cut"/></p:nvSpPr><p:txBody><a:p>)"
        R"(<a:r><a:t>partial</a:t></a:r>)",
        kiln_test::pptx::kNs);
    // The reader is made directly because tree_of would append the closing p:spTree tag, and the
    // input would then be mismatched rather than cut short.
    auto reader = kiln_test::pptx::reader_after_first_start(cut);
    auto tree = parse_shape_tree(reader, {}, {});
    ASSERT_TRUE(tree) << tree.error().message();
    ASSERT_EQ(tree->size(), 1u);
    const auto& shape = as<SlideShape::Shape>((*tree)[0]);
    EXPECT_EQ(shape.name, "cut");
    EXPECT_EQ(text_body_plain_text(*shape.text_body), "partial");

    // Each row pairs a fragment with the start of its expected message, which tells the failing
    // layer apart: XML structure, attribute syntax or text encoding. Damage inside skipped
    // elements, p:style and p:extLst, is reported too. An empty prefix marks the row that must
    // parse. The row with the byte C0, which cannot occur in UTF-8, is an ordinary string literal
    // because a raw one would not process the escape.
    const std::pair<std::string_view, std::string_view> errors[] = {
        {R"(<p:sp><p:nvSpPr><!-- not closed </p:nvSpPr></p:sp>)", "XML error: "},
        {R"(<p:sp><p:style><!-- not closed, met while skipping </p:style></p:sp>)", "XML error: "},
        {R"(<p:sp><p:nvSpPr><p:cNvPr id="1" id="2"/></p:nvSpPr></p:sp>)", ""},
        {R"(<p:sp><p:nvSpPr><p:cNvPr id=1/></p:nvSpPr></p:sp>)", "XML attribute error: "},
        {R"(<p:sp><p:spPr><a:xfrm><a:off x=1/></a:xfrm></p:spPr></p:sp>)", "XML attribute error: "},
        {"<p:sp><p:nvSpPr><p:cNvPr id=\"1\" name=\"\xC0\"/></p:nvSpPr></p:sp>", "UTF-8 error: "},
        {R"(<p:extLst><![CDATA[not closed</p:extLst>)", "XML error: "},
    };
    for (const auto& [inner, prefix] : errors) {
        auto t = tree_of(inner);
        if (prefix.empty()) {
            ASSERT_TRUE(t) << inner; // repeated attributes are not checked; the first wins
            EXPECT_EQ(as<SlideShape::Shape>((*t)[0]).id, 1u);
            continue;
        }
        ASSERT_FALSE(t) << inner;
        EXPECT_TRUE(t.error().message().starts_with(prefix))
            << inner << ": " << t.error().message();
    }
}
