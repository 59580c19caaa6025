// The text of shown strings: character codes decoded through the font in effect, cleaned of
// control characters, with a repair for simple fonts whose strings hold raw UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "content/graphics_state.hpp"
#include "fonts/character_mapper.hpp"
#include "fonts/font_dict.hpp"
#include "fonts/scalar.hpp"
#include "fonts/span_style.hpp"
#include "object.hpp"

namespace pdf_kiln::extractors {

inline constexpr std::string_view kTextTarget = "pdf_kiln::extractors::text";

// Shown strings are cut to this many bytes.
inline constexpr size_t kMaxShownBytes = 32'767;

// The character of a code value taken as a code point: "?" for a value that is not a Unicode
// scalar value.
std::string text_for_code_point(uint32_t c);

// Appends `text` without the C0 controls other than tab, line feed and carriage return.
void append_control_filtered(std::string& out, std::string_view text);

// Appends the cleaned text of one code (nothing for a text that is exactly U+FFFD) and returns
// the number of characters appended. A simple font reads one-byte codes through its table.
size_t append_code_text(std::string& out, const fonts::FontInfo& font, uint32_t code);

// Appends the character `c` of a code whose code_char is `c` (not 0), as append_code_text does.
inline void append_code_char(std::string& out, uint32_t c) {
    if (c < 0x80)
        out.push_back(char(c)); // most text: spared the call
    else
        fonts::append_scalar(out, c);
}

// The text-state values the advances of span text are measured with, for one string.
struct TextMeasure {
    float tfs, tc, tw, th;
    bool vertical;

    explicit TextMeasure(const content::GraphicsState& s)
        : tfs(s.font_size), tc(s.char_spacing), tw(s.word_spacing),
          th(s.horizontal_scaling / 100.0f), vertical(s.font_vertical) {}

    float simple(const fonts::FontInfo& f, const std::array<float, 256>& widths, uint8_t b) const {
        return (widths[b] * tfs * f.font_matrix_scale + tc + (b == 32 ? tw : 0.0f)) * th;
    }
    float no_font(uint8_t b) const {
        return (tfs * 0.001f * 500.0f + tc + (b == 32 ? tw : 0.0f)) * th;
    }
    float composite(const fonts::FontInfo& f, const fonts::CharCode& code) const {
        return composite_of_width(f, code, f.glyph_width(static_cast<uint16_t>(code.code)));
    }
    // composite() with the code's glyph width already read.
    float composite_of_width(const fonts::FontInfo& f, const fonts::CharCode& code,
                             float glyph_width) const {
        const float word = code.length == 1 && code.code == 32 ? tw : 0.0f;
        const float t = tfs * f.font_matrix_scale;
        if (vertical) {
            float w1 = f.default_vertical_metrics.w1y;
            if (f.vertical_metrics) {
                const auto it = f.vertical_metrics->find(static_cast<uint16_t>(code.code));
                if (it != f.vertical_metrics->end()) w1 = it->second.w1y;
            }
            return w1 * t + tc + word;
        }
        return (glyph_width * t + tc + word) * th;
    }
};

// A simple font without ToUnicode showing a string that is valid UTF-8 with a character above
// U+00FF: the producer wrote the text itself, not character codes.
bool is_mojibake_string(const fonts::FontInfo* font, ByteView bytes);

// Decodes a whole shown string through the span's font and appends its text; widths and
// advance are left alone.
void append_shown_text(fonts::PendingSpan& span, ByteView bytes);

// Whether append_shown_text cuts the strings of this composite font into the codes
// CharCodeIter::for_font gives (and not into UTF-8 sequences).
bool cuts_codes_by_font(const fonts::FontInfo& font);
// Appends the text of one code of a composite font, as append_shown_text appends it.
void append_composite_code_text(std::string& out, const fonts::FontInfo& font, uint32_t code);

// The start of the text append_shown_text gives a string shown in `font`: its first character
// and possibly more, or nothing when the string shows no text. Decodes only as far as it needs.
std::string shown_text_start(const fonts::FontInfo* font, ByteView bytes);

// Characters (scalar values) of valid UTF-8.
size_t count_chars(std::string_view text);

} // namespace pdf_kiln::extractors
