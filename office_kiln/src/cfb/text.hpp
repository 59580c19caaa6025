// Text of the legacy binary formats: UTF-16LE decoded leniently (an unpaired surrogate becomes
// U+FFFD, an odd last byte is ignored) and 8-bit text taken one code point per byte.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace office_kiln::cfb {

// Appends the UTF-8 form of the little-endian UTF-16 units in `bytes` to `out`.
void append_utf16le_lossy(std::string& out, std::span<const uint8_t> bytes);
// Appends units already assembled (surrogate pairs may span the whole list).
void append_utf16_units_lossy(std::string& out, std::span<const char16_t> units);

std::string decode_utf16le_lossy(std::span<const uint8_t> bytes);

// Each byte as the code point of the same value (U+0000 to U+00FF).
void append_latin1(std::string& out, std::span<const uint8_t> bytes);
std::string decode_latin1(std::span<const uint8_t> bytes);

// Little-endian integers at `at`; the caller has checked that they fit.
inline uint16_t le16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
inline uint32_t le32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

} // namespace office_kiln::cfb
