#include "converters/office/flow_layout.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "converters/office/column_sections.hpp"
#include "converters/office/fallback_fonts.hpp"
#include "converters/office/page_bands.hpp"
#include "converters/office/page_margins.hpp"
#include "converters/office_layout.hpp"
#include "fonts/truetype_parser.hpp"
#include "log.hpp"
#include "util/text_lines.hpp"
#include "writer/pdf_writer.hpp"

namespace pdf_kiln::converters {

namespace oi = office_kiln;
using writer::PageBuilder;
using writer::PageSize;
using writer::PageSizeKind;

namespace {

constexpr float kEmuPerPoint = 12700;
constexpr std::string_view kFontTarget = "pdf_kiln::converters::office";

bool starts_text(const oi::Element& e) {
    return e.get<oi::IrHeading>() || e.get<oi::IrParagraph>() || e.get<oi::IrTable>() ||
           e.get<oi::IrList>() || e.get<oi::IrCodeBlock>();
}

// The lowest bottom of the pictures floating in the upper half of the page, less 6 pt.
std::optional<float> text_limit(const oi::IrSection& section, float page_height) {
    std::optional<float> limit;
    for (const oi::Element& e : section.elements) {
        const auto* img = e.get<oi::IrImage>();
        if (!img || !img->positioning) continue;
        const float top = page_height - float(img->positioning->y_emu) / kEmuPerPoint;
        if (!(top >= page_height * 0.5f)) continue;
        const float bottom = top - float(img->positioning->height_emu) / kEmuPerPoint;
        limit = limit ? std::min(*limit, bottom) : bottom;
    }
    if (limit) *limit -= 6;
    return limit;
}

Status layout_single_column(PageBuilder& pb, const oi::IrSection& section,
                            const OfficePdfOptions& options, size_t count) {
    const auto limit = text_limit(section, pb.page().height);
    // A sheet's charts wait for its cells, whose page plan gives each the page its rows print
    // on; a sheet without cells to print places them where they are met.
    SheetCharts charts;
    const bool has_sheet =
        options.sheet_tables &&
        std::any_of(section.elements.begin(), section.elements.end(), [](const oi::Element& e) {
            const auto* t = e.get<oi::IrTable>();
            return t && t->sheet_print;
        });
    if (has_sheet)
        for (const oi::Element& e : section.elements)
            if (const auto* box = e.get<oi::IrTextBox>(); box && is_sheet_chart(*box))
                charts.boxes.push_back(box);
    OfficePdfOptions with_charts = options;
    if (!charts.boxes.empty()) with_charts.sheet_charts = &charts;
    bool first_text = true;
    const std::span<const oi::Element> elements(section.elements.data(),
                                                std::min(count, section.elements.size()));
    for (size_t i = 0; i < elements.size(); ++i) {
        const oi::Element& e = elements[i];
        if (limit && first_text && starts_text(e)) {
            first_text = false;
            if (0 < *limit && *limit < pb.y) pb.y = *limit;
        }
        if (const auto* box = e.get<oi::IrTextBox>();
            box && !charts.boxes.empty() && is_sheet_chart(*box))
            continue;
        // A paragraph that only holds a picture prints as the one line the two make.
        if (i + 1 < elements.size() && is_picture_paragraph(e, elements[i + 1], with_charts)) {
            if (auto s = build_picture_paragraph(pb, e, elements[++i], with_charts); !s) return s;
            continue;
        }
        if (auto s = build_from_office_ir(pb, e, with_charts); !s) return s;
    }
    // A sheet whose table printed no page of its own leaves its charts where they stand.
    if (!charts.taken)
        for (const oi::IrTextBox* box : charts.boxes) place_sheet_chart(pb, *box, {}, options);
    return {};
}

bool is_spreadsheet(const oi::DocumentIR& ir) {
    return ir.metadata.format == oi::DocumentFormat::Xlsx ||
           ir.metadata.format == oi::DocumentFormat::Xls;
}

bool is_word_processing(const oi::DocumentIR& ir) {
    return ir.metadata.format == oi::DocumentFormat::Docx ||
           ir.metadata.format == oi::DocumentFormat::Doc;
}

// Whether a spreadsheet's sheet holds nothing to print: no picture, shape or text box, and no
// text but white space in its cells.
bool sheet_prints_nothing(const oi::IrSection& section) {
    for (const oi::Element& e : section.elements)
        if (!e.get<oi::IrTable>() && !e.get<oi::IrParagraph>() && !e.get<oi::IrHeading>())
            return false;
    return util::trim_unicode(ir_blocks_plain_text(section.elements)).empty();
}

// A sheet's margins in points, left, right, top and bottom: its own, a spreadsheet program's
// where it gives none (0.7 in at the sides, 0.75 in above and below).
std::array<float, 4> sheet_margins(const oi::IrSection& section) {
    if (const auto& ps = section.page_setup)
        return {float(ps->margin_left_twips) / 20, float(ps->margin_right_twips) / 20,
                float(ps->margin_top_twips) / 20, float(ps->margin_bottom_twips) / 20};
    return {50.4f, 50.4f, 54, 54};
}

// The options a section's headers and footers are set with: a document's line up with its
// body text, between its margins; a sheet's with its cells, as a spreadsheet aligns them with
// the page margins.
OfficePdfOptions band_options(const oi::DocumentIR& ir, const oi::IrSection& section,
                              const OfficePdfOptions& options) {
    OfficePdfOptions bands = options;
    std::optional<std::pair<float, float>> sides;
    if (const auto& ps = section.page_setup; ps && is_word_processing(ir))
        sides.emplace(float(ps->margin_left_twips) / 20, float(ps->margin_right_twips) / 20);
    else if (const auto m = sheet_margins(section); is_spreadsheet(ir))
        sides.emplace(m[0], m[1]);
    if (sides &&
        sides->first + sides->second <= section_page_size(section, options).points().first * 0.8f) {
        bands.margin_left = sides->first;
        bands.margin_right = sides->second;
    }
    return bands;
}

// A sheet prints inside its margins. A header or footer set further into the page than the
// margin pushes the cells clear of it, as a spreadsheet program lays such a page out.
void set_sheet_margins(PageBuilder& pb, const oi::IrSection& section,
                       const OfficePdfOptions& options) {
    auto [left, right, top, bottom] = sheet_margins(section);
    top = std::max(top, section_band_reach(pb, section, true, options));
    bottom = std::max(bottom, section_band_reach(pb, section, false, options));
    set_margins(pb, left, right, top, bottom);
}

// A word-processing section's text goes between the margins its page setup gives. A header
// that reaches below the top margin pushes the text down clear of it, and a footer that
// reaches above the bottom margin ends the text above it, as a word processor grows the
// bands' room.
void set_document_margins(PageBuilder& pb, const oi::IrSection& section,
                          const OfficePdfOptions& options) {
    const auto& ps = section.page_setup;
    std::array<float, 4> m{pb.margin_left, pb.margin_right, pb.margin_top, pb.margin_bottom};
    if (ps)
        m = {float(ps->margin_left_twips) / 20, float(ps->margin_right_twips) / 20,
             float(ps->margin_top_twips) / 20, float(ps->margin_bottom_twips) / 20};
    const float top = std::max(m[2], section_band_reach(pb, section, true, options));
    const float bottom = std::max(m[3], section_band_reach(pb, section, false, options));
    if (ps || top != m[2] || bottom != m[3]) set_margins(pb, m[0], m[1], top, bottom);
}

// The sections to lay out, in order: all of them, but for a spreadsheet only the sheets that
// hold something, as spreadsheets print (a workbook of empty sheets still gives its first).
std::vector<size_t> printed_sections(const oi::DocumentIR& ir) {
    const bool spreadsheet = is_spreadsheet(ir);
    std::vector<size_t> shown;
    for (size_t k = 0; k < ir.sections.size(); ++k)
        if (!spreadsheet || !sheet_prints_nothing(ir.sections[k])) shown.push_back(k);
    if (shown.empty() && !ir.sections.empty()) shown.push_back(0);
    return shown;
}

// How many of section `shown[j]`'s elements print: all but an empty last paragraph of a
// document's section that the next one goes on under, which only carried the break, as word
// processors show it.
size_t printed_elements(const oi::DocumentIR& ir, const std::vector<size_t>& shown, size_t j) {
    const oi::Elements& elements = ir.sections[shown[j]].elements;
    if (!is_word_processing(ir) || j + 1 >= shown.size() || elements.empty() ||
        ir.sections[shown[j + 1]].break_type != oi::SectionBreakType::Continuous)
        return elements.size();
    const auto* last = elements.back().get<oi::IrParagraph>();
    return last && last->content.empty() && !last->packed ? elements.size() - 1 : elements.size();
}

} // namespace

PageSize section_page_size(const oi::IrSection& section, const OfficePdfOptions& options) {
    if (section.page_setup) {
        const float w = float(section.page_setup->width_twips) / 20;
        const float h = float(section.page_setup->height_twips) / 20;
        if (w > 0 && h > 0) return PageSize{PageSizeKind::Custom, w, h};
    }
    const auto [w, h] = options.page_size.points();
    const float usable = std::max(0.0f, w - options.margin_left - options.margin_right);
    const auto budget = static_cast<size_t>(std::floor(usable / 20));
    for (const oi::Element& e : section.elements) {
        const auto* t = e.get<oi::IrTable>();
        // A sheet keeps its paper and pages its columns across instead.
        if (!t || t->rows.empty() || t->sheet_print) continue;
        size_t widest = 0;
        for (const auto& row : t->rows) widest = std::max(widest, row.cells.size());
        if (widest > budget) return PageSize{PageSizeKind::Custom, std::max(w, h), std::min(w, h)};
    }
    return options.page_size;
}

std::set<std::string> register_office_fonts(writer::DocumentBuilder& builder,
                                            const OfficeFonts& fonts, bool report) {
    std::set<std::string> names;
    for (const auto& f : fonts) {
        auto parsed =
            fonts::TrueTypeFont::parse(make_shared_bytes(Bytes(f.data)), std::string_view(f.name));
        if (!parsed) {
            if (report)
                log::warn(kFontTarget, "  [font] register failed: {} ({} bytes): {}", f.name,
                          f.data.size(), parsed.error());
            continue;
        }
        const bool maps = std::any_of(parsed->char_to_glyph.begin(), parsed->char_to_glyph.end(),
                                      [](const auto& entry) { return entry.second != 0; });
        if (!maps) {
            if (report)
                log::warn(kFontTarget,
                          "  [font] skipped {} ({} bytes): no Unicode cmap (CID-only subset)",
                          f.name, f.data.size());
            continue;
        }
        builder.add_embedded_font(f.name, std::move(*parsed));
        names.insert(f.name);
    }
    return names;
}

OfficeFontScope font_scope_for(const std::set<std::string>& names) {
    OfficeFontScope scope;
    scope.registered = names;
    if (names.contains(std::string(kUnicodeFallbackName)))
        scope.unicode_fallback = std::string(kUnicodeFallbackName);
    if (names.contains(std::string(kCjkFallbackName)))
        scope.cjk_fallback = std::string(kCjkFallbackName);
    return scope;
}

Status write_builder_pdf(writer::DocumentBuilder builder, writer::OutputSink& sink,
                         std::string_view step) {
    writer::PdfWriter pdf = writer::compose_builder_pages(std::move(builder));
    if (auto ok = writer::write_document(std::move(pdf), sink); !ok)
        return std::unexpected(
            PdfError::invalid_operation(fmt::format("{}: {}", step, ok.error().message())));
    return {};
}

Status build_pdf_from_office_flow(const oi::DocumentIR& ir, const OfficePdfOptions& given,
                                  const OfficeFonts& fonts, writer::OutputSink& sink) {
    OfficeNotes notes = OfficeNotes::of(ir);
    OfficePdfOptions options = given;
    options.notes = &notes;
    options.sheet_tables = is_spreadsheet(ir);
    writer::DocumentBuilder builder;
    const std::set<std::string> names = register_office_fonts(builder, fonts);
    if (ir.metadata.title) builder.title = ir.metadata.title;
    if (ir.metadata.author) builder.author = ir.metadata.author;
    if (ir.metadata.subject) builder.subject = ir.metadata.subject;
    OfficeFontScopeGuard scope(font_scope_for(names));

    const std::vector<size_t> shown = printed_sections(ir);
    PageSize size =
        shown.empty() ? options.page_size : section_page_size(ir.sections[shown.front()], options);
    PageBuilder pb = writer::start_layout_page(std::move(builder), size);
    pb.set_font("Helvetica", options.font_size);
    pb.line_height = options.line_spacing;
    // The first page of each printed section, for its header and footer.
    std::vector<size_t> first_pages(shown.size(), 0);
    for (size_t j = 0; j < shown.size(); ++j) {
        const oi::IrSection& section = ir.sections[shown[j]];
        const PageSize next = section_page_size(section, options);
        if (j > 0) {
            const auto [w, h] = next.points();
            const bool same = w == pb.page().width && h == pb.page().height;
            if (section.break_type != oi::SectionBreakType::Continuous || !same) {
                pb = writer::start_layout_page(std::move(pb).done(), next);
                pb.set_font("Helvetica", options.font_size);
                pb.line_height = options.line_spacing;
            }
        }
        first_pages[j] = pb.page_index;
        if (is_spreadsheet(ir))
            set_sheet_margins(pb, section, band_options(ir, section, options));
        else if (is_word_processing(ir))
            set_document_margins(pb, section, band_options(ir, section, options));
        const uint32_t columns = section.columns ? section.columns->count : 1;
        if (columns >= 2) {
            const float w = pb.page().width, h = pb.page().height;
            // Columns that text goes on under on the same page are evened out.
            bool balance = false;
            if (j + 1 < shown.size()) {
                const oi::IrSection& after = ir.sections[shown[j + 1]];
                const auto [aw, ah] = section_page_size(after, options).points();
                balance =
                    after.break_type == oi::SectionBreakType::Continuous && aw == w && ah == h;
            }
            auto laid =
                layout_section_columns(std::move(pb), section, columns, options, w, h, balance);
            if (!laid) return std::unexpected(laid.error());
            pb = std::move(*laid);
        } else if (auto s =
                       layout_single_column(pb, section, options, printed_elements(ir, shown, j));
                   !s) {
            return s;
        }
    }
    draw_endnotes(pb, notes, options);
    for (size_t j = 0; j < shown.size(); ++j) {
        const size_t end = j + 1 < shown.size() ? first_pages[j + 1] : pb.builder.pages.size();
        // A section that ends on the page it began draws no bands: the next one's stand there.
        if (j + 1 < shown.size() && first_pages[j + 1] == first_pages[j]) continue;
        const oi::IrSection& section = ir.sections[shown[j]];
        draw_section_bands(pb, section, first_pages[j], end, band_options(ir, section, options));
    }
    return write_builder_pdf(std::move(pb).done(), sink);
}

} // namespace pdf_kiln::converters
