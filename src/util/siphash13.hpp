// SipHash-1-3 with a zero key, fed incrementally. The key and the round counts are fixed
// because these hashes key caches whose identity rules are stated in those terms (CMap
// programs, font fingerprints); maps keyed by untrusted strings use util/seeded_hash instead.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace pdf_kiln::util {

class SipHash13 {
public:
    void write(std::span<const uint8_t> bytes) { write(bytes.data(), bytes.size()); }
    void write(std::string_view s) { write(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
    void write_u8(uint8_t v) { write(&v, 1); }
    // Little-endian fixed-width integers.
    void write_u16(uint16_t v) { write_le(v, 2); }
    void write_u32(uint32_t v) { write_le(v, 4); }
    void write_u64(uint64_t v) { write_le(v, 8); }

public:
    void write(const uint8_t* p, size_t n) {
        if (n == 0) return;
        total_ += n;
        if (tail_len_ > 0) {
            const size_t take = std::min(n, size_t(8) - tail_len_);
            std::memcpy(tail_ + tail_len_, p, take);
            tail_len_ += take;
            p += take;
            n -= take;
            if (tail_len_ < 8) return;
            compress(load_le(tail_));
            tail_len_ = 0;
        }
        // Whole words straight from the input: font programs of megabytes are hashed.
        for (; n >= 8; p += 8, n -= 8) compress(load_le(p));
        if (n > 0) std::memcpy(tail_, p, n);
        tail_len_ = n;
    }

    uint64_t finish() {
        uint64_t b = uint64_t(total_ & 0xFF) << 56;
        for (size_t i = 0; i < tail_len_; ++i) b |= uint64_t(tail_[i]) << (8 * i);
        compress(b);
        v2_ ^= 0xFF;
        round();
        round();
        round();
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

private:
    static uint64_t load_le(const uint8_t* p) {
        uint64_t m = 0;
        std::memcpy(&m, p, 8);
        if constexpr (std::endian::native == std::endian::big) m = std::byteswap(m);
        return m;
    }
    void write_le(uint64_t v, int n) {
        uint8_t b[8];
        for (int i = 0; i < n; ++i) b[i] = uint8_t(v >> (8 * i));
        write(b, size_t(n));
    }
    void round() {
        v0_ += v1_;
        v1_ = std::rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = std::rotl(v0_, 32);
        v2_ += v3_;
        v3_ = std::rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = std::rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = std::rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = std::rotl(v2_, 32);
    }
    void compress(uint64_t m) {
        v3_ ^= m;
        round();
        v0_ ^= m;
    }

    uint64_t v0_ = 0x736f6d6570736575ULL;
    uint64_t v1_ = 0x646f72616e646f6dULL;
    uint64_t v2_ = 0x6c7967656e657261ULL;
    uint64_t v3_ = 0x7465646279746573ULL;
    uint8_t tail_[8] = {};
    size_t tail_len_ = 0;
    uint64_t total_ = 0;
};

} // namespace pdf_kiln::util
