/*
 * Reads the text boxes found in a run's drawings, VML pictures and alternate content into a
 * TextBoxSink, as ordinary paragraph and table blocks. A box holds paragraphs whose runs may hold
 * boxes again, so parse_text_box_content and the paragraph and table parsers call each other, and
 * the sink's depth carries the nesting level down. Elements that are not needed themselves are
 * still walked event by event, since a box may sit at any depth below them. The parsers here
 * expect the start tag of their element to be consumed already, and they take the end of the input
 * as the end of that element.
 */
#include "docx/text_box.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "docx/drawing.hpp"
#include "docx/paragraph.hpp"
#include "docx/table.hpp"

namespace office_kiln::docx {

DocxResult<void> parse_text_box_content(Reader& reader, TextBoxSink& sink) {
    // Text boxes and tables nest through each other; one bound keeps the recursion finite.
    const size_t depth = sink.depth + 1;
    // The sink's depth counts what encloses the anchoring paragraph, so a box anchored in the body
    // is level 1 and a box anchored inside that one is level 2. Level 64 is still read; level 65
    // fails the whole parse instead of dropping the box.
    if (depth > kMaxTableNesting)
        return docx_fail(CoreError::unsupported_feature(fmt::format(
            "tables and text boxes nested more than {} levels deep", kMaxTableNesting)));
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "txbxContent")) return {};
        // Other start tags are not skipped: paragraphs inside content controls are blocks too.
        if (is_start(*ev, "p")) {
            // Each paragraph gets a sink of its own, because its boxes have to follow it and the
            // paragraph is complete only after they have been read. A block range recorded against
            // this inner sink starts from zero there, so after the move below it counts from the
            // first block behind the paragraph.
            TextBoxSink inner{{}, depth};
            auto p = parse_paragraph(reader, inner);
            if (!p) return docx_fail(std::move(p.error()));
            sink.blocks.emplace_back(std::move(*p));
            for (auto& b : inner.blocks) sink.blocks.push_back(std::move(b));
        } else if (is_start(*ev, "tbl")) {
            // A table's depth includes the table itself while a sink's depth counts only what is
            // around it, hence the extra one: in a box at level 1 the table is level 2.
            auto t = parse_table(reader, depth + 1);
            if (!t) return docx_fail(std::move(t.error()));
            sink.blocks.emplace_back(std::move(*t));
        }
    }
}

namespace {

// Reads through the end tag of the element just started, collecting the blocks of every text
// box inside it into `sink` and showing `visit` every other start and empty tag on the way.
template <class Visit>
DocxResult<void> walk_collecting_text_boxes(Reader& reader, TextBoxSink& sink, Visit&& visit) {
    // Counts the open elements, beginning with the one already started, so the end tag that brings
    // it to zero is the matching one. Names are not compared, which makes nested elements of the
    // same name harmless.
    size_t depth = 1;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return {};
        if (ev->kind == EventKind::End) {
            if (--depth == 0) return {};
            continue;
        }
        if (!is_start_or_empty(*ev)) continue;
        if (ev->kind == EventKind::Start && ev->local_name() == "txbxContent") {
            // This call consumes the box's end tag as well, so depth must not be raised for it.
            // Nothing inside the box reaches visit.
            if (auto r = parse_text_box_content(reader, sink); !r) return r;
            continue;
        }
        visit(*ev);
        if (ev->kind == EventKind::Start) ++depth;
    }
}

} // namespace

DocxResult<void> skip_collecting_text_boxes(Reader& reader, TextBoxSink* sink) {
    if (!sink) return skip_rest(reader);
    return walk_collecting_text_boxes(reader, *sink, [](const Event&) {});
}

std::optional<int64_t> vml_length_emu(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    double value = 0;
    // Parsing stops at the first character that cannot belong to the number, and the rest is taken
    // as the unit: "12.5pt" leaves "pt" and gives 12.5 * 12700 = 158750. A blank between the two
    // stays in the unit, so "12 pt" gives nothing.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
    const std::string_view unit = text.substr(static_cast<size_t>(end - text.data()));
    double per_unit = 0;
    if (unit == "pt")
        per_unit = 12700;
    else if (unit == "in")
        per_unit = 914400;
    else if (unit == "cm")
        per_unit = 360000;
    else if (unit == "mm")
        per_unit = 36000;
    else if (unit == "px" || unit.empty())
        per_unit = 9525;
    else
        return std::nullopt;
    const double emu = value * per_unit;
    // Ten metres either way: nothing on a page lies further out.
    if (!(std::fabs(emu) <= 3.6e8)) return std::nullopt;
    return static_cast<int64_t>(std::llround(emu));
}

namespace {

// What a VML shape's style and attributes say of where it stands and how it is drawn.
struct VmlShape {
    // Empty when the style does not name the length and also when its value could not be read.
    std::optional<int64_t> left, top, width, height; // EMU
    bool absolute = false;
    DocxRelativeFrom h_from = DocxRelativeFrom::Column, v_from = DocxRelativeFrom::Paragraph;
    DocxShape look;
};

// The fallback depends on the axis and matches the defaults of VmlShape, so an unknown word has
// the same effect as leaving the property out.
DocxRelativeFrom vml_relative_from(std::string_view v, bool horizontal) {
    if (v == "page") return DocxRelativeFrom::Page;
    if (v == "margin") return DocxRelativeFrom::Margin;
    if (v == "char") return DocxRelativeFrom::Character;
    if (v == "line") return DocxRelativeFrom::Line;
    return horizontal ? DocxRelativeFrom::Column : DocxRelativeFrom::Paragraph;
}

// "#RRGGBB", "#RGB", "white" or "black" (with anything after a blank, such as a system colour's
// index, ignored); nothing for other names.
std::optional<core::Rgb> vml_color(std::string_view v) {
    v = v.substr(0, v.find(' '));
    if (v == "white") return core::Rgb{255, 255, 255};
    if (v == "black") return core::Rgb{0, 0, 0};
    if (v.size() == 4 && v.front() == '#') {
        // Each digit of the short form is doubled: "#f80" becomes "ff8800".
        const std::string wide{v[1], v[1], v[2], v[2], v[3], v[3]};
        if (auto c = core::parse_hex_color(wide)) return *c;
    }
    if (v.size() == 7 && v.front() == '#')
        if (auto c = core::parse_hex_color(v.substr(1))) return *c;
    return std::nullopt;
}

// A missing attribute is not false, so callers treat filled and stroked as switched on unless the
// shape says otherwise.
bool vml_false(std::optional<std::string_view> v) {
    return v && (*v == "f" || *v == "false" || *v == "0");
}

// Splits the style at semicolons and each item at its first colon; items without a colon are
// passed over. When a property is repeated the last one counts, and margin-left and left fill the
// same field, as do margin-top and top.
VmlShape read_vml_shape(const StartTag& tag) {
    VmlShape shape;
    if (auto style = attr_or_none(tag, "style")) {
        std::string_view rest = *style;
        while (!rest.empty()) {
            const size_t semi = rest.find(';');
            std::string_view item = rest.substr(0, semi);
            rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
            const size_t colon = item.find(':');
            if (colon == std::string_view::npos) continue;
            std::string_view key = item.substr(0, colon), value = item.substr(colon + 1);
            while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
            while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            if (key == "position")
                shape.absolute = value == "absolute";
            else if (key == "margin-left" || key == "left")
                shape.left = vml_length_emu(value);
            else if (key == "margin-top" || key == "top")
                shape.top = vml_length_emu(value);
            else if (key == "width")
                shape.width = vml_length_emu(value);
            else if (key == "height")
                shape.height = vml_length_emu(value);
            else if (key == "mso-position-horizontal-relative")
                shape.h_from = vml_relative_from(value, true);
            else if (key == "mso-position-vertical-relative")
                shape.v_from = vml_relative_from(value, false);
        }
    }
    // VML fills white and outlines in black, three quarters of a point wide, unless told not to.
    if (!vml_false(attr_or_none(tag, "filled"))) shape.look.fill = core::Rgb{255, 255, 255};
    // A fillcolor cannot bring back a fill that filled="f" switched off. A colour name that
    // vml_color does not know clears the default white, leaving the shape without a fill.
    if (auto c = attr_or_none(tag, "fillcolor"); c && shape.look.fill)
        shape.look.fill = vml_color(*c);
    if (!vml_false(attr_or_none(tag, "stroked"))) {
        shape.look.line_color = core::Rgb{0, 0, 0};
        shape.look.line_width = 9525;
        if (auto c = attr_or_none(tag, "strokecolor")) shape.look.line_color = vml_color(*c);
        // An unreadable or negative weight keeps the default width; "1.5pt" gives 19050.
        if (auto w = attr_or_none(tag, "strokeweight"))
            if (auto emu = vml_length_emu(*w); emu && *emu >= 0) shape.look.line_width = *emu;
    }
    return shape;
}

// Compares whole names, so a shapetype definition standing beside its shape is not counted as a
// second shape.
bool is_vml_shape(std::string_view name) {
    return name == "shape" || name == "rect" || name == "roundrect" || name == "oval";
}

} // namespace

DocxResult<void> parse_vml_picture(Reader& reader, DocxRun& run, TextBoxSink& sink) {
    // The sink may already hold boxes from earlier in the same paragraph, so the blocks of this
    // picture are those from this index on.
    const size_t first_block = sink.blocks.size();
    std::optional<VmlShape> shape;
    size_t shapes = 0;
    bool grouped = false;
    auto walked = walk_collecting_text_boxes(reader, sink, [&](const Event& ev) {
        const std::string_view name = ev.local_name();
        if (name == "group") grouped = true;
        // Only the first shape is read; later ones are just counted, which is enough to rule the
        // picture out below. Shapes inside a text box are not seen here, because the walk hands
        // the box's content to parse_text_box_content.
        if (is_vml_shape(name) && ++shapes == 1) shape = read_vml_shape(ev.tag());
    });
    if (!walked) return walked;
    const size_t end_block = sink.blocks.size();
    // Floating needs exactly one ungrouped shape, at least one block and a positive size. In the
    // other cases the blocks already stand in the sink and simply remain in the text flow.
    if (!shape || grouped || shapes != 1 || end_block == first_block || !shape->absolute ||
        !shape->width || !shape->height || *shape->width <= 0 || *shape->height <= 0)
        return {};
    DocxDrawing d;
    d.shape = shape->look;
    d.position = DocxDrawingPosition{shape->left.value_or(0), shape->top.value_or(0), shape->h_from,
                                     shape->v_from};
    d.cx = *shape->width;
    d.cy = *shape->height;
    // A half-open range of indices into sink.blocks, not a copy: blocks put into the sink ahead of
    // it later would shift what it refers to.
    d.text_box_blocks.emplace(first_block, end_block);
    // Markdown output tests this flag so that the drawing is not written as an image; its text
    // comes from the blocks.
    d.vml_text_box = true;
    run.content.emplace_back(std::move(d));
    return {};
}

namespace {

// One branch of an alternate content, after its start tag, through its end tag.
DocxResult<void> parse_branch(Reader& reader, std::string_view branch, DocxRun& run,
                              TextBoxSink& sink) {
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, branch)) return {};
        if (ev->kind != EventKind::Start) continue;
        // Drawings are recognised only as direct children of the branch. Anything else, a w:pict
        // included, is walked for its text boxes alone, so a VML box found here goes into the flow
        // without a floating drawing.
        const std::string_view name = ev->local_name();
        if (name == "drawing") {
            auto d = parse_drawing(reader, &sink);
            if (!d) return docx_fail(std::move(d.error()));
            if (*d) run.content.emplace_back(std::move(**d));
        } else if (name == "txbxContent") {
            if (auto r = parse_text_box_content(reader, sink); !r) return r;
        } else if (auto r = skip_collecting_text_boxes(reader, &sink); !r) {
            return r;
        }
    }
}

} // namespace

DocxResult<void> parse_run_alternate_content(Reader& reader, DocxRun& run, TextBoxSink& sink) {
    bool taken = false;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "AlternateContent")) return {};
        if (ev->kind != EventKind::Start) continue;
        const std::string_view name = ev->local_name();
        if (!taken && (name == "Choice" || name == "Fallback")) {
            // Sizes before the branch is read, to tell afterwards whether it contributed anything.
            const size_t content = run.content.size(), blocks = sink.blocks.size();
            // Points at a literal instead of the event's own name, so the end tag comparison does
            // not depend on the event while the reader moves on.
            const std::string_view branch = name == "Choice" ? "Choice" : "Fallback";
            if (auto r = parse_branch(reader, branch, run, sink); !r) return r;
            // A branch that added nothing leaves this false, so a Choice without a usable drawing
            // or box still lets the Fallback be read. Once a branch has added something, the
            // remaining ones are skipped.
            taken = run.content.size() != content || sink.blocks.size() != blocks;
        } else if (auto s = skip_rest(reader); !s) {
            return s;
        }
    }
}

} // namespace office_kiln::docx
