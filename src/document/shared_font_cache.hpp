// Fonts shared between documents: the fonts that are not specific to one document (neither
// embedded subsets nor Type 3 fonts), keyed by their fingerprint, at most 1024 of them, the
// first inserted evicted first. Created on first use and kept for the life of the process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "document/font_caches.hpp"

namespace pdf_kiln {

class SharedFontCache {
public:
    static constexpr size_t kCapacity = 1024;

    // A share of the font stored under the fingerprint, or null. Finds nothing once a failed
    // insert left the cache poisoned.
    static SharedFont get(uint64_t fingerprint);
    static void insert(uint64_t fingerprint, SharedFont font);

    // For tests: empties the cache and heals it.
    static void reset_for_tests();
    static size_t size_for_tests();
};

} // namespace pdf_kiln
