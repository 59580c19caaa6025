#include "rendering/pixel_buffer.hpp"

#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

#include "rendering/pixmap.hpp"

namespace pdf_kiln::rendering {
namespace {

bool all_bytes(const PixelBuffer& b, uint8_t v) {
    return std::all_of(b.data(), b.data() + b.size(), [v](uint8_t x) { return x == v; });
}

// Small, just under and over the mapping threshold, and several huge pages with a ragged end:
// each made both ways reads as zero, takes writes at both ends, copies into an independent
// buffer and moves without a copy.
TEST(PixelBuffer, HeapAndMappedBuffersBehaveAlike) {
    constexpr size_t kFrom = PixelBuffer::kMappedFrom;
    for (size_t size : {size_t(2), size_t(4096), kFrom - 1, kFrom, 3 * kFrom + 12345}) {
        for (bool map : {false, true}) {
            SCOPED_TRACE(testing::Message() << size << (map ? " mapped" : " default"));
            PixelBuffer b = map ? PixelBuffer::mapped(size) : PixelBuffer(size);
            ASSERT_EQ(b.size(), size);
            if (map) {
                EXPECT_TRUE(b.mapped());
            }
            EXPECT_TRUE(all_bytes(b, 0));
            b[0] = 7;
            b[size - 1] = 9;

            PixelBuffer copy(b);
            EXPECT_NE(copy.data(), b.data());
            EXPECT_TRUE(std::equal(b.data(), b.data() + size, copy.data()));
            copy[0] = 1;
            EXPECT_EQ(b[0], 7);

            const uint8_t* where = b.data();
            PixelBuffer moved(std::move(b));
            EXPECT_EQ(moved.data(), where);
            EXPECT_EQ(b.size(), 0u);
            EXPECT_EQ(moved[size - 1], 9);

            copy = std::move(moved);
            EXPECT_EQ(copy.data(), where);
            PixelBuffer again;
            again = copy;
            EXPECT_EQ(again[0], 7);
            EXPECT_EQ(again[size - 1], 9);
        }
    }
}

TEST(PixelBuffer, AMappedBufferStartsOnAHugePageBoundary) {
    for (size_t size : {size_t(100), PixelBuffer::kMappedFrom, 5 * PixelBuffer::kMappedFrom + 1}) {
        const PixelBuffer b = PixelBuffer::mapped(size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data()) % (size_t(2) << 20), 0u) << size;
    }
    EXPECT_EQ(PixelBuffer::mapped(0).size(), 0u);
    EXPECT_EQ(PixelBuffer(0).size(), 0u);
}

// A page-sized pixmap starts transparent and takes its background everywhere, whether the
// background is one repeated byte or four different ones.
TEST(PixelBuffer, APageSizedPixmapIsClearThenFilledEverywhere) {
    Pixmap page = *Pixmap::create(1275, 1650);
    const auto bytes = page.data();
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t x) { return x == 0; }));
    page.fill({1, 1, 1, 1});
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t x) { return x == 255; }));
    page.fill({1, 0.5f, 0, 0.5f});
    const std::array<uint8_t, 4> want{128, 64, 0, 128};
    for (uint32_t y : {0u, 800u, 1649u})
        for (uint32_t x : {0u, 637u, 1274u}) EXPECT_EQ(page.pixel(x, y), want) << x << "," << y;
}

} // namespace
} // namespace pdf_kiln::rendering
