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

bool is_dropped_control(char32_t c) {
    return (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || (c >= 0x7F && c <= 0x9F);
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
    if (font != traits_font_) {
        traits_font_ = font;
        const auto known = std::find_if(known_traits_.begin(), known_traits_.end(),
                                        [&](const auto& entry) { return entry.first == font; });
        if (known != known_traits_.end()) {
            traits_ = known->second;
        } else {
            traits_ = {SharedName(font->base_font), fonts::font_style(*font)};
            if (known_traits_.size() < kKnownFontTraits) known_traits_.emplace_back(font, traits_);
        }
    }
    return traits_;
}

Status TextExtractor::show_text_chars(ByteView bytes) {
    if (bytes.size() > kMaxShownBytes) {
        log::warn(kTextTarget, "String exceeds PDF spec limit: {} bytes (max 32,767), truncating",
                  bytes.size());
        bytes = bytes.first(kMaxShownBytes);
    }
    // Nothing below selects a font or asks for another font's traits, so the font and its name
    // are read where they are held: a copy of each would cost two atomic reference counts per
    // string, which the process's threads make a locked operation.
    const fonts::FontInfo* font = current_font.get();
    const FontTraits& traits = font_traits(current_font);
    const uint16_t weight = traits.style.weight;
    const bool italic = traits.style.italic;
    const SharedName& name = traits.name;

    // Showing a string moves only the origin of the text matrix: the glyphs' frame, size and
    // style are worked out once for the whole string.
    const content::GraphicsState& s = graphics_states.top();
    const content::Matrix& tm = s.text_matrix;
    const content::Matrix& ctm = s.ctm;
    const float th = s.horizontal_scaling / 100.0f;
    const float t = s.font_size * (font ? font->font_matrix_scale : 0.001f);
    const bool vertical = s.font_vertical;
    const float ux = ctm.a * tm.a + ctm.b * tm.c, uy = ctm.a * tm.b + ctm.b * tm.d;
    const float wx = ctm.c * tm.a + ctm.d * tm.c, wy = ctm.c * tm.b + ctm.d * tm.d;
    const float size = s.font_size * std::sqrt(uy * uy + wy * wy);
    const float rotation = std::atan2(uy, ux) * 57.29578f;
    const float ascent = (font ? font->ascent : 0.95f) * size;
    const float descent = (font ? font->descent : -0.35f) * size;

    fonts::CharCodeIter codes = fonts::CharCodeIter::for_font(bytes, font);
    // A simple font's codes are single bytes, whose widths the font keeps in a table.
    const std::array<float, 256>* byte_widths =
        font && !font->is_type0() ? &font->glyph_width_table() : nullptr;
    std::string text;
    while (std::optional<fonts::CharCode> code = codes.next()) {
        const float word = code->length == 1 && code->code == 32 ? s.word_spacing : 0.0f;
        const float width = byte_widths ? (*byte_widths)[code->code & 0xFF]
                            : font      ? font->glyph_width(static_cast<uint16_t>(code->code))
                                        : 0.0f;
        const float glyph = font ? width * t * th : s.font_size * 0.001f * 500.0f * th;
        const float full = vertical ? vertical_w1(font, code->code) * t + s.char_spacing + word
                                    : glyph + (s.char_spacing + word) * th;

        // Most codes show one character, read from the font's tables without building text.
        const uint32_t one =
            font ? font->code_char(code->code) : (code->code < 128 ? code->code : uint32_t('?'));
        size_t k = 1;
        if (one == 0) {
            text = code_text(font, *code);
            k = count_chars(text);
            if (k > kMaxCharsPerCode) {
                size_t end = 0;
                (void)fonts::next_scalar(text, end);
                text.resize(end);
                k = 1;
            }
        }
        if (k > 0 && !output_suppressed() && (chars.size() < char_limit || text_room())) {
            const float ox = tm.e * ctm.a + tm.f * ctm.c + ctm.e;
            const float oy = tm.e * ctm.b + tm.f * ctm.d + ctm.f;
            const float p = glyph * std::fabs(ux) / float(k);
            const float p_full = full * std::fabs(ux) / float(k);
            const float glyph_step = glyph / float(k);
            size_t pos = 0;
            for (size_t i = 0; i < k; ++i) {
                const char32_t ch = one != 0 ? char32_t(one) : fonts::next_scalar(text, pos);
                if (is_dropped_control(ch)) continue;
                // Every member is given, in order, so that the record is written once: a
                // default record filled in afterwards was first cleared byte by byte.
                const float x = ox + float(i) * p;
                chars.push_back(TextChar{
                    name, current_mcid,
                    CharBox{p < 0 ? x + p : x, size < 0 ? oy + size : oy, std::fabs(p),
                            std::fabs(size)},
                    content::Matrix{ux, uy, wx, wy,
                                    ctm.e * tm.a + ctm.f * tm.c + tm.e + float(i) * glyph_step,
                                    ctm.e * tm.b + ctm.f * tm.d + tm.f},
                    uint32_t(ch), size, s.fill_rgb, x, oy, rotation, p, p_full, ascent, descent,
                    weight, italic, false});
            }
        }
        move_text(full, vertical);
    }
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
    chars.clear();
    chars.reserve(raw_char_count_hint().room());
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
    // Reading order: rows from the top, left to right; characters whose position is not a
    // number last. The keys are computed once per character.
    struct Key {
        bool y_finite;
        int32_t row;
        bool x_finite;
        float x;
    };
    std::vector<Key> keys(chars.size());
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
    std::vector<uint32_t> order(chars.size());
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
    log::debug(kTextTarget, "Deduplicated {} overlapping characters ({} -> {} chars)",
               count_before - kept, count_before, kept);
}

} // namespace pdf_kiln::extractors
