// The font objects of a written document: the twelve Latin standard fonts as simple Type1
// dictionaries with WinAnsiEncoding, and the font step of the finish routine that numbers them
// and hands the page resources their /Font dictionary.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "object.hpp"
#include "writer/content_stream.hpp"

namespace pdf_kiln::writer {

struct PdfWriter;

// In the order they are numbered. Symbol and ZapfDingbats are not among them.
inline constexpr std::array<std::string_view, 12> kStandardFontNames = {
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
};

// /Type /Font /Subtype /Type1 /BaseFont /name /Encoding /WinAnsiEncoding
Object standard_font_dict(std::string_view base_font);

struct FontStepResult {
    Dictionary font_resources;              // font name -> reference, for every page
    GlyphRemaps glyph_remaps;               // embedded font name -> glyph renumbering
    std::vector<uint32_t> embedded_numbers; // object numbers of the embedded fonts, in order
};

// Numbers the standard fonts (and the embedded fonts) and stores their objects in the writer's
// object table.
Result<FontStepResult> run_font_step(PdfWriter& writer);

} // namespace pdf_kiln::writer
