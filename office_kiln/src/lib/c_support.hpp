// What every exported office function shares: decoding text arguments, handing text and bytes
// to the caller, and turning an office error into the interface's code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/errors.hpp"

namespace office_kiln {

enum OfficeErrorCode : int32_t {
    kOfficeOk = 0,
    kOfficeErrInvalidArg = 1,
    kOfficeErrIo = 2,
    kOfficeErrParse = 3,
    kOfficeErrInternal = 5,
    kOfficeErrUnsupported = 6,
};

// The code of an error: 6 for the unsupported-format error, 3 for a document past one of the
// reader's bounds, else by words of its text.
int32_t office_error_code(const OfficeError& e);
// The code of a failed save: an operating-system I/O failure (a path that is a directory, a file
// grown past its size limit, a full disk) is the I/O code whatever its text says; anything else
// as office_error_code.
int32_t office_save_error_code(const OfficeError& e);

// The bytes up to the first NUL when they are UTF-8; nothing for NULL or invalid UTF-8.
std::optional<std::string_view> decode_c_text(const char* s);

// A new C string (released with office_kiln_free_string) holding `text`, each NUL as U+FFFD.
char* to_c_string(std::string_view text);

// A new buffer (released with office_kiln_free_bytes) holding `bytes`; an empty result is a
// non-NULL pointer that the release ignores.
uint8_t* to_c_bytes(std::span<const uint8_t> bytes);

} // namespace office_kiln
