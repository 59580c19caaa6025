#include "util/libz.hpp"

#include <string>

#include "kiln_sonames.hpp"

namespace pdf_kiln::util {

const char* const kLibzSoname = KILN_SONAME_ZLIB;

KILN_LIBRARY_LOADER(libz, Libz, KILN_LIBZ_FUNCTIONS)

ZlibUnavailable::ZlibUnavailable()
    : std::runtime_error(std::string(kLibzUnavailable) + " (" + kLibzSoname + ")") {}

const Libz& zlib() {
    const Libz* const table = libz();
    if (!table) throw ZlibUnavailable();
    return *table;
}

} // namespace pdf_kiln::util
