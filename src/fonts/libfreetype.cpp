/*
 * Supplies the FreeType soname and the loader built from the header's function list.
 */
#include "fonts/libfreetype.hpp"

#include "kiln_sonames.hpp"

namespace pdf_kiln::fonts {

const char* const kLibfreetypeSoname = KILN_SONAME_FREETYPE;

KILN_LIBRARY_LOADER(libfreetype, Libfreetype, KILN_LIBFREETYPE_FUNCTIONS)

} // namespace pdf_kiln::fonts
