/*
 * Turns the blocks of a document part into WordprocessingML on a PartXml writer. write_block picks
 * the writer for a block's type; lists, tables and text boxes call back into it for their content
 * with a depth one higher, until a container met at kMaxWriteNestingDepth goes to write_flattened,
 * which keeps text and drops structure. The media references and the drawing id counter pass
 * through that recursion, so drawings at different levels take their ids from one sequence.
 * Elements go out in the order of the calls, so each start needs its end and the calls have to
 * follow the schema's sequence.
 */
#include "docx/write_blocks.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/turn.hpp"
#include "docx/write_drawing.hpp"
#include "docx/write_runs.hpp"

namespace office_kiln::docx {

namespace {

// Has to name the vocabulary of the wps:wsp element that write_text_box puts into a:graphicData,
// since a reader picks its handling by this uri.
constexpr std::string_view kShapeNamespace =
    "http://schemas.microsoft.com/office/word/2010/wordprocessingShape";

// The switch has no default, so a compiler can warn about an enumerator without a case; the return
// after it serves a value outside the enumeration. The two functions below work the same way.
std::string_view table_alignment_value(TableAlignment a) {
    switch (a) {
    case TableAlignment::Left: return "left";
    case TableAlignment::Center: return "center";
    case TableAlignment::Right: return "right";
    }
    return "left";
}

std::string_view vertical_align_value(CellVerticalAlign a) {
    switch (a) {
    case CellVerticalAlign::Top: return "top";
    case CellVerticalAlign::Center: return "center";
    case CellVerticalAlign::Bottom: return "bottom";
    }
    return "top";
}

std::string_view text_direction_value(TextDirection d) {
    switch (d) {
    case TextDirection::LrTb: return "lrTb";
    case TextDirection::TbRl: return "tbRl";
    case TextDirection::BtLr: return "btLr";
    }
    return "lrTb";
}

void write_plain_paragraph(PartXml& w, std::string text) {
    DocxSimpleParagraph p;
    p.runs.push_back(DocxTextRun::plain(std::move(text)));
    write_simple_paragraph(w, p);
}

// Joins the texts without a separator. Runs that refer to a footnote or endnote are skipped, so
// flattened content loses its link to the note.
std::string runs_text(const std::vector<DocxTextRun>& runs) {
    std::string t;
    for (const auto& r : runs)
        if (!r.footnote_ref && !r.endnote_ref) t += r.text;
    return t;
}

// Content nested past the depth bound: one plain paragraph per paragraph, code line, caption
// and text-table cell, in document order. Walks with a stack of its own, so the depth of the
// content costs no call depth.
void write_flattened(PartXml& w, const DocxBlock& root) {
    // Holds pointers into the caller's tree, so no content is copied while walking.
    std::vector<const DocxBlock*> stack{&root};
    // Pushes from the back so that the first block is popped first: A, B, C go on as C, B, A and
    // come off as A, B, C.
    const auto push_all = [&stack](const DocxBlockList& blocks) {
        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) stack.push_back(&*it);
    };
    while (!stack.empty()) {
        const DocxBlock& b = *stack.back();
        // b refers to the block in the tree and not to the stack slot, so it stays valid after the
        // pop and while push_all grows the stack.
        stack.pop_back();
        // Pictures and page, column and section breaks match no branch below and leave nothing in
        // the flattened output.
        if (const auto* p = b.get<DocxSimpleParagraph>()) {
            write_plain_paragraph(w, runs_text(p->runs));
        } else if (const auto* f = b.get<DocxFormattedParagraph>()) {
            // Packed runs hold their texts together; a note reference has none.
            write_plain_paragraph(w, f->packed ? f->packed->text : runs_text(f->runs));
        } else if (const auto* c = b.get<DocxCodeBlock>()) {
            for (std::string_view line : split_code_lines(c->code))
                write_plain_paragraph(w, std::string(line));
        } else if (const auto* tt = b.get<DocxTextTable>()) {
            for (const auto& row : tt->rows)
                for (const auto& cell : row) write_plain_paragraph(w, cell);
        } else if (const auto* t = b.get<DocxTableSpec>()) {
            // The caption is written at once while the cells only go on the stack, which puts it
            // ahead of the table's content.
            if (t->caption) write_plain_paragraph(w, *t->caption);
            // Rows and cells are walked backwards for the same reason as in push_all: rows (a, b)
            // and (c, d) go on as d, c, b, a and come off in reading order.
            for (auto row = t->rows.rbegin(); row != t->rows.rend(); ++row)
                for (auto cell = row->cells.rbegin(); cell != row->cells.rend(); ++cell)
                    push_all(cell->blocks);
        } else if (const auto* l = b.get<DocxList>()) {
            for (auto item = l->items.rbegin(); item != l->items.rend(); ++item) push_all(*item);
        } else if (const auto* box = b.get<DocxTextBox>()) {
            push_all(box->content);
        }
    }
}

// The smallest valid cell, used to fill a row that has no cells: a cell needs a paragraph even
// when it is empty.
void write_plain_paragraph_cell(PartXml& w) {
    w.start("w:tc");
    w.empty("w:p");
    w.end("w:tc");
}

} // namespace

// A table does not end with a paragraph; a section break writes nothing where it stands.
bool ends_with_paragraph(const DocxBlockList& blocks) {
    // Looks from the back for the last block that leaves output. With a paragraph, a table and a
    // section break, the break is passed over and the table gives false.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        const DocxBlock& b = *it;
        if (b.get<DocxSectionBreak>()) continue;
        if (const auto* l = b.get<DocxList>()) {
            // The last non-empty item decides; an empty list writes nothing.
            for (auto item = l->items.rbegin(); item != l->items.rend(); ++item)
                if (!item->empty()) return ends_with_paragraph(*item);
            continue;
        }
        if (const auto* t = b.get<DocxTableSpec>()) {
            // Mirrors write_table: with neither rows nor caption it writes nothing, so the block
            // before it decides.
            if (t->rows.empty() && !t->caption) continue;
            // Without rows the caption paragraph is the whole output; with rows the output closes
            // with w:tbl.
            return t->rows.empty();
        }
        if (const auto* t = b.get<DocxTextTable>()) {
            // Matches the early return of write_text_table; the two have to change together.
            if (t->rows.empty()) continue;
            return false;
        }
        // The remaining types count as paragraphs: a break, a code block or a text box, for
        // example, is wrapped in a w:p of its own.
        return true;
    }
    // No block decided, as in an empty cell; the false makes the callers here add the paragraph
    // that is still needed.
    return false;
}

namespace {

// The types whose writers call write_block again. A new type that holds blocks has to be added
// here to come under the depth bound, and to write_flattened to keep its text there. DocxTextTable
// is not one, as its cells are plain strings.
bool is_container(const DocxBlock& b) {
    return b.get<DocxTableSpec>() || b.get<DocxList>() || b.get<DocxTextBox>();
}

// A w:br is only allowed inside a run, so the break brings its own paragraph and run.
void write_break(PartXml& w, std::string_view type) {
    w.start("w:p");
    w.start("w:r");
    w.empty("w:br", {{"w:type", type}});
    w.end("w:r");
    w.end("w:p");
}

// The whole block is one paragraph with line breaks inside, so the Code style applies to it as a
// unit and no paragraph spacing falls between its lines.
void write_code_block(PartXml& w, const DocxCodeBlock& code) {
    w.start("w:p");
    w.start("w:pPr");
    w.empty("w:pStyle", {{"w:val", "Code"}});
    w.end("w:pPr");
    bool first = true;
    for (std::string_view line : split_code_lines(code.code)) {
        // The break goes before each line but the first, so none trails: "a" and "b" give a run
        // with a, a run with the break and a run with b.
        if (!first) {
            w.start("w:r");
            w.empty("w:br");
            w.end("w:r");
        }
        first = false;
        write_run(w, DocxTextRun::plain(std::string(line)));
    }
    w.end("w:p");
}

// A list item's first paragraph is written as a list paragraph numbered by the list.
void write_list_paragraph(PartXml& w, const DocxFormattedParagraph& p, const DocxList& list) {
    // The fields are copied one by one, so a property added to DocxFormattedParagraph is lost in
    // list items until it is also copied here.
    DocxFormattedParagraph copy;
    // Copy everything but the runs, which are written from the original.
    copy.indent_left = p.indent_left;
    copy.indent_right = p.indent_right;
    copy.first_line_indent = p.first_line_indent;
    copy.space_before = p.space_before;
    copy.space_after = p.space_after;
    copy.borders = p.borders;
    copy.line_spacing = p.line_spacing;
    copy.shading = p.shading;
    copy.outline_level = p.outline_level;
    copy.keep_next = p.keep_next;
    copy.keep_lines = p.keep_lines;
    copy.page_break_before = p.page_break_before;
    copy.alignment = p.alignment;
    copy.bidi = p.bidi;
    // The paragraph's own style and numbering give way to those of the list.
    copy.style = "ListParagraph";
    copy.numbering = DocxParagraphNumbering{list.num_id, list.level};
    write_formatted_paragraph_with_runs(w, copy, p);
}

void write_list(PartXml& w, const DocxList& list, std::span<const DocxMediaRef> media,
                uint32_t& drawing_ids, uint32_t depth) {
    for (const DocxBlockList& item : list.items) {
        for (size_t i = 0; i < item.size(); ++i) {
            const auto* p = item[i].get<DocxFormattedParagraph>();
            // Only a formatted paragraph in first place takes the list's number. Later blocks of
            // the item, or a first block of another type, go through write_block without it, so
            // one item shows at most one number from this list.
            if (p && i == 0)
                write_list_paragraph(w, *p, list);
            else
                write_block(w, item[i], media, drawing_ids, depth + 1);
        }
    }
}

// The text width of a page with the default size and margins, shared evenly by the columns
// of a table whose widths are not known.
constexpr uint32_t kDefaultTableWidth = 8640;
// Grid columns made up for a table without widths; spans read from a file cannot make more.
constexpr uint64_t kMaxGridColumns = 16384;

// The grid every table needs (the schema requires it, and readers place cells by it): the
// given widths, or as many even columns as the widest row spans.
void write_table_grid(PartXml& w, std::span<const uint32_t> widths, uint64_t columns,
                      std::optional<uint32_t> table_width) {
    // Given widths win, and columns and table_width are then ignored.
    w.start("w:tblGrid");
    if (!widths.empty()) {
        for (const uint32_t width : widths) w.empty("w:gridCol", {{"w:w", Num(width)}});
    } else {
        // The lower bound keeps the division below from dividing by zero, and the upper one limits
        // how many elements a huge span can produce.
        columns = std::clamp<uint64_t>(columns, 1, kMaxGridColumns);
        // The division drops the remainder: 3 columns of 8640 get 2880 each, 7 get 1234 and add up
        // to 8638. With 16384 columns the quotient is 0 and is raised to 1, so no column has zero
        // width.
        const uint64_t width =
            std::max<uint64_t>(table_width.value_or(kDefaultTableWidth) / columns, 1);
        for (uint64_t c = 0; c < columns; ++c) w.empty("w:gridCol", {{"w:w", Num(width)}});
    }
    w.end("w:tblGrid");
}

void write_text_table(PartXml& w, const DocxTextTable& table) {
    if (table.rows.empty()) return;
    w.start("w:tbl");
    w.start("w:tblPr");
    w.empty("w:tblW", {{"w:w", "0"}, {"w:type", "auto"}});
    w.end("w:tblPr");
    // Starts at 1 so that a table whose rows are all empty still has a grid column for the filler
    // cells.
    size_t columns = 1;
    for (const auto& row : table.rows) columns = std::max(columns, row.size());
    write_table_grid(w, {}, columns, std::nullopt);
    for (const auto& row : table.rows) {
        w.start("w:tr");
        for (const auto& text : row) {
            w.start("w:tc");
            write_plain_paragraph(w, text);
            w.end("w:tc");
        }
        // A row holds at least one cell.
        if (row.empty()) write_plain_paragraph_cell(w);
        w.end("w:tr");
    }
    w.end("w:tbl");
}

// The side is the full element name. The type "dxa" means twentieths of a point, 1440 to the inch.
void write_cell_margin(PartXml& w, std::string_view side, uint32_t v) {
    w.empty(side, {{"w:w", Num(v)}, {"w:type", "dxa"}});
}

// The table's properties in the order of the schema's sequence: width, alignment, indent,
// borders, cell margins.
void write_table_properties(PartXml& w, const DocxTableSpec& t) {
    w.start("w:tblPr");
    // The width element is written either way; without a width the type "auto" leaves the size to
    // the reader's layout.
    if (t.width)
        w.empty("w:tblW", {{"w:w", Num(*t.width)}, {"w:type", "dxa"}});
    else
        w.empty("w:tblW", {{"w:w", "0"}, {"w:type", "auto"}});
    if (t.alignment) w.empty("w:jc", {{"w:val", table_alignment_value(*t.alignment)}});
    if (t.indent) w.empty("w:tblInd", {{"w:w", Num(*t.indent)}, {"w:type", "dxa"}});
    if (t.borders) write_border_set(w, *t.borders, "w:tblBorders");
    // The model has one margin for the whole table, so the same value is repeated for the four
    // sides, in the schema's order.
    if (t.cell_margin) {
        w.start("w:tblCellMar");
        write_cell_margin(w, "w:top", *t.cell_margin);
        write_cell_margin(w, "w:left", *t.cell_margin);
        write_cell_margin(w, "w:bottom", *t.cell_margin);
        write_cell_margin(w, "w:right", *t.cell_margin);
        w.end("w:tblCellMar");
    }
    w.end("w:tblPr");
}

void write_row_properties(PartXml& w, const DocxRowSpec& row) {
    // Avoids an empty w:trPr. A row may break across pages by default, so allow_break matters here
    // only when it is false.
    if (!row.height && !row.is_header && row.allow_break) return;
    w.start("w:trPr");
    if (row.height) w.empty("w:trHeight", {{"w:val", Num(*row.height)}});
    if (row.is_header) w.empty("w:tblHeader");
    if (!row.allow_break) w.empty("w:cantSplit");
    w.end("w:trPr");
}

// The cell's properties in the order of the schema's sequence: width, span, vertical merge,
// borders, shading, margins, text direction, vertical alignment.
void write_cell_properties(PartXml& w, const DocxCellSpec& c) {
    // Avoids an empty w:tcPr for a plain cell; spans of 0 and 1 both count as no span. A property
    // added below also has to be listed here, or it is lost in cells that have nothing else set.
    if (!(c.grid_span > 1 || c.row_span > 1 || c.is_continuation || c.shading || c.borders ||
          c.vertical_align || c.text_align || c.text_direction || c.width || c.margins))
        return;
    w.start("w:tcPr");
    if (c.width) w.empty("w:tcW", {{"w:w", Num(*c.width)}, {"w:type", "dxa"}});
    if (c.grid_span > 1) w.empty("w:gridSpan", {{"w:val", Num(c.grid_span)}});
    // A w:vMerge without a value continues the cell above, and "restart" opens a merge. A cell
    // over three rows is one cell with row_span 3 followed by a continuation cell in each of the
    // next two rows; those have to be in the model, as none is added here. The continuation flag
    // wins over row_span.
    if (c.is_continuation)
        w.empty("w:vMerge");
    else if (c.row_span > 1)
        w.empty("w:vMerge", {{"w:val", "restart"}});
    if (c.borders) write_border_set(w, *c.borders, "w:tcBorders");
    // The pattern "clear" draws no foreground, so the fill colour shows as it is.
    if (c.shading) {
        const RgbColor& s = *c.shading;
        w.empty("w:shd",
                {{"w:val", "clear"}, {"w:fill", Hex(s.red, s.green, s.blue)}, {"w:color", "auto"}});
    }
    // A side that is not set is left out, so the table's default margin still applies to it.
    if (c.margins) {
        w.start("w:tcMar");
        if (c.margins->top) write_cell_margin(w, "w:top", *c.margins->top);
        if (c.margins->left) write_cell_margin(w, "w:left", *c.margins->left);
        if (c.margins->bottom) write_cell_margin(w, "w:bottom", *c.margins->bottom);
        if (c.margins->right) write_cell_margin(w, "w:right", *c.margins->right);
        w.end("w:tcMar");
    }
    if (c.text_direction)
        w.empty("w:textDirection", {{"w:val", text_direction_value(*c.text_direction)}});
    if (c.vertical_align) w.empty("w:vAlign", {{"w:val", vertical_align_value(*c.vertical_align)}});
    w.end("w:tcPr");
}

void write_table(PartXml& w, const DocxTableSpec& t, std::span<const DocxMediaRef> media,
                 uint32_t& drawing_ids, uint32_t depth) {
    // The caption is a paragraph ahead of w:tbl and is written even when there are no rows, which
    // ends_with_paragraph counts on.
    if (t.caption) {
        DocxSimpleParagraph caption;
        caption.style = "Caption";
        caption.runs.push_back(DocxTextRun::plain(*t.caption));
        write_simple_paragraph(w, caption);
    }
    // A table needs a row, and a row a cell.
    if (t.rows.empty()) return;
    w.start("w:tbl");
    write_table_properties(w, t);
    // The widest row sets the number of columns, with a span of 0 counted as 1: spans 2, 0 and 1
    // make 4. The sum is 64-bit because the spans are 32-bit values that could overflow together.
    // It only matters when column_widths is empty.
    uint64_t columns = 1;
    for (const auto& row : t.rows) {
        uint64_t spanned = 0;
        for (const auto& cell : row.cells) spanned += std::max<uint32_t>(cell.grid_span, 1);
        columns = std::max(columns, spanned);
    }
    write_table_grid(w, t.column_widths, columns, t.width);
    for (const auto& row : t.rows) {
        w.start("w:tr");
        write_row_properties(w, row);
        for (const auto& cell : row.cells) {
            w.start("w:tc");
            write_cell_properties(w, cell);
            for (const auto& b : cell.blocks) write_block(w, b, media, drawing_ids, depth + 1);
            // A cell's content ends with a paragraph: an empty cell, or one that ends with a
            // table, gets an empty one.
            if (!ends_with_paragraph(cell.blocks)) w.empty("w:p");
            w.end("w:tc");
        }
        if (row.cells.empty()) write_plain_paragraph_cell(w);
        w.end("w:tr");
    }
    w.end("w:tbl");
}

void write_picture(PartXml& w, const DocxImageBlock& image, std::span<const DocxMediaRef> media,
                   uint32_t& drawing_ids) {
    // The counter moves on even if no reference is found below; ids have to be unique, not
    // consecutive.
    const uint32_t id = ++drawing_ids;
    // The references are built in picture order, so the index is usually the position.
    const DocxMediaRef* ref = nullptr;
    // The bounds test has to come first, since media_index may lie past the end of media.
    if (image.media_index < media.size() && media[image.media_index].index == image.media_index)
        ref = &media[image.media_index];
    // Runs only if the direct lookup failed. With references for the indexes 0 and 2, index 2 is
    // past the end of the list and is found here at position 1.
    for (size_t i = 0; !ref && i < media.size(); ++i)
        if (media[i].index == image.media_index) ref = &media[i];
    // Without a reference there is no relationship id to embed, so no element is written.
    if (!ref) return;
    // A floating picture takes its size from the positioning, an inline one from the reference.
    if (ref->positioning)
        write_anchored_image(w, ref->rel_id, *ref->positioning, ref->alt_text, id);
    else
        write_inline_image(w, ref->rel_id, ref->width_emu, ref->height_emu, ref->alt_text, id);
}

} // namespace

// The pieces are views into code, which has to outlive them. "a\r\nb\n" gives a and b, "a\n\nb"
// gives a, an empty line and b, and empty text gives no line.
std::vector<std::string_view> split_code_lines(std::string_view code) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < code.size()) {
        const size_t lf = code.find('\n', start);
        if (lf == std::string_view::npos) {
            // This piece has no line feed, so a carriage return at its end stays.
            lines.push_back(code.substr(start));
            break;
        }
        size_t end = lf;
        // The test against start protects an empty line: with a line feed at position 0 there is
        // no character before it to look at.
        if (end > start && code[end - 1] == '\r') --end;
        lines.push_back(code.substr(start, end - start));
        start = lf + 1;
    }
    return lines;
}

// The sides follow the schema's sequence, which is the same for tables and cells. The enclosing
// element is written even if no side is set.
void write_border_set(PartXml& w, const DocxTableBorders& b, std::string_view name) {
    w.start(name);
    if (b.top) write_border(w, "w:top", *b.top);
    if (b.left) write_border(w, "w:left", *b.left);
    if (b.bottom) write_border(w, "w:bottom", *b.bottom);
    if (b.right) write_border(w, "w:right", *b.right);
    if (b.inside_h) write_border(w, "w:insideH", *b.inside_h);
    if (b.inside_v) write_border(w, "w:insideV", *b.inside_v);
    w.end(name);
}

// The children of "wp:anchor" follow the schema's sequence (wrap before the drawing's
// properties). The box's content continues the part's drawing ids, which stay unique in the
// document.
void write_text_box(PartXml& w, const DocxTextBox& box, std::span<const DocxMediaRef> media,
                    uint32_t& drawing_ids, uint32_t depth) {
    // The drawing is anchored in a run, so the box brings its own paragraph.
    w.start("w:p");
    w.start("w:r");
    w.start("w:drawing");
    w.start("wp:anchor", {{"distT", "0"},
                          {"distB", "0"},
                          {"distL", "114300"},
                          {"distR", "114300"},
                          {"simplePos", "0"},
                          {"relativeHeight", "251659264"},
                          {"behindDoc", "0"},
                          {"locked", "0"},
                          {"layoutInCell", "1"},
                          {"allowOverlap", "1"}});
    // The schema requires this element, but with the simplePos attribute at 0 readers take the
    // position from the two elements after it.
    w.empty("wp:simplePos", {{"x", "0"}, {"y", "0"}});
    write_anchor_position(w, box.relative_from_h, box.x, box.relative_from_v, box.y);
    w.empty("wp:extent", {{"cx", Num(box.width)}, {"cy", Num(box.height)}});
    // The id is copied before the content is written, because drawings inside the box advance the
    // shared counter: a box with id 5 is named TextBox5, and the first picture in it gets 6.
    const uint32_t id = ++drawing_ids;
    write_wrap(w, box.wrap, box.width, box.height);
    std::string name = "TextBox";
    name += Num(id).view();
    w.empty("wp:docPr", {{"id", Num(id)}, {"name", name}});
    w.start("a:graphic");
    w.start("a:graphicData", {{"uri", kShapeNamespace}});
    w.start("wps:wsp");
    w.empty("wps:cNvSpPr", {{"txBox", "1"}});
    w.start("wps:spPr");
    // One object supplies both the attributes of a:xfrm and the vert value of wps:bodyPr further
    // down, so frame and text stay consistent with each other.
    const core::WrittenBoxTurn turn(box.rotation, box.text_rotation);
    w.start("a:xfrm", turn.xfrm_attrs());
    // The anchor places the box, so the shape has no offset of its own.
    w.empty("a:off", {{"x", "0"}, {"y", "0"}});
    w.empty("a:ext", {{"cx", Num(box.width)}, {"cy", Num(box.height)}});
    w.end("a:xfrm");
    w.start("a:prstGeom", {{"prst", "rect"}});
    w.empty("a:avLst");
    w.end("a:prstGeom");
    w.end("wps:spPr");
    w.start("wps:txbx");
    w.start("w:txbxContent");
    for (const auto& b : box.content) write_block(w, b, media, drawing_ids, depth + 1);
    // The box's content, like a cell's, ends with a paragraph.
    if (!ends_with_paragraph(box.content)) w.empty("w:p");
    w.end("w:txbxContent");
    w.end("wps:txbx");
    // The schema requires wps:bodyPr after the text content, so it is written even without a
    // direction.
    if (const auto vert = turn.vert())
        w.empty("wps:bodyPr", {{"vert", *vert}});
    else
        w.empty("wps:bodyPr");
    w.end("wps:wsp");
    w.end("a:graphicData");
    w.end("a:graphic");
    w.end("wp:anchor");
    w.end("w:drawing");
    w.end("w:r");
    w.end("w:p");
}

void write_block(PartXml& w, const DocxBlock& block, std::span<const DocxMediaRef> media,
                 uint32_t& drawing_ids, uint32_t depth) {
    // The bound applies to containers only, so a paragraph or picture at this depth is still
    // written in full. write_flattened gets no media or id counter because it writes no drawings.
    if (depth >= kMaxWriteNestingDepth && is_container(block)) return write_flattened(w, block);
    // The branch is chosen at compile time for each type of the variant. A type without a branch
    // compiles and writes nothing, so a new block type needs one here.
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, DocxSimpleParagraph>)
                write_simple_paragraph(w, v);
            else if constexpr (std::is_same_v<T, DocxFormattedParagraph>)
                write_formatted_paragraph(w, v);
            else if constexpr (std::is_same_v<T, DocxTextTable>)
                write_text_table(w, v);
            else if constexpr (std::is_same_v<T, DocxTableSpec>)
                write_table(w, v, media, drawing_ids, depth);
            else if constexpr (std::is_same_v<T, DocxImageBlock>)
                write_picture(w, v, media, drawing_ids);
            else if constexpr (std::is_same_v<T, DocxPageBreak>)
                write_break(w, "page");
            else if constexpr (std::is_same_v<T, DocxColumnBreak>)
                write_break(w, "column");
            else if constexpr (std::is_same_v<T, DocxList>)
                write_list(w, v, media, drawing_ids, depth);
            else if constexpr (std::is_same_v<T, DocxCodeBlock>)
                write_code_block(w, v);
            else if constexpr (std::is_same_v<T, DocxTextBox>)
                write_text_box(w, v, media, drawing_ids, depth);
            // A section break writes nothing here: the document part writes its properties.
        },
        block.value);
}

} // namespace office_kiln::docx
