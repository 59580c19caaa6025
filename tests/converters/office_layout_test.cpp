// Office documents laid out through the builder: what each element does to the page and the
// cursor, and whole documents (written by python-docx, and the corpus's DOCX and XLSX files)
// read back by qpdf and poppler against the text python-docx and openpyxl read.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "converters/office_layout.hpp"
#include "lib/document.hpp"
#include "log.hpp"
#include "office_kiln/docx/docx_fixture.hpp"
#include "support/corpus.hpp"
#include "support/image_files.hpp"
#include "support/test_paths.hpp"
#include "support/tools.hpp"
#include "support/word_bag.hpp"
#include "writer/pdf_writer.hpp"

namespace {

namespace oi = office_kiln;
using kiln_test::run_command;
using kiln_test::shell_quote;
using pdf_kiln::converters::build_from_office_ir;
using pdf_kiln::converters::OfficePdfOptions;
using pdf_kiln::writer::ContentElement;
using pdf_kiln::writer::DocumentBuilder;
using pdf_kiln::writer::PageBuilder;
using pdf_kiln::writer::PageSize;
using pdf_kiln::writer::PageSizeKind;

PageBuilder letter_page() {
    return pdf_kiln::writer::start_layout_page(DocumentBuilder{}, PageSize{PageSizeKind::Letter});
}

oi::InlineContent run(std::string text, bool bold = false) {
    oi::TextRun r = oi::TextRun::plain(std::move(text));
    r.bold = bold;
    return oi::inline_text(std::move(r));
}

oi::Element paragraph(std::vector<oi::InlineContent> content) {
    oi::IrParagraph p;
    p.content = std::move(content);
    return oi::make_element(std::move(p));
}

std::vector<std::string> texts_of(const PageBuilder& pb) {
    std::vector<std::string> out;
    for (const auto& page : pb.builder.pages)
        for (const ContentElement& e : page.elements)
            if (const auto* t = std::get_if<pdf_kiln::writer::TextContent>(&e.value))
                out.push_back(t->text);
    return out;
}

} // namespace

TEST(OfficeLayout, HeadingsParagraphsAndRules) {
    PageBuilder pb = letter_page();
    const OfficePdfOptions options;
    oi::IrHeading h;
    h.level = 2;
    h.content = {run("Results")};
    const std::string body_font = pb.font_name;
    const float body_size = pb.font_size;
    ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(h), options));
    const auto* heading =
        std::get_if<pdf_kiln::writer::TextContent>(&pb.page().elements.back().value);
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->text, "Results");
    EXPECT_EQ(heading->font_name, "Helvetica-Bold");
    EXPECT_EQ(heading->font_size, 20);
    // The heading's face is its own: the builder is left in the font it was in before.
    EXPECT_EQ(pb.font_name, body_font);
    EXPECT_EQ(pb.font_size, body_size);
    // A paragraph naming no size is body text: the heading's size does not carry over.
    ASSERT_TRUE(build_from_office_ir(pb, paragraph({run("Body")}), options));
    EXPECT_EQ(pb.font_size, options.font_size);

    const size_t before = pb.page().elements.size();
    ASSERT_TRUE(build_from_office_ir(pb, paragraph({run("\u2500\u2500\u2500")}), options));
    ASSERT_EQ(pb.page().elements.size(), before + 1);
    EXPECT_TRUE(
        std::holds_alternative<pdf_kiln::writer::PathContent>(pb.page().elements.back().value));
    ASSERT_TRUE(build_from_office_ir(pb, paragraph({run("\u2500\u2500x")}), options));
    EXPECT_EQ(texts_of(pb).back(), "\u2500\u2500x");

    // An empty paragraph near the bottom refuses to move below the page.
    pb.y = 10;
    ASSERT_TRUE(build_from_office_ir(pb, paragraph({}), options));
    EXPECT_EQ(pb.y, 10);
    // An empty heading changes nothing.
    const float y = pb.y;
    ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(oi::IrHeading{}), options));
    EXPECT_EQ(pb.y, y);

    // Runs styled differently keep one space at their boundary.
    PageBuilder styled = letter_page();
    ASSERT_TRUE(
        build_from_office_ir(styled, paragraph({run("Hello "), run("world", true)}), options));
    const auto& elements = styled.page().elements;
    ASSERT_EQ(elements.size(), 2u);
    const auto& hello = std::get<pdf_kiln::writer::TextContent>(elements[0].value);
    const auto& world = std::get<pdf_kiln::writer::TextContent>(elements[1].value);
    EXPECT_EQ(hello.text + world.text, "Hello world");
    EXPECT_FLOAT_EQ(world.x, hello.x + hello.width);
}

TEST(OfficeLayout, ListMarkersAndCode) {
    struct Case {
        bool ordered;
        std::optional<oi::ListStyle> style;
        std::vector<std::string> markers;
    } cases[] = {
        {true, oi::ListStyle::UpperAlpha, {"a.", "b.", "c."}},
        {true, oi::ListStyle::UpperRoman, {"i.", "ii.", "iii."}},
        {true, std::nullopt, {"1.", "2.", "3."}},
        {false, oi::ListStyle::Decimal, {"\u2022", "\u2022", "\u2022"}},
    };
    for (const Case& c : cases) {
        PageBuilder pb = letter_page();
        oi::IrList list;
        list.ordered = c.ordered;
        list.style = c.style;
        for (const char* item : {"one", "two", "three"})
            list.items.push_back({oi::list_item_content({run(item)}), {}});
        ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(std::move(list)), {}));
        const auto texts = texts_of(pb);
        ASSERT_EQ(texts.size(), 6u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(texts[2 * i], c.markers[i]);
    }
    EXPECT_EQ(pdf_kiln::writer::to_lower_roman(1994), "mcmxciv");
    EXPECT_EQ(pdf_kiln::writer::to_lower_roman(0), "");

    PageBuilder pb = letter_page();
    const float y0 = pb.y;
    ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(oi::IrCodeBlock{{}, "a\nb\n"}), {}));
    // Three pieces (the last empty, drawn as an empty line), the font back to what it was.
    EXPECT_FLOAT_EQ(pb.y, y0 - (3 * 9 * 1.2f + 8) - 6);
    EXPECT_EQ(pb.font_name, "Helvetica");
    EXPECT_EQ(texts_of(pb), (std::vector<std::string>{"a", "b", ""}));
}

TEST(OfficeLayout, ImagesAndTextBoxesLeaveTheFlowInPlace) {
    std::vector<uint8_t> rgb(4 * 4 * 3, 120);
    const auto png = kiln_test::make_png(4, 4, 2, 8, rgb);
    oi::IrImage image;
    image.data = png;
    image.display_width_emu = 100 * 12700;
    image.display_height_emu = 50 * 12700;

    // The flow continues below an inline picture, the next baseline a body line lower.
    PageBuilder pb = letter_page();
    const float y0 = pb.y;
    ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(image), {}));
    const float below = y0 - 50 - pb.font_size;
    EXPECT_FLOAT_EQ(pb.y, below);
    // A floating one leaves the cursor alone.
    oi::IrImage floating = image;
    floating.positioning = oi::FloatingPosition{.x_emu = 0, .y_emu = 0};
    ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(floating), {}));
    EXPECT_FLOAT_EQ(pb.y, below);

    oi::IrImage junk = image;
    junk.data = std::vector<uint8_t>{'n', 'o', 'p', 'e'};
    // A picture that cannot be decoded is left out with a warning; the layout goes on.
    PageBuilder bad = letter_page();
    const float bad_y = bad.y;
    pdf_kiln::log::Capture logs;
    ASSERT_TRUE(build_from_office_ir(bad, oi::make_element(junk), {}));
    EXPECT_TRUE(logs.contains("image embed: Image error: Unsupported image format"));
    EXPECT_EQ(bad.y, bad_y);
    EXPECT_TRUE(bad.page().elements.empty());

    // A positioned text box draws in its own font and place; the flow keeps its own.
    oi::IrTextBox box;
    box.x_emu = 300 * 12700;
    box.y_emu = 100 * 12700;
    box.width_emu = 200 * 12700;
    box.height_emu = 40 * 12700;
    oi::TextRun big = oi::TextRun::plain("Boxed");
    big.font_size_half_pt = 40;
    big.bold = true;
    box.content.push_back(paragraph({oi::inline_text(big)}));
    PageBuilder flow = letter_page();
    flow.set_font("Times-Roman", 10);
    const float fx = flow.x, fy = flow.y;
    ASSERT_TRUE(build_from_office_ir(flow, oi::make_element(box), {}));
    EXPECT_EQ(flow.font_name, "Times-Roman");
    EXPECT_EQ(flow.font_size, 10);
    EXPECT_EQ(flow.x, fx);
    EXPECT_EQ(flow.y, fy);
    const auto& drawn = std::get<pdf_kiln::writer::TextContent>(flow.page().elements[0].value);
    EXPECT_EQ(drawn.font_name, "Helvetica-Bold");
    EXPECT_EQ(drawn.font_size, 20);

    // Text boxes nested beyond the bound fail clearly instead of exhausting the stack.
    oi::Element nested = paragraph({run("deep")});
    for (size_t i = 0; i < 200; ++i) {
        oi::IrTextBox outer;
        outer.content.push_back(std::move(nested));
        nested = oi::make_element(std::move(outer));
    }
    PageBuilder deep = letter_page();
    const auto too_deep = build_from_office_ir(deep, nested, {});
    ASSERT_FALSE(too_deep);
    EXPECT_NE(too_deep.error().message().find("nested deeper"), std::string::npos);
    // Their plain text is followed only so deep; beyond, it is left out rather than recursed.
    EXPECT_EQ(pdf_kiln::converters::ir_blocks_plain_text({nested}), "");
}

TEST(OfficeLayout, WideTablesAreCutIntoColumnBands) {
    oi::IrTable table;
    for (int r = 0; r < 3; ++r) {
        oi::IrTableRow row;
        for (int c = 0; c < 30; ++c) {
            oi::IrTableCell cell;
            cell.content.push_back(
                paragraph({run("r" + std::to_string(r) + "c" + std::to_string(c))}));
            row.cells.push_back(std::move(cell));
        }
        table.rows.push_back(std::move(row));
    }
    // A short row is padded rather than refused.
    table.rows.back().cells.resize(5);
    PageBuilder pb = letter_page();
    ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(table), {}));
    // 468 points give a budget of 23 columns: 0 to 22 on the first page, then column 0 again
    // with 23 to 29 on the second.
    ASSERT_EQ(pb.builder.pages.size(), 2u);
    // A cell's text narrower columns cannot hold is drawn in pieces, one under the other: the
    // page's texts joined without blanks give each cell whole, followed by the next cell's "r".
    auto joined = [](const PageBuilder& p, size_t page) {
        std::string out;
        for (const ContentElement& e : p.builder.pages[page].elements)
            if (const auto* t = std::get_if<pdf_kiln::writer::TextContent>(&e.value))
                for (char ch : t->text)
                    if (ch != ' ') out += ch;
        return out;
    };
    auto count = [](const std::string& in, const std::string& what) {
        size_t n = 0;
        for (size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + 1)) ++n;
        return n;
    };
    const std::string first = joined(pb, 0), second = joined(pb, 1);
    for (int c = 0; c < 30; ++c) {
        const std::string cell = "r1c" + std::to_string(c) + "r";
        EXPECT_EQ(count(first, cell), c < 23 ? 1u : 0u) << c;
        EXPECT_EQ(count(second, cell), c == 0 || c >= 23 ? 1u : 0u) << c;
    }
    // The table has no header row: none is made up.
    EXPECT_EQ(first.find("Col"), std::string::npos);
    EXPECT_EQ(first.find("r0c0r0c1"), 0u) << first.substr(0, 80);

    // A first row marked as header heads the columns and is no body row.
    table.rows.front().is_header = true;
    table.rows.front().cells.resize(2);
    PageBuilder headed = letter_page();
    ASSERT_TRUE(build_from_office_ir(headed, oi::make_element(table), {}));
    ASSERT_EQ(headed.builder.pages.size(), 2u);
    const std::string one = joined(headed, 0), two = joined(headed, 1);
    // It heads both bands; the columns past its end get blank headings, not made-up ones.
    EXPECT_EQ(one.find("r0c0r0c1r1c0"), 0u) << one.substr(0, 80);
    EXPECT_EQ(two.find("r0c0r1c0r1c23"), 0u) << two.substr(0, 80);
    EXPECT_EQ((one + two).find("Col"), std::string::npos);
    EXPECT_EQ(count(two, "r1c29r"), 1u); // its cells still come

    PageBuilder empty = letter_page();
    const float y = empty.y;
    ASSERT_TRUE(build_from_office_ir(empty, oi::make_element(oi::IrTable{}), {}));
    EXPECT_EQ(empty.y, y);
}

TEST(OfficeLayout, TableCellTextsAreKeptWholeAndEndInABlank) {
    auto row_of = [](std::vector<std::string> texts) {
        oi::IrTableRow row;
        for (std::string& t : texts) {
            oi::IrTableCell cell;
            if (!t.empty()) cell.content.push_back(paragraph({run(std::move(t))}));
            row.cells.push_back(std::move(cell));
        }
        return row;
    };
    std::string cyrillic;
    for (int i = 0; i < 300; ++i) cyrillic += "\u0436";
    const std::vector<oi::IrTableRow> rows = {
        row_of({std::string(600, 'a'), cyrillic, "ends "}),
        row_of({"", "short"}),
    };
    PageBuilder pb = pdf_kiln::converters::layout_ir_table(letter_page(), rows, 0, 3, false);
    // A word wider than its column is drawn in pieces, one under the other: joined, they give
    // the whole text, however long.
    std::string all, joined;
    for (const std::string& t : texts_of(pb)) {
        all += t + "|";
        joined += t;
    }
    EXPECT_NE(joined.find(std::string(600, 'a')), std::string::npos);
    EXPECT_EQ(joined.find(std::string(601, 'a')), std::string::npos);
    EXPECT_EQ(joined.find("\u2026"), std::string::npos);
    EXPECT_NE(joined.find(cyrillic), std::string::npos);
    EXPECT_EQ(all.find("ends  "), std::string::npos);
    EXPECT_EQ(all.find("Col 1"), std::string::npos); // no made-up header row
    // No band: the page builder comes back untouched.
    PageBuilder none = pdf_kiln::converters::layout_ir_table(letter_page(), rows, 2, 2, false);
    EXPECT_TRUE(texts_of(none).empty());
    // A word processor's cell keeps all its words, wrapped in its column.
    std::string words;
    for (int i = 0; i < 120; ++i) words += fmt::format("w{} ", i);
    const std::vector<oi::IrTableRow> long_cell = {row_of({words, "short"})};
    const std::optional<std::string> family = "Helvetica";
    std::string drawn;
    for (const std::string& t : texts_of(pdf_kiln::converters::layout_ir_table(
             letter_page(), long_cell, 0, 2, false, {}, false, family)))
        drawn += t + " ";
    for (int i = 0; i < 120; ++i)
        EXPECT_NE(drawn.find(fmt::format("w{} ", i)), std::string::npos) << i;
    EXPECT_EQ(drawn.find("\u2026"), std::string::npos);
}

namespace {

// The horizontal rules of the page: their height, left and right ends, width and colour.
struct Rule {
    float y = 0, x1 = 0, x2 = 0, width = 0;
    pdf_kiln::writer::RgbColor color;
};
std::vector<Rule> rules_of(const PageBuilder& pb) {
    namespace op = pdf_kiln::writer::op;
    std::vector<Rule> out;
    for (const ContentElement& e : pb.builder.pages.back().elements) {
        const auto* path = std::get_if<pdf_kiln::writer::PathContent>(&e.value);
        if (!path || !path->stroke_color || path->segments.size() != 2) continue;
        const auto* a = std::get_if<op::MoveTo>(&path->segments[0]);
        const auto* b = std::get_if<op::LineTo>(&path->segments[1]);
        if (a && b && a->y == b->y)
            out.push_back({a->y, a->x, b->x, path->line_width, *path->stroke_color});
    }
    return out;
}

const pdf_kiln::writer::TextContent* text_named(const PageBuilder& pb, std::string_view text) {
    for (const ContentElement& e : pb.builder.pages.back().elements)
        if (const auto* t = std::get_if<pdf_kiln::writer::TextContent>(&e.value);
            t && t->text.find(text) != std::string::npos)
            return t;
    return nullptr;
}

} // namespace

// A paragraph's top and bottom borders are rules across the column, clear of its letters and of
// the next paragraph's; a word processor's underlined and struck runs draw their lines, and
// capitals print as capitals.
TEST(OfficeLayout, ParagraphBordersAndRunDecorations) {
    OfficePdfOptions options;
    options.word_processor = true;
    oi::IrParagraph titled;
    oi::TextRun big = oi::TextRun::plain("Title words");
    big.font_size_half_pt = 52;
    titled.content = {oi::inline_text(big)};
    oi::BorderSide bottom;
    bottom.size = 8;
    bottom.space = 4;
    bottom.color = oi::RgbColor{255, 0, 0};
    oi::BorderSide top;
    top.style = oi::BorderLineStyle::Dashed;
    titled.border = oi::ParagraphBorders{top, bottom, {}, {}, {}};
    PageBuilder pb = letter_page();
    ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(titled), options));
    ASSERT_TRUE(build_from_office_ir(pb, paragraph({run("Next paragraph")}), options));
    const auto* title = text_named(pb, "Title words");
    const auto* next = text_named(pb, "Next paragraph");
    ASSERT_TRUE(title && next);
    auto rules = rules_of(pb);
    ASSERT_EQ(rules.size(), 2u);
    std::sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) { return a.y > b.y; });
    const Rule& over = rules[0];
    const Rule& under = rules[1];
    EXPECT_GT(over.y, title->y + 0.7f * title->font_size);              // above the capitals
    EXPECT_LT(under.y, title->y - 0.2f * title->font_size - 4 + 0.01f); // below the descenders
    EXPECT_GT(under.y - under.width, next->y + 0.7f * next->font_size); // above the next line
    EXPECT_FLOAT_EQ(under.width, 1);
    EXPECT_EQ(under.color.r, 1.0f);
    EXPECT_EQ(under.x1, pb.margin_left);
    EXPECT_EQ(under.x2, pb.page().width - pb.margin_right);

    auto decorated = [](bool underline, bool strike, bool caps) {
        oi::TextRun r = oi::TextRun::plain("mixed Words");
        if (underline) r.underline = oi::UnderlineStyle::Single;
        r.strikethrough = strike;
        r.all_caps = caps;
        return oi::inline_text(r);
    };
    struct Case {
        const char* what;
        bool word_processor, underline, strike, caps;
        size_t rules;
        const char* text;
    };
    const Case cases[] = {
        {"underline", true, true, false, false, 1, "mixed Words"},
        {"strike", true, false, true, false, 1, "mixed Words"},
        {"both", true, true, true, false, 2, "mixed Words"},
        {"capitals", true, false, false, true, 0, "MIXED WORDS"},
        {"not a word processor's", false, true, true, false, 0, "mixed Words"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OfficePdfOptions o;
        o.word_processor = c.word_processor;
        PageBuilder page = letter_page();
        ASSERT_TRUE(build_from_office_ir(
            page, paragraph({run("Lead "), decorated(c.underline, c.strike, c.caps)}), o));
        const auto* t = text_named(page, c.text);
        ASSERT_TRUE(t);
        const auto found = rules_of(page);
        EXPECT_EQ(found.size(), c.rules);
        for (const Rule& r : found) {
            // Along the run's own words, not the space that joins it to the lead.
            EXPECT_GT(r.x1, t->x);
            EXPECT_FLOAT_EQ(r.x2, t->x + t->width);
        }
    }
}

// A word processor's paragraph keeps within its indents, on every line; other documents'
// paragraphs keep the column's edges.
TEST(OfficeLayout, WordProcessorParagraphsKeepTheirIndents) {
    oi::IrParagraph p;
    std::string words;
    for (int i = 0; i < 60; ++i) words += "indented ";
    p.content = {run(words)};
    p.indent_left_twips = 1440;
    p.indent_right_twips = 720;
    for (bool word_processor : {true, false}) {
        SCOPED_TRACE(word_processor);
        OfficePdfOptions options;
        options.word_processor = word_processor;
        PageBuilder pb = letter_page();
        const float left = pb.x, right = pb.page().width - pb.margin_right;
        ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(p), options));
        size_t lines = 0;
        for (const ContentElement& e : pb.page().elements)
            if (const auto* t = std::get_if<pdf_kiln::writer::TextContent>(&e.value)) {
                ++lines;
                EXPECT_FLOAT_EQ(t->x, word_processor ? left + 72 : left);
                EXPECT_LE(t->x + t->width, word_processor ? right - 36 : right);
            }
        EXPECT_GT(lines, 2u);
        // The cursor and the margins are the flow's again.
        EXPECT_EQ(pb.x, left);
        EXPECT_EQ(pb.page().width - pb.margin_right, right);
    }
}

// A word processor's paragraph starts its first line by its first-line indent (hanging, when
// negative) and the lines after it at its left indent.
TEST(OfficeLayout, WordProcessorFirstLinesTakeTheirIndent) {
    std::string words;
    for (int i = 0; i < 60; ++i) words += "line ";
    for (const auto& [left, first] : {std::pair{0, 720}, std::pair{1440, -720}}) {
        SCOPED_TRACE(first);
        oi::IrParagraph p;
        p.content = {run(words)};
        p.indent_left_twips = left;
        p.first_line_indent_twips = first;
        OfficePdfOptions options;
        options.word_processor = true;
        PageBuilder pb = letter_page();
        const float margin = pb.x;
        ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(p), options));
        std::vector<float> starts;
        for (const ContentElement& e : pb.page().elements)
            if (const auto* t = std::get_if<pdf_kiln::writer::TextContent>(&e.value))
                starts.push_back(t->x);
        ASSERT_GT(starts.size(), 2u);
        EXPECT_FLOAT_EQ(starts[0], margin + float(left + first) / 20);
        for (size_t i = 1; i < starts.size(); ++i)
            EXPECT_FLOAT_EQ(starts[i], margin + left / 20.0f);
        EXPECT_EQ(pb.x, margin);
    }
}

// A word processor's list items set their markers where their paragraphs' first lines start;
// other lists indent each level by a fixed step.
TEST(OfficeLayout, WordProcessorListsTakeTheDocumentsIndents) {
    auto item = [](std::string text, std::optional<int32_t> left) {
        oi::IrListItem it;
        oi::IrParagraph p;
        p.content = {run(std::move(text))};
        p.indent_left_twips = left;
        p.first_line_indent_twips = -360;
        it.content.push_back(oi::make_element(std::move(p)));
        return it;
    };
    oi::IrList inner;
    inner.items = {item("deep", 1800)};
    oi::IrList list;
    list.items = {item("outer", 360), item("flowing", std::nullopt)};
    list.items[0].nested = oi::Box<oi::IrList>(inner);
    for (bool word_processor : {true, false}) {
        SCOPED_TRACE(word_processor);
        OfficePdfOptions options;
        options.word_processor = word_processor;
        PageBuilder pb = letter_page();
        const float left = pb.x;
        ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(list), options));
        std::vector<float> markers;
        for (const ContentElement& e : pb.page().elements)
            if (const auto* t = std::get_if<pdf_kiln::writer::TextContent>(&e.value);
                t && t->text == "\u2022")
                markers.push_back(t->x);
        ASSERT_EQ(markers.size(), 3u);
        if (word_processor) {
            EXPECT_FLOAT_EQ(markers[0], left);      // 360 - 360 twips
            EXPECT_FLOAT_EQ(markers[1], left + 72); // 1800 - 360 twips
        } else {
            EXPECT_FLOAT_EQ(markers[1] - markers[0], 18);
        }
        // An item whose paragraph gives no indent keeps its level's place.
        EXPECT_FLOAT_EQ(markers[2], left + 18);
    }
}

// A slide's list items (outside a word processor) are set at the size their runs give, level
// by level, an unsized item at the body size; a word processor's items keep the body size.
TEST(OfficeLayout, SlideListItemsTakeTheirRunsSize) {
    auto item = [](std::string text, std::optional<uint32_t> half_points) {
        oi::TextRun r = oi::TextRun::plain(std::move(text));
        r.font_size_half_pt = half_points;
        oi::IrListItem it;
        it.content = {paragraph({oi::inline_text(std::move(r))})};
        return it;
    };
    oi::IrList inner;
    inner.items = {item("inner", 28), item("zero", 0)};
    oi::IrList list;
    list.items = {item("outer", 40), item("plain", std::nullopt)};
    list.items[0].nested = oi::Box<oi::IrList>(inner);
    const struct {
        bool word_processor;
        std::vector<std::pair<std::string, float>> sizes;
    } cases[] = {
        {false, {{"outer", 20}, {"inner", 14}, {"zero", 11}, {"plain", 11}}},
        {true, {{"outer", 11}, {"inner", 11}, {"zero", 11}, {"plain", 11}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word_processor);
        OfficePdfOptions options;
        options.word_processor = c.word_processor;
        options.font_size = 11;
        PageBuilder pb = letter_page();
        ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(list), options));
        std::vector<std::pair<std::string, float>> sizes;
        for (const ContentElement& e : pb.page().elements)
            if (const auto* t = std::get_if<pdf_kiln::writer::TextContent>(&e.value);
                t && t->text != "\u2022")
                sizes.emplace_back(t->text, t->font_size);
        EXPECT_EQ(sizes, c.sizes);
    }
}

// A word processor's table sets its cells in the face and size their runs name, and a number
// too wide for its column breaks after its minus sign and then between digits, never running
// into the next cell nor drawn smaller.
TEST(OfficeLayout, WordProcessorTablesBreakWideNumbers) {
    auto cell_of = [](std::string text) {
        oi::IrTableCell cell;
        oi::TextRun r = oi::TextRun::plain(std::move(text));
        r.font_size_half_pt = 22;
        r.font_name = "Times New Roman";
        cell.content.push_back(paragraph({oi::inline_text(r)}));
        return cell;
    };
    oi::IrTable table;
    oi::IrTableRow row;
    row.cells = {cell_of("0.25958"), cell_of("-11.757810612")};
    table.rows = {row};
    table.column_widths_twips = {1000, 1000};
    OfficePdfOptions options;
    options.word_processor = true;
    PageBuilder pb = letter_page();
    ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(table), options));
    std::vector<std::string> pieces;
    for (const ContentElement& e : pb.page().elements)
        if (const auto* t = std::get_if<pdf_kiln::writer::TextContent>(&e.value)) {
            EXPECT_EQ(t->font_size, 11) << t->text;
            EXPECT_LE(t->width, 50.0f - 2 * 5.4f + 0.01f) << t->text;
            // Cell texts end in a blank.
            std::string text = t->text;
            while (!text.empty() && text.back() == ' ') text.pop_back();
            if (text != "0.25958") pieces.push_back(text);
        }
    ASSERT_GE(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], "-");
    std::string joined;
    for (const auto& p : pieces) joined += p;
    EXPECT_EQ(joined, "-11.757810612");
}

// A word processor's small capitals print their capitals at the run's size and its lower-case
// letters as capitals four fifths as big; other documents print
// capitals throughout at one size.
TEST(OfficeLayout, SmallCapitalsPrintSmaller) {
    struct Case {
        const char* text;
        bool word_processor;
        std::vector<std::pair<std::string, float>> pieces; // text, share of the size
    };
    const Case cases[] = {
        {"Small Caps", true, {{"S", 1}, {"MALL", 0.8f}, {" C", 1}, {"APS", 0.8f}}},
        {"Été 2024", true, {{"É", 1}, {"TÉ", 0.8f}, {" 2024", 1}}},
        {"Small Caps", false, {{"SMALL CAPS", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        oi::TextRun r = oi::TextRun::plain(c.text);
        r.small_caps = true;
        OfficePdfOptions options;
        options.word_processor = c.word_processor;
        PageBuilder pb = letter_page();
        ASSERT_TRUE(build_from_office_ir(pb, paragraph({oi::inline_text(r)}), options));
        std::vector<std::pair<std::string, float>> found;
        float size = 0;
        for (const ContentElement& e : pb.page().elements)
            if (const auto* t = std::get_if<pdf_kiln::writer::TextContent>(&e.value)) {
                found.emplace_back(t->text, t->font_size);
                size = std::max(size, t->font_size);
            }
        for (auto& piece : found) piece.second /= size;
        ASSERT_EQ(found.size(), c.pieces.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].first, c.pieces[i].first);
            EXPECT_FLOAT_EQ(found[i].second, c.pieces[i].second) << found[i].first;
        }
    }
}

// A heading is set bold; one whose weight its document turns off keeps each run's own.
TEST(OfficeLayout, HeadingsWithTheirWeightTurnedOff) {
    for (const bool plain_weight : {false, true}) {
        SCOPED_TRACE(plain_weight);
        oi::IrHeading h;
        h.content = {run("Quiet words "), run("loud", true)};
        h.plain_weight = plain_weight;
        PageBuilder pb = letter_page();
        ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(h), OfficePdfOptions{}));
        const auto* quiet = text_named(pb, "Quiet");
        const auto* loud = text_named(pb, "loud");
        ASSERT_TRUE(quiet && loud);
        EXPECT_EQ(quiet->font_name, plain_weight ? "Helvetica" : "Helvetica-Bold");
        EXPECT_EQ(loud->font_name, "Helvetica-Bold");
    }
}

// A word processor's table draws the rules its borders give, cell by cell, in their colour and
// width, a double rule as two strokes, and none where it gives none; where two cells give their
// shared edge different rules, the heavier is drawn on both sides of it. Other documents' tables
// keep their light grid.
TEST(OfficeLayout, WordProcessorTablesDrawTheirDocumentsRules) {
    namespace op = pdf_kiln::writer::op;
    struct Stroke {
        bool horizontal;
        float width;
        pdf_kiln::writer::RgbColor color;
        bool dashed;
    };
    auto strokes = [](PageBuilder& pb) {
        std::vector<Stroke> out;
        for (const ContentElement& e : pb.page().elements) {
            const auto* path = std::get_if<pdf_kiln::writer::PathContent>(&e.value);
            if (!path || !path->stroke_color || path->segments.size() != 2) continue;
            const auto* a = std::get_if<op::MoveTo>(&path->segments[0]);
            const auto* b = std::get_if<op::LineTo>(&path->segments[1]);
            if (a && b)
                out.push_back(
                    {a->y == b->y, path->line_width, *path->stroke_color, path->dash.has_value()});
        }
        return out;
    };
    oi::BorderSide single;
    single.size = 4;
    oi::BorderSide none;
    none.style = oi::BorderLineStyle::None;
    oi::BorderSide red_dashed;
    red_dashed.style = oi::BorderLineStyle::Dashed;
    red_dashed.size = 12;
    red_dashed.color = oi::RgbColor{255, 0, 0};
    oi::BorderSide twin;
    twin.style = oi::BorderLineStyle::Double;
    twin.size = 6;
    oi::BorderSide heavy;
    heavy.size = 6;
    const oi::TableBorders grid{single, single, single, single, single, single};
    struct Case {
        const char* what;
        bool word_processor;
        std::optional<oi::TableBorders> table;
        std::optional<oi::TableBorders> first_cell;
        size_t horizontal, vertical, dashed, wide = 0; // wide: 0.75 points across
    };
    const Case cases[] = {
        // Two rows of two cells, each drawing its four sides.
        {"grid", true, grid, std::nullopt, 8, 8, 0},
        {"no borders", true, std::nullopt, std::nullopt, 0, 0, 0},
        {"outer box only", true, oi::TableBorders{single, single, single, single, {}, {}},
         std::nullopt, 4, 4, 0},
        // The first cell's bottom hides nothing the cell below draws; its dashed right side,
        // heavier than its neighbour's, is drawn for both.
        {"cell's own sides", true, grid, oi::TableBorders{{}, none, {}, red_dashed, {}, {}}, 8, 8,
         2},
        {"cell sides alone", true, std::nullopt, oi::TableBorders{{}, {}, {}, red_dashed, {}, {}},
         0, 2, 2},
        // Two strokes for each of the four cell sides on the rows' shared edge.
        {"double inside rule", true, oi::TableBorders{single, single, single, single, twin, {}},
         std::nullopt, 12, 4, 0, 8},
        {"heavier bottom", true, grid, oi::TableBorders{{}, heavy, {}, {}, {}, {}}, 8, 8, 0, 2},
        {"not a word processor's", false, std::nullopt, std::nullopt, 4, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        oi::IrTable table;
        for (int r = 0; r < 2; ++r) {
            oi::IrTableRow row;
            for (int k = 0; k < 2; ++k) {
                oi::IrTableCell cell;
                cell.content.push_back(paragraph({run(fmt::format("r{}c{}", r, k))}));
                row.cells.push_back(std::move(cell));
            }
            table.rows.push_back(std::move(row));
        }
        table.border = c.table;
        table.rows[0].cells[0].border = c.first_cell;
        OfficePdfOptions options;
        options.word_processor = c.word_processor;
        PageBuilder pb = letter_page();
        ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(table), options));
        const auto found = strokes(pb);
        size_t horizontal = 0, vertical = 0, dashed = 0, wide = 0;
        for (const Stroke& s : found) {
            (s.horizontal ? horizontal : vertical) += 1;
            if (s.dashed) {
                ++dashed;
                EXPECT_FLOAT_EQ(s.width, 1.5f);
                EXPECT_EQ(s.color.r, 1.0f);
                EXPECT_EQ(s.color.g, 0.0f);
            } else if (c.word_processor) {
                if (s.width == 0.75f)
                    ++wide;
                else
                    EXPECT_FLOAT_EQ(s.width, 0.5f);
                EXPECT_EQ(s.color.r, 0.0f); // automatic: black
            } else {
                EXPECT_FLOAT_EQ(s.color.r, 0.8f);
            }
        }
        EXPECT_EQ(horizontal, c.horizontal);
        EXPECT_EQ(vertical, c.vertical);
        EXPECT_EQ(dashed, c.dashed);
        EXPECT_EQ(wide, c.wide);
    }
}

// A word processor's header row is filled and bold only where its cells are; other documents'
// header rows keep the table's light fill and bold titles.
TEST(OfficeLayout, WordProcessorHeaderRowsLookAsTheirCells) {
    auto fills = [](PageBuilder& pb) {
        std::vector<pdf_kiln::writer::RgbColor> out;
        for (const ContentElement& e : pb.page().elements)
            if (const auto* path = std::get_if<pdf_kiln::writer::PathContent>(&e.value);
                path && path->fill_color)
                out.push_back(*path->fill_color);
        return out;
    };
    for (const bool word : {true, false})
        for (const bool filled : {false, true}) {
            SCOPED_TRACE(testing::Message() << word << filled);
            oi::IrTable table;
            for (int r = 0; r < 2; ++r) {
                oi::IrTableRow row;
                row.is_header = r == 0;
                for (int k = 0; k < 2; ++k) {
                    oi::IrTableCell cell;
                    cell.content.push_back(
                        paragraph({run(fmt::format("r{}c{}", r, k), filled && r == 0)}));
                    if (filled && r == 0) cell.background_color = oi::RgbColor{0x4F, 0x81, 0xBD};
                    row.cells.push_back(std::move(cell));
                }
                table.rows.push_back(std::move(row));
            }
            OfficePdfOptions options;
            options.word_processor = word;
            PageBuilder pb = letter_page();
            ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(table), options));
            const auto found = fills(pb);
            const auto* head = text_named(pb, "r0c1");
            const auto* body = text_named(pb, "r1c1");
            ASSERT_TRUE(head && body);
            EXPECT_EQ(body->font_name, "Helvetica");
            if (word) {
                EXPECT_EQ(found.size(), filled ? 2u : 0u);
                for (const auto& f : found) EXPECT_NEAR(f.b, 0xBD / 255.0f, 1e-3);
                EXPECT_EQ(head->font_name, filled ? "Helvetica-Bold" : "Helvetica");
            } else {
                ASSERT_FALSE(found.empty());
                EXPECT_NEAR(found.front().r, 0.93f, 1e-3);
                EXPECT_EQ(head->font_name, "Helvetica-Bold");
            }
        }
}

TEST(OfficeLayout, SheetTextRunsOnIntoEmptyCells) {
    auto row_of = [](std::vector<std::string> texts, bool header = false) {
        oi::IrTableRow row;
        row.is_header = header;
        for (std::string& t : texts) {
            oi::IrTableCell cell;
            if (!t.empty()) cell.content.push_back(paragraph({run(std::move(t))}));
            row.cells.push_back(std::move(cell));
        }
        return row;
    };
    const std::string label = "Case number (aka tissue code):";
    const std::vector<oi::IrTableRow> rows = {
        row_of({label, "", "SW101014-03"}, true),
        row_of({"Notes", "", ""}),
        row_of({"x", "y", label}),
    };
    const std::vector<uint32_t> widths = {1200, 3000, 1200}; // 60, 150 and 60 pt
    // Drawn texts, the blank that ends each cell's text left out.
    auto count = [](const std::vector<std::string>& texts, const std::string& text) {
        return std::count_if(texts.begin(), texts.end(),
                             [&](const std::string& t) { return t == text || t == text + " "; });
    };
    // A sheet's label runs on over the empty cell after it, whole on one line; the label of the
    // last column has no room to run into and wraps. A sheet has no header row to repeat.
    const auto sheet = texts_of(
        pdf_kiln::converters::layout_ir_table(letter_page(), rows, 0, 3, false, widths, true));
    EXPECT_EQ(count(sheet, label), 1);
    EXPECT_EQ(count(sheet, "SW101014-03"), 1);
    EXPECT_EQ(count(sheet, "Notes"), 1);
    // A document's table keeps each text in its own cell.
    const auto table = texts_of(
        pdf_kiln::converters::layout_ir_table(letter_page(), rows, 0, 3, false, widths, false));
    EXPECT_EQ(count(table, label), 0);
    EXPECT_EQ(count(table, "SW101014-03"), 1);
}

namespace {

struct Converted {
    std::string pdf;   // the written file
    std::string error; // empty on success
};

Converted convert_file(const std::filesystem::path& source, const kiln_test::TempDir& dir,
                       const std::string& name) {
    auto doc = office_kiln::Document::open(source);
    if (!doc) return {{}, "open failed"};
    auto builder = pdf_kiln::converters::layout_office_ir(doc->to_ir(), OfficePdfOptions{});
    if (!builder) return {{}, builder.error().message()};
    auto bytes = pdf_kiln::writer::compose_and_write_pdf_bytes(std::move(*builder));
    if (!bytes) return {{}, bytes.error().message()};
    const std::string path = dir.file(name);
    kiln_test::write_file(path, std::string(bytes->begin(), bytes->end()));
    return {path, {}};
}

bool have_peers() {
    return kiln_test::have_tool("qpdf") && kiln_test::have_tool("pdftotext") &&
           run_command("/usr/bin/python3 -c 'import docx, openpyxl'").status == 0;
}

std::string peer_text(const std::filesystem::path& file) {
    const std::string script = std::string(KILN_SOURCE_DIR) + "/tests/support/office_text_peer.py";
    return run_command("/usr/bin/python3 " + shell_quote(script) + " " + shell_quote(file.string()))
        .output;
}

// qpdf finds nothing to say, and poppler's words against the reference's: the F1 score.
double check_and_score(const std::string& pdf, const std::string& reference) {
    const auto check = run_command("qpdf --check " + shell_quote(pdf) + " 2>&1");
    EXPECT_EQ(check.status, 0) << pdf << "\n" << check.output;
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << pdf << "\n" << check.output;
    const auto ours = run_command("pdftotext -enc UTF-8 " + shell_quote(pdf) + " -").output;
    return kiln_test::word_f1(kiln_test::bag_of(kiln_test::alphanumeric_words(ours)),
                              kiln_test::bag_of(kiln_test::alphanumeric_words(reference)));
}

constexpr char kMakeDocx[] = R"PY(
import sys, docx, docx.table
from docx.shared import Pt, RGBColor, Inches
out, picture = sys.argv[1], sys.argv[2]
d = docx.Document()
d.add_heading("Quarterly harbour report", 0)
d.add_heading("Arrivals and departures", 1)
p = d.add_paragraph("The pilots guided ")
p.add_run("forty-two").bold = True
p.add_run(" vessels through the ")
p.add_run("narrow channel").italic = True
r = p.add_run(" during the spring tides")
r.font.color.rgb = RGBColor(0x20, 0x40, 0xA0)
p.add_run(", and none ran aground.")
d.add_heading("Cargo", 2)
for item in ["oranges from Valencia", "timber from Riga", "salt from Trapani"]:
    d.add_paragraph(item, style="List Bullet")
for item in ["unload", "weigh", "store"]:
    d.add_paragraph(item, style="List Number")
d.add_picture(picture, width=Inches(1.5))
p = d.add_paragraph("Sized text follows the picture.")
p.runs[0].font.size = Pt(14)
d.add_heading("Ledger", 2)
t = d.add_table(rows=2001, cols=3)
# Cells reached through their XML rows: python-docx's own row access rescans the whole table.
texts = [("Entry", "Vessel", "Tonnage")]
texts += [("row%04d" % i, "ship%04d" % i, str(1000 + i)) for i in range(2000)]
for tr, row in zip(t._tbl.tr_lst, texts):
    for tc, text in zip(tr.tc_lst, row):
        docx.table._Cell(tc, t).text = text
d.add_paragraph("End of the ledger.")
d.save(out)
)PY";

// The text python-docx reads from a body of paragraphs and simple tables, cell by cell through
// the rows' XML: its row objects rescan the whole table for each row.
constexpr char kReadDocx[] = R"PY(
import sys, docx, docx.table
d = docx.Document(sys.argv[1])
out = [p.text for p in d.paragraphs]
for t in d.tables:
    for tr in t._tbl.tr_lst:
        out.append("\t".join(docx.table._Cell(tc, t).text for tc in tr.tc_lst))
sys.stdout.write("\n".join(out))
)PY";

} // namespace

TEST(OfficeLayout, PythonDocxDocumentReadBackByPeers) {
    if (!have_peers()) GTEST_SKIP() << "qpdf, poppler, python-docx or openpyxl missing";
    kiln_test::TempDir dir;
    std::vector<uint8_t> rgb(32 * 16 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7);
    kiln_test::write_file(dir / "picture.png", [&] {
        const auto png = kiln_test::make_png(32, 16, 2, 8, rgb);
        return std::string(png.begin(), png.end());
    }());
    kiln_test::write_file(dir / "make.py", kMakeDocx);
    const auto made = run_command("/usr/bin/python3 " + shell_quote(dir.file("make.py")) + " " +
                                  shell_quote(dir.file("report.docx")) + " " +
                                  shell_quote(dir.file("picture.png")) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;

    const Converted pdf = convert_file(dir / "report.docx", dir, "report.pdf");
    ASSERT_TRUE(pdf.error.empty()) << pdf.error;
    kiln_test::write_file(dir / "read.py", kReadDocx);
    const auto reference = run_command("/usr/bin/python3 " + shell_quote(dir.file("read.py")) +
                                       " " + shell_quote(dir.file("report.docx")));
    ASSERT_EQ(reference.status, 0);
    EXPECT_GE(check_and_score(pdf.pdf, reference.output), 0.95);

    const auto images = run_command("pdfimages -list " + shell_quote(pdf.pdf)).output;
    EXPECT_NE(images.find("32    16"), std::string::npos) << images;

    // Every ledger row exactly once.
    const std::string layout =
        run_command("pdftotext -layout " + shell_quote(pdf.pdf) + " -").output;
    for (int i = 0; i < 2000; i += 1) {
        const std::string row = fmt::format("row{:04d}", i);
        size_t count = 0;
        for (size_t at = layout.find(row); at != std::string::npos; at = layout.find(row, at + 1))
            ++count;
        ASSERT_EQ(count, 1u) << row;
    }
    std::vector<std::string> pages;
    for (size_t start = 0; start < layout.size();) {
        const size_t ff = layout.find('\f', start);
        pages.push_back(
            layout.substr(start, ff == std::string::npos ? std::string::npos : ff - start));
        if (ff == std::string::npos) break;
        start = ff + 1;
    }
    size_t table_pages = 0;
    for (const std::string& page : pages) {
        const size_t first_row = page.find("row");
        if (first_row == std::string::npos || page.find("row0") == std::string::npos) continue;
        ++table_pages;
        // The table marks no header row: no page of it gets one made up.
        EXPECT_EQ(page.find("Col 1"), std::string::npos) << page.substr(0, 400);
    }
    EXPECT_GT(table_pages, 20u);
}

TEST(OfficeLayout, CorpusDocxAndXlsxReadBackByPeers) {
    const auto files = kiln_test::corpus_files("office", {".docx", ".xlsx"});
    if (files.empty()) GTEST_SKIP() << "sample corpus not available";
    if (!have_peers()) GTEST_SKIP() << "qpdf, poppler, python-docx or openpyxl missing";
    kiln_test::TempDir dir;
    std::vector<double> scores;
    std::string low;
    size_t n = 0;
    for (const auto& file : files) {
        const std::string reference = peer_text(file);
        const Converted pdf = convert_file(file, dir, fmt::format("c{}.pdf", n++));
        if (!pdf.error.empty()) {
            ADD_FAILURE() << file << ": " << pdf.error;
            continue;
        }
        const double f1 = check_and_score(pdf.pdf, reference);
        scores.push_back(f1);
        if (f1 < 0.9) low += fmt::format("  {} {:.3f}\n", file.filename().string(), f1);
    }
    ASSERT_FALSE(scores.empty());
    std::sort(scores.begin(), scores.end());
    const double median = scores[scores.size() / 2];
    std::printf("office layout: %zu files, median word F1 %.3f\n%s", scores.size(), median,
                low.c_str());
    EXPECT_GE(median, 0.95) << low;
}

// A word processor's list leaves the room its last paragraph asks for below it (at least the
// list's own gap), and its table starts where the next line's letters would, not a line lower.
TEST(OfficeLayout, WordProcessorListsAndTablesKeepTheirDocumentsSpacing) {
    auto list_gap = [](std::optional<uint32_t> after) {
        oi::IrList list;
        oi::IrListItem item;
        oi::IrParagraph p;
        p.content = {run("item")};
        p.space_after_twips = after;
        item.content.push_back(oi::make_element(std::move(p)));
        list.items.push_back(std::move(item));
        OfficePdfOptions options;
        options.word_processor = true;
        PageBuilder pb = letter_page();
        EXPECT_TRUE(build_from_office_ir(pb, oi::make_element(std::move(list)), options));
        EXPECT_TRUE(build_from_office_ir(pb, paragraph({run("after")}), options));
        const auto* a = text_named(pb, "item");
        const auto* b = text_named(pb, "after");
        return a && b ? a->y - b->y : 0.0f;
    };
    EXPECT_NEAR(list_gap(400) - list_gap(std::nullopt), 20 - pdf_kiln::writer::kListGap, 0.01);
    EXPECT_NEAR(list_gap(40), list_gap(std::nullopt), 0.01);

    auto table_gap = [](bool word) {
        oi::IrTable table;
        oi::IrTableRow row;
        oi::IrTableCell cell;
        cell.content.push_back(paragraph({run("cell")}));
        row.cells.push_back(std::move(cell));
        table.rows.push_back(std::move(row));
        oi::TableBorders box;
        box.top = oi::BorderSide{};
        table.border = box;
        OfficePdfOptions options;
        options.word_processor = word;
        PageBuilder pb = letter_page();
        // The paragraph above is spaced alike in both: lines 13.2 pt apart, half its size below.
        oi::IrParagraph above;
        above.content = {run("before")};
        above.line_spacing = oi::LineSpacing{oi::LineSpacing::Rule::Exact, 264};
        above.space_after_twips = 110;
        EXPECT_TRUE(build_from_office_ir(pb, oi::make_element(std::move(above)), options));
        EXPECT_TRUE(build_from_office_ir(pb, oi::make_element(std::move(table)), options));
        const auto* before = text_named(pb, "before");
        float top = 0;
        for (const Rule& r : rules_of(pb)) top = std::max(top, r.y);
        return before ? before->y - top : 0.0f;
    };
    EXPECT_NEAR(table_gap(false) - table_gap(true), 0.8f * OfficePdfOptions{}.font_size, 0.01);
}

// A word processor's table is set in its body cells' face: a first row or column in a face of
// its own does not set the table's.
TEST(OfficeLayout, WordProcessorTablesTakeTheirBodysFace) {
    auto faced = [](std::string text, const char* family) {
        oi::TextRun r = oi::TextRun::plain(std::move(text));
        r.font_name = family;
        return oi::inline_text(std::move(r));
    };
    struct Case {
        size_t rows, columns;
        const char* face;
    };
    for (const Case& c : {Case{2, 2, "Times-Roman"}, Case{1, 2, "Courier"}}) {
        SCOPED_TRACE(c.rows);
        oi::IrTable table;
        for (size_t r = 0; r < c.rows; ++r) {
            oi::IrTableRow row;
            for (size_t k = 0; k < c.columns; ++k) {
                oi::IrTableCell cell;
                const bool set_apart = r == 0 || k == 0;
                cell.content.push_back(paragraph({faced(
                    fmt::format("r{}c{}", r, k), set_apart ? "Courier New" : "Times New Roman")}));
                row.cells.push_back(std::move(cell));
            }
            table.rows.push_back(std::move(row));
        }
        OfficePdfOptions options;
        options.word_processor = true;
        PageBuilder pb = letter_page();
        ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(table), options));
        const auto* last = text_named(pb, fmt::format("r{}c1", c.rows - 1));
        ASSERT_TRUE(last);
        EXPECT_EQ(last->font_name, c.face);
    }
}

// A word processor's cell keeps what its document gives it apart from the rest of its table:
// the face its runs name (a first row set in another face than the body), its own margins
// (its text that far in from its edge, the other cells at the table's) and its small
// capitals, which print as they do in body text. The bold header cell takes its own face's
// bold.
TEST(OfficeLayout, WordProcessorTableCellsKeepTheirOwnLook) {
    auto cell_of = [](std::string text, const char* family, bool bold = false,
                      bool small_caps = false) {
        oi::TextRun r = oi::TextRun::plain(std::move(text));
        r.font_name = family;
        r.bold = bold;
        r.small_caps = small_caps;
        oi::IrTableCell cell;
        cell.content.push_back(paragraph({oi::inline_text(std::move(r))}));
        return cell;
    };
    oi::IrTable table;
    table.column_widths_twips = {3000, 3000};
    table.rows.resize(3);
    table.rows[0].cells = {cell_of("Head", "Courier New"), cell_of("Bold", "Courier New", true)};
    table.rows[1].cells = {cell_of("Small Caps", "Times New Roman", false, true),
                           cell_of("Indented", "Times New Roman")};
    table.rows[1].cells[1].padding = oi::CellPadding{std::nullopt, std::nullopt, 720, 360};
    table.rows[2].cells = {cell_of("plain", "Times New Roman"), cell_of("second", "Arial")};
    OfficePdfOptions options;
    options.word_processor = true;
    PageBuilder pb = letter_page();
    ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(table), options));
    // The first column's text is at the cursor (72), the table's edge a default cell margin
    // (5.4) to its left; the columns are 150 points wide.
    const float edge = 72 - 5.4f;
    struct Want {
        const char* text;
        const char* font;
        float x, size;
    };
    const Want wants[] = {
        {"Head", "Courier", edge + 5.4f, 11},
        {"Bold", "Courier-Bold", edge + 150 + 5.4f, 11},
        {"S", "Times-Roman", edge + 5.4f, 11},
        {"MALL", "Times-Roman", -1, 11 * 0.8f},
        {"C", "Times-Roman", -1, 11},
        {"APS", "Times-Roman", -1, 11 * 0.8f},
        {"Indented", "Times-Roman", edge + 150 + 36, 11},
        {"plain", "Times-Roman", edge + 5.4f, 11},
        {"second", "Helvetica", edge + 150 + 5.4f, 11},
    };
    std::vector<const pdf_kiln::writer::TextContent*> texts;
    for (const ContentElement& e : pb.page().elements)
        if (const auto* t = std::get_if<pdf_kiln::writer::TextContent>(&e.value))
            texts.push_back(t);
    for (const Want& want : wants) {
        SCOPED_TRACE(want.text);
        const auto it = std::find_if(texts.begin(), texts.end(), [&](const auto* t) {
            return t->text.substr(0, t->text.find_last_not_of(' ') + 1) == want.text;
        });
        ASSERT_NE(it, texts.end());
        EXPECT_EQ((*it)->font_name, want.font);
        EXPECT_FLOAT_EQ((*it)->font_size, want.size);
        if (want.x >= 0) {
            EXPECT_NEAR((*it)->x, want.x, 0.01);
        }
    }
    // The small capitals follow one another along their line, each where the one before ends.
    const auto* s = text_named(pb, "S");
    const auto* mall = text_named(pb, "MALL");
    ASSERT_TRUE(s && mall);
    EXPECT_NEAR(mall->x, s->x + s->width, 0.01);
    EXPECT_EQ(mall->y, s->y);
}

// The room below a word processor's paragraph is what it asks for, less than the half line
// other paragraphs end with too (none between paragraphs of one style that drop their spacing,
// none where it asks for nothing); a paragraph of another document keeps the half line.
TEST(OfficeLayout, WordProcessorParagraphsKeepTheRoomTheyAskForBelowThem) {
    struct Case {
        std::optional<uint32_t> after_twips;
        bool word_processor;
        float gap; // below the line advance
    };
    const Case cases[] = {
        {std::nullopt, true, 0}, {0, true, 0},     {60, true, 3},
        {200, true, 10},         {0, false, 5.5f}, {std::nullopt, false, 5.5f},
    };
    // A word processor's single line of Helvetica is Liberation Sans' height; other documents'
    // lines stand the flow's 1.2 apart.
    const float sans = (1854.0f + 434 + 67) / 2048;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.after_twips.value_or(9999) << c.word_processor);
        oi::IrParagraph first;
        first.content = {run("upper")};
        first.space_after_twips = c.after_twips;
        OfficePdfOptions options;
        options.word_processor = c.word_processor;
        PageBuilder pb = letter_page();
        ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(std::move(first)), options));
        ASSERT_TRUE(build_from_office_ir(pb, paragraph({run("lower")}), options));
        const auto* upper = text_named(pb, "upper");
        const auto* lower = text_named(pb, "lower");
        ASSERT_TRUE(upper && lower);
        EXPECT_NEAR(upper->y - lower->y, 11 * (c.word_processor ? sans : 1.2f) + c.gap, 0.01);
    }
}

// A word processor sets its table's first cell's text at the text margin, or as far in as the
// table's indent says, and the table's edge that cell's left margin further out; other
// documents' tables start at the margin.
TEST(OfficeLayout, WordProcessorTablesSetTheirFirstCellsTextAtTheirIndent) {
    namespace op = pdf_kiln::writer::op;
    struct Case {
        bool word_processor;
        std::optional<int32_t> indent_twips;
        std::optional<uint32_t> left_margin_twips;
        float text_x, edge_x;
    };
    const Case cases[] = {
        {true, std::nullopt, std::nullopt, 72, 72 - 5.4f},
        {true, 720, 200, 108, 98},
        {true, -2000, std::nullopt, 5.4f, 0}, // the edge stays on the page
        {false, 720, 200, 78, 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.word_processor << c.indent_twips.value_or(0));
        oi::IrTable table;
        table.indent_left_twips = c.indent_twips;
        if (c.left_margin_twips)
            table.cell_margins = oi::CellPadding{std::nullopt, std::nullopt, c.left_margin_twips,
                                                 c.left_margin_twips};
        table.column_widths_twips = {2000, 2000};
        table.rows.resize(2);
        for (auto& row : table.rows)
            for (const char* text : {"first", "second"}) {
                oi::IrTableCell cell;
                cell.content.push_back(paragraph({run(text)}));
                row.cells.push_back(std::move(cell));
            }
        oi::TableBorders box;
        box.left = oi::BorderSide{};
        table.border = box;
        OfficePdfOptions options;
        options.word_processor = c.word_processor;
        PageBuilder pb = letter_page();
        ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(table), options));
        const auto* first = text_named(pb, "first");
        ASSERT_TRUE(first);
        EXPECT_NEAR(first->x, c.text_x, 0.01);
        float edge = 1e9f;
        for (const ContentElement& e : pb.page().elements)
            if (const auto* path = std::get_if<pdf_kiln::writer::PathContent>(&e.value))
                for (const auto& s : path->segments)
                    if (const auto* m = std::get_if<op::MoveTo>(&s)) edge = std::min(edge, m->x);
        EXPECT_NEAR(edge, c.edge_x, 0.01);
        // The flow after the table is back at the margin.
        ASSERT_TRUE(build_from_office_ir(pb, paragraph({run("after")}), options));
        ASSERT_TRUE(text_named(pb, "after"));
        EXPECT_NEAR(text_named(pb, "after")->x, 72, 0.01);
    }
}

// A word processor's table row is as tall as its single-spaced lines (Times New Roman's height
// for the standard Times face) and the room of its rules, its letters in the middle of each
// line, clear of the rules above and below; other documents' rows keep the flow's line height
// and their padding.
TEST(OfficeLayout, WordProcessorTableRowsAreAsTallAsTheirLines) {
    struct Case {
        bool word_processor;
        const char* first_cell;
        float pitch; // from the first row's first baseline to the second's
    };
    const Case cases[] = {
        {true, "one", 0.5f + 1.15f * 11},
        {true, "one two", 0.5f + 2 * 1.15f * 11}, // two lines in its column
        {false, "one", 4 + 1.2f * 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.word_processor << c.first_cell);
        auto cell_of = [](std::string text) {
            oi::TextRun r = oi::TextRun::plain(std::move(text));
            r.font_name = "Times New Roman";
            oi::IrTableCell cell;
            cell.content.push_back(paragraph({oi::inline_text(std::move(r))}));
            return cell;
        };
        oi::IrTable table;
        table.column_widths_twips = {700};
        table.rows.resize(2);
        table.rows[0].cells = {cell_of(c.first_cell)};
        table.rows[1].cells = {cell_of("next")};
        oi::TableBorders rules;
        rules.top = rules.inside_h = rules.bottom = oi::BorderSide{};
        table.border = rules;
        OfficePdfOptions options;
        options.word_processor = c.word_processor;
        PageBuilder pb = letter_page();
        ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(table), options));
        const auto* one = text_named(pb, "one");
        const auto* next = text_named(pb, "next");
        ASSERT_TRUE(one && next);
        EXPECT_NEAR(one->y - next->y, c.pitch, 0.01);
        if (!c.word_processor) continue;
        // The rules just above and below the second row's line.
        float above = 1e9f, below = -1e9f;
        for (const Rule& r : rules_of(pb)) {
            if (r.y > next->y) above = std::min(above, r.y);
            if (r.y < next->y) below = std::max(below, r.y);
        }
        EXPECT_GE(above - next->y, 0.8f * 11);  // the letters' full height
        EXPECT_GE(next->y - below, 0.22f * 11); // their descent
        EXPECT_NEAR(above - below, c.pitch - (c.pitch > 20 ? 1.15f * 11 : 0), 0.01);
    }
}

// A word processor's list item leaves the room its paragraph asks for below it (none between
// items of one style that drop their spacing), nested items too; other documents' items follow
// one another a line apart.
TEST(OfficeLayout, WordProcessorListItemsKeepTheRoomTheirParagraphsAskFor) {
    auto item_of = [](std::string text, std::optional<uint32_t> after) {
        oi::IrListItem item;
        oi::IrParagraph p;
        p.content = {run(std::move(text))};
        p.space_after_twips = after;
        p.indent_left_twips = 720;
        item.content.push_back(oi::make_element(std::move(p)));
        return item;
    };
    oi::IrList nested;
    nested.items.push_back(item_of("inner", 100));
    oi::IrList list;
    list.items = {item_of("first", 200), item_of("second", 0), item_of("third", 200)};
    list.items[1].nested = oi::Box<oi::IrList>(std::move(nested));
    for (const bool word : {true, false}) {
        SCOPED_TRACE(word);
        OfficePdfOptions options;
        options.word_processor = word;
        PageBuilder pb = letter_page();
        ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(list), options));
        std::vector<float> ys;
        for (const char* text : {"first", "second", "inner", "third"}) {
            const auto* t = text_named(pb, text);
            ASSERT_TRUE(t) << text;
            ys.push_back(t->y);
        }
        const float line = ys[0] - ys[1] - (word ? 10 : 0);
        EXPECT_GT(line, 10);
        EXPECT_NEAR(ys[1] - ys[2], line, 0.01);
        EXPECT_NEAR(ys[2] - ys[3], line + (word ? 5 : 0), 0.01);
    }
}

// Each paragraph of a Word table's cell, and each line break within one, starts a line of its
// own in the cell, as Word and LibreOffice print it; its row grows to hold them all, the next
// row and the text after the table below them, nothing printed over anything else. Small
// capitals keep to their letters past a cell's first paragraph.
TEST(OfficeLayout, WordTableCellsKeepTheirParagraphsAndBreaksOnLinesOfTheirOwn) {
    using docx_test::para;
    const std::string breaks = "<w:p><w:r><w:t>Street</w:t><w:br/><w:t>City</w:t></w:r></w:p>";
    const std::string small_caps =
        "<w:p><w:r><w:rPr><w:smallCaps/></w:rPr><w:t>tail</w:t></w:r></w:p>";
    const std::string both = "<w:p><w:r><w:t>North</w:t><w:br/><w:t>South</w:t></w:r></w:p>";
    auto cell = [](const std::string& content) { return "<w:tc>" + content + "</w:tc>"; };
    const std::string body =
        "<w:tbl><w:tblGrid><w:gridCol w:w=\"3000\"/><w:gridCol w:w=\"3000\"/></w:tblGrid>"
        "<w:tr>" +
        cell(para("Name") + para("Address")) + cell(breaks) + "</w:tr>" + "<w:tr>" +
        cell(para("Lead") + small_caps) + cell(both + para("East")) + "</w:tr>" + "<w:tr>" +
        cell(para("Plain")) + cell(para("Last")) + "</w:tr></w:tbl>" + para("After the table");
    kiln_test::TempDir dir;
    const auto bytes = docx_test::DocxPackage(docx_test::document_xml(body)).build();
    kiln_test::write_file(dir / "cells.docx", std::string(bytes.begin(), bytes.end()));
    auto doc = office_kiln::Document::open(dir / "cells.docx");
    ASSERT_TRUE(doc);
    OfficePdfOptions options;
    options.word_processor = true;
    auto builder = pdf_kiln::converters::layout_office_ir(doc->to_ir(), options);
    ASSERT_TRUE(builder) << builder.error().message();
    ASSERT_EQ(builder->pages.size(), 1u);
    std::vector<const pdf_kiln::writer::TextContent*> texts;
    for (const ContentElement& e : builder->pages.front().elements)
        if (const auto* t = std::get_if<pdf_kiln::writer::TextContent>(&e.value);
            t && t->text.find_first_not_of(' ') != std::string::npos)
            texts.push_back(t);
    auto find = [&](std::string_view text) -> const pdf_kiln::writer::TextContent* {
        for (const auto* t : texts)
            if (t->text.substr(0, t->text.find_last_not_of(' ') + 1) == text) return t;
        return nullptr;
    };
    // Each cell's lines, top to bottom: one under the other at the cell's left edge.
    const std::vector<std::vector<std::string>> cells = {
        {"Name", "Address"}, {"Street", "City"}, {"Lead", "TAIL"}, {"North", "South", "East"}};
    float lowest = 1e9f; // the lowest baseline of the first two rows
    for (const auto& lines : cells) {
        SCOPED_TRACE(lines.front());
        const auto* first = find(lines.front());
        ASSERT_TRUE(first);
        const float line = first->font_size;
        for (size_t i = 1; i < lines.size(); ++i) {
            const auto* above = find(lines[i - 1]);
            const auto* t = find(lines[i]);
            ASSERT_TRUE(above && t) << lines[i];
            EXPECT_NEAR(t->x, first->x, 0.01) << lines[i];
            EXPECT_GE(above->y - t->y, line * 0.9f) << lines[i];
            EXPECT_LE(above->y - t->y, line * 1.5f) << lines[i];
            lowest = std::min(lowest, t->y);
        }
    }
    // The small capitals of the second paragraph print smaller, the first's letters full size.
    EXPECT_FLOAT_EQ(find("TAIL")->font_size, find("Lead")->font_size * 0.8f);
    const auto* plain = find("Plain");
    const auto* after = find("After the table");
    ASSERT_TRUE(plain && after);
    EXPECT_GE(lowest - plain->y, plain->font_size * 0.9f);
    EXPECT_GT(plain->y, after->y);
    // No two pieces of text share any of the page.
    for (size_t i = 0; i < texts.size(); ++i)
        for (size_t j = i + 1; j < texts.size(); ++j) {
            const auto *a = texts[i], *b = texts[j];
            const bool across = a->x < b->x + b->width && b->x < a->x + a->width;
            const bool up = std::abs(a->y - b->y) < 0.8f * std::max(a->font_size, b->font_size);
            EXPECT_FALSE(across && up) << a->text << " over " << b->text;
        }
}

namespace {

// The drawn boxes of a page: each text line from its descent to its letters' top, a picture
// over its whole frame.
struct Drawn {
    float bottom = 0, top = 0;
    float left = 0, right = 0;
};

std::vector<Drawn> drawn_boxes(const PageBuilder& pb, size_t first, size_t end) {
    std::vector<Drawn> out;
    const auto& elements = pb.builder.pages.back().elements;
    for (size_t i = first; i < end && i < elements.size(); ++i) {
        if (const auto* t = std::get_if<pdf_kiln::writer::TextContent>(&elements[i].value))
            out.push_back(
                {t->y - 0.22f * t->font_size, t->y + 0.75f * t->font_size, t->x, t->x + t->width});
        else if (const auto* img = std::get_if<pdf_kiln::writer::ImageContent>(&elements[i].value))
            out.push_back({img->bbox[1], img->bbox[1] + img->bbox[3], img->bbox[0],
                           img->bbox[0] + img->bbox[2]});
    }
    return out;
}

} // namespace

// Centred and right-aligned paragraphs of one or several lines, followed by a paragraph, a
// heading, a table or a picture: the following block starts below the aligned one's last line,
// never over it, as far below as it would below the same paragraph set at its start. Each
// aligned line stands centred, or against the right margin.
TEST(OfficeLayout, AlignedParagraphsLeaveTheirLastLineClearOfTheNextBlock) {
    enum class Next { Paragraph, Heading, Table, Picture };
    const std::vector<uint8_t> rgb(4 * 4 * 3, 120);
    const auto png = kiln_test::make_png(4, 4, 2, 8, rgb);
    auto next_block = [&](Next kind) {
        switch (kind) {
        case Next::Paragraph: return paragraph({run("following")});
        case Next::Heading: {
            oi::IrHeading h;
            h.level = 2;
            h.content = {run("following")};
            return oi::make_element(std::move(h));
        }
        case Next::Table: {
            oi::IrTable t;
            t.rows.resize(1);
            t.rows[0].cells.resize(2);
            t.rows[0].cells[0].content.push_back(paragraph({run("following")}));
            t.rows[0].cells[1].content.push_back(paragraph({run("cell")}));
            return oi::make_element(std::move(t));
        }
        case Next::Picture: break;
        }
        oi::IrImage image;
        image.data = png;
        image.display_width_emu = 100 * 12700;
        image.display_height_emu = 50 * 12700;
        return oi::make_element(std::move(image));
    };
    auto words = [](size_t n) {
        std::string s = "aligned";
        for (size_t i = 1; i < n; ++i) s += i % 3 ? " bravo" : " charlie";
        return s;
    };
    // The aligned paragraph's lines' baselines and boxes, and the next block's boxes.
    struct Laid {
        std::vector<float> baselines;
        std::vector<Drawn> lines, next;
    };
    auto lay_out = [&](std::optional<oi::Alignment> alignment, size_t word_count, Next kind,
                       bool word_processor) {
        OfficePdfOptions options;
        options.word_processor = word_processor;
        PageBuilder pb = letter_page();
        Laid out;
        EXPECT_TRUE(build_from_office_ir(pb, paragraph({run("opening")}), options));
        oi::IrParagraph p;
        p.content = {run(words(word_count))};
        p.alignment = alignment;
        const size_t first = pb.page().elements.size();
        EXPECT_TRUE(build_from_office_ir(pb, oi::make_element(std::move(p)), options));
        const size_t end = pb.page().elements.size();
        EXPECT_TRUE(build_from_office_ir(pb, next_block(kind), options));
        EXPECT_EQ(pb.builder.pages.size(), 1u);
        for (size_t i = first; i < end; ++i)
            if (const auto* t =
                    std::get_if<pdf_kiln::writer::TextContent>(&pb.page().elements[i].value))
                if (out.baselines.empty() || out.baselines.back() != t->y)
                    out.baselines.push_back(t->y);
        out.lines = drawn_boxes(pb, first, end);
        out.next = drawn_boxes(pb, end, pb.page().elements.size());
        return out;
    };
    struct Case {
        oi::Alignment alignment;
        size_t words, lines;
    };
    // About fourteen words a line of the column.
    const Case cases[] = {
        {oi::Alignment::Center, 1, 1},  {oi::Alignment::Center, 20, 2},
        {oi::Alignment::Center, 55, 4}, {oi::Alignment::Right, 1, 1},
        {oi::Alignment::Right, 20, 2},  {oi::Alignment::Right, 40, 3},
    };
    for (const bool word_processor : {true, false})
        for (const Case& c : cases)
            for (const Next kind : {Next::Paragraph, Next::Heading, Next::Table, Next::Picture}) {
                SCOPED_TRACE(testing::Message() << "word processor " << word_processor
                                                << ", alignment " << int(c.alignment) << ", "
                                                << c.lines << " lines, next " << int(kind));
                const Laid aligned = lay_out(c.alignment, c.words, kind, word_processor);
                ASSERT_EQ(aligned.baselines.size(), c.lines);
                ASSERT_FALSE(aligned.next.empty());
                // One line advance between the aligned lines.
                for (size_t i = 1; i < aligned.baselines.size(); ++i)
                    EXPECT_NEAR(aligned.baselines[i - 1] - aligned.baselines[i],
                                aligned.baselines.size() > 1
                                    ? aligned.baselines[0] - aligned.baselines[1]
                                    : 0,
                                0.01);
                float lowest = 1e9f;
                for (const Drawn& line : aligned.lines) {
                    lowest = std::min(lowest, line.bottom);
                    const float middle = (line.left + line.right) / 2;
                    if (c.alignment == oi::Alignment::Center)
                        EXPECT_NEAR(middle, 306, 0.5);
                    else
                        EXPECT_NEAR(line.right, 540, 0.5);
                }
                float highest = -1e9f;
                for (const Drawn& d : aligned.next) highest = std::max(highest, d.top);
                EXPECT_LT(highest, lowest);
                // As far below as below the same paragraph set at its start.
                const Laid left = lay_out(std::nullopt, c.words, kind, word_processor);
                ASSERT_EQ(left.baselines, aligned.baselines);
                float left_highest = -1e9f;
                for (const Drawn& d : left.next) left_highest = std::max(left_highest, d.top);
                EXPECT_NEAR(highest, left_highest, 0.01);
            }
}

// A word processor's paragraph that holds only a picture prints as the one line the two make:
// the picture's top below the line before's descent and the room after it, the picture across
// as the paragraph's alignment says, and the next line the picture line's descent below it.
// Another pair is not such a line.
TEST(OfficeLayout, PictureParagraphsStandOnTheirLine) {
    using pdf_kiln::converters::build_picture_paragraph;
    using pdf_kiln::converters::is_picture_paragraph;
    const std::vector<uint8_t> rgb(4 * 4 * 3, 120);
    oi::IrImage image;
    image.data = kiln_test::make_png(4, 4, 2, 8, rgb);
    image.display_width_emu = 100 * 12700;
    image.display_height_emu = 50 * 12700;
    const oi::Element picture = oi::make_element(image);
    // Liberation Sans' descent and the height above its baseline, at 11 pt.
    const float descent = 434.0f / 2048 * 11, above = (1854.0f + 67) / 2048 * 11;
    struct Case {
        std::optional<oi::Alignment> alignment;
        float left; // the picture's left edge
    };
    const Case cases[] = {
        {std::nullopt, 72}, {oi::Alignment::Center, 256}, {oi::Alignment::Right, 440}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.alignment.value_or(oi::Alignment::Left)));
        OfficePdfOptions options;
        options.word_processor = true;
        PageBuilder pb = letter_page();
        oi::IrParagraph upper;
        upper.content = {run("upper")};
        upper.space_after_twips = 200;
        ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(std::move(upper)), options));
        oi::IrParagraph holder;
        holder.alignment = c.alignment;
        const oi::Element line = oi::make_element(std::move(holder));
        ASSERT_TRUE(is_picture_paragraph(line, picture, options));
        ASSERT_TRUE(build_picture_paragraph(pb, line, picture, options));
        ASSERT_TRUE(build_from_office_ir(pb, paragraph({run("lower")}), options));
        const pdf_kiln::writer::ImageContent* drawn = nullptr;
        for (const ContentElement& e : pb.page().elements)
            if (const auto* img = std::get_if<pdf_kiln::writer::ImageContent>(&e.value))
                drawn = img;
        const auto* top_line = text_named(pb, "upper");
        const auto* next_line = text_named(pb, "lower");
        ASSERT_TRUE(drawn && top_line && next_line);
        EXPECT_NEAR(drawn->bbox[0], c.left, 0.01);
        EXPECT_NEAR(top_line->y - descent - 10 - (drawn->bbox[1] + drawn->bbox[3]), 0, 0.01);
        EXPECT_NEAR(drawn->bbox[1] - descent - above - next_line->y, 0, 0.01);
    }
    // Not such a pair: a paragraph with text, a floating picture, a document of another kind.
    OfficePdfOptions word;
    word.word_processor = true;
    oi::IrImage floating = image;
    floating.positioning = oi::FloatingPosition{};
    EXPECT_FALSE(is_picture_paragraph(paragraph({run("text")}), picture, word));
    EXPECT_FALSE(is_picture_paragraph(paragraph({}), oi::make_element(floating), word));
    EXPECT_FALSE(is_picture_paragraph(paragraph({}), picture, OfficePdfOptions{}));
}

// Every picture drawn on the builder's pages, with the page it is on.
std::vector<std::pair<size_t, pdf_kiln::writer::ImageContent>> pictures_of(const PageBuilder& pb) {
    std::vector<std::pair<size_t, pdf_kiln::writer::ImageContent>> out;
    for (size_t page = 0; page < pb.builder.pages.size(); ++page)
        for (const ContentElement& e : pb.builder.pages[page].elements)
            if (const auto* img = std::get_if<pdf_kiln::writer::ImageContent>(&e.value))
                out.emplace_back(page, *img);
    return out;
}

// A picture taller than the page's body is scaled down to it, keeping its shape, and stands
// whole between the margins of one page: alone in its paragraph or after a paragraph's text, and
// whether it is wider than the column too. One that fits keeps its size. In a table's cell it
// leaves room for the cell's padding and the header row repeated above it on every page.
TEST(OfficeLayout, TallPicturesStayOnTheirPage) {
    const std::vector<uint8_t> rgb(4 * 4 * 3, 120);
    enum class Where { Alone, AfterText, InCell, InCellUnderHeader };
    struct Case {
        const char* what;
        Where where;
        float width, height;
        float drawn_width, drawn_height; // 0: a cell's, less than the body and the same shape
    };
    // Letter with inch margins: a column 468 wide, a body 648 high.
    const Case cases[] = {
        {"alone, tall", Where::Alone, 288, 864, 216, 648},
        {"alone, tall and wide", Where::Alone, 576, 1152, 324, 648},
        {"alone, fits", Where::Alone, 200, 600, 200, 600},
        {"after text, tall", Where::AfterText, 216, 792, 176.7273f, 648},
        {"after text, wide but not tall", Where::AfterText, 936, 468, 468, 234},
        {"in a cell, tall", Where::InCell, 100, 1000, 0, 0},
        {"in a cell under a header row, tall", Where::InCellUnderHeader, 100, 1000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        oi::IrImage image;
        image.data = kiln_test::make_png(4, 4, 2, 8, rgb);
        image.display_width_emu = int64_t(c.width * 12700);
        image.display_height_emu = int64_t(c.height * 12700);
        const oi::Element picture = oi::make_element(image);
        OfficePdfOptions options;
        options.word_processor = true;
        PageBuilder pb = letter_page();
        // A table with a header row starts the page, so that both rows fit on it.
        if (c.where != Where::InCellUnderHeader) {
            ASSERT_TRUE(build_from_office_ir(pb, paragraph({run("before")}), options));
        }
        const oi::Element line = oi::make_element(oi::IrParagraph{});
        if (c.where == Where::Alone) {
            ASSERT_TRUE(pdf_kiln::converters::is_picture_paragraph(line, picture, options));
            ASSERT_TRUE(pdf_kiln::converters::build_picture_paragraph(pb, line, picture, options));
        } else if (c.where == Where::AfterText) {
            ASSERT_TRUE(build_from_office_ir(pb, picture, options));
        } else {
            oi::IrTable table;
            table.column_widths_twips = {4320}; // 216 pt
            if (c.where == Where::InCellUnderHeader) {
                oi::IrTableRow head;
                head.is_header = true;
                oi::IrTableCell title;
                title.content.push_back(paragraph({run("head")}));
                head.cells.push_back(std::move(title));
                table.rows.push_back(std::move(head));
            }
            oi::IrTableRow row;
            oi::IrTableCell pictured;
            pictured.content = {line, picture};
            row.cells.push_back(std::move(pictured));
            table.rows.push_back(std::move(row));
            ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(std::move(table)), options));
        }
        const auto drawn = pictures_of(pb);
        ASSERT_EQ(drawn.size(), 1u);
        const auto& box = drawn[0].second.bbox;
        if (c.drawn_height > 0) {
            EXPECT_NEAR(box[2], c.drawn_width, 0.01);
            EXPECT_NEAR(box[3], c.drawn_height, 0.01);
        } else {
            EXPECT_LT(box[3], 648 - 1);
            EXPECT_NEAR(box[2] / box[3], c.width / c.height, 0.001);
        }
        EXPECT_GE(box[0], 72 - 0.01);
        EXPECT_LE(box[0] + box[2], 540 + 0.01);
        EXPECT_GE(box[1], 72 - 0.01);
        EXPECT_LE(box[1] + box[3], 720 + 0.01);
        if (c.where == Where::InCellUnderHeader) {
            // Below the header row, on the page the table starts on, with the header once.
            const auto* head = text_named(pb, "head");
            ASSERT_TRUE(head);
            EXPECT_EQ(drawn[0].first, 0u);
            EXPECT_LT(box[1] + box[3], head->y);
            size_t heads = 0;
            for (const auto& page : pb.builder.pages)
                for (const ContentElement& e : page.elements)
                    if (const auto* t = std::get_if<pdf_kiln::writer::TextContent>(&e.value))
                        heads += t->text.find("head") != std::string::npos;
            EXPECT_EQ(heads, 1u);
        }
    }
}

// A paragraph that only holds a picture stands in a text box and in a table's cell as in the
// body: across as its alignment says, from the top of its place rather than a line below, and
// the cell's row as tall as the picture.
TEST(OfficeLayout, PictureParagraphsInBoxesAndCellsStandAsInTheBody) {
    const std::vector<uint8_t> rgb(4 * 4 * 3, 120);
    oi::IrImage image;
    image.data = kiln_test::make_png(4, 4, 2, 8, rgb);
    image.display_width_emu = 108 * 12700;
    image.display_height_emu = 54 * 12700;
    OfficePdfOptions options;
    options.word_processor = true;
    struct Case {
        std::optional<oi::Alignment> alignment;
        float share; // of the room left beside the picture, on its left
    };
    std::vector<float> cell_lefts;
    float cell_text_x = 0;
    for (const Case& c : {Case{std::nullopt, 0}, Case{oi::Alignment::Center, 0.5f},
                          Case{oi::Alignment::Right, 1}}) {
        SCOPED_TRACE(int(c.alignment.value_or(oi::Alignment::Left)));
        oi::IrParagraph holder;
        holder.alignment = c.alignment;
        const oi::Elements content{oi::make_element(holder), oi::make_element(image)};
        // A box 100 pt down the page, and one reaching above the page's top margin.
        for (const float down : {100.0f, 12.0f}) {
            SCOPED_TRACE(fmt::format("text box {} pt down", down));
            // At x 100 to 300, 100 high; the text inside 7.2 and 3.6 pt in.
            oi::IrTextBox box;
            box.x_emu = 100 * 12700;
            box.y_emu = int64_t(down) * 12700;
            box.width_emu = 200 * 12700;
            box.height_emu = 100 * 12700;
            box.content = content;
            PageBuilder pb = letter_page();
            ASSERT_TRUE(build_from_office_ir(pb, paragraph({run("anchor")}), options));
            ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(std::move(box)), options));
            const auto drawn = pictures_of(pb);
            ASSERT_EQ(drawn.size(), 1u);
            EXPECT_EQ(drawn[0].first, 0u);
            const auto& at = drawn[0].second.bbox;
            EXPECT_NEAR(at[0], 107.2f + c.share * (185.6f - 108), 0.01);
            // Hung from the box's top inset, not a line below nor from the page's margin.
            EXPECT_NEAR(at[1] + at[3], 792 - down - 3.6f, 0.01);
        }
        {
            SCOPED_TRACE("table cell");
            oi::IrTable table;
            table.column_widths_twips = {4320, 4320}; // 216 pt each
            for (int r = 0; r < 2; ++r) {
                oi::IrTableRow row;
                oi::IrTableCell text;
                text.content.push_back(paragraph({run(fmt::format("row{}", r))}));
                row.cells.push_back(std::move(text));
                oi::IrTableCell pictured;
                if (r == 0)
                    pictured.content = content;
                else
                    pictured.content.push_back(paragraph({run("plain")}));
                row.cells.push_back(std::move(pictured));
                table.rows.push_back(std::move(row));
            }
            PageBuilder pb = letter_page();
            ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(std::move(table)), options));
            const auto drawn = pictures_of(pb);
            ASSERT_EQ(drawn.size(), 1u);
            const auto& at = drawn[0].second.bbox;
            const auto* first = text_named(pb, "row0");
            const auto* second = text_named(pb, "row1");
            ASSERT_TRUE(first && second);
            // Across the second column's text room, which starts 216 pt right of the first's
            // text and ends inside the column's right edge, 504.
            cell_lefts.push_back(at[0]);
            cell_text_x = first->x + 216;
            EXPECT_LE(at[0] + at[2], 504);
            // Its top where the row's first line's letters reach, the next row below it.
            EXPECT_NEAR(at[1] + at[3], first->y + 0.75f * first->font_size, 0.3f * 11);
            EXPECT_LT(second->y + first->font_size, at[1]);
            EXPECT_GT(second->y + first->font_size, at[1] - 2 * 1.2f * 11);
        }
    }
    // At the start of the cell's text, in the middle of its room, at its end.
    ASSERT_EQ(cell_lefts.size(), 3u);
    EXPECT_NEAR(cell_lefts[0], cell_text_x, 0.01);
    EXPECT_NEAR(cell_lefts[1], (cell_lefts[0] + cell_lefts[2]) / 2, 0.01);
    EXPECT_GT(cell_lefts[2], cell_lefts[1] + 40);
}

// A word processor's box sets its first line at the same place, inside the box, whatever size
// the paragraph that anchors it is set in.
TEST(OfficeLayout, WordProcessorBoxesSetTheirFirstLineApartFromTheirAnchor) {
    auto sized = [](std::string text, uint32_t points) {
        oi::TextRun r = oi::TextRun::plain(std::move(text));
        r.font_size_half_pt = 2 * points;
        return oi::inline_text(std::move(r));
    };
    OfficePdfOptions options;
    options.word_processor = true;
    std::map<uint32_t, float> box_lines; // by the anchor's size
    for (const uint32_t anchor : {11u, 36u, 6u}) {
        SCOPED_TRACE(testing::Message() << anchor << " pt anchor");
        // At x 100 to 300, y 592 to 692 on the page; its text 20 pt.
        oi::IrTextBox box;
        box.x_emu = 100 * 12700;
        box.y_emu = 100 * 12700;
        box.width_emu = 200 * 12700;
        box.height_emu = 100 * 12700;
        box.content.push_back(paragraph({sized("boxed", 20)}));
        PageBuilder pb = letter_page();
        ASSERT_TRUE(build_from_office_ir(pb, paragraph({sized("anchor", anchor)}), options));
        ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(std::move(box)), options));
        const auto* boxed = text_named(pb, "boxed");
        ASSERT_TRUE(boxed);
        EXPECT_LT(boxed->y + 0.7f * 20, 692 - 3.6f + 0.01f);
        box_lines[anchor] = boxed->y;
    }
    EXPECT_NEAR(box_lines[36], box_lines[11], 0.01);
    EXPECT_NEAR(box_lines[6], box_lines[11], 0.01);
}

// A word processor's text box at a place of its own sets its paragraphs there, from its top
// down inside its insets, each line centred or set at the right of the box as its paragraph
// asks, one block or several; the flow goes on where it was.
TEST(OfficeLayout, WordProcessorBoxesSetTheirAlignedLinesInsideThemselves) {
    std::string words = "boxed";
    for (int i = 0; i < 12; ++i) words += " text";
    for (const auto alignment : {oi::Alignment::Center, oi::Alignment::Right})
        for (const bool second_block : {false, true}) {
            SCOPED_TRACE(testing::Message() << int(alignment) << second_block);
            oi::IrTextBox box;
            box.x_emu = 100 * 12700; // 100 pt from the page's left and top edges
            box.y_emu = 100 * 12700;
            box.width_emu = 200 * 12700;
            box.height_emu = 100 * 12700;
            oi::IrParagraph aligned;
            aligned.content = {run(words)};
            aligned.alignment = alignment;
            box.content.push_back(oi::make_element(std::move(aligned)));
            if (second_block) box.content.push_back(paragraph({run("after")}));
            OfficePdfOptions options;
            options.word_processor = true;
            PageBuilder pb = letter_page();
            const float x = pb.x, y = pb.y;
            ASSERT_TRUE(build_from_office_ir(pb, oi::make_element(std::move(box)), options));
            EXPECT_EQ(pb.x, x);
            EXPECT_EQ(pb.y, y);
            // The box spans x 100 to 300 and y 592 to 692; its insets are 7.2 and 3.6 pt.
            std::vector<const pdf_kiln::writer::TextContent*> lines;
            for (const ContentElement& e : pb.page().elements)
                if (const auto* t = std::get_if<pdf_kiln::writer::TextContent>(&e.value);
                    t && t->text != "after")
                    lines.push_back(t);
            ASSERT_GE(lines.size(), 2u);
            EXPECT_GT(lines.front()->y, 692 - 3.6f - 11);
            for (const auto* t : lines) {
                EXPECT_LT(t->y, 692 - 3.6f);
                EXPECT_GT(t->y, 592);
                const float room = 200 - 2 * 7.2f - t->width;
                const float share = alignment == oi::Alignment::Center ? 0.5f : 1.0f;
                EXPECT_NEAR(t->x, 100 + 7.2f + share * room, 0.01) << t->text;
            }
            if (second_block) {
                const auto* after = text_named(pb, "after");
                ASSERT_TRUE(after);
                EXPECT_LT(after->y, lines.back()->y - 11);
                EXPECT_NEAR(after->x, 100 + 7.2f, 0.01);
            }
        }
}
