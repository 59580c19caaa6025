// Document-level furniture written after the outline: the page-label number tree, and for
// tagged output the structure tree root, the parent tree and one structure element per
// structure item recorded on the pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "object.hpp"
#include "writer/writer_page.hpp"

namespace pdf_kiln::writer {

enum class PageLabelStyle : uint8_t {
    Decimal,
    UpperRoman,
    LowerRoman,
    UpperLetters,
    LowerLetters,
    None
};

struct PageLabelRange {
    std::optional<std::string> prefix;
    size_t start_page = 0;     // from 0
    uint32_t first_number = 1; // /St when not 1
    PageLabelStyle style = PageLabelStyle::Decimal;
};

// {"Nums" [start label-dict …]} with the ranges sorted (stably) by start page.
Object build_page_labels(std::vector<PageLabelRange> ranges);

// Structure items nested deeper than this are written as elements of their deepest allowed
// ancestor's level (content and marked-content ids kept, nesting flattened): the element
// builder recurses once per level.
inline constexpr size_t kMaxStructureDepth = 256;

// Builds the element of `item` and its subtree: numbers taken from `next_object_number`, each
// element before its children; numbers appended to `emission`, (number, dictionary) pairs to
// `elements`. Returns the element's reference.
ObjectRef build_struct_element(const StructItem& item, ObjectRef parent, ObjectRef page,
                               uint32_t& next_object_number, std::vector<uint32_t>& emission,
                               std::vector<std::pair<uint32_t, Object>>& elements);

struct StructureTreeObjects {
    ObjectRef root;
    std::vector<uint32_t> emission; // root, parent tree, elements in numbering order
    std::vector<std::pair<uint32_t, Object>> objects;
};

// The root under the next number, the parent tree under the one after, then the elements of
// every page's items in page order. `pages` pairs each page's dictionary with its top-level
// items.
StructureTreeObjects
build_structure_tree(const std::vector<std::pair<ObjectRef, std::vector<StructItem>>>& pages,
                     const std::vector<std::pair<std::string, std::string>>& role_map,
                     uint32_t& next_object_number);

} // namespace pdf_kiln::writer
