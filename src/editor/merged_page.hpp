// A page appended from another document: its dictionary and every object it uses, already
// renumbered into the editor's object numbers, held until a save writes them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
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

// What merges brought to the interactive form: the other documents' top-level fields whose
// widgets came with the merged pages, listed by the save in the form beside the document's own
// fields, and the form settings those widgets rely on.
struct MergedForm {
    // The fields' new numbers; their objects travel with the merged pages.
    std::vector<uint32_t> fields;
    // Their top-level names as they will be listed (after any renaming), so a later merge
    // renames against them too.
    std::unordered_set<std::string> names;
    // Font resources the other forms offered for their fields' default appearances.
    Dictionary fonts;
    // What those font entries reach that the merged pages did not bring already.
    std::vector<std::pair<uint32_t, Object>> objects;
    // An other form asked viewers to build its fields' appearances.
    bool need_appearances = false;
};

// Page-keyed edits address a merged page under this base plus its index in `merged_pages`:
// source page indices stay below 2^31, so the keys never meet those of the document's own
// pages, whatever deletions or moves happened first.
inline constexpr uint64_t kMergedPageKeyBase = uint64_t{1} << 32;

} // namespace pdf_kiln
