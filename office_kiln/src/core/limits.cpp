#include "core/limits.hpp"

#include <cstdlib>

namespace office_kiln::core {

std::optional<uint64_t> parse_decompress_cap(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t mb = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(mb, uint64_t{10}, &mb) ||
            __builtin_add_overflow(mb, static_cast<uint64_t>(c - '0'), &mb))
            return std::nullopt;
    }
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(mb, uint64_t{1024 * 1024}, &bytes)) return UINT64_MAX;
    return bytes;
}

uint64_t max_decompress_bytes() {
    if (const char* env = std::getenv("PDF_KILN_MAX_DECOMPRESS_MB"))
        if (auto v = parse_decompress_cap(env)) return *v;
    return kDefaultMaxDecompressMb * 1024 * 1024;
}

} // namespace office_kiln::core
