// libjpeg-turbo (its TurboJPEG interface), opened on first use: only JPEG images, and JPEG output,
// need it.
#pragma once

#include <memory>

#include <turbojpeg.h>

#include "util/shared_library.hpp"

namespace pdf_kiln::decoders {

// Every turbojpeg function the engine calls.
#define KILN_LIBTURBOJPEG_FUNCTIONS(X)                                                             \
    X(tjCompress2)                                                                                 \
    X(tjDecompress2)                                                                               \
    X(tjDecompressHeader3)                                                                         \
    X(tjDestroy)                                                                                   \
    X(tjFree)                                                                                      \
    X(tjGetErrorCode)                                                                              \
    X(tjGetErrorStr2)                                                                              \
    X(tjInitCompress)                                                                              \
    X(tjInitDecompress)

struct Libturbojpeg {
    KILN_LIBTURBOJPEG_FUNCTIONS(KILN_LIBRARY_MEMBER)
};

// The library's file name as the build found it.
extern const char* const kLibturbojpegSoname;

// Opens `soname` and resolves the whole table; null when the library cannot be loaded or
// lacks any function. Each call builds a new table; the engine uses the one of `libturbojpeg()`.
std::unique_ptr<const Libturbojpeg> load_libturbojpeg(const char* soname);

// The process's turbojpeg, loaded by the first caller (concurrent first callers wait for it) and
// kept to the end of the process; null when it is not available.
const Libturbojpeg* libturbojpeg();

// The text of the error answered when the library is not available.
inline constexpr const char* kLibturbojpegUnavailable = "TurboJPEG library not available";

} // namespace pdf_kiln::decoders
