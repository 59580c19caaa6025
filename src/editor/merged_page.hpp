// A page appended from another document: its dictionary and every object it uses, already
// renumbered into the editor's object numbers, held until a save writes them.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "object.hpp"

namespace pdf_kiln {

struct MergedPage {
    // Every object the page references, directly or indirectly, under its new number.
    std::vector<std::pair<uint32_t, Object>> objects;
    // The page dictionary without /Parent, with the attributes it inherited written into it.
    Object page;
    // The page's own new number.
    uint32_t number = 0;
};

// Page-keyed edits address a merged page under this base plus its index in `merged_pages`:
// source page indices stay below 2^31, so the keys never meet those of the document's own
// pages, whatever deletions or moves happened first.
inline constexpr uint64_t kMergedPageKeyBase = uint64_t{1} << 32;

} // namespace pdf_kiln
