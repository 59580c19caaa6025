/*
 * Instantiates the loader for ISA-L; callers must check libisal() for null.
 */
#include "util/libisal.hpp"

#include "kiln_sonames.hpp"

namespace pdf_kiln::util {

const char* const kLibisalSoname = KILN_SONAME_ISAL;

KILN_LIBRARY_LOADER(libisal, Libisal, KILN_LIBISAL_FUNCTIONS)

} // namespace pdf_kiln::util
