// Little CMS, opened on first use: only ICC-based colour needs it.
#pragma once

#include <memory>

#include <lcms2.h>

#include "util/shared_library.hpp"

namespace pdf_kiln {

// Every lcms2 function the engine calls.
#define KILN_LIBLCMS2_FUNCTIONS(X)                                                                 \
    X(cmsAdaptToIlluminant)                                                                        \
    X(cmsCloseProfile)                                                                             \
    X(cmsCreateLab4Profile)                                                                        \
    X(cmsCreateTransform)                                                                          \
    X(cmsCreate_sRGBProfile)                                                                       \
    X(cmsD50_XYZ)                                                                                  \
    X(cmsDeleteTransform)                                                                          \
    X(cmsDoTransform)                                                                              \
    X(cmsLab2XYZ)                                                                                  \
    X(cmsOpenProfileFromMem)                                                                       \
    X(cmsSetLogErrorHandler)                                                                       \
    X(cmsXYZ2Lab)

struct Liblcms2 {
    KILN_LIBLCMS2_FUNCTIONS(KILN_LIBRARY_MEMBER)
};

// The library's file name as the build found it.
extern const char* const kLiblcms2Soname;

// Opens `soname` and resolves the whole table; null when the library cannot be loaded or
// lacks any function. Each call builds a new table; the engine uses the one of `liblcms2()`.
std::unique_ptr<const Liblcms2> load_liblcms2(const char* soname);

// The process's lcms2, loaded by the first caller (concurrent first callers wait for it) and
// kept to the end of the process; null when it is not available.
const Liblcms2* liblcms2();

// The text of the error answered when the library is not available.
inline constexpr const char* kLiblcms2Unavailable = "Little CMS library not available";

} // namespace pdf_kiln
