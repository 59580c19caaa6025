/*
 * Defines the OpenJPEG library's name and expands its loader from the header's function list.
 */
#include "decoders/libopenjp2.hpp"

#include "kiln_sonames.hpp"

namespace pdf_kiln::decoders {

const char* const kLibopenjp2Soname = KILN_SONAME_OPENJP2;

KILN_LIBRARY_LOADER(libopenjp2, Libopenjp2, KILN_LIBOPENJP2_FUNCTIONS)

} // namespace pdf_kiln::decoders
