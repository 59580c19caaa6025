/*
 * Defines the Little CMS library name and its loader function.
 */
#include "document/liblcms2.hpp"

#include "kiln_sonames.hpp"

namespace pdf_kiln {

const char* const kLiblcms2Soname = KILN_SONAME_LCMS2;

KILN_LIBRARY_LOADER(liblcms2, Liblcms2, KILN_LIBLCMS2_FUNCTIONS)

} // namespace pdf_kiln
