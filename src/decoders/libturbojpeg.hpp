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

KILN_LIBRARY_DECLARATIONS(libturbojpeg, Libturbojpeg, KILN_LIBTURBOJPEG_FUNCTIONS)

// The text of the error answered when the library is not available.
inline constexpr const char* kLibturbojpegUnavailable = "TurboJPEG library not available";

} // namespace pdf_kiln::decoders
