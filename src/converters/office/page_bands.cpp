#include "converters/office/page_bands.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "converters/office/font_mapping.hpp"

namespace pdf_kiln::converters {

namespace oi = office_kiln;

using writer::PageBuilder;

std::pair<float, float> boxed_paragraph_spacing(const oi::IrParagraph& p) {
    return {std::min(float(p.space_before_twips.value_or(0)) / 20, 72.0f),
            std::min(float(p.space_after_twips.value_or(0)) / 20, 72.0f)};
}

namespace {

// How far above its baseline a line reaches, and below it, as shares of its size.
constexpr float kAscent = 0.8f, kDescent = 0.22f;

struct BandLine {
    std::string text;
    std::string font;
    float size = 0;
    oi::Alignment alignment = oi::Alignment::Left;
    // The room its paragraph asks for above its first line and below its last, in points.
    float before = 0, after = 0;
    // A word processor's line is as high as its paragraph's line spacing makes it.
    bool word_processor = false;
    std::optional<oi::LineSpacing> spacing;
};

const oi::TextRun* first_run(const std::vector<oi::InlineContent>& content) {
    for (const auto& item : content)
        if (const auto* run = item.text(); run && !run->text.empty()) return run;
    return nullptr;
}

// Where a band's fields take their values from: the page drawn on, the page count and the
// moment of printing.
struct BandFields {
    size_t page = 0, pages = 0;
    std::time_t printed_at = 0;
};

// The text of a band's line: fields show the page's number, the page count or when it prints.
std::string band_text(const std::vector<oi::InlineContent>& inlines, const BandFields& fields) {
    const bool any = std::any_of(inlines.begin(), inlines.end(), [](const auto& item) {
        const auto* run = item.text();
        return run && run->page_field;
    });
    if (!any) return ir_inlines_plain_text(inlines);
    std::string text;
    for (const auto& item : inlines) {
        const auto* run = item.text();
        if (run && run->page_field)
            text += band_field_text(*run->page_field, fields.page, fields.pages, fields.printed_at);
        else
            text += ir_inlines_plain_text({item});
    }
    return text;
}

// The band's blocks as lines of text, each in the font its first run names (mapped to one the
// PDF can draw) and its size, their fields filled from `fields`.
std::vector<BandLine> band_lines(const oi::Elements& content, float default_size,
                                 const BandFields& fields, bool word_processor) {
    std::vector<BandLine> lines;
    for (const oi::Element& e : content) {
        const std::vector<oi::InlineContent>* inlines = nullptr;
        std::optional<oi::Alignment> alignment;
        float before = 0, after = 0;
        BandLine line;
        line.word_processor = word_processor;
        if (const auto* p = e.get<oi::IrParagraph>()) {
            inlines = &p->content;
            alignment = p->alignment;
            line.spacing = p->line_spacing;
            std::tie(before, after) = boxed_paragraph_spacing(*p);
        } else if (const auto* h = e.get<oi::IrHeading>()) {
            inlines = &h->content;
            alignment = h->alignment;
        }
        line.text = inlines ? band_text(*inlines, fields) : ir_blocks_plain_text({e});
        if (line.text.empty()) continue;
        const oi::TextRun* run = inlines ? first_run(*inlines) : nullptr;
        line.size =
            run && run->font_size_half_pt ? float(*run->font_size_half_pt) / 2 : default_size;
        std::string family = run && run->font_name ? *run->font_name : "Helvetica";
        if (run && run->bold) family += " Bold";
        line.font = map_font_to_standard14(family, line.text);
        line.alignment = alignment.value_or(oi::Alignment::Left);
        // A line break inside the paragraph starts a line of its own in the same look; an
        // empty piece between two breaks still takes its row.
        const std::string text = std::move(line.text);
        size_t start = 0;
        for (bool last = false; !last;) {
            const size_t nl = text.find('\n', start);
            last = nl == std::string::npos;
            line.text = text.substr(start, last ? std::string::npos : nl - start);
            line.before = start == 0 ? before : 0;
            line.after = last ? after : 0;
            lines.push_back(line);
            start = nl + 1;
        }
    }
    return lines;
}

float line_advance(const BandLine& line, const PageBuilder& pb) {
    if (line.word_processor)
        return line.size * word_processor_line_height(pb, line.font, line.size, line.spacing);
    return line.size * pb.line_height;
}

// One line between the margins: tab-separated parts go left, centre and right as a word
// processor's header tabs place them; a line without tabs follows its alignment. Its rows wrap
// a line's advance apart.
void draw_band_line(PageBuilder& pb, const BandLine& line, float left, float right, float y) {
    const float advance = line_advance(line, pb);
    pb.set_font(line.font, line.size);
    const float kept = pb.line_height;
    if (line.size > 0) pb.line_height = advance / line.size;
    const float width = std::max(right - left, 1.0f);
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t tab; (tab = line.text.find('\t', start)) != std::string::npos; start = tab + 1)
        parts.push_back(line.text.substr(start, tab - start));
    parts.push_back(line.text.substr(start));
    auto draw = [&](const std::string& text, uint8_t mode) {
        if (!text.empty()) pb.aligned_wrapped_text({left, y, width, line.size}, text, mode);
    };
    if (parts.size() == 1) {
        draw(parts[0], line.alignment == oi::Alignment::Center  ? 1
                       : line.alignment == oi::Alignment::Right ? 2
                                                                : 0);
    } else {
        draw(parts[0], 0);
        draw(parts[1], 1);
        for (size_t i = 2; i < parts.size(); ++i) draw(parts[i], 2);
    }
    pb.line_height = kept;
}

// How many rows the line takes between the margins: those of its longest tab-separated part,
// as draw_band_line wraps each.
size_t band_line_rows(const PageBuilder& pb, const BandLine& line, float left, float right) {
    const float width = std::max(right - left, 1.0f);
    size_t rows = 1;
    size_t start = 0;
    for (bool last = false; !last;) {
        const size_t tab = line.text.find('\t', start);
        last = tab == std::string::npos;
        const std::string_view part =
            std::string_view(line.text).substr(start, last ? std::string_view::npos : tab - start);
        rows = std::max(
            rows, writer::wrap_text_to_width(pb.fonts, part, line.font, line.size, width).size());
        start = tab + 1;
    }
    return rows;
}

// Where a band's lines stand: each line's first baseline as a drop from the band's top edge,
// and the band's whole height. A line that wraps between the margins takes all its rows, and a
// paragraph's room above and below counts; drawing and the room the band keeps from the body
// both go by this.
struct BandLayout {
    std::vector<float> drops;
    float height = 0;
};

BandLayout band_layout(const PageBuilder& pb, const std::vector<BandLine>& lines, float left,
                       float right) {
    BandLayout out;
    if (lines.empty()) return out;
    float baseline = lines.front().before + kAscent * lines.front().size;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) baseline += lines[i - 1].after + lines[i].before + line_advance(lines[i], pb);
        out.drops.push_back(baseline);
        baseline +=
            float(band_line_rows(pb, lines[i], left, right) - 1) * line_advance(lines[i], pb);
    }
    out.height = baseline + kDescent * lines.back().size + lines.back().after;
    return out;
}

void draw_band(PageBuilder& pb, const oi::Elements& content, bool header, float distance,
               float left, float right, float default_size, std::time_t printed_at,
               bool word_processor) {
    const std::vector<BandLine> lines =
        band_lines(content, default_size, {pb.page_index + 1, pb.builder.pages.size(), printed_at},
                   word_processor);
    if (lines.empty()) return;
    const BandLayout layout = band_layout(pb, lines, left, right);
    // A header hangs from its distance below the top edge; a footer stands on its distance
    // above the bottom edge and grows upwards.
    const float top = header ? pb.page().height - distance : distance + layout.height;
    for (size_t i = 0; i < lines.size(); ++i)
        draw_band_line(pb, lines[i], left, right, top - layout.drops[i]);
}

} // namespace

std::string band_field_text(oi::PageField field, size_t page, size_t pages, std::time_t when) {
    switch (field) {
    case oi::PageField::Number: return std::to_string(page);
    case oi::PageField::Count: return std::to_string(pages);
    case oi::PageField::Date:
    case oi::PageField::Time: break;
    }
    std::tm t{};
    if (!localtime_r(&when, &t)) return {};
    if (field == oi::PageField::Date)
        return fmt::format("{}/{}/{}", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
    return fmt::format("{:02}:{:02}:{:02}", t.tm_hour, t.tm_min, t.tm_sec);
}

void draw_section_bands(PageBuilder& pb, const oi::IrSection& section, size_t first_page,
                        size_t end_page, const OfficePdfOptions& options) {
    if (!section.header && !section.footer && !section.first_page_header &&
        !section.first_page_footer && !section.even_page_header && !section.even_page_footer)
        return;
    const size_t current = pb.page_index;
    const std::string font = pb.font_name;
    const float size = pb.font_size;
    float header_distance = 36, footer_distance = 36;
    if (section.page_setup) {
        header_distance = float(section.page_setup->header_distance_twips) / 20;
        footer_distance = float(section.page_setup->footer_distance_twips) / 20;
    }
    const float default_size = std::min(options.font_size, 10.0f);
    const std::time_t printed_at = std::time(nullptr);
    for (size_t p = first_page; p < end_page && p < pb.builder.pages.size(); ++p) {
        pb.page_index = p;
        const bool first = p == first_page;
        const bool even = (p + 1) % 2 == 0;
        auto pick = [&](const std::optional<oi::HeaderFooter>& on_first,
                        const std::optional<oi::HeaderFooter>& on_even,
                        const std::optional<oi::HeaderFooter>& every) {
            if (first && on_first) return &*on_first;
            if (even && on_even) return &*on_even;
            return every ? &*every : nullptr;
        };
        const float left = options.margin_left;
        const float right = pb.page().width - options.margin_right;
        if (const auto* h =
                pick(section.first_page_header, section.even_page_header, section.header))
            draw_band(pb, h->content, true, header_distance, left, right, default_size, printed_at,
                      options.word_processor);
        if (const auto* f =
                pick(section.first_page_footer, section.even_page_footer, section.footer))
            draw_band(pb, f->content, false, footer_distance, left, right, default_size, printed_at,
                      options.word_processor);
    }
    pb.page_index = current;
    pb.set_font(font, size);
}

float section_band_reach(const PageBuilder& pb, const oi::IrSection& section, bool header,
                         const OfficePdfOptions& options) {
    float distance = 36;
    if (section.page_setup)
        distance = float(header ? section.page_setup->header_distance_twips
                                : section.page_setup->footer_distance_twips) /
                   20;
    const float default_size = std::min(options.font_size, 10.0f);
    const float left = options.margin_left;
    const float right = pb.builder.pages.at(pb.page_index).width - options.margin_right;
    float reach = 0;
    for (const auto* band :
         header
             ? std::array{&section.header, &section.first_page_header, &section.even_page_header}
             : std::array{&section.footer, &section.first_page_footer, &section.even_page_footer}) {
        if (!*band) continue;
        // Fields print as wide as their widest value; only the lines' sizes matter here.
        const std::vector<BandLine> lines =
            band_lines((*band)->content, default_size, {1, 1, 0}, options.word_processor);
        if (lines.empty()) continue;
        reach = std::max(reach, distance + band_layout(pb, lines, left, right).height);
    }
    return reach;
}

void draw_endnotes(PageBuilder& pb, const OfficeNotes& notes, const OfficePdfOptions& options) {
    if (notes.endnotes.empty()) return;
    const std::string font = pb.font_name;
    const float size = pb.font_size;
    pb.x = options.margin_left;
    pb.set_font("Helvetica", options.font_size);
    if (pb.y - 3 * pb.line_advance() < pb.bottom_limit()) pb.new_page_same_size();
    const float rule_y = pb.y + options.font_size * 0.5f;
    writer::LineStyle style;
    style.width = 0.5f;
    style.color = {0.3f, 0.3f, 0.3f};
    pb.line(style, pb.x, rule_y, pb.x + 144, rule_y);
    pb.y -= options.font_size * 0.5f;
    for (const auto& [mark, text] : notes.endnotes) {
        pb.set_font(map_font_to_standard14("Helvetica", text), options.font_size);
        pb.paragraph(fmt::format("{} {}", mark, text));
    }
    pb.set_font(font, size);
}

} // namespace pdf_kiln::converters
