// libspng, opened on first use: only PNG output and PNG images need it.
#pragma once

#include <memory>

#include <spng.h>

#include "util/shared_library.hpp"

namespace pdf_kiln::decoders {

// Every spng function the engine calls.
#define KILN_LIBSPNG_FUNCTIONS(X)                                                                  \
    X(spng_ctx_free)                                                                               \
    X(spng_ctx_new)                                                                                \
    X(spng_decode_image)                                                                           \
    X(spng_decode_row)                                                                             \
    X(spng_decoded_image_size)                                                                     \
    X(spng_encode_image)                                                                           \
    X(spng_get_ihdr)                                                                               \
    X(spng_get_png_buffer)                                                                         \
    X(spng_get_row_info)                                                                           \
    X(spng_get_trns)                                                                               \
    X(spng_set_chunk_limits)                                                                       \
    X(spng_set_crc_action)                                                                         \
    X(spng_set_ihdr)                                                                               \
    X(spng_set_image_limits)                                                                       \
    X(spng_set_option)                                                                             \
    X(spng_set_png_buffer)                                                                         \
    X(spng_strerror)

struct Libspng {
    KILN_LIBSPNG_FUNCTIONS(KILN_LIBRARY_MEMBER)
};

// The library's file name as the build found it.
extern const char* const kLibspngSoname;

// Opens `soname` and resolves the whole table; null when the library cannot be loaded or
// lacks any function. Each call builds a new table; the engine uses the one of `libspng()`.
std::unique_ptr<const Libspng> load_libspng(const char* soname);

// The process's spng, loaded by the first caller (concurrent first callers wait for it) and
// kept to the end of the process; null when it is not available.
const Libspng* libspng();

// The text of the error answered when the library is not available.
inline constexpr const char* kLibspngUnavailable = "libspng library not available";

} // namespace pdf_kiln::decoders
