/*
 * Builds small DocumentIR trees, converts them with xlsx_from_ir and inspects the resulting
 * workbook in memory, with no file written or read back. The helpers above the tests make
 * headings, paragraphs, sections and table cells with as little set as possible, so an expected
 * style or width comes from what a test adds. Sheet naming, element-to-row order and table layout
 * are checked through the whole conversion, while split_long_text and parse_cell_number are called
 * directly. Rows and columns count from zero throughout.
 */
#include "ir_to_xlsx.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace office_kiln;

namespace {

// The size is in half-points, so 32 comes out as a 16-point cell font. With none given the run
// carries no size of its own.
std::vector<InlineContent> runs(std::string text, std::optional<uint32_t> half_pt = {}) {
    TextRun r = TextRun::plain(std::move(text));
    r.font_size_half_pt = half_pt;
    return {inline_text(std::move(r))};
}

Element heading(std::string text, uint8_t level = 1) {
    IrHeading h;
    h.level = level;
    h.content = runs(std::move(text));
    return make_element(std::move(h));
}

// An empty text still yields one run, so cell("") holds a paragraph rather than no content at all.
Element paragraph(std::string text) {
    IrParagraph p;
    p.content = runs(std::move(text));
    return make_element(std::move(p));
}

IrSection titled(std::optional<std::string> title, Elements elements = {}) {
    IrSection s;
    s.title = std::move(title);
    s.elements = std::move(elements);
    return s;
}

// Missing and non-text cells come back as marker strings, so a wrong position shows up as a
// readable mismatch instead of a null dereference. A number cell gives "<not text>".
std::string text_at(const xlsx::SheetWriter& s, uint64_t row, uint64_t col) {
    const auto* c = s.cell(row, col);
    if (!c) return "<none>";
    if (const auto* t = std::get_if<std::string>(&c->value)) return *t;
    return "<not text>";
}

IrTableCell cell(std::string text) {
    IrTableCell c;
    c.content.push_back(paragraph(std::move(text)));
    return c;
}

} // namespace

TEST(IrToXlsx, SheetNames) {
    struct Case {
        std::vector<IrSection> sections;
        std::vector<std::string> want;
    };
    std::vector<Case> cases;
    // A title that can't be used falls back to "Sheet" plus the section's place. The second "Data"
    // becomes "Sheet2", which in turn takes that name from the third section, leaving it "Sheet3".
    cases.push_back(
        {{titled("Data"), titled("Data"), titled("Sheet2")}, {"Data", "Sheet2", "Sheet3"}});
    cases.push_back({{titled("Data"), titled("DATA")}, {"Data", "DATA"}});
    cases.push_back({{titled("a/b:c")}, {"a_b_c"}});
    // Excel reserves "History" in any letter case, so both spellings get fallback names. Only the
    // whole name counts: "Histories" passes.
    cases.push_back({{titled("History"), titled("HISTORY"), titled("Histories")},
                     {"Sheet1", "Sheet2", "Histories"}});
    // 30 letters, a space, then more: the first 31 characters lose the trailing space.
    cases.push_back(
        {{titled(std::string(30, 'x') + " tail of forty chars")}, {std::string(30, 'x')}});
    // An empty title is still a title, so the heading under it is not consulted. Only an absent
    // title looks to the headings, where a blank one is passed over and the chosen one is trimmed.
    cases.push_back({{titled("", {heading("Ignored")}),
                      titled(std::nullopt, {heading("  "), heading(" Found ")})},
                     {"Sheet1", "Found"}});
    cases.push_back({{titled("[?*\\]")}, {"_____"}});
    for (const auto& c : cases) {
        DocumentIR ir;
        ir.sections = c.sections;
        const auto w = xlsx_from_ir(ir);
        ASSERT_EQ(w.sheets.size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(w.sheets[i].name, c.want[i]);
    }
    EXPECT_TRUE(xlsx_from_ir(DocumentIR{}).sheets.empty());
}

TEST(IrToXlsx, SplitLongText) {
    const std::string eighty(80, 'a');
    // Exactly 80 characters stay in one piece, and a text that is not cut keeps its leading space.
    EXPECT_EQ(split_long_text(" " + std::string(79, 'a')),
              std::vector<std::string>{" " + std::string(79, 'a')});
    EXPECT_EQ(split_long_text(eighty).size(), 1u);

    // One sentence end, its period at 90: cut after it (the nearer rule).
    std::string one(300, 'w');
    // Spaces fall at 5, 11, 17 and so on, including 89. That one is overwritten below so the
    // period at 90 ends a word, with a space and a capital after it.
    for (size_t i = 5; i < 300; i += 6) one[i] = ' ';
    one[89] = 'w';
    one[90] = '.';
    one[91] = ' ';
    one[92] = 'N';
    auto pieces = split_long_text(one);
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], one.substr(0, 91 - 0).substr(0, 91));
    EXPECT_EQ(pieces[0].back(), '.');
    EXPECT_EQ(pieces[0].size(), 91u);

    // A further sentence end at 200 wins: the first piece runs to and includes that period.
    std::string two = one;
    // The copy keeps the period at 90, so this checks that the later sentence end is preferred
    // when both are present.
    two[199] = 'w';
    two[200] = '.';
    two[201] = ' ';
    two[202] = 'M';
    pieces = split_long_text(two);
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].size(), 201u);
    EXPECT_EQ(pieces[0].back(), '.');

    // No sentence end: cut after the first space at or after 120.
    std::string none(300, 'w');
    // The space at the cut belongs to neither piece: 125 + 1 + 174 = 300. The second piece stays
    // whole despite its length, having nowhere to cut.
    none[125] = ' ';
    pieces = split_long_text(none);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], std::string(125, 'w'));
    EXPECT_EQ(pieces[1], std::string(174, 'w'));

    // All white space: the untrimmed text is the only piece.
    const std::string blanks(200, ' ');
    EXPECT_EQ(split_long_text(blanks), std::vector<std::string>{blanks});
    // Multi-byte characters count as one each.
    std::string accents;
    // Each character takes two bytes, so a count of bytes would see 160 and could split the text.
    for (int i = 0; i < 80; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(split_long_text(accents).size(), 1u);
}

TEST(IrToXlsx, NumberDetection) {
    struct Case {
        std::string text;
        std::optional<double> want;
    };
    // The whole text must be a number: a decimal comma, a leading space, a percent or currency
    // sign, or an exponent without digits leaves it as text. A value too large for a double
    // becomes infinity rather than being rejected.
    const Case cases[] = {
        {"12.5", 12.5},      {"12,5", {}},
        {" 12", {}},         {"1e3", 1000},
        {"-.5", -0.5},       {"+3.", 3},
        {"1e", {}},          {"0x10", {}},
        {"5%", {}},          {"$5", {}},
        {".", {}},           {"1E+2", 100},
        {"inf", INFINITY},   {"-Infinity", -INFINITY},
        {"1e999", INFINITY},
    };
    for (const auto& c : cases) {
        const auto got = parse_cell_number(c.text);
        EXPECT_EQ(got.has_value(), c.want.has_value()) << c.text;
        if (got && c.want) {
            EXPECT_EQ(*got, *c.want) << c.text;
        }
    }
    // NaN is unequal even to itself, so it can't go through the equality check in the table above.
    const auto nan = parse_cell_number("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(IrToXlsx, HeadingsParagraphsAndPictures) {
    IrSection s = titled("S");
    IrHeading h;
    h.content = runs("Big", 32);
    s.elements.push_back(make_element(h));
    IrHeading breaks;
    breaks.content = {InlineContent{LineBreak{}}, InlineContent{LineBreak{}}};
    s.elements.push_back(make_element(breaks));
    s.elements.push_back(paragraph("first"));
    IrImage img;
    img.data = std::vector<uint8_t>{1, 2, 3};
    img.format = ImageFormat::Jpeg;
    // The picture takes no row: "second" lands on row 3, directly under "first" on row 2.
    s.elements.push_back(make_element(img));
    s.elements.push_back(paragraph("second"));
    // A list's items, nested ones after their parent and lists inside an item's content before
    // its nested list, and a code block a line a row: text the workbook would lose otherwise.
    IrList deeper;
    deeper.items.push_back({{paragraph("deeper")}, {}});
    IrList inner;
    inner.items.push_back({{paragraph("inner")}, Box<IrList>(deeper)});
    IrList aside;
    aside.items.push_back({{paragraph("aside")}, {}});
    IrList list;
    list.items.push_back({{paragraph("bullet"), make_element(aside)}, Box<IrList>(inner)});
    list.items.push_back({{paragraph("last")}, {}});
    s.elements.push_back(make_element(list));
    // The carriage return is dropped and the blank line gives no row, so "code" and "more" end up
    // on neighbouring rows.
    s.elements.push_back(make_element(IrCodeBlock{std::nullopt, "code\r\n\nmore"}));
    // A text box's paragraphs and lists, as a slide's body is: rows like any others.
    IrTextBox box;
    box.content.push_back(paragraph("boxed"));
    IrList boxed_list;
    boxed_list.items.push_back({{paragraph("item")}, {}});
    box.content.push_back(make_element(boxed_list));
    s.elements.push_back(make_element(box));
    DocumentIR ir;
    ir.sections.push_back(s);
    const auto w = xlsx_from_ir(ir);
    const auto& sh = w.sheets.at(0);
    EXPECT_EQ(text_at(sh, 0, 0), "Big");
    ASSERT_TRUE(sh.cell_style(0, 0));
    EXPECT_TRUE(sh.cell_style(0, 0)->bold);
    EXPECT_EQ(sh.cell_style(0, 0)->font_size, 16.0f);
    EXPECT_EQ(text_at(sh, 1, 0), "\n\n");
    EXPECT_EQ(text_at(sh, 2, 0), "first");
    EXPECT_EQ(text_at(sh, 3, 0), "second");
    const char* const after[] = {"bullet", "aside", "inner", "deeper", "last",
                                 "code",   "more",  "boxed", "item"};
    for (size_t i = 0; i < std::size(after); ++i) EXPECT_EQ(text_at(sh, 4 + i, 0), after[i]) << i;
    // Row 13, just past the nine expected texts, must be empty, which catches an item written
    // twice.
    EXPECT_EQ(text_at(sh, 4 + std::size(after), 0), "<none>");
    ASSERT_EQ(sh.images.size(), 1u);
    EXPECT_EQ(sh.images[0].format, "jpg");
    // The image has no display width, so this is the fallback extent.
    EXPECT_EQ(sh.images[0].cx, 3000000);
    EXPECT_EQ(sh.images[0].x, 0);
    EXPECT_EQ(sh.column_widths.at(0), 80.0);
}

TEST(IrToXlsx, Tables) {
    IrTable t;
    // These cover the width rules in turn: 1440 converts to about 13.71, 0 sets no width, 100000
    // would be about 952 and is capped at 80, and 200 would be about 1.9 and is raised to 3.
    t.column_widths_twips = {1440, 0, 100000, 200};
    IrTableRow header;
    header.is_header = true;
    header.cells.push_back(cell("H1"));
    header.cells.push_back(cell(""));
    IrTableCell red = cell("H3");
    red.background_color = RgbColor{255, 0, 0};
    header.cells.push_back(red);
    t.rows.push_back(header);
    IrTableRow body;
    IrTableCell wide = cell("12.5");
    // The span fills columns 0 to 2, so the next cell starts at column 3.
    wide.col_span = 3;
    body.cells.push_back(wide);
    IrTableCell zero = cell("after");
    // A span of zero counts as one column, which puts "z" at column 4.
    zero.col_span = 0;
    zero.background_color = RgbColor{0, 0x80, 0xff};
    body.cells.push_back(zero);
    body.cells.push_back(cell("z"));
    t.rows.push_back(body);
    t.rows.push_back(IrTableRow{});
    IrSection s = titled("T", {make_element(t), paragraph("below")});
    DocumentIR ir;
    ir.sections.push_back(s);
    const auto w = xlsx_from_ir(ir);
    const auto& sh = w.sheets.at(0);
    // A header row gets no look of its own: its cells keep only their own fill.
    EXPECT_EQ(text_at(sh, 0, 0), "H1");
    EXPECT_FALSE(sh.cell_style(0, 0));
    EXPECT_FALSE(sh.cell_style(0, 1));
    EXPECT_FALSE(sh.cell_style(0, 2)->bold);
    EXPECT_EQ(sh.cell_style(0, 2)->fill_color, "FF0000");
    const auto* num = sh.cell(1, 0);
    ASSERT_TRUE(num);
    // Table text that parses as a number is stored as a double, not as a string.
    EXPECT_EQ(std::get<double>(num->value), 12.5);
    EXPECT_FALSE(sh.cell_style(1, 0));
    EXPECT_EQ(text_at(sh, 1, 3), "after");
    EXPECT_FALSE(sh.cell_style(1, 3)->bold);
    EXPECT_EQ(sh.cell_style(1, 3)->fill_color, "0080FF");
    EXPECT_EQ(text_at(sh, 1, 4), "z");
    ASSERT_EQ(sh.merges.size(), 1u);
    // The last two values are extents, one row by three columns, not an end position. The
    // unspanned cells add no merge.
    EXPECT_EQ(sh.merges[0], (xlsx::MergeRange{1, 0, 1, 3}));
    EXPECT_EQ(text_at(sh, 3, 0), "below");   // the empty row still moves the cursor
    EXPECT_EQ(sh.column_widths.at(0), 80.0); // the paragraph's width replaces the table's
    EXPECT_FALSE(sh.column_widths.contains(1));
    EXPECT_EQ(sh.column_widths.at(2), 80.0);
    EXPECT_EQ(sh.column_widths.at(3), 3.0);

    // Without the paragraph below it, the table's own width for column 0 survives and can be
    // checked.
    IrSection only_table = titled("U", {make_element(t)});
    ir.sections = {only_table};
    EXPECT_NEAR(xlsx_from_ir(ir).sheets[0].column_widths.at(0), 1440 * 96.0 / 10080, 1e-9);
}
