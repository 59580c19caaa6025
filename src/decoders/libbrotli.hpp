// Brotli's decoder, opened on first use: only streams with the BrotliDecode filter need it.
#pragma once

#include <memory>

#include <brotli/decode.h>

#include "util/shared_library.hpp"

namespace pdf_kiln::decoders {

// Every brotli function the engine calls.
#define KILN_LIBBROTLI_FUNCTIONS(X)                                                                \
    X(BrotliDecoderCreateInstance)                                                                 \
    X(BrotliDecoderDecompressStream)                                                               \
    X(BrotliDecoderDestroyInstance)                                                                \
    X(BrotliDecoderErrorString)                                                                    \
    X(BrotliDecoderGetErrorCode)

KILN_LIBRARY_DECLARATIONS(libbrotli, Libbrotli, KILN_LIBBROTLI_FUNCTIONS)

// The text of the error answered when the library is not available.
inline constexpr const char* kLibbrotliUnavailable = "Brotli library not available";

} // namespace pdf_kiln::decoders
