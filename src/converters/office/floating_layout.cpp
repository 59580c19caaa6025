/*
 * Lays out a document whose pieces carry their own positions, starting each section on a fresh
 * page. One DocumentBuilder is moved into a PageBuilder for a section and taken back before the
 * next, and the finished document goes to the sink at the end. Within a section the elements are
 * handled in order: framed text, positioned pictures and shapes are placed by coordinates, while
 * unpositioned content goes through the flow layout at the cursor. Source coordinates run down
 * from the page top in twips or EMU, so they are turned into points and subtracted from the page
 * height.
 */
#include "converters/office/floating_layout.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "converters/office/page_margins.hpp"
#include "converters/office_layout.hpp"
#include "log.hpp"

namespace pdf_kiln::converters {

namespace oi = office_kiln;
using writer::PageBuilder;
using writer::PageSize;
using writer::PageSizeKind;

namespace {

constexpr std::string_view kTarget = "pdf_kiln::converters::office";
// An inch is 914400 EMU and 72 points, which gives 12700.
constexpr float kEmuPerPoint = 12700;

struct FrameText {
    std::string text, family = "Helvetica";
    float size = 12;
};

// Joins the text of all runs, but the first text run alone decides family and size for the whole
// frame. What that run leaves unset stays Helvetica at 12 pt, even if a later run sets it. Sizes
// come in half points, so 24 gives 12 pt.
FrameText gather_frame_text(const std::vector<oi::InlineContent>& content) {
    FrameText out;
    bool first = true;
    for (const auto& item : content) {
        const auto* run = item.text();
        if (!run) continue;
        if (first) {
            if (run->font_name) out.family = *run->font_name;
            if (run->font_size_half_pt) out.size = float(*run->font_size_half_pt) * 0.5f;
            first = false;
        }
        out.text += run->text;
    }
    return out;
}

// Sets the frame's text at one position and moves the cursor there, so the caller has to put the
// cursor back. Empty text leaves font and cursor untouched.
void framed_text(PageBuilder& pb, const std::vector<oi::InlineContent>& content,
                 const oi::FramePosition& frame, float page_height) {
    const FrameText t = gather_frame_text(content);
    if (t.text.empty()) return;
    pb.set_font(map_font_to_standard14(t.family, t.text), t.size);
    pb.x = float(frame.x_twips) / 20;
    // The text is set 0.8 of the frame's height below its top: on a 792 pt page, y 1440 and height
    // 400 twips give 792 - 72 - 16 = 704.
    pb.y = page_height - float(frame.y_twips) / 20 - 0.8f * float(frame.height_twips) / 20;
    pb.text(t.text);
}

void floating_picture(PageBuilder& pb, const oi::IrImage& img, float page_height) {
    // The caller must have checked that the picture has a position.
    const auto& f = *img.positioning;
    const float w = float(f.width_emu) / kEmuPerPoint, h = float(f.height_emu) / kEmuPerPoint;
    // The box is given by its lower left corner: a picture 72 pt down and 144 pt tall on a 792 pt
    // page has its bottom at 576.
    const writer::BoxRect box{float(f.x_emu) / kEmuPerPoint,
                              page_height - float(f.y_emu) / kEmuPerPoint - h, w, h};
    if (auto placed = pb.image_from_bytes(img.data.shared(), box); !placed)
        // A picture that cannot be shown is left out; the rest of the page still is.
        log::warn(kTarget, "image float: {}", placed.error().message());
}

// Content that has no place of its own flows from the top of the page, so that nothing of the
// document is lost: unframed text, tables, lists, inline pictures and the rest.
bool flows(const oi::Element& e) {
    if (const auto* h = e.get<oi::IrHeading>()) return !h->frame_position;
    if (const auto* p = e.get<oi::IrParagraph>()) return !p->frame_position;
    if (const auto* img = e.get<oi::IrImage>()) return !img->positioning;
    // Kinds not named here yield false, and draw_section then passes over them unless an earlier
    // branch took them.
    return e.get<oi::IrTable>() || e.get<oi::IrList>() || e.get<oi::IrTextBox>() ||
           e.get<oi::IrCodeBlock>();
}

Status draw_section(PageBuilder& pb, const oi::IrSection& section,
                    const OfficePdfOptions& options) {
    const oi::Elements& elements = section.elements;
    for (size_t i = 0; i < elements.size(); ++i) {
        const oi::Element& e = elements[i];
        // Read again for each element, because a break or flowing content may have moved on to
        // another page.
        const float page_height = pb.page().height;
        if (const auto* h = e.get<oi::IrHeading>(); h && h->frame_position) {
            // Framed text stands outside the flow. Without restoring the cursor, the next flowing
            // paragraph would go on from the frame.
            const float x = pb.x, y = pb.y;
            framed_text(pb, h->content, *h->frame_position, page_height);
            pb.x = x, pb.y = y;
        } else if (const auto* p = e.get<oi::IrParagraph>(); p && p->frame_position) {
            const float x = pb.x, y = pb.y;
            framed_text(pb, p->content, *p->frame_position, page_height);
            pb.x = x, pb.y = y;
        } else if (const auto* img = e.get<oi::IrImage>(); img && img->positioning) {
            // A chart is drawn by the flow layout whether or not images are embedded, and needs no
            // picture data.
            if (img->chart) {
                const float x = pb.x, y = pb.y;
                if (auto ok = build_from_office_ir(pb, e, options); !ok) return ok;
                pb.x = x, pb.y = y;
            } else if (options.embed_images && img->data) {
                floating_picture(pb, *img, page_height);
            }
        } else if (const auto* s = e.get<oi::IrShape>()) {
            draw_turned_ir_shape(pb, *s, page_height);
        } else if (e.get<oi::ThematicBreak>()) {
            // A thematic break acts as a page break here, so later positioned pieces land on the
            // new page.
            pb.new_page_same_size();
        } else if (i + 1 < elements.size() && is_picture_paragraph(e, elements[i + 1], options)) {
            // A paragraph that only holds a picture prints as the one line the two make.
            if (auto ok = build_picture_paragraph(pb, e, elements[++i], options); !ok) return ok;
        } else if (flows(e)) {
            if (auto ok = build_from_office_ir(pb, e, options); !ok) return ok;
        }
    }
    return {};
}

} // namespace

// Only lines, ellipses and polygons have branches of their own; other kinds are drawn as
// rectangles.
void draw_ir_shape(PageBuilder& pb, const oi::IrShape& s, float page_height) {
    const float x = float(s.x_emu) / kEmuPerPoint, y = float(s.y_emu) / kEmuPerPoint;
    const float w = float(s.width_emu) / kEmuPerPoint, h = float(s.height_emu) / kEmuPerPoint;
    const float bottom = page_height - y - h;
    writer::LineStyle style;
    // A given width is kept to at least 0.1 pt: 635 EMU is 0.05 pt and becomes 0.1. Without one
    // the line is 0.75 pt wide.
    style.width = s.stroke_w_emu ? std::max(float(*s.stroke_w_emu) / kEmuPerPoint, 0.1f) : 0.75f;
    if (s.stroke_rgb)
        style.color = {float(s.stroke_rgb->red) / 255, float(s.stroke_rgb->green) / 255,
                       float(s.stroke_rgb->blue) / 255};
    if (s.kind == oi::ShapeKind::Line) {
        // Runs from the top left corner of the box to the bottom right one, and is drawn even when
        // the shape gives no stroke colour.
        pb.line(style, x, page_height - y, x + w, bottom);
        return;
    }
    if (s.kind == oi::ShapeKind::Ellipse || s.kind == oi::ShapeKind::Polygon) {
        writer::PathContent path;
        if (s.kind == oi::ShapeKind::Ellipse) {
            // Four quarter curves, their control points at the usual 0.5523 of the radius.
            const float rx = w / 2, ry = h / 2, cx = x + rx, cy = bottom + ry;
            const float kx = 0.5523f * rx, ky = 0.5523f * ry;
            // Starts at the rightmost point and goes round by the top, the left and the bottom
            // back to it.
            path.segments = {writer::op::MoveTo{cx + rx, cy},
                             writer::op::CurveTo{cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry},
                             writer::op::CurveTo{cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy},
                             writer::op::CurveTo{cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry},
                             writer::op::CurveTo{cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy},
                             writer::op::ClosePath{}};
        } else {
            for (size_t k = 0; k < s.outline.size(); ++k) {
                // Outline points are fractions of the box, counted from its top left corner: (0.5,
                // 1) is the middle of the bottom edge.
                const float px = x + s.outline[k].first * w;
                const float py = page_height - y - s.outline[k].second * h;
                if (k == 0)
                    path.segments.emplace_back(writer::op::MoveTo{px, py});
                else
                    path.segments.emplace_back(writer::op::LineTo{px, py});
            }
            // Two points are an open line; more close into a shape.
            if (s.outline.size() > 2 && !s.open)
                path.segments.emplace_back(writer::op::ClosePath{});
        }
        // A polygon without points ends here.
        if (path.segments.empty()) return;
        // An outline of two points is a bare line and gets no fill. An open outline of more points
        // still does.
        if (s.fill_rgb && s.outline.size() != 2)
            path.fill_color =
                writer::RgbColor{float(s.fill_rgb->red) / 255, float(s.fill_rgb->green) / 255,
                                 float(s.fill_rgb->blue) / 255};
        if (s.stroke_rgb) path.stroke_color = style.color;
        path.line_width = style.width;
        // Dash lengths are multiples of the line width: 3 at a width of 1.5 pt gives 4.5 pt.
        if (!s.dash.empty()) {
            writer::DashPattern dash;
            for (const float d : s.dash) dash.lengths.push_back(d * style.width);
            path.dash = std::move(dash);
        }
        if (!path.fill_color && !path.stroke_color) return;
        pb.page().elements.emplace_back(std::move(path));
        return;
    }
    if (s.fill_rgb)
        pb.filled_rect(x, bottom, w, h, float(s.fill_rgb->red) / 255,
                       float(s.fill_rgb->green) / 255, float(s.fill_rgb->blue) / 255);
    // Half of the outline's width lies inside the box, so a fill painted after it would cover that
    // half.
    if (s.stroke_rgb) pb.stroked_rect(style, x, bottom, w, h);
}

void draw_turned_ir_shape(PageBuilder& pb, const oi::IrShape& s, float page_height) {
    // Page and element count are noted before drawing, so that turn_drawn can tell the shape's own
    // elements, from `first` on, from those already on the page.
    const size_t page = pb.page_index, first = pb.page().elements.size();
    draw_ir_shape(pb, s, page_height);
    const float x = float(s.x_emu) / kEmuPerPoint, y = float(s.y_emu) / kEmuPerPoint;
    const float w = float(s.width_emu) / kEmuPerPoint, h = float(s.height_emu) / kEmuPerPoint;
    // The turning point is the centre of the box in page coordinates, measured up from the bottom.
    turn_drawn(pb, page, first, x + w / 2, page_height - y - h / 2, s.rotation);
}

Status build_pdf_with_floating_images(const oi::DocumentIR& ir, const OfficePdfOptions& options,
                                      const OfficeFonts& fonts, writer::OutputSink& sink) {
    writer::DocumentBuilder builder;
    // Holds only the fonts that parsed and map characters to glyphs; passing true logs a warning
    // for each one skipped.
    const auto names = register_office_fonts(builder, fonts, true);
    // A named guard lives until the function returns, so the font scope covers the layout of every
    // section.
    OfficeFontScopeGuard scope(font_scope_for(names));
    const auto [dw, dh] = options.page_size.points();
    if (ir.sections.empty()) {
        // A file without pages is one no reader accepts.
        PageBuilder pb = writer::start_layout_page(std::move(builder), options.page_size);
        builder = std::move(pb).done();
    }
    for (const oi::IrSection& section : ir.sections) {
        // A section without page setup takes the size from the options. Twips are twentieths of a
        // point: 12240 by 15840 gives 612 by 792.
        float w = dw, h = dh;
        if (section.page_setup) {
            w = float(section.page_setup->width_twips) / 20;
            h = float(section.page_setup->height_twips) / 20;
        }
        PageBuilder pb =
            writer::start_layout_page(std::move(builder), PageSize{PageSizeKind::Custom, w, h});
        // Each section has a new PageBuilder, so font and line height are set again.
        pb.set_font("Helvetica", options.font_size);
        pb.line_height = options.line_spacing;
        // The flowing text goes between the section's own margins, as a word processor sets it.
        if (const auto& ps = section.page_setup)
            set_margins(pb, float(ps->margin_left_twips) / 20, float(ps->margin_right_twips) / 20,
                        float(ps->margin_top_twips) / 20, float(ps->margin_bottom_twips) / 20);
        // A failure ends the build before the sink has been handed anything.
        if (auto ok = draw_section(pb, section, options); !ok) return ok;
        builder = std::move(pb).done();
    }
    return write_builder_pdf(std::move(builder), sink, "positional PDF build");
}

} // namespace pdf_kiln::converters
