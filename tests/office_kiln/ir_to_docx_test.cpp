/*
 * Checks the conversion of the intermediate document model into a DOCX writer, from single runs up
 * to whole packages. Small builders make model elements, docx_from_ir turns them into blocks,
 * images, notes, headers and properties, and the tests inspect those before or after write_package
 * serialises them. Blocks inside containers take another route, through push_element_as_docx and
 * convert_ir_table, and several tests contrast its results with the top-level ones. The last tests
 * write real packages and read them back through python-docx, LibreOffice or the project's own
 * DOCX reader, and the external parts are skipped when the tool is absent.
 */
#include "ir_to_docx.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "convert_docx.hpp"
#include "docx/document.hpp"
#include "ir_from_markdown.hpp"
#include "support/package_parts.hpp"
#include "support/tools.hpp"

using namespace office_kiln;
using namespace office_kiln::docx;

namespace {

// Sets only the two flags on top of a plain run, so two calls with equal flags give runs that
// differ in text alone and can therefore merge. Tests that need other properties set them on the
// returned copy.
TextRun text_run(std::string text, bool bold = false, bool italic = false) {
    TextRun r = TextRun::plain(std::move(text));
    r.bold = bold;
    r.italic = italic;
    return r;
}

// The result holds one run even for an empty string, so heading(3, "") has content whose text is
// empty rather than no content at all.
std::vector<InlineContent> plain(std::string text) {
    return {inline_text(TextRun::plain(std::move(text)))};
}

Element paragraph(std::string text) {
    IrParagraph p;
    p.content = plain(std::move(text));
    return make_element(std::move(p));
}

Element heading(uint8_t level, std::string text) {
    IrHeading h;
    h.level = level;
    h.content = plain(std::move(text));
    return make_element(std::move(h));
}

IrList list_of(bool ordered, std::vector<std::string> texts) {
    IrList l;
    l.ordered = ordered;
    for (auto& t : texts) {
        IrListItem item;
        item.content.push_back(paragraph(std::move(t)));
        l.items.push_back(std::move(item));
    }
    return l;
}

// Empty text leaves the cell with no content, not with an empty paragraph. That is the input which
// makes the converter supply a paragraph itself.
IrTableCell cell(std::string text, uint32_t cols = 1, uint32_t rows = 1) {
    IrTableCell c;
    if (!text.empty()) c.content.push_back(paragraph(std::move(text)));
    c.col_span = cols;
    c.row_span = rows;
    return c;
}

IrTableRow row(std::vector<IrTableCell> cells) {
    IrTableRow r;
    r.cells = std::move(cells);
    return r;
}

// The section gets elements only. Tests add a title, headers or page setup afterwards through
// ir.sections[0], so that index is valid on each returned document.
DocumentIR one_section(Elements elements) {
    DocumentIR ir;
    IrSection s;
    s.elements = std::move(elements);
    ir.sections.push_back(std::move(s));
    return ir;
}

// Throws where a wrong block type would leave no reference to return; GoogleTest reports the
// exception as a failure of the running test. The reference points into the block, so the writer
// or list that owns it has to outlive its use.
const DocxFormattedParagraph& formatted(const DocxBlock& b) {
    const auto* p = b.get<DocxFormattedParagraph>();
    if (!p) throw std::runtime_error("not a formatted paragraph");
    return *p;
}

// The text of a cell's blocks, "~" for a continuation cell.
std::string cell_text(const DocxCellSpec& c) {
    // The marker keeps a continuation cell apart from a real cell with no text, which yields "".
    // Any text a continuation cell might hold is not shown by this.
    if (c.is_continuation) return "~";
    std::string t;
    for (const auto& b : c.blocks) {
        // Both paragraph kinds are read because converted cells hold formatted paragraphs while
        // continuation cells hold a simple one. Lists and tables inside a cell add nothing to the
        // text.
        if (const auto* p = b.get<DocxSimpleParagraph>())
            for (const auto& r : p->runs) t += r.text;
        if (const auto* p = b.get<DocxFormattedParagraph>())
            for (const auto& r : p->runs) t += r.text;
    }
    return t;
}

// Gives one string per cell of the spec, not per grid column: a cell that spans two columns
// appears once. Expected grids in the span cases therefore have shorter rows where a column span
// survives.
std::vector<std::vector<std::string>> grid_of(const DocxTableSpec& t) {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : t.rows) {
        out.emplace_back();
        for (const auto& c : r.cells) out.back().push_back(cell_text(c));
    }
    return out;
}

TEST(IrToDocx, HeadingLevelsAreClampedAndSectionTitlesBecomeFirstHeadings) {
    // Level 0 is raised to 1 and level 9 lowered to 6, while 3 passes through. With the title's
    // Heading1 in front, that gives the four styles listed in want.
    DocumentIR ir = one_section({heading(0, "zero"), heading(9, "nine"), heading(3, "")});
    ir.sections[0].title = "Title";
    IrSection untitled;
    // A title that is present but empty is a different input from no title, and it must not
    // produce an empty heading before "x".
    untitled.title = "";
    untitled.elements.push_back(paragraph("x"));
    ir.sections.push_back(std::move(untitled));
    const auto w = docx_from_ir(ir);
    // One title, three headings and one paragraph make five. The second section sets neither a
    // break type nor a page setup, so no section break block is counted between them.
    ASSERT_EQ(w.blocks.size(), 5u);
    const std::vector<std::string> want = {"Heading1", "Heading1", "Heading6", "Heading3"};
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(formatted(w.blocks[i]).style, want[i]);
    EXPECT_EQ(formatted(w.blocks[0]).runs[0].text, "Title");
    // The loop accepts both a heading with no runs and one with an empty run; what matters is that
    // the block exists with the Heading3 style.
    for (const auto& r : formatted(w.blocks[3]).runs)
        EXPECT_EQ(r.text, "") << "an empty heading is kept";
    EXPECT_FALSE(formatted(w.blocks[4]).style) << "an empty title gives no heading";
}

TEST(IrToDocx, ASectionTitleItsFirstHeadingSaysIsWrittenOnce) {
    struct Case {
        std::string title;
        Elements elements;
        std::vector<std::string> want; // the texts of the blocks
    };
    const std::vector<Case> cases = {
        // A slide's title placeholder read as the section's title and as its first heading.
        {"Agenda", {heading(1, " Agenda"), paragraph("a")}, {"Agenda", "a"}},
        {"Agenda", {paragraph("a"), heading(2, "Agenda")}, {"a", "Agenda"}},
        // Another first heading, or a later one with the title's text, leaves the title in.
        {"Sheet1", {heading(1, "Totals"), heading(2, "Sheet1")}, {"Sheet1", "Totals", "Sheet1"}},
        {"Sheet1", {paragraph("Sheet1")}, {"Sheet1", "Sheet1"}},
    };
    // The title is compared with the first heading wherever that heading stands and whatever its
    // level. In the second case the paragraph "a" comes first and the title is still left out, so
    // the output starts with "a". In the third the first heading is "Totals", so the title stays
    // even though a later heading repeats it.
    for (const auto& c : cases) {
        DocumentIR ir = one_section(c.elements);
        ir.sections[0].title = c.title;
        const auto w = docx_from_ir(ir);
        std::vector<std::string> texts;
        for (const auto& b : w.blocks) {
            std::string t;
            for (const auto& r : formatted(b).runs) t += r.text;
            // One leading space is removed so that " Agenda" compares equal to "Agenda". The
            // heading's own text may keep its space in the output.
            texts.emplace_back(t.starts_with(" ") ? t.substr(1) : t);
        }
        EXPECT_EQ(texts, c.want) << c.title;
    }
}

TEST(IrToDocx, RunsMergeOnlyAtTopLevelAndEmptyParagraphsAreDroppedThere) {
    IrParagraph p;
    // The first two runs share a format and the third does not, so three items should become the
    // two runs "ab" and "c".
    p.content = {inline_text(text_run("a", true)), inline_text(text_run("b", true)),
                 inline_text(text_run("c", false, true))};
    IrParagraph broken;
    broken.content = {inline_text(text_run("x")), InlineContent{LineBreak{}},
                      inline_text(text_run("y"))};
    IrParagraph empty;
    // The content list is not empty here, only the text of its runs is. The top-level conversion
    // has to look at the text to drop this paragraph.
    empty.content = {inline_text(text_run("")), inline_text(text_run(""))};
    IrParagraph note_only;
    // A note reference carries no text of its own, yet it must count as content, or the rule that
    // drops empty paragraphs would lose the reference.
    note_only.content = {InlineContent{FootnoteRef{{7, "*"}}}};
    const auto w = docx_from_ir(one_section(
        {make_element(p), make_element(broken), make_element(empty), make_element(note_only)}));
    // Four paragraphs go in and three come out, so index 2 below is the one with the note
    // reference, not the dropped empty one.
    ASSERT_EQ(w.blocks.size(), 3u);
    const auto& merged = formatted(w.blocks[0]).runs;
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].text, "ab");
    EXPECT_TRUE(merged[0].bold);
    EXPECT_EQ(merged[1].text, "c");
    EXPECT_TRUE(merged[1].italic);
    const auto& kept = formatted(w.blocks[1]).runs;
    ASSERT_EQ(kept.size(), 3u) << "a line break is never merged";
    EXPECT_EQ(kept[1].text, "\n");
    ASSERT_EQ(formatted(w.blocks[2]).runs.size(), 1u);
    EXPECT_EQ(formatted(w.blocks[2]).runs[0].footnote_ref, 7u);

    // The same paragraphs inside a cell: no merging, the empty one kept.
    DocxBlockList in_cell;
    // This is the route for blocks inside containers, and it appends to the list it is given. Each
    // item stays its own run: three for p, and two empty ones for the paragraph that the top level
    // would have dropped.
    push_element_as_docx(make_element(p), in_cell);
    push_element_as_docx(make_element(empty), in_cell);
    ASSERT_EQ(in_cell.size(), 2u);
    EXPECT_EQ(formatted(in_cell[0]).runs.size(), 3u);
    EXPECT_EQ(formatted(in_cell[1]).runs.size(), 2u);
}

TEST(IrToDocx, AParagraphOfVeryManyRunsIsPackedAndWrittenAsItsRuns) {
    // Alternating formats, runs that merge, links of several runs, an anchor, line breaks and
    // note references, repeated past the count from which runs are packed.
    TextRun linked = text_run("c", true);
    linked.hyperlink = "https://example.com/a";
    // Has the same target as the run before it but is not bold, so the two cannot merge although
    // they belong to one link. The writer must handle a link that covers several formats.
    TextRun linked_plain = TextRun::plain("d");
    linked_plain.hyperlink = linked.hyperlink;
    TextRun anchor = TextRun::plain("e");
    // A target that starts with # points inside the document. It must not appear among the
    // collected links further down.
    anchor.hyperlink = "#there";
    TextRun other = TextRun::plain("f");
    other.hyperlink = "https://example.com/b";
    IrParagraph p;
    // Each round adds eight items, of which "a" and "a " merge into "aa ", so a round gives seven
    // runs. With the single extra link that is 7001 merged runs, well past the count from which
    // paragraphs are packed.
    for (int i = 0; i < 1000; ++i) {
        p.content.push_back(inline_text(TextRun::plain("a")));
        p.content.push_back(inline_text(TextRun::plain("a ")));
        p.content.push_back(inline_text(text_run("b", false, true)));
        p.content.push_back(inline_text(linked));
        p.content.push_back(inline_text(linked_plain));
        p.content.push_back(InlineContent{LineBreak{}});
        p.content.push_back(InlineContent{FootnoteRef{{7, {}}}});
        p.content.push_back(inline_text(anchor));
        // This target occurs once, deep inside the paragraph, so a format first met late must
        // still be recorded and its link still be collected.
        if (i == 500) p.content.push_back(inline_text(other));
    }
    IrHeading h;
    h.content = p.content;
    const auto packed = docx_from_ir(one_section({make_element(h), make_element(p)}));
    ASSERT_EQ(packed.blocks.size(), 2u);
    // The reference for both blocks: unpacking has to give exactly the runs that plain merging
    // gives. The heading can share it because its content is a copy of the paragraph's.
    const auto merged = merged_runs_from_inline(p.content);
    for (const auto& b : packed.blocks) {
        const auto& f = formatted(b);
        ASSERT_TRUE(f.packed);
        // A paragraph carries its runs either packed or in the vector, not both. Code that reads
        // runs directly would see a packed paragraph as empty.
        EXPECT_TRUE(f.runs.empty());
        std::vector<DocxTextRun> unpacked;
        for (size_t i = 0; i < f.packed->size(); ++i) unpacked.push_back(f.packed->at(i));
        EXPECT_TRUE(unpacked == merged);
        // The eight are plain text, italic, the bold and plain runs of the first link, the line
        // break, the note reference, the anchor and the second link. Seven thousand runs share
        // them, which is what makes packing worthwhile.
        EXPECT_LE(f.packed->distinct.size(), 8u) << "each format is held once";
    }
    std::vector<std::string> links;
    // Each external target is listed once, in the order it is first met, although the first one
    // occurs thousands of times and both blocks contain the same links.
    collect_hyperlinks(packed.blocks, links);
    EXPECT_EQ(links, (std::vector<std::string>{"https://example.com/a", "https://example.com/b"}));

    // The package is byte for byte the one written from the runs themselves.
    DocxWriter as_runs = docx_from_ir(one_section({make_element(h), make_element(p)}));
    // Puts the merged runs back in place of the packed form, so both writers hold the same
    // document in two representations. The packed form is cleared as well, since otherwise the
    // paragraph would hold both and the comparison would not test the plain path.
    for (auto& b : as_runs.blocks) {
        auto& f = *b.get<DocxFormattedParagraph>();
        f.packed.reset();
        f.runs = merged;
    }
    // Two package writers are needed because write_package takes its writer by move.
    auto opc = core::OpcWriter::create();
    auto opc_runs = core::OpcWriter::create();
    ASSERT_TRUE(opc && opc_runs);
    const auto bytes = packed.write_package(std::move(*opc));
    const auto runs_bytes = as_runs.write_package(std::move(*opc_runs));
    ASSERT_TRUE(bytes && runs_bytes);
    EXPECT_TRUE(*bytes == *runs_bytes);
}

// The runs a packed paragraph holds, as the items of an unpacked one.
std::vector<InlineContent> unpacked(const PackedInline& p) {
    std::vector<InlineContent> out;
    for (size_t i = 0; i < p.size(); ++i) {
        // Copies the shared format; its text is replaced below. The checked at() calls turn a bad
        // index into an exception instead of a read past the end.
        InlineContent c = p.distinct.at(p.formats.at(i));
        // ends holds the offset just past each run in the joined text, so a run starts where the
        // one before it ends. For runs "aa " and "b" the ends are 3 and 4, and run 1 is the single
        // character at offset 3.
        const size_t from = i == 0 ? 0 : p.ends[i - 1];
        const std::string text = p.text.substr(from, p.ends[i] - from);
        // Only text runs take their text from the joined string. Anything else is expected to be a
        // line break, which occupies one "\n" there so that offsets keep step with the run count.
        if (auto* r = std::get_if<TextRun>(&c.value))
            r->text = text;
        else
            EXPECT_EQ(text, "\n") << "a line break at run " << i;
        out.push_back(std::move(c));
    }
    return out;
}

TEST(IrToDocx, MarkdownReadPackedGivesTheSameRunsAndPackage) {
    // Alternating styles, runs that merge, code, escapes, links (one new per line, past the
    // formats looked up) and hard line breaks, past the size and count from which a reader packs.
    std::string lines;
    // The number in the second link makes 3000 different targets, so formats that hardly repeat
    // are tested beside ones that repeat on each line. The backslash at the end of a line is a
    // Markdown hard break.
    for (int i = 0; i < 3000; ++i)
        lines += "*a*a **b**c ~~d~~ `e` \\*x [f](https://x.example/f) plain [g" +
                 std::to_string(i) + "](https://x.example/" + std::to_string(i) + ")\\\n";
    std::string quoted;
    // Puts "> " before each line to build a block quote. The loop relies on the text ending in a
    // newline: without one, find would return npos, adding 1 would wrap to 0, and the scan would
    // start again from the beginning for ever.
    for (size_t at = 0; at < lines.size();) {
        const size_t end = lines.find('\n', at) + 1;
        quoted += "> " + lines.substr(at, end - at);
        at = end;
    }
    std::string heading_line = lines;
    // An ATX heading must stay on one line, so newlines become spaces. The backslashes are removed
    // next, both the hard breaks and the escape in \*x, so the heading contains a bare *x where
    // the paragraph has an escaped one.
    std::replace(heading_line.begin(), heading_line.end(), '\n', ' ');
    heading_line.erase(std::remove(heading_line.begin(), heading_line.end(), '\\'),
                       heading_line.end());
    const std::string md =
        "# Title\n\n" + lines + "\n## " + heading_line + "\n\n" + quoted + "\nA short *one*.\n";

    // The last argument asks the reader to pack long content. The second call leaves it out and
    // gives the reference, in which the loop below expects nothing packed.
    DocumentIR packed = markdown_to_ir(md, DocumentFormat::Docx, std::nullopt, true);
    const DocumentIR plain = markdown_to_ir(md, DocumentFormat::Docx);
    ASSERT_EQ(packed.sections.size(), plain.sections.size());
    size_t packed_blocks = 0;
    for (size_t s = 0; s < plain.sections.size(); ++s) {
        const auto& got = packed.sections[s].elements;
        const auto& want = plain.sections[s].elements;
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            // The lambda serves headings and paragraphs alike. An ASSERT inside it returns from
            // the lambda only, so a type mismatch, seen as a null g, ends the check of that
            // element while the loop goes on to the next.
            const auto check = [&](const auto* g, const auto* w) {
                ASSERT_TRUE(g && w);
                EXPECT_FALSE(w->packed);
                // Short content such as "# Title" and the closing paragraph stays unpacked even
                // with packing on, and must then equal the reference directly.
                if (!g->packed) {
                    EXPECT_TRUE(got[i] == want[i]);
                    return;
                }
                ++packed_blocks;
                EXPECT_TRUE(g->content.empty());
                // Packing is allowed only above the threshold, so a packed element whose plain
                // form has too few items is an error too.
                EXPECT_GT(w->content.size(), kPackedInlineOver);
                EXPECT_TRUE(unpacked(*g->packed) == w->content);
                // Each style without a link once, and each link about once.
                EXPECT_LE(g->packed->distinct.size(), 3000u + 32u);
            };
            if (want[i].get<IrHeading>())
                check(got[i].get<IrHeading>(), want[i].get<IrHeading>());
            else if (want[i].get<IrParagraph>())
                check(got[i].get<IrParagraph>(), want[i].get<IrParagraph>());
            else
                EXPECT_TRUE(got[i] == want[i]) << "the quote's paragraph is not packed";
        }
    }
    // The long text appears three times, as paragraph, heading and quote, and the quoted copy must
    // stay plain. The exact count also catches a reader that packs nothing, which the comparisons
    // above would accept.
    EXPECT_EQ(packed_blocks, 2u) << "the long paragraph and heading at the top level";

    auto opc = core::OpcWriter::create();
    auto opc_plain = core::OpcWriter::create();
    ASSERT_TRUE(opc && opc_plain);
    // The packed document is moved from here, so this must come after the loop that holds
    // references into it. Equal bytes show that the packed route changes nothing in the written
    // package.
    const auto bytes = docx_from_ir(std::move(packed)).write_package(std::move(*opc));
    const auto plain_bytes = docx_from_ir(plain).write_package(std::move(*opc_plain));
    ASSERT_TRUE(bytes && plain_bytes);
    EXPECT_TRUE(*bytes == *plain_bytes);
}

TEST(IrToDocx, RunAndParagraphPropertiesAreCarried) {
    TextRun r = text_run("t");
    r.strikethrough = true;
    r.font_name = "Arial";
    r.font_size_half_pt = 28;
    r.color = RgbColor{1, 2, 3};
    r.highlight = RgbColor{4, 5, 6};
    // Only the style is carried: the result has underline_style set, while the separate underline
    // flag stays false.
    r.underline = UnderlineStyle::Wave;
    r.vertical_align = RunVerticalAlign::Subscript;
    r.all_caps = true;
    r.char_spacing_half_pt = -4;
    r.hyperlink = "http://x";
    IrParagraph p;
    // The hyperlink is set on the same run as the formatting, so the properties below are checked
    // on a linked run and not on plain text.
    p.content = {inline_text(r)};
    p.alignment = office_kiln::Alignment::Justify;
    p.indent_left_twips = 10;
    p.first_line_indent_twips = -20;
    p.space_after_twips = 30;
    p.line_spacing = LineSpacing{LineSpacing::Rule::Exact, 300};
    p.keep_with_next = true;
    p.outline_level = 2;
    // Only the top side is filled in, so the check on the bottom side shows that unset sides stay
    // absent instead of getting a default border.
    p.border = ParagraphBorders{};
    p.border->top = BorderSide{BorderLineStyle::Double, RgbColor{9, 9, 9}, 4, 2};
    const auto w = docx_from_ir(one_section({make_element(p)}));
    const auto& f = formatted(w.blocks.at(0));
    EXPECT_EQ(f.alignment, office_kiln::Alignment::Justify);
    EXPECT_EQ(f.indent_left, 10);
    EXPECT_EQ(f.first_line_indent, -20);
    EXPECT_EQ(f.space_after, 30u);
    // Space before was not set in the model, and it must remain unset rather than become 0, which
    // would be an explicit value.
    EXPECT_FALSE(f.space_before);
    EXPECT_EQ(f.line_spacing, (DocxLineHeight{LineSpacing::Rule::Exact, 300}));
    EXPECT_TRUE(f.keep_next);
    EXPECT_EQ(f.outline_level, 2);
    ASSERT_TRUE(f.borders && f.borders->top);
    EXPECT_EQ(f.borders->top->style, BorderLineStyle::Double);
    EXPECT_FALSE(f.borders->bottom);
    const auto& run = f.runs.at(0);
    EXPECT_TRUE(run.strike);
    EXPECT_EQ(run.font_name, "Arial");
    EXPECT_EQ(run.font_size_half_points, 28u);
    EXPECT_EQ(run.color_rgb, (RgbColor{1, 2, 3}));
    // The model's highlight colour arrives as run shading, which can hold any RGB value.
    EXPECT_EQ(run.shading_rgb, (RgbColor{4, 5, 6}));
    EXPECT_EQ(run.underline_style, UnderlineStyle::Wave);
    EXPECT_FALSE(run.underline);
    EXPECT_EQ(run.vertical_align, RunVerticalAlign::Subscript);
    EXPECT_TRUE(run.all_caps);
    EXPECT_EQ(run.char_spacing, -4);
}

TEST(IrToDocx, ListsGetNumberingIdsFromThreeAndFlattenInsideCells) {
    IrList ordered = list_of(true, {"one", "two"});
    ordered.level = 2;
    IrList started = list_of(false, {"x"});
    started.start_number = 5;
    IrList first = list_of(false, {"y"});
    first.start_number = 1;
    // Ids follow document order across sections: the ordered list gets 3, this second list 4, and
    // the list in the next section 5. The order in which the variables are declared plays no part.
    DocumentIR ir = one_section({make_element(ordered), make_element(first)});
    IrSection second;
    second.elements.push_back(make_element(started));
    ir.sections.push_back(std::move(second));
    const auto w = docx_from_ir(ir);
    ASSERT_EQ(w.blocks.size(), 3u);
    const auto* l0 = w.blocks[0].get<DocxList>();
    const auto* l1 = w.blocks[1].get<DocxList>();
    const auto* l2 = w.blocks[2].get<DocxList>();
    ASSERT_TRUE(l0 && l1 && l2);
    EXPECT_EQ(l0->num_id, 3u);
    EXPECT_EQ(l1->num_id, 4u);
    EXPECT_EQ(l2->num_id, 5u);
    EXPECT_TRUE(l0->ordered);
    EXPECT_EQ(l0->level, 2);
    EXPECT_EQ(l0->list_style, kNoListStyle);
    EXPECT_EQ(l0->items.size(), 2u);
    EXPECT_FALSE(l0->start_override);
    // A list that starts at 1 needs no override, while the start number 5 below has to be carried.
    EXPECT_FALSE(l1->start_override) << "start number 1";
    EXPECT_EQ(l2->start_override, 5u);
    // One past the last id handed out, so a list added to the writer later would not share
    // numbering with these.
    EXPECT_EQ(w.next_num_id, 6u);

    IrTable t;
    IrTableCell c;
    c.content.push_back(make_element(ordered));
    t.rows.push_back(row({c}));
    // Inside a cell the list does not become a list block: its two items become two separate
    // paragraphs. They share an existing numbering id instead of taking a new one, and the list's
    // level 2 is kept.
    const auto spec = convert_ir_table(t);
    const auto& blocks = spec.rows.at(0).cells.at(0).blocks;
    ASSERT_EQ(blocks.size(), 2u);
    // Numbered by the document's plain decimal list, at the list's level.
    for (const auto& b : blocks) {
        EXPECT_EQ(formatted(b).style, "ListParagraph");
        EXPECT_EQ(formatted(b).numbering, (DocxParagraphNumbering{2, 2}));
    }
}

TEST(IrToDocx, ImagesAreSizedFromDisplayThenPixelsThenDefault) {
    const std::vector<uint8_t> bytes = {1, 2, 3};
    IrImage display;
    display.data = bytes;
    display.display_width_emu = 100;
    display.display_height_emu = 200;
    // Keeps the display width of 100 but loses the height. Half a display size is not used, so
    // both sides must come from the pixel size.
    IrImage pixels = display;
    pixels.display_height_emu.reset();
    pixels.pixel_width = 10;
    pixels.pixel_height = 20;
    IrImage bare;
    bare.data = bytes;
    bare.format = ImageFormat::Jpeg;
    IrImage no_data;
    // Has a pixel width but no bytes. It must add neither an image nor a block, which is why four
    // elements give three of each.
    no_data.pixel_width = 1;
    const auto w = docx_from_ir(one_section(
        {make_element(display), make_element(pixels), make_element(bare), make_element(no_data)}));
    ASSERT_EQ(w.images.size(), 3u);
    ASSERT_EQ(w.blocks.size(), 3u);
    EXPECT_EQ(w.images[0].width_emu, 100u);
    EXPECT_EQ(w.images[0].height_emu, 200u);
    // A pixel counts as 9525 EMU, which is 914400 EMU per inch at 96 pixels per inch: 10 pixels
    // give 95250 and 20 give 190500.
    EXPECT_EQ(w.images[1].width_emu, 95250u);
    EXPECT_EQ(w.images[1].height_emu, 190500u);
    // With no size at all the image gets the default of 914400 by 685800 EMU, that is 1 by 0.75
    // inch.
    EXPECT_EQ(w.images[2].width_emu, 914400u);
    EXPECT_EQ(w.images[2].height_emu, 685800u);
    EXPECT_EQ(w.images[0].format, ImageFormat::Png);
    EXPECT_EQ(w.images[2].format, ImageFormat::Jpeg);
    // The block stores only an index into w.images, so blocks and images have to stay in step. An
    // image skipped for lack of data must not use up an index.
    EXPECT_EQ(w.blocks[2].get<DocxImageBlock>()->media_index, 2u);
    EXPECT_EQ(w.images[0].data, bytes);

    DocxBlockList in_box;
    push_element_as_docx(make_element(display), in_box);
    EXPECT_TRUE(in_box.empty()) << "pictures inside containers are dropped";
}

TEST(IrToDocx, SectionsBreaksNotesHeadersAndMetadata) {
    DocumentIR ir = one_section({make_element(ThematicBreak{}), make_element(PageBreak{})});
    ir.sections[0].header = HeaderFooter{{paragraph("head")}};
    ir.sections[0].even_page_footer = HeaderFooter{{paragraph("foot")}};
    Footnote fn;
    fn.id = 3;
    fn.content.push_back(paragraph("note"));
    // The note is an element of the section but moves to w.footnotes, so it adds nothing to the
    // block count below.
    ir.sections[0].elements.push_back(make_element(fn));
    IrSection next_page;
    next_page.break_type = SectionBreakType::NextPage;
    ir.sections.push_back(next_page);
    IrSection with_setup;
    with_setup.page_setup = PageSetup{};
    with_setup.page_setup->width_twips = 16838;
    ir.sections.push_back(with_setup);
    ir.metadata.title = "T";
    ir.metadata.author = "A";
    ir.metadata.keywords = {"a", "b"};

    const auto w = docx_from_ir(ir);
    // The four are the rule, the page break and one section break for each of the two later
    // sections. The second section asks for a break type and the third for a page setup, and
    // either is enough to produce a break.
    ASSERT_EQ(w.blocks.size(), 4u) << "the first section ends with no break";
    const auto& rule = formatted(w.blocks[0]);
    EXPECT_TRUE(rule.runs.empty());
    ASSERT_TRUE(rule.borders && rule.borders->bottom);
    // A thematic break has no block type of its own: it becomes a paragraph without runs whose
    // bottom border draws the line.
    EXPECT_EQ(*rule.borders->bottom, (DocxBorder{BorderLineStyle::Single, 6, 1, RgbColor{}}));
    EXPECT_FALSE(rule.borders->top);
    EXPECT_TRUE(w.blocks[1].get<DocxPageBreak>());
    const auto* b1 = w.blocks[2].get<DocxSectionBreak>();
    ASSERT_TRUE(b1);
    EXPECT_FALSE(b1->page_setup);
    EXPECT_EQ(b1->break_type, SectionBreakType::NextPage);
    const auto* b2 = w.blocks[3].get<DocxSectionBreak>();
    ASSERT_TRUE(b2 && b2->page_setup);
    EXPECT_EQ(b2->page_setup->width_twips, 16838u);
    // The section set a page setup but no break type, so it gets the continuous one.
    EXPECT_EQ(b2->break_type, SectionBreakType::Continuous);

    ASSERT_EQ(w.headers_footers.size(), 2u);
    EXPECT_EQ(w.headers_footers[0].kind, HeaderFooterKind::DefaultHeader);
    EXPECT_EQ(w.headers_footers[1].kind, HeaderFooterKind::EvenFooter);
    ASSERT_EQ(w.footnotes.size(), 1u);
    EXPECT_EQ(w.footnotes[0].id, 3u);
    ASSERT_TRUE(w.core_properties);
    EXPECT_EQ(w.core_properties->title, "T");
    EXPECT_EQ(w.core_properties->creator, "A");
    EXPECT_EQ(w.core_properties->keywords, "a, b");

    // Even an empty document gets core properties, but an empty keyword list must leave the field
    // unset rather than write an empty string. Several keywords are joined with a comma and a
    // space, as checked above.
    const auto bare = docx_from_ir(DocumentIR{});
    ASSERT_TRUE(bare.core_properties) << "the core part is always written";
    EXPECT_FALSE(bare.core_properties->keywords);
}

TEST(IrToDocx, NumberingIsNeededForListsInTextBoxesButNotInHeaders) {
    IrTextBox box;
    box.content.push_back(make_element(list_of(false, {"a"})));
    auto w = docx_from_ir(one_section({make_element(box)}));
    // The check has to look inside text boxes: the only top-level block here is the box, and the
    // list is within it.
    EXPECT_TRUE(blocks_need_numbering(w.blocks));
    ASSERT_EQ(w.blocks.size(), 1u);
    const auto* tb = w.blocks[0].get<DocxTextBox>();
    ASSERT_TRUE(tb);
    // A box without a size gets 914400 by 685800 EMU, the same default as a picture without one.
    EXPECT_EQ(tb->width, 914400u);
    EXPECT_EQ(tb->height, 685800u);

    DocumentIR in_header = one_section({paragraph("body")});
    in_header.sections[0].header = HeaderFooter{{make_element(list_of(true, {"a"}))}};
    w = docx_from_ir(in_header);
    // Header content is kept apart from w.blocks, so its list does not count here. The same list
    // in the body, checked next, does.
    EXPECT_FALSE(blocks_need_numbering(w.blocks));
    EXPECT_TRUE(blocks_need_numbering(
        docx_from_ir(one_section({make_element(list_of(true, {"a"}))})).blocks));
}

TEST(IrToDocx, TableSpansUnfoldIntoContinuationCells) {
    struct Case {
        std::string name;
        std::vector<IrTableRow> rows;
        std::vector<std::vector<std::string>> want;
    };
    // The grid is as wide as the row with the most cells; spans do not widen it. In the third case
    // it has three columns: "d" takes two, "e" is cut from two to one, and no column is left for
    // "f". In the fourth it has one column, which "a" also holds in the second row, so "b" is
    // dropped; cutting spans at the edge also keeps the huge counts out of the result.
    const std::vector<Case> cases = {
        {"row span in the first column",
         {row({cell("a", 1, 2), cell("b")}), row({cell("c")})},
         {{"a", "b"}, {"~", "c"}}},
        {"row span in the last column",
         {row({cell("a"), cell("b", 1, 2)}), row({cell("c")})},
         {{"a", "b"}, {"c", "~"}}},
        {"cells past the widest row are dropped",
         {row({cell("a"), cell("b"), cell("c")}), row({cell("d", 2), cell("e", 2), cell("f")})},
         {{"a", "b", "c"}, {"d", "e"}}},
        {"spans past the grid are cut at its edge",
         {row({cell("a", 4'000'000'000u, 4'000'000'000u)}), row({cell("b")})},
         {{"a"}, {"~"}}},
        {"an empty cell gets an empty paragraph", {row({cell(""), cell("x")})}, {{"", "x"}}},
        {"a row without cells continues the spans above; the grid is the widest row",
         {row({cell("a", 2, 3)}), row({}), row({cell("z")})},
         {{"a"}, {"~"}, {"~"}}},
    };
    for (const auto& c : cases) {
        IrTable t;
        t.rows = c.rows;
        const auto spec = convert_ir_table(t);
        EXPECT_EQ(grid_of(spec), c.want) << c.name;
    }

    // A second table checks what the text grid cannot show: spans, alignment, shading, widths and
    // the caption.
    IrTable t;
    t.rows = {row({cell("a", 1, 2), cell("b")}), row({cell("c")})};
    t.rows[0].cells[1].text_align = office_kiln::Alignment::Center;
    t.rows[0].cells[1].background_color = RgbColor{1, 1, 1};
    t.rows[0].is_header = true;
    t.column_widths_twips = {100, 200};
    t.caption = "cap";
    const auto spec = convert_ir_table(t);
    const auto& spanning = spec.rows[0].cells[0];
    EXPECT_EQ(spanning.row_span, 2u);
    EXPECT_FALSE(spanning.is_continuation);
    const auto& aligned = spec.rows[0].cells[1];
    EXPECT_EQ(aligned.text_align, office_kiln::Alignment::Center);
    // The cell's alignment is also given to its paragraph, which set none itself.
    EXPECT_EQ(formatted(aligned.blocks.at(0)).alignment, office_kiln::Alignment::Center);
    EXPECT_EQ(aligned.shading, (RgbColor{1, 1, 1}));
    const auto& cont = spec.rows[1].cells[0];
    EXPECT_TRUE(cont.is_continuation);
    EXPECT_EQ(cont.grid_span, 1u);
    // A continuation cell carries none of the cell's own formatting, only its place in the grid
    // and the one simple paragraph checked below.
    EXPECT_FALSE(cont.shading || cont.width || cont.text_align);
    ASSERT_EQ(cont.blocks.size(), 1u);
    EXPECT_TRUE(cont.blocks[0].get<DocxSimpleParagraph>());
    EXPECT_TRUE(spec.rows[0].is_header);
    EXPECT_EQ(spec.column_widths, (std::vector<uint32_t>{100, 200}));
    EXPECT_EQ(spec.caption, "cap");
}

TEST(IrToDocx, DeepNestingIsFlattenedToText) {
    // Tables inside tables past the bound: the conversion stops descending and keeps the text.
    Element inner = paragraph("deepest");
    // Wraps the previous element in a new one-cell table each time. The count has to stay above
    // kMaxDocxConversionDepth; with fewer tables the bound would not be reached and the count
    // below would not match.
    for (int i = 0; i < 600; ++i) {
        IrTable t;
        IrTableCell c;
        c.content.push_back(std::move(inner));
        t.rows.push_back(row({std::move(c)}));
        inner = make_element(std::move(t));
    }
    const auto w = docx_from_ir(one_section({std::move(inner)}));
    const DocxBlockList* blocks = &w.blocks;
    uint32_t tables = 0;
    // Follows the first cell down while a level holds exactly one table, and stops at the level
    // where the remaining tables were replaced by their text.
    while (blocks->size() == 1 && blocks->front().get<DocxTableSpec>()) {
        ++tables;
        blocks = &blocks->front().get<DocxTableSpec>()->rows.at(0).cells.at(0).blocks;
    }
    EXPECT_EQ(tables, kMaxDocxConversionDepth);
    ASSERT_EQ(blocks->size(), 1u);
    EXPECT_EQ(formatted(blocks->front()).runs.at(0).text, "deepest");
    auto opc = core::OpcWriter::create();
    ASSERT_TRUE(opc);
    // Writing recurses through the nested tables too, so the bound must also leave a depth that
    // the writer can serialise.
    EXPECT_TRUE(w.write_package(std::move(*opc)));
}

// A converted document as python-docx reads it: heading styles, list paragraphs, merged table
// cells and section page sizes; LibreOffice reads its text.
TEST(IrToDocx, WrittenPackagesAreValidWhateverTheContent) {
    // Tables without widths and with ragged rows, cells that are empty or end in a table, an
    // empty text box, lists nested at the top level, in cells and in headers, links in the
    // body, a header and a note, and even-page headers.
    IrList nested = list_of(false, {"outer"});
    nested.items[0].nested = Box<IrList>(list_of(true, {"inner"}));
    IrTable inner;
    inner.rows = {row({cell("deep")})};
    // Content that ends in a table is the hard case here: WordprocessingML wants a paragraph as
    // the last block of a cell, so the writer has to add one after it.
    IrTableCell ends_in_table = cell("before");
    ends_in_table.content.push_back(make_element(inner));
    IrTableCell with_list;
    with_list.content.push_back(make_element(nested));
    IrTable t;
    // The rows have two, one and three cells, so the grid is three wide and the first two rows do
    // not fill it with cells of their own.
    t.rows = {row({cell("a", 2), cell("")}), row({ends_in_table}),
              row({with_list, cell("z"), cell("w")})};
    IrParagraph linked;
    TextRun link = TextRun::plain("site");
    link.hyperlink = "https://example.com/?a=1&b=2";
    // Two links to one target in a single paragraph, which is then used in the body, the header
    // and the note. Each of those package parts needs its own relationship for the link.
    linked.content = {inline_text(TextRun::plain("see ")), inline_text(link),
                      inline_text(TextRun::plain(" and ")), inline_text(link)};
    Footnote note;
    note.id = 1;
    note.content.push_back(make_element(linked));
    DocumentIR ir = one_section({make_element(t), make_element(IrTextBox{}), make_element(nested),
                                 make_element(linked), make_element(note)});
    ir.sections[0].header =
        HeaderFooter{{make_element(list_of(true, {"h"})), make_element(linked)}};
    ir.sections[0].even_page_header = HeaderFooter{{paragraph("even")}};
    ir.sections[0].even_page_footer = HeaderFooter{{make_element(inner)}};

    kiln_test::TempDir dir;
    const auto path = dir / "valid.docx";
    auto opc = core::OpcWriter::create();
    ASSERT_TRUE(opc);
    // The archive check that follows does not need python-docx, so it runs before the point where
    // the test may be skipped.
    ASSERT_TRUE(docx_from_ir(ir).write_package_to_file(std::move(*opc), path));
    kiln_test::expect_well_formed_archive(path.string(), "valid.docx");

    const std::string python = "/usr/bin/python3";
    if (kiln_test::run_command(python + " -c 'import docx'").status != 0)
        GTEST_SKIP() << "python-docx is not installed";
    // Every cell through python-docx's grid, every numbering reference defined down to its
    // level, every cell and text box ending with a paragraph.
    const std::string script = R"(
import docx, json, sys
from docx.oxml.ns import qn
from lxml import etree
d = docx.Document(sys.argv[1])
parts = [d.part] + [r.target_part for r in d.part.rels.values()
                    if r.reltype.endswith(("/header", "/footer", "/footnotes"))]
roots = [p.element if hasattr(p, "element") else etree.fromstring(p.blob) for p in parts]
nums = {}
for n in d.part.numbering_part.element.findall(qn("w:num")):
    a = n.find(qn("w:abstractNumId")).get(qn("w:val"))
    nums[n.get(qn("w:numId"))] = a
levels = {a.get(qn("w:abstractNumId")): {l.get(qn("w:ilvl")) for l in a.findall(qn("w:lvl"))}
          for a in d.part.numbering_part.element.findall(qn("w:abstractNum"))}
bad = []
for root in roots:
    for pr in root.iter(qn("w:numPr")):
        nid = pr.find(qn("w:numId")).get(qn("w:val"))
        lvl = pr.find(qn("w:ilvl")).get(qn("w:val"))
        if nid not in nums or lvl not in levels.get(nums[nid], ()):
            bad.append("numbering %s/%s" % (nid, lvl))
    for box in list(root.iter(qn("w:tc"))) + list(root.iter(qn("w:txbxContent"))):
        kids = [k for k in box if k.tag != qn("w:tcPr")]
        if not kids or kids[-1].tag != qn("w:p"):
            bad.append("container not ending in a paragraph")
cells = [[c.text for c in r.cells] for t in d.tables for r in t.rows]
links = sum(len(list(root.iter(qn("w:hyperlink")))) for root in roots)
print(json.dumps({"bad": bad, "cells": cells, "links": links,
                  "even": d.settings.odd_and_even_pages_header_footer}))
)";
    // The script gathers problems in "bad" and prints them as JSON, so a structural fault shows up
    // as readable output. A package that python-docx cannot open ends the script with a non-zero
    // status instead, which is tested first.
    kiln_test::write_file(dir / "check.py", script);
    const auto r =
        kiln_test::run_command(python + " " + kiln_test::shell_quote((dir / "check.py").string()) +
                               " " + kiln_test::shell_quote(path.string()));
    ASSERT_EQ(r.status, 0) << r.output;
    const auto got = nlohmann::json::parse(r.output);
    EXPECT_EQ(got["bad"], nlohmann::json::array()) << r.output;
    // python-docx repeats a merged cell for each grid column it covers, so "a" with a span of two
    // is read twice, followed by the empty cell.
    EXPECT_EQ(got["cells"][0], nlohmann::json({"a", "a", ""})) << r.output;
    // The linked paragraph has two links and is written in the body, the header and the footnote:
    // 3 times 2 is 6.
    EXPECT_EQ(got["links"], 6) << r.output;
    // Even-page headers and footers show only when the document settings turn them on, so the
    // writer must set this whenever it writes one.
    EXPECT_EQ(got["even"], true);
}

TEST(IrToDocx, WrittenDocumentReadsBackInPythonDocxAndLibreOffice) {
    const std::string python = "/usr/bin/python3";
    if (kiln_test::run_command(python + " -c 'import docx'").status != 0)
        GTEST_SKIP() << "python-docx is not installed";
    DocumentIR ir = one_section({heading(2, "Second"), paragraph("Body text"),
                                 make_element(list_of(true, {"first", "second"}))});
    ir.sections[0].title = "Chapter";
    IrTable t;
    t.rows = {row({cell("a", 1, 2), cell("b")}), row({cell("c")})};
    ir.sections[0].elements.push_back(make_element(t));
    // The first section has its own page size and the second uses the defaults of PageSetup. The
    // two sizes must differ, or mixing up the sections' properties would go unnoticed.
    ir.sections[0].page_setup = PageSetup{};
    ir.sections[0].page_setup->width_twips = 16838;
    ir.sections[0].page_setup->height_twips = 11906;
    IrSection second;
    second.title = "Next";
    second.elements.push_back(paragraph("closing words"));
    second.page_setup = PageSetup{};
    ir.sections.push_back(std::move(second));

    kiln_test::TempDir dir;
    const auto path = dir / "out.docx";
    auto opc = core::OpcWriter::create();
    ASSERT_TRUE(opc);
    ASSERT_TRUE(docx_from_ir(ir).write_package_to_file(std::move(*opc), path));

    const std::string script = R"(
import docx, json, sys
from docx.oxml.ns import qn
d = docx.Document(sys.argv[1])
# The written Normal style is not marked as the default, so python-docx gives plain
# paragraphs no style.
out = {"paragraphs": [[p.style.name if p.style else "", p.text] for p in d.paragraphs],
       # A table without column widths has no grid, which python-docx's cell view requires:
       # read the cells from the XML.
       "tables": [[["".join(x.text or "" for x in tc.iter(qn("w:t"))) for tc in tr.tc_lst]
                   for tr in t._tbl.tr_lst] for t in d.tables],
       "sections": [[s.page_width.twips, s.page_height.twips] for s in d.sections]}
print(json.dumps(out))
)";
    kiln_test::write_file(dir / "read.py", script);
    const auto r =
        kiln_test::run_command(python + " " + kiln_test::shell_quote((dir / "read.py").string()) +
                               " " + kiln_test::shell_quote(path.string()));
    ASSERT_EQ(r.status, 0) << r.output;
    const auto got = nlohmann::json::parse(r.output);
    const auto paragraphs = got["paragraphs"];
    // Guards the indexes used below. It is a lower bound because the later paragraphs, after the
    // table, are not compared one by one.
    ASSERT_GE(paragraphs.size(), 6u) << paragraphs.dump();
    EXPECT_EQ(paragraphs[0], nlohmann::json({"Heading 1", "Chapter"}));
    EXPECT_EQ(paragraphs[1], nlohmann::json({"Heading 2", "Second"}));
    EXPECT_EQ(paragraphs[2][1], "Body text");
    EXPECT_EQ(paragraphs[3], nlohmann::json({"List Paragraph", "first"}));
    EXPECT_EQ(paragraphs[4], nlohmann::json({"List Paragraph", "second"}));
    // The empty string is the continuation cell under "a": it is present in the XML because a
    // vertical merge needs a cell in each row it covers.
    EXPECT_EQ(got["tables"], nlohmann::json::parse(R"([[["a","b"],["","c"]]])"));
    // The first pair is the size set above and the second is the PageSetup default, in document
    // order.
    EXPECT_EQ(got["sections"], nlohmann::json::parse("[[16838,11906],[12240,15840]]"));

    if (!kiln_test::have_tool("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
    // Runs inside the temporary directory so that out.txt lands there, with HOME pointing to it so
    // that LibreOffice keeps its profile there too. Its own messages go to /dev/null, which leaves
    // only the converted text in the output.
    const auto lo = kiln_test::run_command(
        "cd " + kiln_test::shell_quote(dir.path().string()) +
        " && HOME=" + kiln_test::shell_quote(dir.path().string()) +
        " soffice --headless --convert-to txt:Text out.docx >/dev/null && cat out.txt");
    ASSERT_EQ(lo.status, 0);
    // Looks for the words only, since line breaks, list numbers and table layout in the text
    // export are up to LibreOffice.
    for (const char* word : {"Chapter", "Second", "Body text", "first", "closing words"})
        EXPECT_NE(lo.output.find(word), std::string::npos) << word << " in " << lo.output;
}

} // namespace

// What a document says of its paragraphs' direction and its boxes' turns comes back when the
// written package is read again: the paragraph's side and indents as they print (the package
// names them from a right-to-left paragraph's start, at the right), a heading's direction, and
// a box's turn and its text's turn inside it.
TEST(IrToDocx, DirectionAndTurnsComeBackFromTheWrittenPackage) {
    // left and right mean the sides of the page, whatever the direction of the text. An absent
    // value stands for a property that the document does not set.
    struct Para {
        bool rtl;
        std::optional<office_kiln::Alignment> alignment;
        std::optional<int32_t> left, right;
    };
    const Para paras[] = {
        {true, std::nullopt, 1440, std::nullopt},
        {true, office_kiln::Alignment::Left, std::nullopt, 720},
        {true, office_kiln::Alignment::Center, 360, 1080},
        {true, office_kiln::Alignment::Justify, std::nullopt, {}},
        {false, office_kiln::Alignment::Right, 720, std::nullopt},
        {false, std::nullopt, std::nullopt, 360},
    };
    // The side a paragraph prints at: a right-to-left one that names none starts at the right.
    const auto printed = [](bool rtl, std::optional<office_kiln::Alignment> a) {
        // For a right-to-left paragraph this makes "no side named" equal to Right, so the reader
        // may return either form. A left-to-right paragraph without a side stays unset.
        return rtl && !a ? std::optional<office_kiln::Alignment>(office_kiln::Alignment::Right) : a;
    };
    // Each pair is the turn of the box and the turn of its text. The pairs cover neither, each one
    // alone and both with different values, so swapping or adding the two would be noticed.
    const int32_t turns[][2] = {
        {0, 0}, {2'700'000, 0}, {0, 5'400'000}, {16'200'000, 10'800'000}, {5'400'000, 16'200'000}};
    Elements elements;
    for (const Para& p : paras) {
        IrParagraph para;
        // The size of the list so far numbers the paragraphs from 0. The text also keeps them from
        // being empty, which is how the loop below tells them from the paragraphs that anchor
        // boxes.
        para.content = plain(fmt::format("para {}", elements.size()));
        para.right_to_left = p.rtl;
        para.alignment = p.alignment;
        para.indent_left_twips = p.left;
        para.indent_right_twips = p.right;
        elements.push_back(make_element(std::move(para)));
    }
    IrHeading h;
    h.level = 1;
    h.content = plain("rtl heading");
    h.right_to_left = true;
    elements.push_back(make_element(std::move(h)));
    for (const auto& [rotation, text_rotation] : turns) {
        IrTextBox box;
        box.content.push_back(paragraph(fmt::format("box {}", rotation)));
        box.x_emu = 914400, box.y_emu = 914400;
        box.width_emu = 1828800, box.height_emu = 457200;
        box.rotation = rotation;
        box.text_rotation = text_rotation;
        elements.push_back(make_element(std::move(box)));
    }
    auto opc = core::OpcWriter::create();
    ASSERT_TRUE(opc);
    // The package goes straight from the writer to the reader in memory, so no file or outside
    // tool is involved.
    auto bytes = docx_from_ir(one_section(std::move(elements))).write_package(std::move(*opc));
    ASSERT_TRUE(bytes);
    auto doc = DocxDocument::from_reader(std::move(*bytes));
    ASSERT_TRUE(doc) << doc.error().message();
    const DocumentIR back = docx_to_ir(*doc);

    std::vector<const IrParagraph*> got_paras;
    std::vector<const IrTextBox*> got_boxes;
    const IrHeading* got_heading = nullptr;
    for (const auto& s : back.sections)
        for (const auto& e : s.elements) {
            // The paragraphs that anchor the boxes hold nothing.
            if (const auto* p = e.get<IrParagraph>(); p && !p->content.empty())
                got_paras.push_back(p);
            if (const auto* b = e.get<IrTextBox>()) got_boxes.push_back(b);
            if (const auto* hd = e.get<IrHeading>()) got_heading = hd;
        }
    // The counts must match before the loop pairs results with inputs by index; that pairing also
    // requires the order to survive the round trip.
    ASSERT_EQ(got_paras.size(), std::size(paras));
    for (size_t i = 0; i < std::size(paras); ++i) {
        SCOPED_TRACE(i);
        const Para& want = paras[i];
        const IrParagraph& got = *got_paras[i];
        EXPECT_EQ(got.right_to_left, want.rtl);
        EXPECT_EQ(printed(got.right_to_left, got.alignment), printed(want.rtl, want.alignment));
        // An absent indent and an explicit 0 print alike, so both are accepted. A swap of sides
        // still fails: the first case would read back 0 on the left instead of 1440.
        EXPECT_EQ(got.indent_left_twips.value_or(0), want.left.value_or(0));
        EXPECT_EQ(got.indent_right_twips.value_or(0), want.right.value_or(0));
    }
    ASSERT_TRUE(got_heading);
    EXPECT_TRUE(got_heading->right_to_left);
    ASSERT_EQ(got_boxes.size(), std::size(turns));
    for (size_t i = 0; i < std::size(turns); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got_boxes[i]->rotation, turns[i][0]);
        EXPECT_EQ(got_boxes[i]->text_rotation, turns[i][1]);
    }
}
