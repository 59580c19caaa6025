// Character codes to text. Two parts: the character mapper's reading of glyph names, and the
// cutting of shown strings into character codes (`CharCodeIter`) with the test the
// code-to-Unicode chain of `FontInfo` (font_dict.hpp) uses to distrust stray symbols.
//
// The character mapper's reading of glyph names: stricter than `glyph_name_to_unicode` (no
// supplementary list, no "_" splitting, no control characters), but it also reads names with a
// suffix such as "a.sc".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pdf_kiln::fonts {

// Text of exactly one character for a glyph name, first match wins: the Adobe Glyph List; the
// part before the first "." of a name with a "." after its first byte, read as the rest of this
// list reads a name; "uniXXXX"; "u" followed by 4 to 6 hexadecimal digits. Numbered forms below
// U+0020 or in U+007F-U+009F give nothing. No log.
std::optional<std::string> glyph_name_to_text(std::string_view name);

// The same as a character, without building text.
std::optional<char32_t> glyph_name_to_char(std::string_view name) noexcept;

class FontInfo;

// True for text of exactly one character in U+00A1-U+00BF or U+2190-U+2BFF that is not
// Alphabetic: a symbol that a ToUnicode map or encoding gives where the glyph is most likely
// punctuation.
bool is_nonsensible_symbol(std::string_view text);

// One character code of a shown string and its length in bytes (1 or 2).
struct CharCode {
    uint32_t code = 0;
    uint8_t length = 1;
    bool operator==(const CharCode&) const = default;
};

// The character codes of a shown string, cut by the font's encoding.
class CharCodeIter {
public:
    enum class Mode : uint8_t { OneByte, TwoByte, ShiftJis };

    // For text extraction: the ToUnicode CMap's code width counts too.
    static CharCodeIter for_font(std::span<const uint8_t> bytes, const FontInfo* font);
    // For the renderer: the encoding alone decides.
    static CharCodeIter for_renderer(std::span<const uint8_t> bytes, const FontInfo& font);
    CharCodeIter(std::span<const uint8_t> bytes, Mode mode) : bytes_(bytes), mode_(mode) {}

    Mode mode() const { return mode_; }
    // The next code, or nothing at the end. Always inline: asked once per shown code, and a
    // call returns the code through memory in narrow stores that the caller reads back in one
    // wider load, which stalls until they land.
    [[gnu::always_inline]] std::optional<CharCode> next() {
        if (pos_ >= bytes_.size()) return std::nullopt;
        const uint8_t b = bytes_[pos_];
        const bool more = pos_ + 1 < bytes_.size();
        switch (mode_) {
        case Mode::OneByte: break;
        case Mode::TwoByte:
            if (more) {
                const uint32_t code = (uint32_t(b) << 8) | bytes_[pos_ + 1];
                pos_ += 2;
                return CharCode{code, 2};
            }
            break;
        case Mode::ShiftJis:
            if (more && ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC))) {
                const uint32_t code = (uint32_t(b) << 8) | bytes_[pos_ + 1];
                pos_ += 2;
                return CharCode{code, 2};
            }
            break;
        }
        pos_ += 1;
        return CharCode{b, 1};
    }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    Mode mode_;
};

} // namespace pdf_kiln::fonts
