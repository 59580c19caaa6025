// libuuid, opened on first use: only font keys written into a package need it.
#pragma once

#include <memory>

#include <uuid/uuid.h>

#include "util/shared_library.hpp"

namespace office_kiln::docx {

// Every libuuid function the office code calls.
#define KILN_LIBUUID_FUNCTIONS(X)                                                                  \
    X(uuid_generate_sha1)                                                                          \
    X(uuid_unparse_upper)

KILN_LIBRARY_DECLARATIONS(libuuid, Libuuid, KILN_LIBUUID_FUNCTIONS)

// The text of the failure when the library is not available.
inline constexpr const char* kLibuuidUnavailable = "libuuid library not available";

} // namespace office_kiln::docx
