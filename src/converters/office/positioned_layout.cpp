#include "converters/office/positioned_layout.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "converters/office/chart_drawing.hpp"
#include "converters/office/column_sections.hpp"
#include "converters/office/floating_layout.hpp"
#include "converters/office_layout.hpp"
#include "core/turn.hpp"
#include "log.hpp"
#include "util/utf8.hpp"
#include "writer/builder_fonts.hpp"
#include "writer/content_stream.hpp"
#include "writer/symbolic_fonts.hpp"

namespace pdf_kiln::converters {

namespace oi = office_kiln;
using writer::BoxRect;
using writer::PageBuilder;
using writer::PageSize;
using writer::PageSizeKind;

namespace {

constexpr std::string_view kTarget = "pdf_kiln::converters::office";
constexpr float kEmuPerPoint = 12700;
constexpr size_t kMaxBoxDepth = 16;

std::optional<float> first_size(const std::vector<oi::InlineContent>& content) {
    for (const auto& item : content)
        if (const auto* run = item.text(); run && run->font_size_half_pt)
            return float(*run->font_size_half_pt) * 0.5f;
    return std::nullopt;
}

std::optional<std::string> first_family(const std::vector<oi::InlineContent>& content) {
    for (const auto& item : content)
        if (const auto* run = item.text(); run && run->font_name && !run->font_name->empty())
            return *run->font_name;
    return std::nullopt;
}

bool coloured(const std::vector<oi::InlineContent>& content) {
    return std::any_of(content.begin(), content.end(),
                       [](const auto& item) { return item.text() && item.text()->color; });
}

bool is_rule_text(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) {
        const char32_t c = util::next_code_point(s, pos);
        if (c != 0x2500 && !writer::is_unicode_white_space(c)) return false;
    }
    return true;
}

// Centred or right-aligned text below the cursor: its first line a line down, each further one
// a line lower, and the cursor a line below the last, where the next block's first line clears
// it.
void aligned_block(PageBuilder& pb, const std::string& text, float size, uint8_t mode,
                   float page_width) {
    const float x0 = pb.x;
    const float a = std::max(page_width - x0 - 36, 1.0f);
    const float h = size * pb.line_height;
    auto lines = writer::wrap_text_to_width(pb.fonts, text, pb.font_name, size, a);
    const size_t n = std::max<size_t>(lines.size(), 1);
    pb.aligned_lines({x0, pb.y - h, a, h}, std::move(lines), mode);
    pb.y -= float(n + 1) * h;
}

uint8_t alignment_mode(const std::optional<oi::Alignment>& a) {
    if (a == oi::Alignment::Center) return 1;
    if (a == oi::Alignment::Right) return 2;
    return 0;
}

void cell_grid(PageBuilder& pb, const std::vector<oi::IrTableRow>& rows, BoxRect r, float size) {
    size_t cols = 0;
    for (const auto& row : rows) cols = std::max(cols, row.cells.size());
    if (rows.empty() || cols == 0) return;
    const float cw = r.width / float(cols), rh = r.height / float(rows.size());
    const float tw = std::max(cw - 4, 1.0f), ch = std::max(rh - 4, 1.0f);
    writer::LineStyle grey;
    grey.width = 0.5f;
    grey.color = {0.6f, 0.6f, 0.6f};
    for (size_t i = 0; i < rows.size(); ++i) {
        const float yb = r.y + r.height - float(i + 1) * rh;
        for (size_t c = 0; c < rows[i].cells.size() && c < cols; ++c) {
            const auto& cell = rows[i].cells[c];
            if (const auto& bg = cell.background_color)
                pb.filled_rect(r.x + float(c) * cw, yb, cw, rh, float(bg->red) / 255,
                               float(bg->green) / 255, float(bg->blue) / 255);
            pb.stroked_rect(grey, r.x + float(c) * cw, yb, cw, rh);
            const std::string text = ir_blocks_plain_text(cell.content);
            if (text.empty()) continue;
            float sz = size;
            bool bold = false, sized = false;
            std::optional<writer::RgbColor> colour;
            for (const auto& e : cell.content)
                if (const auto* p = e.get<oi::IrParagraph>())
                    for (const auto& item : p->content)
                        if (const auto* run = item.text()) {
                            if (!sized && run->font_size_half_pt) {
                                sz = float(*run->font_size_half_pt) * 0.5f;
                                sized = true;
                            }
                            bold = bold || run->bold;
                            if (!colour && run->color)
                                colour = writer::RgbColor{float(run->color->red) / 255,
                                                          float(run->color->green) / 255,
                                                          float(run->color->blue) / 255};
                        }
            const float th = 1.2f * sz * float(estimate_wrapped_lines(text, tw, sz));
            const float drawn = std::min(th, ch);
            const float y = std::max(yb + 2 + ch - th, yb + 2);
            pb.set_font(bold ? "Helvetica-Bold" : "Helvetica", sz);
            pb.aligned_wrapped_text({r.x + float(c) * cw + 2, y, tw, drawn}, text, 0, colour);
        }
    }
}

// The colour, weight and slant every run of a paragraph shares; none when they differ.
std::optional<writer::StyledRun> uniform_style(const std::vector<oi::InlineContent>& content) {
    std::optional<writer::StyledRun> style;
    for (const auto& item : content) {
        const oi::TextRun* run = item.text();
        if (!run) {
            if (std::holds_alternative<oi::LineBreak>(item.value)) continue;
            return std::nullopt; // a note mark
        }
        if (run->text.empty()) continue;
        writer::StyledRun here;
        here.bold = run->bold;
        here.italic = run->italic;
        if (run->color)
            here.colour = {float(run->color->red) / 255, float(run->color->green) / 255,
                           float(run->color->blue) / 255};
        if (style && (style->bold != here.bold || style->italic != here.italic ||
                      style->colour.r != here.colour.r || style->colour.g != here.colour.g ||
                      style->colour.b != here.colour.b))
            return std::nullopt;
        style = here;
    }
    return style;
}

// The size to set a text at so that its widest word fits its width, and the lines the text
// wraps to there when that is the size asked for (a smaller size wraps anew).
struct FittingSize {
    float size;
    std::optional<std::vector<writer::WrappedLine>> lines;
};

// The size to set `text` at in `face` so that its widest word fits across `width`: `size`, or
// smaller for a word (a long identifier, say) that would stand out of its box and run into
// what is beside it or off the page; at most halved, as the text stays readable.
FittingSize fitting_size(const PageBuilder& pb, std::string_view text, const std::string& face,
                         float size, float width) {
    float widest = 0;
    auto lines = writer::wrap_text_to_width(pb.fonts, text, face, size, width);
    for (const auto& line : lines) widest = std::max(widest, line.width);
    if (!(widest > width) || !(width > 0)) return {size, std::move(lines)};
    return {std::max(size * width / widest, size * 0.5f), std::nullopt};
}

// One paragraph of a box from the box's cursor `c` down, wrapped to the box; returns how far
// it reaches below `c`.
// A first line `first_line` further right (left, when negative) than the rest is set as its
// runs, for a paragraph that runs left to right from the left.
float box_paragraph(PageBuilder& pb, const std::vector<oi::InlineContent>& content,
                    std::optional<oi::Alignment> alignment, float size, float left, float wi,
                    float c, bool right_to_left = false, float first_line = 0) {
    // The paragraph's lines are ordered from its own side, whatever their first letters.
    struct DirectionScope {
        PageBuilder& pb;
        writer::ParagraphDirection before = pb.direction;
        ~DirectionScope() { pb.direction = before; }
    } direction{pb};
    pb.direction =
        right_to_left ? writer::ParagraphDirection::RightToLeft : writer::ParagraphDirection::Auto;
    const std::string text = ir_inlines_plain_text(content);
    const std::string family =
        map_font_to_standard14(first_family(content).value_or("Helvetica"), text);
    const auto style = uniform_style(content);
    // The face is the family's upright one: each run's weight and slant go on from there, so
    // one bold word does not make the whole paragraph bold. An embedded family takes its own
    // bold and italic faces where it has them.
    const bool any_bold = std::any_of(content.begin(), content.end(), [](const auto& item) {
        return item.text() && item.text()->bold;
    });
    const std::string face = writer::styled_face(pb.builder, family, style ? style->bold : any_bold,
                                                 style && style->italic);
    // Mixed runs are measured in the bold face where any is bold: the widest they can come out.
    FittingSize fit = fitting_size(pb, text, face, first_size(content).value_or(size), wi);
    const float sz = fit.size;
    pb.set_font(family, sz);
    const float lh = sz * pb.line_height;
    const float first_baseline = c - sz;
    if (right_to_left || (alignment && *alignment != oi::Alignment::Left)) first_line = 0;
    if (style && first_line == 0) {
        pb.set_font(face, sz);
        // Wrapped once: at the size asked for, the lines the fit was measured on.
        auto lines = fit.lines ? std::move(*fit.lines)
                               : writer::wrap_text_to_width(pb.fonts, text, pb.font_name, sz, wi);
        const float height = float(lines.size()) * lh;
        pb.aligned_lines({left, first_baseline, wi, height}, std::move(lines),
                         alignment_mode(alignment), style->colour);
        return height;
    }
    const float x = pb.x, y = pb.y;
    pb.x = left;
    pb.y = first_baseline;
    pb.styled_paragraph(ir_inlines_styled_runs(content), left + wi, first_line);
    const float last_baseline = pb.y + lh + 0.5f * sz;
    const float reach = c - last_baseline - sz + lh;
    pb.x = x, pb.y = y;
    return std::max(reach, lh);
}

// A list's own marker: in Helvetica where its encoding has the character, else in
// ZapfDingbats (whose shapes fill an em, so they are set smaller, as bullets are), else a
// bullet. `mode` places it in its room as aligned_wrapped_text does.
void list_marker(PageBuilder& pb, char32_t marker, const std::optional<oi::RgbColor>& colour,
                 float sz, float left, float c, uint8_t mode, float room) {
    std::string text;
    util::append_utf8(text, marker);
    float size = sz;
    std::string face = "Helvetica";
    if (!writer::winansi_code(marker)) {
        if (writer::symbolic_font_code(writer::SymbolicFont::ZapfDingbats, marker)) {
            face = "ZapfDingbats";
            size = sz * 0.6f;
        } else {
            text = "\u2022";
        }
    }
    std::optional<writer::RgbColor> fill;
    if (colour)
        fill = writer::RgbColor{float(colour->red) / 255, float(colour->green) / 255,
                                float(colour->blue) / 255};
    pb.set_font(face, size);
    // A smaller marker sits on the text's middle rather than its baseline.
    const float raise = (sz - size) * 0.35f;
    pb.aligned_wrapped_text({left, c - sz + raise, room, size}, text, mode, fill);
}

// A list and the lists nested in its items, each level further in, its items marked with a
// bullet or their number. A right-to-left item is the mirror image of a left-to-right one: its
// marker at the box's right, its text and nested items further in from there.
// Where a paragraph that gives its margin and first-line indent stands in the box from `left`,
// `wi` wide: its lines `margin` in from its start side (the right, running right to left), its
// first line `first` further in from there; both kept within the box.
struct ParagraphRoom {
    float margin = 0, first = 0;
};

std::optional<ParagraphRoom> paragraph_room(const oi::IrParagraph& p, float wi) {
    const auto& start = p.right_to_left ? p.indent_right_twips : p.indent_left_twips;
    if (!start && !p.first_line_indent_twips) return std::nullopt;
    ParagraphRoom room;
    room.margin = std::clamp(float(start.value_or(0)) / 20, 0.0f, std::max(wi - 1, 0.0f));
    room.first = std::clamp(float(p.first_line_indent_twips.value_or(0)) / 20, -room.margin,
                            std::max(wi - 1 - room.margin, 0.0f));
    return room;
}

// A paragraph of a box, at its own margin where it gives one.
float box_own_paragraph(PageBuilder& pb, const oi::IrParagraph& p, float size, float left, float wi,
                        float c) {
    const auto room = paragraph_room(p, wi);
    if (!room) return box_paragraph(pb, p.content, p.alignment, size, left, wi, c, p.right_to_left);
    const float x = p.right_to_left ? left : left + room->margin;
    return box_paragraph(pb, p.content, p.alignment, size, x, std::max(wi - room->margin, 1.0f), c,
                         p.right_to_left, room->first);
}

float box_list(PageBuilder& pb, const oi::IrList& l, float size, float left, float wi, float c,
               size_t depth, float box_left, float box_wi) {
    const float top = c;
    if (depth > kMaxBoxDepth) return 0;
    uint64_t number = l.start_number.value_or(1);
    for (const auto& item : l.items) {
        const oi::IrParagraph* first = nullptr;
        for (const auto& e : item.content)
            if ((first = e.get<oi::IrParagraph>())) break;
        const float sz = first ? first_size(first->content).value_or(size) : size;
        float indent = sz * 1.2f;
        const bool rtl = first && first->right_to_left;
        // The marker's room and the text's, mirrored for a right-to-left item.
        float marker_x = rtl ? left + std::max(wi - indent, 0.0f) : left;
        float text_x = rtl ? left : left + indent, text_w = std::max(wi - indent, 1.0f);
        // An item that gives its margin stands there in the whole box, whatever its level: its
        // text at the margin and its marker hanging at the first line's indent before it (or,
        // not hanging, at that indent with the text after it).
        if (const auto room = first ? paragraph_room(*first, box_wi) : std::nullopt) {
            const float mark = room->margin + room->first;
            const float text = room->first < 0 ? room->margin : mark + indent;
            indent = std::max(text - mark, 1.0f);
            const float text_from = std::min(text, std::max(box_wi - 1, 0.0f));
            text_w = std::max(box_wi - text_from, 1.0f);
            text_x = rtl ? box_left : box_left + text_from;
            marker_x = rtl ? box_left + std::max(box_wi - mark - indent, 0.0f) : box_left + mark;
        }
        const uint8_t marker_mode = rtl ? 2 : 0;
        if (!l.ordered && l.marker) {
            list_marker(pb, *l.marker, l.marker_color, sz, marker_x, c, marker_mode,
                        rtl ? indent : sz * 1.2f);
        } else {
            // A right-to-left item's number reads with its full stop at its left.
            const std::string marker = !l.ordered ? "\u2022"
                                       : rtl      ? fmt::format(".{}", number++)
                                                  : fmt::format("{}.", number++);
            pb.set_font("Helvetica", sz);
            pb.aligned_wrapped_text({marker_x, c - sz, indent, sz}, marker, marker_mode);
        }
        float reach = sz * pb.line_height;
        if (first)
            reach =
                box_paragraph(pb, first->content,
                              rtl && !first->alignment ? oi::Alignment::Right : first->alignment,
                              size, text_x, text_w, c, rtl);
        else if (const std::string text = ir_blocks_plain_text(item.content); !text.empty())
            pb.aligned_wrapped_text({text_x, c - sz, text_w, sz}, text, 0);
        c -= reach;
        // An item's further paragraphs (lines after a line break) go on below its first, as
        // far in.
        if (first)
            for (const auto& e : item.content)
                if (const auto* p = e.get<oi::IrParagraph>(); p && p != first && c > 0)
                    c -= box_paragraph(pb, p->content, p->alignment, size, text_x, text_w, c,
                                       p->right_to_left);
        if (item.nested)
            c -= box_list(pb, *item.nested, size, text_x, text_w, c, depth + 1, box_left, box_wi);
    }
    return top - c;
}

// Text that does not fit its box goes on below it, as the slide shows it, until the page ends.
PageBuilder box_content(PageBuilder pb, const oi::Elements& elements, BoxRect r, float size,
                        float spacing, size_t depth) {
    const float left = r.x + 2, wi = std::max(r.width - 4, 1.0f);
    float c = r.y + r.height - 2;
    for (const oi::Element& e : elements) {
        if (c <= 0) break;
        if (const auto* h = e.get<oi::IrHeading>()) {
            const std::string text = ir_inlines_plain_text(h->content);
            if (text.empty()) continue;
            c -= box_paragraph(pb, h->content, h->alignment, writer::heading_size(h->level), left,
                               wi, c, h->right_to_left);
        } else if (const auto* p = e.get<oi::IrParagraph>()) {
            if (ir_inlines_plain_text(p->content).empty()) {
                c -= first_size(p->content).value_or(size) * spacing;
                continue;
            }
            // A paragraph set further in (by its margin, or a slide line's leading spaces)
            // keeps at least a point of room.
            c -= box_own_paragraph(pb, *p, size, left, wi, c);
        } else if (const auto* l = e.get<oi::IrList>()) {
            c -= box_list(pb, *l, size, left, wi, c, 0, left, wi);
        } else if (const auto* t = e.get<oi::IrTable>()) {
            cell_grid(pb, t->rows, r, size);
            return pb;
        } else if (const auto* img = e.get<oi::IrImage>()) {
            if (img->chart) draw_chart(pb, *img->chart, r);
            if (img->data && !img->data->empty())
                if (auto placed = pb.image_from_bytes(img->data.shared(), r); !placed)
                    log::warn(kTarget, "pptx picture: {}", placed.error().message());
            return pb;
        } else if (const auto* b = e.get<oi::IrTextBox>()) {
            if (depth < kMaxBoxDepth)
                pb = box_content(std::move(pb), b->content, r, size, spacing, depth + 1);
        }
    }
    return pb;
}

void free_element(PageBuilder& pb, const oi::Element& e, const OfficePdfOptions& options,
                  float page_width, float page_height) {
    const float s = options.font_size;
    if (const auto* h = e.get<oi::IrHeading>()) {
        const std::string text = ir_inlines_plain_text(h->content);
        if (text.empty()) return;
        const float sz = first_size(h->content)
                             .value_or(h->level == 1   ? s * 1.6f
                                       : h->level == 2 ? s * 1.4f
                                       : h->level == 3 ? s * 1.2f
                                                       : s);
        pb.set_font(
            map_font_to_standard14(first_family(h->content).value_or("Helvetica-Bold"), text), sz);
        if (const uint8_t mode = alignment_mode(h->alignment))
            aligned_block(pb, text, sz, mode, page_width);
        else
            pb.text(text);
    } else if (const auto* p = e.get<oi::IrParagraph>()) {
        const std::string text = ir_inlines_plain_text(p->content);
        const float h = pb.font_size * pb.line_height;
        if (text.empty()) {
            if (pb.y - h > 0) pb.y -= h;
            return;
        }
        if (is_rule_text(text)) {
            pb.filled_rect(36, std::max(pb.y - 0.5f * h, 0.0f), page_width - 72, 0.5f, 0.5f, 0.5f,
                           0.5f);
            if (pb.y - h > 0) pb.y -= h;
            return;
        }
        const float sz = first_size(p->content).value_or(s);
        pb.set_font(map_font_to_standard14(first_family(p->content).value_or("Helvetica"), text),
                    sz);
        if (const uint8_t mode = alignment_mode(p->alignment))
            aligned_block(pb, text, sz, mode, page_width);
        else if (coloured(p->content))
            pb.styled_paragraph(ir_inlines_styled_runs(p->content));
        else
            pb.paragraph(text);
    } else if (const auto* img = e.get<oi::IrImage>()) {
        // Pictures outside text boxes are drawn rather than lost: at their own place when they
        // float, else at the cursor like tables and lists.
        if (!options.embed_images || !img->data || img->data->empty()) return;
        if (img->positioning) {
            const auto& f = *img->positioning;
            const float w = float(f.width_emu) / kEmuPerPoint,
                        h = float(f.height_emu) / kEmuPerPoint;
            const BoxRect box{float(f.x_emu) / kEmuPerPoint,
                              page_height - float(f.y_emu) / kEmuPerPoint - h, w, h};
            if (auto placed = pb.image_from_bytes(img->data.shared(), box); !placed)
                log::warn(kTarget, "pptx picture: {}", placed.error().message());
            return;
        }
        if (auto ok = build_from_office_ir(pb, e, options); !ok)
            log::warn(kTarget, "pptx picture: {}", ok.error().message());
    } else if (e.get<oi::IrTable>() || e.get<oi::IrList>() || e.get<oi::IrCodeBlock>()) {
        if (auto ok = build_from_office_ir(pb, e, options); !ok)
            log::warn(kTarget, "slide element left out: {}", ok.error().message());
    }
}

using office_kiln::core::kQuarterTurn;

} // namespace

PageBuilder layout_text_box_content(PageBuilder pb, const oi::Elements& elements, BoxRect rect,
                                    float size, float spacing) {
    return box_content(std::move(pb), elements, rect, size, spacing, 0);
}

Status build_pdf_from_positioned_slides(const oi::DocumentIR& ir, const OfficePdfOptions& options,
                                        const OfficeFonts& fonts, writer::OutputSink& sink) {
    writer::DocumentBuilder builder;
    if (ir.metadata.title) builder.title = ir.metadata.title;
    if (ir.metadata.author) builder.author = ir.metadata.author;
    const auto names = register_office_fonts(builder, fonts, true);
    OfficeFontScopeGuard scope(font_scope_for(names));
    const auto [dw, dh] = options.page_size.points();
    if (ir.sections.empty()) {
        PageBuilder pb = writer::start_layout_page(std::move(builder), options.page_size);
        builder = std::move(pb).done();
    }
    for (const oi::IrSection& section : ir.sections) {
        float w = dw, h = dh;
        if (section.page_setup) {
            w = float(section.page_setup->width_twips) / 20;
            h = float(section.page_setup->height_twips) / 20;
        }
        PageBuilder pb = writer::start_layout_page(
            std::move(builder),
            PageSize{PageSizeKind::Custom, std::max(w, 1.0f), std::max(h, 1.0f)});
        if (section.background_rgb)
            pb.filled_rect(0, 0, w, h, float(section.background_rgb->red) / 255,
                           float(section.background_rgb->green) / 255,
                           float(section.background_rgb->blue) / 255);
        std::optional<float> lowest;
        // Draws `content` in its box (points from the top left) and notes the lowest bottom of
        // the boxes in the upper half, under which the free elements flow.
        auto place = [&](const oi::Elements& content, float bx, float by, float bw, float bh,
                         bool sized) {
            const float font = pb.font_size;
            const std::string face = pb.font_name;
            // A box's text running past the slide's foot is cut there, never carried onto a
            // page the slide does not have.
            const float margin = pb.margin_bottom;
            pb.margin_bottom = -h;
            pb = layout_text_box_content(std::move(pb), content,
                                         {bx, std::max(h - by - bh, 0.0f), bw, bh},
                                         options.font_size, options.line_spacing);
            pb.margin_bottom = margin;
            pb.set_font(face, font);
            if (sized && by < h * 0.5f) {
                const float bottom = std::max(h - by - bh, 0.0f);
                lowest = lowest ? std::min(*lowest, bottom) : bottom;
            }
        };
        // A title stands where its slide puts it, turned as its shape is.
        auto place_title = [&](const oi::Element& e, const oi::IrHeading& t) {
            const oi::FramePosition& f = *t.frame_position;
            const float fx = float(f.x_twips) / 20, fy = float(f.y_twips) / 20;
            const float fw = std::max(float(f.width_twips) / 20, 1.0f);
            const float fh = std::max(float(f.height_twips) / 20, 1.0f);
            if (t.rotation % (4 * kQuarterTurn) == 0) {
                place(oi::Elements{e}, fx, fy, fw, fh, true);
                return;
            }
            const size_t page = pb.page_index, first = pb.page().elements.size();
            place(oi::Elements{e}, fx, fy, fw, fh, false);
            turn_drawn(pb, page, first, fx + fw / 2, h - fy - fh / 2, t.rotation);
        };
        // A title drawn on a shape's paint (its own shape's, or one it was laid on) goes down
        // right after that shape, which comes after it.
        auto own_fill = [&section](size_t from) -> const oi::IrShape* {
            for (size_t k = from; k < section.elements.size(); ++k)
                if (const auto* s = section.elements[k].get<oi::IrShape>(); s && s->title_fill)
                    return s;
            return nullptr;
        };
        std::vector<std::pair<const oi::IrShape*, const oi::Element*>> titles_on_fills;
        for (size_t k = 0; k < section.elements.size(); ++k) {
            const oi::Element& e = section.elements[k];
            // A shape's fill goes down before the text boxes after it, which may sit on it.
            if (const auto* s = e.get<oi::IrShape>()) {
                draw_turned_ir_shape(pb, *s, h);
                for (const auto& [fill, title] : titles_on_fills)
                    if (fill == s) place_title(*title, *title->get<oi::IrHeading>());
            }
            if (const auto* t = e.get<oi::IrHeading>(); t && t->frame_position) {
                if (const oi::IrShape* fill = own_fill(k + 1))
                    titles_on_fills.emplace_back(fill, &e);
                else
                    place_title(e, *t);
                continue;
            }
            const auto* b = e.get<oi::IrTextBox>();
            if (!b) continue;
            const float bw = b->width_emu ? std::max(float(*b->width_emu) / kEmuPerPoint, 1.0f) : 1;
            const float bh =
                b->height_emu ? std::max(float(*b->height_emu) / kEmuPerPoint, 1.0f) : 1;
            const float bx = b->x_emu ? float(*b->x_emu) / kEmuPerPoint : 0;
            const float by = b->y_emu ? float(*b->y_emu) / kEmuPerPoint : 0;
            const int64_t turn = (int64_t(b->rotation) + b->text_rotation) % (4 * kQuarterTurn);
            if (turn == 0) {
                place(b->content, bx, by, bw, bh, b->y_emu && b->height_emu);
                continue;
            }
            // A turned box's text is laid out upright in a frame about the same centre, the
            // box's own or, for lines set along its height, one of its height by its width,
            // and turned with it.
            const bool sideways = b->text_rotation % (2 * kQuarterTurn) == kQuarterTurn;
            const float fw = sideways ? bh : bw, fh = sideways ? bw : bh;
            const float cx = bx + bw / 2, cy = by + bh / 2;
            const size_t page = pb.page_index, first = pb.page().elements.size();
            place(b->content, cx - fw / 2, cy - fh / 2, fw, fh, false);
            turn_drawn(pb, page, first, cx, h - cy, int32_t(turn));
        }
        if (lowest) pb.y = std::min(pb.y, std::max(*lowest - 12, 36.0f));
        for (const oi::Element& e : section.elements) {
            const auto* t = e.get<oi::IrHeading>();
            if (!e.get<oi::IrTextBox>() && !(t && t->frame_position))
                free_element(pb, e, options, w, h);
        }
        builder = std::move(pb).done();
    }
    return write_builder_pdf(std::move(builder), sink, "PPTX positional PDF build");
}

} // namespace pdf_kiln::converters
