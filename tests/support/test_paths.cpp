/*
 * Turns two path macros, which must expand to C strings, into functions.
 */
#include "support/test_paths.hpp"

namespace kiln_test {

const char* source_dir() { return KILN_SOURCE_DIR_VALUE; }

const char* binary_dir() { return KILN_BINARY_DIR_VALUE; }

}  // namespace kiln_test
