// Character mode: every shown character becomes a positioned TextChar instead of part of a span,
// for the converters that lay pages out glyph by glyph; and the run that collects them over one
// content stream, in reading order, without the duplicates of fake-bold drawing.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "content/parser.hpp"
#include "content/text_scanner.hpp"
#include "extractors/span_order.hpp"
#include "extractors/span_run.hpp"
#include "extractors/text.hpp"
#include "fonts/character_mapper.hpp"
#include "fonts/font_dict.hpp"
#include "fonts/scalar.hpp"
#include "log.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::extractors {

namespace {

// A code's text longer than this is a broken map; its first character stands for it.
constexpr size_t kMaxCharsPerCode = 8;

// The most keys of a page's characters kept for the thread's next page.
constexpr size_t kSpareKeys = size_t(1) << 16;

// The character list a page's run handed back, kept for the next page on the thread: a page's
// list is a large block, fresh memory at every page, and its pages are alike in size.
SpareList<std::vector<TextChar>, size_t(1) << 14>& char_list_spare() {
    thread_local SpareList<std::vector<TextChar>, size_t(1) << 14> spare;
    return spare;
}

// The text of one code, before the per-code character limit.
std::string code_text(const fonts::FontInfo* font, const fonts::CharCode& code) {
    if (!font) return code.code < 128 ? std::string(1, char(code.code)) : std::string("?");
    std::optional<std::string> t = font->unicode_for_code(code.code);
    return t ? std::move(*t) : text_for_code_point(code.code);
}

// The vertical advance (w1, glyph space) of a code of a vertical font.
float vertical_w1(const fonts::FontInfo* font, uint32_t code) {
    if (!font) return -1000.0f;
    if (font->vertical_metrics) {
        const auto it = font->vertical_metrics->find(static_cast<uint16_t>(code));
        if (it != font->vertical_metrics->end()) return it->second.w1y;
    }
    return font->default_vertical_metrics.w1y;
}

// Puts chars[order[0]], chars[order[1]], … in place. Sorting indices and moving each record
// once costs far less than sorting the records themselves.
void permute_chars(std::vector<TextChar>& chars, const std::vector<uint32_t>& order) {
    apply_order_in_place(chars, std::span<const uint32_t>(order));
}

// Puts the characters in the order `less` gives their keys (keys[i] is that of chars[i]), the
// index settling ties: with `less` a strict weak order, the order the stable sort gives.
// `order` is set to the old index of each character in its new place.
template <class Key, class Less>
void order_by_keys(std::vector<TextChar>& chars, const std::vector<Key>& keys, const Less& less,
                   std::vector<uint32_t>& order) {
    struct Entry {
        Key key;
        uint32_t index;
    };
    std::vector<Entry> entries(chars.size());
    for (size_t i = 0; i < chars.size(); ++i) entries[i] = {keys[i], uint32_t(i)};
    sort_mostly_ordered(entries, [&](const Entry& a, const Entry& b) {
        if (less(a.key, b.key)) return true;
        if (less(b.key, a.key)) return false;
        return a.index < b.index;
    });
    order.resize(chars.size());
    for (size_t k = 0; k < entries.size(); ++k) order[k] = entries[k].index;
    permute_chars(chars, order);
}

} // namespace

const TextExtractor::FontTraits& TextExtractor::font_traits(const SharedFont& font) {
    if (!font) {
        static const FontTraits none;
        return none;
    }
    // A page switches fonts often, word by word: the traits are found where they are kept rather
    // than copied out at each switch.
    if (font != traits_font_) {
        traits_font_ = font;
        const auto known = std::find_if(known_traits_.begin(), known_traits_.end(),
                                        [&](const auto& entry) { return entry.first == font; });
        if (known != known_traits_.end()) {
            traits_index_ = size_t(known - known_traits_.begin());
        } else {
            FontTraits traits{SharedName(font->base_font), fonts::font_style(*font)};
            if (known_traits_.size() < kKnownFontTraits) {
                known_traits_.emplace_back(font, std::move(traits));
                traits_index_ = known_traits_.size() - 1;
            } else {
                traits_ = std::move(traits);
                traits_index_ = SIZE_MAX;
            }
        }
    }
    return traits_index_ < known_traits_.size() ? known_traits_[traits_index_].second : traits_;
}

float TextExtractor::char_full_advance(const CharFrame& f, const content::GraphicsState& s,
                                       const fonts::CharCode& code, float glyph) {
    const float word = code.length == 1 && code.code == 32 ? s.word_spacing : 0.0f;
    return f.vertical ? vertical_w1(f.font, code.code) * f.t + s.char_spacing + word
                      : glyph + (s.char_spacing + word) * f.th;
}

TextExtractor::CharFrame TextExtractor::char_frame() const {
    const fonts::FontInfo* font = current_font.get();
    const content::GraphicsState& s = graphics_states.top();
    const content::Matrix& tm = s.text_matrix;
    const content::Matrix& ctm = s.ctm;
    CharFrame f;
    f.font = font;
    // A simple font's codes are single bytes, whose widths the font keeps in a table.
    f.byte_widths = font && !font->is_type0() ? &font->glyph_width_table() : nullptr;
    f.th = s.horizontal_scaling / 100.0f;
    f.t = s.font_size * (font ? font->font_matrix_scale : 0.001f);
    f.vertical = s.font_vertical;
    f.ux = ctm.a * tm.a + ctm.b * tm.c;
    f.uy = ctm.a * tm.b + ctm.b * tm.d;
    f.wx = ctm.c * tm.a + ctm.d * tm.c;
    f.wy = ctm.c * tm.b + ctm.d * tm.d;
    f.size = s.font_size * std::sqrt(f.uy * f.uy + f.wy * f.wy);
    f.rotation = std::atan2(f.uy, f.ux) * 57.29578f;
    f.ascent = (font ? font->ascent : 0.95f) * f.size;
    f.descent = (font ? font->descent : -0.35f) * f.size;
    return f;
}

void TextExtractor::push_code_chars(const CharFrame& f, const FontTraits& traits,
                                    const content::GraphicsState& s, const content::Matrix& tm,
                                    const fonts::CharCode& code, uint32_t one, float glyph,
                                    float full) {
    if (one == 0) {
        push_mapped_code_chars(f, traits, s, tm, code, glyph, full);
        return;
    }
    if (output_suppressed() || !(chars.size() < char_limit || text_room())) return;
    push_char(chars, f, traits, s, tm, one, 0, 1, glyph, full);
}

void TextExtractor::push_mapped_code_chars(const CharFrame& f, const FontTraits& traits,
                                           const content::GraphicsState& s,
                                           const content::Matrix& tm, const fonts::CharCode& code,
                                           float glyph, float full) {
    std::string text = code_text(f.font, code);
    size_t k = count_chars(text);
    if (k > kMaxCharsPerCode) {
        size_t end = 0;
        (void)fonts::next_scalar(text, end);
        text.resize(end);
        k = 1;
    }
    if (k == 0 || output_suppressed() || !(chars.size() < char_limit || text_room())) return;
    size_t pos = 0;
    for (size_t i = 0; i < k; ++i)
        push_char(chars, f, traits, s, tm, fonts::next_scalar(text, pos), i, k, glyph, full);
}

void TextExtractor::push_char(std::vector<TextChar>& out, const CharFrame& f,
                              const FontTraits& traits, const content::GraphicsState& s,
                              const content::Matrix& tm, char32_t ch, size_t i, size_t k,
                              float glyph, float full) {
    if (is_dropped_control(ch)) return;
    const content::Matrix& ctm = s.ctm;
    const float ox = tm.e * ctm.a + tm.f * ctm.c + ctm.e;
    const float oy = tm.e * ctm.b + tm.f * ctm.d + ctm.f;
    const float p = glyph * std::fabs(f.ux) / float(k);
    const float p_full = full * std::fabs(f.ux) / float(k);
    const float glyph_step = glyph / float(k);
    // The i-th of the k characters of a code shares its advance with the others. Every member
    // is given, in order, and the record built in place: a default record filled in afterwards
    // was first cleared byte by byte.
    const float x = ox + float(i) * p;
    out.emplace_back(
        char_font_names ? traits.name : SharedName(), current_mcid,
        CharBox{p < 0 ? x + p : x, f.size < 0 ? oy + f.size : oy, std::fabs(p), std::fabs(f.size)},
        content::Matrix{f.ux, f.uy, f.wx, f.wy,
                        ctm.e * tm.a + ctm.f * tm.c + tm.e + float(i) * glyph_step,
                        ctm.e * tm.b + ctm.f * tm.d + tm.f},
        uint32_t(ch), f.size, s.fill_rgb, x, oy, f.rotation, p, p_full, f.ascent, f.descent,
        traits.style.weight, traits.style.italic, false);
}

ByteView TextExtractor::cut_shown_string(ByteView bytes) {
    if (bytes.size() <= kMaxShownBytes) return bytes;
    log::warn(kTextTarget, "String exceeds PDF spec limit: {} bytes (max 32,767), truncating",
              bytes.size());
    return bytes.first(kMaxShownBytes);
}

void TextExtractor::show_chars_at(ByteView bytes, const CharFrame& f, content::Matrix& tm) {
    bytes = cut_shown_string(bytes);
    // Nothing below selects a font or asks for another font's traits, so the font and its name
    // are read where they are held: a copy of each would cost two atomic reference counts per
    // string, which the process's threads make a locked operation.
    const FontTraits& traits = font_traits(current_font);
    const content::GraphicsState& s = graphics_states.top();
    fonts::CharCodeIter codes = fonts::CharCodeIter::for_font(bytes, f.font);
    while (std::optional<fonts::CharCode> code = codes.next()) {
        const float width = f.byte_widths ? (*f.byte_widths)[code->code & 0xFF]
                            : f.font      ? f.font->glyph_width(static_cast<uint16_t>(code->code))
                                          : 0.0f;
        const float glyph = f.font ? width * f.t * f.th : s.font_size * 0.001f * 500.0f * f.th;
        const uint32_t one = f.font ? f.font->code_char(code->code)
                                    : (code->code < 128 ? code->code : uint32_t('?'));
        const float full = char_full_advance(f, s, *code, glyph);
        push_code_chars(f, traits, s, tm, *code, one, glyph, full);
        move_text_matrix(tm, full, f.vertical);
    }
}

Status TextExtractor::show_text_chars(ByteView bytes) {
    // Showing a string moves only the origin of the text matrix: the glyphs' frame, size and
    // style are worked out once for the whole string.
    show_chars_at(bytes, char_frame(), graphics_states.top_mut().text_matrix);
    return {};
}

Result<std::vector<TextChar>> TextExtractor::extract_chars_from_content(ByteView content) {
    span_mode = false;
    chars.clear();
    chars.reserve(raw_char_count_hint().room());
    spans.clear();
    stored_text_bytes_ = 0;
    placed_pdf_dominant = detect_placed_pdf_dominance(content);

    bool cut = false;
    std::vector<content::Operator> ops = excluded_inks.empty()
                                             ? content::parse_text_operators(content, cut)
                                             : content::parse_content_stream(content, cut);
    operator_limit_reached = operator_limit_reached || cut;
    for (content::Operator& op : ops)
        if (Status s = execute_operator(std::move(op)); !s) return fail(std::move(s.error()));
    ops = {};
    raw_char_count_hint().remember(chars.size());
    finish_chars();
    return chars;
}

Result<TextExtractor::SpansAndChars>
TextExtractor::extract_spans_and_chars_from_content(ByteView content) {
    const size_t room = raw_char_count_hint().room();
    chars = char_list_spare().take(room);
    chars.reserve(room);
    collect_chars = true;
    auto run = extract_spans_from_content(content);
    collect_chars = false;
    if (!run) return fail(std::move(run.error()));
    raw_char_count_hint().remember(chars.size());
    finish_chars();
    SpansAndChars out{std::move(*run), std::move(chars)};
    chars.clear();
    return out;
}

void give_back_char_list(std::vector<TextChar>&& list) {
    char_list_spare().give_back(std::move(list));
}

void sort_chars_top_down(std::vector<TextChar>& chars) {
    if (chars.size() < 2) return;
    // The boxes' corners read once into a small array: comparing them there costs far less
    // than reaching into the records; and the records usually come in this order already
    // (rows from the top, left to right), so a pass that finds them sorted spares the sort.
    struct Key {
        float y;
        float x;
    };
    std::vector<Key> keys(chars.size());
    for (size_t i = 0; i < chars.size(); ++i) keys[i] = {chars[i].bbox.y, chars[i].bbox.x};
    const auto less = [](const Key& a, const Key& b) {
        if (std::isnan(a.y) != std::isnan(b.y)) return std::isnan(a.y);
        if (!std::isnan(a.y) && a.y != b.y) return a.y > b.y;
        if (std::isnan(a.x) != std::isnan(b.x)) return std::isnan(b.x);
        return !std::isnan(a.x) && a.x < b.x;
    };
    if (std::is_sorted(keys.begin(), keys.end(), less)) return;
    // `less` orders NaN too (a NaN y first, a NaN x last), so with the index settling ties the
    // order is total and the one the stable sort gives. The records come in rows of rounded y,
    // so only characters of one row set a little apart move, mostly not far.
    std::vector<uint32_t> order;
    order_by_keys(chars, keys, less, order);
}

void TextExtractor::finish_chars() {
    // Sequences the content left open still have their replacements to lay.
    for (MarkedContentEntry& e : marked_content_stack) lay_actual_text_chars(e);
    // Reading order: rows from the top, left to right; characters whose position is not a
    // number last. The keys are computed once per character.
    struct Key {
        bool y_finite;
        int32_t row;
        bool x_finite;
        float x;
    };
    // The keys and the order are as large as the page's characters: their room is kept for the
    // thread's next page.
    thread_local SpareList<std::vector<Key>, kSpareKeys> spare_keys;
    thread_local SpareList<std::vector<uint32_t>, kSpareKeys> spare_order;
    std::vector<Key> keys = spare_keys.take(chars.size());
    keys.resize(chars.size());
    bool nan_x = false;
    for (size_t i = 0; i < chars.size(); ++i) {
        const CharBox& b = chars[i].bbox;
        keys[i] = {std::isfinite(b.y), row_key(b.y), std::isfinite(b.x), b.x};
        nan_x = nan_x || std::isnan(b.x);
    }
    const auto before = [](const Key& a, const Key& b) {
        if (a.y_finite != b.y_finite) return a.y_finite;
        if (a.row != b.row) return a.row > b.row;
        if (a.x_finite != b.x_finite) return a.x_finite;
        return a.x < b.x;
    };
    std::vector<uint32_t> order = spare_order.take(chars.size());
    order.resize(chars.size());
    std::iota(order.begin(), order.end(), 0u);
    if (nan_x) {
        // An x that is not a number compares with nothing, so only the stable sort itself says
        // where such characters end up.
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return before(keys[a], keys[b]); });
        permute_chars(chars, order);
    } else if (!std::is_sorted(keys.begin(), keys.end(), before)) {
        // Without NaN the keys are ordered, and with the index settling ties the order is
        // total: sorting keys read in place gives the stable order.
        order_by_keys(chars, keys, before, order);
    }
    // Duplicates dropped in place: the kept characters close up, and none moves before the
    // first drop.
    const size_t count_before = chars.size();
    size_t kept = 0;
    int32_t kept_row = 0; // the row of chars[kept - 1], from the keys worked out above
    for (size_t i = 0; i < chars.size(); ++i) {
        TextChar& c = chars[i];
        const int32_t row = keys[order[i]].row;
        if (kept > 0) {
            const TextChar& base = chars[kept - 1];
            const float w = c.advance > 0 ? c.advance : c.bbox.width > 0 ? c.bbox.width : 2.0f;
            if (row == kept_row && c.ch == base.ch &&
                std::fabs(c.bbox.x - base.bbox.x) < std::fmin(0.3f * w, 2.0f)) {
                if (log::enabled(log::Level::Trace)) {
                    std::string shown;
                    util::append_utf8(shown, c.ch);
                    log::trace(kTextTarget,
                               "Deduplicating overlapping char '{}' at X={:.1f}, Y={:.1f} (too "
                               "close to previous)",
                               shown, c.bbox.x, c.bbox.y);
                }
                continue;
            }
        }
        if (kept != i) chars[kept] = std::move(c);
        ++kept;
        kept_row = row;
    }
    chars.erase(chars.begin() + std::ptrdiff_t(kept), chars.end());
    spare_keys.give_back(std::move(keys));
    spare_order.give_back(std::move(order));
    log::debug(kTextTarget, "Deduplicated {} overlapping characters ({} -> {} chars)",
               count_before - kept, count_before, kept);
}

} // namespace pdf_kiln::extractors
