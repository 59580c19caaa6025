/*
 * Turns buffered text into finished spans and answers for the state a run keeps meanwhile. A
 * pending span loses its text and widths on the way: right-to-left text is put in logical order, a
 * sequence number is drawn, then the record is filled and its widths are stored. Those widths land
 * in the span or in one shared array looked up by sequence number, so readers have to go through
 * the lookup or have them copied back first. Origins and marked content are stacks whose innermost
 * entry labels each span as it is built.
 */
#include "extractors/text.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "extractors/rtl_pieces.hpp"
#include "extractors/script_classes.hpp"
#include "fonts/font_dict.hpp"
#include "fonts/scalar.hpp"
#include "log.hpp"
#include "text/bidi.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln::extractors {

namespace {

// Empty text counts as white space.
bool only_white_space(std::string_view s) {
    for (size_t pos = 0; pos < s.size();)
        if (!is_white_space(fonts::next_scalar(s, pos))) return false;
    return true;
}

// The record every emitter builds from a pending span, filled into the default record `s` with
// its sequence number; the caller sets the spacings it wants.
void fill_from_pending(TextSpan& s, TextExtractor& ex, PendingSpan&& p, uint64_t sequence) {
    s.text = std::move(p.text);
    s.font_name = p.font_name ? std::move(*p.font_name) : std::string("Unknown");
    // The pending widths and advance are unscaled; both take the same scale here, so the stored
    // widths stay in the unit of the span's width. The call also empties the pending widths.
    ex.store_widths(s, sequence, p.char_widths, p.scale);
    s.sequence = sequence;
    s.mcid = p.mcid;
    s.x = p.x;
    s.y = p.y;
    s.width = p.advance * p.scale;
    s.height = p.font_size;
    s.origin = ex.origin_stack.empty() ? SpanOrigin{} : ex.origin_stack.back();
    s.font_size = p.font_size;
    s.fill_color = p.fill_color;
    s.char_spacing = p.char_spacing;
    s.word_spacing = p.word_spacing;
    s.horizontal_scaling = p.horizontal_scaling;
    s.rotation = p.rotation;
    s.rise_ratio = p.rise_ratio;
    take_font_reach(s, p.font.get());
    s.font_weight = p.font_weight;
    s.is_italic = p.is_italic;
    s.is_monospace = p.is_monospace;
    s.artifact_kind = ex.current_artifact_kind();
    s.wmode = p.wmode;
    s.upside_down = p.upside_down;
}

// Whether buffered right-to-left text was drawn left to right, judged from where each letter
// landed; the advance decides when the letters cannot.
bool buffer_needs_reversal(const PendingSpan& p) {
    const std::string_view text = p.text;
    const size_t n = count_chars(text);
    // Without one width per character, letters cannot be placed. Three characters with two widths,
    // for example, leave the sign of the advance to decide.
    if (n != p.char_widths.size()) return p.advance > 0;
    std::vector<std::pair<char32_t, float>> letters;
    letters.reserve(n);
    float sum = 0;
    size_t pos = 0;
    for (size_t i = 0; i < n; ++i) {
        // Each letter starts after the widths of those before it: with x 100, scale 0.01 and
        // widths 500 and 600, the first two letters lie at 100 and 105.
        letters.emplace_back(fonts::next_scalar(text, pos), p.x + p.scale * sum);
        sum += p.char_widths[i];
    }
    switch (detect_rtl_order(letters)) {
    case RtlOrder::Visual: return true;
    case RtlOrder::Logical: return false;
    case RtlOrder::Indeterminate: return p.advance > 0;
    }
    return false;
}

} // namespace

TextExtractor::TextExtractor(TextExtractionConfig cfg)
    : origin_stack{SpanOrigin::page(0)}, config(cfg) {
    tj_offsets.reserve(1000);
}

// Replaces the bottom entry, so origins stacked above it stay in force.
void TextExtractor::set_page_origin(uint32_t page_index) {
    if (origin_stack.empty())
        origin_stack.push_back(SpanOrigin::page(page_index));
    else
        origin_stack.front() = SpanOrigin::page(page_index);
}

void TextExtractor::add_font(std::string name, fonts::FontInfo font) {
    insert_font(std::move(name), std::make_shared<const fonts::FontInfo>(std::move(font)));
}

// The counter has to match the stacked entries that carry a kind: at zero the stack is not
// searched. The search runs from the innermost entry outward, so plain content nested in a header
// still reports Header.
ArtifactKind TextExtractor::current_artifact_kind() const {
    if (artifact_kind_entries_ == 0) return ArtifactKind::None;
    for (auto it = marked_content_stack.rbegin(); it != marked_content_stack.rend(); ++it)
        if (it->artifact_kind != ArtifactKind::None) return it->artifact_kind;
    return ArtifactKind::None;
}

std::string TextExtractor::text_limit_warning() const {
    return fmt::format("Page text exceeded {} bytes or {} characters, truncating", text_byte_limit,
                       char_limit);
}

bool TextExtractor::text_room() {
    // Buffered text is not yet in the stored count, so it is added here. With a limit of 100
    // bytes, 60 stored and 40 pending already leave no room.
    const size_t pending = tj_span_buffer ? tj_span_buffer->text.size() : 0;
    if (stored_text_bytes_ + pending < text_byte_limit && chars.size() < char_limit) return true;
    // The flag is tested before it is set, which keeps later calls from repeating the warning.
    if (!text_limit_reached) log::warn(kTextTarget, "{}", text_limit_warning());
    text_limit_reached = true;
    return false;
}

// Scales the widths and leaves the caller's list empty on both paths.
void TextExtractor::store_widths(TextSpan& span, uint64_t sequence, std::vector<float>& widths,
                                 float scale) {
    const size_t offset = aside_widths_.size();
    // Offsets and counts are kept in 32 bits, so a list that would pass that range stays in its
    // own span.
    if (!widths_aside_now_ || widths.size() > UINT32_MAX - offset) {
        span.char_widths = std::move(widths);
        for (float& w : span.char_widths) w *= scale;
        widths.clear();
        return;
    }
    // Written in place: a push per width, kept out of line, cost a call for each character.
    aside_widths_.resize(offset + widths.size());
    float* out = aside_widths_.data() + offset;
    for (const float w : widths) *out++ = w * scale;
    // Sequence numbers index this table directly. Growing to at least double keeps resizes rare:
    // number 10 with 8 slots gives 16, number 40 gives 41.
    if (sequence >= aside_by_sequence_.size())
        aside_by_sequence_.resize(std::max<size_t>(sequence + 1, 2 * aside_by_sequence_.size()));
    // The count has to be read before the list is given back on the next line.
    aside_by_sequence_[sequence] = {uint32_t(offset), uint32_t(widths.size()), true};
    give_back_widths(std::move(widths));
    widths.clear();
}

// The result is a view, not a copy: storing more widths can move the shared array and leave it
// dangling. The span must still carry the sequence number it was stored under.
std::span<const float> TextExtractor::span_widths(const TextSpan& span) const {
    if (span.sequence < aside_by_sequence_.size())
        if (const AsideWidths& a = aside_by_sequence_[span.sequence]; a.aside)
            return std::span<const float>(aside_widths_).subspan(a.offset, a.count);
    return span.char_widths;
}

// Spans that already hold widths are left alone, so a repeated call does not overwrite them.
void TextExtractor::attach_widths(std::vector<TextSpan>::iterator first,
                                  std::vector<TextSpan>::iterator last) {
    for (; first != last; ++first)
        if (first->char_widths.empty()) {
            const std::span<const float> w = span_widths(*first);
            first->char_widths.assign(w.begin(), w.end());
        }
}

void emit_text_span(TextExtractor& ex, PendingSpan&& pending, DrawnOrder order) {
    // Returning before a sequence number is drawn means empty text uses none up; its width list is
    // still handed back.
    if (pending.text.empty()) {
        ex.give_back_widths(std::move(pending.char_widths));
        return;
    }
    // Hebrew and Arabic shown with a rightward advance were drawn in visual order.
    const bool leftward = order == DrawnOrder::Leftward;
    // Leftward text keeps its order and is marked as a right-to-left run below instead.
    if (!leftward && pending.advance > 0 && pending.font_size > 0 &&
        text::has_rtl_char(pending.text))
        pending.text = logical_order_of_visual_text(pending.text);
    const uint64_t sequence = ex.next_sequence();
    ex.store_span([&](TextSpan& span) {
        fill_from_pending(span, ex, std::move(pending), sequence);
        span.rtl_run = leftward;
    });
}

Status TextExtractor::flush_tj_span_buffer() {
    if (!tj_span_buffer) return {};
    // Called while the buffer is still in place, so that changes made to it there reach the span.
    settle_actual_text_widths();
    PendingSpan p = std::move(*tj_span_buffer);
    // A moved-from optional still holds a value; without the reset the next flush would find a
    // buffer again.
    tj_span_buffer.reset();
    // Buffers that turn out empty are counted too.
    ++pending_spans_done_;
    if (p.text.empty()) {
        give_back_widths(std::move(p.char_widths));
        return {};
    }
    if (text::has_rtl_char(p.text) && buffer_needs_reversal(p))
        p.text = logical_order_of_visual_text(p.text);

    const uint64_t sequence = next_sequence();
    // The preview is built just when tracing is on, and before the text is moved into the span.
    if (log::enabled(log::Level::Trace)) {
        const std::string shown = only_white_space(p.text)
                                      ? std::string("<space-only>")
                                      : std::string(util::utf8_prefix(p.text, 20));
        log::trace(kTextTarget,
                   "FLUSH_TJ_SPAN_BUFFER creating span: text='{}', offset_semantic={} "
                   "(space-only spans marked as offset_semantic)",
                   shown, false);
    }
    store_span([&](TextSpan& span) {
        fill_from_pending(span, *this, std::move(p), sequence);
        // These replace the spacings copied from the pending span, so they have to follow the
        // fill.
        span.char_spacing = 0;
        span.word_spacing = 0;
        span.horizontal_scaling = 100;
    });
    return {};
}

// Names are compared in lower case, and a missing subtype matches nothing. Pagination with Footer
// gives Footer, while Pagination with an unlisted subtype gives Other.
ArtifactKind classify_artifact(const Dictionary& properties) {
    const auto lowered = [&](std::string_view key) -> std::optional<std::string> {
        const std::string* n = properties.get_name(key);
        if (!n) return std::nullopt;
        std::string s = *n;
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return s;
    };
    const std::optional<std::string> type = lowered("Type");
    const std::optional<std::string> subtype = lowered("Subtype");
    const auto by_subtype = [&](ArtifactKind fallback) {
        if (subtype == "header") return ArtifactKind::Header;
        if (subtype == "footer") return ArtifactKind::Footer;
        if (subtype == "watermark") return ArtifactKind::Watermark;
        return fallback;
    };
    // Without a type the subtype alone can still name a header, footer or watermark, but not a
    // page number. An unknown type gives None whatever the subtype.
    if (!type) return by_subtype(ArtifactKind::None);
    if (*type == "pagination") {
        if (subtype == "page" || subtype == "pagenumber") return ArtifactKind::PageNumber;
        return by_subtype(ArtifactKind::Other);
    }
    if (*type == "layout") return ArtifactKind::Layout;
    if (*type == "page") return ArtifactKind::Page;
    if (*type == "background") return ArtifactKind::Background;
    return ArtifactKind::None;
}

std::string artifact_kind_name(ArtifactKind kind) {
    switch (kind) {
    case ArtifactKind::Header: return "Pagination(Header)";
    case ArtifactKind::Footer: return "Pagination(Footer)";
    case ArtifactKind::Watermark: return "Pagination(Watermark)";
    case ArtifactKind::PageNumber: return "Pagination(PageNumber)";
    case ArtifactKind::Other: return "Pagination(Other)";
    case ArtifactKind::Layout: return "Layout";
    case ArtifactKind::Page: return "Page";
    case ArtifactKind::Background: return "Background";
    // None leaves the switch for the shared return, which also serves values outside the
    // enumeration. With no default case, compilers can warn about a kind left out.
    case ArtifactKind::None: break;
    }
    return "None";
}

} // namespace pdf_kiln::extractors
