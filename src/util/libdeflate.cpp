/*
 * Defines the library's soname and expands the loader for the listed functions.
 */
#include "util/libdeflate.hpp"

#include "kiln_sonames.hpp"

namespace pdf_kiln::util {

const char* const kLibdeflateSoname = KILN_SONAME_LIBDEFLATE;

KILN_LIBRARY_LOADER(libdeflate, Libdeflate, KILN_LIBDEFLATE_FUNCTIONS)

} // namespace pdf_kiln::util
