/*
 * Defines the libspng soname and the loader built from the header's function list.
 */
#include "decoders/libspng.hpp"

#include "kiln_sonames.hpp"

namespace pdf_kiln::decoders {

const char* const kLibspngSoname = KILN_SONAME_SPNG;

KILN_LIBRARY_LOADER(libspng, Libspng, KILN_LIBSPNG_FUNCTIONS)

} // namespace pdf_kiln::decoders
