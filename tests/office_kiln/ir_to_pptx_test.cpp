#include "ir_to_pptx.hpp"

#include "convert_pptx.hpp"
#include "pptx/document.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace office_kiln;

namespace {

Element heading(std::string text, uint8_t level = 1) {
    IrHeading h;
    h.level = level;
    h.content.push_back(inline_text(TextRun::plain(std::move(text))));
    return make_element(std::move(h));
}

Element paragraph(std::string text) {
    IrParagraph p;
    if (!text.empty()) p.content.push_back(inline_text(TextRun::plain(std::move(text))));
    return make_element(std::move(p));
}

const pptx::SlideElement::Paragraph* para(const pptx::SlideWriter& s, size_t i) {
    return std::get_if<pptx::SlideElement::Paragraph>(&s.elements.at(i).value);
}

} // namespace

TEST(IrToPptx, SectionPathAndElements) {
    DocumentIR ir;
    IrSection a;
    a.title = "Intro";
    a.page_setup = PageSetup{};
    a.page_setup->width_twips = 14400;
    a.page_setup->height_twips = 10800;
    a.elements.push_back(heading("Sub"));
    IrParagraph p;
    TextRun r = TextRun::plain("red");
    r.color = RgbColor{255, 0, 10};
    r.font_size_half_pt = 24;
    r.bold = true;
    p.content = {inline_text(r), InlineContent{LineBreak{}}, inline_text(TextRun::plain(""))};
    p.space_before_twips = 120;
    p.alignment = Alignment::Distribute;
    a.elements.push_back(make_element(p));
    IrTable t;
    IrTableRow row;
    IrTableCell c1, c2;
    c1.content = {paragraph("x"), make_element(IrTable{}), paragraph("y")};
    c2.content = {paragraph("z")};
    row.cells = {c1, c2};
    t.rows = {row, row};
    a.elements.push_back(make_element(t));
    IrList l;
    IrList nested;
    nested.items.push_back({{paragraph("under")}, {}});
    l.items.push_back({{paragraph("one"), paragraph("two")}, Box<IrList>(nested)});
    a.elements.push_back(make_element(l));
    a.elements.push_back(make_element(ThematicBreak{}));
    a.elements.push_back(make_element(IrCodeBlock{"c", "int x;\nint y;"}));
    IrImage img;
    img.data = std::vector<uint8_t>{1};
    img.format = ImageFormat::Gif;
    img.display_width_emu = 100;
    a.elements.push_back(make_element(img));
    ir.sections.push_back(a);
    ir.sections.push_back(IrSection{}); // no title, no elements: still a slide
    IrSection b;
    b.elements.push_back(heading(""));
    ir.sections.push_back(b);

    const auto w = pptx_from_ir(ir);
    EXPECT_EQ(w.slide_cx, 14400u * 635);
    EXPECT_EQ(w.slide_cy, 10800u * 635);
    // The table has a slide of its own; what follows it goes on after it.
    ASSERT_EQ(w.slides.size(), 5u);
    const auto& s = w.slides[0];
    EXPECT_EQ(s.title, "Intro");
    ASSERT_EQ(s.elements.size(), 2u);
    EXPECT_EQ(para(s, 0)->runs.at(0).text, "Sub"); // the title was taken: heading is a paragraph
    const auto* rp = para(s, 1);
    ASSERT_EQ(rp->runs.size(), 1u);
    EXPECT_EQ(rp->runs[0].color, "FF000A");
    EXPECT_EQ(rp->runs[0].font_size, 12.0);
    EXPECT_TRUE(rp->runs[0].bold);
    EXPECT_EQ(rp->props.space_before, 600u);
    EXPECT_EQ(rp->props.alignment, pptx::SlideAlignment::Distributed);
    ASSERT_EQ(w.slides[1].elements.size(), 1u);
    const auto& grid = std::get<pptx::SlideElement::Table>(w.slides[1].elements[0].value);
    using Rows = std::vector<std::vector<std::string>>;
    EXPECT_EQ(grid.rows, (Rows{{"x  y", "z"}, {"x  y", "z"}}));
    const auto& rest = w.slides[2];
    EXPECT_FALSE(rest.title);
    ASSERT_EQ(rest.elements.size(), 4u);
    EXPECT_EQ(std::get<pptx::SlideElement::Bullets>(rest.elements[0].value).items,
              (std::vector<std::string>{"one two", "under"})); // a nested item is kept
    EXPECT_EQ(para(rest, 1)->runs[0].text.size(), 90u);
    EXPECT_EQ(para(rest, 2)->runs[0].font_name, "Courier New");
    const auto& im = std::get<pptx::SlideElement::Image>(rest.elements[3].value);
    EXPECT_EQ(im.cx, 100u);
    EXPECT_EQ(im.cy, 2000000u);
    EXPECT_EQ(im.kind, pptx::ImageKind::Gif);
    EXPECT_FALSE(w.slides[3].title);
    EXPECT_EQ(w.slides[4].title, ""); // an empty heading still sets an empty title

    // A table pushed onto a slide directly stays tab-joined body text.
    pptx::SlideWriter direct;
    push_element_to_slide(direct, make_element(t));
    EXPECT_EQ(std::get<pptx::SlideElement::Text>(direct.elements.at(0).value).text,
              "x  y\tz\nx  y\tz");
}

TEST(IrToPptx, TablesGetSlidesOfTheirOwnAndGoOnOverSlides) {
    IrTable t;
    for (int r = 0; r < 30; ++r) {
        IrTableRow row;
        for (int c = 0; c < (r == 0 ? 2 : 3); ++c) {
            IrTableCell cell;
            cell.content.push_back(paragraph(fmt::format("r{}c{}", r, c)));
            row.cells.push_back(std::move(cell));
        }
        t.rows.push_back(std::move(row));
    }
    DocumentIR ir;
    IrSection sheet;
    sheet.title = "Sheet1";
    sheet.elements.push_back(make_element(t));
    sheet.elements.push_back(make_element(IrTable{})); // no text: nothing
    ir.sections.push_back(sheet);
    IrSection after;
    after.elements.push_back(paragraph("before"));
    after.elements.push_back(make_element(t));
    after.elements.push_back(paragraph("after"));
    ir.sections.push_back(after);

    const auto w = pptx_from_ir(ir);
    // 30 rows: 12, 12 and 6 on three slides; the first under the section's title.
    ASSERT_EQ(w.slides.size(), 8u);
    std::vector<size_t> rows;
    for (size_t i : {0, 1, 2, 4, 5, 6}) {
        ASSERT_EQ(w.slides[i].elements.size(), 1u) << i;
        const auto& g = std::get<pptx::SlideElement::Table>(w.slides[i].elements[0].value);
        rows.push_back(g.rows.size());
        EXPECT_GT(g.cx, 0u);
        EXPECT_LE(g.y + static_cast<int64_t>(g.cy), static_cast<int64_t>(w.slide_cy));
        EXPECT_EQ(g.font_size, 14.0);
    }
    EXPECT_EQ(rows, (std::vector<size_t>{12, 12, 6, 12, 12, 6}));
    EXPECT_EQ(w.slides[0].title, "Sheet1");
    EXPECT_EQ(std::get<pptx::SlideElement::Table>(w.slides[1].elements[0].value).rows[0][0],
              "r12c0");
    EXPECT_EQ(para(w.slides[3], 0)->runs.at(0).text, "before");
    EXPECT_EQ(para(w.slides[7], 0)->runs.at(0).text, "after");

    // The written slide holds the grid as a graphic frame LibreOffice reads cell by cell.
    const auto bytes = w.write_to();
    ASSERT_TRUE(bytes);

    // Many columns of long words on a narrow slide: the type shrinks until the longest word
    // fits its column (a cell breaks a word that does not), but not below 5 points.
    struct Case {
        int columns;
        std::string word;
        double min_font, max_font;
    };
    const std::vector<Case> cases = {
        {3, "short", 14, 14},
        {9, "Impressions", 7, 7},
        {13, std::string(60, 'x'), 5, 5},
    };
    for (const auto& c : cases) {
        IrTable wide;
        IrTableRow row;
        for (int i = 0; i < c.columns; ++i) {
            IrTableCell cell;
            cell.content.push_back(paragraph(c.word + " a"));
            row.cells.push_back(std::move(cell));
        }
        wide.rows.push_back(std::move(row));
        DocumentIR narrow;
        IrSection page;
        page.page_setup = PageSetup{}; // Letter, upright: 8.5 inches wide
        page.elements.push_back(make_element(wide));
        narrow.sections.push_back(page);
        const auto deck = pptx_from_ir(narrow);
        const auto& g = std::get<pptx::SlideElement::Table>(deck.slides.at(0).elements.at(0).value);
        ASSERT_TRUE(g.font_size);
        EXPECT_GE(*g.font_size, c.min_font) << c.columns << " " << c.word.size();
        EXPECT_LE(*g.font_size, c.max_font) << c.columns << " " << c.word.size();
    }
}

TEST(IrToPptx, LongSectionsGoOnOverSlidesAndTitlesAreNotRepeated) {
    DocumentIR ir;
    IrSection s;
    s.title = "Agenda";
    s.elements.push_back(heading("Agenda"));
    for (int i = 0; i < 30; ++i) s.elements.push_back(paragraph("p" + std::to_string(i)));
    IrTextBox box;
    box.content.push_back(paragraph("boxed"));
    box.content.push_back(paragraph("words"));
    s.elements.push_back(make_element(box));
    s.elements.push_back(make_element(IrTextBox{})); // nothing to say: nothing added
    ir.sections.push_back(s);
    IrSection next;
    next.title = "Next";
    next.elements.push_back(heading("Other"));
    ir.sections.push_back(next);

    const auto w = pptx_from_ir(ir);
    ASSERT_EQ(w.slides.size(), 4u);
    EXPECT_EQ(w.slides[0].title, "Agenda");
    ASSERT_EQ(w.slides[0].elements.size(), 12u); // the heading is the title, not a paragraph
    EXPECT_EQ(para(w.slides[0], 0)->runs.at(0).text, "p0");
    EXPECT_FALSE(w.slides[1].title);
    ASSERT_EQ(w.slides[1].elements.size(), 12u);
    EXPECT_EQ(para(w.slides[1], 0)->runs.at(0).text, "p12");
    EXPECT_FALSE(w.slides[2].title);
    ASSERT_EQ(w.slides[2].elements.size(), 8u);
    EXPECT_EQ(para(w.slides[2], 5)->runs.at(0).text, "p29");
    // A box's paragraphs join the body as paragraphs.
    EXPECT_EQ(para(w.slides[2], 6)->runs.at(0).text, "boxed");
    EXPECT_EQ(para(w.slides[2], 7)->runs.at(0).text, "words");
    // A first heading other than the title stays on the slide.
    EXPECT_EQ(w.slides[3].title, "Next");
    ASSERT_EQ(w.slides[3].elements.size(), 1u);
    EXPECT_EQ(para(w.slides[3], 0)->runs.at(0).text, "Other");
}

TEST(IrToPptx, EverySectionOfALongDocumentKeepsItsSlide) {
    // A 300-page document: a slide for each page, in order, none dropped or merged.
    DocumentIR ir;
    for (int i = 0; i < 300; ++i) {
        IrSection s;
        if (i % 2 == 0) s.elements.push_back(heading("Chapter " + std::to_string(i)));
        s.elements.push_back(paragraph("page " + std::to_string(i)));
        ir.sections.push_back(std::move(s));
    }
    const auto w = pptx_from_ir(ir);
    ASSERT_EQ(w.slides.size(), 300u);
    EXPECT_EQ(w.slides[0].title, "Chapter 0");
    EXPECT_EQ(para(w.slides[0], 0)->runs.at(0).text, "page 0");
    EXPECT_FALSE(w.slides[299].title);
    EXPECT_EQ(para(w.slides[299], 0)->runs.at(0).text, "page 299");
}

TEST(IrToPptx, APageOutsideTheSlideSizesIsScaledWholeWithItsPictures) {
    // Readers refuse a slide under an inch or over 56 inches a side. A page outside that range
    // gets the slide of its shape scaled into it, pictures included; where no one factor fits
    // (a thread of a page), each side is kept within range.
    struct Case {
        const char* label;
        uint32_t width_twips, height_twips;
        uint64_t slide_cx, slide_cy;
        double factor; // of the picture's extents
    };
    const Case cases[] = {
        {"letter", 12240, 15840, 7772400, 10058400, 1},
        {"strip", 7180, 1300, 5050302, 914400, 914400.0 / (1300 * 635)},
        {"poster", 100000, 8000, 51206400, 4096512, 51206400.0 / (100000 * 635)},
        {"postage stamp", 720, 1080, 914400, 1371600, 2},
        {"thread", 400000, 20, 51206400, 914400, 914400.0 / (20 * 635)},
        {"no size", 0, 0, 914400, 914400, 1},
    };
    for (const Case& c : cases) {
        DocumentIR ir;
        IrSection s;
        s.page_setup = PageSetup{};
        s.page_setup->width_twips = c.width_twips;
        s.page_setup->height_twips = c.height_twips;
        IrImage img;
        img.data = std::vector<uint8_t>{1};
        img.format = ImageFormat::Png;
        img.display_width_emu = 635'000;
        img.display_height_emu = 317'500;
        img.positioning = FloatingPosition{.x_emu = 127'000, .y_emu = 254'000};
        s.elements.push_back(make_element(img));
        ir.sections.push_back(std::move(s));
        const auto w = pptx_from_ir(ir);
        EXPECT_EQ(w.slide_cx, c.slide_cx) << c.label;
        EXPECT_EQ(w.slide_cy, c.slide_cy) << c.label;
        ASSERT_EQ(w.slides.size(), 1u) << c.label;
        const auto* pic = std::get_if<pptx::SlideElement::Image>(&w.slides[0].elements.at(0).value);
        ASSERT_NE(pic, nullptr) << c.label;
        EXPECT_NEAR(double(pic->cx), 635'000 * c.factor, 1) << c.label;
        EXPECT_NEAR(double(pic->cy), 317'500 * c.factor, 1) << c.label;
        EXPECT_NEAR(double(pic->x), 127'000 * c.factor, 1) << c.label;
        EXPECT_NEAR(double(pic->y), 254'000 * c.factor, 1) << c.label;
    }
}

TEST(IrToPptx, APicturePlacedOnItsPageKeepsItsPlaceOnTheSlide) {
    // A page's slide stands for the page: a picture at a place on the page goes to the same
    // place, not over the title in the corner. Pictures in the flow, placed against anything
    // else, or at a place off the page's top or left stay in the corner.
    struct Case {
        const char* label;
        std::optional<FloatingPosition> positioning;
        int64_t x, y;
    };
    const Case cases[] = {
        {"on the page", FloatingPosition{.x_emu = 914'400, .y_emu = 5'000'000}, 914'400, 5'000'000},
        {"in the flow", std::nullopt, 0, 0},
        {"beside a paragraph",
         FloatingPosition{
             .x_emu = 914'400, .y_emu = 5'000'000, .v_anchor = AnchorRelativeTo::Paragraph},
         0, 0},
        {"above the page", FloatingPosition{.x_emu = 914'400, .y_emu = -20}, 914'400, 0},
        {"beneath the text",
         FloatingPosition{.x_emu = 0, .y_emu = 0, .text_wrap = TextWrap::Behind}, 0, 0},
    };
    for (const Case& c : cases) {
        DocumentIR ir;
        IrSection s;
        s.title = "Figures";
        IrImage img;
        img.data = std::vector<uint8_t>{1};
        img.format = ImageFormat::Png;
        img.positioning = c.positioning;
        s.elements.push_back(make_element(img));
        ir.sections.push_back(std::move(s));
        const auto w = pptx_from_ir(ir);
        const auto* pic =
            std::get_if<pptx::SlideElement::Image>(&w.slides.at(0).elements.at(0).value);
        ASSERT_NE(pic, nullptr) << c.label;
        EXPECT_EQ(pic->x, c.x) << c.label;
        EXPECT_EQ(pic->y, c.y) << c.label;
        // Only a picture that lay beneath the page's text is drawn beneath the slide's.
        EXPECT_EQ(pic->behind_text, c.positioning && c.positioning->text_wrap == TextWrap::Behind)
            << c.label;
    }
}

// A right-to-left paragraph keeps its direction on the slide and prints at the side it printed
// at, and a box turned on its page (its shape's turn, its text's turn inside it) stays a box of
// its own on the slide, turned as far, where the slide's body would hold its text upright: the
// written presentation, read again, says so.
TEST(IrToPptx, DirectionAndTurnedBoxesComeBackFromTheWrittenPresentation) {
    struct Para {
        bool rtl;
        std::optional<Alignment> alignment, printed;
    };
    const Para paras[] = {
        {true, std::nullopt, Alignment::Right},
        {true, Alignment::Left, Alignment::Left},
        {true, Alignment::Center, Alignment::Center},
        {false, std::nullopt, std::nullopt},
    };
    const int32_t turns[][2] = {
        {2'700'000, 0}, {0, 5'400'000}, {16'200'000, 10'800'000}, {5'400'000, 16'200'000}};
    IrSection s;
    for (const Para& p : paras) {
        IrParagraph para;
        para.content.push_back(inline_text(TextRun::plain("right to left words")));
        para.right_to_left = p.rtl;
        para.alignment = p.alignment;
        s.elements.push_back(make_element(std::move(para)));
    }
    for (const auto& [rotation, text_rotation] : turns) {
        IrTextBox box;
        box.content.push_back(paragraph(fmt::format("turned {}", rotation)));
        box.x_emu = 914400, box.y_emu = 1828800;
        box.width_emu = 2743200, box.height_emu = 457200;
        box.rotation = rotation;
        box.text_rotation = text_rotation;
        s.elements.push_back(make_element(std::move(box)));
    }
    // A list's items keep their own directions.
    IrList list;
    for (const bool rtl : {true, false}) {
        IrParagraph item;
        item.content.push_back(inline_text(TextRun::plain(rtl ? "rtl item" : "ltr item")));
        item.right_to_left = rtl;
        list.items.emplace_back();
        list.items.back().content.push_back(make_element(std::move(item)));
    }
    s.elements.push_back(make_element(std::move(list)));
    // An upright box's text joins the body.
    IrTextBox upright;
    upright.content.push_back(paragraph("upright box"));
    upright.x_emu = 0, upright.y_emu = 0, upright.width_emu = 100, upright.height_emu = 100;
    s.elements.push_back(make_element(std::move(upright)));
    DocumentIR ir;
    ir.sections.push_back(std::move(s));
    auto bytes = pptx_from_ir(ir).write_to();
    ASSERT_TRUE(bytes) << bytes.error().message();
    auto deck = pptx::PptxDocument::from_archive(std::move(*bytes));
    ASSERT_TRUE(deck) << deck.error().message();
    const DocumentIR back = pptx_to_ir(*deck);
    ASSERT_EQ(back.sections.size(), 1u);

    // The body's paragraphs, wherever its placeholder stands, and the turned boxes.
    std::vector<const IrParagraph*> body;
    std::vector<const IrTextBox*> boxes;
    // A list's items come back as a list, since the writer marks them with bullets.
    const auto paragraphs_of = [&](const Element& e) {
        if (const auto* p = e.get<IrParagraph>()) body.push_back(p);
        if (const auto* l = e.get<IrList>())
            for (const IrListItem& item : l->items)
                for (const Element& inner : item.content)
                    if (const auto* p = inner.get<IrParagraph>()) body.push_back(p);
    };
    for (const Element& e : back.sections[0].elements) {
        paragraphs_of(e);
        if (const auto* b = e.get<IrTextBox>()) {
            if (b->rotation != 0 || b->text_rotation != 0) {
                boxes.push_back(b);
                continue;
            }
            for (const Element& inner : b->content) paragraphs_of(inner);
        }
    }
    ASSERT_EQ(body.size(), std::size(paras) + 3);
    for (size_t i = 0; i < std::size(paras); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(body[i]->right_to_left, paras[i].rtl);
        EXPECT_EQ(body[i]->alignment, paras[i].printed);
    }
    const IrParagraph& rtl_item = *body[std::size(paras)];
    const IrParagraph& ltr_item = *body[std::size(paras) + 1];
    EXPECT_EQ(inline_plain_text(rtl_item.content), "rtl item");
    EXPECT_TRUE(rtl_item.right_to_left);
    EXPECT_EQ(rtl_item.alignment, Alignment::Right);
    EXPECT_FALSE(ltr_item.right_to_left);
    EXPECT_EQ(inline_plain_text(body.back()->content), "upright box");
    ASSERT_EQ(boxes.size(), std::size(turns));
    for (size_t i = 0; i < std::size(turns); ++i) {
        SCOPED_TRACE(i);
        const IrTextBox& b = *boxes[i];
        EXPECT_EQ(b.rotation, turns[i][0]);
        EXPECT_EQ(b.text_rotation, turns[i][1]);
        EXPECT_EQ(b.x_emu, 914400);
        EXPECT_EQ(b.width_emu, 2743200u);
        ASSERT_EQ(b.content.size(), 1u);
        EXPECT_EQ(inline_plain_text(b.content[0].get<IrParagraph>()->content),
                  fmt::format("turned {}", turns[i][0]));
    }
}
