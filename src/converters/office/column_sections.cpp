#include "converters/office/column_sections.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
// A column's least width and the gap between columns that name none, in points.
constexpr float kNarrowestColumn = 36, kUsualGap = 18;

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
        : pb_(std::move(pb)), options_(options), line_height_(pb_.line_height),
          font_(pb_.font_name), font_size_(pb_.font_size) {
        // The section's margins are the flow's, which already make room for tall bands.
        top_margin_ = pb_.margin_top;
        bottom_margin_ = pb_.margin_bottom;
        left_ = pb_.margin_left;
        const float across = std::max(width - left_ - pb_.margin_right, 1.0f);
        // A column is at least half an inch wide, as a word processor keeps them: more columns
        // than fit so are fewer, and a gap that would leave them narrower is the usual one, or
        // what is left beside them.
        n_ = std::clamp<uint32_t>(columns, 1,
                                  uint32_t(std::max(std::floor(across / kNarrowestColumn), 1.0f)));
        float gap = section.columns && section.columns->space_twips
                        ? float(*section.columns->space_twips) / 20
                        : kUsualGap;
        if (n_ > 1 && across - float(n_ - 1) * gap < kNarrowestColumn * float(n_))
            gap = std::clamp((across - kNarrowestColumn * float(n_)) / float(n_ - 1), 0.0f,
                             kUsualGap);
        column_width_ = std::max((across - float(n_ - 1) * gap) / float(n_), 1.0f);
        pitch_ = column_width_ + gap;
        top_ = height - top_margin_;
        // Text before the section on this page stays above it: the columns start under it,
        // where a word processor's next line would have its top.
        const float above = options.word_processor ? std::max(pb_.line_above, 0.0f) : 0.0f;
        start_ = std::min(top_, pb_.y + above);
        restart();
    }

    float column_width() const { return column_width_; }

    // Pours the section again from its start; the columns of its page `even_page` (counted from
    // the page it starts on) end at `even_floor`, those of the others at the bottom margin.
    void restart(size_t even_page = SIZE_MAX, float even_floor = 0) {
        column_ = 0;
        page_ = 0;
        block_ = image_ = 0;
        y_ = lowest_ = start_;
        even_page_ = even_page;
        even_floor_ = even_floor;
        overflowed_ = false;
    }

    // While measuring nothing is drawn, pages are only counted, and a block that would need a
    // page after the evened one marks the pour as overflowed.
    void set_measuring(bool measuring) { measuring_ = measuring; }
    bool overflowed() const { return overflowed_; }
    // The page the pour stands on, counted from the one the section starts on.
    size_t page() const { return page_; }
    // Columns start where the section does on its first page, at the top margin on later ones.
    float page_top(size_t page) const { return page == 0 ? start_ : top_; }
    float column_top() const { return page_top(page_); }
    float bottom_margin() const { return bottom_margin_; }

    // The block's first line a line below the column's cursor, each further one a line lower;
    // the cursor goes below its last line, which the next block's first line clears. The room
    // its paragraph asks for above and below it is kept as in the one-column flow, above a
    // column's first block too.
    void text_block(const std::string& text, float size, const std::string& font, uint8_t mode,
                    float before = 0, float after = 0,
                    const std::optional<oi::LineSpacing>& spacing = std::nullopt) {
        pb_.set_font(font, size);
        // A word processor's paragraph is spaced as in its one-column flow, from the usual
        // line height where its face gives no single line of its own.
        pb_.line_height = options_.line_spacing;
        if (options_.word_processor)
            pb_.line_height = word_processor_line_height(pb_, font, size, spacing);
        const float lh = pb_.line_advance();
        // The width and the wrap stay the same from pour to pour: a block is wrapped once, and
        // the drawing pour draws those lines.
        if (block_ == lines_.size())
            lines_.push_back(
                writer::wrap_text_to_width(pb_.fonts, text, font, size, column_width_));
        const std::vector<writer::WrappedLine>& wrapped = lines_[block_++];
        const float block = lh * float(std::max<size_t>(wrapped.size(), 1));
        fit(before + block);
        y_ -= before;
        // A word processor's line hangs from its top by its face's height above the baseline.
        const float drop = options_.word_processor ? word_processor_line_top(pb_) : lh;
        if (!measuring_)
            pb_.aligned_lines({column_x(), y_ - drop, column_width_, lh}, wrapped, mode);
        y_ -= block + after;
        lowest_ = std::min(lowest_, y_);
    }

    void image(const oi::IrImage& img) {
        // A picture that cannot be shown takes no room, whether measured or drawn: it is read
        // once, on the first pour.
        std::optional<writer::ImageXObjectData> decoded;
        if (image_ == loads_.size()) {
            auto read = writer::decode_image_bytes(*img.data);
            if (!read)
                // One picture that cannot be shown does not cost the reader the document.
                log::warn(kTarget, "picture left out of a column section: {}",
                          read.error().display());
            else
                decoded = std::move(*read);
            loads_.push_back(read.has_value());
        }
        if (!loads_[image_++]) return;
        const float w =
            img.display_width_emu ? float(*img.display_width_emu) / kEmuPerPoint : column_width_;
        const float h = img.display_height_emu ? float(*img.display_height_emu) / kEmuPerPoint
                                               : 0.75f * column_width_;
        const float s = std::min(column_width_ / std::max(w, 1.0f), 1.0f);
        fit(h * s);
        if (!measuring_) {
            const writer::BoxRect box{column_x(), y_ - h * s, w * s, h * s};
            if (decoded)
                pb_.image(*decoded, img.data.shared(), box, std::nullopt, false);
            else if (auto placed = pb_.image_from_bytes(img.data.shared(), box); !placed)
                log::warn(kTarget, "picture left out of a column section: {}",
                          placed.error().message());
        }
        y_ -= h * s + 4;
        lowest_ = std::min(lowest_, y_);
    }

    void page_break() {
        ++page_;
        column_ = 0;
        y_ = lowest_ = top_;
        if (measuring_)
            overflowed_ = overflowed_ || page_ > even_page_;
        else
            pb_.new_page_same_size();
    }

    void column_break() {
        if (column_ + 1 < n_) {
            ++column_;
            y_ = column_top();
        } else {
            page_break();
        }
    }

    // The page builder, its cursor under the lowest column of the page the section ends on, its
    // line height and font the flow's again.
    PageBuilder take() && {
        pb_.x = left_;
        pb_.y = lowest_;
        if (options_.word_processor) {
            // The flow's next line hangs its own height below the columns, as below a line.
            pb_.line_above = pb_.line_advance();
            pb_.y -= pb_.line_above;
        }
        pb_.line_height = line_height_;
        pb_.set_font(font_, font_size_);
        return std::move(pb_);
    }
    const OfficePdfOptions& options() const { return options_; }

private:
    float column_x() const { return left_ + float(column_) * pitch_; }
    float floor() const { return page_ == even_page_ ? even_floor_ : bottom_margin_; }

    void fit(float block) {
        if (floor() > y_ - block) column_break();
        // The next column of the section's first page starts as low as the one that could not
        // hold the block: the block goes on to the next page instead, where it stands at the
        // top even when taller than a column.
        if (floor() > y_ - block && y_ < top_) page_break();
    }

    PageBuilder pb_;
    const OfficePdfOptions& options_;
    // The flow's line height and font the section started with.
    const float line_height_;
    const std::string font_;
    const float font_size_;
    // Each text block's wrapped lines, in pouring order, and the next block's place in them.
    std::vector<std::vector<writer::WrappedLine>> lines_;
    size_t block_ = 0;
    // Whether each picture, in pouring order, can be shown, and the next picture's place.
    std::vector<bool> loads_;
    size_t image_ = 0;
    uint32_t n_ = 1, column_ = 0;
    size_t page_ = 0, even_page_ = SIZE_MAX;
    float top_margin_ = 72, bottom_margin_ = 72, left_ = 72;
    float column_width_ = 1, pitch_ = 1, top_ = 0, start_ = 0, y_ = 0, lowest_ = 0;
    float even_floor_ = 0;
    bool measuring_ = false, overflowed_ = false;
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

namespace {

void pour(ColumnFlow& flow, const oi::IrSection& section, const OfficePdfOptions& options) {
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
            const auto [before, after] = boxed_paragraph_spacing(*p);
            flow.text_block(text, size, map_font_to_standard14(family, text),
                            alignment_mode(p->alignment), before, after, p->line_spacing);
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
}

// The section's last page (counted from the one it starts on) and the highest floor its
// columns can end at there and still hold the rest of the section, so that they come out about
// equally long.
std::pair<size_t, float> balanced_floor(ColumnFlow& flow, const oi::IrSection& section,
                                        const OfficePdfOptions& options) {
    flow.set_measuring(true);
    flow.restart();
    pour(flow, section, options);
    const size_t last = flow.page();
    const float top = flow.page_top(last);
    // The column length that just holds it, found by halving: longer always fits.
    float fits = top - flow.bottom_margin(), fails = 0;
    for (int i = 0; i < 24 && fits - fails > 0.05f; ++i) {
        const float length = (fits + fails) / 2;
        flow.restart(last, top - length);
        pour(flow, section, options);
        (flow.overflowed() ? fails : fits) = length;
    }
    flow.set_measuring(false);
    return {last, top - fits};
}

} // namespace

Result<PageBuilder> layout_section_columns(PageBuilder pb, const oi::IrSection& section,
                                           uint32_t columns, const OfficePdfOptions& options,
                                           float width, float height, bool balance) {
    ColumnFlow flow(std::move(pb), columns, section, options, width, height);
    if (balance) {
        const auto [page, floor] = balanced_floor(flow, section, options);
        flow.restart(page, floor);
    } else {
        flow.restart();
    }
    pour(flow, section, options);
    return std::move(flow).take();
}

} // namespace pdf_kiln::converters
