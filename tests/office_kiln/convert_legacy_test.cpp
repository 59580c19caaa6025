/*
 * Exercises the converters that turn legacy document text, spreadsheet sheets and slide text
 * blocks into the intermediate document tree. Each test builds its input in memory, calls one
 * converter and inspects the returned sections and elements, so no files are read and no state
 * passes between tests. Small helpers flatten the element tree into plain lists, which lets most
 * expectations compare order, kind and nesting at once. Size checks are last resolved to half
 * points, and indents to twips.
 */
#include "convert_legacy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "converters/office/font_mapping.hpp"

using namespace office_kiln;

namespace {

// For a paragraph, level is 0 and carries no meaning; only headings fill it in.
struct Shape {
    bool heading;
    uint8_t level;
    std::string text;
};

// Flattens the first section only, in document order. An element that is not a heading is taken to
// be a paragraph without a check, so use this just for input that yields no lists, tables or text
// boxes.
std::vector<Shape> shapes(const DocumentIR& ir) {
    std::vector<Shape> out;
    for (const auto& e : ir.sections.at(0).elements) {
        if (const auto* h = e.get<IrHeading>())
            out.push_back({true, h->level, inline_plain_text(h->content)});
        else
            out.push_back({false, 0, inline_plain_text(e.get<IrParagraph>()->content)});
    }
    return out;
}

} // namespace

TEST(LegacyToIr, DocLinesBecomeHeadingsOrParagraphs) {
    // Five lines go in and three elements come out: the empty line and the line of three spaces
    // are dropped. The exact match on the heading text also shows that the carriage return is
    // stripped.
    auto ir = doc_text_to_ir("INTRODUCTION\r\nthis is text.\n\n   \nShort line\n");
    auto s = shapes(ir);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_TRUE(s[0].heading && s[0].level == 1 && s[0].text == "INTRODUCTION");
    EXPECT_FALSE(s[1].heading);
    EXPECT_FALSE(s[2].heading);
    EXPECT_EQ(ir.metadata.title, "INTRODUCTION");
    EXPECT_EQ(ir.sections[0].title, "INTRODUCTION");
    EXPECT_TRUE(ir.sections[0].elements[0].get<IrHeading>()->content[0].text()->bold);

    // The first line becomes a level 1 heading without being in capitals, while a later line in
    // capitals gets level 2. Ending in a comma keeps the third line a paragraph despite its
    // capitals.
    s = shapes(doc_text_to_ir("Annual report 2024\n  SUMMARY 2\nCAPS, WITH COMMA,\n  two spaces"));
    ASSERT_EQ(s.size(), 4u);
    EXPECT_TRUE(s[0].heading && s[0].level == 1);
    EXPECT_TRUE(s[1].heading && s[1].level == 2 && s[1].text == "SUMMARY 2"); // trimmed
    EXPECT_FALSE(s[2].heading);
    EXPECT_EQ(s[3].text, "  two spaces"); // paragraphs keep their own white space

    // The same words that made a heading as the first line above are a plain paragraph in second
    // place.
    s = shapes(doc_text_to_ir("x\nAnnual report 2024"));
    EXPECT_FALSE(s[1].heading);
    // Being first and in capitals is not enough: a line of 100 characters is too long for a
    // heading.
    s = shapes(doc_text_to_ir(std::string(100, 'A')));
    EXPECT_FALSE(s[0].heading);

    // Empty text still yields one section, so code that indexes the first section keeps working;
    // the title stays unset.
    const auto empty = doc_text_to_ir("");
    ASSERT_EQ(empty.sections.size(), 1u);
    EXPECT_TRUE(empty.sections[0].elements.empty());
    EXPECT_FALSE(empty.metadata.title);
}

TEST(LegacyToIr, XlsSheetsAsTables) {
    // The first row becomes the header. An empty cell still holds one paragraph, with no runs in
    // it, and a sheet without rows keeps its section but gets no table.
    const auto ir = xls_sheets_to_ir({{"One", {{"a", ""}, {"", ""}}}, {"Empty", {}}});
    ASSERT_EQ(ir.sections.size(), 2u);
    EXPECT_EQ(ir.metadata.title, "One");
    const IrTable* t = ir.sections[0].elements.at(0).get<IrTable>();
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->rows[0].is_header);
    EXPECT_FALSE(t->rows[1].is_header);
    EXPECT_TRUE(t->rows[1].cells[0].content.at(0).get<IrParagraph>()->content.empty());
    EXPECT_TRUE(ir.sections[1].elements.empty());
    // Every sheet after the first starts a page of its own.
    EXPECT_EQ(ir.sections[0].break_type, SectionBreakType::Continuous);
    EXPECT_EQ(ir.sections[1].break_type, SectionBreakType::NextPage);
}

TEST(LegacyToIr, PptBlocksByTextType) {
    // The number in each block is its text type and decides the split: types 1 and 2 give one
    // paragraph per non-blank line, while type 4 keeps its line break inside a single paragraph.
    const auto ir = ppt_slides_to_ir({
        {{"Title A", 0},
         {"line 1\n \nline 2", 1},
         {"note\nmore", 2},
         {"  ", 1},
         {"other\ntext", 4},
         {"Title B", 5}},
        {{"body", 1}},
        {},
    });
    ASSERT_EQ(ir.sections.size(), 3u);
    EXPECT_EQ(ir.sections[0].title, "Title A");
    const auto s = shapes(ir);
    std::vector<std::string> texts;
    for (const auto& x : s) texts.push_back(x.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Title A", "line 1", "line 2", "note", "more",
                                               "other\ntext", "Title B"}));
    // Index 3 is "note": the title and two body lines come before it, the blank line having left
    // no element. Notes are told apart by italics.
    EXPECT_TRUE(ir.sections[0].elements[3].get<IrParagraph>()->content[0].text()->italic);
    // A slide without a title block is named by its position counted from one, even when it has no
    // blocks.
    EXPECT_EQ(ir.sections[1].title, "Slide 2");
    EXPECT_EQ(ir.sections[2].title, "Slide 3");
    EXPECT_EQ(ir.metadata.title, "Title A");
    // A centred title (a title slide's) is a heading; the centred body under it is text.
    const auto centred = shapes(ppt_slides_to_ir({{{"Subtitle", 5}, {"Deck title", 6}}}));
    ASSERT_EQ(centred.size(), 2u);
    EXPECT_FALSE(centred[0].heading);
    EXPECT_TRUE(centred[1].heading);
    // Each slide is a landscape page of its own, the empty one too.
    for (size_t i = 0; i < ir.sections.size(); ++i) {
        const auto& page = ir.sections[i].page_setup;
        ASSERT_TRUE(page) << i;
        // No page is passed in, so this is the default size: at 1440 twips to the inch, 14400 by
        // 10800 is 10 by 7.5 inches.
        EXPECT_EQ(page->width_twips, 14400u);
        EXPECT_EQ(page->height_twips, 10800u);
        EXPECT_TRUE(page->landscape);
        EXPECT_EQ(ir.sections[i].break_type,
                  i == 0 ? SectionBreakType::Continuous : SectionBreakType::NextPage);
    }
}

namespace {

// A slide's body as lines: "p text" for a paragraph, "•" per nesting depth then the text for a
// list item, each with its size in half points (0 when unset).
void describe(const Elements& elements, size_t depth, std::vector<std::string>& out);

// Writes depth + 1 stars before each item's text, and an item's own text before its nested list,
// so the output follows reading order.
void describe_list(const IrList& list, size_t depth, std::vector<std::string>& out) {
    for (const IrListItem& item : list.items) {
        for (const Element& e : item.content) {
            const IrParagraph* p = e.get<IrParagraph>();
            // A fatal assertion leaves only the current function and needs a void return type,
            // which is why results go through the out parameter.
            ASSERT_TRUE(p);
            out.push_back(std::string(depth + 1, '*') + " " + inline_plain_text(p->content));
        }
        if (item.nested) describe_list(*item.nested, depth + 1, out);
    }
}

// Elements other than paragraphs and lists are passed over silently, so an unexpected heading
// shows up only as a missing line.
void describe(const Elements& elements, size_t depth, std::vector<std::string>& out) {
    for (const Element& e : elements) {
        if (const IrParagraph* p = e.get<IrParagraph>())
            out.push_back("p " + inline_plain_text(p->content));
        else if (const IrList* l = e.get<IrList>())
            describe_list(*l, depth, out);
    }
}

} // namespace

TEST(LegacyToIr, PptBodyLinesByTheirLevelsAndBullets) {
    using Lines = std::vector<LegacyLineStyle>;
    using Out = std::vector<std::string>;
    // In a line style, the second value left empty lets the text type decide on a bullet, whereas
    // true or false asks for or refuses one. Nesting is relative: a list starting at level 1 still
    // prints one star. In the blank line case the styles go a=1, blank=0, b=1, so the blank line
    // uses up its entry and c falls back to level 0.
    const struct {
        const char* what;
        LegacyTextBlock block;
        Out body;
    } cases[] = {
        {"a body nests by level",
         {"Goal\nApp\nNB\nPossible", 1, Lines{{0, {}}, {1, {}}, {2, {}}, {0, {}}}},
         Out{"* Goal", "** App", "*** NB", "* Possible"}},
        {"a half body too", {"a\nb", 7, Lines{{0, {}}, {1, {}}}}, Out{"* a", "** b"}},
        {"a paragraph without bullet splits the list",
         {"Intro\nA\nB", 1, Lines{{0, false}, {1, {}}, {1, {}}}},
         Out{"p Intro", "* A", "* B"}},
        {"blank lines are left out, lines past the styles at level 0",
         {"a\n \nb\nc", 1, Lines{{1, {}}, {0, {}}, {1, {}}}},
         Out{"* a", "* b", "* c"}},
        {"a text box is bulleted only where it asks",
         {"x\ny", 4, Lines{{0, true}, {0, {}}}},
         Out{"* x", "p y"}},
        {"a text box without bullets stays one block",
         {"x\ny", 4, Lines{{0, {}}, {1, {}}}},
         Out{"p x\ny"}},
        {"a body without paragraph styles stays paragraphs", {"x\ny", 1}, Out{"p x", "p y"}},
        {"notes never take bullets", {"n\nm", 2, Lines{{0, true}, {1, true}}}, Out{"p n", "p m"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DocumentIR ir = ppt_slides_to_ir({{{"Title", 0}, c.block}});
        const Elements& elements = ir.sections.at(0).elements;
        // Must come before the range below, which starts one past the first element and would be
        // invalid on an empty vector.
        ASSERT_FALSE(elements.empty());
        ASSERT_TRUE(elements[0].get<IrHeading>());
        Out body;
        describe(Elements(elements.begin() + 1, elements.end()), 0, body);
        EXPECT_EQ(body, c.body);
    }
}

// Slide text is set at a slide's body size, list items as paragraphs, and smaller only where a
// slide's lines, list items included, would run past its page.
TEST(LegacyToIr, PptBodyTextFitsItsSlide) {
    // Collects one size per paragraph in document order, going into nested lists, with 0 for an
    // unset size. Headings match neither branch, so the title adds no entry. Each paragraph needs
    // at least one run, or at(0) throws.
    auto sizes = [](const std::vector<LegacyTextBlock>& blocks) {
        const DocumentIR ir = ppt_slides_to_ir({blocks});
        std::vector<uint32_t> out;
        std::function<void(const Elements&)> walk = [&](const Elements& elements) {
            for (const Element& e : elements) {
                if (const IrParagraph* p = e.get<IrParagraph>())
                    out.push_back(p->content.at(0).text()->font_size_half_pt.value_or(0));
                if (const IrList* l = e.get<IrList>()) {
                    std::function<void(const IrList&)> list = [&](const IrList& x) {
                        for (const IrListItem& item : x.items) {
                            walk(item.content);
                            if (item.nested) list(*item.nested);
                        }
                    };
                    list(*l);
                }
            }
        };
        walk(ir.sections.at(0).elements);
        return out;
    };
    const std::vector<LegacyLineStyle> two{{0, {}}, {1, {}}};
    EXPECT_EQ(sizes({{"Title", 0}, {"a\nb", 1, two}, {"c", 4}}),
              (std::vector<uint32_t>{36, 36, 36}));
    std::string many;
    std::vector<LegacyLineStyle> levels;
    // Forty lines at 18 pt need at least 720 pt, more than the 540 pt height of the default page,
    // so the text has to shrink. Levels cycle through 0, 1 and 2 to cover nested items.
    for (int i = 0; i < 40; ++i) {
        many += fmt::format("item {} of a long list of items\n", i);
        levels.push_back({static_cast<uint8_t>(i % 3), {}});
    }
    const auto shrunk = sizes({{"Title", 0}, {many, 1, levels}});
    ASSERT_EQ(shrunk.size(), 40u);
    EXPECT_LT(shrunk.front(), 36u);
    // The lower bound is 6 pt. All items must share one size, so shrinking applies to the whole
    // list and not line by line.
    EXPECT_GE(shrunk.front(), 12u);
    EXPECT_TRUE(
        std::all_of(shrunk.begin(), shrunk.end(), [&](uint32_t s) { return s == shrunk.front(); }));
}

// A placed line's leading spaces are as wide as the face that draws it: Courier's (0.6 em) for
// the faces the PDF font mapping draws in Courier, a proportional space (0.278 em) otherwise.
// The two decide by the one test of the family's name.
TEST(LegacyToIr, LeadingSpacesAreAsWideAsTheMappedFacesSpaces) {
    const struct {
        const char* font;
        bool monospaced;
    } cases[] = {
        {"Courier New", true},
        {"COURIER", true},
        {"Noto Sans Mono CJK", true},
        {"Lucida Sans Typewriter", true},
        {"Arial", false},
        {"Monotype Sorts", false},   // a dingbat face, whatever its name starts with
        {"DejaVu Sans Mono", false}, // the mapping wants a blank after "mono"
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.font);
        // Checks the font mapping against the same table as the converter, so a change to the name
        // test on one side alone fails here.
        EXPECT_EQ(pdf_kiln::converters::map_font_to_standard14(c.font, "").starts_with("Courier"),
                  c.monospaced);
        LegacyTextBlock block{"    code", 4};
        block.frame = FloatingPosition{0, 0, 5000000, 1000000};
        LegacyLineLook line;
        // The run repeats the block's text with its leading spaces; 40 is the size in half points,
        // thus 20 pt.
        line.runs.push_back(LegacyRunLook{"    code", 40, false, false, false, {}, c.font});
        block.looks = {line};
        LegacySlidePage page;
        const DocumentIR ir = ppt_slides_to_ir({{block}}, {page});
        const IrTextBox* box = nullptr;
        // Keeps the first text box found and ignores any other elements in the section.
        for (const Element& e : ir.sections.at(0).elements)
            if (!box) box = e.get<IrTextBox>();
        ASSERT_NE(box, nullptr);
        ASSERT_FALSE(box->content.empty());
        // At 20 pt a 0.6 em space is 12 pt, or 240 twips. A 0.278 em space is 111.2 twips, and the
        // expected total is 444, not the 445 that rounding 444.8 would give.
        const IrParagraph* p = box->content.front().get<IrParagraph>();
        ASSERT_NE(p, nullptr);
        // Four spaces at 20 pt: 4 x 12 pt, or 4 x 5.56 pt, in twips.
        EXPECT_EQ(p->indent_left_twips, c.monospaced ? 4 * 240 : 4 * 111);
    }
}
