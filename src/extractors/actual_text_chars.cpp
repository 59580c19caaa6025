// The characters of an ActualText replacement: laid over the glyphs the marked-content sequence
// shows in their place, so that a search hit, a redaction area or a positional converter finds
// each character where its glyphs' ink is. The replacement is text, not codes of the font: it
// is never decoded through the font.
#include "extractors/actual_text_chars.hpp"

#include <algorithm>
#include <cmath>

#include "extractors/text.hpp"
#include "fonts/scalar.hpp"

namespace pdf_kiln::extractors {

namespace {

// What a glyph record carries until a character of the replacement takes its place: any
// character that character mode keeps.
constexpr char32_t kGlyphPlaceholder = 0xFFFD;

// Whether two glyph records stand on one line: a replacement that runs over a line break (a
// word hyphenated at the end of a line) gives each character the glyphs of its own line only.
bool on_one_line(const TextChar& a, const TextChar& b) {
    return a.rotation == b.rotation &&
           std::fabs(a.origin_y - b.origin_y) < 0.5f * std::fmax(std::fabs(a.font_size), 1.0f);
}

// The i-th of the k characters that share the glyph record `g`, as a code whose text has k
// characters shares its glyph.
TextChar share_of_glyph(const TextChar& g, char32_t ch, size_t i, size_t k) {
    TextChar c = g;
    c.ch = uint32_t(ch);
    const float part = 1.0f / float(k);
    const float step = g.advance * part;
    c.origin_x = g.origin_x + float(i) * step;
    c.bbox.x = g.bbox.x + float(i) * g.bbox.width * part;
    c.bbox.width = g.bbox.width * part;
    c.advance = step;
    c.glyph_width = g.glyph_width * part;
    if (c.transform) {
        // Along the baseline of the rendering matrix by the same share of the glyph.
        const float ux = c.transform->a;
        if (std::fabs(ux) > 0) c.transform->e += float(i) * step / std::fabs(ux);
    }
    return c;
}

// One character over the glyph records [first, last): their boxes joined, those on the line of
// the first only, and their advances summed.
TextChar over_glyphs(std::span<const TextChar> glyphs, size_t first, size_t last, char32_t ch) {
    TextChar c = glyphs[first];
    c.ch = uint32_t(ch);
    float x0 = c.bbox.x, y0 = c.bbox.y;
    float x1 = c.bbox.x + c.bbox.width, y1 = c.bbox.y + c.bbox.height;
    for (size_t j = first + 1; j < last; ++j) {
        const TextChar& g = glyphs[j];
        if (!on_one_line(glyphs[first], g)) continue;
        x0 = std::fmin(x0, g.bbox.x), y0 = std::fmin(y0, g.bbox.y);
        x1 = std::fmax(x1, g.bbox.x + g.bbox.width), y1 = std::fmax(y1, g.bbox.y + g.bbox.height);
        c.origin_x = std::fmin(c.origin_x, g.origin_x);
        c.advance += g.advance;
        c.glyph_width += g.glyph_width;
    }
    c.bbox = CharBox{x0, y0, x1 - x0, y1 - y0};
    return c;
}

// The widths of the characters of a replacement from the advances of the glyphs it stands
// for, as the characters are laid over them.
void share_glyph_advances(std::span<const float> glyphs, std::span<float> out) {
    const size_t n = out.size(), m = glyphs.size();
    if (m == 0) return;
    for (size_t i = 0; i < n; ++i) {
        const GlyphShare g = glyphs_under_char(i, n, m);
        float sum = 0;
        for (size_t j = g.first; j < g.last; ++j) sum += glyphs[j];
        out[i] = sum / float(g.parts);
    }
}

} // namespace

std::vector<char32_t> replacement_chars(std::string_view text) {
    std::vector<char32_t> out;
    for (size_t pos = 0; pos < text.size();) {
        const char32_t c = fonts::next_scalar(text, pos);
        if (!is_dropped_control(c)) out.push_back(c);
    }
    return out;
}

void TextExtractor::start_actual_text_chars(MarkedContentEntry& e) {
    if (!records_chars() || output_suppressed()) return;
    e.lays_chars = true;
    // Where the replacement goes when the sequence shows no glyph: the text position, with no
    // advance.
    std::vector<TextChar> at;
    push_char(at, char_frame(), font_traits(current_font), graphics_states.top(),
              graphics_states.top().text_matrix, kGlyphPlaceholder, 0, 1, 0.0f, 0.0f);
    if (!at.empty()) e.anchor = std::move(at.front());
}

void TextExtractor::cover_glyphs(MarkedContentEntry& e, ByteView bytes) {
    if (!e.lays_chars || output_suppressed()) return;
    const CharFrame f = char_frame();
    content::Matrix tm = graphics_states.top().text_matrix;
    const FontTraits& traits = font_traits(current_font);
    const content::GraphicsState& s = graphics_states.top();
    bytes = bytes.first(std::min(bytes.size(), kMaxShownBytes));
    fonts::CharCodeIter codes = fonts::CharCodeIter::for_font(bytes, f.font);
    while (std::optional<fonts::CharCode> code = codes.next()) {
        // As character mode measures a code; the glyphs are as many as the records a page may
        // keep.
        if (e.covered_glyphs.size() >= char_limit) return;
        const float width = f.byte_widths ? (*f.byte_widths)[code->code & 0xFF]
                            : f.font      ? f.font->glyph_width(static_cast<uint16_t>(code->code))
                                          : 0.0f;
        const float glyph = f.font ? width * f.t * f.th : s.font_size * 0.001f * 500.0f * f.th;
        const float full = char_full_advance(f, s, *code, glyph);
        push_char(e.covered_glyphs, f, traits, s, tm, kGlyphPlaceholder, 0, 1, glyph, full);
        move_text_matrix(tm, full, f.vertical);
    }
}

void TextExtractor::cover_array_glyphs(MarkedContentEntry& e,
                                       std::span<const content::TextArrayElement> elements) {
    if (!e.lays_chars || output_suppressed()) return;
    const content::Matrix saved = graphics_states.top().text_matrix;
    for (const content::TextArrayElement& el : elements) {
        if (el.is_text()) {
            cover_glyphs(e, el.text);
            (void)advance_text_position(el.text);
        } else {
            const content::GraphicsState& s = graphics_states.top();
            const float t = s.font_vertical ? -el.offset / 1000.0f * s.font_size
                                            : -el.offset / 1000.0f * s.font_size *
                                                  s.horizontal_scaling / 100.0f;
            move_text_matrix(graphics_states.top_mut().text_matrix, t, s.font_vertical);
        }
    }
    graphics_states.top_mut().text_matrix = saved;
}

void TextExtractor::lay_actual_text_chars(MarkedContentEntry& e) {
    if (!e.lays_chars || !e.actual_text) return;
    e.lays_chars = false;
    const std::vector<char32_t> letters = replacement_chars(*e.actual_text);
    const std::vector<TextChar> glyphs = std::move(e.covered_glyphs);
    e.covered_glyphs = {};
    const size_t n = letters.size(), m = glyphs.size();
    for (size_t i = 0; i < n; ++i) {
        if (!(chars.size() < char_limit || text_room())) return;
        if (m == 0) {
            chars.push_back(share_of_glyph(e.anchor, letters[i], 0, 1));
            continue;
        }
        const GlyphShare g = glyphs_under_char(i, n, m);
        chars.push_back(g.parts > 1 ? share_of_glyph(glyphs[g.first], letters[i], g.part, g.parts)
                                    : over_glyphs(glyphs, g.first, g.last, letters[i]));
    }
}

void TextExtractor::put_actual_text_in_pending_span(MarkedContentEntry& e) {
    if (!tj_span_buffer) tj_span_buffer = pending_span(graphics_states.top());
    PendingSpan& p = *tj_span_buffer;
    // Every character of a pending span has its width; without them the widths of the text
    // after the replacement would stand for the wrong characters.
    e.span_widths_from = p.char_widths.size();
    e.span_width_count = count_chars(*e.actual_text);
    e.pending_span_serial = pending_spans_done_;
    p.char_widths.insert(p.char_widths.end(), e.span_width_count, 0.0f);
    p.text += *e.actual_text;
}

void TextExtractor::share_actual_text_advance(MarkedContentEntry& e, ByteView bytes) {
    if (!tj_span_buffer || e.span_width_count == 0 || e.pending_span_serial != pending_spans_done_)
        return;
    code_displacements(bytes, e.span_glyph_advances, char_limit);
}

void TextExtractor::settle_actual_text_widths() {
    if (actual_text_entries_ == 0 || !tj_span_buffer) return;
    std::vector<float>& widths = tj_span_buffer->char_widths;
    for (MarkedContentEntry& e : marked_content_stack) {
        const size_t n = e.span_width_count;
        if (n == 0 || e.pending_span_serial != pending_spans_done_) continue;
        // Shared out once, as the span is stored: the glyphs after it belong to another span.
        e.span_width_count = 0;
        if (e.span_widths_from + n > widths.size()) continue;
        share_glyph_advances(e.span_glyph_advances,
                             std::span<float>(widths).subspan(e.span_widths_from, n));
        e.span_glyph_advances = {};
    }
}

void TextExtractor::give_array_advance(PendingSpan& p,
                                       std::span<const content::TextArrayElement> elements) const {
    const content::GraphicsState& s = graphics_states.top();
    std::vector<float> glyphs;
    float total = 0;
    for (const content::TextArrayElement& el : elements) {
        if (el.is_text()) {
            code_displacements(el.text, glyphs, char_limit);
            total += string_displacement(el.text);
        } else {
            total += s.font_vertical
                         ? -el.offset / 1000.0f * s.font_size
                         : -el.offset / 1000.0f * s.font_size * s.horizontal_scaling / 100.0f;
        }
    }
    // An array drawn leftward keeps the span where it starts, as before.
    if (!(total > 0) || !std::isfinite(total)) return;
    p.advance = total;
    p.char_widths.assign(count_chars(p.text), 0.0f);
    share_glyph_advances(glyphs, p.char_widths);
}

} // namespace pdf_kiln::extractors
