/*
 * Turns text into glyph numbers of a TrueType font and notes on the font which characters and
 * glyphs were used. Each character goes through look-ups from exact to approximate, and ends as
 * glyph 0 when none matches.
 */
#include "editor/glyph_encoding.hpp"

#include "util/utf8.hpp"
#include "writer/content_stream.hpp"

namespace pdf_kiln::editor {

namespace {

// The ASCII look-alike of typographic quotes, spaces, dashes and bullets.
std::optional<char32_t> punctuation_look_alike(char32_t c) {
    switch (c) {
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x201B: return U'\'';
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x201F: return U'"';
    case 0x00A0:
    case 0x2007:
    case 0x2009:
    case 0x200A:
    case 0x202F: return U' ';
    case 0x2013:
    case 0x2014:
    case 0x2212: return U'-';
    case 0x2022:
    case 0x2023:
    case 0x25E6: return U'*';
    default: return std::nullopt;
    }
}

std::optional<uint16_t> lookup(const fonts::TrueTypeFont& font, char32_t c) {
    const auto it = font.char_to_glyph.find(c);
    if (it == font.char_to_glyph.end()) return std::nullopt;
    return it->second;
}

} // namespace

// The exact character wins, then its folded plain form, then its ASCII look-alike: in a font
// without U+2019, that character gets the glyph of U+0027.
std::optional<uint16_t> glyph_for_char(const fonts::TrueTypeFont& font, char32_t c) {
    if (auto g = lookup(font, c)) return g;
    if (const auto plain = writer::fold_math_alphanumeric(c)) {
        if (auto g = lookup(font, *plain)) return g;
    }
    if (const auto look_alike = punctuation_look_alike(c)) return lookup(font, *look_alike);
    return std::nullopt;
}

std::vector<uint16_t> encode_text_glyphs(fonts::TrueTypeFont& font, std::string_view text) {
    std::vector<uint16_t> glyphs;
    glyphs.reserve(text.size());
    util::for_each_code_point(text, [&](char32_t c) {
        const auto g = glyph_for_char(font, c);
        if (g) {
            // Keyed by the character of the text, not its substitute: U+2013 drawn with the
            // hyphen's glyph stays U+2013 here. Characters without a glyph are not recorded.
            font.used_chars[c] = *g;
            font.used_glyphs.insert(*g);
        }
        glyphs.push_back(g.value_or(0));
    });
    return glyphs;
}

} // namespace pdf_kiln::editor
