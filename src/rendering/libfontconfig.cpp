/*
 * Defines the fontconfig soname constant and expands the loader macro over the header's function
 * list.
 */
#include "rendering/libfontconfig.hpp"

#include "kiln_sonames.hpp"

namespace pdf_kiln::rendering {

const char* const kLibfontconfigSoname = KILN_SONAME_FONTCONFIG;

KILN_LIBRARY_LOADER(libfontconfig, Libfontconfig, KILN_LIBFONTCONFIG_FUNCTIONS)

} // namespace pdf_kiln::rendering
