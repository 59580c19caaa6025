/*
 * Turns an office document into a PDF: it parses the source, trims the intermediate document to
 * what is printed, gathers fonts, and hands both to one of three layouts. The public conversion
 * functions all end in convert, which fixes the order of these steps; layout_office_document only
 * chooses and runs the layout, so a direct caller gets no trimming and no added fonts. Failures
 * travel back as error values, and the sink is first passed on at the layout step.
 */
#include "converters/office/office_to_pdf.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "converters/office/fallback_fonts.hpp"
#include "converters/office/floating_layout.hpp"
#include "converters/office/installed_faces.hpp"
#include "converters/office/positioned_layout.hpp"
#include "converters/office_layout.hpp"

namespace pdf_kiln::converters {

namespace oi = office_kiln;

namespace {

// Docx has no case of its own and takes the default label.
const char* format_label(oi::DocumentFormat format) {
    switch (format) {
    case oi::DocumentFormat::Xlsx: return "XLSX";
    case oi::DocumentFormat::Pptx: return "PPTX";
    case oi::DocumentFormat::Doc: return "DOC";
    case oi::DocumentFormat::Xls: return "XLS";
    case oi::DocumentFormat::Ppt: return "PPT";
    default: return "DOCX";
    }
}

// The payload is a variant of pointers, one type per kind of document. The requires test is
// settled at compile time, so a type without an embedded_fonts member gives an empty list, as does
// a null pointer or a document of another format than the one asked for.
OfficeFonts document_fonts(const oi::Document& doc, oi::DocumentFormat format) {
    if (doc.format() != format) return {};
    return std::visit(
        [](const auto& p) -> OfficeFonts {
            using T = std::decay_t<decltype(*p)>;
            if constexpr (requires(const T& t) { t.embedded_fonts; })
                return p ? p->embedded_fonts : OfficeFonts{};
            else
                return {};
        },
        doc.payload());
}

// A document draws at most this many chart points in all: many frames showing one large chart
// would otherwise cost far more to draw than the file costs to read.
constexpr size_t kMaxDrawnChartPoints = 100000;

// Takes the drawing of charts past the budget away (their words stay as alternative text).
void limit_chart_points(oi::Elements& elements, size_t& left, size_t depth) {
    // Text boxes and table cells each add a level: the content of a box inside a cell inside a box
    // is at depth 3.
    if (depth > kMaxTextBoxDepth) return;
    for (oi::Element& e : elements) {
        if (auto* i = e.get<oi::IrImage>(); i && i->chart) {
            size_t points = 0;
            // The longer of the two lists counts for each series, so three series of 12 values and
            // 12 categories cost 36 points.
            for (const auto& s : i->chart->series)
                points += std::max(s.values.size(), s.categories.size());
            // A chart that does not fit takes nothing from the budget, so a smaller one after it
            // may still be drawn. With 100000 left, charts of 60000, 50000 and 30000 points end as
            // drawn, dropped and drawn, leaving 10000.
            if (points > left)
                i->chart.reset();
            else
                left -= points;
        } else if (auto* b = e.get<oi::IrTextBox>()) {
            // The budget is passed by reference, so nested charts draw on the same total in
            // document order.
            limit_chart_points(b->content, left, depth + 1);
        } else if (auto* t = e.get<oi::IrTable>()) {
            for (auto& row : t->rows)
                for (auto& cell : row.cells) limit_chart_points(cell.content, left, depth + 1);
        }
    }
}

Status convert(const OfficePdfOptions& options, oi::DocumentSource source, writer::OutputSink& sink,
               oi::DocumentFormat format) {
    // The source is moved away here and cannot be read again afterwards.
    auto doc = open_office_document_guarded(std::move(source), format);
    if (!doc)
        return std::unexpected(PdfError::invalid_operation(
            fmt::format("{} parse: {}", format_label(format), doc.error().message())));
    OfficeFonts fonts = document_fonts(*doc, format);
    oi::DocumentIR ir = doc->to_ir();
    // A printed slide shows the slide, not its speaker notes.
    for (oi::IrSection& section : ir.sections) {
        // The notes are the last elements of a section, and speaker_notes counts them. With 10
        // elements and 3 notes the first 7 stay; the minimum keeps a count larger than the list
        // from reaching before its beginning.
        const size_t n = std::min<size_t>(section.speaker_notes, section.elements.size());
        section.elements.erase(section.elements.end() - static_cast<std::ptrdiff_t>(n),
                               section.elements.end());
        // The count has to follow the erased elements, or a later reader would take slide content
        // for notes.
        section.speaker_notes = 0;
    }
    // Dropped before charts are counted and fonts are looked up, so unprinted sections use up
    // neither the chart budget nor the limit on named families.
    std::erase_if(ir.sections, [](const oi::IrSection& s) { return !s.printed; });
    // One budget for the whole document, not one per section.
    size_t chart_points = kMaxDrawnChartPoints;
    for (oi::IrSection& section : ir.sections)
        limit_chart_points(section.elements, chart_points, 0);
    // The document's embedded fonts are already in the list, and names found there are skipped, so
    // an embedded face wins over an installed one of the same name.
    register_installed_faces(ir, fonts);
    register_unicode_fallback_font(ir, fonts);
    register_cjk_fallback_font(ir, fonts);
    register_script_fallback_fonts(ir, fonts);
    return layout_office_document(ir, format, options, fonts, sink);
}

} // namespace

OfficeLayoutKind choose_office_layout(const oi::DocumentIR& ir, oi::DocumentFormat format) {
    // A compound-file document is laid out as its package sibling.
    if (!oi::is_package_format(format)) format = oi::sibling_format(format);
    // Three positioned elements anywhere in the document, say two shapes and a framed paragraph,
    // are enough for the floating layout. The count runs across sections, and with one or two the
    // text simply flows.
    if (format == oi::DocumentFormat::Docx) {
        size_t positioned = 0;
        for (const auto& section : ir.sections)
            for (const auto& e : section.elements) {
                const auto* h = e.get<oi::IrHeading>();
                const auto* p = e.get<oi::IrParagraph>();
                if (e.get<oi::IrShape>() || (h && h->frame_position) || (p && p->frame_position))
                    if (++positioned >= 3) return OfficeLayoutKind::Floating;
            }
        return OfficeLayoutKind::Flow;
    }
    // Here a single sign suffices: a section background, a shape, a framed heading, or a text box
    // with both coordinates. A box with only one coordinate does not count.
    if (format == oi::DocumentFormat::Pptx) {
        for (const auto& section : ir.sections) {
            if (section.background_rgb) return OfficeLayoutKind::Positioned;
            for (const auto& e : section.elements)
                if (const auto* b = e.get<oi::IrTextBox>();
                    (b && b->x_emu && b->y_emu) || e.get<oi::IrShape>() ||
                    (e.get<oi::IrHeading>() && e.get<oi::IrHeading>()->frame_position))
                    return OfficeLayoutKind::Positioned;
        }
    }
    return OfficeLayoutKind::Flow;
}

oi::OfficeResult<oi::Document> open_office_document_guarded(oi::DocumentSource source,
                                                            oi::DocumentFormat format) {
    // The closure shares ownership of the source, so it does not depend on this call's locals and
    // stays copyable. Its captures are const when it runs, but the object pointed to is not, so
    // the source can be moved out; the job can therefore parse only once.
    auto shared = std::make_shared<oi::DocumentSource>(std::move(source));
    return oi::run_parse_job(
        [shared, format] { return oi::Document::from_reader(std::move(*shared), format); });
}

Status layout_office_document(const oi::DocumentIR& ir, oi::DocumentFormat format,
                              const OfficePdfOptions& given, const OfficeFonts& fonts,
                              writer::OutputSink& sink) {
    // Works on a copy because word_processor is set from the format, whatever the caller put
    // there.
    OfficePdfOptions options = given;
    options.word_processor = format == oi::DocumentFormat::Docx;
    switch (choose_office_layout(ir, format)) {
    case OfficeLayoutKind::Floating:
        return build_pdf_with_floating_images(ir, options, fonts, sink);
    case OfficeLayoutKind::Positioned:
        return build_pdf_from_positioned_slides(ir, options, fonts, sink);
    case OfficeLayoutKind::Flow: break;
    }
    return build_pdf_from_office_flow(ir, options, fonts, sink);
}

Status convert_docx_to_pdf(const OfficePdfOptions& options, oi::DocumentSource source,
                           writer::OutputSink& sink) {
    return convert(options, std::move(source), sink, oi::DocumentFormat::Docx);
}
Status convert_pptx_to_pdf(const OfficePdfOptions& options, oi::DocumentSource source,
                           writer::OutputSink& sink) {
    return convert(options, std::move(source), sink, oi::DocumentFormat::Pptx);
}
Status convert_xlsx_to_pdf(const OfficePdfOptions& options, oi::DocumentSource source,
                           writer::OutputSink& sink) {
    return convert(options, std::move(source), sink, oi::DocumentFormat::Xlsx);
}

Status convert_office_to_pdf(std::string_view format, oi::DocumentSource source,
                             writer::OutputSink& sink) {
    // This entry takes no options, so the defaults apply: margins of 72 and body text of 11. An
    // unknown format name fails before the source is opened.
    const OfficePdfOptions options;
    // Any of the six formats the office facade reads, by its name in either case.
    if (const auto known = oi::format_from_extension(format))
        return convert(options, std::move(source), sink, *known);
    return std::unexpected(
        PdfError::invalid_pdf(fmt::format("Unknown conversion format: {}", format)));
}

// The input is copied into a vector the source owns, so the caller's span is not needed once the
// source is built. On failure the error is returned and whatever the cursor holds is discarded.
Result<Bytes> convert_office_bytes_to_pdf(std::span<const uint8_t> input, std::string_view format) {
    writer::ByteCursor sink;
    if (auto ok = convert_office_to_pdf(
            format, oi::DocumentSource(std::vector<uint8_t>(input.begin(), input.end())), sink);
        !ok)
        return std::unexpected(ok.error());
    return sink.take_bytes();
}

} // namespace pdf_kiln::converters
