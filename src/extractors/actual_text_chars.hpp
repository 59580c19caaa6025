// How the characters of an ActualText replacement lie over the glyphs the marked-content
// sequence shows in their place. Character records, the widths of a span's characters and the
// text a redaction removes all split a replacement over its glyphs by this one rule, so that
// each reader gives a character the same glyphs.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace pdf_kiln::extractors {

// The glyphs under one character of a replacement, in showing order: the run [first, last),
// of which the character takes the share `part` of `parts` equal shares.
struct GlyphShare {
    size_t first = 0;
    size_t last = 0;
    size_t part = 0;
    size_t parts = 1;
};

// The glyphs under the i-th of n characters laid over m glyphs (i < n, m > 0). With no more
// characters than glyphs (a conjunct drawn as a consonant and its marks) each character takes
// its own run of glyphs and every glyph is taken; with more (a ligature) each glyph is shared
// by a run of characters, left to right, as a code whose text has several characters shares its
// glyph.
constexpr GlyphShare glyphs_under_char(size_t i, size_t n, size_t m) {
    if (n <= m) return GlyphShare{i * m / n, (i + 1) * m / n, 0, 1};
    const size_t j = i * m / n;
    const size_t from = (j * n + m - 1) / m, to = ((j + 1) * n + m - 1) / m;
    return GlyphShare{j, j + 1, i - from, to - from};
}

// The characters of a replacement that are laid over glyphs: every character but the controls
// that character records leave out.
std::vector<char32_t> replacement_chars(std::string_view text);

} // namespace pdf_kiln::extractors
