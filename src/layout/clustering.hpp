// Characters of one span grouped into runs that share a row and touch or nearly touch: a text
// object drawn across several table cells falls apart into one run per cell.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::layout {

using extractors::TextChar;

// Clusters of indices into `chars`, top row first, each left to right; every index lies in
// exactly one cluster. Characters join a row when their centres lie within half a font size
// of the row's first character, and a cluster while the horizontal gap to the character added
// last is at most `threshold`. Sorting bounds the cost: each character is compared only with
// its row's first character and its cluster's last one.
std::vector<std::vector<size_t>> cluster_by_proximity(std::span<const TextChar> chars,
                                                      float threshold);

} // namespace pdf_kiln::layout
