#pragma once

// Where the checkout and the build tree are. They reach the tests through one translation unit
// (test_paths.cpp) so that the other test objects do not depend on the checkout's location and a
// shared compiler cache serves them for every checkout. Force-included into every test file.
namespace kiln_test {
const char* source_dir();
const char* binary_dir();
}  // namespace kiln_test

#define KILN_SOURCE_DIR (::kiln_test::source_dir())
#define KILN_BINARY_DIR (::kiln_test::binary_dir())
