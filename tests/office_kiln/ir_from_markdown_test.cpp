#include "ir_from_markdown.hpp"

#include <gtest/gtest.h>

using namespace office_kiln;

namespace {

// A compact picture of inline content: plain text as is, bold as <b:…>, italic <i:…>, strike
// <s:…>, links <a:text>target>, runs joined with "|".
std::string show(const std::vector<InlineContent>& content) {
    std::string out;
    for (const auto& c : content) {
        const TextRun* r = c.text();
        if (!r) return "<not text>";
        if (!out.empty()) out += "|";
        if (r->bold)
            out += "<b:" + r->text + ">";
        else if (r->italic)
            out += "<i:" + r->text + ">";
        else if (r->strikethrough)
            out += "<s:" + r->text + ">";
        else if (r->hyperlink)
            out += "<a:" + r->text + ">" + *r->hyperlink + ">";
        else
            out += r->text;
    }
    return out;
}

// Sections as "title{elements}"; elements H2:…, P:…, L[…]/O[…], T[[…]].
std::string show(const Element& e) {
    if (const auto* h = e.get<IrHeading>())
        return "H" + std::to_string(h->level) + ":" + show(h->content);
    if (const auto* p = e.get<IrParagraph>()) return "P:" + show(p->content);
    if (const auto* l = e.get<IrList>()) {
        std::string s = l->ordered ? "O[" : "L[";
        for (size_t i = 0; i < l->items.size(); ++i) {
            if (i) s += ",";
            s += show(l->items[i].content.at(0));
        }
        return s + "]";
    }
    if (const auto* t = e.get<IrTable>()) {
        std::string s = "T[";
        for (const auto& row : t->rows) {
            s += row.is_header ? "h[" : "[";
            for (size_t i = 0; i < row.cells.size(); ++i) {
                if (i) s += ",";
                s += show(row.cells[i].content.at(0));
            }
            s += "]";
        }
        return s + "]";
    }
    return "?";
}

std::string show(const DocumentIR& ir) {
    std::string out;
    for (const auto& s : ir.sections) {
        if (!out.empty()) out += " ";
        out += s.title ? "#" + *s.title : "-";
        out += "{";
        for (size_t i = 0; i < s.elements.size(); ++i) {
            if (i) out += "; ";
            out += show(s.elements[i]);
        }
        out += "}";
    }
    return out;
}

TEST(MarkdownToIr, Documents) {
    struct Case {
        std::string markdown, want;
    };
    const std::vector<Case> cases = {
        {"", "-{}"},
        {"\n\n  \n", "-{}"},
        {"intro\n# Title\nbody", "-{P:intro} #Title{P:body}"},
        {"# A\n# B\n", "#A{} #B{}"},
        {"one\n\n---\n\ntwo", "-{P:one} -{P:two}"},
        {"---\ntext", "-{P:text}"},
        {"## C#", "-{H2:C}"},
        {"## Title ##  ", "-{H2:Title}"},
        {"#word", "-{P:#word}"},
        {"####### seven", "-{P:####### seven}"},
        {"#\tTab", "#Tab{}"},
        {"## ", "-{H2:}"},
        {"# **bold** title", "#**bold** title{}"},
        {"- a\n\n- b", "-{L[P:a]; L[P:b]}"},
        {"- a\n  * b\n+ c", "-{L[P:a,P:b,P:c]}"},
        {"3. three\n4) four", "-{O[P:three,P:four]}"},
        {"- a\n1. b", "-{L[P:a]; O[P:b]}"},
        {"* * *", "-{}"},
        {"-item", "-{P:-item}"},
        {"- ", "-{L[P:]}"},
        {"|a|b|\n|---|:-:|\n|1|2|\n|3|4|", "-{T[h[P:a,P:b][P:1,P:2][P:3,P:4]]}"},
        {"|---|---|\n| :--: |", "-{}"},
        {"|a||b|", "-{T[h[P:a,P:,P:b]]}"},
        {"|a|\n|b|c|", "-{T[h[P:a][P:b,P:c]]}"},
        {"|h|\n|-|\ntext", "-{T[h[P:h]]; P:text}"},
        {"|a|\n|x -|", "-{T[h[P:a][P:x -]]}"},
        {"hello\nworld", "-{P:hello world}"},
        {"  lead\ntrail  \n", "-{P:  lead trail  }"},
        {"text\n---", "-{P:text}"},
        {"text\n===", "-{P:text ===}"},
        {"> quoted", "-{P:> quoted}"},
        {"para\n## Head\n- item", "-{P:para; H2:Head; L[P:item]}"},
        {"line\r\nnext\r\n", "-{P:line next}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(markdown_to_ir(c.markdown, DocumentFormat::Docx)), c.want)
            << "markdown: " << c.markdown;
}

TEST(MarkdownToIr, InlineRules) {
    struct Case {
        std::string text, want;
    };
    const std::vector<Case> cases = {
        {"**bold** plain *it*", "<b:bold>| plain |<i:it>"},
        {"__b__ _i_", "<b:b>| |<i:i>"},
        {"[text](http://x)", "<a:text>http://x>"},
        {"`code`", "code"},
        {"a ** b", "a ** b"},
        {"****", "<b:>"},
        {"a_b_c", "a|<i:b>|c"},
        {"~~gone~~ ~x", "<s:gone>| ~x"},
        {"![alt](img.png)", "!|<a:alt>img.png>"},
        {"[no link] (x)", "[no link] (x)"},
        {"[a](b", "[a](b"},
        {"**a *b* c**", "<b:a *b* c>"},
        {"*", "*"},
        {"x*", "x*"},
        {"[[[", "[[["},
        {"*a **b", "<i:a >|*b"},
        {"", ""},
        {"é*ü*", "é|<i:ü>"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(parse_inline_markdown(c.text)), c.want) << c.text;
}

TEST(MarkdownToIr, LineTestsAndStructure) {
    EXPECT_TRUE(is_thematic_break(" - - - "));
    EXPECT_TRUE(is_thematic_break("___"));
    EXPECT_FALSE(is_thematic_break("-\t-\t-"));
    EXPECT_FALSE(is_thematic_break("--"));
    EXPECT_FALSE(is_thematic_break("-*-"));
    EXPECT_TRUE(is_ordered_list_item("  12. x"));
    EXPECT_TRUE(is_ordered_list_item("1) x"));
    EXPECT_FALSE(is_ordered_list_item("1.x"));
    EXPECT_FALSE(is_ordered_list_item(". x"));
    EXPECT_FALSE(is_ordered_list_item("1."));
    EXPECT_EQ(parse_atx_heading("### x ###")->first, 3);
    EXPECT_EQ(parse_atx_heading("### x ###")->second, "x");
    EXPECT_EQ(parse_atx_heading("#")->second, "");
    EXPECT_FALSE(parse_atx_heading("#x"));

    const auto ir = markdown_to_ir("|a|b|\n|-|-|\n|c|d|\n- x\n", DocumentFormat::Pptx);
    EXPECT_EQ(ir.metadata.format, DocumentFormat::Pptx);
    ASSERT_EQ(ir.sections.size(), 1u);
    const auto& s = ir.sections[0];
    EXPECT_EQ(s.break_type, SectionBreakType::Continuous);
    const auto* t = s.elements.at(0).get<IrTable>();
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->column_widths_twips.empty());
    EXPECT_TRUE(t->rows[0].is_header);
    EXPECT_FALSE(t->rows[1].is_header);
    EXPECT_TRUE(t->rows[1].allow_break);
    EXPECT_EQ(t->rows[1].cells[0].col_span, 1u);
    const auto* l = s.elements.at(1).get<IrList>();
    ASSERT_TRUE(l);
    EXPECT_FALSE(l->start_number);
    EXPECT_FALSE(l->items[0].nested);

    std::vector<std::string_view> lines = {"1. a", "2. b", "", "3. c"};
    size_t pos = 0;
    const auto list = parse_markdown_list(lines, pos, true);
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(list.items.size(), 2u);
}

} // namespace
