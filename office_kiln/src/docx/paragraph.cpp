/*
 * Builds paragraphs, hyperlinks and runs from the event stream by recursive descent.
 * parse_paragraph() calls parse_hyperlink() and parse_run(), parse_hyperlink() calls parse_run(),
 * and each one consumes its element through the end tag, so a caller never sees the inner events.
 * They share the Reader's position and the TextBoxSink, which is handed down to the drawing and
 * picture parsers. Elements that the paragraph and hyperlink loops do not know are either entered
 * as wrappers, which lets their runs join the enclosing content, or skipped whole.
 */
#include "docx/paragraph.hpp"

#include "docx/drawing.hpp"
#include "docx/paragraph_properties.hpp"
#include "docx/run_properties.hpp"

namespace office_kiln::docx {

namespace {

// Revisions whose runs hold removed text (w:delText, or the old place of moved text): walked
// into, they would repeat or resurrect what the document no longer says.
bool is_removed_content(std::string_view local) {
    return local == "del" || local == "moveFrom";
}

// Enters the unknown element whose start tag was just read, or skips it whole.
DocxResult<void> enter_or_skip(Reader& reader, core::xml::WrapperWalk& wrappers,
                               std::string_view local) {
    // The name test comes first, so a removed element never reaches enter() and is consumed whole
    // by skip_rest().
    if (!is_removed_content(local) && wrappers.enter(local)) return {};
    return skip_rest(reader);
}

// A missing, unreadable or non-numeric w:id gives id 0 instead of an error.
DocxNoteReference read_note_reference(const StartTag& tag, bool endnote) {
    const auto id = attr_or_none(tag, "w:id");
    return DocxNoteReference{endnote, id ? parse_u32_decimal(*id).value_or(0) : 0};
}

bool is_note_reference(std::string_view name) {
    return name == "footnoteReference" || name == "endnoteReference";
}

// Any type other than "page" or "column", and a missing one, gives a line break; only an attribute
// that cannot be read is an error.
DocxResult<DocxBreak> read_break(const StartTag& tag) {
    auto type = attr(tag, "w:type");
    if (!type) return docx_fail(std::move(type.error()));
    if (*type && **type == "page") return DocxBreak{BreakType::Page};
    if (*type && **type == "column") return DocxBreak{BreakType::Column};
    return DocxBreak{BreakType::Line};
}

} // namespace

// Content is appended in document order. Each branch for a start tag must consume the element
// through its end tag; otherwise the children would be taken for children of the run.
DocxResult<DocxRun> parse_run(Reader& reader, TextBoxSink& text_boxes) {
    DocxRun run;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "r")) return run;
        const std::string_view name = ev->local_name();
        // An empty element has no end tag to come, so this branch must not call skip_rest(), which
        // would swallow what follows the element.
        if (ev->kind == EventKind::Empty) {
            if (name == "tab") {
                run.content.emplace_back(DocxTab{});
            } else if (name == "cr") {
                // A carriage return within a run is a line break, as a word processor lays it.
                run.content.emplace_back(DocxBreak{BreakType::Line});
            } else if (name == "br") {
                auto br = read_break(ev->tag());
                if (!br) return docx_fail(std::move(br.error()));
                run.content.emplace_back(*br);
            } else if (is_note_reference(name)) {
                run.content.emplace_back(
                    read_note_reference(ev->tag(), name == "endnoteReference"));
            }
            continue;
        }
        if (ev->kind != EventKind::Start) continue;
        if (name == "t") {
            auto text = core::xml::read_element_text(reader);
            if (!text) return docx_fail(std::move(text.error()));
            // An empty w:t adds no content item.
            if (!text->empty()) run.content.emplace_back(DocxText{std::move(*text)});
        } else if (name == "br") {
            // The break type is in the attributes, so it is taken from the tag before skip_rest()
            // moves on to the end tag.
            auto br = read_break(ev->tag());
            if (!br) return docx_fail(std::move(br.error()));
            run.content.emplace_back(*br);
            if (auto s = skip_rest(reader); !s) return docx_fail(std::move(s.error()));
        } else if (name == "cr") {
            run.content.emplace_back(DocxBreak{BreakType::Line});
            if (auto s = skip_rest(reader); !s) return docx_fail(std::move(s.error()));
        } else if (is_note_reference(name)) {
            run.content.emplace_back(read_note_reference(ev->tag(), name == "endnoteReference"));
            if (auto s = skip_rest(reader); !s) return docx_fail(std::move(s.error()));
        } else if (name == "rPr") {
            auto rp = parse_run_properties(reader);
            if (!rp) return docx_fail(std::move(rp.error()));
            // The properties are replaced as a whole, so a second w:rPr does not merge with the
            // first.
            run.properties = std::move(*rp);
        } else if (name == "drawing") {
            auto d = parse_drawing(reader, &text_boxes);
            if (!d) return docx_fail(std::move(d.error()));
            // A drawing may parse without error and still give nothing to place in the run.
            if (*d) run.content.emplace_back(std::move(**d));
        } else if (name == "AlternateContent") {
            // This call and the one for "pict" are given the run itself and return no content to
            // append here; their result is checked only for an error.
            if (auto r = parse_run_alternate_content(reader, run, text_boxes); !r)
                return docx_fail(std::move(r.error()));
        } else if (name == "pict") {
            if (auto r = parse_vml_picture(reader, run, text_boxes); !r)
                return docx_fail(std::move(r.error()));
        } else if (auto s = skip_rest(reader); !s) {
            return docx_fail(std::move(s.error()));
        }
    }
}

// The link's own attributes are read from `start` before any event is pulled. The relationship id
// is stored as written and is not resolved here.
DocxResult<DocxHyperlink> parse_hyperlink(Reader& reader, const StartTag& start,
                                          TextBoxSink& text_boxes) {
    auto id = attr(start, "r:id");
    if (!id) return docx_fail(std::move(id.error()));
    auto anchor = attr(start, "w:anchor");
    if (!anchor) return docx_fail(std::move(anchor.error()));
    auto tooltip = attr(start, "w:tooltip");
    if (!tooltip) return docx_fail(std::move(tooltip.error()));

    DocxHyperlink link;
    // The anchor takes precedence: with r:id="rId4" and w:anchor="top" the target is Internal
    // "top" and the id is not kept. With neither, the target is Internal with an empty name.
    if (*anchor)
        link.target = {HyperlinkTarget::Kind::Internal, std::string(**anchor)};
    else if (*id)
        link.target = {HyperlinkTarget::Kind::External, std::string(**id)};
    else
        link.target = {HyperlinkTarget::Kind::Internal, {}};
    if (*tooltip) link.tooltip = decoded_text(**tooltip);

    // Runs inside wrappers (a field, a content control, a hyperlink inside the hyperlink) are
    // the link's runs.
    core::xml::WrapperWalk wrappers;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return link;
        if (ev->kind == EventKind::End) {
            // leave() has to run on every end tag to keep the walk in step with the wrappers
            // entered, so it stands first. The end tag of a nested hyperlink closes its wrapper
            // there and does not end the outer link.
            if (!wrappers.leave() && ev->local_name() == "hyperlink") return link;
            continue;
        }
        if (ev->kind != EventKind::Start) continue;
        if (ev->local_name() == "r") {
            auto run = parse_run(reader, text_boxes);
            if (!run) return docx_fail(std::move(run.error()));
            link.runs.push_back(std::move(*run));
        } else if (auto s = enter_or_skip(reader, wrappers, ev->local_name()); !s) {
            return docx_fail(std::move(s.error()));
        }
    }
}

DocxResult<DocxParagraph> parse_paragraph(Reader& reader, TextBoxSink& text_boxes) {
    DocxParagraph p;
    // Runs and hyperlinks inside wrappers (tracked insertions, fields, content controls, smart
    // tags, custom XML) are the paragraph's own.
    core::xml::WrapperWalk wrappers;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return p;
        if (ev->kind == EventKind::End) {
            // As in parse_hyperlink(), an end tag that closes an entered wrapper is used up by
            // leave(). End tags of runs, links and properties do not arrive here, since their
            // parsers have read them.
            if (!wrappers.leave() && ev->local_name() == "p") return p;
            continue;
        }
        // Elements without content, such as an empty w:r, add nothing to the paragraph.
        if (ev->kind != EventKind::Start) continue;
        const std::string_view name = ev->local_name();
        if (name == "r") {
            auto run = parse_run(reader, text_boxes);
            if (!run) return docx_fail(std::move(run.error()));
            p.content.emplace_back(std::move(*run));
        } else if (name == "hyperlink") {
            // The hyperlink parser needs the start tag as well as the reader, because the target
            // and tooltip are attributes.
            auto link = parse_hyperlink(reader, ev->tag(), text_boxes);
            if (!link) return docx_fail(std::move(link.error()));
            p.content.emplace_back(std::move(*link));
        } else if (name == "pPr") {
            auto pp = parse_paragraph_properties(reader);
            if (!pp) return docx_fail(std::move(pp.error()));
            p.properties = std::move(*pp);
        } else if (auto s = enter_or_skip(reader, wrappers, name); !s) {
            return docx_fail(std::move(s.error()));
        }
    }
}

} // namespace office_kiln::docx
