// Lets GoogleTest print engine values in assertion messages.
#pragma once

#include <ostream>

#include "error.hpp"

namespace pdf_kiln {

inline std::ostream& operator<<(std::ostream& os, const PdfError& e) {
    return os << e.debug();
}

} // namespace pdf_kiln
