// libzip, opened on first use: a process that only reads PDF files never needs it, and loading
// it also loads the compression and crypto libraries it depends on.
#pragma once

#include <memory>

#include <zip.h>

namespace office_kiln::core {

// Every libzip function the package code calls.
#define KILN_LIBZIP_FUNCTIONS(X)                                                                   \
    X(zip_close)                                                                                   \
    X(zip_discard)                                                                                 \
    X(zip_error_code_zip)                                                                          \
    X(zip_error_fini)                                                                              \
    X(zip_error_init)                                                                              \
    X(zip_error_init_with_code)                                                                    \
    X(zip_error_strerror)                                                                          \
    X(zip_fclose)                                                                                  \
    X(zip_file_add)                                                                                \
    X(zip_file_get_error)                                                                          \
    X(zip_file_get_external_attributes)                                                            \
    X(zip_file_set_external_attributes)                                                            \
    X(zip_file_set_mtime)                                                                          \
    X(zip_fopen_index)                                                                             \
    X(zip_fread)                                                                                   \
    X(zip_get_error)                                                                               \
    X(zip_get_name)                                                                                \
    X(zip_get_num_entries)                                                                         \
    X(zip_name_locate)                                                                             \
    X(zip_open_from_source)                                                                        \
    X(zip_set_file_compression)                                                                    \
    X(zip_source_buffer_create)                                                                    \
    X(zip_source_close)                                                                            \
    X(zip_source_error)                                                                            \
    X(zip_source_filep_create)                                                                     \
    X(zip_source_free)                                                                             \
    X(zip_source_function_create)                                                                  \
    X(zip_source_keep)                                                                             \
    X(zip_source_open)                                                                             \
    X(zip_source_read)                                                                             \
    X(zip_source_seek)                                                                             \
    X(zip_source_tell)                                                                             \
    X(zip_stat_index)                                                                              \
    X(zip_stat_init)

struct Libzip {
#define KILN_LIBZIP_MEMBER(name) decltype(&::name) name = nullptr;
    KILN_LIBZIP_FUNCTIONS(KILN_LIBZIP_MEMBER)
#undef KILN_LIBZIP_MEMBER
};

// The library's file name as the build found it.
extern const char* const kLibzipSoname;

// Opens `soname` and resolves the whole table; null when the library cannot be loaded or
// lacks any function. Each call builds a new table; the package code uses the one of `libzip()`.
std::unique_ptr<const Libzip> load_libzip(const char* soname);

// The process's libzip, loaded by the first caller (concurrent first callers wait for it) and
// kept to the end of the process; null when it is not available.
const Libzip* libzip();

// The text of the ZIP error answered when libzip is not available.
inline constexpr const char* kLibzipUnavailable = "libzip library not available";

} // namespace office_kiln::core
