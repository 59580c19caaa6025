#include "converters/office/column_sections.hpp"

#include <algorithm>
#include <cmath>

#include "converters/office/font_mapping.hpp"
#include "converters/office/page_bands.hpp"
#include "converters/office_layout.hpp"
#include "log.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::converters {

namespace oi = office_kiln;
using writer::PageBuilder;

namespace {

constexpr std::string_view kTarget = "pdf_kiln::converters::office";
constexpr float kEmuPerPoint = 12700;

std::string_view trim_ascii_white(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool is_blank(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size())
        if (!writer::is_unicode_white_space(util::next_code_point(s, pos))) return false;
    return true;
}

uint8_t alignment_mode(const std::optional<oi::Alignment>& a) {
    if (a == oi::Alignment::Center) return 1;
    if (a == oi::Alignment::Right) return 2;
    return 0;
}

std::optional<std::string> first_family(const std::vector<oi::InlineContent>& content) {
    for (const auto& item : content)
        if (const auto* run = item.text(); run && run->font_name && !run->font_name->empty())
            return *run->font_name;
    return std::nullopt;
}

class ColumnFlow {
public:
    ColumnFlow(PageBuilder pb, uint32_t columns, const oi::IrSection& section,
               const OfficePdfOptions& options, float width, float height)
        : pb_(std::move(pb)), options_(options) {
        n_ = std::max<uint32_t>(columns, 1);
        top_margin_ = options.margin_top;
        bottom_margin_ = options.margin_bottom;
        left_ = options.margin_left;
        float right = options.margin_right;
        if (section.page_setup) {
            top_margin_ = float(section.page_setup->margin_top_twips) / 20;
            bottom_margin_ = float(section.page_setup->margin_bottom_twips) / 20;
            left_ = float(section.page_setup->margin_left_twips) / 20;
            right = float(section.page_setup->margin_right_twips) / 20;
        }
        // A header or footer reaching past its margin takes that room from the columns too,
        // unless the bands would leave the page almost none.
        const float top = std::max(top_margin_, section_band_reach(pb_, section, true, options));
        const float bottom =
            std::max(bottom_margin_, section_band_reach(pb_, section, false, options));
        if (top + bottom <= height * 0.8f) {
            top_margin_ = top;
            bottom_margin_ = bottom;
        }
        const float gap = section.columns && section.columns->space_twips
                              ? float(*section.columns->space_twips) / 20
                              : 18.0f;
        column_width_ = std::max(
            (std::max(width - left_ - right, 1.0f) - float(n_ - 1) * gap) / float(n_), 1.0f);
        pitch_ = column_width_ + gap;
        top_ = height - top_margin_;
        y_ = top_;
    }

    float column_width() const { return column_width_; }

    // The block's first line a line below the column's cursor, each further one a line lower;
    // the cursor goes below its last line, which the next block's first line clears.
    void text_block(const std::string& text, float size, const std::string& font, uint8_t mode) {
        pb_.set_font(font, size);
        pb_.line_height = options_.line_spacing;
        const float lh = pb_.line_advance();
        const size_t lines = std::max<size_t>(
            writer::wrap_text_to_width(pb_.fonts, text, font, size, column_width_).size(), 1);
        const float block = lh * float(lines);
        fit(block);
        pb_.aligned_wrapped_text({column_x(), y_ - lh, column_width_, lh}, text, mode);
        y_ -= block;
    }

    void image(const oi::IrImage& img) {
        const float w =
            img.display_width_emu ? float(*img.display_width_emu) / kEmuPerPoint : column_width_;
        const float h = img.display_height_emu ? float(*img.display_height_emu) / kEmuPerPoint
                                               : 0.75f * column_width_;
        const float s = std::min(column_width_ / std::max(w, 1.0f), 1.0f);
        fit(h * s);
        if (auto placed =
                pb_.image_from_bytes(img.data.shared(), {column_x(), y_ - h * s, w * s, h * s});
            !placed) {
            // One picture that cannot be shown does not cost the reader the document.
            log::warn(kTarget, "picture left out of a column section: {}",
                      placed.error().message());
            return;
        }
        y_ -= h * s + 4;
    }

    void page_break() {
        pb_.new_page_same_size();
        column_ = 0;
        y_ = top_;
    }

    void column_break() {
        if (column_ + 1 < n_) {
            ++column_;
            y_ = top_;
        } else {
            page_break();
        }
    }

    PageBuilder take() && { return std::move(pb_); }
    const OfficePdfOptions& options() const { return options_; }

private:
    float column_x() const { return left_ + float(column_) * pitch_; }

    void fit(float block) {
        if (bottom_margin_ > y_ - block) column_break();
    }

    PageBuilder pb_;
    const OfficePdfOptions& options_;
    uint32_t n_ = 1, column_ = 0;
    float top_margin_ = 72, bottom_margin_ = 72, left_ = 72;
    float column_width_ = 1, pitch_ = 1, top_ = 0, y_ = 0;
};

void list_blocks(ColumnFlow& flow, const oi::IrList& list, size_t depth) {
    if (depth > 16) return;
    for (const auto& item : list.items) {
        const std::string text = ir_blocks_plain_text(item.content);
        if (!is_blank(text)) {
            const std::string line = "\u2022 " + text;
            flow.text_block(line, flow.options().font_size,
                            map_font_to_standard14("Helvetica", line), 0);
        }
        if (item.nested) list_blocks(flow, *item.nested, depth + 1);
    }
}

} // namespace

uint64_t estimate_wrapped_lines(std::string_view text, float width, float size) {
    if (!(width > 0) || !(size > 0)) return 1;
    const float per = std::floor(width / (size * 0.5f));
    const uint64_t k = per >= 1 ? (per > 1e15f ? uint64_t(1e15) : uint64_t(per)) : 1;
    uint64_t lines = 0;
    size_t start = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        const std::string_view piece =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        uint64_t count = 0;
        for (size_t pos = 0; pos < piece.size(); ++count) util::next_code_point(piece, pos);
        lines += std::max<uint64_t>((count + k - 1) / k, 1);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return std::max<uint64_t>(lines, 1);
}

Result<PageBuilder> layout_section_columns(PageBuilder pb, const oi::IrSection& section,
                                           uint32_t columns, const OfficePdfOptions& options,
                                           float width, float height) {
    const float entry_x = pb.x, entry_y = pb.y;
    const size_t entry_page = pb.page_index;
    ColumnFlow flow(std::move(pb), columns, section, options, width, height);
    for (const oi::Element& e : section.elements) {
        if (const auto* h = e.get<oi::IrHeading>()) {
            const std::string text = ir_inlines_plain_text(h->content);
            if (trim_ascii_white(text).empty() || is_blank(text)) continue;
            const float size = h->level == 1   ? 18.0f
                               : h->level == 2 ? 16.0f
                               : h->level == 3 ? 14.0f
                                               : 12.0f;
            const std::string family = first_family(h->content).value_or("Helvetica-Bold");
            flow.text_block(text, size, map_font_to_standard14(family, text),
                            alignment_mode(h->alignment));
        } else if (const auto* p = e.get<oi::IrParagraph>()) {
            const std::string text = ir_inlines_plain_text(p->content);
            if (is_blank(text)) continue;
            float size = options.font_size;
            for (const auto& item : p->content)
                if (const auto* run = item.text(); run && run->font_size_half_pt) {
                    size = float(*run->font_size_half_pt) * 0.5f;
                    break;
                }
            std::string family;
            if (auto f = first_family(p->content)) {
                family = *f;
            } else {
                bool bold = false, italic = false;
                for (const auto& item : p->content)
                    if (const auto* run = item.text()) {
                        bold = bold || run->bold;
                        italic = italic || run->italic;
                    }
                family = bold && italic ? "Helvetica-BoldOblique"
                         : bold         ? "Helvetica-Bold"
                         : italic       ? "Helvetica-Oblique"
                                        : "Helvetica";
            }
            flow.text_block(text, size, map_font_to_standard14(family, text),
                            alignment_mode(p->alignment));
        } else if (const auto* img = e.get<oi::IrImage>()) {
            if (options.embed_images && img->data && !img->data->empty()) flow.image(*img);
        } else if (e.get<oi::PageBreak>()) {
            flow.page_break();
        } else if (e.get<oi::ColumnBreak>()) {
            flow.column_break();
        } else if (const auto* l = e.get<oi::IrList>()) {
            // Lists and tables are kept as text rather than dropped: each item a bulleted
            // block, each row one block of tab-joined cells.
            list_blocks(flow, *l, 0);
        } else if (const auto* t = e.get<oi::IrTable>()) {
            for (const auto& row : t->rows) {
                std::string line;
                for (size_t c = 0; c < row.cells.size(); ++c) {
                    if (c > 0) line += '\t';
                    line += ir_blocks_plain_text(row.cells[c].content);
                }
                if (is_blank(line)) continue;
                flow.text_block(line, options.font_size, map_font_to_standard14("Helvetica", line),
                                0);
            }
        }
    }
    PageBuilder out = std::move(flow).take();
    // The column flow keeps its own position; the cursor stays where it was, or at the start of
    // the last page the section began.
    if (out.page_index == entry_page) {
        out.x = entry_x;
        out.y = entry_y;
    }
    return out;
}

} // namespace pdf_kiln::converters
