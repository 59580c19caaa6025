// Drawing shown strings: the splitting of a string into character codes, its decoding to text,
// the choice of glyph source (the embedded program by code or through the shaper, an installed
// face, or placeholder boxes), and the glyph painters themselves.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "content/graphics_state.hpp"
#include "error.hpp"
#include "fonts/font_dict.hpp"
#include "rendering/fallback_fonts.hpp"
#include "rendering/raster.hpp"

namespace pdf_kiln::rendering {

inline constexpr std::string_view kTextRasterizerTarget = "pdf_kiln::rendering::text_rasterizer";

using FontTable = std::map<std::string, SharedFont, std::less<>>;
using content::GraphicsState;

// The colour override handed to the text rasteriser (straight RGBA per side).
struct TextPaint {
    bool fill_override = false;
    std::array<float, 4> fill{0, 0, 0, 1};
    bool stroke_override = false;
    std::array<float, 4> stroke{0, 0, 0, 1};
};

enum class CodeWidth : uint8_t { OneByte, TwoByte, ShiftJis };

// The character codes of a shown string under a font's code width.
class CharCodeIter {
public:
    static CharCodeIter make(std::span<const uint8_t> bytes, const FontInfo* font);
    static CodeWidth width_of(const FontInfo* font);
    CodeWidth width() const { return width_; }
    // The next code, or none at the end.
    std::optional<uint16_t> next();
    std::vector<uint16_t> collect();

private:
    CharCodeIter(std::span<const uint8_t> b, CodeWidth w) : bytes_(b), width_(w) {}
    std::span<const uint8_t> bytes_;
    CodeWidth width_;
    size_t pos_ = 0;
};

// The text of a code that has no Unicode mapping: the character of that value (U+FFFD for a
// surrogate).
char32_t fallback_text_for_code(uint32_t code);
// Control characters other than tab, line feed and carriage return removed; the ligatures
// U+FB00 to U+FB06 spelt out.
std::string normalize_shown_text(std::string_view utf8);
// The string's decoded and normalised text.
std::string decode_shown_text(std::span<const uint8_t> bytes, const FontInfo* font);

struct TextRasterizer {
    // Draws one shown string and returns its advance in unscaled text space (along x, or along
    // y in vertical writing).
    static Result<float> render_text(const FontDb& font_db, Pixmap& target,
                                     std::span<const uint8_t> bytes, const Matrix& device,
                                     const GraphicsState& state,
                                     const std::optional<TextPaint>& paint,
                                     const CoverageMask* clip, const FontTable& fonts);
};

// One box per character that is not white space; the advance does not depend on the
// horizontal scaling.
float render_placeholder_boxes(Pixmap& target, std::string_view text, const RasterPaint& paint,
                               const Matrix& device, const GraphicsState& state,
                               const CoverageMask* clip);

// Draws the string with the glyphs of the font's embedded program, chosen by character code.
Result<float> render_direct_glyphs(Pixmap& target, std::span<const uint8_t> bytes,
                                   const FontInfo& font, const RasterPaint& paint,
                                   const Matrix& device, const GraphicsState& state,
                                   const CoverageMask* clip);

// The ink box of the glyph a code draws from the font's embedded program, in ems: x0, y0, x1,
// y1 with x to the right of the glyph origin and y up from the baseline. Nothing when the font
// has no program that parses, or when the code's glyph or its outline cannot be told (a glyph
// without contours, such as a space, included): the caller then has to assume the widest box.
std::optional<std::array<float, 4>> embedded_glyph_box(const FontInfo& font, uint16_t code);

// Draws the string of a ZapfDingbats font without a program with the installed Dingbats face,
// its glyphs chosen by code (a /Differences name, else the face's own code-to-glyph table):
// the face does not map the characters the codes stand for.
float render_dingbat_glyphs(Pixmap& target, std::span<const uint8_t> bytes, const FontInfo& font,
                            const GlyphFace& face, const RasterPaint& paint, const Matrix& device,
                            const GraphicsState& state, const CoverageMask* clip);

// The face `render_unicode_text` draws with: an installed face or an embedded program.
struct ShapingFace {
    std::optional<FallbackFace> system;
    const FontInfo* embedded = nullptr; // the font whose program is drawn
};

// Draws decoded text through the shaper; advances come from the PDF font's widths when there
// is a PDF font.
Result<float> render_unicode_text(Pixmap& target, const FontDb& font_db, std::string_view text,
                                  std::span<const uint8_t> bytes, const FontInfo* font,
                                  const ShapingFace& face, const RasterPaint& paint,
                                  const Matrix& device, const GraphicsState& state,
                                  const CoverageMask* clip, std::string_view name,
                                  bool fallback_allowed);

// The vertical metrics of a code: its /W2 entry, else the font's default.
fonts::VerticalMetrics vertical_metrics_of(const FontInfo& font, uint16_t code);

// The advance of text that is not drawn, in unscaled text space.
float string_advance(std::span<const uint8_t> bytes, const GraphicsState& state,
                     const FontInfo* font);
float shown_text_advance(std::span<const uint8_t> bytes, const GraphicsState& state,
                         const FontTable& fonts);
float tj_array_advance(std::span<const content::TextArrayElement> elements,
                       const GraphicsState& state, const FontTable& fonts);

// Fills a glyph outline (font units) with `transform` under the clip.
void fill_glyph(Pixmap& target, const Path& outline, const RasterPaint& paint,
                const Matrix& transform, const CoverageMask* clip);

} // namespace pdf_kiln::rendering
