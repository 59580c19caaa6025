/*
 * Checks one reader interface, PdfSource, over two backings: bytes held in memory and a host
 * stream that it buffers. The memory tests pin return values at the edges, past the end and before
 * the start. The stream tests wrap a MemoryReadSeek whose options shorten or fail reads, and whose
 * recorded requests show when the inner reader was really asked. Each test builds its own source,
 * and its steps depend on the position the previous ones left.
 */
#include "document/source.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "support/mem_stream.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::MemoryReadSeek;

// The i / 251 term keeps the pattern from repeating every 256 bytes: offsets 0 and 8192 would both
// give 0 from i * 7 alone, but here give 0 and 32, so data read from a wrong offset shows up.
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
    // Seeking past the end of the ten bytes succeeds and the next read returns 0; only a target
    // before the start, here 10 - 11 = -1, is an error.
    EXPECT_EQ(s.seek(SeekPos::at(20)).value(), 20u);
    EXPECT_EQ(s.read(buf).value(), 0u);
    auto bad = s.seek(SeekPos::from_end(-11));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(s.seek(SeekPos::from_end(-3)).value(), 7u);
    Bytes rest;
    EXPECT_EQ(s.read_to_end(rest).value(), 3u);
    EXPECT_EQ(std::string(rest.begin(), rest.end()), "789");
    EXPECT_FALSE(s.seek(SeekPos::from_current(INT64_MIN)));
}

TEST(PdfSource, BufferingAgainstTheInnerReader) {
    auto stream = std::make_unique<MemoryReadSeek>(counting_bytes(100000));
    // Taken before the stream is moved into the source, since the test has no other way to reach
    // it afterwards.
    auto stats = stream->stats();
    PdfSource s = PdfSource::host_stream(std::move(stream));

    // A small request refills the 8192-byte buffer once and is served from it.
    uint8_t small[10];
    ASSERT_EQ(s.read(small).value(), 10u);
    ASSERT_EQ(stats->requests.size(), 1u);
    EXPECT_EQ(stats->requests[0], PdfSource::kBufferSize);
    ASSERT_EQ(s.read(small).value(), 10u);
    EXPECT_EQ(stats->requests.size(), 1u);

    // Seeking by 0 from the current position gives the logical position, not the inner one.
    uint8_t skip[80];
    ASSERT_EQ(s.read(skip).value(), 80u);
    EXPECT_EQ(s.seek(SeekPos::from_current(0)).value(), 100u);

    // After a seek the buffer is empty: a large request goes straight to the inner reader.
    Bytes big(20000);
    ASSERT_EQ(s.read(big).value(), 20000u);
    EXPECT_EQ(stats->requests.back(), 20000u);
    const Bytes expected = counting_bytes(100000);
    // The inner reader had already gone on to 8192 for the first refill, so data starting at 100
    // proves the seek moved it back.
    EXPECT_TRUE(std::equal(big.begin(), big.end(), expected.begin() + 100));

    // After any seek the next small read asks the inner reader again.
    const size_t before = stats->requests.size();
    ASSERT_TRUE(s.seek(SeekPos::at(5)));
    ASSERT_EQ(s.read(small).value(), 10u);
    EXPECT_EQ(stats->requests.size(), before + 1);
    EXPECT_EQ(small[0], expected[5]);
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
    // 20 of the 50 bytes are consumed, so 30 remain for a request of 40.
    Bytes too_much(40);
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
        // The count starts at zero: the first read succeeds and the second fails. The seek between
        // them drops the buffer, without which the 16 bytes would come from memory and never reach
        // the host.
        opts.fail_on_read = 1;
        opts.cancel = cancel;
        PdfSource s =
            PdfSource::host_stream(std::make_unique<MemoryReadSeek>(counting_bytes(20000), opts));
        uint8_t buf[16];
        ASSERT_TRUE(s.read(buf));
        ASSERT_TRUE(s.seek(SeekPos::at(9000)));
        auto r = s.read(buf);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, cancel ? "operation cancelled" : "host read failed");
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
    // A lone carriage return does not end a line, and a last line without a line feed is still
    // returned; 0 then marks the end.
    line.clear();
    EXPECT_EQ(s.read_line(line).value(), 3u);
    EXPECT_EQ(std::string(line.begin(), line.end()), "c\rd");
    line.clear();
    EXPECT_EQ(s.read_line(line).value(), 0u);
}

} // namespace
} // namespace pdf_kiln
