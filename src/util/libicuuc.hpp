// ICU's common library, opened on first use: character properties, bidi, code-page conversion,
// normalisation and case mapping serve text work, but opening a PDF or reading a legacy office
// file mostly never asks for them, and loading ICU (with its data library) was the largest share
// of a small process's start. Only its C interface is used: its functions carry the library's
// version in their names (the headers rename u_charType to u_charType_72), so they are looked up
// by the names the headers give them; its C++ classes could not be reached through a table.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unorm2.h>
#include <unicode/usprep.h>
#include <unicode/ustring.h>

#include "util/shared_library.hpp"

namespace pdf_kiln::util {

// Every ICU function the engine calls.
#define KILN_LIBICUUC_FUNCTIONS(X)                                                                 \
    X(UCNV_TO_U_CALLBACK_STOP)                                                                     \
    X(u_charMirror)                                                                                \
    X(u_charType)                                                                                  \
    X(u_getIntPropertyValue)                                                                       \
    X(u_hasBinaryProperty)                                                                         \
    X(u_isUAlphabetic)                                                                             \
    X(u_isULowercase)                                                                              \
    X(u_isUUppercase)                                                                              \
    X(u_isUWhiteSpace)                                                                             \
    X(u_islower)                                                                                   \
    X(u_ispunct)                                                                                   \
    X(u_isupper)                                                                                   \
    X(u_strFoldCase)                                                                               \
    X(u_strFromUTF8)                                                                               \
    X(u_strFromUTF8WithSub)                                                                        \
    X(u_strToLower)                                                                                \
    X(u_strToUTF8)                                                                                 \
    X(u_strToUTF8WithSub)                                                                          \
    X(u_strToUpper)                                                                                \
    X(ubidi_close)                                                                                 \
    X(ubidi_countParagraphs)                                                                       \
    X(ubidi_getLevels)                                                                             \
    X(ubidi_getParagraphByIndex)                                                                   \
    X(ubidi_open)                                                                                  \
    X(ubidi_reorderVisual)                                                                         \
    X(ubidi_setPara)                                                                               \
    X(ucnv_close)                                                                                  \
    X(ucnv_open)                                                                                   \
    X(ucnv_reset)                                                                                  \
    X(ucnv_setToUCallBack)                                                                         \
    X(ucnv_toUnicode)                                                                              \
    X(unorm2_getNFCInstance)                                                                       \
    X(unorm2_getNFKCInstance)                                                                      \
    X(unorm2_normalize)                                                                            \
    X(usprep_openByType)                                                                           \
    X(usprep_prepare)

KILN_LIBRARY_DECLARATIONS(libicuuc, Libicuuc, KILN_LIBICUUC_FUNCTIONS)

// The text of the failure when the library is not available.
inline constexpr const char* kLibicuucUnavailable = "ICU library not available";

// The process's ICU functions, loaded by the first caller; throws LibraryUnavailable when the
// library cannot be loaded or lacks one of them (text work has no answer without it, and the
// character tests that need it sit deep inside loops that have no failure to report).
const Libicuuc& icu();

// UTF-8 as UTF-16; each ill-formed sequence becomes U+FFFD. `utf8` is at most INT32_MAX bytes.
std::u16string utf16_of(std::string_view utf8);
// Appends the code point `c` to `out` as ICU's string class does: a lone surrogate as itself, a
// value past U+10FFFF not at all.
void append_utf16(std::u16string& out, char32_t c);
// Appends `utf16` to `out` as UTF-8; each unpaired surrogate becomes U+FFFD.
void append_utf8(std::string& out, std::u16string_view utf16);

// Full case mapping in the root locale (lower, upper) and default case folding; empty when ICU
// fails (as its string class is left empty).
std::u16string lower_case(std::u16string_view text);
std::u16string upper_case(std::u16string_view text);
std::u16string fold_case(std::u16string_view text);
// The same for UTF-8 text (ill-formed sequences become U+FFFD first).
std::string lower_case_utf8(std::string_view text);
std::string upper_case_utf8(std::string_view text);
std::string fold_case_utf8(std::string_view text);
// Normalisation form C and KC; nothing when ICU fails.
std::optional<std::u16string> nfc(std::u16string_view text);
std::optional<std::u16string> nfkc(std::u16string_view text);

} // namespace pdf_kiln::util
