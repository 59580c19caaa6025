// Tests that tell a detected table from text that merely lines up.
#pragma once

#include "structure/extracted_table.hpp"

namespace pdf_kiln::structure {

// True to keep a spatial candidate.
bool is_plausible_table(const ExtractedTable& table);
// True to reject a text-only table that is a grid of single words.
bool is_word_grid(const ExtractedTable& table);

} // namespace pdf_kiln::structure
