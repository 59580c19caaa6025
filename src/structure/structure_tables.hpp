// Tables a tagged document states in its structure tree: Table elements with TR rows and TH/TD
// cells, whose texts come from the page's spans that carry the cells' marked-content ids. No
// geometry is guessed; rows and cells are the tree's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "extractors/text_span.hpp"
#include "structure/extracted_table.hpp"
#include "structure/parser.hpp"

namespace pdf_kiln::structure {

// Page index to the Table elements with content on that page, in document order. The entries
// point into the tree that holds this map, so a table that runs over n pages is listed n times
// without n copies of its subtree.
struct TablesByPage {
    std::map<uint32_t, std::vector<const StructElement*>> pages;
};

// The map of every Table element of the tree, from one walk.
TablesByPage collect_tables_by_page(const StructTree& tree);

// Adds the Tables at or below `element` to `out`; a Table is not descended into, so a table
// inside a table is not listed by itself.
void collect_tables_by_page(const StructElement& element, TablesByPage& out);

// The Table elements with content on `page`, sharing ownership of the tree so they stay valid
// however long the caller keeps them. The tree's map is built on first use.
std::vector<std::shared_ptr<const StructElement>>
page_table_elements(const std::shared_ptr<const StructTree>& tree, uint32_t page);

// The element's own page, when it has one, and the pages of every marked-content kid below it;
// ascending, without repeats.
std::set<uint32_t> element_pages(const StructElement& element);

// The marked-content ids below the element, depth first in kid order.
std::vector<uint32_t> element_mcids(const StructElement& element);

// The table of one Table element from the page's spans; `bbox` stays absent. With a page, only
// the marked content the tree places on that page fills cells, and rows whose content lies
// wholly on other pages are left out; without one, every id is matched against `spans`.
ExtractedTable build_structure_table(const StructElement& table,
                                     std::span<const extractors::TextSpan> spans,
                                     std::optional<uint32_t> page = std::nullopt);

// Inserts the marked-content ids of the row's cells into `ids`.
void collect_cell_mcids(const TableRow& row, std::set<uint32_t>& ids);

// The union of the boxes of the spans carrying one of the table's cell ids; nothing when no
// span carries one or the union is not a proper box.
std::optional<TableRect> structure_table_box(const ExtractedTable& table,
                                             std::span<const extractors::TextSpan> spans);

} // namespace pdf_kiln::structure
