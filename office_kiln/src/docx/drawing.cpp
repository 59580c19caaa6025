/*
 * Reads w:drawing elements from a pull parser into DocxDrawing values. parse_drawing finds the
 * inline or anchor frame, parse_drawing_frame gathers its size, description and position, and
 * parse_graphic picks out the picture, chart or shape. The parsers share one reader: one that is
 * entered after a start tag reads on through the matching end tag, since anything left over would
 * be taken for the caller's content. Text box blocks go to the caller's sink, and the frame
 * records which of them are its own. Pictures and charts stay relationship ids here.
 */
#include "docx/drawing.hpp"

#include "core/turn.hpp"
#include "docx/values.hpp"
#include "util/text_lines.hpp"

namespace office_kiln::docx {

namespace {

// An empty element has no end tag, so calling skip_rest after one would swallow content of the
// parent. Branches that accept both start and empty tags finish with this call.
DocxResult<void> skip_if_start(Reader& reader, const Event& ev) {
    if (ev.kind != EventKind::Start) return {};
    return skip_rest(reader);
}

// Sizes are in EMU, 914400 to the inch. A missing attribute leaves the caller's value alone, while
// one that does not parse sets it to 0.
void parse_extent(const StartTag& tag, int64_t& cx, int64_t& cy) {
    if (auto v = attr_or_none(tag, "cx")) cx = parse_i64(*v).value_or(0);
    if (auto v = attr_or_none(tag, "cy")) cy = parse_i64(*v).value_or(0);
}

// Gives none when the element has no readable posOffset, for instance when it places the frame by
// alignment; such other children are skipped. The end name is a parameter because positionH and
// positionV share this loop.
DocxResult<std::optional<int64_t>> parse_position_offset(Reader& reader,
                                                         std::string_view end_name) {
    std::optional<int64_t> offset;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, end_name)) return offset;
        if (ev->kind != EventKind::Start) continue;
        if (ev->local_name() == "posOffset") {
            auto text = core::xml::read_element_text(reader);
            if (!text) return docx_fail(std::move(text.error()));
            // Element text may have white space around the number, so it is trimmed before
            // parsing. A number that does not parse keeps an earlier offset.
            if (auto v = parse_i64(pdf_kiln::util::trim_unicode(*text))) offset = *v;
        } else if (auto s = skip_rest(reader); !s) {
            return docx_fail(std::move(s.error()));
        }
    }
}

// pic:pic, after its start tag: the r:embed of its a:blip.
DocxResult<std::optional<std::string>> parse_picture(Reader& reader) {
    std::optional<std::string> id;
    // Counts open elements, with 1 for pic itself. For pic, blipFill, blip the depth goes to 2 at
    // blipFill, stays there over blip, returns to 1 at blipFill's end and reaches 0 at pic's end.
    size_t depth = 1;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        switch (ev->kind) {
        case EventKind::Eof: return id;
        case EventKind::Start:
        case EventKind::Empty:
            // blip is not counted, because skip_if_start consumes its end tag too; raising the
            // depth here would carry the loop past the end of pic. A blip without r:embed leaves
            // the id as it was.
            if (ev->local_name() == "blip") {
                auto embed = attr(ev->tag(), "r:embed");
                if (!embed) return docx_fail(std::move(embed.error()));
                if (*embed) id = std::string(**embed);
                if (auto s = skip_if_start(reader, *ev); !s) return docx_fail(std::move(s.error()));
            } else if (ev->kind == EventKind::Start) {
                ++depth;
            }
            break;
        case EventKind::End:
            if (--depth == 0) return id;
            break;
        default: break;
        }
    }
}

// Collects what spPr, ln and bodyPr contribute until parse_shape can build the result. An unset
// geometry means there is no shape to return; an unset colour means no readable one was given.
struct ShapeParts {
    std::optional<DocxShapeGeometry> geometry;
    std::optional<core::Rgb> fill, line_color;
    std::optional<int64_t> line_width;
    int32_t rot = 0, text_rot = 0;
    bool flip_v = false;
};

// An angle attribute brought within one full turn (60000ths of a degree); none when it does not
// read.
int32_t turn_attr(const StartTag& tag, std::string_view name) {
    // A missing or unreadable attribute counts as 0, which is no turn. 5400000 is 90 degrees.
    const auto v = attr_or_none(tag, name);
    if (!v) return 0;
    const auto n = parse_i64(*v);
    return n ? core::within_full_turn(*n) : 0;
}

// `ev` is the tag of ln itself, which may be empty; the width is an attribute and is read in both
// forms. A colour is stored just when a solid fill yields one, so a line with another kind of fill
// leaves line_color unset.
DocxResult<void> parse_line(Reader& reader, const Event& ev, ShapeParts& sp) {
    auto w = attr(ev.tag(), "w");
    if (!w) return docx_fail(std::move(w.error()));
    if (*w) {
        auto width = parse_i64(**w);
        // The width is in EMU, 12700 to the point. A width that is present but does not parse
        // clears an earlier one; a missing attribute does not.
        sp.line_width = width ? std::optional<int64_t>(*width) : std::nullopt;
    }
    // An empty ln has no children and no end tag, so the loop below would run on into its
    // siblings.
    if (ev.kind != EventKind::Start) return {};
    std::optional<core::Rgb> color;
    for (;;) {
        auto e = pull_event(reader);
        if (!e) return docx_fail(std::move(e.error()));
        if (e->kind == EventKind::Eof || is_end(*e, "ln")) break;
        if (e->kind != EventKind::Start) continue;
        if (e->local_name() == "solidFill") {
            auto c = parse_solid_fill(reader);
            if (!c) return docx_fail(std::move(c.error()));
            if (*c) color = *c;
        } else if (auto s = skip_rest(reader); !s) {
            return docx_fail(std::move(s.error()));
        }
    }
    if (color) sp.line_color = color;
    return {};
}

// Handles the direct children of spPr and consumes each one whole. That keeps the two fills apart:
// a solidFill inside ln is read by parse_line and becomes the line colour, never the shape's fill.
DocxResult<void> parse_shape_properties(Reader& reader, ShapeParts& sp) {
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "spPr")) return {};
        if (!is_start_or_empty(*ev)) continue;
        const std::string_view name = ev->local_name();
        // An empty solidFill has no colour inside and falls to the last branch, where nothing
        // needs skipping.
        if (name == "solidFill" && ev->kind == EventKind::Start) {
            auto c = parse_solid_fill(reader);
            if (!c) return docx_fail(std::move(c.error()));
            if (*c) sp.fill = *c;
        } else if (name == "prstGeom") {
            auto prst = attr(ev->tag(), "prst");
            if (!prst) return docx_fail(std::move(prst.error()));
            // A straight connector is treated as a line. Other presets leave the geometry as it
            // was, and if none was set parse_shape returns no shape.
            if (*prst && (**prst == "line" || **prst == "straightConnector1"))
                sp.geometry = DocxShapeGeometry::Line;
            else if (*prst && **prst == "rect")
                sp.geometry = DocxShapeGeometry::Rect;
            if (auto s = skip_if_start(reader, *ev); !s) return docx_fail(std::move(s.error()));
        } else if (name == "ln") {
            if (auto r = parse_line(reader, *ev, sp); !r) return docx_fail(std::move(r.error()));
        } else if (name == "xfrm") {
            // The children of xfrm are skipped, as the drawing's size comes from the frame's
            // extent element.
            sp.rot = turn_attr(ev->tag(), "rot");
            const auto flip = attr_or_none(ev->tag(), "flipV");
            // XML booleans may be written "1" or "true". A missing attribute equals neither and
            // gives false.
            sp.flip_v = flip == "1" || flip == "true";
            if (auto s = skip_if_start(reader, *ev); !s) return docx_fail(std::move(s.error()));
        } else if (auto s = skip_if_start(reader, *ev); !s) {
            return docx_fail(std::move(s.error()));
        }
    }
}

// wps:wsp, after its start tag: a shape when its preset geometry is a line or a rectangle.
DocxResult<std::optional<DocxShape>> parse_shape(Reader& reader, TextBoxSink* text_boxes) {
    ShapeParts sp;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "wsp")) break;
        // Tested before the check for start tags, because bodyPr may be an empty element whose
        // attribute still counts.
        if (is_start_or_empty(*ev) && ev->local_name() == "bodyPr") {
            sp.text_rot = core::vertical_text_turn(attr_or_none(ev->tag(), "vert"));
            if (auto s = skip_if_start(reader, *ev); !s) return docx_fail(std::move(s.error()));
            continue;
        }
        if (ev->kind != EventKind::Start) continue;
        if (ev->local_name() == "spPr") {
            if (auto r = parse_shape_properties(reader, sp); !r)
                return docx_fail(std::move(r.error()));
        } else if (auto s = skip_collecting_text_boxes(reader, text_boxes); !s) {
            return docx_fail(std::move(s.error()));
        }
    }
    // Text box blocks collected on the way stay in the sink even when no shape is returned, so
    // their text is kept.
    if (!sp.geometry) return std::optional<DocxShape>();
    return DocxShape{*sp.geometry, sp.fill,     sp.line_color, sp.line_width,
                     sp.rot,       sp.text_rot, sp.flip_v};
}

DocxResult<std::optional<DocxDrawing>> parse_drawing_frame(Reader& reader, bool is_inline,
                                                           std::string_view frame_name,
                                                           TextBoxSink* text_boxes) {
    DocxDrawing d;
    d.is_inline = is_inline;
    std::optional<std::string> image_id;
    std::optional<int64_t> h_offset, v_offset;
    // Offsets count from the page when relativeFrom is missing.
    DocxRelativeFrom h_from = DocxRelativeFrom::Page, v_from = DocxRelativeFrom::Page;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, frame_name)) break;
        if (!is_start_or_empty(*ev)) continue;
        const std::string_view name = ev->local_name();
        const bool start = ev->kind == EventKind::Start;
        if (name == "docPr") {
            auto descr = attr(ev->tag(), "descr");
            if (!descr) return docx_fail(std::move(descr.error()));
            if (*descr) d.description = decoded_text(**descr);
            if (auto s = skip_if_start(reader, *ev); !s) return docx_fail(std::move(s.error()));
        } else if (name == "extent") {
            parse_extent(ev->tag(), d.cx, d.cy);
            if (auto s = skip_if_start(reader, *ev); !s) return docx_fail(std::move(s.error()));
        } else if (!start) {
            // The elements above carry their data in attributes and may be empty. Those below are
            // read through their children, so an empty one has nothing to give and no end tag to
            // read up to.
            continue;
        } else if (name == "graphic") {
            // The sink may already hold blocks of earlier drawings, so its size is noted before
            // the graphic is read.
            const size_t first_box_block = text_boxes ? text_boxes->blocks.size() : 0;
            auto g = parse_graphic(reader, text_boxes);
            if (!g) return docx_fail(std::move(g.error()));
            // The range is half open and indexes the sink: with 2 blocks before and 3 added by
            // this graphic it is 2 to 5. It stays unset when the graphic adds none.
            if (text_boxes && text_boxes->blocks.size() > first_box_block)
                d.text_box_blocks.emplace(first_box_block, text_boxes->blocks.size());
            if (g->shape) d.shape = std::move(g->shape);
            if (g->image_rel_id) image_id = std::move(g->image_rel_id);
            if (g->chart_rel_id) d.chart_rel_id = std::move(*g->chart_rel_id);
        } else if (name == "positionH" || name == "positionV") {
            const bool horizontal = name == "positionH";
            auto from = attr(ev->tag(), "relativeFrom");
            if (!from) return docx_fail(std::move(from.error()));
            if (*from) (horizontal ? h_from : v_from) = parse_relative_from(**from);
            auto off = parse_position_offset(reader, horizontal ? "positionH" : "positionV");
            if (!off) return docx_fail(std::move(off.error()));
            (horizontal ? h_offset : v_offset) = *off;
        } else if (auto s = skip_rest(reader); !s) {
            return docx_fail(std::move(s.error()));
        }
    }
    // A frame without shape, picture or chart gives no drawing; blocks it put in the sink remain
    // there.
    if (!d.shape && !image_id && d.chart_rel_id.empty()) return std::optional<DocxDrawing>();
    // An inline frame gets no position even if it names offsets. For an anchored one a single
    // offset is enough and the other axis becomes 0; with neither, the position stays unset.
    if (!is_inline && (h_offset || v_offset))
        d.position =
            DocxDrawingPosition{h_offset.value_or(0), v_offset.value_or(0), h_from, v_from};
    // An empty id means that the drawing has no picture.
    d.image_rel_id = image_id.value_or(std::string());
    return std::optional<DocxDrawing>(std::move(d));
}

} // namespace

// Reads srgbClr colours; other colour elements are skipped and give none, which callers take as no
// colour to set. If several are readable, the last one counts.
DocxResult<std::optional<core::Rgb>> parse_solid_fill(Reader& reader) {
    std::optional<core::Rgb> color;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "solidFill")) return color;
        if (!is_start_or_empty(*ev)) continue;
        if (ev->local_name() == "srgbClr") {
            auto val = attr(ev->tag(), "val");
            if (!val) return docx_fail(std::move(val.error()));
            if (*val)
                if (auto rgb = parse_srgb_value(**val)) color = *rgb;
        }
        // Applies to srgbClr as well, so modifiers nested in it are passed over and the end test
        // sees solidFill's own end tag.
        if (auto s = skip_if_start(reader, *ev); !s) return docx_fail(std::move(s.error()));
    }
}

// Walks into graphicData and hands pic and wsp to their own parsers. From other elements with
// content just the text boxes are collected. Those results are stored when present, so a later
// element without one does not erase an earlier find.
DocxResult<DocxGraphic> parse_graphic(Reader& reader, TextBoxSink* text_boxes) {
    DocxGraphic g;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "graphic")) return g;
        // Tested before the check for start tags because the chart reference may be an empty
        // element. The id is matched by local name, whatever its prefix, and the first one found
        // is kept.
        if (is_start_or_empty(*ev) && ev->local_name() == "chart" && !g.chart_rel_id) {
            auto id = core::xml::get_attr_local_unescaped(ev->tag(), "id");
            if (!id) return docx_fail(std::move(id.error()));
            g.chart_rel_id = std::move(*id);
            if (auto s = skip_if_start(reader, *ev); !s) return docx_fail(std::move(s.error()));
            continue;
        }
        if (ev->kind != EventKind::Start) continue;
        const std::string_view name = ev->local_name();
        if (name == "graphicData") continue; // its children come through this loop
        if (name == "pic") {
            auto id = parse_picture(reader);
            if (!id) return docx_fail(std::move(id.error()));
            if (*id) g.image_rel_id = std::move(*id);
        } else if (name == "wsp") {
            auto shape = parse_shape(reader, text_boxes);
            if (!shape) return docx_fail(std::move(shape.error()));
            if (*shape) g.shape = std::move(*shape);
        } else if (auto s = skip_collecting_text_boxes(reader, text_boxes); !s) {
            return docx_fail(std::move(s.error()));
        }
    }
}

DocxResult<std::optional<DocxDrawing>> parse_drawing(Reader& reader, TextBoxSink* text_boxes) {
    std::optional<DocxDrawing> result;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "drawing")) return result;
        if (ev->kind != EventKind::Start) continue;
        const std::string_view name = ev->local_name();
        if (name == "anchor" || name == "inline") {
            const bool is_inline = name == "inline";
            auto frame =
                parse_drawing_frame(reader, is_inline, is_inline ? "inline" : "anchor", text_boxes);
            if (!frame) return docx_fail(std::move(frame.error()));
            // The last frame counts: one with nothing to draw also replaces an earlier result by
            // none.
            result = std::move(*frame);
        } else if (auto s = skip_rest(reader); !s) {
            return docx_fail(std::move(s.error()));
        }
    }
}

} // namespace office_kiln::docx
