// One text block of a PDF page (a paragraph, or a single centred line) as one block element of
// the office IR: a heading when its text is markedly larger than the page's body text,
// otherwise a paragraph, with end-of-line hyphenation undone and each span a styled run.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "converters/ir_grouping.hpp"
#include "ir.hpp"

namespace pdf_kiln::converters {

// The settings of the PDF to IR conversion; every caller passes the defaults.
struct PdfToIrOptions {
    float heading1_ratio = 1.75f;
    float heading2_ratio = 1.35f;
    float heading3_ratio = 1.15f;
    float paragraph_gap_factor = 1.2f;
    // Font keys whose programs the package carries in a form a word processor lays text out
    // in. A run in one of them names the key, not the standard family it stands for, so that
    // the reader uses the PDF's own program, which the font table lists under that key.
    std::set<std::string, std::less<>> carried_fonts;
    // The characters each carried program maps (see `maps_east_asian_text`).
    std::map<std::string, std::set<char32_t>, std::less<>> carried_characters;
};

// A colour as 0xRRGGBB.
using Rgb24 = uint32_t;
// How many kept spans of the whole document use each colour other than black.
using TextColorCounts = std::map<Rgb24, uint32_t>;
// Font resource name (F1) to font key (the base font name without its subset tag).
using PageFontNames = std::map<std::string, std::string, std::less<>>;

// The span's fill colour as bytes: each component × 255, rounded, clamped to 0..255.
Rgb24 span_color_bytes(const extractors::TextSpan& span);
// The same for any colour of components 0..1.
Rgb24 rgb_bytes(const std::array<float, 3>& rgb);

// The base font name without everything up to and including its first "+".
std::string font_key_of(std::string_view base_font);
// The same as a view into `base_font`, for comparing names without copying them.
std::string_view font_key_view(std::string_view base_font);

class SpanFontPieces;

// One run per span; a span that `pieces` lists as set in several fonts gives one run per piece,
// each named after its own font, with the same text in all.
office_kiln::Element paragraph_to_element(std::span<const IrLine> lines,
                                          const PdfToIrOptions& options,
                                          const TextColorCounts& colors,
                                          const PageFontNames& font_names, float body_size,
                                          float page_width, const SpanFontPieces* pieces = nullptr);

// True when the line's left and right edges are centred on a page of width `page_width`, with at
// least a tenth of the width free on either side.
bool line_is_centred(const IrLine& line, float page_width);

// True when every line is centred and all share one centre, within a fiftieth of the width.
// The lines of a justified paragraph on a narrow measure each pass for centred, the shorter
// last line among them, but only centred lines keep a common centre. A paragraph of a middle
// column that runs on into the next has no short last line; but its first line is indented and
// the others all start at one edge, where centred lines of different lengths do not. (Rows of a
// list set left-aligned in the middle of the page, one edge for all, still pass.)
bool lines_are_centred(std::span<const IrLine> lines, float page_width);

// The text without Unicode white space at either end.
std::string trim_unicode_space(std::string_view text);

// The smallest x and the largest x + width of the line's spans.
std::pair<float, float> line_extent(const IrLine& line);

} // namespace pdf_kiln::converters
