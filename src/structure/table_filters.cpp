// The candidate filters are not built yet: every candidate is plausible and none is a word grid.
#include "structure/table_filters.hpp"

namespace pdf_kiln::structure {

bool is_plausible_table(const ExtractedTable&) {
    return true;
}

bool is_word_grid(const ExtractedTable&) {
    return false;
}

} // namespace pdf_kiln::structure
