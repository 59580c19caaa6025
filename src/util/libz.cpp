/*
 * Loads zlib once; after a failed load, every later zlib() call throws without retrying.
 */
#include "util/libz.hpp"

#include "kiln_sonames.hpp"

namespace pdf_kiln::util {

const char* const kLibzSoname = KILN_SONAME_ZLIB;

KILN_LIBRARY_LOADER(libz, Libz, KILN_LIBZ_FUNCTIONS)

const Libz& zlib() {
    return require_library(libz(), kLibzUnavailable, kLibzSoname);
}

} // namespace pdf_kiln::util
