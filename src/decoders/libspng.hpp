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
    X(spng_encode_row)                                                                             \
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
    X(spng_set_png_stream)                                                                         \
    X(spng_strerror)

KILN_LIBRARY_DECLARATIONS(libspng, Libspng, KILN_LIBSPNG_FUNCTIONS)

// The text of the error answered when the library is not available.
inline constexpr const char* kLibspngUnavailable = "libspng library not available";

} // namespace pdf_kiln::decoders
