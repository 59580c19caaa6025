/*
 * Loads the fonts of the whole document first, then walks the pages in order, giving each a sheet
 * that receives its text lines and after them its pictures. All sheets gather in one writer, which
 * is serialised only after the last page. Font names or embedded fonts that can't be read are
 * tolerated, whereas a failed page count, page frame or final write ends the export with an error.
 */
#include "converters/xlsx_layout.hpp"

#include <fmt/format.h>

#include "converters/office_units.hpp"
#include "converters/page_fonts.hpp"
#include "converters/positional_page.hpp"
#include "extractors/images.hpp"
#include "xlsx/write_model.hpp"

namespace pdf_kiln::converters {

using extractors::TextSpan;
namespace xlsx = office_kiln::xlsx;

namespace {

void add_picture(xlsx::SheetWriter& sheet, Bytes png, const PageRect& r, const PageFrame& frame) {
    sheet.add_image(std::move(png), "png", emu_x(r.x, frame.width),
                    emu_y(r.y, r.height, frame.height),
                    to_i64(picture_extent_points(r.width) * kEmuPerPoint),
                    to_i64(picture_extent_points(r.height) * kEmuPerPoint));
}

// Joins a line's spans into one text box. The box has a single style, taken from the first span
// that contributes text, so later changes of font or colour within the line are not kept.
void add_line(xlsx::SheetWriter& sheet, const SpanLine& line, const PageFontNames& names,
              const PageFrame& frame) {
    std::string text;
    const TextSpan* style = nullptr;
    const TextSpan* previous = nullptr;
    bool first = false; // `previous` is the line's first span
    for (const TextSpan& s : line.spans) {
        const std::string t = run_text(s.text);
        // A span without text is skipped before it can become `previous`, so spacing is judged
        // between neighbours that both contributed.
        if (t.empty()) continue;
        if (previous && needs_space_between(*previous, s, t, text, first)) text += ' ';
        text += t;
        if (!style) style = &s;
        // Must come before `previous` is updated: it is true just after the first contributing
        // span and false after later ones.
        first = !previous;
        previous = &s;
    }
    const std::string_view trimmed = trim_nul(text);
    // A line with nothing left after trimming gets no box; `style` is null when no span had text.
    if (trimmed.empty() || !style) return;
    xlsx::SheetTextBox box;
    box.text = std::string(trimmed);
    box.font_name = resolve_span_font_family(*style, names);
    box.color = span_color_hex(*style);
    box.font_size = style->font_size;
    box.bold = office_span_bold(*style, names);
    box.italic = style->is_italic;
    box.x = emu_x(line.x, frame.width);
    box.y = emu_y(line.y, line.height, frame.height);
    box.cx = text_box_cx(line.width);
    box.cy = text_box_cy(line.height, style->font_size);
    sheet.text_boxes.push_back(std::move(box));
}

} // namespace

Result<Bytes> pdf_to_xlsx_layout(const PdfDocument& doc) {
    auto count = doc.page_count();
    if (!count) return fail(std::move(count.error()));
    if (*count == 0) return fail(PdfError::invalid_operation("PDF has zero pages"));
    std::vector<PageFontNames> font_names;
    // On failure the list stays empty, and each page below falls back to `no_names`.
    if (auto names = build_page_font_names(doc)) font_names = std::move(*names);
    xlsx::XlsxWriter writer;
    if (auto fonts = collect_embedded_fonts(doc))
        for (auto& [name, data] : *fonts) {
            if (!is_embeddable_sfnt(data)) continue;
            // The first embeddable font of a name wins and later ones of that name are dropped.
            // The check must run before the name is moved into the writer.
            const bool held = std::any_of(writer.fonts.begin(), writer.fonts.end(),
                                          [&](const auto& f) { return f.name == name; });
            if (!held) writer.fonts.push_back({std::move(name), std::move(data)});
        }
    const PageFontNames no_names;
    for (uint64_t i = 0; i < *count; ++i) {
        auto frame = page_frame(doc, i);
        if (!frame) return fail(std::move(frame.error()));
        const PageFontNames& names = i < font_names.size() ? font_names[i] : no_names;
        PositionalPage page = prepare_positional_spans(doc, i, *frame, names);
        xlsx::SheetWriter& sheet = writer.add_sheet(fmt::format("Page {}", i + 1));
        office_kiln::PageSetup setup;
        // There are 20 twips to a point, so a 612 by 792 frame gives 12240 by 15840.
        setup.width_twips = to_u32(double(frame->width * 20.0f));
        setup.height_twips = to_u32(double(frame->height * 20.0f));
        setup.margin_top_twips = setup.margin_bottom_twips = 0;
        setup.margin_left_twips = setup.margin_right_twips = 0;
        setup.header_distance_twips = setup.footer_distance_twips = 0;
        setup.landscape = frame->width > frame->height;
        sheet.page_setup = setup;
        // Only the spans are moved out of `page`; its music regions are still needed for the
        // pictures below.
        for (const SpanLine& line : group_spans_into_lines(std::move(page.spans)))
            add_line(sheet, line, names, *frame);
        for (RasterRegion& r : positional_page_pictures(doc, i, *frame, page.music_regions))
            add_picture(sheet, std::move(r.png), r.rect, *frame);
    }
    auto bytes = writer.write_to();
    if (!bytes)
        return fail(PdfError::invalid_operation(
            fmt::format("XLSX layout export: {}", bytes.error().message())));
    return std::move(*bytes);
}

} // namespace pdf_kiln::converters
