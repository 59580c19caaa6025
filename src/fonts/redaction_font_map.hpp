// What destructive redaction needs of a page's fonts to lay shown strings out glyph by glyph,
// keyed by font resource name, and the hit test that splits laid-out glyphs into the ones under
// the redaction rectangles and the runs that survive.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/font_caches.hpp"
#include "object.hpp"

namespace pdf_kiln::fonts {

// The font questions of the redaction rewrite, in the order it asks them.
class RedactionFonts {
public:
    virtual ~RedactionFonts() = default;
    // Advance of a code in thousandths of the em; 1000 for an unknown font.
    virtual float glyph_width(std::string_view font, uint32_t code) const = 0;
    // The codes of a shown string with their bytes.
    virtual std::vector<std::pair<uint32_t, Bytes>> split_codes(std::string_view font,
                                                                ByteView bytes) const = 0;
    // Whether word spacing applies to the code.
    virtual bool is_word_space(std::string_view font, uint32_t code) const = 0;
    // Top and bottom of the glyph box in units of the font size, relative to the baseline.
    virtual std::pair<float, float> vertical_extent(std::string_view font) const = 0;
    virtual bool is_simple_font(std::string_view font) const = 0;
    // Whether strings of the font can be cut at glyph boundaries.
    virtual bool can_redact_font(std::string_view font) const = 0;
    // False when a two-byte font's string ends in half a code.
    virtual bool has_whole_codes(std::string_view font, ByteView bytes) const = 0;
};

// The loaded fonts of one page by resource name.
class RedactionFontMap final : public RedactionFonts {
public:
    RedactionFontMap() = default;
    explicit RedactionFontMap(std::map<std::string, SharedFont, std::less<>> fonts)
        : fonts_(std::move(fonts)) {}

    void insert(std::string name, SharedFont font) { fonts_[std::move(name)] = std::move(font); }

    float glyph_width(std::string_view font, uint32_t code) const override;
    std::vector<std::pair<uint32_t, Bytes>> split_codes(std::string_view font,
                                                        ByteView bytes) const override;
    bool is_word_space(std::string_view font, uint32_t code) const override;
    std::pair<float, float> vertical_extent(std::string_view font) const override;
    bool is_simple_font(std::string_view font) const override;
    bool can_redact_font(std::string_view font) const override;
    bool has_whole_codes(std::string_view font, ByteView bytes) const override;

private:
    const FontInfo* find(std::string_view name) const;
    bool is_two_byte(std::string_view name) const;

    std::map<std::string, SharedFont, std::less<>> fonts_;
};

// One laid-out glyph: its code bytes, its box, position data the rewrite needs to restart a
// run there, and the identifiers (content stream, operator) the rewrite gave it.
struct RedactionGlyph {
    Bytes bytes;
    float x = 0, y = 0, width = 0, height = 0;
    std::array<float, 6> position{};
    uint32_t id_a = 0;
    uint32_t id_b = 0;
    // The stretch across its baseline that the glyph's line takes in user space, from the font's
    // descent to its ascent with the glyph's own ink: on the x axis when `line_across_x`, else
    // on y. Unknown when empty.
    std::optional<std::array<float, 2>> line;
    bool line_across_x = false;
};

struct RedactionRegion {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Consecutive surviving glyphs: their bytes and the position of the first.
struct GlyphRun {
    Bytes bytes;
    std::array<float, 6> position{};
    bool operator==(const GlyphRun&) const = default;
};

struct GlyphHits {
    std::vector<GlyphRun> runs;
    std::vector<std::pair<uint32_t, uint32_t>> hit_ids; // distinct, in first-hit order
    size_t hit_count = 0;                               // duplicates counted
};

// Whether a box (x, y, width, height) meets any region grown on every side by the larger of
// the tolerance and 2% of the region's height; touching does not count. A negative or
// non-finite tolerance counts as 0.5.
bool box_meets_regions(float x, float y, float width, float height,
                       const std::vector<RedactionRegion>& regions, float tolerance);

// A glyph is hit by a region its box meets (by `box_meets_regions`) unless the glyph's line is
// known and the region, grown the same way, takes in less than half of it while not lying inside
// it: that region only grazes a descender or ascender of a neighbouring line, whose glyph stays
// as visible as it was. The others form the surviving runs.
GlyphHits find_glyphs_in_regions(const std::vector<RedactionGlyph>& glyphs,
                                 const std::vector<RedactionRegion>& regions, float tolerance);

} // namespace pdf_kiln::fonts
