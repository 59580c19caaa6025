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

struct Libopenjp2 {
    KILN_LIBOPENJP2_FUNCTIONS(KILN_LIBRARY_MEMBER)
};

// The library's file name as the build found it.
extern const char* const kLibopenjp2Soname;

// Opens `soname` and resolves the whole table; null when the library cannot be loaded or
// lacks any function. Each call builds a new table; the engine uses the one of `libopenjp2()`.
std::unique_ptr<const Libopenjp2> load_libopenjp2(const char* soname);

// The process's openjp2, loaded by the first caller (concurrent first callers wait for it) and
// kept to the end of the process; null when it is not available.
const Libopenjp2* libopenjp2();

// The text of the error answered when the library is not available.
inline constexpr const char* kLibopenjp2Unavailable = "OpenJPEG library not available";

} // namespace pdf_kiln::decoders
