/*
 * Turns the bytes of a shown string into UTF-8 text appended to a caller's string.
 * append_font_text picks the path: Latin-1 without a font, one byte per code for a simple font,
 * and for a composite font either UTF-8 sequences or the codes of CharCodeIter. Each code is then
 * looked up in the font, and its own value serves as the code point when the font has no answer.
 * The full text and its start come from the same routine, so they agree.
 */
#include "extractors/shown_text.hpp"

#include <vector>

#include "fonts/character_mapper.hpp"
#include "fonts/font_dict.hpp"
#include "fonts/scalar.hpp"
#include "log.hpp"
#include "util/ascii_case.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::extractors {

namespace {

// Also applied to single bytes of UTF-8: lead and continuation bytes are 0x80 or more, so
// multi-byte characters pass whole.
constexpr bool kept_control(uint32_t c) {
    return c >= 0x20 || c == 0x09 || c == 0x0A || c == 0x0D;
}

// The cleaning of one code's text.
size_t append_cleaned(std::string& out, std::string_view text) {
    if (text == "\xEF\xBF\xBD") return 0;
    const size_t before = out.size();
    append_control_filtered(out, text);
    // Counted after filtering and only from the old end of `out`, so a text made of dropped
    // controls gives 0.
    return count_chars(std::string_view(out).substr(before));
}

bool composite_utf8_encoding(const fonts::FontInfo& font) {
    if (font.encoding.kind != fonts::FontEncoding::Kind::Standard) return false;
    const std::string_view name = font.encoding.name;
    return util::contains_ascii_lower(name, "utf8") || util::contains_ascii_lower(name, "utf-8");
}

// Cuts bytes into UTF-8 sequences by their lead byte; each sequence read big-endian is a code.
std::vector<uint32_t> utf8_sequence_codes(ByteView bytes) {
    std::vector<uint32_t> codes;
    for (size_t i = 0; i < bytes.size();) {
        const uint8_t b = bytes[i];
        // E2 82 AC becomes the one code 0xE282AC, not U+20AC. A stray continuation byte has length
        // 1, so the loop always advances.
        size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
        // A sequence broken off by the end of the string is cut to the bytes left; without this
        // the inner loop would read past them.
        if (len > bytes.size() - i) len = bytes.size() - i;
        uint32_t code = 0;
        for (size_t k = 0; k < len; ++k) code = (code << 8) | bytes[i + k];
        codes.push_back(code);
        i += len;
    }
    return codes;
}

} // namespace

bool cuts_codes_by_font(const fonts::FontInfo& font) {
    return !composite_utf8_encoding(font);
}

// Takes the same lookup steps as append_code_text but returns no count; a change to the order of
// lookups belongs in both.
void append_composite_code_text(std::string& out, const fonts::FontInfo& font, uint32_t code) {
    if (const uint32_t c = font.code_char(code); c != 0) {
        append_code_char(out, c);
        return;
    }
    std::optional<std::string> t = font.unicode_for_code(code);
    // An unmapped code from utf8_sequence_codes such as 0xE282AC lies above U+10FFFF, so it comes
    // out as "?".
    const std::string text = t ? std::move(*t) : text_for_code_point(code);
    if (text == "\xEF\xBF\xBD") return;
    append_control_filtered(out, text);
}

std::string text_for_code_point(uint32_t c) {
    if (!fonts::is_unicode_scalar(c)) {
        log::warn(kTextTarget, "Character code 0x{:04X} is not a valid Unicode code point", c);
        return "?";
    }
    if (c >= 0xE000 && c <= 0xF8FF)
        log::debug(kTextTarget, "Private Use Area character: U+{:04X}", c);
    return fonts::scalar_text(c);
}

void append_control_filtered(std::string& out, std::string_view text) {
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (kept_control(b)) out.push_back(ch);
    }
}

size_t append_code_text(std::string& out, const fonts::FontInfo& font, uint32_t code) {
    if (const uint32_t c = font.code_char(code); c != 0) {
        append_code_char(out, c);
        return 1;
    }
    std::optional<std::string> t = font.unicode_for_code(code);
    // An empty string is still an answer: nothing is appended and the code value is not tried.
    if (t) return append_cleaned(out, *t);
    return append_cleaned(out, text_for_code_point(code));
}

bool is_mojibake_string(const fonts::FontInfo* font, ByteView bytes) {
    if (!font || font->is_type0() || font->to_unicode || bytes.size() < 2) return false;
    bool high = false;
    for (const uint8_t b : bytes) high |= b >= 0x80;
    if (!high || !util::is_valid_utf8(bytes)) return false;
    const std::string_view s = as_text(bytes);
    for (size_t pos = 0; pos < s.size();)
        if (fonts::next_scalar(s, pos) > 0xFF) return true;
    return false;
}

namespace {

// The text of a shown string appended to `out`. With `first_only`, decoding stops after the
// first code that adds text: every code's text is whole characters, so that text starts the
// string's text.
void append_font_text(std::string& out, const fonts::FontInfo* font, ByteView bytes,
                      bool first_only) {
    if (!font) {
        log::warn(kTextTarget,
                  "\u26A0\uFE0F  No font provided for {} bytes, using Latin-1 fallback (PDF spec "
                  "compliant)",
                  bytes.size());
        // Each byte is its own code point: E9 is appended as C3 A9. This path decodes the whole
        // string even with first_only.
        for (const uint8_t b : bytes)
            if (kept_control(b)) fonts::append_scalar(out, b);
        return;
    }
    const size_t before = out.size();
    // Measured by growth of `out`, so codes that add no text are passed over until one does.
    const auto started = [&] { return first_only && out.size() > before; };
    if (!font->is_type0()) {
        if (is_mojibake_string(font, bytes)) {
            out.append(as_text(bytes));
            return;
        }
        for (const uint8_t b : bytes) {
            append_code_text(out, *font, b);
            if (started()) return;
        }
        return;
    }
    // cuts_codes_by_font reports this same choice to callers, so both must keep using the one
    // test.
    if (composite_utf8_encoding(*font)) {
        for (const uint32_t code : utf8_sequence_codes(bytes)) {
            append_composite_code_text(out, *font, code);
            if (started()) return;
        }
        return;
    }
    fonts::CharCodeIter codes = fonts::CharCodeIter::for_font(bytes, font);
    while (std::optional<fonts::CharCode> code = codes.next()) {
        append_composite_code_text(out, *font, code->code);
        if (started()) return;
    }
}

} // namespace

void append_shown_text(fonts::PendingSpan& span, ByteView bytes) {
    append_font_text(span.text, span.font.get(), bytes, false);
}

std::string shown_text_start(const fonts::FontInfo* font, ByteView bytes) {
    std::string text;
    append_font_text(text, font, bytes, true);
    return text;
}

size_t count_chars(std::string_view text) {
    size_t n = 0;
    // Counts the bytes that are not continuation bytes: C3 A9 E2 82 AC gives 2.
    for (const char ch : text) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return n;
}

} // namespace pdf_kiln::extractors
