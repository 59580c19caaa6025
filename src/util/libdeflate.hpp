// libdeflate, opened on first use: it inflates a whole FlateDecode stream held in memory several
// times faster than zlib. It is optional: where it cannot be loaded, zlib inflates everything.
#pragma once

#include <libdeflate.h>

#include "util/shared_library.hpp"

namespace pdf_kiln::util {

// Every libdeflate function the engine calls.
#define KILN_LIBDEFLATE_FUNCTIONS(X)                                                               \
    X(libdeflate_alloc_decompressor)                                                               \
    X(libdeflate_zlib_decompress_ex)                                                               \
    X(libdeflate_free_decompressor)

KILN_LIBRARY_DECLARATIONS(libdeflate, Libdeflate, KILN_LIBDEFLATE_FUNCTIONS)

} // namespace pdf_kiln::util
