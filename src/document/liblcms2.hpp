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

KILN_LIBRARY_DECLARATIONS(liblcms2, Liblcms2, KILN_LIBLCMS2_FUNCTIONS)

// The text of the error answered when the library is not available.
inline constexpr const char* kLiblcms2Unavailable = "Little CMS library not available";

} // namespace pdf_kiln
