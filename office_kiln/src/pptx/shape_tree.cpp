/*
 * Builds a slide's list of shapes by recursive descent over one shared event reader.
 * parse_shape_tree sends each shape element to parse_shape_element, which picks the parser for its
 * kind; groups come back to that dispatcher for their children, one level deeper. The parsers
 * share helpers for identity, transform and paint. A plain shape's style is applied last, once its
 * own colours are known, and a picture's bytes are looked up once its relationship id is known. An
 * error in one shape fails the whole tree.
 */
#include "pptx/shape_tree.hpp"

#include <fmt/format.h>

#include "core/turn.hpp"
#include "core/xml.hpp"
#include "pptx/graphic_frame.hpp"
#include "pptx/xml_read.hpp"
#include "util/text_lines.hpp"

namespace office_kiln::pptx {

namespace xml = core::xml;
using xml::EventKind;

namespace {

// Both the slide's tree and groups use this test to decide what to parse and what to pass over. A
// kind added here also needs its own branch in parse_shape_element.
bool is_shape_element(std::string_view local) {
    return local == "sp" || local == "pic" || local == "cxnSp" || local == "grpSp" ||
           local == "graphicFrame";
}

// The shape whose start tag (local name `local`, one of is_shape_element) was just read; a
// group found here sits at `group_depth`.
CoreResult<SlideShape> parse_shape_element(xml::Reader& reader, std::string_view local,
                                           const core::Relationships& rels,
                                           const SlideImageMap& images, uint32_t group_depth) {
    if (local == "sp") return parse_shape(reader, rels);
    if (local == "pic") return parse_picture(reader, images);
    if (local == "cxnSp") return parse_connector(reader);
    if (local == "grpSp") return parse_group_shape(reader, rels, images, group_depth);
    // Only graphicFrame is left, because callers test is_shape_element first; a name outside that
    // set would be read as a frame.
    return parse_graphic_frame(reader, rels);
}

// A missing id, or one that does not parse, becomes 0, so 0 does not tell an absent id from a
// written one. Only an attribute that cannot be read is an error.
CoreResult<uint32_t> read_id(const xml::StartTag& tag, std::string_view name) {
    auto v = xml::get_attr(tag, name);
    if (!v) return core_fail(std::move(v.error()));
    uint32_t id = 0;
    if (*v && !pdf_kiln::util::parse_u32(**v, id)) id = 0;
    return id;
}

// Missing and unparsable values both give 0, and negative ones are kept. It also serves the turn
// and the line width, so those fall back to 0 in the same way.
CoreResult<int64_t> read_coordinate(const xml::StartTag& tag, std::string_view name) {
    auto v = xml::get_attr(tag, name);
    if (!v) return core_fail(std::move(v.error()));
    if (!*v) return int64_t{0};
    return xml::parse_plain_i64(**v).value_or(0);
}

// The turn (rot, brought within one full turn) and mirroring (flipH, flipV) of an a:xfrm start
// tag; a value that does not read is no turn, no mirroring.
CoreResult<void> read_turn(const xml::StartTag& tag, ShapeTransform& t) {
    auto rot = read_coordinate(tag, "rot");
    if (!rot) return core_fail(std::move(rot.error()));
    t.rot = core::within_full_turn(*rot);
    // Each attribute name is paired with the address of the flag it sets, so both flips follow one
    // rule: "1" or "true" is on, a missing or different value is off.
    for (auto [name, flag] : {std::pair{"flipH", &t.flip_h}, std::pair{"flipV", &t.flip_v}}) {
        auto v = xml::get_attr(tag, name);
        if (!v) return core_fail(std::move(v.error()));
        *flag = *v && (**v == "1" || **v == "true");
    }
    return {};
}

// id, name and (when `with_descr`) descr of a cNvPr; each replaces what `nv` held.
CoreResult<void> read_cnvpr(const xml::StartTag& tag, NvProps& nv, bool with_descr) {
    auto id = read_id(tag, "id");
    if (!id) return core_fail(std::move(id.error()));
    auto name = xml::get_attr(tag, "name");
    if (!name) return core_fail(std::move(name.error()));
    nv.id = *id;
    nv.name = *name ? decoded_attr_text(**name) : std::string();
    // Without this flag nv.descr is left alone; parse_nv_props, used for connectors, groups and
    // graphic frames, reads no description.
    if (with_descr) {
        auto descr = xml::get_attr(tag, "descr");
        if (!descr) return core_fail(std::move(descr.error()));
        // Keeps an absent description apart from an empty one: descr="" gives an empty string, no
        // attribute gives no value, even if an earlier cNvPr had set one.
        nv.descr.reset();
        if (*descr) nv.descr = decoded_attr_text(**descr);
    }
    return {};
}

// The colours a shape's p:style refers to: the fill and outline (each when its reference's
// index is not 0) and its text's.
struct ShapeStyle {
    FillColor fill, line, font;
};

CoreResult<ShapeStyle> parse_shape_style(xml::Reader& reader) {
    ShapeStyle style;
    // Points at the colour that the reference now open fills in, and is null outside the three
    // references. For an lnRef with idx 1 holding a schemeClr, it points at style.line while the
    // schemeClr is taken and is null again after the lnRef end tag.
    FillColor* colour = nullptr;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return style;
        const std::string_view local = ev->local_name();
        if (ev->kind == EventKind::End) {
            if (local == "style") return style;
            if (local == "fillRef" || local == "lnRef" || local == "fontRef") colour = nullptr;
            continue;
        }
        if (ev->kind != EventKind::Start && ev->kind != EventKind::Empty) continue;
        if (local == "fillRef" || local == "lnRef" || local == "fontRef") {
            colour = nullptr;
            // An empty reference holds no colour and has no end tag, so the pointer must stay null
            // or later elements would be taken as its colour.
            if (ev->kind != EventKind::Start) continue;
            // The font reference is handled before the index test, so its colour counts whatever
            // its idx says.
            if (local == "fontRef") {
                colour = &style.font;
                continue;
            }
            // Index 0 refers to no fill or no line.
            auto idx = xml::get_attr(ev->tag(), "idx");
            // A reference with a missing or unreadable idx is treated like index 0 and its colour
            // is ignored, without failing the shape.
            if (!idx || !*idx || **idx == "0") continue;
            colour = local == "fillRef" ? &style.fill : &style.line;
        } else if (colour) {
            // Children of other references, such as effectRef, arrive while the pointer is null
            // and so change nothing.
            colour->take(*ev);
        }
    }
}

// The two targets form one colour, given either directly or by theme name. If either is set,
// neither is touched; filling only the empty one would leave a shape with its own RGB value and
// the style's theme colour at once.
void set_colour(std::optional<core::Rgb>& rgb, std::optional<core::SchemeColor>& scheme,
                const FillColor& from) {
    if (rgb || scheme) return;
    rgb = from.rgb;
    scheme = from.scheme;
}

// What the shape's own properties leave unsaid, its style gives.
void apply_shape_style(SlideShape::Shape& s, const ShapeStyle& style) {
    // An explicit a:noFill leaves both colour fields empty, just like a shape that says nothing,
    // so the flag is what keeps the style from painting it. The outline works the same way.
    if (!s.paint.no_fill) set_colour(s.paint.fill, s.paint.fill_scheme, style.fill);
    if (!s.paint.no_line) set_colour(s.paint.line, s.paint.line_scheme, style.line);
    // The font colour goes only to text runs that have no colour of their own; runs holding
    // something other than text are left as they are.
    if (!s.text_body || style.font.empty()) return;
    for (PptxParagraph& p : *s.text_body)
        for (PptxRun& run : p.runs)
            if (auto* t = std::get_if<PptxRun::Text>(&run.value))
                set_colour(t->color, t->color_scheme, style.font);
}

} // namespace

// Shapes are stored in the order in which they stand in the XML. read_children hands over the
// direct children of the tree, and returning false declines one.
CoreResult<std::vector<SlideShape>> parse_shape_tree(xml::Reader& reader,
                                                     const core::Relationships& rels,
                                                     const SlideImageMap& images) {
    std::vector<SlideShape> shapes;
    // The tree's own properties, content parts, extension lists and markup-compatibility
    // blocks with all their alternatives are passed over whole.
    auto r = xml::read_children(
        reader, "spTree", [&](std::string_view local, const xml::Event&) -> CoreResult<bool> {
            if (!is_shape_element(local)) return false;
            // Groups directly in the tree count as level 1, which is where the depth checked in
            // parse_group_shape starts.
            auto shape = parse_shape_element(reader, local, rels, images, 1);
            if (!shape) return core_fail(std::move(shape.error()));
            shapes.push_back(std::move(*shape));
            return true;
        });
    if (!r) return core_fail(std::move(r.error()));
    return shapes;
}

// Gathers the parts of a p:sp and combines them only after the last child. The style is kept aside
// until then because p:style stands before p:txBody, when there are no runs yet to colour.
CoreResult<SlideShape> parse_shape(xml::Reader& reader, const core::Relationships& rels) {
    SlideShape::Shape s;
    ShapeStyle style;
    auto r = xml::read_children(
        reader, "sp", [&](std::string_view local, const xml::Event&) -> CoreResult<bool> {
            if (local == "nvSpPr") {
                auto nv = parse_nv_shape_props(reader);
                if (!nv) return core_fail(std::move(nv.error()));
                s.id = nv->id;
                s.name = std::move(nv->name);
                s.descr = std::move(nv->descr);
                s.placeholder = std::move(nv->placeholder);
            } else if (local == "spPr") {
                // Passing the paint makes parse_shape_props collect fill and outline as well;
                // pictures and connectors call it for the transform alone.
                auto xfrm = parse_shape_props(reader, "spPr", &s.paint);
                if (!xfrm) return core_fail(std::move(xfrm.error()));
                s.xfrm = *xfrm;
            } else if (local == "style") {
                auto st = parse_shape_style(reader);
                if (!st) return core_fail(std::move(st.error()));
                style = std::move(*st);
            } else if (local == "txBody") {
                LevelStyles own{};
                auto body = parse_text_body(reader, rels, &s.text_rot, &own);
                if (!body) return core_fail(std::move(body.error()));
                s.text_body = std::move(*body);
                // The text body's own level styles are kept only for a placeholder, and only when
                // they differ from the default, so an empty list_style means there is nothing of
                // its own to apply. The test needs nvSpPr to have been read already, which the
                // element order of p:sp provides.
                if (s.placeholder && own != LevelStyles{})
                    s.list_style.assign(own.begin(), own.end());
            } else {
                return false;
            }
            return true;
        });
    if (!r) return core_fail(std::move(r.error()));
    apply_shape_style(s, style);
    return SlideShape{std::move(s)};
}

// Walks the identity block, stepping into nvPr and skipping the content of its other elements.
// Because skip_element consumes their end tags, the loop meets few end tags besides nvPr and
// nvSpPr, and only the latter finishes it.
CoreResult<NvProps> parse_nv_shape_props(xml::Reader& reader) {
    NvProps nv;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return nv;
        const std::string_view local = ev->local_name();
        if (ev->kind == EventKind::End) {
            if (local == "nvSpPr") return nv;
            continue;
        }
        // Empty elements are dealt with apart from start tags because there is no content to skip;
        // they must not reach the skip_element call below.
        if (ev->kind == EventKind::Empty) {
            if (local == "cNvPr") {
                if (auto r = read_cnvpr(ev->tag(), nv, true); !r)
                    return core_fail(std::move(r.error()));
            } else if (local == "ph") {
                const xml::StartTag tag = ev->tag();
                auto type = xml::get_attr(tag, "type");
                if (!type) return core_fail(std::move(type.error()));
                auto idx = xml::get_attr(tag, "idx");
                if (!idx) return core_fail(std::move(idx.error()));
                Placeholder ph;
                if (*type) ph.ph_type = std::string(**type);
                uint32_t n = 0;
                // An idx that is missing or does not parse leaves ph.idx as Placeholder sets it
                // up, so it is not confused with a written 0 by way of n.
                if (*idx && pdf_kiln::util::parse_u32(**idx, n)) ph.idx = n;
                nv.placeholder = std::move(ph);
            }
            continue;
        }
        if (ev->kind != EventKind::Start) continue;
        if (local == "nvPr") continue; // its children arrive as further events
        if (local == "cNvPr") {
            // Its hyperlinks and extensions are not read.
            if (auto r = read_cnvpr(ev->tag(), nv, true); !r)
                return core_fail(std::move(r.error()));
        }
        // Also runs for a cNvPr whose attributes were just read, which passes over its children.
        if (auto r = xml::skip_element(reader); !r) return core_fail(std::move(r.error()));
    }
}

// Reads straight through nested elements instead of skipping them, and stops only at the nvPicPr
// end tag or the end of input. Should cNvPr occur twice, the later one replaces the earlier.
CoreResult<NvProps> parse_nv_picture_props(xml::Reader& reader) {
    NvProps nv;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return nv;
        const std::string_view local = ev->local_name();
        if (ev->kind == EventKind::End && local == "nvPicPr") return nv;
        if ((ev->kind == EventKind::Start || ev->kind == EventKind::Empty) && local == "cNvPr") {
            if (auto r = read_cnvpr(ev->tag(), nv, true); !r)
                return core_fail(std::move(r.error()));
        }
    }
}

// The caller names the enclosing element, whose end tag stops the loop; a wrong name would make it
// read on into the shape's other children.
CoreResult<NvProps> parse_nv_props(xml::Reader& reader, std::string_view element) {
    NvProps nv;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return nv;
        const std::string_view local = ev->local_name();
        if (ev->kind == EventKind::End && local == element) return nv;
        if ((ev->kind == EventKind::Start || ev->kind == EventKind::Empty) && local == "cNvPr") {
            if (auto r = read_cnvpr(ev->tag(), nv, false); !r)
                return core_fail(std::move(r.error()));
        }
    }
}

CoreResult<std::optional<ShapeTransform>>
parse_shape_props(xml::Reader& reader, std::string_view element, ShapePaint* paint,
                  std::optional<ShapeTransform>* child_frame) {
    std::optional<ShapeTransform> xfrm;
    // Depth below the properties element, and which colour a solidFill there sets: the
    // shape's fill (a direct child) or its outline's (a child of a:ln).
    uint32_t depth = 0;
    // Tells a:ln from other children with fills inside: at depth 2 a solidFill sets the outline
    // colour only while this is true.
    bool in_line = false;
    FillColor fill, line;
    FillColor* colour = nullptr;
    // Does nothing without a paint. Only a positive width is stored, so w="12700" gives 12700,
    // while a missing, unparsable or zero width leaves the value that was there.
    auto line_width = [&](const xml::Event& ev) -> CoreResult<void> {
        if (!paint) return {};
        auto w = read_coordinate(ev.tag(), "w");
        if (!w) return core_fail(std::move(w.error()));
        if (*w > 0) paint->line_width = *w;
        return {};
    };
    // Colours collect in locals and reach the paint only here, at the end tag or the end of input;
    // the no-fill and no-line flags and the width are written as they are met.
    auto done = [&] {
        if (paint) {
            paint->fill = fill.rgb;
            paint->fill_scheme = std::move(fill.scheme);
            paint->line = line.rgb;
            paint->line_scheme = std::move(line.scheme);
        }
        return xfrm;
    };
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return done();
        const std::string_view local = ev->local_name();
        if (ev->kind == EventKind::End) {
            if (depth == 0) {
                if (local == element) return done();
                continue;
            }
            // Undoes the step made at the matching start tag. For ln > solidFill > srgbClr the
            // depth goes 1, 2, stays 2 on an empty srgbClr, and returns to 1 and 0, where the
            // outline is left.
            --depth;
            if (local == "solidFill") colour = nullptr;
            if (local == "ln" && depth == 0) in_line = false;
            continue;
        }
        if (ev->kind == EventKind::Empty) {
            // Empty elements do not raise the depth, so a direct child is seen here at 0 and a
            // child of a:ln at 1. In the start tag branch below the depth has already been raised,
            // and the same positions are 1 and 2.
            if (depth == 0 && local == "ln") {
                if (auto r = line_width(*ev); !r) return core_fail(std::move(r.error()));
            } else if (paint && local == "noFill" && depth == 0) {
                paint->no_fill = true;
            } else if (paint && local == "noFill" && depth == 1 && in_line) {
                paint->no_line = true;
            } else if (colour) {
                colour->take(*ev);
            }
            continue;
        }
        if (ev->kind != EventKind::Start) continue;
        // Geometry and effects are read through, not skipped.
        if (depth == 0 && local == "xfrm") {
            ShapeTransform turn;
            // The turn and flips are attributes of the a:xfrm tag, while parse_xfrm sees only its
            // children, so they are read before the reader moves on.
            if (auto r = read_turn(ev->tag(), turn); !r) return core_fail(std::move(r.error()));
            auto t = parse_xfrm(reader, child_frame);
            if (!t) return core_fail(std::move(t.error()));
            xfrm = *t;
            // parse_xfrm returns a fresh transform, so the turn has to be copied in after the
            // assignment or it would be overwritten.
            xfrm->rot = turn.rot;
            xfrm->flip_h = turn.flip_h;
            xfrm->flip_v = turn.flip_v;
            // parse_xfrm has consumed the element's end tag, so the depth must not be raised for
            // it.
            continue;
        }
        ++depth;
        // Tested after the depth has been raised, since end tags lower it whether or not a paint
        // is wanted. Without a paint the colour pointer stays null.
        if (!paint) continue;
        if (depth == 1 && local == "ln") {
            in_line = true;
            if (auto r = line_width(*ev); !r) return core_fail(std::move(r.error()));
        } else if (local == "solidFill" && depth == 1) {
            colour = &fill;
        } else if (local == "solidFill" && depth == 2 && in_line) {
            colour = &line;
        } else if (colour) {
            colour->take(*ev);
        }
    }
}

// A group's own fill and outline are not collected; what it adds over a plain shape is the frame
// in which its children are placed.
CoreResult<std::optional<ShapeTransform>>
parse_group_shape_props(xml::Reader& reader, std::optional<ShapeTransform>* child_frame) {
    return parse_shape_props(reader, "grpSpPr", nullptr, child_frame);
}

CoreResult<ShapeTransform> parse_xfrm(xml::Reader& reader,
                                      std::optional<ShapeTransform>* child_frame) {
    ShapeTransform t;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || ev->kind == EventKind::End) return t;
        if (ev->kind != EventKind::Start && ev->kind != EventKind::Empty) continue;
        const std::string_view local = ev->local_name();
        // The child frame's elements count only when the caller asked for that frame; otherwise
        // chOff and chExt are ignored like unknown elements.
        const bool child = child_frame && (local == "chOff" || local == "chExt");
        const bool off = local == "off" || local == "chOff";
        if (!child && local != "off" && local != "ext") continue;
        auto a = read_coordinate(ev->tag(), off ? "x" : "cx");
        if (!a) return core_fail(std::move(a.error()));
        auto b = read_coordinate(ev->tag(), off ? "y" : "cy");
        if (!b) return core_fail(std::move(b.error()));
        // Created on the first chOff or chExt, so a group with neither leaves it unset. The second
        // of the two finds it there and adds to it: chOff 10, 20 and then chExt 200, 100 give x
        // 10, y 20, cx 200, cy 100.
        if (child && !*child_frame) child_frame->emplace();
        ShapeTransform& into = child ? **child_frame : t;
        (off ? into.x : into.cx) = *a;
        (off ? into.y : into.cy) = *b;
    }
}

CoreResult<SlideShape> parse_picture(xml::Reader& reader, const SlideImageMap& images) {
    SlideShape::Picture pic;
    auto r = xml::read_children(reader, "pic",
                                [&](std::string_view local, const xml::Event&) -> CoreResult<bool> {
                                    if (local == "nvPicPr") {
                                        auto nv = parse_nv_picture_props(reader);
                                        if (!nv) return core_fail(std::move(nv.error()));
                                        pic.id = nv->id;
                                        pic.name = std::move(nv->name);
                                        pic.descr = std::move(nv->descr);
                                    } else if (local == "blipFill") {
                                        auto embed = parse_blip_fill(reader);
                                        if (!embed) return core_fail(std::move(embed.error()));
                                        pic.embed_id = std::move(*embed);
                                    } else if (local == "spPr") {
                                        auto xfrm = parse_shape_props(reader);
                                        if (!xfrm) return core_fail(std::move(xfrm.error()));
                                        pic.xfrm = *xfrm;
                                    } else {
                                        return false;
                                    }
                                    return true;
                                });
    if (!r) return core_fail(std::move(r.error()));
    // A picture whose id is missing from the map is still returned with its name, position and
    // embed_id, just without image data.
    if (pic.embed_id) {
        if (auto it = images.find(*pic.embed_id); it != images.end()) {
            pic.image_data = it->second.data; // shared, not copied
            pic.image_ext = it->second.ext;
        }
    }
    return SlideShape{std::move(pic)};
}

CoreResult<std::optional<std::string>> parse_blip_fill(xml::Reader& reader) {
    std::optional<std::string> embed;
    // Depth 1 is the blipFill itself, whose end tag finishes the read. A blip with children raises
    // it to 2, so the end tags inside do not stop the loop early.
    int64_t depth = 1;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        switch (ev->kind) {
        case EventKind::Eof: return embed;
        case EventKind::Start:
        case EventKind::Empty:
            // The first blip that carries an embed id wins; one without it leaves the search open.
            // The rest is still read so that the caller resumes after blipFill.
            if (!embed && ev->local_name() == "blip") {
                auto v = xml::find_embed_attr(ev->tag());
                if (!v) return core_fail(std::move(v.error()));
                embed = std::move(*v);
            }
            if (ev->kind == EventKind::Start) ++depth;
            break;
        case EventKind::End:
            if (depth == 1) return embed;
            --depth;
            break;
        default: break;
        }
    }
}

// Keeps a connector's id, name and transform; its p:style, like other children, is declined by the
// callback.
CoreResult<SlideShape> parse_connector(xml::Reader& reader) {
    SlideShape::Connector c;
    auto r = xml::read_children(reader, "cxnSp",
                                [&](std::string_view local, const xml::Event&) -> CoreResult<bool> {
                                    if (local == "nvCxnSpPr") {
                                        auto nv = parse_nv_props(reader, "nvCxnSpPr");
                                        if (!nv) return core_fail(std::move(nv.error()));
                                        c.id = nv->id;
                                        c.name = std::move(nv->name);
                                    } else if (local == "spPr") {
                                        auto xfrm = parse_shape_props(reader);
                                        if (!xfrm) return core_fail(std::move(xfrm.error()));
                                        c.xfrm = *xfrm;
                                    } else {
                                        return false;
                                    }
                                    return true;
                                });
    if (!r) return core_fail(std::move(r.error()));
    return SlideShape{std::move(c)};
}

CoreResult<SlideShape> parse_group_shape(xml::Reader& reader, const core::Relationships& rels,
                                         const SlideImageMap& images, uint32_t depth) {
    // Checked before anything is read. Groups recurse through parse_shape_element, so this bounds
    // the call stack: a group at level kMaxGroupDepth is accepted, one inside it fails, and that
    // error ends the parse of the whole tree.
    if (depth > kMaxGroupDepth)
        return core_fail(CoreError::limit_exceeded(fmt::format(
            "too deeply nested: shape groups nested more than {} levels deep", kMaxGroupDepth)));
    SlideShape::Group g;
    auto r = xml::read_children(
        reader, "grpSp", [&](std::string_view local, const xml::Event&) -> CoreResult<bool> {
            if (local == "nvGrpSpPr") {
                auto nv = parse_nv_props(reader, "nvGrpSpPr");
                if (!nv) return core_fail(std::move(nv.error()));
                g.id = nv->id;
                g.name = std::move(nv->name);
            } else if (local == "grpSpPr") {
                // The child frame is stored beside the group's own transform and the children keep
                // their coordinates as written; nothing is mapped into slide coordinates here.
                auto xfrm = parse_group_shape_props(reader, &g.child_frame);
                if (!xfrm) return core_fail(std::move(xfrm.error()));
                g.xfrm = *xfrm;
            } else if (is_shape_element(local)) {
                // A child group is checked at one level more than this one, while the other kinds
                // ignore the depth.
                auto child = parse_shape_element(reader, local, rels, images, depth + 1);
                if (!child) return core_fail(std::move(child.error()));
                g.children.push_back(std::move(*child));
            } else {
                return false;
            }
            return true;
        });
    if (!r) return core_fail(std::move(r.error()));
    return SlideShape{std::move(g)};
}

} // namespace office_kiln::pptx
