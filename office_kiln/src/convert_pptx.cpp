#include "convert_pptx.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "core/turn.hpp"
#include "pptx/shape_tree.hpp"
#include "util/utf8.hpp"

namespace office_kiln {

namespace {

using namespace office_kiln::pptx;

bool is_title_placeholder(const SlideShape::Shape& s) {
    if (!s.placeholder || !s.placeholder->ph_type) return false;
    return *s.placeholder->ph_type == "ctrTitle" || *s.placeholder->ph_type == "title";
}

std::optional<Alignment> map_alignment(const std::optional<SlideAlignment>& a) {
    if (!a) return std::nullopt;
    return static_cast<Alignment>(static_cast<uint8_t>(*a));
}

// The first title placeholder with text, groups searched in order.
const SlideShape::Shape* title_walk(const std::vector<SlideShape>& shapes, uint32_t depth) {
    for (const SlideShape& shape : shapes) {
        if (const auto* s = std::get_if<SlideShape::Shape>(&shape.value)) {
            if (!is_title_placeholder(*s) || !s->text_body) continue;
            if (text_body_plain_text(*s->text_body).empty()) continue;
            return s;
        }
        if (const auto* g = std::get_if<SlideShape::Group>(&shape.value)) {
            if (depth > pptx::kMaxGroupDepth) continue;
            if (const auto* t = title_walk(g->children, depth + 1)) return t;
        }
    }
    return nullptr;
}

std::optional<Alignment> title_alignment(const SlideShape::Shape& s) {
    if (!s.text_body || s.text_body->empty()) return std::nullopt;
    return map_alignment(s.text_body->front().alignment);
}

// The size of the title's first sized run, in half points.
std::optional<uint32_t> title_size(const SlideShape::Shape& s) {
    if (s.text_body)
        for (const PptxParagraph& p : *s.text_body)
            for (const PptxRun& run : p.runs)
                if (const auto* t = std::get_if<PptxRun::Text>(&run.value); t && t->size)
                    return std::max<uint32_t>(1, *t->size / 50);
    return std::nullopt;
}

// The title's first run with text, whose weight, slant and colour the title is shown in.
const PptxRun::Text* title_first_run(const SlideShape::Shape& s) {
    if (s.text_body)
        for (const PptxParagraph& p : *s.text_body)
            for (const PptxRun& run : p.runs)
                if (const auto* t = std::get_if<PptxRun::Text>(&run.value); t && !t->text.empty())
                    return t;
    return nullptr;
}

// The face of the title's first run that names one.
std::optional<std::string> title_font(const SlideShape::Shape& s) {
    if (s.text_body)
        for (const PptxParagraph& p : *s.text_body)
            for (const PptxRun& run : p.runs)
                if (const auto* t = std::get_if<PptxRun::Text>(&run.value); t && t->latin_font)
                    return t->latin_font;
    return std::nullopt;
}

// Where the title stands on its slide (`xfrm`, its groups' frames applied), when it says (EMU
// to twips, kept within range).
std::optional<FramePosition> title_frame(const std::optional<ShapeTransform>& xfrm) {
    if (!xfrm || xfrm->cx <= 0 || xfrm->cy <= 0) return std::nullopt;
    auto twips = [](int64_t emu) {
        return static_cast<int32_t>(std::clamp<int64_t>(emu / 635, INT32_MIN, INT32_MAX));
    };
    return FramePosition{twips(xfrm->x), twips(xfrm->y), twips(xfrm->cx), twips(xfrm->cy)};
}

using Placed = std::pair<std::optional<ShapeTransform>, const SlideShape*>;

// Whether a shape turned by `rot` lies across its group's axes: turned nearer a quarter turn
// than a half (from 45 degrees up to 135, and from 225 up to 315).
bool lies_across(int32_t rot) {
    const int32_t at = core::within_full_turn(rot);
    return (at >= core::kQuarterTurn / 2 && at < 3 * core::kQuarterTurn / 2) ||
           (at >= 5 * core::kQuarterTurn / 2 && at < 7 * core::kQuarterTurn / 2);
}

// Where a group's shapes stand on the slide. A group is placed as any shape in its own group is,
// and its child frame is then laid onto that box: a child's centre is scaled and moved onto the
// box, mirrored and turned about the box's centre as the group is. A child's size grows with the
// group's scale in its own frame: a child lying across the group's axes takes the group's height
// scale for its width and its width scale for its height, as PowerPoint and LibreOffice draw a
// turned shape in a group stretched more one way than the other. A mirroring group turns its
// children the other way.
struct GroupFrame {
    // A box on the slide: its centre, its size before turning, its turn and mirroring.
    struct Box {
        double x = 0, y = 0, w = 0, h = 0;
        int64_t turn = 0;
        bool flip_h = false, flip_v = false;
    };

    bool slide = true; // the slide's own frame: shapes stand as given
    Box box;           // the group's box on the slide
    // The child frame's top left, and how long one of its units is on the slide across and down.
    double ox = 0, oy = 0, sx = 1, sy = 1;

    Box on_slide(const ShapeTransform& t) const {
        const double mx = double(t.x) + double(t.cx) / 2, my = double(t.y) + double(t.cy) / 2;
        if (slide) return Box{mx, my, double(t.cx), double(t.cy), t.rot, t.flip_h, t.flip_v};
        const bool across = lies_across(t.rot);
        const double w = double(t.cx) * (across ? sy : sx), h = double(t.cy) * (across ? sx : sy);
        // From the group's centre, before it mirrors and turns.
        double dx = (mx - ox) * sx - box.w / 2, dy = (my - oy) * sy - box.h / 2;
        if (box.flip_h) dx = -dx;
        if (box.flip_v) dy = -dy;
        // Clockwise, as y runs down the slide.
        const double radians = double(box.turn) / 60000.0 * std::numbers::pi / 180.0;
        double cs = std::cos(radians), sn = std::sin(radians);
        if (box.turn % core::kQuarterTurn == 0) cs = std::round(cs), sn = std::round(sn);
        const int64_t own = box.flip_h != box.flip_v ? -int64_t(t.rot) : int64_t(t.rot);
        return Box{box.x + dx * cs - dy * sn,
                   box.y + dx * sn + dy * cs,
                   w,
                   h,
                   core::within_full_turn(own + box.turn),
                   t.flip_h != box.flip_h,
                   t.flip_v != box.flip_v};
    }

    ShapeTransform place(const ShapeTransform& t) const {
        if (slide) return t;
        // Coordinates are kept far inside what a 64-bit integer holds.
        auto emu = [](double v) {
            // Scales multiplied through many groups may end beyond any number.
            if (std::isnan(v)) return int64_t{0};
            return static_cast<int64_t>(std::llround(std::clamp(v, -1e15, 1e15)));
        };
        const Box b = on_slide(t);
        return ShapeTransform{emu(b.x - b.w / 2), emu(b.y - b.h / 2), emu(b.w), emu(b.h),
                              int32_t(b.turn),    b.flip_h,           b.flip_v};
    }

    // The frame of `g`'s children: its child frame laid onto its box as placed here. A group that
    // gives no child frame (or an empty one) keeps its children's coordinates as its own.
    GroupFrame inside(const SlideShape::Group& g) const {
        if (!g.xfrm) return *this;
        GroupFrame out;
        out.slide = false;
        out.box = on_slide(*g.xfrm);
        const ShapeTransform& own = *g.xfrm;
        const ShapeTransform& frame = g.child_frame ? *g.child_frame : own;
        auto scale = [](double placed, int64_t frame, int64_t own) {
            if (frame > 0) return placed / double(frame);
            return own > 0 ? placed / double(own) : 1.0;
        };
        out.sx = scale(out.box.w, frame.cx, own.cx);
        out.sy = scale(out.box.h, frame.cy, own.cy);
        out.ox = double(frame.x);
        out.oy = double(frame.y);
        return out;
    }
};

void collect_slide_shapes(const std::vector<SlideShape>& shapes, std::vector<Placed>& out,
                          uint32_t depth, const GroupFrame& frame) {
    for (const SlideShape& shape : shapes) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, SlideShape::Group>) {
                    // The reader nests groups no deeper than this, and the IR holds the
                    // shapes side by side, so everything the reader kept is collected.
                    if (depth <= pptx::kMaxGroupDepth)
                        collect_slide_shapes(v.children, out, depth + 1, frame.inside(v));
                } else if constexpr (!std::is_same_v<T, SlideShape::Connector>) {
                    std::optional<ShapeTransform> placed;
                    if (v.xfrm) placed = frame.place(*v.xfrm);
                    out.emplace_back(placed, &shape);
                }
            },
            shape.value);
    }
}

void place_shape_elements(Elements& out, const std::optional<ShapeTransform>& xfrm,
                          Elements elements, int32_t body_rot = 0) {
    if (xfrm && xfrm->cx > 0 && xfrm->cy > 0) {
        IrTextBox box;
        box.content = std::move(elements);
        box.x_emu = xfrm->x;
        box.y_emu = xfrm->y;
        box.width_emu = static_cast<uint64_t>(xfrm->cx);
        box.height_emu = static_cast<uint64_t>(xfrm->cy);
        box.rotation = xfrm->rot;
        box.text_rotation = core::shape_text_turn(xfrm->flip_v, body_rot);
        out.push_back(make_element(std::move(box)));
    } else {
        append_elements(out, elements);
    }
}

std::optional<ImageFormat> image_format(const std::optional<std::string>& ext) {
    if (!ext) return std::nullopt;
    const std::string& e = *ext;
    if (e == "png") return ImageFormat::Png;
    if (e == "jpg" || e == "jpeg") return ImageFormat::Jpeg;
    if (e == "gif") return ImageFormat::Gif;
    if (e == "tif" || e == "tiff") return ImageFormat::Tiff;
    if (e == "bmp") return ImageFormat::Bmp;
    if (e == "emf") return ImageFormat::Emf;
    if (e == "wmf") return ImageFormat::Wmf;
    return std::nullopt;
}

IrTable slide_table_to_ir(const SlideTable& t) {
    IrTable table;
    for (size_t r = 0; r < t.rows.size(); ++r) {
        IrTableRow row;
        row.is_header = r == 0;
        for (const SlideTableCell& c : t.rows[r]) {
            if (c.h_merge || c.v_merge) continue;
            IrTableCell cell;
            if (c.text_body)
                for (const PptxParagraph& p : *c.text_body) {
                    auto content = slide_runs_to_inline(p.runs);
                    if (content.empty()) continue;
                    IrParagraph para;
                    para.content = std::move(content);
                    para.alignment = map_alignment(p.alignment);
                    cell.content.push_back(make_element(std::move(para)));
                }
            cell.col_span = c.grid_span;
            cell.row_span = c.row_span;
            if (c.fill) cell.background_color = RgbColor{c.fill->r, c.fill->g, c.fill->b};
            row.cells.push_back(std::move(cell));
        }
        table.rows.push_back(std::move(row));
    }
    return table;
}

std::optional<int32_t> emu_to_twips(const std::optional<int32_t>& emu) {
    if (!emu) return std::nullopt;
    return *emu / 635;
}

// Whether a paragraph shows a bullet: it has one, its own or its list style's, and text for it
// to mark.
bool shows_bullet(const PptxParagraph& p) {
    if (!p.bullet || p.bullet->empty()) return false;
    return std::any_of(p.runs.begin(), p.runs.end(), [](const PptxRun& run) {
        if (const auto* t = std::get_if<PptxRun::Text>(&run.value)) return !t->text.empty();
        if (const auto* f = std::get_if<PptxRun::Field>(&run.value)) return !f->text.empty();
        return false;
    });
}

FlatListItem list_item(const PptxParagraph& p) {
    FlatListItem item{static_cast<uint8_t>(p.level), slide_runs_to_inline(p.runs), p.rtl,
                      emu_to_twips(p.margin_start), emu_to_twips(p.first_indent),
                      map_alignment(p.alignment)};
    return item;
}

// Each list of `list` (nested `depth` deep) is marked as `givers[depth]` is: the first of the
// items of its level, or of the nearest level above, in the colour of its first run.
void mark_list(IrList& list, const std::vector<const PptxParagraph*>& givers, size_t depth) {
    if (depth >= givers.size()) return;
    if (const PptxParagraph* giver = givers[depth]) {
        size_t pos = 0;
        list.marker = pdf_kiln::util::next_code_point(*giver->bullet, pos);
        for (const PptxRun& run : giver->runs)
            if (const auto* t = std::get_if<PptxRun::Text>(&run.value); t && !t->text.empty()) {
                if (t->color) list.marker_color = RgbColor{t->color->r, t->color->g, t->color->b};
                break;
            }
    }
    if (depth >= kMaxIrDepth) return;
    for (IrListItem& item : list.items)
        if (item.nested) mark_list(*item.nested, givers, depth + 1);
}

// Paragraphs that all show bullets, as one list nested by their levels.
IrList bulleted_list(std::span<const PptxParagraph> paragraphs) {
    std::vector<FlatListItem> items;
    uint32_t base = UINT32_MAX;
    for (const PptxParagraph& p : paragraphs) {
        items.push_back(list_item(p));
        base = std::min(base, p.level);
    }
    const uint8_t from = static_cast<uint8_t>(std::min<uint32_t>(base, UINT8_MAX));
    IrList list = build_nested_list(std::move(items), false, from);
    // The paragraph each depth's lists take their mark from, found once per depth rather
    // than once per list.
    std::vector<const PptxParagraph*> givers(kMaxIrDepth + 1, nullptr);
    for (size_t depth = 0; depth < givers.size(); ++depth) {
        const uint32_t level = from + static_cast<uint32_t>(depth);
        for (const PptxParagraph& p : paragraphs)
            if (p.level <= level && (!givers[depth] || p.level > givers[depth]->level))
                givers[depth] = &p;
    }
    mark_list(list, givers, 0);
    return list;
}

void text_shape_to_ir(const SlideShape::Shape& s, const std::optional<ShapeTransform>& xfrm,
                      Elements& out) {
    if (is_title_placeholder(s) || !s.text_body) return;
    const TextBody& body = *s.text_body;
    // A body that says nothing of bullets, nor do its list styles, is a list when its
    // paragraphs stand at several levels; one that does shows them where they are said.
    const bool says_bullets =
        std::any_of(body.begin(), body.end(), [](const PptxParagraph& p) { return p.bullet; });
    const bool list_mode =
        !says_bullets &&
        std::any_of(body.begin(), body.end(), [](const PptxParagraph& p) { return p.level != 0; });
    Elements elements;
    if (list_mode) {
        std::vector<FlatListItem> items;
        for (const PptxParagraph& p : body) items.push_back(list_item(p));
        elements.push_back(make_element(build_nested_list(std::move(items), false, 0)));
    } else {
        for (size_t i = 0; i < body.size();) {
            if (shows_bullet(body[i])) {
                size_t end = i + 1;
                while (end < body.size() && shows_bullet(body[end])) ++end;
                elements.push_back(make_element(
                    bulleted_list(std::span<const PptxParagraph>(body).subspan(i, end - i))));
                i = end;
                continue;
            }
            const PptxParagraph& p = body[i++];
            IrParagraph para;
            para.content = slide_runs_to_inline(p.runs);
            // A slide names the sides as they print; the paragraph's direction orders its
            // lines.
            para.alignment = map_alignment(p.alignment);
            para.right_to_left = p.rtl;
            // A slide measures a paragraph's margin from the side its lines start at.
            (p.rtl ? para.indent_right_twips : para.indent_left_twips) =
                emu_to_twips(p.margin_start);
            para.first_line_indent_twips = emu_to_twips(p.first_indent);
            // A slide's paragraph that names no side stands at the left, whichever way it runs.
            if (p.rtl && !para.alignment) para.alignment = Alignment::Left;
            if (p.space_before)
                para.space_before_twips = *p.space_before / 5;
            else if (para.content.empty())
                continue;
            elements.push_back(make_element(std::move(para)));
        }
        if (elements.empty()) return;
    }
    place_shape_elements(out, xfrm, std::move(elements), s.text_rot);
}

// Whether a shape's own properties paint anything where it stands.
bool paints(const SlideShape::Shape& s, const std::optional<ShapeTransform>& xfrm) {
    return (s.paint.fill || s.paint.line) && xfrm && xfrm->cx > 0 && xfrm->cy > 0;
}

// The fill and outline a shape's own properties paint, drawn under its text (or, for the shape
// the slide's title goes down on, under the title).
void shape_paint_to_ir(const SlideShape::Shape& s, const std::optional<ShapeTransform>& xfrm,
                       Elements& out, bool title) {
    const ShapePaint& paint = s.paint;
    if (!paints(s, xfrm)) return;
    auto rgb = [](const core::Rgb& c) { return RgbColor{c.r, c.g, c.b}; };
    IrShape shape;
    shape.x_emu = xfrm->x;
    shape.y_emu = xfrm->y;
    shape.width_emu = static_cast<uint64_t>(xfrm->cx);
    shape.height_emu = static_cast<uint64_t>(xfrm->cy);
    if (paint.fill) shape.fill_rgb = rgb(*paint.fill);
    if (paint.line) shape.stroke_rgb = rgb(*paint.line);
    if (paint.line && paint.line_width) shape.stroke_w_emu = *paint.line_width;
    shape.rotation = xfrm->rot;
    shape.title_fill = title;
    out.push_back(make_element(std::move(shape)));
}

// A shape as IR, at `xfrm`: where it stands on the slide, its groups' frames applied. The
// slide's title goes down on `title_on`'s paint.
void shape_to_ir(const SlideShape& shape, const std::optional<ShapeTransform>& xfrm,
                 const SlideShape::Shape* title_on, Elements& out) {
    if (const auto* s = std::get_if<SlideShape::Shape>(&shape.value)) {
        shape_paint_to_ir(*s, xfrm, out, s == title_on);
        text_shape_to_ir(*s, xfrm, out);
    } else if (const auto* pic = std::get_if<SlideShape::Picture>(&shape.value)) {
        IrImage im;
        im.data = pic->image_data;
        im.alt_text = pic->descr;
        im.format = image_format(pic->image_ext);
        if (xfrm) {
            im.display_width_emu = static_cast<uint64_t>(std::max<int64_t>(xfrm->cx, 0));
            im.display_height_emu = static_cast<uint64_t>(std::max<int64_t>(xfrm->cy, 0));
        }
        Elements els;
        els.push_back(make_element(std::move(im)));
        place_shape_elements(out, xfrm, std::move(els));
    } else if (const auto* frame = std::get_if<SlideShape::GraphicFrame>(&shape.value)) {
        if (frame->chart && xfrm && xfrm->cx > 0 && xfrm->cy > 0) {
            IrImage im;
            im.alt_text = core::chart_summary_text(*frame->chart);
            im.chart = frame->chart;
            im.display_width_emu = static_cast<uint64_t>(xfrm->cx);
            im.display_height_emu = static_cast<uint64_t>(xfrm->cy);
            Elements els;
            els.push_back(make_element(std::move(im)));
            place_shape_elements(out, xfrm, std::move(els));
            return;
        }
        if (!frame->table) return;
        Elements els;
        els.push_back(make_element(slide_table_to_ir(*frame->table)));
        place_shape_elements(out, xfrm, std::move(els));
    }
}

// The shape the slide's title `t` goes down on, and (into `xfrm`) where the title stands, from
// the slide's shapes in the order they are drawn: its own shape where that paints, else of the
// painted shapes drawn before it that reach into its box the one the page puts down last (top to
// bottom, left to right), so that what the title was laid on stays under it and a shape drawn
// after the title in its box still covers it.
const SlideShape::Shape* title_ground(const std::vector<Placed>& placed, const SlideShape::Shape* t,
                                      std::optional<ShapeTransform>& xfrm) {
    std::vector<const Placed*> before;
    bool met = false;
    for (const Placed& p : placed) {
        const auto* s = std::get_if<SlideShape::Shape>(&p.second->value);
        if (s != t) {
            if (s && paints(*s, p.first)) before.push_back(&p);
            continue;
        }
        xfrm = p.first;
        if (paints(*t, xfrm)) return t;
        met = true;
        break;
    }
    if (!met || !xfrm) return nullptr;
    const Placed* under = nullptr;
    for (const Placed* p : before) {
        const ShapeTransform& f = *p->first;
        // In doubles: a shape's place and size are read as written and may be near the
        // integers' ends.
        const auto end = [](int64_t at, int64_t size) { return double(at) + double(size); };
        const bool reaches =
            double(f.x) < end(xfrm->x, xfrm->cx) && double(xfrm->x) < end(f.x, f.cx) &&
            double(f.y) < end(xfrm->y, xfrm->cy) && double(xfrm->y) < end(f.y, f.cy);
        // Later in the slide's order wins a tie, as the page keeps that order among equals.
        if (reaches &&
            (!under || std::pair(f.y, f.x) >= std::pair(under->first->y, under->first->x)))
            under = p;
    }
    return under ? std::get_if<SlideShape::Shape>(&under->second->value) : nullptr;
}

} // namespace

std::optional<std::pair<std::string, std::optional<Alignment>>>
slide_title_text(const std::vector<SlideShape>& shapes) {
    const SlideShape::Shape* s = title_walk(shapes, 1);
    if (!s) return std::nullopt;
    return std::make_pair(text_body_plain_text(*s->text_body), title_alignment(*s));
}

std::vector<InlineContent> slide_runs_to_inline(const std::vector<PptxRun>& runs) {
    std::vector<InlineContent> out;
    for (const PptxRun& run : runs) {
        if (const auto* t = std::get_if<PptxRun::Text>(&run.value)) {
            if (t->text.empty()) continue;
            TextRun r = TextRun::plain(t->text);
            if (t->hyperlink) r.hyperlink = t->hyperlink->target;
            if (t->size) r.font_size_half_pt = std::max<uint32_t>(1, *t->size / 50);
            if (t->color) r.color = RgbColor{t->color->r, t->color->g, t->color->b};
            r.font_name = t->latin_font;
            r.east_asia_font_name = t->east_asia_font;
            r.bold = t->bold.value_or(false);
            r.italic = t->italic.value_or(false);
            r.strikethrough = t->strike;
            out.push_back(inline_text(std::move(r)));
        } else if (std::holds_alternative<PptxRun::LineBreak>(run.value)) {
            out.push_back(InlineContent{LineBreak{}});
        } else if (const auto* f = std::get_if<PptxRun::Field>(&run.value)) {
            if (!f->text.empty()) out.push_back(inline_text(TextRun::plain(f->text)));
        }
    }
    return out;
}

DocumentIR pptx_to_ir(const PptxDocument& doc) {
    DocumentIR ir;
    ir.metadata.format = DocumentFormat::Pptx;
    std::optional<PageSetup> page;
    if (const auto& size = doc.presentation.slide_size) {
        const auto [cx, cy] = *size;
        PageSetup p;
        p.width_twips = static_cast<uint32_t>(
            std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(cx, 0)) / 635, UINT32_MAX));
        p.height_twips = static_cast<uint32_t>(
            std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(cy, 0)) / 635, UINT32_MAX));
        p.landscape = cx > cy;
        page = p;
    }

    for (size_t i = 0; i < doc.slides.size(); ++i) {
        const Slide& slide = doc.slides[i];
        IrSection s;
        std::vector<Placed> placed;
        collect_slide_shapes(slide.shapes, placed, 1, GroupFrame{});
        const SlideShape::Shape* t = title_walk(slide.shapes, 1);
        const SlideShape::Shape* title_on = nullptr;
        if (t) {
            std::string text = text_body_plain_text(*t->text_body);
            IrHeading h;
            h.level = 2;
            h.alignment = title_alignment(*t);
            // A title in a group stands where its groups put it.
            std::optional<ShapeTransform> xfrm = t->xfrm;
            title_on = title_ground(placed, t, xfrm);
            h.frame_position = title_frame(xfrm);
            // A title turns with its shape, and stands on its head in a shape mirrored top to
            // bottom.
            if (h.frame_position)
                h.rotation = core::within_full_turn(
                    int64_t{xfrm->rot} + core::shape_text_turn(xfrm->flip_v, t->text_rot));
            TextRun run = TextRun::plain(text);
            run.font_size_half_pt = title_size(*t);
            run.font_name = title_font(*t);
            if (const PptxRun::Text* first = title_first_run(*t)) {
                run.bold = first->bold.value_or(false);
                run.italic = first->italic.value_or(false);
                if (first->color)
                    run.color = RgbColor{first->color->r, first->color->g, first->color->b};
            }
            h.content.push_back(inline_text(std::move(run)));
            s.elements.push_back(make_element(std::move(h)));
            s.title = std::move(text);
        }
        std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
            if (a.first.has_value() != b.first.has_value()) return a.first.has_value();
            if (!a.first) return false;
            if (a.first->y != b.first->y) return a.first->y < b.first->y;
            return a.first->x < b.first->x;
        });
        for (const Placed& p : placed) shape_to_ir(*p.second, p.first, title_on, s.elements);
        if (slide.notes && !slide.notes->empty()) {
            IrParagraph p;
            p.content.push_back(inline_text(TextRun::plain(*slide.notes)));
            s.elements.push_back(make_element(std::move(p)));
            s.speaker_notes = 1;
        }
        if (slide.background)
            s.background_rgb =
                RgbColor{slide.background->r, slide.background->g, slide.background->b};
        s.page_setup = page;
        s.break_type = i == 0 ? SectionBreakType::Continuous : SectionBreakType::NextPage;
        ir.sections.push_back(std::move(s));
    }
    if (!ir.sections.empty()) ir.metadata.title = ir.sections.front().title;
    return ir;
}

} // namespace office_kiln
