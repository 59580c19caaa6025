#include "lib/c_support.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "util/libicuuc.hpp"

namespace office_kiln {

namespace {

// The release function ignores a zero length, so every empty buffer can be this one.
uint8_t g_empty_bytes[1];

// The package error inside `e`, when it wraps one.
const CoreError* core_error_of(const OfficeError& e) {
    if (const auto* c = e.get<CoreError>()) return c;
    if (const auto* d = e.get<DocxError>()) return d->core();
    if (const auto* x = e.get<XlsxError>()) return x->core();
    if (const auto* p = e.get<PptxError>()) return p->core();
    return nullptr;
}

} // namespace

int32_t office_error_code(const OfficeError& e) {
    if (e.kind() == OfficeError::Kind::UnsupportedFormat) return kOfficeErrUnsupported;
    // A document past one of the reader's bounds cannot be parsed; its text names a part, which
    // may hold any word, so the kind decides rather than the words.
    if (const CoreError* c = core_error_of(e); c && c->kind() == CoreError::Kind::LimitExceeded)
        return kOfficeErrParse;
    const std::string lower = pdf_kiln::util::lower_case_utf8(e.message());
    for (std::string_view w : {"not found", "no such file", "io"})
        if (lower.find(w) != std::string::npos) return kOfficeErrIo;
    for (std::string_view w : {"parse", "invalid", "xml"})
        if (lower.find(w) != std::string::npos) return kOfficeErrParse;
    return kOfficeErrInternal;
}

int32_t office_save_error_code(const OfficeError& e) {
    if (const CoreError* core = core_error_of(e); core && core->kind() == CoreError::Kind::Io)
        return kOfficeErrIo;
    return office_error_code(e);
}

std::optional<std::string_view> decode_c_text(const char* s) {
    if (!s) return std::nullopt;
    std::string_view v(s);
    if (check_utf8(v)) return std::nullopt;
    return v;
}

char* to_c_string(std::string_view text) {
    size_t nuls = 0;
    for (char c : text) nuls += c == '\0';
    const size_t size = text.size() + nuls * 2 + 1;
    char* out = static_cast<char*>(std::malloc(size));
    if (!out) throw std::bad_alloc();
    char* w = out;
    for (char c : text) {
        if (c == '\0') {
            *w++ = '\xEF';
            *w++ = '\xBF';
            *w++ = '\xBD';
        } else {
            *w++ = c;
        }
    }
    *w = '\0';
    return out;
}

uint8_t* to_c_bytes(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return g_empty_bytes;
    auto* out = static_cast<uint8_t*>(std::malloc(bytes.size()));
    if (!out) throw std::bad_alloc();
    std::memcpy(out, bytes.data(), bytes.size());
    return out;
}

} // namespace office_kiln
