/*
 * Supplies the HarfBuzz subset soname and the loader built from the header's function list.
 */
#include "fonts/libharfbuzz.hpp"

#include "kiln_sonames.hpp"

namespace pdf_kiln::fonts {

const char* const kLibharfbuzzSoname = KILN_SONAME_HARFBUZZ_SUBSET;

KILN_LIBRARY_LOADER(libharfbuzz, Libharfbuzz, KILN_LIBHARFBUZZ_FUNCTIONS)

} // namespace pdf_kiln::fonts
