/*
 * Drives CallbackReader and CallbackWriter over shared buffers served by the kiln host code, and
 * the buffers' notify pairs on raw memory. A read raises a request through the callback and waits
 * for the host to fill the window; a write collects bytes until a window is full, flush is called
 * or the writer is dropped, then hands them over the same way. The kill and cancel flags are
 * shared by the test and the stream, while waking a buffer also sets a bit inside it, so a wait
 * can be ended by either route.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <numeric>
#include <thread>

#include "host/host.hpp"
#include "host/native/callback_reader.hpp"
#include "host/native/callback_writer.hpp"
#include "host/native/shared_buffer.hpp"
#include "support/static_engine.hpp"

namespace {

using namespace pdf_kiln;
using namespace pdf_kiln::host::native;
using namespace std::chrono_literals;

// i * 7 alone repeats every 256 bytes and would look the same at the start of each 65536-byte
// window; i / 251 shifts it. Byte 0 is 0, while byte 65536 is 5 (a multiple of 256 plus 261, cut
// to 8 bits), so data read from the wrong offset shows.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return v;
}

// Each test gets its own fixture, so a flag set or a mode changed in one does not reach the next.
// The streams receive the shared pointers, and a later store on the fixture's flag is seen by a
// running read or write.
class CallbackStreams : public ::testing::Test {
protected:
    kiln::Host host{kiln_test::static_engine_api()};
    Flag killed = std::make_shared<std::atomic<bool>>(false);
    Flag cancelled = std::make_shared<std::atomic<bool>>(false);

    CallbackReader reader_over(kiln::ReadBuffer& b) {
        return CallbackReader(b.callback(), killed, cancelled, b.address(), b.length());
    }
    std::unique_ptr<CallbackWriter> writer_over(kiln::WriteBuffer& b) {
        return std::make_unique<CallbackWriter>(b.callback(), killed, cancelled, b.address());
    }
};

TEST_F(CallbackStreams, ReaderAsksForAtMostOneWindowAtItsPosition) {
    const auto data = pattern(100000);
    auto buf = host.read_buffer(kiln::memory_source(data));
    CallbackReader r = reader_over(*buf);

    // One MiB is larger than both the window and the stream, so the room in dest is not what
    // limits a read: first the 65536-byte window does, then the 10 bytes left after offset 99990.
    std::vector<uint8_t> dest(1 << 20);
    auto n = r.read(dest);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 65536u);
    EXPECT_EQ(buf->last_offset(), 0u);
    EXPECT_EQ(buf->last_length(), 65536u);
    EXPECT_EQ(0, std::memcmp(dest.data(), data.data(), 65536));

    ASSERT_EQ(r.seek(SeekPos::at(99990)), 99990u);
    n = r.read(dest);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 10u);
    EXPECT_EQ(buf->last_offset(), 99990u);
    EXPECT_EQ(buf->last_length(), 10u);
    EXPECT_EQ(0, std::memcmp(dest.data(), data.data() + 99990, 10));

    const size_t before = buf->requests();
    EXPECT_EQ(r.read(dest), 0u); // at the end: no request
    EXPECT_EQ(buf->requests(), before);
}

TEST_F(CallbackStreams, ReaderFailuresLeaveThePositionAlone) {
    auto buf = host.read_buffer(kiln::memory_source(pattern(100)));
    CallbackReader r = reader_over(*buf);
    std::vector<uint8_t> dest(10);
    ASSERT_EQ(r.read(dest), 10u);

    buf->set_mode(kiln::ServeMode::Fail);
    auto n = r.read(dest);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message, "host read failed");
    EXPECT_EQ(r.position(), 10u);

    // The cancelled bit fails the read before the interface is asked.
    buf->set_mode(kiln::ServeMode::Serve);
    // Neither flag of the fixture is set here: waking alone marks the buffer as cancelled, and
    // that is enough to fail the read.
    wake_buffer(buf->address(), BufferKind::Read);
    const size_t before = buf->requests();
    n = r.read(dest);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message, "operation cancelled");
    EXPECT_EQ(buf->requests(), before);
    EXPECT_EQ(r.position(), 10u);
}

TEST_F(CallbackStreams, ReaderClampsAnOverstatedDelivery) {
    auto buf = host.read_buffer(kiln::memory_source(pattern(100)));
    buf->set_mode(kiln::ServeMode::OverDeliver); // claims 100,000 bytes more than it placed
    CallbackReader r = reader_over(*buf);
    std::vector<uint8_t> dest(10);
    auto n = r.read(dest);
    ASSERT_TRUE(n);
    // Clamped to the 10 bytes asked for. Believing the claim would report far more than dest holds
    // and push the position past the end of the stream.
    EXPECT_EQ(*n, 10u);
    EXPECT_EQ(r.position(), 10u);
    const auto data = pattern(100);
    EXPECT_TRUE(std::equal(dest.begin(), dest.end(), data.begin()));
}

TEST_F(CallbackStreams, ReaderSeeks) {
    auto buf = host.read_buffer(kiln::memory_source(pattern(10)));
    CallbackReader r = reader_over(*buf);
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // The stream is 10 bytes long, so from_end(5) gives 15 and from_end(-11) gives -1. 1 << 63 is
    // one more than the largest int64_t and counts as negative, while kMax itself is accepted; 5 +
    // kMax no longer fits and has an error of its own.
    struct Case {
        uint64_t from;
        SeekPos pos;
        std::optional<uint64_t> result; // nothing: fails
        const char* error;
    } cases[] = {
        {0, SeekPos::from_end(-1), 9, ""},
        {0, SeekPos::from_end(5), 15, ""}, // past the end is accepted
        {5, SeekPos::from_current(-20), std::nullopt, "seek to negative position"},
        {5, SeekPos::from_current(-5), 0, ""},
        {0, SeekPos::from_end(-11), std::nullopt, "seek to negative position"},
        {0, SeekPos::at(uint64_t{1} << 63), std::nullopt, "seek to negative position"},
        {0, SeekPos::at(static_cast<uint64_t>(kMax)), static_cast<uint64_t>(kMax), ""},
        {5, SeekPos::from_current(kMax), std::nullopt, "seek position overflows"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(r.seek(SeekPos::at(c.from)), c.from);
        auto got = r.seek(c.pos);
        if (c.result) {
            EXPECT_EQ(got, *c.result) << c.from;
        } else {
            ASSERT_FALSE(got) << c.from;
            EXPECT_EQ(got.error().message, c.error);
            EXPECT_EQ(got.error().kind, IoErrorKind::InvalidInput);
            EXPECT_EQ(r.position(), c.from);
        }
    }
    ASSERT_TRUE(r.seek(SeekPos::at(15)));
    std::vector<uint8_t> dest(4);
    EXPECT_EQ(r.read(dest), 0u);
    EXPECT_EQ(r.stream_length(), 10u);
}

TEST_F(CallbackStreams, CancelEndsAReadWaitingOnTheInterface) {
    auto buf = host.read_buffer(kiln::memory_source(pattern(100)));
    buf->set_mode(kiln::ServeMode::Hold);
    CallbackReader r = reader_over(*buf);
    auto pending = std::async(std::launch::async, [&] {
        std::vector<uint8_t> dest(10);
        return r.read(dest);
    });
    // Waits until the request has reached the host. Cancelling earlier could end the read at its
    // first check, and the wait would go untested.
    ASSERT_TRUE(buf->wait_for_requests(1, 10s));
    // What lane_job_cancel does: set the flag, then wake the job's buffers.
    cancelled->store(true);
    wake_buffer(buf->address(), BufferKind::Read);
    auto n = pending.get();
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message, "operation cancelled");
    EXPECT_TRUE(buf->flags() & kFlagCancelled);
}

TEST_F(CallbackStreams, AWaitRechecksTheFlagsWithoutAWake) {
    // Without a wake the wait notices the kill flag when its slice runs out.
    set_notify_wait_slice(20ms);
    auto buf = host.read_buffer(kiln::memory_source(pattern(100)));
    buf->set_mode(kiln::ServeMode::Hold);
    CallbackReader r = reader_over(*buf);
    auto pending = std::async(std::launch::async, [&] {
        std::vector<uint8_t> dest(10);
        return r.read(dest);
    });
    ASSERT_TRUE(buf->wait_for_requests(1, 10s));
    killed->store(true);
    auto n = pending.get();
    // The slice setting outlives the test, so the default is put back as soon as the read has
    // returned and before the checks, where a failed ASSERT would leave the function.
    set_notify_wait_slice(kNotifyWaitSlice);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message, "operation cancelled");
    // The bit is still clear, so it was the kill flag that ended the wait; after a wake, as in the
    // test above, it is set.
    EXPECT_FALSE(buf->flags() & kFlagCancelled);
}

TEST_F(CallbackStreams, WriterHandsOverFullWindowsAndTheRestOnFlush) {
    auto buf = host.write_buffer();
    auto w = writer_over(*buf);
    const auto data = pattern(kWriteWindow + 1);

    ASSERT_TRUE(w->flush()); // nothing pending: no hand-over
    EXPECT_TRUE(buf->handovers().empty());

    ASSERT_EQ(w->write(std::span(data).first(kWriteWindow)), kWriteWindow);
    EXPECT_EQ(buf->handovers(), std::vector<uint64_t>{kWriteWindow});
    ASSERT_EQ(w->write(std::span(data).last(1)), 1u);
    EXPECT_EQ(w->pending(), 1u);
    EXPECT_EQ(buf->handovers().size(), 1u);
    EXPECT_EQ(w->seek(SeekPos::from_current(0)), kWriteWindow + 1);

    ASSERT_TRUE(w->flush());
    EXPECT_EQ(buf->handovers(), (std::vector<uint64_t>{kWriteWindow, 1}));
    EXPECT_EQ(buf->contents(), data);
}

TEST_F(CallbackStreams, DroppingAWriterHandsOverWhatIsPending) {
    auto buf = host.write_buffer();
    auto w = writer_over(*buf);
    ASSERT_EQ(w->write(pattern(1000)), 1000u);
    EXPECT_EQ(w->seek(SeekPos::from_current(0)), 1000u);
    EXPECT_TRUE(buf->handovers().empty());
    w.reset();
    EXPECT_EQ(buf->handovers(), std::vector<uint64_t>{1000});
    EXPECT_EQ(buf->contents(), pattern(1000));
}

TEST_F(CallbackStreams, WriterServesOnlyThePositionQuery) {
    auto buf = host.write_buffer();
    auto w = writer_over(*buf);
    // at(0) and from_end(0) name the very position the empty writer is at and are refused all the
    // same: only from_current(0) is taken as the query.
    for (SeekPos p : {SeekPos::at(0), SeekPos::from_end(0), SeekPos::from_current(1)}) {
        auto r = w->seek(p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message,
                  "CallbackWriter only supports stream_position (SeekFrom::Current(0))");
    }
    EXPECT_EQ(w->seek(SeekPos::from_current(0)), 0u);
}

TEST_F(CallbackStreams, WriterFailures) {
    auto buf = host.write_buffer();
    auto w = writer_over(*buf);
    ASSERT_EQ(w->write(pattern(10)), 10u);
    buf->set_mode(kiln::ServeMode::Fail);
    auto r = w->flush();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "host write failed");
    // The failed window is dropped, not kept for another try, so the next write starts from an
    // empty one.
    EXPECT_EQ(w->pending(), 0u);

    // Consumed and failed together: the hand-over succeeded.
    buf->set_mode(kiln::ServeMode::Hold);
    ASSERT_EQ(w->write(pattern(10)), 10u);
    // Under Hold the host gives no answer, so the flush blocks; it runs on a thread of its own
    // while the test plays the interface.
    auto flushed = std::async(std::launch::async, [&] { return w->flush(); });
    void* mem = buf->address();
    auto* write_flags = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(mem) + kWriteFlags);
    // The flush clears the last answer (Failed, from the flush above) and raises Ready when it
    // hands the window over: answer only after that, however late a loaded machine starts the
    // flushing thread.
    const auto handed_over = [&] {
        const uint32_t f = __atomic_load_n(write_flags, __ATOMIC_ACQUIRE);
        return (f & kFlagReady) && !(f & kFlagFailed);
    };
    while (!handed_over()) std::this_thread::sleep_for(1ms);
    __atomic_fetch_or(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(mem) + kWriteFlags),
                      kFlagConsumed | kFlagFailed, __ATOMIC_RELEASE);
    // Signalled after the flags are set, since the woken flush looks at them to learn the outcome.
    channel_signal_write(mem);
    EXPECT_TRUE(flushed.get());

    // Once cancelled, writes fail at once and pending bytes are dropped.
    buf->set_mode(kiln::ServeMode::Serve);
    cancelled->store(true);
    auto n = w->write(pattern(10));
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message, "operation cancelled");
    EXPECT_EQ(w->write({}), 0u);
}

// Raw buffers, to play a faulty interface.
struct RawBuffer {
    void* mem;
    // calloc leaves the notify word 0, which means no pair until an init call stores one.
    explicit RawBuffer(size_t size) : mem(std::calloc(1, size)) {}
    ~RawBuffer() { std::free(mem); }
};

TEST(SharedBuffers, OnlyPairsTheEngineHoldsAreUsed) {
    // Plain numbers, not the constants, so a changed layout is noticed: 65696 is the 65536-byte
    // window and 160 bytes besides.
    EXPECT_EQ(channel_read_buffer_size(), 65696u);
    EXPECT_EQ(channel_write_buffer_size(), 262288u);

    RawBuffer b(kReadBufferSize);
    channel_init_read(b.mem);
    ASSERT_NE(load_u64(b.mem, kReadNotify), 0u);
    channel_signal_read(b.mem);
    channel_destroy_read(b.mem);
    EXPECT_EQ(load_u64(b.mem, kReadNotify), 0u);
    channel_destroy_read(b.mem); // a second destroy does nothing
    channel_signal_read(b.mem);  // nor does a signal without a pair

    // An address the engine never handed out is never followed.
    int decoy = 0;
    store_u64(b.mem, kReadNotify, reinterpret_cast<uintptr_t>(&decoy));
    channel_signal_read(b.mem);
    channel_destroy_read(b.mem);
    EXPECT_EQ(load_u64(b.mem, kReadNotify), 0u);
    store_u64(b.mem, kReadNotify, reinterpret_cast<uintptr_t>(&decoy));
    auto killed = std::make_shared<std::atomic<bool>>(false);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // Static, so that the lambda needs no capture and can convert to a plain function pointer.
    static bool called = false;
    CallbackReader r([] { called = true; }, killed, cancelled, b.mem, 100);
    std::vector<uint8_t> dest(10);
    auto n = r.read(dest);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message, "host read failed");
    EXPECT_FALSE(called);
    EXPECT_EQ(decoy, 0);
}

} // namespace
