// What an embedded font becomes in a written file besides its dictionaries: the subset program
// with its glyph renumbering, the subset tag and name, the /W widths array and the ToUnicode
// CMap. The editor's flattening of text into an existing document uses the same pieces.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fonts/truetype_parser.hpp"
#include "object.hpp"
#include "writer/content_stream.hpp"

namespace pdf_kiln::writer {

using WriterFont = fonts::TrueTypeFont;

// Six capital letters that depend only on the set of used glyph ids, cached in the font: the
// zero-keyed SipHash-1-3 of the ids (ascending, two little-endian bytes each) written in base
// 26, least significant digit first.
std::string compute_subset_tag(WriterFont& font);
// The name a font is written under: the face's own PostScript name, else the name it was
// registered under; either kept to printable ASCII without PDF delimiters, at most 63 bytes;
// "Font" when neither leaves a character.
std::string pdf_font_name(const WriterFont& font);
// "TAG+" and pdf_font_name, formed on first request and kept even if more glyphs are used
// later.
std::string subset_name(WriterFont& font);

struct SubsetProgram {
    Bytes program;
    GlyphRemap remap;         // old glyph id -> id in `program`
    uint32_t glyph_count = 0; // glyphs in `program`
};

// The program of face 0 cut down to glyph 0 and `used_glyphs`. Glyphs the kept ones are built
// from (composite components) stay too, so the renumbering is read back from the subsetter
// rather than assumed. Fails with the subsetter's message.
std::expected<SubsetProgram, std::string>
subset_font_program(ByteView program, const std::set<uint16_t>& used_glyphs);
// "font subsetting failed: {message}"
std::string format_subset_failure(std::string_view message);

// Gives the font's alias characters (`alias_codes`) the codes they are written with, entered in
// `remap`. With `own_glyph_codes` (a CIDToGIDMap can be written), each alias gets a CID of its
// own, from `first_free` up in the order of their codes, and the result is that map's stream
// data: two big-endian bytes per CID, the glyph it draws. Without, each alias shares the code
// of its glyph (the ToUnicode map then keeps the character that drew the glyph first) and the
// result is empty; so it is when the font has no aliases.
Bytes assign_alias_codes(const WriterFont& font, GlyphRemap& remap, uint32_t first_free,
                         bool own_glyph_codes);

// The /W array as PDF text: runs of consecutive new ids, "first [w w …]", 500 for a glyph the
// font gave no width.
std::string widths_array_text(const WriterFont& font, const GlyphRemap& remap);
// Reads that text back into nested arrays of integers; a token that is not a 64-bit integer
// is dropped, any other character separates numbers.
Object parse_widths_array(std::string_view text);

// The ToUnicode CMap mapping every used (code, character) pair, in bfchar blocks of at most 100
// entries; characters above U+FFFF as surrogate pairs. A code has one character: of several
// on one code, the one that drew the glyph first (not an alias), then the lowest.
Bytes to_unicode_cmap(const WriterFont& font, const GlyphRemap& remap);

// ---- Metrics of the fonts the builder lays text out in --------------------------------------

// Widths in thousandths of the font size; the vertical metrics in thousandths of an em.
struct FontMetrics {
    enum class Form : uint8_t { WidthTable, Fixed, NoWidths };
    std::string name;
    Form form = Form::NoWidths;
    std::unordered_map<uint32_t, float> widths; // WidthTable
    float fixed = 0;                            // Fixed
    float ascent = 0, descent = 0, cap_height = 0, x_height = 0;
    float line_gap = 0; // an embedded face's own; the standard fonts publish none
    bool bold = false, italic = false, standard = false;
    uint8_t family = 0; // 0 Helvetica, 1 Times, 2 Courier, 3 Symbol, 4 ZapfDingbats
    // An embedded font's shaper: runs of complex scripts measure as their shaped glyphs.
    std::shared_ptr<const fonts::TextShaper> shaper;

    // 500 for a character a table lacks and for every character without widths.
    float char_width(uint32_t c) const;
};

// One of the twelve Latin standard faces by its exact name (`family` 0 Helvetica, 1 Times,
// 2 Courier). Any other name gets the Times-Roman widths under generic vertical metrics.
FontMetrics standard_font_metrics(std::string_view name, uint8_t family, bool bold, bool italic);

// The fonts a page is measured with, by exact name. A fresh manager knows the fourteen standard
// fonts; their tables are built once per process and shared until a font is registered.
class FontManager {
public:
    FontManager();

    // Stores `metrics` under its name, replacing an entry of that name.
    void register_font(FontMetrics metrics);
    bool contains(std::string_view name) const;
    // The metrics under exactly `name`, else Helvetica's.
    const FontMetrics& metrics_or_helvetica(std::string_view name) const;
    // Points: size × width / 1000.
    float char_width(uint32_t c, std::string_view font, float size) const;
    // Points: how wide `text` is drawn in `font`. A registered font that lacks a character
    // leaves it to the first other registered font that has it, else to Helvetica, as the
    // written page draws it; a standard font measures by its own table. A run of a complex
    // script in a font with a shaper measures as its shaped glyphs.
    float text_width(std::string_view text, std::string_view font, float size) const;

private:
    friend class LineWidth;

    // Where one run of `sum_runs` starts, the sum before it, and what decides how it measures.
    struct RunMark {
        size_t start;
        float sum_before;
        const FontMetrics* font;
        bool white, shaped;
    };

    // The registered font whose widths hold `c`: `metrics` itself, else the first other
    // registered font, else none.
    const FontMetrics* drawing_font(const FontMetrics& metrics, char32_t c) const;
    float shaped_text_width(std::string_view text, const FontMetrics& metrics, float size) const;
    // Adds the widths of `cs` from `from` on to `sum` (thousandths of the size), run by run as
    // shaped_text_width measures them (`shaping` lets a complex script's run shape), each run's
    // start noted in `marks` when given.
    float sum_runs(std::u32string_view cs, size_t from, const FontMetrics& metrics, bool shaping,
                   float sum, std::vector<RunMark>* marks) const;

    std::shared_ptr<const std::unordered_map<std::string, FontMetrics>> fonts_;
    // The fonts registered beyond the standard ones, in the order they came.
    std::vector<std::string> registered_;
};

// Points: size × (sum of the character widths) / 1000; invalid UTF-8 reads as U+FFFD.
float measure_text_width(const FontMetrics& metrics, std::string_view text, float size);

// The width of a line that grows a piece at a time, to the bit what text_width (for an embedded
// face, `by_font`) or measure_text_width gives for the whole line, without measuring the whole
// line again for each piece: only the runs at its end that the piece can change are measured
// again. The fonts must outlive it.
class LineWidth {
public:
    LineWidth(const FontManager& fonts, std::string_view font, float size, bool by_font);
    // Points: the line's width with `more` after it.
    float with(std::string_view more);
    // The line keeps the `more` of the last `with`.
    void keep();
    // The line becomes `text` alone.
    void restart(std::string_view text);

private:
    const FontManager& fonts_;
    const FontMetrics& metrics_;
    float size_;
    bool by_runs_, shaping_;
    std::u32string chars_; // the line's, then what `with` put after them
    size_t kept_ = 0;
    float kept_sum_ = 0, pending_sum_ = 0;
    std::vector<FontManager::RunMark> marks_, pending_;
    size_t pending_from_ = 0;
};

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

struct WrappedLine {
    std::string text;
    float width = 0; // points
};

// Greedy word wrap: words (runs of non-white-space) joined by single spaces while they fit in
// `max_width`; a word wider than that stands alone; a '\n' ends its line, an empty one where
// nothing stands between two. Never empty.
std::vector<WrappedLine> wrap_text_to_width(const FontManager& fonts, std::string_view text,
                                            std::string_view font, float size, float max_width);

} // namespace pdf_kiln::writer
