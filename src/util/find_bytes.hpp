// Searching byte buffers for keywords.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace pdf_kiln::util {

inline constexpr size_t npos = static_cast<size_t>(-1);

// Position of the first `needle` in `hay` at or after `from`, or npos.
inline size_t find_bytes(std::span<const uint8_t> hay, std::string_view needle, size_t from = 0) {
    if (from > hay.size() || needle.size() > hay.size() - from) return npos;
    const void* p = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
    return p ? static_cast<size_t>(static_cast<const uint8_t*>(p) - hay.data()) : npos;
}

} // namespace pdf_kiln::util
