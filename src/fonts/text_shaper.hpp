// Complex-script text shaped with HarfBuzz for writing: the glyphs a face draws for a run of
// Devanagari, Arabic, Thai and the like, in the order they stand on the line, with the
// characters each cluster of them stands for, their advances and their mark offsets.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "object.hpp"

namespace pdf_kiln::fonts {

// Whether `c` belongs to a script whose letters change shape, order or place with their
// neighbours (Hebrew points, Arabic and its relatives, the Indic scripts, Thai, Lao, Tibetan,
// Myanmar, Khmer), or is a joiner that steers such shaping.
bool needs_shaping(char32_t c);
// Whether any character of the UTF-8 text needs shaping.
bool text_needs_shaping(std::string_view text);
// Whether `c` is a letter of a script written right to left (Hebrew, Arabic, Syriac, Thaana,
// N'Ko and their presentation forms, and the right-to-left scripts beyond the first plane): a
// run holding one is laid out, and shaped, right to left.
bool is_right_to_left_char(char32_t c);

struct ShapedGlyph {
    uint16_t glyph = 0;
    // Index, in the text given to shape(), of the first character of the glyph's cluster.
    uint32_t cluster = 0;
    // Thousandths of the em. An advance the shaper did not change is the face's advance width
    // truncated as the font's width table holds it, so that written widths and positions agree.
    float advance = 0;
    float x_offset = 0;
    float y_offset = 0;
};

class TextShaper {
public:
    // Nothing when HarfBuzz is not available or the program has no glyphs.
    static std::shared_ptr<const TextShaper> create(SharedBytes program);
    ~TextShaper();
    TextShaper(const TextShaper&) = delete;
    TextShaper& operator=(const TextShaper&) = delete;

    // Shapes text[start, start + length) with the whole of `text` as its context (Arabic
    // letters join across the run's ends), right to left when asked. The glyphs come in the
    // order they are drawn, left to right. Safe to call from several threads.
    std::vector<ShapedGlyph> shape(std::u32string_view text, size_t start, size_t length,
                                   bool right_to_left) const;
    // The face's advance width of `glyph` in thousandths of the em, truncated.
    uint16_t glyph_width(uint16_t glyph) const;

private:
    struct Handles;
    explicit TextShaper(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> handles_;
};

} // namespace pdf_kiln::fonts
