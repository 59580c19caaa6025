#include "util/adler32.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pdf_kiln::util {
namespace {

constexpr uint32_t kBase = 65521;
// The most bytes that can be summed before the second sum may pass 2^32 (zlib's NMAX), rounded
// down to whole 16-byte blocks.
constexpr size_t kMaxRun = 5552 / 16 * 16;

void scalar(uint32_t& a, uint32_t& b, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        a += p[i];
        b += a;
    }
}

#if defined(__SSE2__)
// Sums `blocks` 16-byte blocks into a and b, without the modulo (the caller keeps the run short
// enough for 32 bits).
void blocks_sse2(uint32_t& a, uint32_t& b, const uint8_t* p, size_t blocks) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights_hi = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weights_lo = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    __m128i sum = zero;      // byte sums, in two 64-bit lanes
    __m128i prefix = zero;   // sum of `sum` before each block: b's share of the earlier a
    __m128i weighted = zero; // byte times its weight within its block, in four 32-bit lanes
    for (size_t i = 0; i < blocks; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        prefix = _mm_add_epi32(prefix, sum);
        sum = _mm_add_epi32(sum, _mm_sad_epu8(v, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights_hi));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights_lo));
    }
    auto lanes = [](__m128i x) {
        alignas(16) uint32_t l[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(l), x);
        return l[0] + l[1] + l[2] + l[3];
    };
    const uint32_t bytes = lanes(sum);
    b += static_cast<uint32_t>(16 * blocks) * a + 16 * lanes(prefix) + lanes(weighted);
    a += bytes;
}
#endif

} // namespace

uint32_t adler32_update(uint32_t adler, std::span<const uint8_t> bytes) {
    uint32_t a = adler & 0xFFFF;
    uint32_t b = adler >> 16;
    const uint8_t* p = bytes.data();
    size_t n = bytes.size();
    while (n > 0) {
        const size_t run = n < kMaxRun ? n : kMaxRun;
#if defined(__SSE2__)
        const size_t blocks = run / 16;
        blocks_sse2(a, b, p, blocks);
        scalar(a, b, p + 16 * blocks, run - 16 * blocks);
#else
        scalar(a, b, p, run);
#endif
        a %= kBase;
        b %= kBase;
        p += run;
        n -= run;
    }
    return (b << 16) | a;
}

} // namespace pdf_kiln::util
