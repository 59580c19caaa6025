// fontconfig, opened on first use: only a page whose fonts are neither embedded nor built in
// asks it for an installed face.
#pragma once

#include <memory>

#include <fontconfig/fontconfig.h>

#include "util/shared_library.hpp"

namespace pdf_kiln::rendering {

// Every fontconfig function the engine calls.
#define KILN_LIBFONTCONFIG_FUNCTIONS(X)                                                            \
    X(FcConfigSubstitute)                                                                          \
    X(FcFileScan)                                                                                  \
    X(FcFontList)                                                                                  \
    X(FcFontSetCreate)                                                                             \
    X(FcFontSetDestroy)                                                                            \
    X(FcInit)                                                                                      \
    X(FcObjectSetBuild)                                                                            \
    X(FcObjectSetDestroy)                                                                          \
    X(FcPatternAddString)                                                                          \
    X(FcPatternCreate)                                                                             \
    X(FcPatternDestroy)                                                                            \
    X(FcPatternGetBool)                                                                            \
    X(FcPatternGetInteger)                                                                         \
    X(FcPatternGetString)                                                                          \
    X(FcPatternGetWithBinding)                                                                     \
    X(FcWeightToOpenTypeDouble)

struct Libfontconfig {
    KILN_LIBFONTCONFIG_FUNCTIONS(KILN_LIBRARY_MEMBER)
};

// The library's file name as the build found it.
extern const char* const kLibfontconfigSoname;

// Opens `soname` and resolves the whole table; null when the library cannot be loaded or
// lacks any function. Each call builds a new table; the engine uses the one of `libfontconfig()`.
std::unique_ptr<const Libfontconfig> load_libfontconfig(const char* soname);

// The process's fontconfig, loaded by the first caller (concurrent first callers wait for it) and
// kept to the end of the process; null when it is not available.
const Libfontconfig* libfontconfig();

// The text of the error answered when the library is not available.
inline constexpr const char* kLibfontconfigUnavailable = "fontconfig library not available";

} // namespace pdf_kiln::rendering
