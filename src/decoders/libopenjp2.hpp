// OpenJPEG, opened on first use: only JPEG 2000 images need it.
#pragma once

#include <memory>

#include <openjpeg.h>

#include "util/shared_library.hpp"

namespace pdf_kiln::decoders {

// Every openjp2 function the engine calls.
#define KILN_LIBOPENJP2_FUNCTIONS(X)                                                               \
    X(opj_create_decompress)                                                                       \
    X(opj_decode)                                                                                  \
    X(opj_destroy_codec)                                                                           \
    X(opj_end_decompress)                                                                          \
    X(opj_image_destroy)                                                                           \
    X(opj_read_header)                                                                             \
    X(opj_set_default_decoder_parameters)                                                          \
    X(opj_set_error_handler)                                                                       \
    X(opj_set_info_handler)                                                                        \
    X(opj_set_warning_handler)                                                                     \
    X(opj_setup_decoder)                                                                           \
    X(opj_stream_create)                                                                           \
    X(opj_stream_destroy)                                                                          \
    X(opj_stream_set_read_function)                                                                \
    X(opj_stream_set_seek_function)                                                                \
    X(opj_stream_set_skip_function)                                                                \
    X(opj_stream_set_user_data)                                                                    \
    X(opj_stream_set_user_data_length)

// Callers reach OpenJPEG through `libopenjp2()`, which yields a pointer to a `Libopenjp2` whose
// members carry the names in the list above, as in `oj->opj_decode(...)`. The pointer is null when
// the library is not available, so check it once before the first call and answer with the text
// below. A new OpenJPEG call needs its function added to the list first; otherwise there is no
// member to call it through. The same list is expanded again by the loader in the source file, so
// declaration and loading stay in step without a second edit.
KILN_LIBRARY_DECLARATIONS(libopenjp2, Libopenjp2, KILN_LIBOPENJP2_FUNCTIONS)

// The text of the error answered when the library is not available.
inline constexpr const char* kLibopenjp2Unavailable = "OpenJPEG library not available";

} // namespace pdf_kiln::decoders
