// A document often carries one font twice: as an embedded subset (ABCDEF+Arial) and as a
// composite Identity font of the same name without a program. The second has no TrueType cmap
// of its own to map its glyph ids to text; it borrows the cmap of the first
// (fonts/truetype_cmap_lending, the same lending the renderer does).
#pragma once

#include <string_view>

#include "fonts/truetype_cmap_lending.hpp"

namespace pdf_kiln::extractors {

class TextExtractor;

// Gives each program-less Type0 Identity font of the extractor the largest TrueType cmap of a
// font with the same base name. A receiving font is replaced in the extractor's map by a
// changed copy with text caches of its own; other holders keep the font as it was built.
void share_truetype_cmaps(TextExtractor& extractor);

using fonts::strip_subset_prefix;

} // namespace pdf_kiln::extractors
