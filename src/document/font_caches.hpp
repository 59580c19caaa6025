// The document's caches of the font machinery. The document only holds them; the font and text
// extraction code fills and reads them and owns their value types.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cache.hpp"
#include "document/lru_cache.hpp"
#include "object_ref.hpp"
#include "util/int_hash.hpp"

namespace pdf_kiln {

namespace fonts {
class FontInfo; // a font read from a font dictionary (font code)
}
using fonts::FontInfo;

using SharedFont = std::shared_ptr<const FontInfo>;

// The fonts loaded from one /Font dictionary: (resource name, font) pairs.
struct FontSet {
    std::vector<std::pair<std::string, SharedFont>> fonts;
};
using SharedFontSet = std::shared_ptr<const FontSet>;

// Loaded fonts by the reference of their font dictionary.
using FontCache = LruCache<ObjectRef, SharedFont, util::RefHash>;

// A font set found by the names of its /Font dictionary, valid only while the fonts behind
// those names hash to the same content.
struct NamedFontSet {
    SharedFontSet set;
    uint64_t content_hash = 0;
};

struct DocumentFontCaches {
    Guarded<FontCache> font_cache{std::in_place, 512};
    Guarded<LruCache<ObjectRef, SharedFontSet, util::RefHash>> font_sets_by_ref{std::in_place, 256};
    Guarded<LruCache<uint64_t, SharedFontSet, util::IntHash>> font_sets_by_layout{std::in_place,
                                                                                  256};
    Guarded<LruCache<uint64_t, NamedFontSet, util::IntHash>> font_sets_by_names{std::in_place, 256};
    Guarded<LruCache<uint64_t, SharedFont, util::IntHash>> fonts_by_fingerprint{std::in_place, 512};
    // Fingerprints of font dictionaries by reference, for the life of the document.
    Guarded<std::unordered_map<ObjectRef, uint64_t, util::RefHash>> font_fingerprints;
    // Fonts this document built from their dictionaries (not served by any cache).
    std::atomic<uint64_t> fonts_built{0};

    // Drops every cached font and set: fonts read while the document was locked were built
    // from strings and streams that could not be decrypted.
    void clear() {
        font_cache.lock()->clear();
        font_sets_by_ref.lock()->clear();
        font_sets_by_layout.lock()->clear();
        font_sets_by_names.lock()->clear();
        fonts_by_fingerprint.lock()->clear();
        font_fingerprints.lock()->clear();
    }
};

} // namespace pdf_kiln
