/*
 * Defines the TurboJPEG soname and the loader built from the header's function list.
 */
#include "decoders/libturbojpeg.hpp"

#include "kiln_sonames.hpp"

namespace pdf_kiln::decoders {

const char* const kLibturbojpegSoname = KILN_SONAME_TURBOJPEG;

KILN_LIBRARY_LOADER(libturbojpeg, Libturbojpeg, KILN_LIBTURBOJPEG_FUNCTIONS)

} // namespace pdf_kiln::decoders
