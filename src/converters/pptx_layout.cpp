#include "converters/pptx_layout.hpp"

#include <fmt/format.h>

#include "converters/docx_layout.hpp"
#include "converters/nan_bounds.hpp"
#include "converters/office_units.hpp"
#include "converters/page_fonts.hpp"
#include "converters/positional_page.hpp"
#include "converters/reading_flow.hpp"
#include "extractors/images.hpp"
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
    float largest = NAN;
    for (const TextSpan& s : line.spans) {
        largest = nan_max(largest, s.font_size);
        const std::string_view text = trim_nul(s.text);
        if (text.empty()) continue;
        // The edge reading left: a right-to-left line goes leftwards.
        if (previous && needs_space_between(s.x - box_gap(*previous, s), s, text, collected)) {
            // A run without a size takes the reader's default (18 points), and one such space
            // makes the whole line that tall: the text would sit far below where it stood.
            pptx::SlideRun space;
            space.text = " ";
            space.font_size = runs.back().font_size;
            space.font_name = runs.back().font_name;
            runs.push_back(std::move(space));
            collected += ' ';
        }
        pptx::SlideRun run;
        run.text = std::string(text);
        run.font_size = s.font_size;
        run.font_name = resolve_span_font_family(s, names);
        run.color = span_color_hex(s);
        run.bold = office_span_bold(s, names);
        run.italic = s.is_italic;
        // Presentation readers use no font a package carries: East Asian text always names a
        // face of its language.
        RunScriptFaces faces = run_script_faces(text, false, census);
        run.east_asia_font = std::move(faces.east_asia_font);
        run.language = faces.east_asia_language ? std::move(faces.east_asia_language)
                                                : std::move(faces.bidi_language);
        runs.push_back(std::move(run));
        collected += text;
        previous = &s;
    }
    if (runs.empty()) return;
    slide.add_rich_text_box(std::move(runs), emu_x(line.x, frame.width),
                            emu_y(line.y, line.height, frame.height), text_box_cx(line.width),
                            text_box_cy(line.height, largest));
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
    // The slide size stays within what p:sldSz allows; every slide has the first page's size.
    writer.set_presentation_size(to_u64(double(first->width) * kEmuPerPoint),
                                 to_u64(double(first->height) * kEmuPerPoint));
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
        // Before the page's other pictures, which lie above it.
        if (figures.picture)
            add_picture(slide, std::move(figures.picture->png), figures.picture->rect, *frame);
        for (const DocxShape& shape : figures.shapes) {
            PlacedOutline placed = shape_outline(shape, frame->height);
            slide.add_shape(std::move(placed.outline), placed.x, placed.y);
        }
        // The page's pictures lie under its text, as a page draws its words over a picture
        // that fills it: a slide stacks its shapes in the order they are listed.
        for (RasterRegion& r : positional_page_pictures(doc, i, *frame, page.music_regions))
            add_picture(slide, std::move(r.png), r.rect, *frame);
        for (const SpanLine& line : group_spans_into_lines(std::move(page.spans)))
            add_line(slide, line, names, *frame, census);
    }
    auto bytes = writer.write_to();
    if (!bytes) return fail(wrap_pptx_layout_error(bytes.error()));
    return std::move(*bytes);
}

} // namespace pdf_kiln::converters
