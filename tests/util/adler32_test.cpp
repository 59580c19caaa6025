#include "util/adler32.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <utility>
#include <vector>

namespace pdf_kiln::util {
namespace {

uint32_t zlib_adler(const std::vector<uint8_t>& b) {
    return static_cast<uint32_t>(
        adler32(adler32(0, nullptr, 0), b.data(), static_cast<uInt>(b.size())));
}

// Lengths around the block size and the run after which the sums must be reduced; all-0xFF
// bytes give the largest sums, so they show an overflow first.
TEST(Adler32, MatchesZlibAcrossLengthsAndSplits) {
    std::vector<uint8_t> noise(70000);
    uint32_t x = 7;
    for (auto& c : noise) {
        x = x * 1103515245 + 12345;
        c = static_cast<uint8_t>(x >> 23);
    }
    const std::vector<uint8_t> ones(70000, 0xFF);
    for (const std::vector<uint8_t>* source : {&std::as_const(noise), &ones}) {
        for (size_t len : {0, 1, 15, 16, 17, 31, 5535, 5536, 5537, 5552, 11072, 11073, 70000}) {
            const std::vector<uint8_t> b(source->begin(),
                                         source->begin() + static_cast<ptrdiff_t>(len));
            EXPECT_EQ(adler32_update(1, b), zlib_adler(b)) << len;
            // Fed in two pieces, as the inflater feeds it.
            const size_t half = len / 3;
            const uint32_t first = adler32_update(1, std::span(b).first(half));
            EXPECT_EQ(adler32_update(first, std::span(b).subspan(half)), zlib_adler(b)) << len;
        }
    }
}

} // namespace
} // namespace pdf_kiln::util
