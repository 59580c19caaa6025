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

KILN_LIBRARY_DECLARATIONS(libjbig2dec, Libjbig2dec, KILN_LIBJBIG2DEC_FUNCTIONS)

// The text of the error answered when the library is not available.
inline constexpr const char* kLibjbig2decUnavailable = "jbig2dec library not available";

} // namespace pdf_kiln::decoders
