/*
 * Reads w:pPr and its parts into DocxParagraphProperties, and offers the indentation and table
 * border parsers to other element parsers. parse_paragraph_properties() sends children whose data
 * is all in attributes to apply_tag(), and gives those with child elements to a parser that reads
 * through their end tag. Two policies for bad values run side by side: indentation and spacing
 * measures fail the whole parse, while borders, frames, outline levels and numbering references
 * drop the value or fall back to a default. Paragraph and table borders share one event loop and
 * differ only in the function that maps a name to a slot.
 */
#include "docx/paragraph_properties.hpp"

#include "docx/run_properties.hpp"
#include "docx/section.hpp"
#include "docx/values.hpp"

namespace office_kiln::docx {

namespace {

// A measure attribute: absent is nothing; an unreadable attribute or number is an error.
DocxResult<std::optional<int32_t>> measure_attr(const StartTag& tag, std::string_view name) {
    auto v = attr(tag, name);
    if (!v) return docx_fail(std::move(v.error()));
    if (!*v) return std::optional<int32_t>();
    auto m = parse_measure(**v);
    if (!m) return docx_fail(CoreError::parse_int(m.error()));
    return std::optional<int32_t>(*m);
}

// The choice goes by presence, not by whether the value parses: if both w:left and w:start are
// there, w:left is read, and a bad number in it is an error rather than a reason to try w:start.
DocxResult<std::optional<int32_t>> measure_attr_or(const StartTag& tag, std::string_view name,
                                                   std::string_view fallback) {
    auto v = attr(tag, name);
    if (!v) return docx_fail(std::move(v.error()));
    return measure_attr(tag, *v ? name : fallback);
}

// The four parts are read independently, so a bad size still leaves the style and color usable.
DocxBorderLine border_side(const StartTag& tag) {
    DocxBorderLine side;
    if (auto v = attr_or_none(tag, "w:val")) side.val = std::string(*v);
    if (auto v = attr_or_none(tag, "w:sz"))
        if (auto n = parse_u32_decimal(*v)) side.size = *n;
    if (auto v = attr_or_none(tag, "w:space"))
        if (auto n = parse_u32_decimal(*v)) side.space = *n;
    // Only six-character values are tried as hex, so "auto" leaves the color unset.
    if (auto v = attr_or_none(tag, "w:color"); v && v->size() == 6)
        if (auto rgb = core::parse_hex_color(*v)) side.color = *rgb;
    return side;
}

// The sides a border element names, each read into the slot `slot` gives for its name (none:
// skipped).
template <class Slot> DocxResult<void> parse_border_sides(Reader& reader, Slot slot) {
    // Number of open elements, counting the border element itself. For an unknown child with a
    // "top" inside, depth goes from 1 to 2, the inner "top" is not taken for a side, and the
    // child's end tag brings depth back to 1. The border element's own end tag then makes it 0.
    size_t depth = 1;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        switch (ev->kind) {
        case EventKind::Eof: return {};
        case EventKind::Empty:
            if (depth == 1)
                if (auto* side = slot(ev->local_name())) *side = border_side(ev->tag());
            break;
        case EventKind::Start:
            // The slot is asked for only at depth 1; a null result, from a deeper level or an
            // unknown name, means the element is entered and counted.
            if (auto* side = depth == 1 ? slot(ev->local_name()) : nullptr) {
                *side = border_side(ev->tag());
                // This reads the side's end tag too, which is why depth is not raised for a side.
                if (auto s = skip_rest(reader); !s) return docx_fail(std::move(s.error()));
            } else {
                ++depth;
            }
            break;
        case EventKind::End:
            // End names are not matched, so the end tag that closes the border element ends it.
            if (--depth == 0) return {};
            break;
        default: break;
        }
    }
}

// The four outer sides a border element may name, "start" and "end" being left and right.
template <class Lines>
std::optional<DocxBorderLine>* outer_side(Lines& lines, std::string_view name) {
    // The pointer refers into `lines`. As "left" and "start" share one slot, the later of the two
    // in the document wins.
    if (name == "top") return &lines.top;
    if (name == "bottom") return &lines.bottom;
    if (name == "left" || name == "start") return &lines.left;
    if (name == "right" || name == "end") return &lines.right;
    return nullptr;
}

// w:pBdr: each side it names. Values that do not parse leave that part of the side unset.
DocxResult<DocxBorderLines> parse_paragraph_borders(Reader& reader) {
    DocxBorderLines borders;
    auto ok =
        parse_border_sides(reader, [&](std::string_view name) -> std::optional<DocxBorderLine>* {
            // The outer sides are tried first; "between" exists only for paragraphs, as insideH
            // and insideV do only for tables.
            if (auto* side = outer_side(borders, name)) return side;
            if (name == "between") return &borders.between;
            return nullptr;
        });
    if (!ok) return docx_fail(std::move(ok.error()));
    return borders;
}

// The attribute-only children of w:pPr, alike as start and as empty-element tags.
DocxResult<void> apply_tag(DocxParagraphProperties& pp, const StartTag& tag,
                           std::string_view name) {
    // Every name handled here must also be listed in is_attribute_child(), or the tag never gets
    // this far.
    if (name == "jc") {
        if (auto v = attr_or_none(tag, "w:val")) pp.alignment = parse_alignment(*v);
    } else if (name == "ind") {
        auto ind = parse_indentation(tag);
        if (!ind) return docx_fail(std::move(ind.error()));
        pp.indentation = *ind;
    } else if (name == "pStyle") {
        if (auto v = attr_or_none(tag, "w:val")) pp.style_id = std::string(*v);
    } else if (name == "framePr") {
        // Assigned even when the position is incomplete, so a later w:framePr without all four
        // coordinates clears an earlier frame.
        pp.frame = parse_frame_position(tag);
    } else if (name == "spacing") {
        auto sp = parse_spacing(tag);
        if (!sp) return docx_fail(std::move(sp.error()));
        pp.spacing = *sp;
    } else if (name == "outlineLvl") {
        // A level that does not parse leaves the earlier value in place.
        if (auto v = attr_or_none(tag, "w:val"))
            if (auto lvl = parse_u8_decimal(*v)) pp.outline_level = *lvl;
    } else if (name == "contextualSpacing") {
        pp.contextual_spacing = core::xml::read_on_off_attr(tag, "w:val");
    } else if (name == "bidi") {
        pp.bidi = core::xml::read_on_off_attr(tag, "w:val");
    }
    return {};
}

// Keeps elements with their own parsers, such as w:rPr and w:pBdr, away from the path that applies
// the tag and then skips the content. The names must match those in apply_tag().
bool is_attribute_child(std::string_view name) {
    return name == "jc" || name == "ind" || name == "pStyle" || name == "framePr" ||
           name == "spacing" || name == "outlineLvl" || name == "contextualSpacing" ||
           name == "bidi";
}

} // namespace

DocxResult<DocxTableBorderLines> parse_table_borders(Reader& reader) {
    DocxTableBorderLines borders;
    auto ok =
        parse_border_sides(reader, [&](std::string_view name) -> std::optional<DocxBorderLine>* {
            if (auto* side = outer_side(borders, name)) return side;
            if (name == "insideH") return &borders.inside_h;
            if (name == "insideV") return &borders.inside_v;
            return nullptr;
        });
    if (!ok) return docx_fail(std::move(ok.error()));
    return borders;
}

// One bad measure fails the whole element, so callers never get a partly read indentation.
// First-line and hanging measures are both kept as given; parse_level() in the numbering code
// combines them through first_line_offset().
DocxResult<DocxIndentation> parse_indentation(const StartTag& tag) {
    DocxIndentation ind;
    auto left = measure_attr_or(tag, "w:left", "w:start");
    if (!left) return docx_fail(std::move(left.error()));
    auto right = measure_attr_or(tag, "w:right", "w:end");
    if (!right) return docx_fail(std::move(right.error()));
    auto first = measure_attr(tag, "w:firstLine");
    if (!first) return docx_fail(std::move(first.error()));
    auto hanging = measure_attr(tag, "w:hanging");
    if (!hanging) return docx_fail(std::move(hanging.error()));
    ind.left = *left;
    ind.right = *right;
    ind.first_line = *first;
    ind.hanging = *hanging;
    return ind;
}

DocxResult<DocxSpacing> parse_spacing(const StartTag& tag) {
    DocxSpacing sp;
    auto before = measure_attr(tag, "w:before");
    if (!before) return docx_fail(std::move(before.error()));
    auto after = measure_attr(tag, "w:after");
    if (!after) return docx_fail(std::move(after.error()));
    auto line = measure_attr(tag, "w:line");
    if (!line) return docx_fail(std::move(line.error()));
    sp.before = *before;
    sp.after = *after;
    // The rule is read only along with a line value, so a w:lineRule on its own stores nothing. A
    // line value without a rule keeps the rule as nullopt, which leaves the default to the user of
    // the value.
    if (*line) {
        DocxLineSpacing ls{**line, std::nullopt};
        auto rule = attr(tag, "w:lineRule");
        if (!rule) return docx_fail(std::move(rule.error()));
        if (*rule) ls.rule = parse_line_rule(**rule);
        sp.line = ls;
    }
    return sp;
}

// A missing attribute and one that is not an integer give the same empty result.
std::optional<int32_t> parse_frame_coordinate(const StartTag& tag, std::string_view name) {
    auto v = attr_or_none(tag, name);
    if (!v) return std::nullopt;
    auto n = parse_i32(*v);
    if (!n) return std::nullopt;
    return *n;
}

std::optional<DocxFramePosition> parse_frame_position(const StartTag& tag) {
    auto x = parse_frame_coordinate(tag, "w:x");
    auto y = parse_frame_coordinate(tag, "w:y");
    auto w = parse_frame_coordinate(tag, "w:w");
    auto h = parse_frame_coordinate(tag, "w:h");
    // The tests are on presence, not on value, so a coordinate of 0 counts. With x, y and w given
    // but no h there is no frame at all.
    if (!x || !y || !w || !h) return std::nullopt;
    return DocxFramePosition{*x, *y, *w, *h};
}

// The two values match the arguments of DocxNumbering::level(). A value that does not parse
// becomes 0, while a missing element or w:val leaves the field as it was.
DocxResult<DocxNumberingRef> parse_numbering_ref(Reader& reader) {
    DocxNumberingRef ref;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "numPr")) return ref;
        if (!is_start_or_empty(*ev)) continue;
        const std::string_view name = ev->local_name();
        if (name == "ilvl") {
            if (auto v = attr_or_none(ev->tag(), "w:val"))
                ref.ilvl = parse_u8_decimal(*v).value_or(0);
        } else if (name == "numId") {
            if (auto v = attr_or_none(ev->tag(), "w:val"))
                ref.num_id = parse_u32_decimal(*v).value_or(0);
        }
    }
}

DocxResult<DocxParagraphProperties> parse_paragraph_properties(Reader& reader) {
    DocxParagraphProperties pp;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "pPr")) return pp;
        const std::string_view name = ev->local_name();
        // Empty elements have no end tag to read up to, so they must not reach the parsers or
        // skip_rest() below. Of these, only the attribute-only children carry anything to store.
        if (ev->kind == EventKind::Empty) {
            if (is_attribute_child(name))
                if (auto r = apply_tag(pp, ev->tag(), name); !r)
                    return docx_fail(std::move(r.error()));
            continue;
        }
        if (ev->kind != EventKind::Start) continue;
        if (is_attribute_child(name)) {
            if (auto r = apply_tag(pp, ev->tag(), name); !r) return docx_fail(std::move(r.error()));
            if (auto s = skip_rest(reader); !s) return docx_fail(std::move(s.error()));
        } else if (name == "rPr") {
            auto rp = parse_run_properties(reader);
            if (!rp) return docx_fail(std::move(rp.error()));
            pp.run_properties = std::move(*rp);
        } else if (name == "pBdr") {
            auto borders = parse_paragraph_borders(reader);
            if (!borders) return docx_fail(std::move(borders.error()));
            // A second w:pBdr adds its sides to the first's.
            if (!pp.borders) pp.borders.emplace();
            // Only sides that the new element names are copied. If the first w:pBdr gives top and
            // bottom and the second only top, the result is the second's top with the first's
            // bottom.
            for (auto side :
                 {&DocxBorderLines::top, &DocxBorderLines::bottom, &DocxBorderLines::left,
                  &DocxBorderLines::right, &DocxBorderLines::between})
                if ((*borders).*side) (*pp.borders).*side = std::move((*borders).*side);
        } else if (name == "numPr") {
            auto ref = parse_numbering_ref(reader);
            if (!ref) return docx_fail(std::move(ref.error()));
            // Unlike borders, a second w:numPr replaces the first entirely, and so do a second
            // w:rPr and w:sectPr.
            pp.numbering = *ref;
        } else if (name == "sectPr") {
            auto sect = parse_section_properties(reader);
            if (!sect) return docx_fail(std::move(sect.error()));
            pp.section = std::move(*sect);
        } else {
            // Skipping whole matters for w:pPrChange, which holds an older w:pPr: if it were
            // walked into, the old values would overwrite the current ones and the inner end tag
            // would end this loop early.
            if (auto s = skip_rest(reader); !s) return docx_fail(std::move(s.error()));
        }
    }
}

} // namespace office_kiln::docx
