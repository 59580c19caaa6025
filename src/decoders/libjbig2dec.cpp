/*
 * Defines the jbig2dec library's name and expands its loader from the header's function list.
 */
#include "decoders/libjbig2dec.hpp"

#include "kiln_sonames.hpp"

namespace pdf_kiln::decoders {

const char* const kLibjbig2decSoname = KILN_SONAME_JBIG2DEC;

KILN_LIBRARY_LOADER(libjbig2dec, Libjbig2dec, KILN_LIBJBIG2DEC_FUNCTIONS)

} // namespace pdf_kiln::decoders
