// Values DrawingML attributes must hold to be read at all.
#pragma once

#include <algorithm>
#include <cstdint>

namespace office_kiln::core {

// A text run's size (`sz`, hundredths of a point) must lie between 1 and 4,000 points: readers
// that check the schema (openpyxl, PowerPoint) refuse the whole file over one run outside it,
// as a PDF's text drawn through a tiny matrix gives.
inline int64_t drawingml_text_size(int64_t hundredths) {
    return std::clamp<int64_t>(hundredths, 100, 400000);
}

} // namespace office_kiln::core
