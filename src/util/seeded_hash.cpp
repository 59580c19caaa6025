/*
 * Hashes byte strings with SipHash-1-3. seeded_hash fetches the per-process key and passes it to
 * siphash13, which does all the mixing. Only seeded_hash results differ between runs.
 */
#include "util/seeded_hash.hpp"

#include <bit>
#include <cstring>
#include <random>

namespace pdf_kiln::util {

namespace {

struct SipKey {
    uint64_t k0, k1;
};

// Drawn on the first call and then fixed: a changed key would strand entries already placed in
// hash maps.
const SipKey& process_key() {
    static const SipKey key = [] {
        std::random_device rd;
        auto word = [&] { return (uint64_t(rd()) << 32) ^ rd(); };
        return SipKey{word(), word()};
    }();
    return key;
}

inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
}

} // namespace

uint64_t seeded_hash(std::string_view key) {
    const SipKey& k = process_key();
    return siphash13(key, k.k0, k.k1);
}

uint64_t siphash13(std::string_view key, uint64_t k0, uint64_t k1) {
    const SipKey k{k0, k1};
    uint64_t v0 = k.k0 ^ 0x736f6d6570736575ULL;
    uint64_t v1 = k.k1 ^ 0x646f72616e646f6dULL;
    uint64_t v2 = k.k0 ^ 0x6c7967656e657261ULL;
    uint64_t v3 = k.k1 ^ 0x7465646279746573ULL;

    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    const size_t n = key.size();
    const size_t whole = n & ~size_t(7);
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t m;
        std::memcpy(&m, p + i, 8); // little-endian hosts only, like the rest of the engine
        v3 ^= m;
        sip_round(v0, v1, v2, v3);
        v0 ^= m;
    }
    // The last block carries the length modulo 256 in its top byte and the 0 to 7 leftover bytes
    // below it: for 13 bytes, whole is 8 and bytes 8 to 12 fill bits 0 to 39.
    uint64_t b = uint64_t(n) << 56;
    for (size_t i = whole; i < n; ++i) b |= uint64_t(p[i]) << (8 * (i - whole));
    v3 ^= b;
    sip_round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

} // namespace pdf_kiln::util
