// Page labels that follow the pages: when a save writes the pages in another order, or leaves
// some out, each page keeps the label it had.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "object.hpp"

namespace pdf_kiln {

// The /PageLabels number tree for the pages as written: `sources` holds, per written page, the
// index of its source page, or a negative value for a page that did not come from the source
// (labelled with its decimal position). Each page keeps its label (style, prefix and number);
// ranges start wherever the labels stop counting on. `load` takes the tree's referenced nodes.
Object page_labels_for_order(const Object& labels, const std::function<Object(ObjectRef)>& load,
                             std::span<const int64_t> sources);

} // namespace pdf_kiln
