/*
 * Collects pointers to the extractor's own font slots, so that lending cmaps can replace a font
 * inside the map itself.
 */
#include "extractors/truetype_cmap_sharing.hpp"

#include <vector>

#include "extractors/text.hpp"

namespace pdf_kiln::extractors {

void share_truetype_cmaps(TextExtractor& ex) {
    if (ex.fonts.empty()) return;
    std::vector<SharedFont*> slots;
    slots.reserve(ex.fonts.size());
    for (auto& [name, font] : ex.fonts) slots.push_back(&font);
    fonts::lend_truetype_cmaps(slots);
}

} // namespace pdf_kiln::extractors
