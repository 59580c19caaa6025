// jbig2dec, opened on first use: only JBIG2 images need it.
#pragma once

#include <memory>

#include <cstddef>
#include <cstdint>
#include <jbig2.h>
// jbig2.h defines `inline` away when it is not a macro, which would break every C++ header
// after it.
#undef inline

#include "util/shared_library.hpp"

namespace pdf_kiln::decoders {

// Every jbig2dec function the engine calls.
#define KILN_LIBJBIG2DEC_FUNCTIONS(X)                                                              \
    X(jbig2_complete_page)                                                                         \
    X(jbig2_ctx_free)                                                                              \
    X(jbig2_ctx_new_imp)                                                                           \
    X(jbig2_data_in)                                                                               \
    X(jbig2_global_ctx_free)                                                                       \
    X(jbig2_make_global_ctx)                                                                       \
    X(jbig2_page_out)                                                                              \
    X(jbig2_release_page)

struct Libjbig2dec {
    KILN_LIBJBIG2DEC_FUNCTIONS(KILN_LIBRARY_MEMBER)
};

// The library's file name as the build found it.
extern const char* const kLibjbig2decSoname;

// Opens `soname` and resolves the whole table; null when the library cannot be loaded or
// lacks any function. Each call builds a new table; the engine uses the one of `libjbig2dec()`.
std::unique_ptr<const Libjbig2dec> load_libjbig2dec(const char* soname);

// The process's jbig2dec, loaded by the first caller (concurrent first callers wait for it) and
// kept to the end of the process; null when it is not available.
const Libjbig2dec* libjbig2dec();

// The text of the error answered when the library is not available.
inline constexpr const char* kLibjbig2decUnavailable = "jbig2dec library not available";

} // namespace pdf_kiln::decoders
