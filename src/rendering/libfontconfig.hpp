// fontconfig, opened on first use: only a page whose fonts are neither embedded nor built in
// asks it for an installed face.
#pragma once

#include <memory>

#include <fontconfig/fontconfig.h>

#include "util/shared_library.hpp"

namespace pdf_kiln::rendering {

// Every fontconfig function the engine calls.
#define KILN_LIBFONTCONFIG_FUNCTIONS(X)                                                            \
    X(FcCharSetAddChar)                                                                            \
    X(FcCharSetCount)                                                                              \
    X(FcCharSetCreate)                                                                             \
    X(FcCharSetDestroy)                                                                            \
    X(FcCharSetHasChar)                                                                            \
    X(FcConfigSubstitute)                                                                          \
    X(FcFileScan)                                                                                  \
    X(FcFontList)                                                                                  \
    X(FcFontSetCreate)                                                                             \
    X(FcFontSetDestroy)                                                                            \
    X(FcInit)                                                                                      \
    X(FcObjectSetBuild)                                                                            \
    X(FcObjectSetDestroy)                                                                          \
    X(FcPatternAddBool)                                                                            \
    X(FcPatternAddCharSet)                                                                         \
    X(FcPatternAddString)                                                                          \
    X(FcPatternCreate)                                                                             \
    X(FcPatternDestroy)                                                                            \
    X(FcPatternGetBool)                                                                            \
    X(FcPatternGetCharSet)                                                                         \
    X(FcPatternGetInteger)                                                                         \
    X(FcPatternGetString)                                                                          \
    X(FcPatternGetWithBinding)                                                                     \
    X(FcWeightToOpenTypeDouble)

// Takes the same library name, type name and function list as `KILN_LIBRARY_LOADER` in the source
// file, so the two expansions have to be changed together. The list is an X macro: it applies
// whatever macro it is given to each name in turn, which lets one list serve both places. A
// fontconfig function that is to be called through this loader therefore needs its entry in the
// list above, spelled exactly as in `fontconfig.h`, and nowhere else. Every line of the list but
// the last must end in a backslash, or the macro stops early.
KILN_LIBRARY_DECLARATIONS(libfontconfig, Libfontconfig, KILN_LIBFONTCONFIG_FUNCTIONS)

// The text of the error answered when the library is not available.
inline constexpr const char* kLibfontconfigUnavailable = "fontconfig library not available";

} // namespace pdf_kiln::rendering
