#include "converters/pptx_layout.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include <fmt/format.h>

#include "converters/docx_layout.hpp"
#include "converters/nan_bounds.hpp"
#include "converters/office_units.hpp"
#include "converters/page_fonts.hpp"
#include "converters/positional_page.hpp"
#include "converters/reading_flow.hpp"
#include "extractors/images.hpp"
#include "extractors/span_colors.hpp"
#include "pptx/write_model.hpp"

namespace pdf_kiln::converters {

using extractors::TextSpan;
namespace pptx = office_kiln::pptx;

PdfError wrap_pptx_layout_error(const office_kiln::PptxError& error) {
    return PdfError::invalid_operation(fmt::format("PPTX layout export: {}", error.message()));
}

namespace {

void add_picture(pptx::SlideWriter& slide, Bytes png, const PageRect& r, const PageFrame& frame) {
    slide.add_image(std::move(png), pptx::ImageKind::Png, emu_x(r.x, frame.width),
                    emu_y(r.y, r.height, frame.height),
                    to_u64(picture_extent_points(r.width) * kEmuPerPoint),
                    to_u64(picture_extent_points(r.height) * kEmuPerPoint));
}

void add_line(pptx::SlideWriter& slide, const SpanLine& line, const PageFontNames& names,
              const PageFrame& frame, const ScriptCensus& census) {
    std::vector<pptx::SlideRun> runs;
    std::string collected;
    const TextSpan* previous = nullptr;
    bool first = false; // `previous` is the line's first span
    float largest = NAN;
    for (const TextSpan& s : line.spans) {
        largest = nan_max(largest, s.font_size);
        std::string text = run_text(s.text);
        if (text.empty()) continue;
        if (previous && needs_space_between(*previous, s, text, collected, first)) {
            // A run without a size takes the reader's default (18 points), and one such space
            // makes the whole line that tall: the text would sit far below where it stood.
            pptx::SlideRun space;
            space.text = " ";
            space.font_size = runs.back().font_size;
            space.font_name = runs.back().font_name;
            runs.push_back(std::move(space));
            collected += ' ';
        }
        // Presentation readers use no font a package carries: a TeX face goes by a face they
        // have of its kind.
        std::string family = resolve_span_font_family(s, names);
        if (const auto stand_in = tex_stand_in_family(family)) family = *stand_in;
        // A span joined from words of several colours gives a run per colour.
        for (const extractors::ColorPart& part : extractors::color_parts(s, text)) {
            pptx::SlideRun run;
            run.text = text.substr(part.begin, part.end - part.begin);
            run.font_size = s.font_size;
            run.font_name = family;
            run.color = rgb_hex(part.rgb);
            run.bold = office_span_bold(s, names);
            run.italic = s.is_italic;
            // Presentation readers use no font a package carries: East Asian text always
            // names a face of its language.
            RunScriptFaces faces = run_script_faces(run.text, std::nullopt, census);
            run.east_asia_font = std::move(faces.east_asia_font);
            run.language = faces.east_asia_language ? std::move(faces.east_asia_language)
                                                    : std::move(faces.bidi_language);
            runs.push_back(std::move(run));
        }
        collected += text;
        first = !previous;
        previous = &s;
    }
    if (runs.empty()) return;
    slide.add_rich_text_box(std::move(runs), emu_x(line.x, frame.width),
                            emu_y(line.y, line.height, frame.height), text_box_cx(line.width),
                            text_box_cy(line.height, largest));
}

// Slides are at least an inch and at most 56 inches each way, all the size of the first. A first
// page outside those bounds is scaled by one factor into them, so that its slide keeps the
// page's proportions (a strip 65 points tall would otherwise get a slide a third again as tall,
// the page in its top part).
double slide_scale(float width, float height) {
    return pptx::slide_fit_scale(double(width) * kEmuPerPoint, double(height) * kEmuPerPoint);
}

void scale_span(TextSpan& s, float k) {
    s.x *= k;
    s.y *= k;
    s.width *= k;
    s.height *= k;
    s.font_size *= k;
    for (float& v : s.char_widths) v *= k;
    for (float& v : s.char_positions) v *= k;
}

void scale_rect(PageRect& r, float k) {
    r = {r.x * k, r.y * k, r.width * k, r.height * k};
}

void scale_shape(DocxShape& shape, float k) {
    std::visit(
        [k](auto& v) {
            v.stroke_width *= k;
            for (float& d : v.dash) d *= k;
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, DocxShape::Line>) {
                v.x1 *= k;
                v.y1 *= k;
                v.x2 *= k;
                v.y2 *= k;
            } else if constexpr (std::is_same_v<T, DocxShape::Rect>) {
                scale_rect(v.rect, k);
            } else {
                scale_rect(v.box, k);
                for (extractors::PathSegment& seg : v.segments)
                    for (float& c : seg.v) c *= k;
            }
        },
        shape.shape);
}

} // namespace

Result<Bytes> pdf_to_pptx_layout(const PdfDocument& doc) {
    auto count = doc.page_count();
    if (!count) return fail(std::move(count.error()));
    if (*count == 0) return fail(PdfError::invalid_operation("PDF has zero pages"));
    std::vector<PageFontNames> font_names;
    if (auto names = build_page_font_names(doc)) font_names = std::move(*names);
    pptx::PptxWriter writer;
    // Only programs a presentation reader can load as ".ttf" are carried.
    if (auto fonts = collect_embedded_fonts(doc))
        for (auto& [name, data] : *fonts)
            if (is_embeddable_sfnt(data))
                writer.add_embedded_font(std::move(name), std::move(data));
    auto first = page_frame(doc, 0);
    if (!first) return fail(std::move(first.error()));
    const double scale = slide_scale(first->width, first->height);
    writer.set_presentation_size(to_u64(std::round(double(first->width) * scale * kEmuPerPoint)),
                                 to_u64(std::round(double(first->height) * scale * kEmuPerPoint)));
    const float k = float(scale);
    const PageFontNames no_names;
    const ScriptCensus census = document_script_census(doc);
    for (uint64_t i = 0; i < *count; ++i) {
        auto frame = page_frame(doc, i);
        if (!frame) return fail(std::move(frame.error()));
        const PageFontNames& names = i < font_names.size() ? font_names[i] : no_names;
        PositionalPage page = prepare_positional_spans(doc, i, *frame, names);
        pptx::SlideWriter& slide = writer.add_slide();
        // Figures go first, so that the text lies above filled areas as it did on the page.
        PageFigures figures = page_figures(doc, i, *frame, page.music_regions);
        std::vector<RasterRegion> pictures =
            positional_page_pictures(doc, i, *frame, page.music_regions);
        if (k != 1) {
            for (TextSpan& s : page.spans) scale_span(s, k);
            for (DocxShape& shape : figures.shapes) scale_shape(shape, k);
            if (figures.picture) scale_rect(figures.picture->rect, k);
            for (RasterRegion& r : pictures) scale_rect(r.rect, k);
            frame->width *= k;
            frame->height *= k;
        }
        // Before the page's other pictures, which lie above it.
        if (figures.picture)
            add_picture(slide, std::move(figures.picture->png), figures.picture->rect, *frame);
        for (const DocxShape& shape : figures.shapes) {
            PlacedOutline placed = shape_outline(shape, frame->height);
            slide.add_shape(std::move(placed.outline), placed.x, placed.y);
        }
        // The page's pictures lie under its text, as a page draws its words over a picture
        // that fills it: a slide stacks its shapes in the order they are listed.
        for (RasterRegion& r : pictures) add_picture(slide, std::move(r.png), r.rect, *frame);
        for (const SpanLine& line : group_spans_into_lines(std::move(page.spans)))
            add_line(slide, line, names, *frame, census);
    }
    auto bytes = writer.write_to();
    if (!bytes) return fail(wrap_pptx_layout_error(bytes.error()));
    return std::move(*bytes);
}

} // namespace pdf_kiln::converters
