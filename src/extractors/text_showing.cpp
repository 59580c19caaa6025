// Span-mode text showing: shown bytes to text and advances, the text matrix moved over them,
// and TJ arrays split at word gaps with a one-blank span where the gap stood.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "extractors/script_classes.hpp"
#include "extractors/shown_text.hpp"
#include "extractors/text.hpp"
#include "fonts/character_mapper.hpp"
#include "fonts/font_dict.hpp"
#include "fonts/scalar.hpp"
#include "fonts/unicode_support.hpp"
#include "log.hpp"
#include "text/bidi.hpp"

namespace pdf_kiln::extractors {

namespace {

ByteView cut(ByteView bytes) {
    return bytes.first(std::min(bytes.size(), kMaxShownBytes));
}

bool starts_with_white_space(std::string_view text) {
    size_t pos = 0;
    return !text.empty() && is_white_space(fonts::next_scalar(text, pos));
}

bool ends_with_white_space(std::string_view text) {
    if (text.empty()) return false;
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t pos = start;
    return is_white_space(fonts::next_scalar(text, pos));
}

// The widths a span makes room for when its first string comes.
constexpr size_t kFirstWidthsRoom = 16;

// Room for a width per byte of a string (at least one per code), made once instead of by
// doubling from one; a span that takes many strings still grows geometrically. A word kerned
// into pieces takes several short strings, so the first room is made for a word's worth at least.
void make_width_room(PendingSpan& span, size_t bytes) {
    if (const size_t need = span.char_widths.size() + bytes; need > span.char_widths.capacity())
        span.char_widths.reserve(
            std::max({need, 2 * span.char_widths.capacity(), kFirstWidthsRoom}));
}

// `n` more widths at the end of a list, to be written in place: a push that the compiler keeps
// out of line costs a call for every character.
float* width_slots(std::vector<float>& widths, size_t n) {
    const size_t start = widths.size();
    widths.resize(start + n);
    return widths.data() + start;
}

// Appends widths in place, as width_slots, where only a bound on their number is known: room is
// made for `most`, the number a string's codes cannot exceed (one past it still lands in the
// list), and what is left over is given back at the end.
class WidthWriter {
public:
    WidthWriter(std::vector<float>& widths, size_t most)
        : widths_(widths), next_(width_slots(widths, most)), end_(next_ + most) {}
    WidthWriter(const WidthWriter&) = delete;
    WidthWriter& operator=(const WidthWriter&) = delete;
    ~WidthWriter() {
        if (const size_t n = size_t(next_ - widths_.data()); n != widths_.size()) widths_.resize(n);
    }
    void put(float w) {
        if (next_ == end_) [[unlikely]] {
            widths_.push_back(w);
            next_ = end_ = widths_.data() + widths_.size();
            return;
        }
        *next_++ = w;
    }

private:
    std::vector<float>& widths_;
    float* next_;
    float* end_;
};

// ASCII text gathered on the stack and appended to `out` a run at a time: a push per character,
// kept out of line, cost a call for each.
class AsciiRun {
public:
    explicit AsciiRun(std::string& out) : out_(out) {}
    AsciiRun(const AsciiRun&) = delete;
    AsciiRun& operator=(const AsciiRun&) = delete;
    ~AsciiRun() { flush(); }
    void put(char c) {
        if (used_ == buffer_.size()) flush();
        buffer_[used_++] = c;
    }
    // Appends what is gathered, before text that goes in another way.
    void flush() {
        out_.append(buffer_.data(), used_);
        used_ = 0;
    }

private:
    std::string& out_;
    std::array<char, 64> buffer_;
    size_t used_ = 0;
};

// The longest string whose text append_string gathers on the stack before appending it.
constexpr size_t kAsciiStringBytes = 256;

// The widths of a code's `added` characters, which share its advance `a`. One character per
// code is the common case; a fill insert costs far more than a push.
void push_code_widths(std::vector<float>& widths, size_t added, float a) {
    if (added == 1)
        widths.push_back(a);
    else if (added > 0)
        widths.insert(widths.end(), added, a / float(added));
}

// Character spacing, as a share of the font size, from which the gap after each letter is
// judged as a possible word gap rather than left inside the span. Tracking of ordinary
// text stays well below it; a space is about a quarter of the size.
constexpr float kLetterGapShare = 0.1f;

// Letters after which a gap can separate words; right-to-left and CJK text keep their
// spacing inside the span, where their own ordering and spacing rules see it.
bool separable_text(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        const char32_t c = fonts::next_scalar(text, pos);
        if (is_rtl_block_char(c) || is_cjk_seam_char(c)) return false;
    }
    return !text.empty();
}

// A TJ offset (thousandths of the size) that is a word gap at a seam inside Hebrew or Arabic
// text even below the general threshold: Hebrew and Arabic letters are not kerned apart (Arabic
// ones join), and justified lines set without space glyphs (XeTeX) shrink their word gaps to about
// a tenth of the size.
constexpr float kRtlWordGap = -100.0f;

} // namespace

bool TextExtractor::meets_at_rtl_seam(std::string_view before, ByteView next) const {
    const std::optional<char32_t> last = fonts::last_scalar(before);
    if (!last || !(is_rtl_block_char(*last) || *last < 0x80)) return false;
    const std::optional<char32_t> first =
        fonts::first_scalar(shown_text_start(current_font.get(), cut(next)));
    return first && is_rtl_word_seam(*last, *first);
}

void TextExtractor::move_text(float displacement, bool vertical) {
    move_text_matrix(graphics_states.top_mut().text_matrix, displacement, vertical);
}

float TextExtractor::string_displacement(ByteView bytes) const {
    bytes = cut(bytes);
    const TextMeasure m(graphics_states.top());
    const fonts::FontInfo* font = current_font.get();
    float total = 0;
    if (!font) {
        for (const uint8_t b : bytes) total += m.no_font(b);
    } else if (!font->is_type0()) {
        const std::array<float, 256>& widths = font->byte_width_table();
        for (const uint8_t b : bytes) total += m.simple(*font, widths, b);
    } else {
        fonts::CharCodeIter codes = fonts::CharCodeIter::for_font(bytes, font);
        while (std::optional<fonts::CharCode> code = codes.next())
            total += m.composite(*font, *code);
    }
    return total;
}

void TextExtractor::code_displacements(ByteView bytes, std::vector<float>& out,
                                       size_t limit) const {
    bytes = cut(bytes);
    const TextMeasure m(graphics_states.top());
    const fonts::FontInfo* font = current_font.get();
    const auto put = [&](float a) {
        if (out.size() < limit) out.push_back(a);
    };
    if (!font) {
        for (const uint8_t b : bytes) put(m.no_font(b));
    } else if (!font->is_type0()) {
        const std::array<float, 256>& widths = font->byte_width_table();
        for (const uint8_t b : bytes) put(m.simple(*font, widths, b));
    } else {
        fonts::CharCodeIter codes = fonts::CharCodeIter::for_font(bytes, font);
        while (std::optional<fonts::CharCode> code = codes.next()) put(m.composite(*font, *code));
    }
}

float TextExtractor::advance_text_position(ByteView bytes) {
    const float d = string_displacement(bytes);
    move_text(d, graphics_states.top().font_vertical);
    return d;
}

float TextExtractor::append_string(PendingSpan& span, ByteView bytes, bool log_repair) {
    bytes = cut(bytes);
    make_width_room(span, bytes.size());
    const TextMeasure m(graphics_states.top());
    const fonts::FontInfo* font = current_font.get();
    float total = 0;
    if (!font) {
        append_shown_text(span, bytes);
        for (const uint8_t b : bytes) {
            const float a = m.no_font(b);
            span.char_widths.push_back(a);
            total += a;
        }
        return total;
    }
    if (font->is_type0()) {
        fonts::CharCodeIter codes = fonts::CharCodeIter::for_font(bytes, font);
        if (span.font.get() == font && cuts_codes_by_font(*font)) {
            // The text and the advances come from the same codes: the string is cut once. The
            // font's width table is found once for the string, and ASCII text gathers in a
            // buffer that is appended whole.
            WidthWriter out(span.char_widths, bytes.size());
            const fonts::CidWidthTable* const paged = font->paged_cid_widths();
            AsciiRun ascii(span.text);
            while (std::optional<fonts::CharCode> code = codes.next()) {
                const uint32_t one = font->known_code_char(code->code);
                if (one != 0 && one < 0x80) {
                    ascii.put(char(one));
                } else {
                    ascii.flush();
                    if (one != 0)
                        append_code_char(span.text, one);
                    else
                        append_composite_code_text(span.text, *font, code->code);
                }
                const float a = m.composite_of_width(
                    *font, *code, font->cid_glyph_width(uint16_t(code->code), paged));
                out.put(a);
                total += a;
            }
            return total;
        }
        append_shown_text(span, bytes);
        while (std::optional<fonts::CharCode> code = codes.next()) {
            const float a = m.composite(*font, *code);
            span.char_widths.push_back(a);
            total += a;
        }
        return total;
    }
    const std::array<float, 256>& widths = font->byte_width_table();
    // Most strings are short and stand each code for one ASCII character: their text is
    // appended at once, where a character at a time costs a call for each. Their bytes are all
    // below 0x80, so they are never producer-written UTF-8 either, which needs a byte above.
    if (bytes.size() <= kAsciiStringBytes) {
        std::array<char, kAsciiStringBytes> ascii;
        // code_char of a simple font, with its table looked for once per string rather than
        // once per code.
        const std::array<uint32_t, 256>* const chars = font->byte_chars.get();
        size_t k = 0;
        for (; k < bytes.size(); ++k) {
            if (bytes[k] >= 0x80) break;
            const uint32_t c = chars ? (*chars)[bytes[k]] : font->known_code_char(bytes[k]);
            if (c == 0 || c >= 0x80) break;
            ascii[k] = char(c);
        }
        if (k == bytes.size()) {
            span.text.append(ascii.data(), k);
            float* out = width_slots(span.char_widths, k);
            // m.simple, term by term, with the font's scale read once: the width stores below
            // could otherwise change it, as far as the compiler can tell.
            const float scale = font->font_matrix_scale;
            for (const uint8_t b : bytes) {
                const float a = (widths[b] * m.tfs * scale + m.tc + (b == 32 ? m.tw : 0.0f)) * m.th;
                total += a;
                *out++ = a;
            }
            return total;
        }
    }
    if (is_mojibake_string(font, bytes)) {
        for (const uint8_t b : bytes) total += m.simple(*font, widths, b);
        const std::string_view text = as_text(bytes);
        const size_t n = count_chars(text);
        span.text.append(text);
        span.char_widths.insert(span.char_widths.end(), n, total / float(n));
        if (log_repair)
            log::debug(kTextTarget,
                       "UTF-8 mojibake repair: decoded {} Latin-1 bytes as {} chars via UTF-8 in "
                       "font '{}'",
                       bytes.size(), n, font->base_font);
        return total;
    }
    for (const uint8_t b : bytes) {
        const size_t added = append_code_text(span.text, *font, b);
        const float a = m.simple(*font, widths, b);
        total += a;
        push_code_widths(span.char_widths, added, a);
    }
    return total;
}

TextExtractor::CharWalk TextExtractor::char_walk() {
    const content::GraphicsState& s = graphics_states.top();
    const fonts::FontInfo* font = current_font.get();
    const TextMeasure m(s);
    // The strings show_letter_spaced shows letter by letter keep their own route.
    const bool letter_spaced =
        m.tc > 0 && m.th > 0 && m.tc * m.th > kLetterGapShare * std::fabs(m.tfs);
    const bool one_walk =
        font && !m.vertical && (font->is_type0() ? cuts_codes_by_font(*font) : !letter_spaced);
    return CharWalk{char_frame(), s.text_matrix, std::nullopt, one_walk};
}

bool TextExtractor::walks_once(const CharWalk& walk, const PendingSpan& span,
                               ByteView bytes) const {
    if (!walk.one_walk) return false;
    const fonts::FontInfo* font = current_font.get();
    // As append_string: a composite font's text is cut by the codes of the span's own font.
    if (font->is_type0()) return span.font.get() == font;
    return !is_mojibake_string(font, cut(bytes));
}

float TextExtractor::walk_string_once(PendingSpan& span, ByteView bytes, CharWalk& walk) {
    bytes = cut_shown_string(bytes);
    make_width_room(span, bytes.size());
    const content::GraphicsState& s = graphics_states.top();
    const TextMeasure m(s);
    const fonts::FontInfo& font = *current_font;
    const FontTraits& traits = font_traits(current_font);
    const CharFrame& f = walk.frame;
    // Each code is cut, measured and looked up once; the span's advance and the character's
    // keep their own expressions.
    float total = 0;
    if (font.is_type0()) {
        fonts::CharCodeIter codes = fonts::CharCodeIter::for_font(bytes, &font);
        while (std::optional<fonts::CharCode> code = codes.next()) {
            const float width = font.glyph_width(static_cast<uint16_t>(code->code));
            const uint32_t one = font.code_char(code->code);
            if (one != 0)
                append_code_char(span.text, one);
            else
                append_composite_code_text(span.text, font, code->code);
            const float a = m.composite_of_width(font, *code, width);
            span.char_widths.push_back(a);
            total += a;
            const float glyph = width * f.t * f.th;
            const float full = char_full_advance(f, s, *code, glyph);
            push_code_chars(f, traits, s, walk.tm, *code, one, glyph, full);
            move_text_matrix(walk.tm, full, false);
        }
        return total;
    }
    const std::array<float, 256>& widths = font.byte_width_table();
    const std::array<float, 256>& glyph_widths = *f.byte_widths;
    for (const uint8_t b : bytes) {
        const uint32_t one = font.code_char(b);
        size_t added = 1;
        if (one != 0)
            append_code_char(span.text, one);
        else
            added = append_code_text(span.text, font, b);
        const float a = m.simple(font, widths, b);
        total += a;
        push_code_widths(span.char_widths, added, a);
        const fonts::CharCode code{b, 1};
        const float glyph = glyph_widths[b] * f.t * f.th;
        const float full = char_full_advance(f, s, code, glyph);
        push_code_chars(f, traits, s, walk.tm, code, one, glyph, full);
        move_text_matrix(walk.tm, full, false);
    }
    return total;
}

void TextExtractor::show_text_and_chars(ByteView bytes) {
    CharWalk walk = char_walk();
    if (walks_once(walk, *tj_span_buffer, bytes)) {
        const float d = walk_string_once(*tj_span_buffer, bytes, walk);
        tj_span_buffer->advance += d;
        move_text(d, false);
        return;
    }
    show_chars_at(bytes, walk.frame, walk.tm);
    (void)show_text(bytes);
}

// Some typesetters fold the gap between two words into the character spacing of a short
// string (ghostscript writes groff's "they largely" partly as "yl" at Tc 3, the y ending one
// word and the l starting the next). Left in one span, such a gap is invisible to every later
// stage, so these strings are shown letter by letter, each span ending at its glyph, and the
// merge pass weighs each gap as it weighs any gap between spans.
template <class Close, class Reopen>
bool TextExtractor::show_letter_spaced(PendingSpan*& span, ByteView bytes, Close&& close,
                                       Reopen&& reopen) {
    const fonts::FontInfo* font = current_font.get();
    const TextMeasure m(graphics_states.top());
    const float gap = m.tc * m.th;
    if (!font || font->is_type0() || m.vertical || !(m.tc > 0) || !(m.th > 0) ||
        !(gap > kLetterGapShare * std::fabs(m.tfs)))
        return false;
    bytes = cut(bytes);
    if (is_mojibake_string(font, bytes)) return false;
    const std::array<float, 256>& widths = font->byte_width_table();
    for (const uint8_t b : bytes) {
        // An empty span starts where its first glyph lands, past any kerning since it opened.
        if (span->text.empty()) *span = pending_span(graphics_states.top());
        const size_t before = span->text.size();
        const size_t added = append_code_text(span->text, *font, b);
        const float a = m.simple(*font, widths, b);
        const bool separable =
            added > 0 && separable_text(std::string_view(span->text).substr(before));
        const float own = separable ? a - gap : a;
        if (added > 0) span->char_widths.insert(span->char_widths.end(), added, own / float(added));
        span->advance += own;
        move_text(own, false);
        if (separable) {
            close();
            move_text(gap, false);
            span = reopen();
        }
    }
    return true;
}

Status TextExtractor::show_text(ByteView bytes) {
    if (!tj_span_buffer) tj_span_buffer = pending_span(graphics_states.top());
    PendingSpan* span = &*tj_span_buffer;
    const auto close = [this] { (void)flush_tj_span_buffer(); };
    const auto reopen = [this] {
        tj_span_buffer = pending_span(graphics_states.top());
        return &*tj_span_buffer;
    };
    if (show_letter_spaced(span, bytes, close, reopen)) return {};
    const float d = append_string(*tj_span_buffer, bytes, false);
    tj_span_buffer->advance += d;
    move_text(d, graphics_states.top().font_vertical);
    return {};
}

bool TextExtractor::shows_white_space_first(ByteView bytes) const {
    if (!current_font) {
        const uint8_t first = bytes.empty() ? 0 : bytes.front();
        return first == 0x09 || first == 0x0A || first == 0x0D || first == 0x20;
    }
    // The first character the string shows, not its first byte: in a two-byte encoding a code
    // such as 0x2041 names an ordinary glyph.
    const fonts::FontInfo* font = current_font.get();
    bytes = cut(bytes);
    // A first code that shows one character starts the text with it.
    if (!font->is_type0()) {
        if (!bytes.empty())
            if (const uint32_t one = font->code_char(bytes[0]);
                one != 0 && !is_mojibake_string(font, bytes))
                return is_white_space(char32_t(one));
    } else if (cuts_codes_by_font(*font)) {
        fonts::CharCodeIter codes = fonts::CharCodeIter::for_font(bytes, font);
        if (const std::optional<fonts::CharCode> code = codes.next())
            if (const uint32_t one = font->code_char(code->code); one != 0)
                return is_white_space(char32_t(one));
    }
    return starts_with_white_space(shown_text_start(font, bytes));
}

void TextExtractor::record_tj_offset(float n) {
    if (tj_offsets.size() >= kMaxTjOffsets) return;
    tj_offsets.push_back(n);
    tj_offset_sum += n;
    tj_offset_sum_squares += double(n) * double(n);
    tj_offset_stats_count = tj_offsets.size();
}

void TextExtractor::move_by_tj_offset(float n) {
    const content::GraphicsState& s = graphics_states.top();
    if (s.font_vertical)
        move_text(-n / 1000.0f * s.font_size, true);
    else
        move_text(-n / 1000.0f * s.font_size * s.horizontal_scaling / 100.0f, false);
}

// Kerning between right-to-left letters moves the glyphs after it, so the span takes it into its
// width (on its last character so far) and its box ends where its last glyph does: the pieces of
// a right-to-left line are put in reading order by where they stand, and justified Hebrew and
// Arabic set without space glyphs (XeTeX) spreads its words with small offsets, which over a line
// add up to a false gap after the span when left out. Moving back over a glyph takes its width
// down to zero at most. Left-to-right text keeps its width of glyph advances alone.
void TextExtractor::take_in_kerning(PendingSpan& span, float n) {
    // Asked at every offset of an array: text ending in an ASCII character (no right-to-left
    // letter), or no text, is told from its last byte.
    if (span.text.empty() || static_cast<unsigned char>(span.text.back()) < 0x80) return;
    const content::GraphicsState& s = graphics_states.top();
    const std::optional<char32_t> last_char = fonts::last_scalar(span.text);
    if (s.font_vertical || !last_char || !is_rtl_block_char(*last_char) || span.char_widths.empty())
        return;
    const float t = -n / 1000.0f * s.font_size * s.horizontal_scaling / 100.0f;
    float& last = span.char_widths.back();
    const float taken = std::fmax(t, -last);
    if (!std::isfinite(taken)) return;
    last += taken;
    span.advance += taken;
}

bool TextExtractor::shows_right_to_left_first(ByteView bytes) const {
    const std::optional<char32_t> first =
        fonts::first_scalar(shown_text_start(current_font.get(), cut(bytes)));
    return first && is_rtl_block_char(*first);
}

// XeTeX sets a zero-width non-joiner, which Persian and Kurdish write inside words (after a
// final-form heh that stands for Kurdish "ە"), as the font's space glyph and takes its advance
// straight back with the next offset. A space with no width left is no gap between words: kept,
// it would split the word at every such letter. Only a space between right-to-left letters (or
// one a string shows alone before them) whose advance the offset takes back at least mostly is
// dropped; the part of the offset beyond the space's width is returned for the usual kerning,
// and nothing when no space was dropped.
std::optional<float> TextExtractor::drop_taken_back_space(PendingSpan& span, float n,
                                                          ByteView next) const {
    const content::GraphicsState& s = graphics_states.top();
    if (n <= 0 || s.font_vertical || span.text.empty() || span.text.back() != ' ' ||
        span.char_widths.empty())
        return std::nullopt;
    const float width = span.char_widths.back();
    const float per_unit = s.font_size * s.horizontal_scaling / 100.0f / 1000.0f;
    if (!(width > 0) || !(per_unit > 0) || n * per_unit < 0.8f * width) return std::nullopt;
    const std::string_view before = std::string_view(span.text).substr(0, span.text.size() - 1);
    if (!before.empty()) {
        const std::optional<char32_t> last = fonts::last_scalar(before);
        if (!last || !is_rtl_block_char(*last)) return std::nullopt;
    }
    if (!shows_right_to_left_first(next)) return std::nullopt;
    span.text.pop_back();
    span.char_widths.pop_back();
    span.advance -= width;
    return std::fmax(0.0f, n - width / per_unit);
}

Status TextExtractor::show_text_array(std::span<const content::TextArrayElement> elements) {
    if (array_runs_leftward(elements)) return show_text_array_leftward(elements);
    return show_rightward_array(elements, nullptr);
}

Status TextExtractor::show_rightward_array(std::span<const content::TextArrayElement> elements,
                                           CharWalk* walk) {
    PendingSpan local = pending_span(graphics_states.top());
    // Whether the last letter-spaced piece emitted ended with white space, for a word gap that
    // finds the pending text empty after one.
    bool piece_ended_white = false;
    PendingSpan* span = &local;
    // The blank of a word gap that was left to the white space the next string shows first,
    // while that space may still turn out to be a zero-width non-joiner taken straight back
    // (drop_taken_back_space): the words then meet at the gap with no blank of their own.
    bool blank_owed = false;
    float owed_x = 0, owed_y = 0; // where that gap began
    const auto close = [&] {
        piece_ended_white = ends_with_white_space(local.text);
        emit_text_span(*this, std::move(local));
    };
    const auto reopen = [&] {
        local = pending_span(graphics_states.top());
        return &local;
    };
    for (size_t i = 0; i < elements.size(); ++i) {
        const content::TextArrayElement& el = elements[i];
        if (el.is_text()) {
            if (walk) {
                if (walks_once(*walk, local, el.text)) {
                    const float d = walk_string_once(local, el.text, *walk);
                    local.advance += d;
                    move_text(d, false);
                    continue;
                }
                show_chars_at(el.text, walk->frame, walk->tm);
            }
            if (show_letter_spaced(span, el.text, close, reopen)) continue;
            const float d = append_string(local, el.text, true);
            local.advance += d;
            move_text(d, graphics_states.top().font_vertical);
            continue;
        }
        const float n = el.offset;
        if (walk) {
            // Taken before this array's offsets are recorded.
            if (!walk->gap_threshold) walk->gap_threshold = tj_gap_threshold();
            chars_at_tj_offset(n, *walk->gap_threshold, walk->frame, walk->tm);
        }
        record_tj_offset(n);
        if (!(n < tj_gap_threshold()) &&
            !(n < kRtlWordGap && i + 1 < elements.size() && elements[i + 1].is_text() &&
              meets_at_rtl_seam(local.text, elements[i + 1].text))) { // kerning
            move_by_tj_offset(n);
            std::optional<float> left;
            if (i + 1 < elements.size() && elements[i + 1].is_text())
                left = drop_taken_back_space(local, n, elements[i + 1].text);
            // The space the gap counted on was that non-joiner and is gone: the gap gets its
            // blank, before the word after it is emitted. The blank spans the gap and no more: one
            // of the usual width would reach into the word after a narrower gap.
            if (left && blank_owed && local.text.empty()) {
                const fonts::SpanPlacement here = fonts::span_placement(graphics_states.top());
                emit_space_span_at(owed_x, owed_y, std::hypot(here.x - owed_x, here.y - owed_y));
            }
            blank_owed = false;
            // The page's characters lose that space too: their white space marks the word
            // boundaries of right-to-left lines rebuilt from them.
            if (left && walk && !chars.empty() && chars.back().ch == 0x20) chars.pop_back();
            take_in_kerning(local, left.value_or(n));
            continue;
        }
        // A word gap: the words on either side become spans of their own, with a one-blank
        // span between them unless a blank is already there.
        const bool ended_white =
            local.text.empty() ? piece_ended_white : ends_with_white_space(local.text);
        piece_ended_white = false;
        emit_text_span(*this, std::move(local));
        bool space = !ended_white;
        blank_owed = false;
        if (space && i + 1 < elements.size() && elements[i + 1].is_text() &&
            !elements[i + 1].text.empty() && shows_white_space_first(elements[i + 1].text)) {
            space = false;
            if (!graphics_states.top().font_vertical) {
                const fonts::SpanPlacement gap = fonts::span_placement(graphics_states.top());
                blank_owed = true;
                owed_x = gap.x;
                owed_y = gap.y;
            }
        }
        if (space) emit_space_span();
        move_by_tj_offset(n);
        local = pending_span(graphics_states.top());
    }
    emit_text_span(*this, std::move(local));
    return {};
}

namespace {

// Where a unit of baseline displacement takes the pen on the page.
struct BaselineStep {
    float dx, dy;
};

BaselineStep baseline_step(const content::GraphicsState& s) {
    const content::Matrix& tm = s.text_matrix;
    const content::Matrix& ctm = s.ctm;
    return {tm.a * ctm.a + tm.b * ctm.c, tm.a * ctm.b + tm.b * ctm.d};
}

// How far the last glyph of a leftward array may end right of where the first one started, as a
// share of the font size: the offsets of typeset text are rounded to thousandths of an em.
constexpr float kLeftwardSlack = 0.1f;

// Combining marks only: glyphs that sit on a letter drawn before them.
bool only_marks(std::string_view text) {
    for (size_t pos = 0; pos < text.size();)
        if (!fonts::is_nonspacing_or_enclosing_mark(fonts::next_scalar(text, pos))) return false;
    return !text.empty();
}

// One word of a leftward array while it is built: its text in drawing order, and where on the
// baseline (displacement from the array's start) each piece landed.
struct LeftwardWord {
    struct Piece {
        size_t text_start, width_start; // where the piece begins in the span's text and widths
        float left;
    };
    PendingSpan span;
    std::vector<Piece> pieces;
    float lo = 0, hi = 0; // the extent of its spacing glyphs, once it has one
    bool spaced = false;

    bool empty() const { return pieces.empty(); }

    // A piece drawn over [a, b]; only a spacing one (not a mark on a letter, nothing of zero
    // width) widens the word.
    void add(size_t text_start, size_t width_start, float a, float b, bool spacing) {
        const float left = std::fmin(a, b), right = std::fmax(a, b);
        pieces.push_back({text_start, width_start, left});
        if (!spacing && spaced) return;
        if (!spacing) {
            lo = left;
            hi = right;
            return;
        }
        lo = spaced ? std::fmin(lo, left) : left;
        hi = spaced ? std::fmax(hi, right) : right;
        spaced = true;
    }

    // Text without right-to-left letters reads left to right: its pieces are put in the order
    // of where they stand (each piece is drawn rightward within itself). Right-to-left text
    // drawn leftward is already in reading order.
    void order_left_to_right_text() {
        if (pieces.size() < 2 || text::has_rtl_char(span.text)) return;
        std::vector<size_t> order(pieces.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return pieces[a].left < pieces[b].left; });
        std::string text;
        std::vector<float> widths;
        text.reserve(span.text.size());
        widths.reserve(span.char_widths.size());
        for (const size_t k : order) {
            const size_t t_end =
                k + 1 < pieces.size() ? pieces[k + 1].text_start : span.text.size();
            const size_t w_end =
                k + 1 < pieces.size() ? pieces[k + 1].width_start : span.char_widths.size();
            text.append(span.text, pieces[k].text_start, t_end - pieces[k].text_start);
            widths.insert(widths.end(),
                          span.char_widths.begin() + std::ptrdiff_t(pieces[k].width_start),
                          span.char_widths.begin() + std::ptrdiff_t(w_end));
        }
        span.text = std::move(text);
        span.char_widths = std::move(widths);
    }
};

} // namespace

bool TextExtractor::array_runs_leftward(std::span<const content::TextArrayElement> elements) const {
    const content::GraphicsState& s = graphics_states.top();
    if (s.font_vertical || !(s.font_size > 0) || !(s.horizontal_scaling > 0)) return false;
    const BaselineStep step = baseline_step(s);
    if (!(step.dx > 0) || !(std::fabs(step.dy) <= 0.01f * step.dx)) return false;
    const float unit = s.font_size * s.horizontal_scaling / 100.0f;
    // Glyphs advance rightward unless the character spacing pulls them back, so without offsets
    // moving the pen back between them the array cannot run leftward; most arrays end here,
    // before any string is measured.
    if (s.char_spacing >= 0) {
        float back = 0, pending = 0;
        bool glyph_seen = false;
        for (const content::TextArrayElement& el : elements) {
            if (!el.is_text()) {
                pending += el.offset;
            } else if (!el.text.empty()) {
                if (glyph_seen) back += pending;
                pending = 0;
                glyph_seen = true;
            }
        }
        if (!(back > 0)) return false;
    }
    // The pen from the first glyph on; offsets before it or after the last glyph place the
    // array, they do not draw it.
    float pen = 0, last_start = 0, last_end = 0;
    size_t glyph_pieces = 0;
    for (const content::TextArrayElement& el : elements) {
        if (!el.is_text()) {
            if (glyph_pieces > 0) pen -= el.offset / 1000.0f * unit;
            continue;
        }
        if (el.text.empty()) continue;
        const float d = string_displacement(el.text);
        if (glyph_pieces == 0) pen = 0;
        last_start = pen;
        pen += d;
        last_end = pen;
        ++glyph_pieces;
    }
    return glyph_pieces >= 2 && last_start < 0 && last_end <= kLeftwardSlack * unit &&
           std::isfinite(last_end);
}

Status
TextExtractor::show_text_array_leftward(std::span<const content::TextArrayElement> elements) {
    const content::GraphicsState& start = graphics_states.top();
    const BaselineStep step = baseline_step(start);
    const float unit = start.font_size * start.horizontal_scaling / 100.0f;
    const PendingSpan origin = pending_span(start);
    const auto new_word = [&] {
        LeftwardWord w;
        w.span = pending_span(graphics_states.top());
        return w;
    };
    // The word's span placed where its glyphs landed, its widths running left to right as those
    // of every right-to-left span do.
    const auto emit_word = [&](LeftwardWord& w) {
        if (w.empty()) return;
        w.order_left_to_right_text();
        PendingSpan p = std::move(w.span);
        p.x = origin.x + w.lo * step.dx;
        p.y = origin.y + w.lo * step.dy;
        p.advance = w.hi - w.lo;
        std::reverse(p.char_widths.begin(), p.char_widths.end());
        emit_text_span(*this, std::move(p), DrawnOrder::Leftward);
    };

    LeftwardWord word = new_word();
    // A word gap waiting for the word left of it to end, which is where its blank span starts:
    // the right edge of the word, and whether a blank already stands there.
    std::optional<std::pair<float, bool>> gap_right;
    const auto finish_word = [&] {
        const bool white_start = starts_with_white_space(word.span.text);
        const float hi = word.hi;
        const bool had_text = !word.empty();
        emit_word(word);
        if (gap_right && had_text && !gap_right->second && !white_start && hi < gap_right->first)
            emit_space_span_at(origin.x + hi * step.dx, origin.y + hi * step.dy,
                               (gap_right->first - hi) * step.dx);
        gap_right.reset();
    };
    float pen = 0; // displacement from where the array started
    bool after_offset = false;
    for (const content::TextArrayElement& el : elements) {
        if (!el.is_text()) {
            move_by_tj_offset(el.offset);
            pen -= el.offset / 1000.0f * unit;
            after_offset = true;
            continue;
        }
        // The piece's text first: marks placed on a letter say nothing about word gaps.
        PendingSpan piece;
        piece.font = current_font;
        const float shown = append_string(piece, el.text, true);
        // One width per character: a glyph standing for several (a ligature, a letter with its
        // mark) shares its advance among them, so widths and characters stay in step.
        if (const size_t n = count_chars(piece.text); n != piece.char_widths.size() && n > 0)
            piece.char_widths.assign(n, shown / float(n));
        const bool spacing = std::fabs(shown) > 0.01f * unit && !only_marks(piece.text);
        if (spacing && word.spaced && after_offset) {
            // The room between this piece and the word drawn so far, in the thousandths of the
            // size that TJ offsets count in; a word gap as wide as a gap offset would make in
            // rightward text.
            const float gap = (word.lo - std::fmax(pen, pen + shown)) / unit * 1000.0f;
            record_tj_offset(-gap);
            if (-gap < tj_gap_threshold()) {
                const std::pair<float, bool> next_gap{word.lo,
                                                      ends_with_white_space(word.span.text)};
                finish_word();
                gap_right = next_gap;
                word = new_word();
            }
        }
        after_offset = false;
        if (!piece.text.empty())
            word.add(word.span.text.size(), word.span.char_widths.size(), pen, pen + shown,
                     spacing);
        word.span.text += piece.text;
        word.span.char_widths.insert(word.span.char_widths.end(), piece.char_widths.begin(),
                                     piece.char_widths.end());
        word.span.advance += shown;
        move_text(shown, false);
        pen += shown;
    }
    finish_word();
    return {};
}

void TextExtractor::emit_space_span_at(float x, float y, float width) {
    const SpaceGap gap{x, y, width};
    store_space_span(&gap);
}

void TextExtractor::emit_space_span() {
    store_space_span(nullptr);
}

void TextExtractor::store_space_span(const SpaceGap* gap) {
    const content::GraphicsState& st = graphics_states.top();
    const fonts::SpanPlacement place = fonts::span_placement(st);
    log::trace(kTextTarget,
               "Inserting space span from TJ offset (offset_semantic=true) at position ({:.2}, "
               "{:.2})",
               place.x, place.y);
    const uint64_t sequence = next_sequence();
    log::trace(kTextTarget, "PUSH space span with offset_semantic={}", true);
    store_span([&](TextSpan& sp) {
        sp.text.push_back(' ');
        sp.font_name = st.font_name.value_or(std::string("Unknown"));
        sp.mcid = current_mcid;
        sp.x = place.x;
        sp.y = place.y;
        const float s = st.word_spacing + st.font_size * 250.0f / 1000.0f;
        if (st.font_vertical) {
            sp.width = place.font_size;
            sp.height = std::fabs(s);
        } else {
            sp.width = s * st.horizontal_scaling / 100.0f;
            sp.height = place.font_size;
        }
        if (gap) {
            sp.x = gap->x;
            sp.y = gap->y;
            sp.width = gap->width;
        }
        sp.sequence = sequence;
        sp.origin = origin_stack.empty() ? SpanOrigin{} : origin_stack.back();
        sp.font_size = place.font_size;
        sp.fill_color = st.fill_rgb;
        sp.char_spacing = st.char_spacing;
        sp.word_spacing = st.word_spacing;
        sp.horizontal_scaling = st.horizontal_scaling;
        sp.rotation = place.rotation;
        sp.rise_ratio = place.rise_ratio;
        sp.font_weight = 400;
        if (st.font_name)
            if (const auto it = fonts.find(*st.font_name); it != fonts.end() && it->second) {
                // The style of the font in use is already worked out.
                sp.is_italic = it->second == current_font ? font_traits(current_font).style.italic
                                                          : fonts::is_italic_font_name(*it->second);
                // A gap joined to the words around it must not make their line look taller.
                take_font_reach(sp, it->second.get());
            }
        sp.offset_semantic = true;
        sp.artifact_kind = current_artifact_kind();
        sp.wmode = st.font_vertical ? 1 : 0;
    });
}

} // namespace pdf_kiln::extractors
