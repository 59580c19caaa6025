/*
 * Checks how Markdown text becomes a document tree, from tests on single lines up to whole
 * documents with pictures on disk. The `show` overloads flatten a tree into one short string,
 * calling each other for nested parts, so a table of cases can pair an input with the whole result
 * expected. What that string leaves out, such as page setup, picture bytes and cell spans, is read
 * from the fields directly. The picture test works on real files inside a temporary folder of its
 * own.
 */
#include "ir_from_markdown.hpp"

#include <gtest/gtest.h>

#include "support/image_files.hpp"
#include "support/tools.hpp"

using namespace office_kiln;

namespace {

// A compact picture of inline content: plain text as is, bold as <b:…>, italic <i:…>, both
// <bi:…>, strike <s:…>, links <a:text>target>, line breaks "/", runs joined with "|".
std::string show(const std::vector<InlineContent>& content) {
    std::string out;
    for (const auto& c : content) {
        // The separator depends on what is already written, so a first run with empty text would
        // leave no "|" behind it.
        if (!out.empty()) out += "|";
        if (std::holds_alternative<LineBreak>(c.value)) {
            out += "/";
            continue;
        }
        const TextRun* r = c.text();
        if (!r) return "<not text>";
        // The order of these tests decides what shows when a run has several marks: a bold link
        // appears only as bold. That is why `[**a** b](u "title")` is expected as `<b:a>|<a:
        // b>u>`, without a target on its first run.
        if (r->bold && r->italic)
            out += "<bi:" + r->text + ">";
        else if (r->bold)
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

// Declared ahead because lists and elements show each other: an item calls this for its first
// element, and this calls the list overload for an IrList.
std::string show(const Element& e);

// Items as their first element, a nested list after ">"; an empty item as nothing.
std::string show(const IrList& l) {
    std::string s = l.ordered ? "O" : "L";
    // The number follows the letter, so a list starting at 3 reads "O3[". The cases expect plain
    // "O[" for a list that starts with "1.", which means no start number is stored for it.
    if (l.start_number) s += std::to_string(*l.start_number);
    s += "[";
    for (size_t i = 0; i < l.items.size(); ++i) {
        if (i) s += ",";
        // Later elements of an item stay invisible here. In the case "1. a\n2. b\n   - x\n\n
        // y" the text y is missing from the expected string for that reason, so such a case does
        // not check it.
        if (!l.items[i].content.empty()) s += show(l.items[i].content.at(0));
        if (l.items[i].nested) s += ">" + show(*l.items[i].nested);
    }
    return s + "]";
}

// Sections as "title{elements}"; elements H2:…, P:…, L[…]/O[…], T[[…]], C(language):….
std::string show(const Element& e) {
    if (const auto* h = e.get<IrHeading>())
        return "H" + std::to_string(h->level) + ":" + show(h->content);
    if (const auto* p = e.get<IrParagraph>()) return "P:" + show(p->content);
    if (const auto* l = e.get<IrList>()) return show(*l);
    if (const auto* c = e.get<IrCodeBlock>())
        return "C(" + c->language.value_or("") + "):" + c->content;
    if (const auto* t = e.get<IrTable>()) {
        std::string s = "T[";
        for (const auto& row : t->rows) {
            s += row.is_header ? "h[" : "[";
            for (size_t i = 0; i < row.cells.size(); ++i) {
                if (i) s += ",";
                // `at(0)` throws on a cell without content, so the tables shown here need an
                // element even in a blank cell: "|a||b|" gives "P:" in the middle.
                s += show(row.cells[i].content.at(0));
            }
            s += "]";
        }
        return s + "]";
    }
    if (e.get<IrImage>()) return "IMG";
    return "?";
}

std::string show(const DocumentIR& ir) {
    std::string out;
    for (const auto& s : ir.sections) {
        if (!out.empty()) out += " ";
        // A title is told from an untitled section by its mark, so an empty title shows as "#" and
        // a missing one as "-".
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

// List cases turn on the marker: a blank line between items keeps one list, while a new bullet
// character or a change from "." to ")" starts another. Thus "3. three\n4) four" gives O3 and O4,
// each with one item. "* * *" is read as a break before it can count as a bullet.
TEST(MarkdownToIr, Documents) {
    struct Case {
        std::string markdown, want;
    };
    // A level-one heading opens a section and becomes its title, kept as raw text with its
    // asterisks; deeper headings stay elements. A thematic break also opens a section, but not
    // when nothing came before it, so "---\ntext" gives one section. Directly under a paragraph
    // line the same dashes make a level-two heading instead. Even empty input yields one untitled
    // section, which callers can index.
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
        {"- a\n\n- b", "-{L[P:a,P:b]}"},
        {"- a\n  * b\n+ c", "-{L[P:a>L[P:b]]; L[P:c]}"},
        {"3. three\n4) four", "-{O3[P:three]; O4[P:four]}"},
        {"- a\n1. b", "-{L[P:a]; O[P:b]}"},
        {"* * *", "-{}"},
        {"-item", "-{P:-item}"},
        {"- ", "-{L[]}"},
        {"|a|b|\n|---|:-:|\n|1|2|\n|3|4|", "-{T[h[P:a,P:b][P:1,P:2][P:3,P:4]]}"},
        {"|---|---|\n| :--: |", "-{}"},
        {"|a||b|", "-{T[h[P:a,P:,P:b]]}"},
        {"|a|\n|b|c|", "-{T[h[P:a][P:b,P:c]]}"},
        {"|h|\n|-|\ntext", "-{T[h[P:h]]; P:text}"},
        {"|a|\n|x -|", "-{T[h[P:a][P:x -]]}"},
        {"hello\nworld", "-{P:hello world}"},
        {"  lead\ntrail  \n", "-{P:lead trail}"},
        {"text\n---", "-{H2:text}"},
        {"text\n===", "#text{}"},
        {"> quoted\nlazy", "-{P:quoted lazy}"},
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
    // Marks that cannot open or close stay as literal text, as in "2 * 3 * 4" or "*a **b".
    // Underscores inside a word do nothing, while asterisks there still work, as "é*ü*" shows.
    // Nested emphasis is flattened into neighbouring runs: "**a *b* c**" becomes bold "a ", bold
    // italic "b" and bold " c".
    const std::vector<Case> cases = {
        {"**bold** plain *it*", "<b:bold>| plain |<i:it>"},
        {"__b__ _i_", "<b:b>| |<i:i>"},
        {"[text](http://x)", "<a:text>http://x>"},
        {"`code`", "code"},
        {"a ** b", "a ** b"},
        {"****", "****"},
        {"a_b_c", "a_b_c"},
        {"~~gone~~ ~x", "<s:gone>| ~x"},
        {"![alt](img.png)", "<a:alt>img.png>"},
        {"[no link] (x)", "[no link] (x)"},
        {"[a](b", "[a](b"},
        {"**a *b* c**", "<b:a >|<bi:b>|<b: c>"},
        {"*", "*"},
        {"x*", "x*"},
        {"[[[", "[[["},
        {"*a **b", "*a **b"},
        {"", ""},
        {"é*ü*", "é|<i:ü>"},
        {"***both*** and _x_", "<bi:both>| and |<i:x>"},
        {"2 * 3 * 4", "2 * 3 * 4"},
        {"\\*not\\* [x]\\(y)", "*not* [x](y)"},
        {"<https://e.org/a> <me@e.org>",
         "<a:https://e.org/a>https://e.org/a>| |<a:me@e.org>mailto:me@e.org>"},
        {"[**a** b](u \"title\")", "<b:a>|<a: b>u>"},
        {"[w](https://e.org/wiki/A_(b)) ``a ` b``", "<a:w>https://e.org/wiki/A_(b)>| |a ` b"},
        {"a\nb", "a|/|b"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(parse_inline_markdown(c.text)), c.want) << c.text;

    // A long text, counted before its items are made: the same items, the list sized once.
    std::string many, want;
    // One round adds five items: italic a, the number with its space, bold b, c and a line break.
    // That makes 60,000 in all, and the last newline is kept as a break too.
    for (int i = 0; i < 12000; ++i) {
        many += "*a*" + std::to_string(i) + " **b**c\n";
        // Only the first round goes without a leading "|", matching how `show` separates items.
        want += (i ? "|<i:a>|" : "<i:a>|") + std::to_string(i) + " |<b:b>|c|/";
    }
    const auto content = parse_inline_markdown(many);
    EXPECT_EQ(show(content), want);
    // A vector grown item by item usually ends with spare capacity, so equality here points to an
    // exact count made beforehand. A count that disagrees with the items made would break this
    // line even when the content is right.
    EXPECT_EQ(content.capacity(), content.size());
}

TEST(MarkdownToIr, CodeNestedListsSetextAndTables) {
    struct Case {
        std::string markdown, want;
    };
    // A fence closes on a run of the same character at least as long as its opener, and the
    // opener's indent is taken off the content: after "  ~~~" the line "   b" keeps one space.
    // Without a closer the code runs to the end. An indented line cannot interrupt a paragraph,
    // and neither can an item numbered 2024, though both start a block of their own elsewhere. An
    // escaped pipe stays inside its cell.
    const std::vector<Case> cases = {
        {"```sh\necho hi\n\n  ls\n```\nafter", "-{C(sh):echo hi\n\n  ls; P:after}"},
        {"  ~~~ python {.x}\n  a\n   b\n~~~~", "-{C(python):a\n b}"},
        {"```\nnever closed\n- not a list", "-{C():never closed\n- not a list}"},
        {"    code\n\n\tmore\n\ntext", "-{C():code\n\nmore; P:text}"},
        {"para\n    continued", "-{P:para continued}"},
        {"- a\n  - b\n    - c\n- d", "-{L[P:a>L[P:b>L[P:c]],P:d]}"},
        {"1. a\n2. b\n   - x\n\n     y", "-{O[P:a,P:b>L[P:x]]}"},
        {"10. ten\n11. eleven", "-{O10[P:ten,P:eleven]}"},
        {"* a\nlazy line", "-{L[P:a lazy line]}"},
        {"para\n- item", "-{P:para; L[P:item]}"},
        {"2024. it rained", "-{O2024[P:it rained]}"},
        {"it rained\n2024. again", "-{P:it rained 2024. again}"},
        {"Title\n=====\ntext\n\nSub\n---", "#Title{P:text; H2:Sub}"},
        {"A | B\n--|:-:\n1 | 2\n3 \\| 4 | 5\n\nafter",
         "-{T[h[P:A,P:B][P:1,P:2][P:3 | 4,P:5]]; P:after}"},
        {"a|b\n-|-", "-{T[h[P:a,P:b]]}"},
        {"x | y\nno delimiter", "-{P:x | y no delimiter}"},
        {"> # q\n> > inner", "-{H1:q; P:inner}"},
        {"a  \nb\\\nc", "-{P:a|/|b|/|c}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(markdown_to_ir(c.markdown, DocumentFormat::Pptx)), c.want)
            << "markdown: " << c.markdown;

    // A word-processing document gets a page size; slides and sheets keep their own.
    const auto docx = markdown_to_ir("# A\ntext\n# B\n", DocumentFormat::Docx);
    ASSERT_EQ(docx.sections.size(), 2u);
    // With two sections, only the last carries the page setup. Its width of 12240 twips is 8.5
    // inches, at 1440 twips to the inch.
    EXPECT_FALSE(docx.sections[0].page_setup);
    ASSERT_TRUE(docx.sections[1].page_setup);
    EXPECT_EQ(docx.sections[1].page_setup->width_twips, 12240u);
    EXPECT_FALSE(markdown_to_ir("x", DocumentFormat::Pptx).sections[0].page_setup);
}

TEST(MarkdownToIr, PicturesBesideTheFileAreEmbeddedAndOthersLinked) {
    kiln_test::TempDir dir;
    std::filesystem::create_directories(dir / "doc" / "img");
    const auto png = kiln_test::make_png(3, 2, 0, 8, std::vector<uint8_t>(6, 0x80));
    kiln_test::write_file(dir / "doc" / "img" / "p.png", std::string(png.begin(), png.end()));
    // This is the same valid picture as the one inside the folder, so a refusal can only come from
    // where it lies.
    kiln_test::write_file(dir / "outside.png", std::string(png.begin(), png.end()));
    kiln_test::write_file(dir / "doc" / "notes.txt", "not a picture");
    // The link's own path is inside the base folder and only its target is outside, so comparing
    // the written path alone would let it through.
    std::filesystem::create_symlink(dir / "outside.png", dir / "doc" / "link.png");
    const std::filesystem::path base = dir / "doc";

    const auto ir = markdown_to_ir("![A cat](img/p.png \"t\")\n", DocumentFormat::Docx, base);
    const auto* img = ir.sections.at(0).elements.at(0).get<IrImage>();
    // Stops the test before the pointer is read, since `get` gives null for another kind of
    // element.
    ASSERT_TRUE(img);
    EXPECT_EQ(img->alt_text, "A cat");
    EXPECT_EQ(img->format, ImageFormat::Png);
    EXPECT_EQ(img->pixel_width, 3u);
    EXPECT_EQ(img->pixel_height, 2u);
    // The embedded bytes must equal the file exactly, so the picture is not encoded again.
    EXPECT_EQ(*img->data, png);

    // Outside the folder, through a link out of it, not a picture, no folder given, or inside
    // running text: a link carrying the alternative text.
    const std::vector<std::pair<std::string, std::optional<std::filesystem::path>>> linked = {
        {"![A cat](../outside.png)", base},
        {"![A cat](" + (dir / "outside.png").string() + ")", base},
        {"![A cat](link.png)", base},
        {"![A cat](notes.txt)", base},
        {"![A cat](img/p.png)", std::nullopt},
    };
    for (const auto& [md, where] : linked) {
        const auto out = markdown_to_ir(md, DocumentFormat::Docx, where);
        // "![A cat](" takes 9 characters and the closing bracket one more, so the target is the
        // text from 9 with length size - 10. For "![A cat](link.png)" that is 18 - 10 = 8
        // characters, "link.png".
        EXPECT_EQ(show(out), "-{P:<a:A cat>" + md.substr(9, md.size() - 10) + ">}") << md;
    }
    EXPECT_EQ(show(markdown_to_ir("see ![A cat](img/p.png)", DocumentFormat::Docx, base)),
              "-{P:see |<a:A cat>img/p.png>}");
}

TEST(MarkdownToIr, LineTestsAndStructure) {
    // A break needs at least three marks of one kind; spaces may stand around them, but tabs
    // between them are not accepted.
    EXPECT_TRUE(is_thematic_break(" - - - "));
    EXPECT_TRUE(is_thematic_break("___"));
    EXPECT_FALSE(is_thematic_break("-\t-\t-"));
    EXPECT_FALSE(is_thematic_break("--"));
    EXPECT_FALSE(is_thematic_break("-*-"));
    // An ordered item needs digits, then "." or ")", then a space, so "1." alone fails this line
    // test.
    EXPECT_TRUE(is_ordered_list_item("  12. x"));
    EXPECT_TRUE(is_ordered_list_item("1) x"));
    EXPECT_FALSE(is_ordered_list_item("1.x"));
    EXPECT_FALSE(is_ordered_list_item(". x"));
    EXPECT_FALSE(is_ordered_list_item("1."));
    // The result pairs the level with the text, closing hashes removed, and is empty when no space
    // follows the hashes and text does.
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

    // A blank line between items keeps the list; after a blank line, text at the margin ends
    // it (without one it would continue the last item).
    std::vector<std::string_view> lines = {"1. a", "2. b", "", "3. c", "", "text"};
    // `pos` goes in as the first line to read and comes back as the line where the list stopped.
    // Here that is index 4, the blank line before "text", not "text" itself, so the caller still
    // has that blank line to pass over.
    size_t pos = 0;
    const auto list = parse_markdown_list(lines, pos, true);
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(list.items.size(), 3u);
}

} // namespace
