// A TrueType or OpenType font file loaded for writing new text with it (office documents laid
// out as PDF, flattened form fields): the unchanged bytes with the character -> glyph map, the
// advance widths in thousandths of the em and the metrics of a PDF font descriptor.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln::fonts {

class TextShaper;

// Why a font file cannot be used; `display()` is the user text.
class TrueTypeFontError {
public:
    enum class Kind : uint8_t { ParseFailed, EmptyOrInvalid, MissingTable, Io, GlyphNotFound };

    static TrueTypeFontError parse_failed(std::string text) {
        return {Kind::ParseFailed, std::move(text), {}, 0};
    }
    static TrueTypeFontError empty_or_invalid() { return {Kind::EmptyOrInvalid, {}, {}, 0}; }
    static TrueTypeFontError missing_table(std::string table) {
        return {Kind::MissingTable, std::move(table), {}, 0};
    }
    static TrueTypeFontError io(IoError e) { return {Kind::Io, {}, std::move(e), 0}; }
    static TrueTypeFontError glyph_not_found(char32_t c) {
        return {Kind::GlyphNotFound, {}, {}, c};
    }

    Kind kind() const { return kind_; }
    // "Failed to parse font file: …", "Font file is empty or invalid", "Required font table is
    // missing: …", "IO error: …", "Glyph not found for character: U+0041".
    std::string display() const;

private:
    TrueTypeFontError(Kind k, std::string t, IoError io, char32_t c)
        : kind_(k), text_(std::move(t)), io_(std::move(io)), character_(c) {}
    Kind kind_;
    std::string text_;
    IoError io_;
    char32_t character_;
};

struct TrueTypeFont {
    // The caller's name, else the face's PostScript name, else "Unknown".
    std::string name;
    // The face's own PostScript name (name table, ID 6); empty when it has none.
    std::string postscript_name;
    // The whole font file, unchanged.
    SharedBytes data;
    // Every character of U+0000-U+FFFF (surrogates excluded) and U+1F000-U+1FAFF that the face
    // maps to a glyph.
    std::map<char32_t, uint16_t> char_to_glyph;
    // Advance width in thousandths of the em of every glyph reached from `char_to_glyph`.
    std::map<uint16_t, uint16_t> glyph_widths;
    // head xMin, yMin, xMax, yMax; this and the metrics below are in 1000 units per em.
    int32_t bbox[4] = {0, 0, 0, 0};
    int32_t ascent = 0;
    int32_t descent = 0;
    // The room the face leaves between one line's descent and the next line's ascent.
    int32_t line_gap = 0;
    int32_t cap_height = 0;
    int32_t x_height = 0;
    // PDF font descriptor flags: 32 Nonsymbolic, plus 1 FixedPitch and 64 Italic.
    uint8_t flags = 32;
    float italic_angle = 0;
    // 140 for bold faces, else 80.
    uint16_t stem_v = 80;
    uint16_t units_per_em = 0;

    // What text drawn with this font used, recorded as it is encoded for a page: every
    // character with the glyph it was drawn with, and the set of those glyphs. They decide the
    // subset, the widths and the ToUnicode map when the font is embedded. Empty after parse.
    std::unordered_map<char32_t, uint16_t> used_chars;
    std::set<uint16_t> used_glyphs;
    // Characters drawn with a glyph that another character drew first (a mathematical bold A
    // drawn with the glyph of A), each with the code of its own it was drawn with: codes from
    // `glyph_id_end` up, which no glyph of the face has. The embedded font maps such a code to
    // the shared glyph and the ToUnicode map gives it its own character, so text extraction
    // gives back each character as it was written. Empty after parse.
    std::unordered_map<char32_t, uint16_t> alias_codes;
    // Glyphs that shaping drew for one character each without being that character's own
    // glyph (an Arabic letter's joined form), with the character: the ToUnicode map gives
    // them back. Empty after parse.
    std::map<uint16_t, char32_t> shaped_glyph_chars;
    // Shapes the runs of complex scripts that text in this font holds; unset after parse, and
    // then such text is drawn character by character.
    std::shared_ptr<const TextShaper> shaper;
    // One past the highest glyph id that the face has or that its character map names; 0 for
    // a record not made by parse.
    uint32_t glyph_id_end = 0;
    // The subset tag and subset font name, formed on first request and kept. Unset after parse.
    std::optional<std::string> cached_subset_tag;
    std::optional<std::string> cached_subset_name;

    // Loads a font file. The error text is "Failed to parse font: " followed by the display of
    // the TrueTypeFontError.
    static std::expected<TrueTypeFont, std::string>
    parse(SharedBytes data, std::optional<std::string_view> name = std::nullopt);
    static std::expected<TrueTypeFont, std::string>
    parse(ByteView data, std::optional<std::string_view> name = std::nullopt);
};

} // namespace pdf_kiln::fonts
