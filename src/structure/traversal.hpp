// One depth-first walk of a parsed structure tree that files every marked-content reference
// under its page, in logical reading order, with what the enclosing elements say about it:
// heading level, list part, table and code membership, and block numbers that group the
// content of one paragraph-like element.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "structure/parser.hpp"

namespace pdf_kiln::structure {

inline constexpr uint8_t kNoListPart = 255;

struct StructOrderEntry {
    StructType struct_type;       // the element that holds the marked content
    std::optional<uint32_t> mcid; // none for the word-break markers of WB elements
    uint32_t page = 0;
    uint32_t block = 0;
    std::optional<uint32_t> section; // block of the nearest enclosing Part, Art or Sect
    bool is_heading = false;
    uint8_t heading_level = 1;
    bool is_block_level = false;
    bool in_table = false;
    bool in_code = false;
    uint8_t list_part = kNoListPart;   // 0 list item, 1 label, 2 body
    std::optional<ContentScope> scope; // none for word-break markers
};

// What an element passes down to its kids.
struct InheritedContext {
    uint32_t block = 0;
    std::optional<uint32_t> section;
    bool is_heading = false;
    uint8_t heading_level = 1;
    uint8_t list_part = kNoListPart;
    bool in_table = false;
    bool in_code = false;
};

using PageOrderMap = std::unordered_map<uint32_t, std::vector<StructOrderEntry>>;

// The result of one walk over the whole tree, as the document keeps it.
struct PageStructureOrder {
    PageOrderMap pages;
};

// Walks `element` and its subtree, appending entries to the vectors of their pages. Subtrees
// nested deeper than kMaxStructDepth below `element` are left out.
void traverse_structure_tree(const StructElement& element, const InheritedContext& inherited,
                             uint32_t& block_counter, PageOrderMap& page_map);

// The whole tree: every root element from the root context, one shared block counter.
PageOrderMap traverse_whole_tree(const StructTree& tree);

bool is_block_level(const StructType& type);

} // namespace pdf_kiln::structure
