// Packages written by DocxWriter, checked by independent readers: unzip and xmllint for the
// archive and every XML part, python-docx for paragraphs, styles, table cells and sections,
// LibreOffice for the layout (its PDF read back with pdftotext, pdfimages, pdfinfo and
// pdffonts), and mammoth for headings when it is installed. LibreOffice starts once for the
// whole fixture set. Each check skips when its tool is missing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <sstream>

#include "docx/write_blocks.hpp"
#include "support/image_files.hpp"
#include "support/tools.hpp"
#include "write_fixture.hpp"

using namespace docx_write_test;
using kiln_test::run_command;
using kiln_test::shell_quote;

namespace {

// Must stay free of spaces and shell characters: renamed_font puts it on a command line without
// quoting.
constexpr std::string_view kFontName = "KilnEmbedSans";
// An absolute path, so the checks use the system interpreter and its packages, whatever comes
// first on PATH.
const std::string kPython = "/usr/bin/python3";

// ---- Expected content, from the model ---------------------------------------------------------

std::string style_name(const std::optional<std::string>& id) {
    // Maps a style id to the name python-docx reports. It shows the built-in "heading 1" of the
    // styles part as "Heading 1", hence the capitals in the table. A paragraph without a style id
    // reads as the empty string, the same value the Python script writes when it finds no style.
    if (!id) return "";
    static const std::map<std::string, std::string> names = {
        {"Heading1", "Heading 1"}, {"Heading2", "Heading 2"},          {"Heading3", "Heading 3"},
        {"Heading4", "Heading 4"}, {"Heading5", "Heading 5"},          {"Heading6", "Heading 6"},
        {"Code", "Code"},          {"ListParagraph", "List Paragraph"}};
    auto it = names.find(*id);
    return it == names.end() ? "" : it->second; // a style the part does not define reads as none
}

// A run's text as a reader of the paragraph sees it: fields and note references have none.
std::string runs_text(const std::vector<DocxTextRun>& runs) {
    // A placeholder is dropped when it is the whole text of a run; inside longer text it would be
    // kept. The fixtures therefore give each field a run of its own.
    std::string t;
    for (const auto& r : runs)
        if (!r.footnote_ref && !r.endnote_ref && r.text != "{PAGE}" && r.text != "{NUMPAGES}")
            t += r.text;
    return t;
}

// Equality lets whole vectors be compared in one EXPECT_EQ, and the stream operator below makes a
// mismatch print as "[Heading 1] text" in the failure message.
struct Para {
    std::string style, text;
    bool operator==(const Para&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Para& p) {
    return o << "[" << p.style << "] " << p.text;
}

// The paragraphs written at the blocks' own level: list items unfold in place, tables and text
// boxes keep theirs inside. `last_break`: the section break that is not written inline.
void paragraphs_of(const DocxBlockList& blocks, std::vector<Para>& out,
                   const DocxBlock* last_break = nullptr) {
    // Appends to `out` in document order. `last_break` is compared by address, so it has to point
    // into the very list passed here, not into a copy. The recursive call for list items leaves it
    // null, so a break inside an item counts as inline.
    for (const auto& b : blocks) {
        if (const auto* p = b.get<DocxSimpleParagraph>()) {
            out.push_back({style_name(p->style), runs_text(p->runs)});
        } else if (const auto* f = b.get<DocxFormattedParagraph>()) {
            out.push_back({style_name(f->style), runs_text(f->runs)});
        } else if (const auto* c = b.get<DocxCodeBlock>()) {
            // A code block is one paragraph for the reader. Each split line gets a newline and the
            // last one is taken off again, so a block of three lines yields text with two
            // newlines.
            std::string text;
            for (std::string_view line : split_code_lines(c->code)) {
                text += std::string(line);
                text += '\n';
            }
            if (!text.empty()) text.pop_back();
            out.push_back({"Code", text});
        } else if (const auto* l = b.get<DocxList>()) {
            for (const auto& item : l->items) {
                // The item's paragraphs go into a vector of their own first, so that its opening
                // paragraph can be restyled before they join the rest. Index 0 exists there,
                // because a formatted paragraph adds exactly one entry.
                std::vector<Para> item_paras;
                paragraphs_of(item, item_paras);
                if (!item.empty() && item[0].get<DocxFormattedParagraph>())
                    item_paras[0].style = "List Paragraph";
                out.insert(out.end(), item_paras.begin(), item_paras.end());
            }
        } else if (const auto* t = b.get<DocxTableSpec>()) {
            // A caption is a paragraph beside the table and counts here. The cells' paragraphs
            // belong to the table and are compared through tables_of.
            if (t->caption) out.push_back({"", *t->caption});
        } else if (b.get<DocxImageBlock>() || b.get<DocxTextBox>()) {
            // The paragraph that carries a picture or text box has no text of its own; the words
            // inside a box are checked in the layout test.
            out.push_back({"", ""});
        } else if (b.get<DocxPageBreak>() || b.get<DocxColumnBreak>()) {
            out.push_back({"", "\n"});
        } else if (b.get<DocxSectionBreak>() && &b != last_break) {
            // An inline break takes up an empty paragraph. The sections fixture has three breaks,
            // so two of them count here.
            out.push_back({"", ""});
        }
    }
}

// The tables written at the blocks' level, as python-docx lists them: per row the text of each
// cell element, and the tables inside each cell.
nlohmann::json tables_of(const DocxBlockList& blocks) {
    // A table is an array of rows, a row an array of cells, and a cell an object with "text" and
    // "tables". The shape has to match what the Python script dumps, since the two are compared as
    // JSON values.
    nlohmann::json tables = nlohmann::json::array();
    for (const auto& b : blocks) {
        if (const auto* l = b.get<DocxList>()) {
            // A table inside a list item is lifted to the level of the list, because list items
            // are plain paragraphs in the body and do not enclose anything.
            for (const auto& item : l->items)
                for (auto& t : tables_of(item)) tables.push_back(t);
        } else if (const auto* tt = b.get<DocxTextTable>()) {
            nlohmann::json rows = nlohmann::json::array();
            for (const auto& row : tt->rows) {
                nlohmann::json cells = nlohmann::json::array();
                for (const auto& text : row)
                    cells.push_back({{"text", text}, {"tables", nlohmann::json::array()}});
                rows.push_back(cells);
            }
            tables.push_back(rows);
        } else if (const auto* t = b.get<DocxTableSpec>()) {
            // One entry per cell element, not per grid column: in the structure fixture the row
            // with the two-column span has two entries, and the row below it has three, the empty
            // continuation cell included.
            nlohmann::json rows = nlohmann::json::array();
            for (const auto& row : t->rows) {
                nlohmann::json cells = nlohmann::json::array();
                for (const auto& cell : row.cells) {
                    std::vector<Para> paras;
                    paragraphs_of(cell.blocks, paras);
                    std::string text;
                    // Paragraphs are joined with newlines and the text of a nested table is left
                    // to "tables". The fixture's cell that holds a table reads "holds a
                    // table\nafter nested" and has one nested entry.
                    for (size_t i = 0; i < paras.size(); ++i)
                        text += (i ? "\n" : "") + paras[i].text;
                    cells.push_back({{"text", text}, {"tables", tables_of(cell.blocks)}});
                }
                rows.push_back(cells);
            }
            tables.push_back(rows);
        }
    }
    return tables;
}

// Greedy conversion from the largest value down. With the subtractive pairs in the table as
// entries of their own, 14 takes "x" and then "iv". The descending order is what makes this work;
// zero gives an empty string.
std::string roman(uint32_t n) {
    static const std::pair<uint32_t, const char*> parts[] = {
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
        {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
    std::string out;
    for (const auto& [v, s] : parts)
        for (; n >= v; n -= v) out += s;
    return out;
}

// The number a list shows before its item `k` (0-based); none for bullets. Letter case does
// not matter to the word comparison.
std::string list_marker(const DocxList& l, uint32_t k) {
    // Counting starts at the override or at 1, so a list that starts at 5 shows 6 before its
    // second item. A list without a style falls back on its ordered flag: decimal if set,
    // otherwise a bullet, which adds no word.
    const uint32_t n = l.start_override.value_or(1) + k;
    const uint8_t style = l.list_style == kNoListStyle ? (l.ordered ? 1 : 0) : l.list_style;
    switch (style) {
    case 1: return std::to_string(n);
    case 2:
    case 3: return roman(n);
    case 4:
    case 5: return std::string(1, static_cast<char>('a' + (n - 1) % 26));
    default: return "";
    }
}

// What the layout shows as words, in order: the text of every paragraph, cell, caption and
// text box, the numbers of numbered lists, and the note marks, which sit against the text
// before them (footnotes count 1, 2, ...; endnotes i, ii, ...).
struct LaidOutWords {
    // The text grows across calls, and the counters live as long as the object. A reference in a
    // later cell or text box thus continues the count, whatever id the reference holds.
    std::string out;
    uint32_t footnotes = 0, endnotes = 0;

    // Marks are appended without a space, as they stand in the layout: the noted paragraph of the
    // structure fixture becomes "Body paragraph citing evidence1 and more sourcesi". The closing
    // newline keeps the next block's first word apart.
    void runs(const std::vector<DocxTextRun>& rs) {
        for (const auto& r : rs) {
            if (r.footnote_ref)
                out += std::to_string(++footnotes);
            else if (r.endnote_ref)
                out += roman(++endnotes);
            else if (r.text != "{PAGE}" && r.text != "{NUMPAGES}")
                out += r.text;
        }
        out += "\n";
    }
    // Walks the blocks in reading order and goes into list items, cells and text boxes. Pictures
    // and breaks match no branch, as they add no words.
    void blocks(const DocxBlockList& bs) {
        for (const auto& b : bs) {
            if (const auto* p = b.get<DocxSimpleParagraph>()) {
                runs(p->runs);
            } else if (const auto* f = b.get<DocxFormattedParagraph>()) {
                runs(f->runs);
            } else if (const auto* c = b.get<DocxCodeBlock>()) {
                out += c->code + "\n";
            } else if (const auto* l = b.get<DocxList>()) {
                for (uint32_t k = 0; k < l->items.size(); ++k) {
                    // The space makes the number a word of its own, so the decimal list begins "5
                    // decimal item Harbour". For bullets the marker is empty and the space has no
                    // effect on a comparison by words.
                    out += list_marker(*l, k) + " ";
                    blocks(l->items[k]);
                }
            } else if (const auto* tt = b.get<DocxTextTable>()) {
                for (const auto& row : tt->rows)
                    for (const auto& text : row) out += text + "\n";
            } else if (const auto* t = b.get<DocxTableSpec>()) {
                if (t->caption) out += *t->caption + "\n";
                for (const auto& row : t->rows)
                    for (const auto& cell : row.cells) blocks(cell.blocks);
            } else if (const auto* box = b.get<DocxTextBox>()) {
                blocks(box->content);
            }
        }
    }
    // Numbers the notes by position, not by id, and sets the mark right against the text:
    // "1Footnote explaining provenance". Call it after blocks, body first, then footnotes, then
    // endnotes, to keep the order of the layout.
    void notes(const std::vector<DocxNote>& ns, bool foot) {
        for (size_t i = 0; i < ns.size(); ++i) {
            out += foot ? std::to_string(i + 1) : roman(static_cast<uint32_t>(i + 1));
            blocks(ns[i].blocks);
        }
    }
};

// ---- Reading the peers' output -----------------------------------------------------------------

std::vector<std::string> output_lines(const std::string& text) {
    // A final newline does not add an empty last line, and empty output gives an empty vector, so
    // the callers' loops simply do not run.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> tokens(const std::string& line) {
    // Splits at runs of whitespace, so the column padding in the tools' tables does not matter and
    // a field can be addressed by its index.
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string t; in >> t;) out.push_back(t);
    return out;
}

// Accepts digits alone and rejects the empty string. This tells the data rows of pdfimages from
// its heading and its line of dashes.
bool is_number(const std::string& t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
}

// ---- The fixture set ---------------------------------------------------------------------------

DocxTextRun run(std::string text, bool embedded_font = true) {
    // The renamed font is the default for all fixture text, so each PDF uses it and the pdffonts
    // check can run on every fixture.
    DocxTextRun r = DocxTextRun::plain(std::move(text));
    if (embedded_font) r.font_name = std::string(kFontName);
    return r;
}

DocxBlock styled(std::string style, std::string text) {
    DocxFormattedParagraph p;
    p.style = std::move(style);
    p.runs.push_back(run(std::move(text)));
    return make_block(std::move(p));
}

DocxBlock body(std::string text) {
    // Has no style, so it reads as unstyled in the body, but as "List Paragraph" when it opens a
    // list item.
    DocxFormattedParagraph p;
    p.runs.push_back(run(std::move(text)));
    return make_block(std::move(p));
}

DocxBlockList page_footer(std::string lead) {
    // Both fields are runs of their own, because a placeholder is recognised by the whole text of
    // its run. With any lead the footer still contains "Page N of M", the phrase the layout test
    // looks for on each page.
    DocxFormattedParagraph p;
    p.runs = {run(std::move(lead) + "Page "), run("{PAGE}"), run(" of "), run("{NUMPAGES}")};
    return {make_block(std::move(p))};
}

DocxBorder border(BorderStyle s, uint8_t r, uint8_t g, uint8_t b) {
    return DocxBorder{s, 8, 0, RgbColor{r, g, b}};
}

DocxCellSpec cell(DocxBlockList blocks) {
    DocxCellSpec c;
    c.blocks = std::move(blocks);
    return c;
}

// Headings, lists of every style, nested tables with spans, merges, borders and shading, a code
// block, a text box and notes.
DocxWriter structure_fixture() {
    DocxWriter w;
    static const char* names[] = {"Harbour", "Lantern", "Meadow", "Orchard", "Quarry", "Thistle"};
    // Each level has a word of its own, so a heading read at the wrong level can be told from its
    // neighbours. MammothTurnsHeadingsIntoMarkdown repeats the same words in the same order;
    // change both together.
    for (int n = 1; n <= 6; ++n)
        w.blocks.push_back(
            styled("Heading" + std::to_string(n),
                   std::string(names[n - 1]) + " heading level " + std::to_string(n)));
    DocxFormattedParagraph noted;
    noted.runs = {run("Body paragraph citing evidence")};
    DocxTextRun foot;
    // Refers to the note with id 1 that is added to w.footnotes at the end of this function; the
    // endnote reference below works in the same way.
    foot.footnote_ref = 1;
    DocxTextRun end;
    end.endnote_ref = 1;
    noted.runs.push_back(foot);
    noted.runs.push_back(run(" and more sources"));
    noted.runs.push_back(end);
    w.blocks.push_back(make_block(noted));

    static const char* kinds[] = {"bullet",     "decimal", "lowerroman", "upperroman", "loweralpha",
                                  "upperalpha", "dash",    "square",     "circle",     "plain"};
    // Values 0 to 8 are the list styles themselves, and 9 stands for a list with no style, which
    // is unordered and so shows bullets. The index also picks the word in `kinds`, so the two have
    // to stay in step.
    for (uint8_t s = 0; s <= 9; ++s) {
        DocxList list;
        // Each list takes a fresh number from the writer's counter. Lists that shared an id would
        // share one numbering instance and continue each other's count.
        list.num_id = w.next_num_id++;
        list.list_style = s == 9 ? kNoListStyle : s;
        list.ordered = s != 0 && s < 6;
        if (s == 1) list.start_override = 5;
        for (int i = 0; i < 2; ++i)
            list.items.push_back({body(std::string(kinds[s]) + " item " + names[i])});
        w.blocks.push_back(make_block(std::move(list)));
    }

    // An outer table: a header row, a cell spanning two columns, a cell merged over two rows,
    // and a table nested in a cell.
    DocxTableSpec inner;
    inner.column_widths = {1500, 1500};
    inner.borders = DocxTableBorders{};
    inner.borders->top = inner.borders->bottom = inner.borders->left = inner.borders->right =
        inner.borders->inside_h = inner.borders->inside_v = border(BorderStyle::Dashed, 200, 0, 0);
    inner.rows.push_back(DocxRowSpec{
        {cell({body("nested alpha")}), cell({body("nested beta")})}, std::nullopt, true, false});
    DocxTableSpec outer;
    outer.caption = "Inventory caption";
    outer.column_widths = {3000, 3000, 3000};
    // The total matches the three columns of 3000.
    outer.width = 9000;
    outer.alignment = TableAlignment::Center;
    outer.borders = DocxTableBorders{};
    outer.borders->top = outer.borders->bottom = outer.borders->left = outer.borders->right =
        outer.borders->inside_h = outer.borders->inside_v = border(BorderStyle::Single, 0, 0, 0);
    DocxRowSpec header{
        {cell({body("Item")}), cell({body("Count")}), cell({body("Note")})}, 400, true, true};
    for (auto& c : header.cells) c.shading = RgbColor{0xD9, 0xE2, 0xF3};
    // Each row has to fill the three grid columns. Here the span takes two and the merged cell the
    // third; in the next row two plain cells and the continuation do. The continuation stands last
    // because it must lie under the cell it continues.
    DocxCellSpec spanning = cell({body("spanning two columns")});
    spanning.grid_span = 2;
    spanning.vertical_align = CellVerticalAlign::Center;
    DocxCellSpec merged = cell({body("merged downwards")});
    merged.row_span = 2;
    merged.borders = DocxTableBorders{};
    merged.borders->left = border(BorderStyle::Double, 0, 0, 200);
    DocxRowSpec second{{spanning, merged}, std::nullopt, true, false};
    // Even a cell that just continues a merge holds a paragraph, as the format asks of every cell.
    // It reads back as an empty text.
    DocxCellSpec continuation = cell({simple_para("")});
    continuation.is_continuation = true;
    // The nested table stands between two paragraphs, since a cell must end with a paragraph and
    // not with a table.
    DocxCellSpec nest = cell({body("holds a table"), make_block(inner), body("after nested")});
    nest.margins = DocxCellMargins{std::nullopt, std::nullopt, 120, 120};
    DocxRowSpec third{{cell({body("quince")}), nest, continuation}, std::nullopt, false, false};
    outer.rows = {header, second, third};
    w.blocks.push_back(make_block(std::move(outer)));

    w.blocks.push_back(make_block(DocxCodeBlock{"int main() {\n    return 0;\n}"}));
    DocxTextBox box;
    // Sizes are in EMU, 914400 to the inch: the box is 3 inches wide, 1 inch high and offset by 1
    // inch.
    box.width = 2743200;
    box.height = 914400;
    box.x = 914400;
    box.y = 0;
    box.relative_from_h = AnchorRelativeTo::Margin;
    box.relative_from_v = AnchorRelativeTo::Paragraph;
    box.wrap = TextWrap::TopAndBottom;
    box.content = {body("Framed sidebar words")};
    w.blocks.push_back(make_block(std::move(box)));
    w.blocks.push_back(body("Closing paragraph"));

    w.footnotes.push_back(DocxNote{1, {body("Footnote explaining provenance")}});
    w.endnotes.push_back(DocxNote{1, {body("Endnote listing archives")}});
    w.core_properties = DocxCoreProperties{};
    w.core_properties->title = "Structure fixture";
    return w;
}

DocxMediaItem media(ImageFormat f, std::vector<uint8_t> data, ImagePositioning pos) {
    DocxMediaItem m;
    m.format = f;
    m.data = std::move(data);
    // One inch by half an inch, the same 2:1 shape as the 32 by 16 pixel pictures, so nothing is
    // distorted.
    m.width_emu = 914400;
    m.height_emu = 457200;
    m.positioning = pos;
    m.alt_text = "picture";
    return m;
}

// PNG and JPEG pictures, inline and floating with every wrap kind.
DocxWriter pictures_fixture() {
    std::vector<uint8_t> rgb(32 * 16 * 3);
    // The product wraps at 256, for example 20 * 13 = 260 gives 4, which makes a varied pattern
    // with no data file. PNG and JPEG are made from the same pixels.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 13);
    const auto png = kiln_test::make_png(32, 16, 2, 8, rgb);
    const auto jpeg = kiln_test::make_jpeg(32, 16, TJPF_RGB, rgb);
    DocxWriter w;
    w.blocks.push_back(styled("Heading1", "Pictures"));
    w.images.push_back(media(ImageFormat::Png, png, std::nullopt));
    w.images.push_back(media(ImageFormat::Jpeg, jpeg, std::nullopt));
    const TextWrap wraps[] = {TextWrap::Square,       TextWrap::Tight,  TextWrap::Through,
                              TextWrap::TopAndBottom, TextWrap::Behind, TextWrap::InFront};
    // Places the pictures in a grid of three columns and two rows: i = 4 lands in column 1 of row
    // 1, at x 1900000 and y 4300000. The steps are larger than the picture, 1900000 against
    // 1371600 across and 1300000 against 685800 down, so no picture covers another while their
    // anchors share a page.
    for (size_t i = 0; i < 6; ++i) {
        FloatingPosition pos;
        pos.x_emu = static_cast<int64_t>(i % 3) * 1900000;
        pos.y_emu = static_cast<int64_t>(i / 3) * 1300000 + 3000000;
        pos.width_emu = 1371600;
        pos.height_emu = 685800;
        pos.text_wrap = wraps[i];
        pos.h_anchor = AnchorRelativeTo::Margin;
        pos.v_anchor = AnchorRelativeTo::Page;
        pos.allow_overlap = true;
        // Formats alternate, odd entries being JPEG. With the two inline pictures this makes 8,
        // the count SetUpTestSuite gives for this fixture.
        w.images.push_back(
            media(i % 2 ? ImageFormat::Jpeg : ImageFormat::Png, i % 2 ? jpeg : png, pos));
    }
    for (uint64_t i = 0; i < w.images.size(); ++i) {
        w.blocks.push_back(body("Picture number " + std::to_string(i + 1)));
        // The block holds an index into w.images, so the pictures have to be in place before this
        // loop.
        w.blocks.push_back(make_block(DocxImageBlock{i}));
    }
    return w;
}

// Three sections (portrait, landscape, two columns) with default, first and even headers and
// footers holding page-number fields.
DocxWriter sections_fixture() {
    DocxWriter w;
    PageSetup portrait;
    PageSetup landscape;
    // The sides are swapped by hand, because the writer takes width and height as they are and
    // uses the flag for the orientation mark.
    landscape.width_twips = 15840;
    landscape.height_twips = 12240;
    landscape.landscape = true;
    SectionColumns two;
    two.count = 2;
    two.space_twips = 720;
    two.separator = true;
    // A break carries the properties of the section it ends, so the portrait setup follows the
    // first section's text and the landscape setup follows the second's.
    w.blocks = {styled("Heading1", "Portrait section"),
                body("Opening words of section one"),
                make_block(DocxSectionBreak{portrait, std::nullopt, SectionBreakType::NextPage}),
                styled("Heading1", "Landscape section"),
                body("Wide page content"),
                make_block(DocxSectionBreak{landscape, std::nullopt, SectionBreakType::NextPage}),
                styled("Heading1", "Columned section")};
    for (int i = 0; i < 6; ++i)
        w.blocks.push_back(body("Column text paragraph " + std::to_string(i)));
    // With nothing after it, this break describes the closing section. Its properties go to the
    // end of the body and not into a paragraph, which is why the python-docx test leaves it out of
    // the paragraphs.
    w.blocks.push_back(make_block(DocxSectionBreak{portrait, two, SectionBreakType::NextPage}));
    w.headers_footers = {{HeaderFooterKind::DefaultHeader, {body("Running header")}, std::nullopt},
                         {HeaderFooterKind::DefaultFooter, page_footer(""), std::nullopt},
                         {HeaderFooterKind::FirstHeader, {body("First header")}, std::nullopt},
                         {HeaderFooterKind::FirstFooter, page_footer("First "), std::nullopt},
                         {HeaderFooterKind::EvenHeader, {body("Even header")}, std::nullopt},
                         {HeaderFooterKind::EvenFooter, page_footer("Even "), std::nullopt}};
    return w;
}

// A model together with what its PDF should show. A picture count of 0 is checked as well, so a
// fixture without pictures must not draw any.
struct Fixture {
    std::string name;
    DocxWriter model;
    size_t pictures = 0;
    std::vector<size_t> landscape_pages; // 1-based
    bool page_footers = false;
};

std::vector<uint8_t> write_bytes(const DocxWriter& w) {
    auto opc = core::OpcWriter::create();
    EXPECT_TRUE(opc.has_value());
    auto bytes = w.write_package(std::move(*opc));
    EXPECT_TRUE(bytes.has_value());
    // A failed write is recorded by the EXPECT above, and an empty vector is returned so that
    // setup goes on to the other fixtures. ASSERT macros cannot be used here, as they return
    // without a value.
    return bytes ? std::move(*bytes) : std::vector<uint8_t>{};
}

// A copy of DejaVu Sans renamed so that no installed font can stand in for it.
std::optional<std::vector<uint8_t>> renamed_font(const kiln_test::TempDir& dir) {
    // Returns nothing when the font file is missing or the script fails, for example without
    // fontTools. The fixtures are then written without an embedded font, and the font check is
    // left out.
    const std::string src = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(src)) return std::nullopt;
    const std::string out = dir.file("renamed.ttf");
    // Takes the source, the target and the new name as arguments. Family, full, PostScript and
    // typographic family names all change, so a lookup by any of them finds the new name and not
    // the installed original.
    const std::string script = R"PY(
import sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
name = sys.argv[3]
for rec in f["name"].names:
    if rec.nameID in (1, 4, 16):
        rec.string = name
    elif rec.nameID == 6:
        rec.string = name
    elif rec.nameID == 3:
        rec.string = name + "-Regular"
f.save(sys.argv[2])
)PY";
    kiln_test::write_file(dir / "rename.py", script);
    const auto r =
        run_command(kPython + " " + shell_quote(dir.file("rename.py")) + " " + shell_quote(src) +
                    " " + shell_quote(out) + " " + std::string(kFontName));
    if (r.status != 0 || !std::filesystem::exists(out)) return std::nullopt;
    return kiln_test::read_file(out);
}

class DocxWriterPeers : public ::testing::Test {
protected:
    // Runs once before the first test, and the order matters: the font is added before a package
    // is written, and all packages are on disk before the converter starts. The tests only read
    // what is prepared here.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<kiln_test::TempDir>();
        fixtures_ = std::make_unique<std::vector<Fixture>>();
        fixtures_->push_back({"structure", structure_fixture(), 0, {}, false});
        fixtures_->push_back({"pictures", pictures_fixture(), 8, {}, false});
        // Each section starts on a new page and the first one fits on a single page, so the
        // landscape section is page 2.
        fixtures_->push_back({"sections", sections_fixture(), 0, {2}, true});
        font_ = renamed_font(*dir_);
        for (auto& f : *fixtures_) {
            // add_embedded_font is called on an rvalue and its result assigned back, so the model
            // kept for the tests is the one that was written.
            if (font_)
                f.model = std::move(f.model).add_embedded_font(std::string(kFontName), *font_);
            const auto bytes = write_bytes(f.model);
            kiln_test::write_file(path(f), std::string(bytes.begin(), bytes.end()));
        }
        // One LibreOffice run converts the whole set, with a profile of its own so that it
        // neither waits for nor hands over to another instance.
        if (kiln_test::have_tool("soffice")) {
            // The time limit turns a hanging converter into a non-zero status, which the layout
            // test reports, instead of a run that does not end.
            std::string cmd = "timeout 600 soffice -env:UserInstallation=file://" +
                              dir_->file("lo-profile") +
                              " --headless --norestore --convert-to pdf --outdir " +
                              shell_quote(dir_->file("pdf"));
            for (const auto& f : *fixtures_) cmd += " " + shell_quote(path(f));
            lo_status_ = run_command(cmd).status;
        }
    }
    static void TearDownTestSuite() {
        // The statics are released here, when the suite ends, and not during the destruction of
        // globals at program exit.
        fixtures_.reset();
        dir_.reset();
    }

    // The converter names a PDF after its input, so structure.docx becomes pdf/structure.pdf. The
    // two functions have to use the same base name.
    static std::string path(const Fixture& f) { return dir_->file(f.name + ".docx"); }
    static std::string pdf(const Fixture& f) { return dir_->file("pdf/" + f.name + ".pdf"); }

    static std::unique_ptr<kiln_test::TempDir> dir_;
    static std::unique_ptr<std::vector<Fixture>> fixtures_;
    static std::optional<std::vector<uint8_t>> font_;
    static int lo_status_;
};

std::unique_ptr<kiln_test::TempDir> DocxWriterPeers::dir_;
std::unique_ptr<std::vector<Fixture>> DocxWriterPeers::fixtures_;
std::optional<std::vector<uint8_t>> DocxWriterPeers::font_;
// Differs from 0 until a conversion has run, so a run that did not happen cannot pass for a
// successful one.
int DocxWriterPeers::lo_status_ = -1;

TEST_F(DocxWriterPeers, ArchiveAndEveryPartAreWellFormed) {
    if (!kiln_test::have_tool("unzip") || !kiln_test::have_tool("xmllint"))
        GTEST_SKIP() << "unzip or xmllint missing";
    for (const auto& f : *fixtures_) {
        EXPECT_EQ(run_command("unzip -tq " + shell_quote(path(f))).status, 0) << f.name;
        const auto list = run_command("unzip -Z1 " + shell_quote(path(f)));
        std::istringstream names(list.output);
        size_t xml_parts = 0;
        for (std::string part; std::getline(names, part);) {
            // Pictures and font data are not XML and are left to the archive test above.
            if (!part.ends_with(".xml") && !part.ends_with(".rels")) continue;
            ++xml_parts;
            // unzip reads its name arguments as patterns: "[" stands for itself only as "[[]".
            std::string pattern;
            // For example, [Content_Types].xml becomes [[]Content_Types].xml. Unescaped, the
            // brackets would be read as a set of characters and the part would not be found.
            for (const char c : part) pattern += c == '[' ? std::string("[[]") : std::string(1, c);
            // A shell pipeline returns the status of its last command, here xmllint. If unzip
            // finds no such part, xmllint gets empty input and fails as well.
            EXPECT_EQ(run_command("unzip -p " + shell_quote(path(f)) + " " + shell_quote(pattern) +
                                  " | xmllint --noout -")
                          .status,
                      0)
                << f.name << " " << part;
        }
        // Guards against an empty listing, with which the loop would check nothing and the test
        // would pass.
        EXPECT_GE(xml_parts, 4u) << f.name;
    }
}

// Walks the row and cell elements directly, because the library's row.cells repeats a merged cell
// for each grid position. This gives one entry per element, as tables_of does. The results go to a
// file, so anything printed on the way cannot mix with the JSON.
constexpr std::string_view kPythonDocx = R"PY(
import json, sys
import docx
from docx.table import _Cell

def table(t):
    rows = []
    for tr in t._tbl.tr_lst:
        cells = []
        for tc in tr.tc_lst:
            c = _Cell(tc, t)
            cells.append({"text": c.text, "tables": [table(n) for n in c.tables]})
        rows.append(cells)
    return rows

d = docx.Document(sys.argv[1])
out = {
    "paragraphs": [[p.style.name if p.style is not None else "", p.text] for p in d.paragraphs],
    "tables": [table(t) for t in d.tables],
    "sections": [[s.page_width, s.page_height, int(s.orientation)] for s in d.sections],
}
json.dump(out, open(sys.argv[2], "w"))
)PY";

TEST_F(DocxWriterPeers, PythonDocxReadsParagraphsStylesTablesAndSections) {
    if (run_command(kPython + " -c 'import docx'").status != 0) GTEST_SKIP() << "no python-docx";
    kiln_test::write_file(*dir_ / "read.py", std::string(kPythonDocx));
    for (const auto& f : *fixtures_) {
        const std::string out = dir_->file(f.name + ".json");
        ASSERT_EQ(run_command(kPython + " " + shell_quote(dir_->file("read.py")) + " " +
                              shell_quote(path(f)) + " " + shell_quote(out))
                      .status,
                  0)
            << f.name;
        const auto bytes = kiln_test::read_file(out);
        const auto got = nlohmann::json::parse(bytes.begin(), bytes.end());

        const DocxBlock* last_break = nullptr;
        // Keeps the address of the last break among the top-level blocks. It points into
        // f.model.blocks, the same list passed to paragraphs_of, which the comparison by address
        // relies on.
        for (const auto& b : f.model.blocks)
            if (b.get<DocxSectionBreak>()) last_break = &b;
        std::vector<Para> want;
        paragraphs_of(f.model.blocks, want, last_break);
        std::vector<Para> have;
        for (const auto& p : got["paragraphs"])
            have.push_back({p[0].get<std::string>(), p[1].get<std::string>()});
        EXPECT_EQ(have, want) << f.name;

        EXPECT_EQ(got["tables"], tables_of(f.model.blocks)) << f.name;

        // Sections: one per section break; without one, the single section has no page size.
        nlohmann::json sections = nlohmann::json::array();
        for (const auto& b : f.model.blocks) {
            const auto* s = b.get<DocxSectionBreak>();
            if (!s || !s->page_setup) continue;
            // python-docx gives lengths in EMU, and a twip is 914400 / 1440 = 635 of them: a width
            // of 12240 twips becomes 7772400, or 8.5 inches. The last value is the orientation as
            // a number, 1 for landscape.
            sections.push_back({uint64_t{s->page_setup->width_twips} * 635,
                                uint64_t{s->page_setup->height_twips} * 635,
                                s->page_setup->landscape ? 1 : 0});
        }
        if (!sections.empty()) {
            EXPECT_EQ(got["sections"], sections) << f.name;
        }
    }
}

TEST_F(DocxWriterPeers, LibreOfficeLaysTheSetOut) {
    if (!kiln_test::have_tool("soffice")) GTEST_SKIP() << "no LibreOffice";
    // The conversion ran during setup; its status is checked here so that a failed run is reported
    // once, before any PDF is looked for.
    ASSERT_EQ(lo_status_, 0);
    // The shared tools sit beside the checkout (a worktree keeps its checkout a level lower).
    auto agreement = std::filesystem::path(KILN_SOURCE_DIR) / "../shared/bin/text-agreement";
    if (!std::filesystem::exists(agreement))
        agreement = std::filesystem::path(KILN_SOURCE_DIR) / "../../shared/bin/text-agreement";
    for (const auto& f : *fixtures_) {
        ASSERT_TRUE(std::filesystem::exists(pdf(f))) << f.name;
        const auto info = run_command("pdfinfo " + shell_quote(pdf(f)));
        size_t pages = 0;
        // The count stays 0 if pdfinfo is missing or prints no such line, and the assertion below
        // then stops the test before the page loops.
        for (const auto& line : output_lines(info.output)) {
            const auto t = tokens(line);
            if (t.size() == 2 && t[0] == "Pages:") pages = std::stoul(t[1]);
        }
        ASSERT_GT(pages, 0u) << f.name << "\n" << info.output;

        const std::string text =
            run_command("pdftotext -layout " + shell_quote(pdf(f)) + " -").output;
        // One object takes body, footnotes and endnotes in that order, so all words end up in a
        // single text.
        LaidOutWords laid_out;
        laid_out.blocks(f.model.blocks);
        laid_out.notes(f.model.footnotes, true);
        laid_out.notes(f.model.endnotes, false);
        const std::string& expected = laid_out.out;
        // Headers and footers repeat on every page and are not part of the expected words, which
        // would lower the score. Fixtures that have them take the simpler check in the other
        // branch.
        if (std::filesystem::exists(agreement) && f.model.headers_footers.empty()) {
            kiln_test::write_file(*dir_ / (f.name + ".ours.txt"), text);
            kiln_test::write_file(*dir_ / (f.name + ".model.txt"), expected);
            const auto r = run_command(kPython + " " + shell_quote(agreement.string()) + " " +
                                       shell_quote(dir_->file(f.name + ".ours.txt")) + " " +
                                       shell_quote(dir_->file(f.name + ".model.txt")));
            // "f1 F order O words N/M"
            const auto t = tokens(r.output);
            ASSERT_GE(t.size(), 2u) << r.output;
            // Only a full score passes. The order figure is shown on failure through r.output but
            // is not compared.
            EXPECT_EQ(t[0] + " " + t[1], "f1 1.0000") << f.name << ": " << r.output << "\n" << text;
        } else {
            // Every word of the model is laid out.
            std::istringstream words(expected);
            // Looks for each word anywhere in the text, so order and number of occurrences are not
            // compared here.
            for (std::string word; words >> word;)
                EXPECT_NE(text.find(word), std::string::npos) << f.name << ": " << word;
        }

        if (f.page_footers) {
            // Reads one page at a time, so that each page must show its own number. A field left
            // as literal text, or a number frozen at writing time, would fail here.
            for (size_t page = 1; page <= pages; ++page) {
                const std::string one =
                    run_command("pdftotext -f " + std::to_string(page) + " -l " +
                                std::to_string(page) + " " + shell_quote(pdf(f)) + " -")
                        .output;
                EXPECT_NE(one.find("Page " + std::to_string(page) + " of " + std::to_string(pages)),
                          std::string::npos)
                    << f.name << " page " << page << ":\n"
                    << one;
            }
        }

        const auto images = run_command("pdfimages -list " + shell_quote(pdf(f)));
        size_t drawn = 0;
        for (const auto& row : output_lines(images.output)) {
            // "page num type width height ...": one row per picture drawn (masks say "smask").
            const auto t = tokens(row);
            if (t.size() > 2 && is_number(t[0]) && t[2] == "image") ++drawn;
        }
        EXPECT_EQ(drawn, f.pictures) << f.name << "\n" << images.output;

        const auto sizes =
            run_command("pdfinfo -f 1 -l " + std::to_string(pages) + " " + shell_quote(pdf(f)))
                .output;
        // In "Page 1 size: 612 x 792 pts" the width is token 3 and the height token 5, so this
        // page is not wide. The optional keeps a page with no such line apart from a portrait
        // page.
        for (size_t page = 1; page <= pages; ++page) {
            // "Page    N size: W x H pts"
            std::optional<bool> wide;
            for (const auto& line : output_lines(sizes)) {
                const auto t = tokens(line);
                if (t.size() >= 6 && t[0] == "Page" && t[1] == std::to_string(page) &&
                    t[2] == "size:")
                    wide = std::stod(t[3]) > std::stod(t[5]);
            }
            ASSERT_TRUE(wide.has_value()) << f.name << " " << page << "\n" << sizes;
            const bool want_wide = std::find(f.landscape_pages.begin(), f.landscape_pages.end(),
                                             page) != f.landscape_pages.end();
            EXPECT_EQ(*wide, want_wide) << f.name << " page " << page;
        }

        if (font_) {
            const auto fonts = run_command("pdffonts " + shell_quote(pdf(f))).output;
            // "name type [type] encoding emb sub uni object ID": emb is fifth from the end.
            bool embedded = false;
            for (const auto& line : output_lines(fonts)) {
                const auto t = tokens(line);
                // The name is searched for within the line, because an embedded subset carries a
                // prefix before the font name.
                if (line.find(kFontName) != std::string::npos && t.size() >= 6 &&
                    t[t.size() - 5] == "yes")
                    embedded = true;
            }
            EXPECT_TRUE(embedded) << f.name << "\n" << fonts;
        }
    }
}

TEST_F(DocxWriterPeers, MammothTurnsHeadingsIntoMarkdown) {
    // mammoth comes from npm; the check runs only when it is available without the network.
    // (mammoth has no --version: it exits 2 on it, 0 on --help.)
    if (!kiln_test::have_tool("npx") ||
        run_command("npx --offline --no-install mammoth --help").status != 0)
        GTEST_SKIP() << "mammoth is not installed";
    // The first fixture is the structure one, which holds the six headings; this relies on the
    // order of the push_back calls in SetUpTestSuite.
    const Fixture& f = fixtures_->front();
    const auto md = run_command("npx --offline --no-install mammoth " + shell_quote(path(f)) +
                                " --output-format=markdown")
                        .output;
    static const char* names[] = {"Harbour", "Lantern", "Meadow", "Orchard", "Quarry", "Thistle"};
    // Level n has to appear as n hash signs, a space and the heading's first word, such as "###
    // Meadow" for level 3.
    for (int n = 1; n <= 6; ++n)
        EXPECT_NE(md.find(std::string(n, '#') + " " + names[n - 1]), std::string::npos) << n << "\n"
                                                                                        << md;
}

} // namespace
