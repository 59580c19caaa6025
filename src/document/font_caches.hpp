// The document's caches of the font machinery. The document only holds them; the font and text
// extraction code fills and reads them and owns their value types.
#pragma once

#include <cstdint>
#include <memory>

#include "cache.hpp"
#include "document/lru_cache.hpp"
#include "object_ref.hpp"
#include "util/int_hash.hpp"

namespace pdf_kiln {

namespace fonts {
class FontInfo; // a font read from a font dictionary (font code)
}
using fonts::FontInfo;
struct FontSet; // the fonts loaded from one /Font dictionary (font code)

using SharedFont = std::shared_ptr<const FontInfo>;
using SharedFontSet = std::shared_ptr<const FontSet>;

// Loaded fonts by the reference of their font dictionary.
using FontCache = LruCache<ObjectRef, SharedFont, util::RefHash>;

struct DocumentFontCaches {
    Guarded<FontCache> font_cache{std::in_place, 512};
    Guarded<LruCache<ObjectRef, SharedFontSet, util::RefHash>> font_sets_by_ref{std::in_place, 256};
    Guarded<LruCache<uint64_t, SharedFontSet, util::IntHash>> font_sets_by_layout{std::in_place,
                                                                                  256};
    Guarded<LruCache<uint64_t, SharedFontSet, util::IntHash>> font_sets_by_names{std::in_place,
                                                                                 256};
    Guarded<LruCache<uint64_t, SharedFont, util::IntHash>> fonts_by_fingerprint{std::in_place, 512};
};

} // namespace pdf_kiln
