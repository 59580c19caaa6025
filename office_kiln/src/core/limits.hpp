// How much the office code lets a package decompress to, per entry and in total: the engine's
// decompression cap, PDF_KILN_MAX_DECOMPRESS_MB (decimal MiB, an optional leading "+", default
// 256), so one setting bounds every decompression of the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace office_kiln::core {

inline constexpr uint64_t kDefaultMaxDecompressMb = 256;

// The cap in bytes, read from the environment at each call.
uint64_t max_decompress_bytes();
// The value of a setting text in bytes, or nothing when it is not a decimal number of MiB.
std::optional<uint64_t> parse_decompress_cap(std::string_view text);

} // namespace office_kiln::core
