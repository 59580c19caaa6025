// A document often carries one font twice: as an embedded subset (ABCDEF+Arial) and as a
// composite Identity font of the same name without a program. The second has no TrueType cmap
// of its own to map its glyph ids to text; it borrows the cmap of the first. Extraction and
// rendering lend it the same way, so both read the same text from the same codes.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "fonts/font_dict.hpp"

namespace pdf_kiln::fonts {

// ABCDEF+Arial -> Arial; any other name unchanged.
std::string_view strip_subset_prefix(std::string_view name);

// A composite font with an Identity encoding and no TrueType cmap of its own.
bool receives_lent_cmap(const FontInfo& font);

// A copy of `font` that reads glyph ids through `cmap`. The copy has text caches of its own:
// its codes map to other text than the original's, and the original may be shared by other
// pages, documents and threads, which must keep reading it as it was built.
std::shared_ptr<const FontInfo> with_lent_cmap(const FontInfo& font,
                                               std::shared_ptr<const TrueTypeCMap> cmap);

// Gives each receiving font among `fonts` the largest TrueType cmap of a font with the same
// base name (the smaller base name on a tie, so the choice never depends on the order of
// `fonts`). A receiving slot is pointed at a changed copy; the fonts themselves are never
// changed.
void lend_truetype_cmaps(std::span<std::shared_ptr<const FontInfo>* const> fonts);

} // namespace pdf_kiln::fonts
