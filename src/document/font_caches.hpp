// The document's caches of the font machinery. The document only holds them; the font and text
// extraction code fills and reads them and owns their value types.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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
namespace rendering {
struct ShapedFieldText; // a form field's value set in installed faces (renderer)
}
struct FormDefaults; // the form's /DA and /DR fonts (appearance generation)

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

// A form field's value set in installed faces, by what the setting depends on: the value, and
// the widget's box, baseline start, size and colour (as their float bits), and whether the
// caption is centred. Two widgets alike share an entry.
struct FieldTextKey {
    std::string text;
    std::array<uint32_t, 8> placement{};
    bool centred = false;
    bool operator==(const FieldTextKey&) const = default;
};

struct FieldTextKeyHash {
    size_t operator()(const FieldTextKey& k) const noexcept {
        uint64_t h = util::mix64(std::hash<std::string_view>{}(k.text) ^ uint64_t(k.centred));
        for (const uint32_t v : k.placement) h = util::mix64(h ^ v);
        return size_t(h);
    }
};

// Bytes of set field values kept: the value, and the document of its faces' subsets.
inline constexpr size_t kFieldTextCacheBytes = size_t(16) << 20;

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
    // Stale form fields' values set in installed faces; null for a value no face draws. Each
    // costs a look into the installed fonts, reading their files and writing a document, so a
    // page drawn again takes them from here.
    Guarded<
        LruCache<FieldTextKey, std::shared_ptr<const rendering::ShapedFieldText>, FieldTextKeyHash>>
        field_texts{std::in_place, 64, kFieldTextCacheBytes};
    // Field values this document set in installed faces (not served by field_texts).
    std::atomic<uint64_t> field_texts_built{0};
    // The form's default appearance and fonts, read at the first stale widget drawn: reading
    // them copies the form's whole field list.
    Guarded<std::shared_ptr<const FormDefaults>> form_defaults;

    // Drops every cached font and set: fonts read while the document was locked were built
    // from strings and streams that could not be decrypted.
    void clear() {
        font_cache.lock()->clear();
        font_sets_by_ref.lock()->clear();
        font_sets_by_layout.lock()->clear();
        font_sets_by_names.lock()->clear();
        fonts_by_fingerprint.lock()->clear();
        font_fingerprints.lock()->clear();
        field_texts.lock()->clear();
        form_defaults.lock()->reset();
    }
};

} // namespace pdf_kiln
