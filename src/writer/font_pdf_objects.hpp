// The font objects of a written document: the twelve Latin standard fonts as simple Type1
// dictionaries with WinAnsiEncoding (and Symbol and ZapfDingbats, with their built-in encodings,
// when a page draws text in them), and the font step of the finish routine that numbers them and
// hands the page resources their /Font dictionary.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "fonts/truetype_parser.hpp"
#include "object.hpp"
#include "writer/content_stream.hpp"

namespace pdf_kiln::writer {

struct PdfWriter;

// In the order they are numbered, always written. Symbol and ZapfDingbats are not among them.
inline constexpr std::array<std::string_view, 12> kStandardFontNames = {
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
};

// /Type /Font /Subtype /Type1 /BaseFont /name /Encoding /WinAnsiEncoding; no /Encoding for
// Symbol and ZapfDingbats.
Object standard_font_dict(std::string_view base_font);

struct FontStepResult {
    Dictionary font_resources;              // font name -> reference, for every page
    GlyphRemaps glyph_remaps;               // embedded font name -> glyph renumbering
    std::vector<uint32_t> embedded_numbers; // object numbers of the embedded fonts, in order
};

// The objects of one embedded font under n .. n+4: program stream, FontDescriptor, CIDFont,
// ToUnicode stream, Type0 font; then, for a TrueType font on which characters that share a
// glyph were given codes of their own, the CIDToGIDMap stream under the number that
// `take_number` hands out (n+5 when not given). The program is the subset of the used glyphs,
// or the whole font when subsetting fails (one line on stderr says so; the glyph ids then stay
// the font's own).
struct EmbeddedFontObjects {
    std::vector<std::pair<uint32_t, Object>> objects;
    GlyphRemap remap;
};
EmbeddedFontObjects embedded_font_objects(fonts::TrueTypeFont& font, uint32_t n,
                                          const std::function<uint32_t()>& take_number);
EmbeddedFontObjects embedded_font_objects(fonts::TrueTypeFont& font, uint32_t n);

// Numbers the twelve standard fonts, then Symbol and ZapfDingbats when a page uses them, then
// every registered embedded font in registration order, and stores their objects in the writer's object table. Takes the embedded fonts out
// of the writer.
Result<FontStepResult> run_font_step(PdfWriter& writer);

} // namespace pdf_kiln::writer
