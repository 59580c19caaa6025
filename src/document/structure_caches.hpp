// The document's caches of its logical structure: the parsed structure tree, the per-page
// structure order of one walk over it, and the ActualText tables. Each is computed once per
// document outside its lock; the lock covers only copying a value in or out.
#pragma once

#include <memory>
#include <optional>

#include "cache.hpp"

namespace pdf_kiln {

namespace structure {
struct StructTree;
struct ActualTextMaps;
struct PageStructureOrder;
} // namespace structure

struct DocumentStructureCaches {
    void clear() {
        tree.lock()->reset();
        page_order.lock()->reset();
        actual_text.lock()->reset();
    }

    // Outer optional: computed yet; inner null: the document has no usable tree.
    Guarded<std::optional<std::shared_ptr<const structure::StructTree>>> tree;
    // Page index to the page's structure-order entries, from one walk of the whole tree.
    Guarded<std::shared_ptr<const structure::PageStructureOrder>> page_order;
    Guarded<std::optional<std::shared_ptr<const structure::ActualTextMaps>>> actual_text;
};

} // namespace pdf_kiln
