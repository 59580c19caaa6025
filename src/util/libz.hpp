// zlib, opened on first use: FlateDecode streams, compressed saving and the PNG rows of PDF/A
// pictures need it, but a legacy office file's text does not, and loading it was the one
// dependency that made opening the library search the loader's cache a second time.
#pragma once

#include <memory>

#include <zlib.h>

#include "util/shared_library.hpp"

namespace pdf_kiln::util {

// Every zlib function the engine calls. inflateInit2 and deflateInit are macros over the
// underscored functions; `inflate_init2`, `deflate_init` and `deflate_init2` below call those as
// the macros do.
#define KILN_LIBZ_FUNCTIONS(X)                                                                     \
    X(adler32)                                                                                     \
    X(compress2)                                                                                   \
    X(compressBound)                                                                               \
    X(crc32)                                                                                       \
    X(deflate)                                                                                     \
    X(deflateBound)                                                                                \
    X(deflateEnd)                                                                                  \
    X(deflateInit2_)                                                                               \
    X(deflateInit_)                                                                                \
    X(deflateReset)                                                                                \
    X(inflate)                                                                                     \
    X(inflateEnd)                                                                                  \
    X(inflateInit2_)                                                                               \
    X(zError)

KILN_LIBRARY_DECLARATIONS(libz, Libz, KILN_LIBZ_FUNCTIONS)

// The text of the failure when the library is not available.
inline constexpr const char* kLibzUnavailable = "zlib library not available";

// The process's zlib functions, loaded by the first caller; throws LibraryUnavailable when the
// library cannot be loaded or lacks one of them (compressing and decompressing have no answer
// without it).
const Libz& zlib();

inline int inflate_init2(const Libz& z, z_stream* stream, int window_bits) {
    return z.inflateInit2_(stream, window_bits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
}

inline int deflate_init(const Libz& z, z_stream* stream, int level) {
    return z.deflateInit_(stream, level, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
}

inline int deflate_init2(const Libz& z, z_stream* stream, int level, int window_bits, int mem_level,
                         int strategy = Z_DEFAULT_STRATEGY) {
    return z.deflateInit2_(stream, level, Z_DEFLATED, window_bits, mem_level, strategy,
                           ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
}

} // namespace pdf_kiln::util
