// Where the text of a span changes font. Text extraction joins letters set in different fonts
// into one span (a letter of another face inside a word, the syllables of one word drawn from
// several subset fonts) and names the span after one of them. The characters of the same
// extraction still know their own fonts, so each piece of such a span can become a run in the
// font that drew it, and an office package carrying those fonts has its programs used.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::converters {

// The characters of a span's text from byte `start` up to the next piece, set in one font.
struct SpanFontPiece {
    size_t start = 0;
    std::string font_name; // the base font name
    uint16_t font_weight = 400;
    bool is_italic = false;

    bool operator==(const SpanFontPiece&) const = default;
};

// The pieces of the spans of a page whose characters come from more than one font. A span is
// found again by its position and text, which stay as they are while spans are grouped.
class SpanFontPieces {
public:
    void add(const extractors::TextSpan& span, std::vector<SpanFontPiece> pieces);
    // The pieces of `span`, in text order (the first starts at 0), or null when its characters
    // are all of one font.
    const std::vector<SpanFontPiece>* find(const extractors::TextSpan& span) const;
    bool empty() const { return pieces_.empty(); }
    size_t size() const { return pieces_.size(); }

private:
    using Key = std::tuple<uint32_t, uint32_t, std::string>;
    static Key key_of(const extractors::TextSpan& span);
    std::map<Key, std::vector<SpanFontPiece>> pieces_;
};

// The font pieces of each span whose characters, as `chars` gives them for the same page and
// in the same space, come from more than one font. A span is split only when the characters
// found on its baseline within its extent are exactly its text's non-space characters, in
// order; otherwise it is left whole (it keeps its one font name).
std::vector<std::vector<SpanFontPiece>>
find_span_font_pieces(std::span<const extractors::TextSpan> spans,
                      std::span<const extractors::TextChar> chars);

} // namespace pdf_kiln::converters
