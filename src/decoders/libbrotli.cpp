/*
 * Defines the Brotli library's name and expands its loader from the header's function list.
 */
#include "decoders/libbrotli.hpp"

#include "kiln_sonames.hpp"

namespace pdf_kiln::decoders {

const char* const kLibbrotliSoname = KILN_SONAME_BROTLIDEC;

KILN_LIBRARY_LOADER(libbrotli, Libbrotli, KILN_LIBBROTLI_FUNCTIONS)

} // namespace pdf_kiln::decoders
