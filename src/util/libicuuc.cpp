/*
 * Converts between UTF-8 and UTF-16 and maps case or normalises through ICU. The UTF-8 case
 * functions chain three steps: to UTF-16, map, and back. Functions that produce UTF-16 from a
 * whole text share one helper that handles buffer sizes and ICU's status. Conversions and case
 * mappings turn a failure into empty text, whereas the normalisers return nothing, so their
 * callers can tell failure from an empty result.
 */
#include "util/libicuuc.hpp"

#include <climits>
#include <optional>

#include "kiln_sonames.hpp"

namespace pdf_kiln::util {

const char* const kLibicuucSoname = KILN_SONAME_ICUUC;

KILN_LIBRARY_LOADER(libicuuc, Libicuuc, KILN_LIBICUUC_FUNCTIONS)

const Libicuuc& icu() {
    return require_library(libicuuc(), kLibicuucUnavailable, kLibicuucSoname);
}

namespace {

// ICU takes 32-bit lengths. A larger size is clamped rather than wrapped to a negative number, so
// input past INT32_MAX units is not read.
int32_t length32(size_t n) {
    return n > size_t(INT32_MAX) ? INT32_MAX : int32_t(n);
}

// Runs an ICU function that writes UTF-16 into (buffer, capacity) and answers the length it
// needs, growing the buffer once when the first guess was short; nothing when it fails.
template <class Write> std::optional<std::u16string> written_utf16(size_t guess, Write write) {
    std::u16string out(guess, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = write(out.data(), length32(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
        out.assign(size_t(length), u'\0');
        // ICU functions return at once when the status already holds an error, so without this
        // reset the second call would write nothing.
        status = U_ZERO_ERROR;
        length = write(out.data(), length32(out.size()), &status);
    }
    if (U_FAILURE(status) || length < 0) return std::nullopt;
    // Trims the spare room of the guess; a result that exactly fills the buffer raises only a
    // warning in ICU, which does not count as failure.
    out.resize(size_t(length));
    return out;
}

// Case mappings grow a text only a little: most of them fit a third more room at once.
size_t mapping_guess(size_t n) {
    // 30 units get room for 30 + 10 + 8 = 48; the constant leaves very short texts room to grow.
    return n + n / 3 + 8;
}

} // namespace

std::u16string utf16_of(std::string_view utf8) {
    const Libicuuc& f = icu();
    // UTF-16 never takes more code units than UTF-8 takes bytes.
    return written_utf16(utf8.size(),
                         [&](char16_t* dst, int32_t capacity, UErrorCode* status) {
                             // The length comes back through this variable, because the ICU call
                             // itself returns the destination pointer.
                             int32_t length = 0;
                             f.u_strFromUTF8WithSub(dst, capacity, &length, utf8.data(),
                                                    length32(utf8.size()), 0xFFFD, nullptr, status);
                             return length;
                         })
        .value_or(std::u16string());
}

void append_utf16(std::u16string& out, char32_t c) {
    if (c <= 0xFFFF) {
        out.push_back(char16_t(c));
    } else if (c <= 0x10FFFF) {
        // 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 offset in the same sum. U+1F600
        // gives 0xD7C0 + 0x7D = D83D, then DE00. Values past U+10FFFF append nothing.
        out.push_back(char16_t(0xD7C0 + (c >> 10)));
        out.push_back(char16_t(0xDC00 | (c & 0x3FF)));
    }
}

void append_utf8(std::string& out, std::u16string_view utf16) {
    if (utf16.empty()) return;
    const Libicuuc& f = icu();
    const size_t at = out.size();
    // Three bytes a code unit is the most UTF-8 can need.
    out.resize(at + 3 * utf16.size());
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    f.u_strToUTF8WithSub(out.data() + at, length32(out.size() - at), &length, utf16.data(),
                         length32(utf16.size()), 0xFFFD, nullptr, &status);
    // Cuts the string to what was written; on failure it returns to its old length, so earlier
    // content survives and no padding stays behind.
    out.resize(U_SUCCESS(status) ? at + size_t(length) : at);
}

std::u16string lower_case(std::u16string_view text) {
    const Libicuuc& f = icu();
    return written_utf16(mapping_guess(text.size()),
                         [&](char16_t* dst, int32_t capacity, UErrorCode* status) {
                             return f.u_strToLower(dst, capacity, text.data(),
                                                   length32(text.size()), "", status);
                         })
        .value_or(std::u16string());
}

std::u16string upper_case(std::u16string_view text) {
    const Libicuuc& f = icu();
    return written_utf16(mapping_guess(text.size()),
                         [&](char16_t* dst, int32_t capacity, UErrorCode* status) {
                             return f.u_strToUpper(dst, capacity, text.data(),
                                                   length32(text.size()), "", status);
                         })
        .value_or(std::u16string());
}

std::u16string fold_case(std::u16string_view text) {
    const Libicuuc& f = icu();
    return written_utf16(mapping_guess(text.size()),
                         [&](char16_t* dst, int32_t capacity, UErrorCode* status) {
                             // Folding is meant for comparing texts, not for display, and may
                             // lengthen them: "ß" becomes "ss".
                             return f.u_strFoldCase(dst, capacity, text.data(),
                                                    length32(text.size()), U_FOLD_CASE_DEFAULT,
                                                    status);
                         })
        .value_or(std::u16string());
}

std::string lower_case_utf8(std::string_view text) {
    std::string out;
    // A failed step leaves empty text, which the next steps pass on, so the result is then empty.
    append_utf8(out, lower_case(utf16_of(text)));
    return out;
}

std::string upper_case_utf8(std::string_view text) {
    std::string out;
    append_utf8(out, upper_case(utf16_of(text)));
    return out;
}

std::string fold_case_utf8(std::string_view text) {
    std::string out;
    append_utf8(out, fold_case(utf16_of(text)));
    return out;
}

namespace {

std::optional<std::u16string> normalized(const UNormalizer2* form, std::u16string_view text) {
    if (!form) return std::nullopt;
    const Libicuuc& f = icu();
    return written_utf16(mapping_guess(text.size()), [&](char16_t* dst, int32_t capacity,
                                                         UErrorCode* status) {
        return f.unorm2_normalize(form, text.data(), length32(text.size()), dst, capacity, status);
    });
}

} // namespace

std::optional<std::u16string> nfc(std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it must not be closed here.
    const UNormalizer2* form = icu().unorm2_getNFCInstance(&status);
    return normalized(U_SUCCESS(status) ? form : nullptr, text);
}

std::optional<std::u16string> nfkc(std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // Unlike NFC, this form also replaces compatibility characters: the ligature U+FB01 becomes
    // the two letters "fi".
    const UNormalizer2* form = icu().unorm2_getNFKCInstance(&status);
    return normalized(U_SUCCESS(status) ? form : nullptr, text);
}

} // namespace pdf_kiln::util
