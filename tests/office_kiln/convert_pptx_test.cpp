#include "convert_pptx.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <span>

#include <fmt/format.h>

#include "pptx/shape_tree.hpp"
#include "util/utf8.hpp"

using namespace office_kiln;
using namespace office_kiln::pptx;

namespace {

PptxRun::Text text(std::string t) {
    PptxRun::Text r;
    r.text = std::move(t);
    return r;
}

PptxRun text_run(std::string t) {
    return PptxRun{text(std::move(t))};
}

PptxParagraph paragraph(std::string text, uint32_t level = 0) {
    PptxParagraph p;
    p.runs.push_back(text_run(std::move(text)));
    p.level = level;
    return p;
}

SlideShape text_shape(TextBody body, std::optional<ShapeTransform> xfrm = {},
                      std::optional<std::string> ph = {}) {
    SlideShape::Shape s;
    s.text_body = std::move(body);
    s.xfrm = xfrm;
    if (ph) s.placeholder = Placeholder{ph, std::nullopt};
    return SlideShape{s};
}

std::string first_text(const Element& e) {
    if (const auto* p = e.get<IrParagraph>()) return inline_plain_text(p->content);
    if (const auto* h = e.get<IrHeading>()) return inline_plain_text(h->content);
    if (const auto* b = e.get<IrTextBox>()) return first_text(b->content.at(0));
    return "?";
}

} // namespace

TEST(PptxToIr, PageSetupFromSlideSize) {
    PptxDocument doc;
    doc.slides.resize(2);
    doc.presentation.slide_size = std::make_pair(int64_t{12192000}, int64_t{6858000});
    auto ir = pptx_to_ir(doc);
    ASSERT_EQ(ir.sections.size(), 2u);
    EXPECT_EQ(ir.sections[0].page_setup->width_twips, 19200u);
    EXPECT_EQ(ir.sections[0].page_setup->height_twips, 10800u);
    EXPECT_TRUE(ir.sections[0].page_setup->landscape);
    EXPECT_EQ(ir.sections[0].page_setup->margin_left_twips, 1800u);
    EXPECT_EQ(ir.sections[1].break_type, SectionBreakType::NextPage);
    doc.presentation.slide_size = std::make_pair(int64_t{6858000}, int64_t{12192000});
    EXPECT_FALSE(pptx_to_ir(doc).sections[0].page_setup->landscape);
    doc.presentation.slide_size.reset();
    EXPECT_FALSE(pptx_to_ir(doc).sections[0].page_setup);
}

TEST(PptxToIr, TitlesReadingOrderAndNotes) {
    Slide slide;
    slide.shapes.push_back(text_shape({paragraph("")}, {}, "title")); // empty: passed over
    slide.shapes.push_back(text_shape({paragraph("later")}, ShapeTransform{5, 0, 0, 10}));
    slide.shapes.push_back(text_shape({paragraph("no transform")}));
    SlideShape::Group group;
    group.children.push_back(text_shape({paragraph("Q3"), paragraph("Results")}, {}, "ctrTitle"));
    group.children.push_back(text_shape({paragraph("above")}, ShapeTransform{9, -100, 10, 10}));
    slide.shapes.push_back(SlideShape{group});
    slide.shapes.push_back(text_shape({paragraph("left")}, ShapeTransform{1, 0, 0, 10}));
    slide.notes = "speaker";
    slide.background = Rgb{1, 2, 3};
    PptxDocument doc;
    doc.slides = {slide, Slide{}};
    const auto ir = pptx_to_ir(doc);

    const IrSection& s = ir.sections[0];
    EXPECT_EQ(s.title, "Q3\nResults");
    EXPECT_EQ(ir.metadata.title, "Q3\nResults");
    std::vector<std::string> texts;
    for (const auto& e : s.elements) texts.push_back(first_text(e));
    EXPECT_EQ(texts, (std::vector<std::string>{"Q3\nResults", "above", "left", "later",
                                               "no transform", "speaker"}));
    EXPECT_EQ(s.elements[0].get<IrHeading>()->level, 2);
    EXPECT_TRUE(s.elements[1].get<IrTextBox>());   // positioned with a size
    EXPECT_TRUE(s.elements[2].get<IrParagraph>()); // cx = 0: unwrapped
    EXPECT_EQ(s.background_rgb, (RgbColor{1, 2, 3}));
    EXPECT_EQ(s.speaker_notes, 1u); // the last element: read, not printed
    EXPECT_FALSE(ir.sections[1].title);
    EXPECT_EQ(ir.sections[1].speaker_notes, 0u);
}

// A group's shapes are given in the group's child frame: each lands where the group's box, and
// the boxes of the groups around it, put it on the slide.
TEST(PptxToIr, GroupedShapesStandWhereTheirGroupsPutThem) {
    auto group = [](std::optional<ShapeTransform> box, std::optional<ShapeTransform> frame,
                    std::vector<SlideShape> children) {
        SlideShape::Group g;
        g.xfrm = box;
        g.child_frame = frame;
        g.children = std::move(children);
        return SlideShape{std::move(g)};
    };
    SlideShape::Shape filled;
    filled.xfrm = ShapeTransform{200, 0, 100, 100};
    filled.paint.fill = Rgb{9, 9, 9};
    Slide slide;
    // Ten times larger than its child frame, which starts at (100, 100).
    slide.shapes.push_back(group(
        ShapeTransform{1000, 2000, 3000, 1000}, ShapeTransform{100, 100, 300, 100},
        {text_shape({paragraph("scaled")}, ShapeTransform{200, 150, 100, 50}), SlideShape{filled},
         // A group inside, its own child frame halving.
         group(ShapeTransform{100, 100, 50, 50}, ShapeTransform{0, 0, 100, 100},
               {text_shape({paragraph("nested")}, ShapeTransform{20, 40, 20, 20})})}));
    // No child frame: the children keep their coordinates.
    slide.shapes.push_back(
        group(ShapeTransform{5, 5, 5, 5}, std::nullopt,
              {text_shape({paragraph("as given")}, ShapeTransform{7, 8, 9, 10})}));
    // A scale past any slide: kept within bounds instead of overflowing.
    slide.shapes.push_back(group(ShapeTransform{0, 0, INT64_MAX / 2, 1}, ShapeTransform{0, 0, 1, 1},
                                 {text_shape({paragraph("huge")}, ShapeTransform{5, 0, 1, 1})}));
    PptxDocument doc;
    doc.slides = {slide};
    const auto ir = pptx_to_ir(doc);
    std::map<std::string, std::array<int64_t, 4>> boxes;
    std::optional<std::array<int64_t, 4>> fill;
    for (const Element& e : ir.sections.at(0).elements) {
        if (const auto* b = e.get<IrTextBox>())
            boxes[first_text(e)] = {*b->x_emu, *b->y_emu, int64_t(*b->width_emu),
                                    int64_t(*b->height_emu)};
        if (const auto* s = e.get<IrShape>())
            fill = {s->x_emu, s->y_emu, int64_t(s->width_emu), int64_t(s->height_emu)};
    }
    const std::map<std::string, std::array<int64_t, 4>> expected = {
        {"scaled", {2000, 2500, 1000, 500}},
        {"nested", {1100, 2200, 100, 100}},
        {"as given", {7, 8, 9, 10}},
        {"huge", {1'000'000'000'000'000, 0, 1'000'000'000'000'000, 1}},
    };
    EXPECT_EQ(boxes, expected);
    EXPECT_EQ(fill, (std::array<int64_t, 4>{2000, 1000, 1000, 1000}));
}

// Each case's text box in the IR of a one-slide deck, found by its first text: where it lands
// (x, y, width and height, before turning) and its turn.
template <typename Case> void expect_text_boxes(const Slide& slide, std::span<const Case> cases) {
    PptxDocument doc;
    doc.slides = {slide};
    const auto ir = pptx_to_ir(doc);
    std::map<std::string, const IrTextBox*> boxes;
    for (const Element& e : ir.sections.at(0).elements)
        if (const auto* b = e.get<IrTextBox>()) boxes[first_text(e)] = b;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(boxes.count(c.name));
        const IrTextBox& b = *boxes[c.name];
        EXPECT_EQ((std::array<int64_t, 4>{*b.x_emu, *b.y_emu, int64_t(*b.width_emu),
                                          int64_t(*b.height_emu)}),
                  c.box);
        EXPECT_EQ(b.rotation, c.rotation);
    }
}

// A turned or mirrored group turns or mirrors its shapes with it about its box's centre: each
// child's box moves there and turns as far as its groups do, the other way under a mirror.
TEST(PptxToIr, TurnedAndMirroredGroupsTurnTheirShapes) {
    auto group = [](ShapeTransform box, std::vector<SlideShape> children) {
        SlideShape::Group g;
        g.xfrm = box;
        g.child_frame = ShapeTransform{box.x, box.y, box.cx, box.cy};
        g.children = std::move(children);
        return SlideShape{std::move(g)};
    };
    auto turned = [](int64_t x, int64_t y, int32_t rot, bool flip_h = false) {
        return ShapeTransform{x, y, 1000, 1000, rot, flip_h, false};
    };
    struct Case {
        std::string name;
        std::array<int64_t, 4> box;
        int32_t rotation;
    };
    Slide slide;
    // A quarter turn clockwise about (2000, 1500): the left half goes above, the right below.
    slide.shapes.push_back(group(ShapeTransform{1000, 1000, 2000, 1000, 5'400'000, false, false},
                                 {text_shape({paragraph("left")}, turned(1000, 1000, 0)),
                                  text_shape({paragraph("right")}, turned(2000, 1000, 0))}));
    // Mirrored left to right about x = 2000: a child turned one way turns the other.
    slide.shapes.push_back(
        group(ShapeTransform{1000, 5000, 2000, 1000, 0, true, false},
              {text_shape({paragraph("mirrored")}, turned(1000, 5000, 2'700'000))}));
    // Groups in groups add their turns.
    slide.shapes.push_back(
        group(turned(8000, 8000, 5'400'000),
              {group(turned(8000, 8000, 5'400'000),
                     {text_shape({paragraph("twice")}, turned(8000, 8000, 1'000'000))})}));
    // No turn: as before.
    slide.shapes.push_back(
        group(turned(0, 9000, 0), {text_shape({paragraph("upright")}, turned(0, 9000, 0))}));
    const Case cases[] = {
        {"left", {1500, 500, 1000, 1000}, 5'400'000},
        {"right", {1500, 1500, 1000, 1000}, 5'400'000},
        {"mirrored", {2000, 5000, 1000, 1000}, 18'900'000},
        {"twice", {8000, 8000, 1000, 1000}, 11'800'000},
        {"upright", {0, 9000, 1000, 1000}, 0},
    };
    expect_text_boxes(slide, std::span<const Case>(cases));
}

// A group stretched more one way than the other grows a turned child in the child's own frame:
// one lying across the group's axes (turned from 45 degrees up to 135, or 225 up to 315) takes the
// group's height scale for its width and its width scale for its height, as PowerPoint and
// LibreOffice draw it. A turned group inside a stretched one is sized so too, and its children
// follow its box.
TEST(PptxToIr, TurnedShapesInUnevenlyStretchedGroupsKeepTheirOwnProportions) {
    auto group = [](ShapeTransform box, ShapeTransform frame, std::vector<SlideShape> children) {
        SlideShape::Group g;
        g.xfrm = box;
        g.child_frame = frame;
        g.children = std::move(children);
        return SlideShape{std::move(g)};
    };
    // Twice as wide and half as tall as its child frame: a child at (500, 500) sized 1000 by 500,
    // its centre landing on (3000, 1375).
    auto stretched = [&](std::string name, int32_t rot) {
        return group(ShapeTransform{1000, 1000, 4000, 1000}, ShapeTransform{0, 0, 2000, 2000},
                     {text_shape({paragraph(name)}, ShapeTransform{500, 500, 1000, 500, rot})});
    };
    struct Case {
        std::string name;
        int32_t rot;                // the child's own turn
        std::array<int64_t, 4> box; // where it lands, before turning
        int32_t rotation;
    };
    const Case cases[] = {
        {"upright", 0, {2000, 1250, 2000, 250}, 0},
        {"thirty", 1'800'000, {2000, 1250, 2000, 250}, 1'800'000},
        {"forty-five", 2'700'000, {2750, 875, 500, 1000}, 2'700'000},
        {"quarter", 5'400'000, {2750, 875, 500, 1000}, 5'400'000},
        {"hundred thirty-five", 8'100'000, {2000, 1250, 2000, 250}, 8'100'000},
        {"three quarters", 16'200'000, {2750, 875, 500, 1000}, 16'200'000},
        // A quarter-turned group (its own frame 1:1) inside one stretched 2 by 0.5: it becomes
        // 500 by 1000 about (3000, 1375), so its frame halves across and doubles down; its child
        // over the left half of that frame lands above the centre once turned.
        {"in a turned group", 0, {2875, 750, 250, 1000}, 5'400'000},
    };
    Slide slide;
    for (const Case& c : cases)
        if (c.name != "in a turned group") slide.shapes.push_back(stretched(c.name, c.rot));
    slide.shapes.push_back(group(
        ShapeTransform{1000, 1000, 4000, 2000}, ShapeTransform{0, 0, 2000, 4000},
        {group(
            ShapeTransform{500, 500, 1000, 500, 5'400'000}, ShapeTransform{500, 500, 1000, 500},
            {text_shape({paragraph("in a turned group")}, ShapeTransform{500, 500, 500, 500})})}));
    expect_text_boxes(slide, std::span<const Case>(cases));
}

TEST(PptxToIr, ShapesOfTheDeepestGroupsTheReaderKeepsAreThere) {
    // Groups nested as deep as the reader allows: the title and the text inside the innermost
    // group reach the IR.
    SlideShape inner = text_shape({paragraph("deep title")}, {}, "title");
    SlideShape::Group group;
    group.children = {inner, text_shape({paragraph("deep text")})};
    for (uint32_t depth = 1; depth < kMaxGroupDepth; ++depth) {
        SlideShape::Group outer;
        outer.children.push_back(SlideShape{std::move(group)});
        group = std::move(outer);
    }
    Slide slide;
    slide.shapes.push_back(SlideShape{std::move(group)});
    PptxDocument doc;
    doc.slides = {slide};
    const auto ir = pptx_to_ir(doc);
    EXPECT_EQ(ir.sections.at(0).title, "deep title");
    std::vector<std::string> texts;
    for (const auto& e : ir.sections[0].elements) texts.push_back(first_text(e));
    EXPECT_EQ(texts, (std::vector<std::string>{"deep title", "deep text"}));
}

TEST(PptxToIr, ListsSpacingRunsAndPictures) {
    PptxParagraph spaced;
    spaced.space_before = 600;
    TextBody body = {paragraph("a"), paragraph("b", 1), paragraph("c", 1), paragraph("d")};
    Slide slide;
    slide.shapes.push_back(text_shape(body));
    slide.shapes.push_back(text_shape({spaced, PptxParagraph{}}));
    PptxParagraph styled;
    PptxRun::Text big = text("big");
    big.size = 1800;
    big.bold = true;
    big.hyperlink = PptxHyperlink{PptxHyperlink::Kind::External, "https://x/", {}};
    PptxRun::Text tiny = text("tiny");
    tiny.size = 40;
    styled.runs = {PptxRun{big}, PptxRun{PptxRun::LineBreak{}}, PptxRun{tiny},
                   PptxRun{PptxRun::Field{"7", {}}}, text_run("")};
    slide.shapes.push_back(text_shape({styled}));
    SlideShape::Picture pic;
    pic.image_data = std::make_shared<const std::vector<uint8_t>>(2, 7);
    pic.image_ext = "PNG";
    pic.xfrm = ShapeTransform{0, 0, -5, 0};
    slide.shapes.push_back(SlideShape{pic});
    PptxDocument doc;
    doc.slides = {slide};
    const auto ir = pptx_to_ir(doc);
    const auto& e = ir.sections[0].elements;
    ASSERT_EQ(e.size(), 4u);

    // The picture has a transform, so it sorts before the shapes without one.
    const IrImage* im = e[0].get<IrImage>();
    ASSERT_TRUE(im);
    EXPECT_FALSE(im->format);
    EXPECT_EQ(im->display_width_emu, 0u);

    const IrList* list = e[1].get<IrList>();
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->ordered);
    ASSERT_EQ(list->items.size(), 2u);
    EXPECT_EQ(list->items[0].nested->items.size(), 2u);

    const IrParagraph* kept = e[2].get<IrParagraph>();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->space_before_twips, 120u);
    EXPECT_TRUE(kept->content.empty());

    const auto& runs = e[3].get<IrParagraph>()->content;
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].text()->font_size_half_pt, 36u);
    EXPECT_TRUE(runs[0].text()->bold);
    EXPECT_EQ(runs[0].text()->hyperlink, "https://x/");
    EXPECT_EQ(runs[2].text()->font_size_half_pt, 1u);
    EXPECT_EQ(runs[3].text()->text, "7");
}

TEST(PptxToIr, AShapesFillAndOutlineComeBeforeItsText) {
    SlideShape shape = text_shape({paragraph("on amber")}, ShapeTransform{10, 20, 300, 400});
    ShapePaint& paint = std::get<SlideShape::Shape>(shape.value).paint;
    paint.fill = core::Rgb{255, 192, 0};
    paint.line = core::Rgb{1, 2, 3};
    paint.line_width = 12700;
    SlideShape unpainted = text_shape({paragraph("plain")}, ShapeTransform{10, 500, 300, 400});
    Slide slide;
    slide.shapes = {shape, unpainted};
    PptxDocument doc;
    doc.slides = {slide};
    const auto ir = pptx_to_ir(doc);
    const Elements& els = ir.sections.at(0).elements;
    ASSERT_EQ(els.size(), 3u);
    const auto* painted = els[0].get<IrShape>();
    ASSERT_TRUE(painted);
    EXPECT_EQ(painted->kind, ShapeKind::Rect);
    EXPECT_EQ((std::array<int64_t, 4>{painted->x_emu, painted->y_emu, int64_t(painted->width_emu),
                                      int64_t(painted->height_emu)}),
              (std::array<int64_t, 4>{10, 20, 300, 400}));
    EXPECT_EQ(painted->fill_rgb, (RgbColor{255, 192, 0}));
    EXPECT_EQ(painted->stroke_rgb, (RgbColor{1, 2, 3}));
    EXPECT_EQ(painted->stroke_w_emu, 12700);
    EXPECT_EQ(first_text(els[1]), "on amber");
    EXPECT_EQ(first_text(els[2]), "plain");
}

// A title keeps its place and size, and goes down on its own shape's paint where that paints,
// else on the filled shape drawn before it, reaching into its box, that the page puts down last;
// a shape drawn after it, or one clear of its box, is never the title's.
TEST(PptxToIr, ATitleKeepsItsPlaceAndSize) {
    const ShapeTransform box{635 * 20, 635 * 40, 635 * 600, 635 * 50};
    const ShapeTransform lower{635 * 20, 635 * 60, 635 * 600, 635 * 50};
    const ShapeTransform band{0, 0, 635 * 800, 635 * 200};
    const ShapeTransform clear{635 * 20, 635 * 200, 635 * 600, 635 * 50};
    const RgbColor yellow{255, 255, 0}, blue{0, 0, 255}, red{255, 0, 0}, green{0, 128, 0};
    auto filled = [](const ShapeTransform& at, const RgbColor& c) {
        SlideShape::Shape s;
        s.xfrm = at;
        s.paint.fill = core::Rgb{c.red, c.green, c.blue};
        return SlideShape{s};
    };
    using Fills = std::vector<std::pair<RgbColor, bool>>;
    struct Case {
        const char* what;
        bool own_fill;
        std::vector<SlideShape> before, after;
        Fills fills; // the painted shapes in order, and whether the title goes down on each
    };
    const Case cases[] = {
        {"its own fill over another in its box",
         true,
         {filled(box, blue)},
         {},
         {{blue, false}, {yellow, true}}},
        {"no fill: the last one drawn before it in its box",
         false,
         {filled(box, blue), filled(box, red)},
         {filled(box, green)},
         {{blue, false}, {red, true}, {green, false}}},
        {"no fill: only a shape drawn after it in its box",
         false,
         {},
         {filled(box, green)},
         {{green, false}}},
        {"no fill: a larger band, and one lower down put down after it",
         false,
         {filled(lower, blue), filled(band, red)},
         {},
         {{red, false}, {blue, true}}},
        {"no fill: a shape before it clear of its box",
         false,
         {filled(clear, blue)},
         {},
         {{blue, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PptxParagraph p = paragraph("Placed title");
        std::get<PptxRun::Text>(p.runs[0].value).size = 4400;
        SlideShape title = text_shape({p}, box, "title");
        if (c.own_fill)
            std::get<SlideShape::Shape>(title.value).paint.fill = core::Rgb{255, 255, 0};
        Slide slide;
        slide.shapes = c.before;
        slide.shapes.push_back(title);
        slide.shapes.insert(slide.shapes.end(), c.after.begin(), c.after.end());
        PptxDocument doc;
        doc.slides = {slide};
        const auto ir = pptx_to_ir(doc);
        const Elements& els = ir.sections.at(0).elements;
        const auto* h = els.at(0).get<IrHeading>();
        ASSERT_TRUE(h);
        EXPECT_EQ(h->frame_position, (FramePosition{20, 40, 600, 50}));
        EXPECT_EQ(h->content.at(0).text()->font_size_half_pt, 88u);
        Fills fills;
        for (const Element& e : els)
            if (const auto* s = e.get<IrShape>()) fills.emplace_back(*s->fill_rgb, s->title_fill);
        EXPECT_EQ(fills, c.fills);
    }
}

TEST(PptxToIr, TablesDropMergedCells) {
    SlideTable table;
    SlideTableCell wide;
    wide.text_body = TextBody{paragraph("wide"), PptxParagraph{}};
    wide.grid_span = 2;
    SlideTableCell merged;
    merged.h_merge = true;
    SlideTableCell covered;
    covered.v_merge = true;
    table.rows = {{wide, merged}, {covered, covered}};
    SlideShape::GraphicFrame frame;
    frame.table = table;
    Slide slide;
    slide.shapes.push_back(SlideShape{frame});
    PptxDocument doc;
    doc.slides = {slide};
    const auto ir = pptx_to_ir(doc);
    const IrTable* t = ir.sections[0].elements.at(0).get<IrTable>();
    ASSERT_TRUE(t);
    ASSERT_EQ(t->rows.size(), 2u);
    ASSERT_EQ(t->rows[0].cells.size(), 1u);
    EXPECT_EQ(t->rows[0].cells[0].col_span, 2u);
    EXPECT_EQ(t->rows[0].cells[0].content.size(), 1u);
    EXPECT_TRUE(t->rows[0].is_header);
    EXPECT_TRUE(t->rows[1].cells.empty());
}

// A shape's turn goes with its box and its fill; its text turns further where the shape is
// mirrored top to bottom (it stands on its head) or its body sets the lines along its height.
// A right-to-left paragraph that names no side stands at the left, as a slide names sides.
TEST(PptxToIr, TurnedShapesAndRightToLeftParagraphs) {
    struct Case {
        int32_t rot;
        bool flip_h, flip_v;
        int32_t body_rot;
        int32_t want_text;
    };
    const Case cases[] = {
        {0, false, false, 0, 0},
        {5400000, false, false, 0, 0},
        {5400000, true, false, 0, 0},
        {0, false, true, 0, 10800000},
        {0, false, false, 5400000, 5400000},
        {5400000, false, true, 16200000, 5400000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rot << " " << c.flip_v << " " << c.body_rot);
        TextBody body = {paragraph("turned")};
        body[0].rtl = true;
        SlideShape shape =
            text_shape(body, ShapeTransform{10, 20, 300, 400, c.rot, c.flip_h, c.flip_v});
        auto& s = std::get<SlideShape::Shape>(shape.value);
        s.text_rot = c.body_rot;
        s.paint.fill = core::Rgb{1, 2, 3};
        Slide slide;
        slide.shapes = {shape};
        PptxDocument doc;
        doc.slides = {slide};
        const auto ir = pptx_to_ir(doc);
        const Elements& els = ir.sections.at(0).elements;
        ASSERT_EQ(els.size(), 2u);
        ASSERT_TRUE(els[0].get<IrShape>());
        EXPECT_EQ(els[0].get<IrShape>()->rotation, c.rot);
        const auto* box = els[1].get<IrTextBox>();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->rotation, c.rot);
        EXPECT_EQ(box->text_rotation, c.want_text);
        const auto* p = box->content.at(0).get<IrParagraph>();
        ASSERT_TRUE(p);
        EXPECT_TRUE(p->right_to_left);
        EXPECT_EQ(p->alignment, Alignment::Left);
    }
}

// Paragraphs that show a bullet (one said, and text to mark) go down as lists nested by their
// levels, each list marked as its first paragraph is and in its first run's colour; a paragraph
// without one between them stays a paragraph. A body that says nothing of bullets keeps its
// levels as one list.
TEST(PptxToIr, ParagraphsWithBulletsBecomeListsMarkedAsTheySay) {
    auto marked = [](std::string t, std::optional<std::string> bullet, uint32_t level = 0) {
        PptxParagraph p = paragraph(std::move(t), level);
        p.bullet = std::move(bullet);
        return p;
    };
    PptxParagraph blue = marked("blue", "\u27A2");
    std::get<PptxRun::Text>(blue.runs[0].value).color = core::Rgb{0, 112, 192};
    PptxParagraph empty;
    empty.bullet = "\u2022";
    // What each element is: a paragraph's text, or a list's items with their markers.
    using Got = std::vector<std::string>;
    auto describe = [](const Elements& els) {
        Got out;
        std::function<void(const IrList&, const std::string&)> list = [&](const IrList& l,
                                                                          const std::string& in) {
            std::string mark;
            if (l.marker) pdf_kiln::util::append_utf8(mark, *l.marker);
            if (const auto& c = l.marker_color)
                mark += fmt::format("#{:02x}{:02x}{:02x}", c->red, c->green, c->blue);
            for (const IrListItem& item : l.items) {
                out.push_back(in + mark + " " + first_text(item.content.at(0)));
                if (item.nested) list(*item.nested, in + "  ");
            }
        };
        for (const Element& e : els)
            if (const auto* l = e.get<IrList>())
                list(*l, "");
            else
                out.push_back(first_text(e));
        return out;
    };
    struct Case {
        const char* what;
        TextBody body;
        Got want;
    };
    const Case cases[] = {
        {"one level, each marked",
         {marked("a", "\u2022"), marked("b", "\u2022")},
         {"\u2022 a", "\u2022 b"}},
        {"none between lists, and an empty paragraph unmarked",
         {marked("a", "\u2022"), marked("plain", ""), blue, empty, marked("c", "-")},
         {"\u2022 a", "plain", "\u27A2#0070c0 blue", "- c"}},
        {"levels nested, each list as its first item",
         {marked("a", "\u2022"), marked("b", "\u2013", 1), marked("c", "\u2013", 1),
          marked("d", "\u2022")},
         {"\u2022 a", "  \u2013 b", "  \u2013 c", "\u2022 d"}},
        {"a deeper first paragraph stands at its own level",
         {marked("a", "o", 1), marked("b", "o", 1)},
         {"o a", "o b"}},
        {"unmarked levels: the one list of old",
         {paragraph("a"), paragraph("b", 1)},
         {" a", "   b"}},
        {"marked nowhere, one level: paragraphs", {marked("a", ""), marked("b", "")}, {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Slide slide;
        slide.shapes.push_back(text_shape(c.body));
        PptxDocument doc;
        doc.slides = {slide};
        const auto ir = pptx_to_ir(doc);
        EXPECT_EQ(describe(ir.sections.at(0).elements), c.want);
    }
}

// A title is shown in its first run's weight, slant and colour (its own, or what its master's
// title style gave it); a title that says nothing is plain, in the text's colour.
TEST(PptxToIr, ATitleTakesItsFirstRunsLooks) {
    PptxRun::Text styled = text("Styled");
    styled.bold = true;
    styled.italic = true;
    styled.color = core::Rgb{192, 0, 0};
    PptxRun::Text after = text(" title");
    after.bold = false;
    PptxParagraph lead;
    lead.runs = {PptxRun{text("")}, PptxRun{styled}, PptxRun{after}};
    struct Case {
        const char* what;
        TextBody body;
        bool bold, italic;
        std::optional<RgbColor> colour;
    };
    const Case cases[] = {
        {"styled", {lead}, true, true, RgbColor{192, 0, 0}},
        {"plain", {paragraph("Plain title")}, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Slide slide;
        slide.shapes.push_back(text_shape(c.body, ShapeTransform{0, 0, 6350, 6350}, "title"));
        PptxDocument doc;
        doc.slides = {slide};
        const auto ir = pptx_to_ir(doc);
        const auto* h = ir.sections.at(0).elements.at(0).get<IrHeading>();
        ASSERT_TRUE(h);
        const TextRun* run = h->content.at(0).text();
        ASSERT_TRUE(run);
        EXPECT_EQ(run->bold, c.bold);
        EXPECT_EQ(run->italic, c.italic);
        EXPECT_EQ(run->color, c.colour);
    }
}
