/*
 * Converts an IR document into the block model of a docx writer. docx_from_ir goes section by
 * section: the title, headers and footers, the elements through BodyConverter::push, then the
 * section break. Body elements can add numbered lists, images and notes to the writer, while the
 * content of cells, text boxes, notes, headers and list items goes through push_element_as_docx,
 * which knows only a block list. That function, push_common, convert_table and text_box_of call
 * one another, passing on a depth that bounds the nesting. Where the caller gives up its IR, each
 * element is emptied once converted.
 */
#include "ir_to_docx.hpp"

#include "ir_text.hpp"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

namespace office_kiln {

using namespace docx;

namespace {

DocxFormattedParagraph styled_paragraph(std::string style, std::vector<DocxTextRun> runs) {
    DocxFormattedParagraph p;
    p.style = std::move(style);
    p.runs = std::move(runs);
    return p;
}

// Gives a cell with no content the paragraph it needs: WordprocessingML requires a table cell to
// end with one.
DocxBlock empty_cell_paragraph() {
    DocxSimpleParagraph p;
    p.runs.push_back(DocxTextRun::plain(""));
    return make_block(std::move(p));
}

std::string heading_style(uint8_t level) {
    // Levels outside the range are pulled in: 0 gives Heading1 and 9 gives Heading6.
    return "Heading" + std::to_string(std::clamp<unsigned>(level, 1, 6));
}

DocxBorder border_of(const BorderSide& s) {
    return DocxBorder{s.style, s.size, s.space, s.color};
}

std::optional<DocxBorder> border_of(const std::optional<BorderSide>& s) {
    if (!s) return std::nullopt;
    return border_of(*s);
}

OptBox<DocxTableBorders> borders_of(const OptBox<TableBorders>& b) {
    if (!b) return std::nullopt;
    return DocxTableBorders{border_of(b->top),   border_of(b->bottom),   border_of(b->left),
                            border_of(b->right), border_of(b->inside_h), border_of(b->inside_v)};
}

// A right-to-left paragraph names its sides from its start, at the right: the side its lines
// print at, and its indents, are written mirrored (the IR names them as they print).
void set_direction(DocxFormattedParagraph& f, bool right_to_left) {
    // Callers set alignment and indents first and call this once, since a second call would swap
    // the indents back. Printed indents of left 720 and right 0 with alignment Left become left 0,
    // right 720 and alignment Right; alignments other than Left and Right stay as they are.
    f.bidi = right_to_left;
    if (!right_to_left) return;
    // Its start is where it prints by itself; its "right" is the left of the page.
    if (f.alignment == Alignment::Right)
        f.alignment.reset();
    else if (f.alignment == Alignment::Left)
        f.alignment = Alignment::Right;
    std::swap(f.indent_left, f.indent_right);
}

// The paragraph's own properties; style and numbering are the caller's.
DocxFormattedParagraph formatted_from_ir(const IrParagraph& p, std::vector<DocxTextRun> runs) {
    DocxFormattedParagraph f;
    f.runs = std::move(runs);
    f.alignment = p.alignment;
    f.indent_left = p.indent_left_twips;
    f.indent_right = p.indent_right_twips;
    f.first_line_indent = p.first_line_indent_twips;
    f.space_before = p.space_before_twips;
    f.space_after = p.space_after_twips;
    if (p.border)
        f.borders = DocxParagraphBorders{border_of(p.border->top), border_of(p.border->bottom),
                                         border_of(p.border->left), border_of(p.border->right),
                                         border_of(p.border->between)};
    if (p.line_spacing)
        f.line_spacing = DocxLineHeight{p.line_spacing->rule, p.line_spacing->value};
    f.shading = p.background_color;
    f.outline_level = p.outline_level;
    f.keep_next = p.keep_with_next;
    f.keep_lines = p.keep_together;
    f.page_break_before = p.page_break_before;
    // Comes last because it mirrors the alignment and indents copied above.
    set_direction(f, p.right_to_left);
    return f;
}

DocxTextRun run_from_text(const TextRun& t) {
    DocxTextRun r;
    r.text = t.text;
    r.bold = t.bold;
    r.italic = t.italic;
    r.strike = t.strikethrough;
    r.font_name = t.font_name;
    r.east_asia_font = t.east_asia_font_name;
    r.east_asia_language = t.east_asia_language;
    r.bidi_language = t.bidi_language;
    r.font_size_half_points = t.font_size_half_pt;
    r.char_spacing = t.char_spacing_half_pt;
    r.color_rgb = t.color;
    // A fill behind the text: the writer's shading, not a highlight mark.
    r.shading_rgb = t.highlight;
    r.all_caps = t.all_caps;
    r.small_caps = t.small_caps;
    r.vertical_align = t.vertical_align;
    r.underline_style = t.underline;
    r.hyperlink = t.hyperlink;
    return r;
}

// One run per inline item: text, a line break as a lone line feed, or a note reference.
DocxTextRun run_from_inline(const InlineContent& c) {
    if (const auto* t = c.text()) return run_from_text(*t);
    DocxTextRun r;
    if (const auto* f = std::get_if<FootnoteRef>(&c.value))
        r.footnote_ref = f->note_id;
    else if (const auto* n = std::get_if<EndnoteRef>(&c.value))
        r.endnote_ref = n->note_id;
    else
        r.text = "\n";
    return r;
}

bool is_note_ref(const DocxTextRun& r) {
    return r.footnote_ref || r.endnote_ref;
}

// Neither the text nor the note references are compared, so callers must rule notes out
// themselves. A formatting field that run_from_text starts to fill has to be added here too, or
// merging would give the second run the first one's value for it.
bool same_format(const DocxTextRun& a, const DocxTextRun& b) {
    return a.bold == b.bold && a.italic == b.italic && a.underline == b.underline &&
           a.underline_style == b.underline_style && a.strike == b.strike && a.color == b.color &&
           a.color_rgb == b.color_rgb && a.font_size_points == b.font_size_points &&
           a.font_size_half_points == b.font_size_half_points && a.font_name == b.font_name &&
           a.shading_rgb == b.shading_rgb && a.vertical_align == b.vertical_align &&
           a.all_caps == b.all_caps && a.small_caps == b.small_caps &&
           a.char_spacing == b.char_spacing && a.east_asia_font == b.east_asia_font &&
           a.east_asia_language == b.east_asia_language && a.bidi_language == b.bidi_language &&
           a.hyperlink == b.hyperlink;
}

// A line break counts as text here, its run holding a line feed, so a paragraph of one break alone
// is kept.
bool has_text_or_note(const std::vector<DocxTextRun>& runs) {
    return std::any_of(runs.begin(), runs.end(),
                       [](const DocxTextRun& r) { return !r.text.empty() || is_note_ref(r); });
}

bool has_text_or_note(const DocxPackedRuns& runs) {
    return !runs.text.empty() ||
           std::any_of(runs.distinct.begin(), runs.distinct.end(), is_note_ref);
}

// Paragraphs of more inline items than this hold their runs packed: a run record is large, and
// a paragraph of millions of small runs would otherwise cost far more than its text.
constexpr size_t kPackRunsOver = kPackedInlineOver;

// Hands `sink` the runs of the content, neighbours of equal formatting merged (a line break or
// a note reference stands alone), each once it is complete.
template <class Sink>
void for_each_merged_run(const std::vector<InlineContent>& content, Sink sink) {
    // The run that may still grow. Plain a, plain b, a line break and plain c reach the sink as
    // ab, the line feed and c; with no content the sink is not called.
    std::optional<DocxTextRun> open;
    for (const auto& c : content) {
        DocxTextRun r = run_from_inline(c);
        // Breaks and notes are checked on both sides, so they neither join the run before them nor
        // take in the one after.
        if (open && !is_note_ref(r) && r.text != "\n" && !is_note_ref(*open) &&
            open->text != "\n" && same_format(*open, r)) {
            open->text += r.text;
            continue;
        }
        if (open) sink(std::move(*open));
        open = std::move(r);
    }
    if (open) sink(std::move(*open));
}

// Content at the depth bound: one plain paragraph per paragraph, heading and code block, in
// document order. Walks with a stack of its own, so the depth of the content costs no calls.
void push_flattened(const Element& root, DocxBlockList& out) {
    using Node = std::variant<const Element*, const IrList*>;
    // A stack gives back what was pushed last, so siblings are pushed in reverse to come out in
    // document order.
    std::vector<Node> stack{&root};
    const auto push_elements = [&stack](const Elements& elements) {
        for (auto it = elements.rbegin(); it != elements.rend(); ++it) stack.push_back(&*it);
    };
    const auto text_paragraph = [&out](std::string text) {
        DocxFormattedParagraph p;
        p.runs.push_back(DocxTextRun::plain(std::move(text)));
        out.push_back(make_block(std::move(p)));
    };
    while (!stack.empty()) {
        const Node node = stack.back();
        stack.pop_back();
        if (const auto* list = std::get_if<const IrList*>(&node)) {
            // Within an item the nested list is pushed before the content, so it comes out after
            // it. Items A (text a, nested n) and B (text b) give a, n, b.
            for (auto item = (*list)->items.rbegin(); item != (*list)->items.rend(); ++item) {
                if (item->nested) stack.push_back(&*item->nested);
                push_elements(item->content);
            }
            continue;
        }
        const Element& e = *std::get<const Element*>(node);
        if (const auto* p = e.get<IrParagraph>()) {
            text_paragraph(inline_plain_text(p->content));
        } else if (const auto* h = e.get<IrHeading>()) {
            text_paragraph(inline_plain_text(h->content));
        } else if (const auto* c = e.get<IrCodeBlock>()) {
            text_paragraph(c->content);
        } else if (const auto* t = e.get<IrTable>()) {
            for (auto row = t->rows.rbegin(); row != t->rows.rend(); ++row)
                for (auto cell = row->cells.rbegin(); cell != row->cells.rend(); ++cell)
                    push_elements(cell->content);
        } else if (const auto* l = e.get<IrList>()) {
            stack.push_back(l);
        } else if (const auto* box = e.get<IrTextBox>()) {
            push_elements(box->content);
        }
    }
}

// The kinds whose conversion in push_element_as_docx goes deeper into their content;
// push_flattened opens the same three. Another such kind has to be added to both.
bool is_container(const Element& e) {
    return e.get<IrTable>() || e.get<IrList>() || e.get<IrTextBox>();
}

DocxTextBox text_box_of(const IrTextBox& box, uint32_t depth) {
    DocxTextBox out;
    for (const auto& e : box.content) push_element_as_docx(e, out.content, depth + 1);
    // There are 914400 EMU to the inch, so a box without a size becomes 1 by 0.75 inches, each
    // side defaulting by itself.
    out.width = box.width_emu.value_or(914400);
    out.height = box.height_emu.value_or(685800);
    out.x = box.x_emu.value_or(0);
    out.y = box.y_emu.value_or(0);
    out.relative_from_h = box.h_anchor;
    out.relative_from_v = box.v_anchor;
    out.wrap = box.wrap;
    out.rotation = box.rotation;
    out.text_rotation = box.text_rotation;
    return out;
}

DocxBlock thematic_break_paragraph() {
    DocxFormattedParagraph p;
    DocxParagraphBorders borders;
    borders.bottom = DocxBorder{BorderLineStyle::Single, 6, 1, RgbColor{0, 0, 0}};
    p.borders = borders;
    return make_block(std::move(p));
}

DocxTableSpec convert_table(const IrTable& table, uint32_t depth, IrTable* release);

// Whether the box holds nothing but charts, which only the PDF layout draws: it would be an
// empty frame here.
bool holds_only_charts(const IrTextBox& box) {
    // all_of holds for an empty box as well, so emptiness is ruled out first and an empty box is
    // still written. A chart that also has picture data does not count as only a chart and keeps
    // the box too.
    return !box.content.empty() &&
           std::all_of(box.content.begin(), box.content.end(), [](const Element& e) {
               const auto* i = e.get<IrImage>();
               return i && i->chart && !i->data;
           });
}

// The blocks shared by the body and containers: tables, text boxes, breaks and code. A table
// given as `release` too has its rows released as they are converted.
bool push_common(const Element& e, DocxBlockList& out, uint32_t depth, IrTable* release = nullptr) {
    // Returns true for an element of its kinds even when no block results, as for a box of charts;
    // false means the element is none of them and nothing was added.
    if (const auto* t = e.get<IrTable>()) {
        out.push_back(make_block(convert_table(*t, depth, release)));
    } else if (const auto* box = e.get<IrTextBox>()) {
        if (!holds_only_charts(*box)) out.push_back(make_block(text_box_of(*box, depth)));
    } else if (e.get<PageBreak>()) {
        out.push_back(make_block(DocxPageBreak{}));
    } else if (e.get<ColumnBreak>()) {
        out.push_back(make_block(DocxColumnBreak{}));
    } else if (const auto* code = e.get<IrCodeBlock>()) {
        out.push_back(make_block(DocxCodeBlock{code->content}));
    } else {
        return false;
    }
    return true;
}

// The packed runs of a paragraph or heading, taken from `release` (the same element, released
// once converted) where there is one, else copied.
template <class Block> PackedInline taken_packed(const Block& b, Element* release) {
    // The move empties the packed runs that b itself refers to, as both are one element, so
    // callers must read nothing packed from b afterwards. Its other fields stay valid.
    if (Block* own = release ? release->get<Block>() : nullptr; own && own->packed)
        return std::move(*own->packed);
    return *b.packed;
}

// Converts the elements of the body, where a list can get a number of its own, an image a media
// entry and a note an entry in the writer. Holds only a reference, so the writer must outlive it.
class BodyConverter {
public:
    explicit BodyConverter(DocxWriter& w) : w_(w) {}

    // Appends the element's blocks to the writer. release is either null or the same element as e,
    // which may then lose its packed runs or table cells during the call.
    void push(const Element& e, Element* release = nullptr) {
        if (const auto* h = e.get<IrHeading>()) {
            auto p = styled_paragraph(heading_style(h->level), {});
            // Three ways to the runs: content already packed is taken over, long content is packed
            // while converting, short content becomes a plain run list. A heading is written even
            // when it has no text.
            if (h->packed)
                p.packed = Box<DocxPackedRuns>(packed_runs_from_packed(taken_packed(*h, release)));
            else if (h->content.size() > kPackRunsOver)
                p.packed = Box<DocxPackedRuns>(packed_runs_from_inline(h->content));
            else
                p.runs = merged_runs_from_inline(h->content);
            p.alignment = h->alignment;
            set_direction(p, h->right_to_left);
            w_.blocks.push_back(make_block(std::move(p)));
        } else if (const auto* para = e.get<IrParagraph>()) {
            // An empty body paragraph is dropped, on this path as on the short one below, while
            // push_element_as_docx keeps such paragraphs. The test comes before formatted_from_ir,
            // so no paragraph is built for nothing.
            if (para->packed || para->content.size() > kPackRunsOver) {
                auto packed = para->packed ? packed_runs_from_packed(taken_packed(*para, release))
                                           : packed_runs_from_inline(para->content);
                if (!has_text_or_note(packed)) return;
                auto p = formatted_from_ir(*para, {});
                p.packed = Box<DocxPackedRuns>(std::move(packed));
                w_.blocks.push_back(make_block(std::move(p)));
                return;
            }
            auto runs = merged_runs_from_inline(para->content);
            if (has_text_or_note(runs))
                w_.blocks.push_back(make_block(formatted_from_ir(*para, std::move(runs))));
        } else if (const auto* l = e.get<IrList>()) {
            push_list_block(*l);
        } else if (const auto* img = e.get<IrImage>()) {
            push_image_block(*img);
        } else if (e.get<ThematicBreak>()) {
            w_.blocks.push_back(thematic_break_paragraph());
        } else if (const auto* fn = e.get<Footnote>()) {
            w_.footnotes.push_back(DocxNote{fn->id, container_blocks(fn->content)});
        } else if (const auto* en = e.get<Endnote>()) {
            w_.endnotes.push_back(DocxNote{en->id, container_blocks(en->content)});
        } else {
            // Shapes have no place in the model.
            push_common(e, w_.blocks, 0, release ? release->get<IrTable>() : nullptr);
        }
    }

    void push_header_footer(const std::optional<HeaderFooter>& hf, HeaderFooterKind kind) {
        if (!hf) return;
        DocxHeaderFooter part;
        part.kind = kind;
        part.blocks = container_blocks(hf->content);
        w_.headers_footers.push_back(std::move(part));
    }

private:
    static DocxBlockList container_blocks(const Elements& elements) {
        DocxBlockList blocks;
        for (const auto& e : elements) push_element_as_docx(e, blocks, 1);
        return blocks;
    }

    void push_list_block(const IrList& l) { w_.blocks.push_back(make_block(list_of(l, l.level))); }

    // A list and, in its items, the lists nested in them one level deeper (a level a paragraph
    // can name at most: the deepest lists share the last).
    DocxList list_of(const IrList& l, uint32_t level) {
        DocxList out;
        // Each list, nested ones too, takes its own number, the outer one first: with next_num_id
        // at 5 a list gets 5 and its first nested list 6.
        out.num_id = w_.next_num_id++;
        for (const auto& item : l.items) {
            // Lists among an item's content, unlike item.nested, go through push_container_list
            // and take the shared numbering.
            out.items.push_back(container_blocks(item.content));
            if (item.nested && level < kMaxDocxConversionDepth)
                out.items.back().push_back(
                    make_block(list_of(*item.nested, std::min<uint32_t>(level + 1, 8))));
        }
        // An override is recorded only for a start other than 1, so a start of 0 is recorded too.
        const uint32_t start = l.start_number.value_or(1);
        if (start != 1) out.start_override = start;
        out.ordered = l.ordered;
        out.list_style = l.style ? static_cast<uint8_t>(*l.style) : kNoListStyle;
        // WordprocessingML has nine list levels, 0 to 8, so higher values are held at 8 before
        // narrowing to a byte.
        out.level = static_cast<uint8_t>(std::min<uint32_t>(level, 8));
        return out;
    }

    void push_image_block(const IrImage& img) {
        if (!img.data) return;
        DocxMediaItem m;
        m.data = *img.data;
        m.format = img.format.value_or(ImageFormat::Png);
        m.alt_text = img.alt_text;
        m.positioning = img.positioning;
        m.decorative = img.decorative;
        // A display size counts only when both sides are given; next comes the pixel size at 96
        // per inch, then 1 by 0.75 inches. 200 by 100 pixels give 1905000 by 952500 EMU.
        if (img.display_width_emu && img.display_height_emu) {
            m.width_emu = *img.display_width_emu;
            m.height_emu = *img.display_height_emu;
        } else if (img.pixel_width && img.pixel_height) {
            // Widened before multiplying, since 500000 pixels already give 4762500000, past 32
            // bits.
            m.width_emu = uint64_t{*img.pixel_width} * 9525;
            m.height_emu = uint64_t{*img.pixel_height} * 9525;
        } else {
            m.width_emu = 914400;
            m.height_emu = 685800;
        }
        w_.images.push_back(std::move(m));
        w_.blocks.push_back(make_block(DocxImageBlock{w_.images.size() - 1}));
    }

    DocxWriter& w_;
};

DocxCoreProperties core_properties_from_metadata(const IrMetadata& m) {
    DocxCoreProperties p;
    p.title = m.title;
    p.creator = m.author;
    p.subject = m.subject;
    p.description = m.description;
    p.created = m.created;
    p.modified = m.modified;
    // Keywords a and b become the single text "a, b"; an empty list leaves the property
    // unassigned.
    if (!m.keywords.empty()) {
        std::string joined;
        for (size_t i = 0; i < m.keywords.size(); ++i) {
            if (i > 0) joined += ", ";
            joined += m.keywords[i];
        }
        p.keywords = std::move(joined);
    }
    return p;
}

void push_section_break(const IrSection& s, DocxBlockList& blocks) {
    // A continuous break with neither page setup nor columns carries no settings, so none is
    // written. Any other section gets one, the last section included.
    if (!s.page_setup && !s.columns && s.break_type == SectionBreakType::Continuous) return;
    blocks.push_back(make_block(DocxSectionBreak{s.page_setup, s.columns, s.break_type}));
}

} // namespace

std::vector<DocxTextRun> runs_from_inline(const std::vector<InlineContent>& content) {
    std::vector<DocxTextRun> runs;
    runs.reserve(content.size());
    for (const auto& c : content) runs.push_back(run_from_inline(c));
    return runs;
}

std::vector<DocxTextRun> merged_runs_from_inline(const std::vector<InlineContent>& content) {
    // Merged while converting: a paragraph of millions of small runs is never held twice.
    std::vector<DocxTextRun> out;
    // A long run list is rarely merged much: sized once, it holds no room to spare.
    if (content.size() > 4096) out.reserve(content.size());
    for_each_merged_run(content, [&out](DocxTextRun r) { out.push_back(std::move(r)); });
    return out;
}

DocxPackedRuns packed_runs_from_inline(const std::vector<InlineContent>& content) {
    DocxPackedRuns out;
    out.ends.reserve(content.size());
    out.formats.reserve(content.size());
    for_each_merged_run(content, [&out](DocxTextRun r) { out.push(std::move(r)); });
    return out;
}

DocxPackedRuns packed_runs_from_packed(PackedInline&& packed) {
    // Text, ends and formats move over unchanged, so distinct must keep its order and count: one
    // record is made for each packed one, without merging equal neighbours.
    DocxPackedRuns out;
    out.text = std::move(packed.text);
    out.ends = std::move(packed.ends);
    out.formats = std::move(packed.formats);
    out.distinct.reserve(packed.distinct.size());
    for (const auto& c : packed.distinct) {
        // A line break's "\n" is in the text already, as it is for a packed list's.
        DocxTextRun r = run_from_inline(c);
        r.text.clear();
        out.distinct.push_back(std::move(r));
    }
    packed = {};
    return out;
}

namespace {

// Inside a container a list becomes list paragraphs numbered by the document's plain bullet or
// decimal list, its nested lists one level deeper.
void push_container_list(const IrList& l, uint32_t level, DocxBlockList& out, uint32_t depth) {
    // level sets the list level shown, and may start above 0 and run past 8, where it is held;
    // depth is separate and bounds the calls. A list at level 7 shows its nested list at 8, and
    // the one inside that at 8 again.
    const uint8_t shown = static_cast<uint8_t>(std::min<uint32_t>(level, 8));
    for (const auto& item : l.items) {
        for (const auto& c : item.content)
            if (const auto* ip = c.get<IrParagraph>()) {
                auto f = formatted_from_ir(*ip, runs_from_inline(ip->content));
                f.style = "ListParagraph";
                f.numbering = DocxParagraphNumbering{l.ordered ? 2u : 1u, shown};
                out.push_back(make_block(std::move(f)));
            }
        if (item.nested && depth + 1 < kMaxDocxConversionDepth)
            push_container_list(*item.nested, level + 1, out, depth + 1);
    }
}

} // namespace

// At the bound only containers are flattened, since a paragraph or a break goes no deeper. Runs
// stay unmerged and empty paragraphs are kept. Lists use the shared numbering, as there is no
// writer here to draw a number from.
void push_element_as_docx(const Element& e, DocxBlockList& out, uint32_t depth) {
    if (depth >= kMaxDocxConversionDepth && is_container(e)) {
        push_flattened(e, out);
        return;
    }
    if (const auto* h = e.get<IrHeading>()) {
        auto p = styled_paragraph(heading_style(h->level), runs_from_inline(h->content));
        p.alignment = h->alignment;
        set_direction(p, h->right_to_left);
        out.push_back(make_block(std::move(p)));
    } else if (const auto* p = e.get<IrParagraph>()) {
        out.push_back(make_block(formatted_from_ir(*p, runs_from_inline(p->content))));
    } else if (const auto* l = e.get<IrList>()) {
        push_container_list(*l, l->level, out, depth);
    } else {
        push_common(e, out, depth);
    }
}

DocxTableSpec convert_ir_table(const IrTable& table, uint32_t depth) {
    return convert_table(table, depth, nullptr);
}

namespace {

DocxTableSpec convert_table(const IrTable& table, uint32_t depth, IrTable* release) {
    const size_t rows = table.rows.size();
    // Columns are counted in cells of the fullest row, not in spans. With no cells cols is 0 and
    // the grid is empty; c < cols is tested before taken(), so the grid is never indexed then.
    size_t cols = 0;
    for (const auto& row : table.rows) cols = std::max(cols, row.cells.size());
    std::vector<bool> occupied(rows * cols, false);
    const auto taken = [&](size_t r, size_t c) { return occupied[r * cols + c]; };

    const auto continuation = [] {
        DocxCellSpec cell;
        cell.blocks.push_back(empty_cell_paragraph());
        cell.is_continuation = true;
        return cell;
    };

    DocxTableSpec spec;
    for (size_t r = 0; r < rows; ++r) {
        const IrTableRow& ir_row = table.rows[r];
        DocxRowSpec row;
        size_t c = 0;
        for (const auto& ir_cell : ir_row.cells) {
            // Slots covered from above come first. With A spanning two rows beside B, and C alone
            // below, row 1 finds slot 0 taken, writes a continuation there and puts C in slot 1.
            while (c < cols && taken(r, c)) {
                row.cells.push_back(continuation());
                ++c;
            }
            // Cells that start at or past the widest row's width are dropped.
            if (c >= cols) break;
            // A span of 0 counts as 1, so a cell takes at least its own slot and c moves on.
            const uint32_t span = std::max<uint32_t>(ir_cell.col_span, 1);
            const uint32_t down = std::max<uint32_t>(ir_cell.row_span, 1);
            // Only the part of the span inside the grid is marked: a huge span costs nothing.
            const size_t last_row = std::min<size_t>(rows, r + down);
            const size_t last_col = std::min<size_t>(cols, c + span);
            for (size_t k = r; k < last_row; ++k)
                for (size_t m = c; m < last_col; ++m) occupied[k * cols + m] = true;

            DocxCellSpec cell;
            for (const auto& e : ir_cell.content) push_element_as_docx(e, cell.blocks, depth + 1);
            if (cell.blocks.empty()) cell.blocks.push_back(empty_cell_paragraph());
            if (ir_cell.text_align)
                for (auto& b : cell.blocks)
                    if (auto* f = b.get<DocxFormattedParagraph>(); f && !f->alignment)
                        f->alignment = ir_cell.text_align;
            cell.width = ir_cell.width_twips;
            if (ir_cell.padding)
                cell.margins =
                    DocxCellMargins{ir_cell.padding->top_twips, ir_cell.padding->bottom_twips,
                                    ir_cell.padding->left_twips, ir_cell.padding->right_twips};
            cell.borders = borders_of(ir_cell.border);
            cell.shading = ir_cell.background_color;
            cell.vertical_align = ir_cell.vertical_align;
            cell.text_direction = ir_cell.text_direction;
            cell.text_align = ir_cell.text_align;
            cell.grid_span = span;
            cell.row_span = down;
            row.cells.push_back(std::move(cell));
            // Moves on by the whole span, even past cols: a span of 5 at slot 1 of 3 gives 6, and
            // later cells of the row are dropped.
            c += span;
        }
        // Covered slots to the right of the last cell still need their continuation, as when the
        // spanning cell above stands in the last column.
        while (c < cols && taken(r, c)) {
            row.cells.push_back(continuation());
            ++c;
        }
        row.height = ir_row.height_twips;
        row.allow_break = ir_row.allow_break;
        row.is_header = ir_row.is_header;
        spec.rows.push_back(std::move(row));
        // Swapping with an empty vector gives the memory back at once, where clear() would keep
        // the capacity. The row itself stays, so the row count and indexes hold; its cells are not
        // read after this.
        if (release) std::vector<IrTableCell>().swap(release->rows[r].cells);
    }
    spec.column_widths = table.column_widths_twips;
    spec.caption = table.caption;
    spec.cell_margin = table.cell_padding_twips;
    spec.width = table.width_twips;
    spec.indent = table.indent_left_twips;
    spec.borders = borders_of(table.border);
    spec.alignment = table.alignment;
    return spec;
}

} // namespace

bool blocks_need_numbering(const DocxBlockList& blocks) {
    return std::any_of(blocks.begin(), blocks.end(),
                       [](const DocxBlock& b) { return b.needs_numbering(); });
}

namespace {

// Whether the section's first heading already says its title (a slide's title placeholder, a
// document's opening heading): the title is then not written a second time.
bool first_heading_is_title(const IrSection& s) {
    // Needs s.title set. Only the first heading decides, wherever it stands among the section's
    // elements; a later one that repeats the title does not count. The trimmed heading is a view
    // into a temporary string, which lives until the comparison is done.
    for (const auto& e : s.elements)
        if (const auto* h = e.get<IrHeading>())
            return trim_unicode_space(h->packed ? h->packed->text
                                                : inline_text_with_breaks(h->content)) ==
                   trim_unicode_space(*s.title);
    return false;
}

} // namespace

namespace {

// `release`: the same IR, whose elements are released once converted.
DocxWriter convert_document(const DocumentIR& ir, DocumentIR* release) {
    DocxWriter w;
    w.core_properties = core_properties_from_metadata(ir.metadata);
    BodyConverter body(w);
    for (size_t k = 0; k < ir.sections.size(); ++k) {
        const IrSection& s = ir.sections[k];
        // Checked before the elements are converted, as releasing them would empty the heading it
        // looks for.
        if (s.title && !s.title->empty() && !first_heading_is_title(s))
            w.blocks.push_back(
                make_block(styled_paragraph("Heading1", {DocxTextRun::plain(*s.title)})));
        body.push_header_footer(s.header, HeaderFooterKind::DefaultHeader);
        body.push_header_footer(s.footer, HeaderFooterKind::DefaultFooter);
        body.push_header_footer(s.first_page_header, HeaderFooterKind::FirstHeader);
        body.push_header_footer(s.first_page_footer, HeaderFooterKind::FirstFooter);
        body.push_header_footer(s.even_page_header, HeaderFooterKind::EvenHeader);
        body.push_header_footer(s.even_page_footer, HeaderFooterKind::EvenFooter);
        for (size_t i = 0; i < s.elements.size(); ++i) {
            Element* owned = release ? &release->sections[k].elements[i] : nullptr;
            body.push(s.elements[i], owned);
            // Frees the element right after conversion, so a large IR and its converted form are
            // not both held in full. Only the contents go; the vector keeps its size and the loop
            // its bounds.
            if (owned) *owned = Element{};
        }
        // Placed after the section's content, as WordprocessingML gives a section's properties at
        // its end.
        push_section_break(s, w.blocks);
    }
    return w;
}

} // namespace

DocxWriter docx_from_ir(const DocumentIR& ir) {
    return convert_document(ir, nullptr);
}

DocxWriter docx_from_ir(DocumentIR&& ir) {
    // The parameter goes in both as the source and as what may be emptied; afterwards its elements
    // are blank, while metadata, titles, headers and footers remain.
    return convert_document(ir, &ir);
}

} // namespace office_kiln
