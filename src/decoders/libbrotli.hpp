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

struct Libbrotli {
    KILN_LIBBROTLI_FUNCTIONS(KILN_LIBRARY_MEMBER)
};

// The library's file name as the build found it.
extern const char* const kLibbrotliSoname;

// Opens `soname` and resolves the whole table; null when the library cannot be loaded or
// lacks any function. Each call builds a new table; the engine uses the one of `libbrotli()`.
std::unique_ptr<const Libbrotli> load_libbrotli(const char* soname);

// The process's brotli, loaded by the first caller (concurrent first callers wait for it) and
// kept to the end of the process; null when it is not available.
const Libbrotli* libbrotli();

// The text of the error answered when the library is not available.
inline constexpr const char* kLibbrotliUnavailable = "Brotli library not available";

} // namespace pdf_kiln::decoders
