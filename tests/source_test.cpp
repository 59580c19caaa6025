/*
 * Checks a byte source that reads from memory or from a host stream. The host tests wrap a
 * MemoryReadSeek whose stats record the requests made, so caching is judged by counting requests
 * rather than by looking inside the cache. Within a test the steps build on each other: the
 * position and the cached blocks left by one step are the starting point of the next, so
 * reordering them changes the expected counts.
 */
#include "source.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "support/mem_stream.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::MemoryReadSeek;

// The i / 251 term keeps the pattern from repeating every 256 bytes, as i * 7 alone would in a
// uint8_t: index 0 gives 0 and index 256 gives 1.
Bytes counting_bytes(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

TEST(PdfSource, MemoryReadsAndSeeks) {
    PdfSource s = PdfSource::memory(Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
    uint8_t buf[4];
    EXPECT_EQ(s.read(buf).value(), 4u);
    EXPECT_EQ(std::string(buf, buf + 4), "0123");
    EXPECT_EQ(s.seek(SeekPos::at(20)).value(), 20u);
    EXPECT_EQ(s.read(buf).value(), 0u);
    // Ten bytes minus 11 is position -1, which is refused, while position 20 above was accepted
    // and then read nothing.
    auto bad = s.seek(SeekPos::from_end(-11));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(s.seek(SeekPos::from_end(-3)).value(), 7u);
    Bytes rest;
    EXPECT_EQ(s.read_to_end(rest).value(), 3u);
    EXPECT_EQ(std::string(rest.begin(), rest.end()), "789");
    // The position is 10 here, so the target is below zero; code that negates INT64_MIN to work it
    // out would overflow.
    EXPECT_FALSE(s.seek(SeekPos::from_current(INT64_MIN)));
}

TEST(PdfSource, HostStreamIsReadInCachedBlocks) {
    constexpr size_t kBlock = PdfSource::kBlockSize;
    const Bytes expected = counting_bytes(kBlock * (PdfSource::kMaxBlocks + 4));
    auto stream = std::make_unique<MemoryReadSeek>(expected);
    // Fetched before the move below, since the stream pointer must not be used after it.
    auto stats = stream->stats();
    PdfSource s = PdfSource::host_stream(std::move(stream));

    // A small read fetches its whole block with one request.
    uint8_t small[10];
    ASSERT_EQ(s.read(small).value(), 10u);
    ASSERT_EQ(stats->requests.size(), 1u);
    EXPECT_EQ(stats->requests[0], kBlock);
    // The reported position is the caller's 10, although a whole block was fetched.
    EXPECT_EQ(s.seek(SeekPos::from_current(0)).value(), 10u);

    // Reading again near bytes read before, after any seek, asks the host nothing.
    ASSERT_TRUE(s.seek(SeekPos::at(5)));
    ASSERT_EQ(s.read(small).value(), 10u);
    EXPECT_EQ(small[0], expected[5]);
    ASSERT_TRUE(s.seek(SeekPos::from_end(-3)));
    ASSERT_TRUE(s.seek(SeekPos::at(kBlock - 20)));
    ASSERT_EQ(s.read(small).value(), 10u);
    EXPECT_EQ(stats->requests.size(), 1u);

    // A read never crosses a block; read_exact goes on into the next block with one request.
    Bytes across(40);
    // Starts at kBlock - 10, so 10 bytes come from cached block 0 and 30 from block 1, which costs
    // the second request.
    ASSERT_TRUE(s.read_exact(across));
    EXPECT_TRUE(std::equal(across.begin(), across.end(), expected.begin() + kBlock - 10));
    EXPECT_EQ(stats->requests.size(), 2u);

    // Walking through more blocks than the cache holds evicts the least recently used ones.
    for (size_t b = 0; b < PdfSource::kMaxBlocks + 4; ++b) {
        ASSERT_TRUE(s.seek(SeekPos::at(b * kBlock + 1)));
        ASSERT_EQ(s.read(small).value(), 10u);
        EXPECT_EQ(small[0], expected[b * kBlock + 1]);
    }
    const size_t walked = stats->requests.size();
    // Blocks 0 and 1 were cached before the walk, so only kMaxBlocks + 2 of the kMaxBlocks + 4
    // visited blocks cost a request.
    EXPECT_EQ(walked, 2u + PdfSource::kMaxBlocks + 2);
    ASSERT_TRUE(s.seek(SeekPos::at(0)));
    ASSERT_EQ(s.read(small).value(), 10u); // block 0 was evicted
    EXPECT_EQ(stats->requests.size(), walked + 1);
    EXPECT_EQ(s.host_reads(), stats->requests.size());

    // Past the end: nothing, without a request once the short last block is cached.
    ASSERT_TRUE(s.seek(SeekPos::at(expected.size() + 100)));
    const size_t before = stats->requests.size();
    EXPECT_EQ(s.read(small).value(), 0u);
    EXPECT_LE(stats->requests.size(), before + 1);
}

TEST(PdfSource, ShortReadsAndReadExact) {
    MemoryReadSeek::Options opts;
    opts.max_chunk = 3;
    PdfSource s =
        PdfSource::host_stream(std::make_unique<MemoryReadSeek>(counting_bytes(50), opts));
    Bytes buf(20);
    ASSERT_TRUE(s.read_exact(buf));
    const Bytes expected = counting_bytes(50);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), expected.begin()));
    Bytes too_much(40);
    // Only 30 of the 50 bytes remain for the 40 asked.
    auto r = s.read_exact(too_much);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);

    ASSERT_TRUE(s.seek(SeekPos::at(0)));
    Bytes all;
    EXPECT_EQ(s.read_to_end(all).value(), 50u);
    EXPECT_EQ(all, expected);
}

TEST(PdfSource, HostFailuresComeBackAsIoErrors) {
    for (const bool cancel : {true, false}) {
        MemoryReadSeek::Options opts;
        // The first host read must succeed and the second fail, so the count starts at zero.
        opts.fail_on_read = 1;
        opts.cancel = cancel;
        PdfSource s = PdfSource::host_stream(
            std::make_unique<MemoryReadSeek>(counting_bytes(3 * PdfSource::kBlockSize), opts));
        uint8_t buf[16];
        ASSERT_TRUE(s.read(buf));
        ASSERT_TRUE(s.seek(SeekPos::at(PdfSource::kBlockSize + 9000))); // an uncached block
        auto r = s.read(buf);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, cancel ? "operation cancelled" : "host read failed");
        // The failed block is not cached: the next read asks again (and fails again).
        EXPECT_FALSE(s.read(buf));
        // From kBlockSize + 9000 this lands below zero only while kBlockSize is under 91000.
        auto negative = s.seek(SeekPos::from_current(-100000));
        ASSERT_FALSE(negative);
        EXPECT_EQ(negative.error().message, "seek to negative position");
    }
}

TEST(PdfSource, ReadLineStopsAfterLineFeed) {
    PdfSource s = PdfSource::memory(Bytes{'a', 'b', '\n', 'c', '\r', 'd'});
    Bytes line;
    EXPECT_EQ(s.read_line(line).value(), 3u);
    EXPECT_EQ(std::string(line.begin(), line.end()), "ab\n");
    line.clear();
    // A lone carriage return does not end a line, and the last line may end without a line feed.
    EXPECT_EQ(s.read_line(line).value(), 3u);
    EXPECT_EQ(std::string(line.begin(), line.end()), "c\rd");
    line.clear();
    EXPECT_EQ(s.read_line(line).value(), 0u);
}

} // namespace
} // namespace pdf_kiln
