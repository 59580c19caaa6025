#include "util/siphash13.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace pdf_kiln::util {
namespace {

std::vector<uint8_t> pattern(size_t len) {
    std::vector<uint8_t> v(len);
    for (size_t i = 0; i < len; ++i) v[i] = uint8_t(i * 7 + 1);
    return v;
}

uint64_t whole(const std::vector<uint8_t>& v) {
    SipHash13 h;
    h.write(v.data(), v.size());
    return h.finish();
}

// Lengths around the word size and the tail, as the hash gave them when it was fed byte by byte.
TEST(SipHash13, KnownValues) {
    struct Case {
        size_t len;
        uint64_t hash;
    };
    const Case cases[] = {
        {0, 15130871412783076140ull}, {1, 4952851536318644461ull},   {7, 12974891068981364692ull},
        {8, 15144923029692024616ull}, {9, 5675706999282627899ull},   {15, 6228321179899629906ull},
        {16, 9109651249763150532ull}, {17, 16218894777991158915ull}, {63, 6644153837113340159ull},
        {64, 9317573616470235627ull}, {100, 2856222981911592467ull},
    };
    for (const auto& c : cases) EXPECT_EQ(whole(pattern(c.len)), c.hash) << c.len;

    SipHash13 h;
    h.write_u8(1);
    h.write_u16(0x0203);
    h.write_u32(0x04050607);
    h.write_u64(0x08090a0b0c0d0e0fULL);
    h.write(std::string_view("abc"));
    EXPECT_EQ(h.finish(), 8768149837900078461ull);
}

// However the bytes are cut into writes (empty ones included), the hash is that of the whole.
TEST(SipHash13, PiecesHashAsTheWhole) {
    std::mt19937 rng(2718);
    for (int round = 0; round < 500; ++round) {
        const std::vector<uint8_t> v = pattern(rng() % 200);
        SipHash13 h;
        size_t at = 0;
        while (at < v.size()) {
            const size_t n = std::min<size_t>(rng() % 20, v.size() - at);
            h.write(v.data() + at, n);
            at += n;
        }
        h.write(nullptr, 0);
        ASSERT_EQ(h.finish(), whole(v)) << v.size();
    }
}

} // namespace
} // namespace pdf_kiln::util
