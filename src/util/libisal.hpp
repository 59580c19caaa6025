// ISA-L's deflate, opened on first use: rendered pages of photographs are compressed with it,
// several times faster than zlib at a better ratio on their filtered rows.
#pragma once

#include <memory>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include "util/shared_library.hpp"

namespace pdf_kiln::util {

// Every ISA-L function the engine calls.
#define KILN_LIBISAL_FUNCTIONS(X)                                                                  \
    X(crc32_gzip_refl)                                                                             \
    X(isal_deflate)                                                                                \
    X(isal_deflate_init)

KILN_LIBRARY_DECLARATIONS(libisal, Libisal, KILN_LIBISAL_FUNCTIONS)

} // namespace pdf_kiln::util
