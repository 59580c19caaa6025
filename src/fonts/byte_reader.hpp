// Bounds-checked big-endian reading of font programs. Every position and length is 64-bit and
// checked before use, so offsets taken from a file can never reach outside its bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pdf_kiln::fonts {

using FontBytes = std::span<const uint8_t>;

// Big-endian values at an absolute position; nothing when they do not fit.
inline std::optional<uint16_t> be_u16(FontBytes b, uint64_t pos) {
    if (pos > b.size() || b.size() - pos < 2) return std::nullopt;
    return static_cast<uint16_t>((b[pos] << 8) | b[pos + 1]);
}
inline std::optional<uint32_t> be_u32(FontBytes b, uint64_t pos) {
    if (pos > b.size() || b.size() - pos < 4) return std::nullopt;
    return (uint32_t(b[pos]) << 24) | (uint32_t(b[pos + 1]) << 16) | (uint32_t(b[pos + 2]) << 8) |
           b[pos + 3];
}

// Whether [offset, offset + length) lies inside `size` bytes.
constexpr bool range_fits(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

// A cursor whose failed reads carry the end-of-data text.
class ByteReader {
public:
    static constexpr std::string_view kEndOfData = "failed to fill whole buffer";

    explicit ByteReader(FontBytes bytes, uint64_t pos = 0) : bytes_(bytes), pos_(pos) {}

    std::optional<uint8_t> u8() {
        if (pos_ >= bytes_.size()) return std::nullopt;
        return bytes_[pos_++];
    }
    std::optional<uint16_t> u16() {
        auto v = be_u16(bytes_, pos_);
        if (v) pos_ += 2;
        return v;
    }
    std::optional<uint32_t> u32() {
        auto v = be_u32(bytes_, pos_);
        if (v) pos_ += 4;
        return v;
    }

    uint64_t pos() const { return pos_; }
    void seek(uint64_t pos) { pos_ = pos; }
    uint64_t remaining() const { return pos_ >= bytes_.size() ? 0 : bytes_.size() - pos_; }
    FontBytes bytes() const { return bytes_; }

private:
    FontBytes bytes_;
    uint64_t pos_;
};

// The sfnt checksum: big-endian 32-bit words summed modulo 2^32, the last one zero-padded.
inline uint32_t sfnt_checksum(FontBytes data) {
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= data.size(); i += 4)
        sum += (uint32_t(data[i]) << 24) | (uint32_t(data[i + 1]) << 16) |
               (uint32_t(data[i + 2]) << 8) | data[i + 3];
    uint32_t last = 0;
    for (size_t k = 0; i + k < data.size(); ++k) last |= uint32_t(data[i + k]) << (24 - 8 * k);
    return sum + last;
}

} // namespace pdf_kiln::fonts
