// A form field's value drawn on one line in the writer's embedded fonts, shaped and ordered as
// page text is (joined Arabic, Hebrew points, Indic clusters, right-to-left runs), so that an
// appearance stream shows what a reader types rather than its characters one by one.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "writer/content_stream.hpp"
#include "writer/pdf_writer.hpp"

namespace pdf_kiln::writer {

// The operations that draw `text` with its baseline's start at (x, y), `font` (a registered
// embedded font of `writer`) first and the writer's other embedded fonts or a standard font for
// what it lacks. The glyphs drawn are entered in the fonts' used glyphs and ToUnicode maps, as
// for page text; the operations name glyphs before subsetting, so they are serialised with the
// fonts' glyph renumbering. Nothing when `font` is not registered. `width`, when given, gets
// the drawn line's width in points.
std::vector<ContentOp> field_text_ops(PdfWriter& writer, std::string_view text,
                                      const std::string& font, float x, float y, float size,
                                      const RgbColor& color, float* width = nullptr);

// field_text_ops for a caption centred on `centre` (a push button's, on its box's middle): set
// from 0 to learn its width, then moved so that its middle meets `centre`, but never starting
// left of 2 (nor anywhere but 2 when the middle is not a finite number). The renderer and the
// flattener both set captions so, so that a button shows its caption in one place whichever of them
// draws it.
std::vector<ContentOp> centred_field_text_ops(PdfWriter& writer, std::string_view text,
                                              const std::string& font, float centre, float y,
                                              float size, const RgbColor& color);

// The font names the operations set, in order of name.
std::set<std::string> fonts_set_by(const std::vector<ContentOp>& ops);

} // namespace pdf_kiln::writer
