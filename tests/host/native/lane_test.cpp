/*
 * Runs real lanes against a table of small test operations and checks the answers that come back
 * through a test host. A test spawns a lane, submits encoded requests with a job id, and waits on
 * the returned port for the answer, while cancels and kills come from the test's thread. Tests
 * that need a job to be running at a known moment give it a stream in Hold mode and wait until the
 * stream has been asked for data. Lane ids and the count of live lanes are shared by the whole
 * process, so tests compare ids with each other and wait for earlier lanes to end before they
 * count.
 */
#include "host/native/lane_table.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "host/host.hpp"
#include "host/native/shared_buffer.hpp"
#include "support/static_engine.hpp"

namespace {

using namespace pdf_kiln;
using namespace pdf_kiln::host;
using namespace pdf_kiln::host::native;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Raised on lane threads and read on the test's thread, hence atomic. Tests set it to zero before
// the jobs they count can run, as it keeps its value from one test to the next.
std::atomic<int> g_counted_runs{0};

Bytes answer_i32(std::string_view key, int32_t v) {
    ResponseWriter w;
    w.put_i32(key, v);
    return std::move(w).finish();
}

// Operations of a test lane.
Bytes op_panic(HandlerContext&) {
    // Stands for a failure inside an operation: the exception leaves the handler, and the lane has
    // to turn it into an answer.
    throw std::runtime_error("broken invariant");
}
Bytes op_make(HandlerContext& ctx) {
    // The id comes from the lane's own state, so the first one on each lane is 1, and the builder
    // stays there for later jobs to count.
    const uint32_t id = ctx.state.take_handle();
    ctx.state.builders.emplace(id, DocumentBuilder{});
    return answer_i32("handleId", static_cast<int32_t>(id));
}
Bytes op_count(HandlerContext& ctx) {
    return answer_i32("builders", static_cast<int32_t>(ctx.state.builders.size()));
}
Bytes op_counted(HandlerContext&) {
    ++g_counted_runs;
    return ResponseWriter().finish();
}
// Reads the first stream to its end and answers how many streams there were and the bytes.
Bytes op_read(HandlerContext& ctx) {
    if (ctx.readers.empty()) return encode_error_response("no reader");
    Bytes all, chunk(4096);
    for (;;) {
        // Blocks while the stream is held, which is how tests keep a lane busy. Zero bytes mean
        // the end of the stream, and a failed read ends the operation with an error answer.
        auto n = ctx.readers[0]->read(chunk);
        if (!n) return encode_error_response("IO error: " + n.error().message);
        if (*n == 0) break;
        all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(*n));
    }
    ResponseWriter w;
    w.put_i32("readers", static_cast<int32_t>(ctx.readers.size()));
    w.put_bytes("data", all);
    return std::move(w).finish();
}
// Writes "count" bytes to the first writer and leaves them pending.
Bytes op_write(HandlerContext& ctx) {
    const auto n = ctx.request.reader().get_i32("count").value_or(0);
    Bytes data(static_cast<size_t>(n), 'w');
    // Nothing is flushed here, so whatever reaches the host's buffer was handed over by the lane
    // after the handler returned. A job without a writer makes at() throw.
    if (auto r = ctx.writers.at(0)->write(data); !r)
        return encode_error_response(r.error().message);
    return ResponseWriter().finish();
}
// Cancels its own job after doing its work.
Bytes op_cancel_self(HandlerContext& ctx) {
    const auto f = ctx.request.reader();
    // Both fields must be in the request, as they are read without a check, and "job" must be the
    // id the job itself was submitted under.
    lane_job_cancel(static_cast<uint64_t>(*f.get_i64("lane")),
                    static_cast<uint64_t>(*f.get_i64("job")));
    return answer_i32("done", 1);
}
Bytes op_thread_name(HandlerContext&) {
    // Larger than the 16 bytes Linux allows for a thread name with its terminator, so the name
    // read back is not cut here.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    ResponseWriter w;
    w.put_str("name", name);
    return std::move(w).finish();
}

constexpr std::array<Operation, 9> kTestOps{{
    {"panic", op_panic},
    {"make", op_make},
    {"count", op_count},
    {"counted", op_counted},
    {"read", op_read},
    {"write", op_write},
    {"cancelSelf", op_cancel_self},
    {"threadName", op_thread_name},
    {"open", op_counted}, // the first match wins: a later entry of the same name is never used
}};

// One byte of value 2, not two bytes, because the braces pick the initializer list. Tests compare
// it with the raw answer, before any decoding.
const Bytes kCancelled{2};

// Gives each test its own host and kills the lanes it spawned. TearDown runs before the members
// are destroyed, so the kills are sent while the host still exists.
class Lanes : public ::testing::Test {
protected:
    kiln::Host host{kiln_test::static_engine_api()};
    std::vector<uint64_t> lanes;

    // Lanes have to be spawned through this for TearDown to kill them. A test may kill one earlier
    // itself, since a second kill does nothing.
    uint64_t spawn() {
        lanes.push_back(spawn_lane(kTestOps));
        return lanes.back();
    }
    void TearDown() override {
        for (uint64_t id : lanes) lane_kill(id);
    }
    // Submits one job and blocks until it is answered. Tests that must act while a job is running
    // or queued use host.submit and host.wait instead.
    std::expected<kiln::Answer, std::string>
    call(uint64_t lane, const kiln::Request& r, std::span<const kiln::ReaderArg> readers = {},
         std::span<kiln::WriteBuffer* const> writers = {}) {
        return host.call(lane, r, readers, writers);
    }
    static std::vector<uint8_t> bytes_of(size_t n) {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
        return b;
    }
};

// Until the lane threads of earlier tests in this process have ended.
bool wait_for_live(uint64_t n, std::chrono::seconds limit = 20s) {
    // The count falls only when a thread has really ended, some time after its kill, so it is
    // polled. After the limit the result is false, and the test fails rather than hangs.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (lane_live_count() != n) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST_F(Lanes, IdsCountUpAndAreNeverReused) {
    const uint64_t a = spawn();
    const uint64_t b = spawn();
    EXPECT_GE(a, 1u);
    EXPECT_EQ(b, a + 1);
    lane_kill(a);
    // The killed lane's id is not given out again: with a = 5 and b = 6, the third lane is 7.
    EXPECT_EQ(spawn(), b + 1);
}

TEST_F(Lanes, JobsForMissingOrKilledLanesAreAnsweredCancelled) {
    const Bytes req = kiln::Request("counted").bytes();
    EXPECT_EQ(host.wait(host.submit(0, 1, req)), kCancelled); // id 0 is never given out
    const uint64_t lane = spawn();
    lane_kill(lane);
    EXPECT_EQ(host.wait(host.submit(lane, 2, req)), kCancelled);
    lane_kill(lane); // a second kill finds nothing
}

// Malformed requests and unknown names still get a well-formed answer that decodes to an error.
// "Counted" differs from the table's "counted" only in its first letter, so names are matched with
// regard to case.
TEST_F(Lanes, RequestsThatCannotRunGetTheirMessages) {
    const uint64_t lane = spawn();
    struct Case {
        Bytes request;
        std::string message;
    } cases[] = {
        {{0}, "parse error: unexpected end of data"},
        {{1, 0xFF, 0, 0}, "parse error: invalid utf8"},
        {kiln::Request("Counted").bytes(), "unknown op: Counted"},
        {kiln::Request("").bytes(), "unknown op: "},
    };
    for (const auto& c : cases) {
        auto a = kiln::decode_answer(host.wait(host.submit(lane, 1, c.request)));
        ASSERT_TRUE(a) << a.error();
        EXPECT_FALSE(a->ok());
        EXPECT_EQ(a->message, c.message);
    }
    // A negative length is refused, not read as a huge one.
    const int64_t port = host.new_port();
    const uint8_t request[] = {0};
    // Calls the export directly, because a request passed to host.submit as a byte vector can't
    // have a negative length.
    lane_submit(lane, 9, request, -1, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                port);
    auto a = kiln::decode_answer(host.wait(port));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->message, "invalid job: negative length or count");
}

// The builder made before the panic is still counted afterwards and the next handle is 2, so the
// lane keeps both its thread of work and its state.
TEST_F(Lanes, APanicEndsOnlyItsJob) {
    const uint64_t lane = spawn();
    ASSERT_EQ(call(lane, kiln::Request("make"))->i32("handleId"), 1);
    auto a = call(lane, kiln::Request("panic"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->message, "internal error: engine operation panicked");
    EXPECT_EQ(call(lane, kiln::Request("count"))->i32("builders"), 1);
    EXPECT_EQ(call(lane, kiln::Request("make"))->i32("handleId"), 2);
}

TEST_F(Lanes, HandleIdsArePerLane) {
    const uint64_t one = spawn();
    const uint64_t two = spawn();
    EXPECT_EQ(call(one, kiln::Request("make"))->i32("handleId"), 1);
    EXPECT_EQ(call(one, kiln::Request("make"))->i32("handleId"), 2);
    EXPECT_EQ(call(two, kiln::Request("make"))->i32("handleId"), 1);
}

TEST_F(Lanes, ReaderSlotsWithoutAStreamAreLeftOut) {
    const uint64_t lane = spawn();
    auto empty = host.read_buffer(kiln::memory_source(bytes_of(1)));
    auto ten = host.read_buffer(kiln::memory_source(bytes_of(10)));
    // The first slot has a length of 0 and is dropped; the second has none given and stays. The
    // handler therefore finds the ten-byte stream at index 0 and counts one reader.
    const kiln::ReaderArg readers[] = {{empty.get(), false, 0}, {ten.get(), false, std::nullopt}};
    auto a = call(lane, kiln::Request("read"), readers);
    ASSERT_TRUE(a && a->ok()) << (a ? a->message : a.error());
    EXPECT_EQ(a->i32("readers"), 1);
    EXPECT_EQ(std::get<std::vector<uint8_t>>(a->get("data")->v), bytes_of(10));
}

TEST_F(Lanes, PendingWritesReachTheInterfaceBeforeTheAnswer) {
    const uint64_t lane = spawn();
    auto out = host.write_buffer();
    kiln::WriteBuffer* writers[] = {out.get()};
    auto a = call(lane, kiln::Request("write").i32("count", 10), {}, writers);
    ASSERT_TRUE(a && a->ok());
    // A single handover of 10, already visible when the call returns: the flush comes before the
    // answer.
    EXPECT_EQ(out->handovers(), std::vector<uint64_t>{10});
}

TEST_F(Lanes, CancelEndsARunningJobAndSkipsAQueuedOne) {
    const uint64_t lane = spawn();
    auto held = host.read_buffer(kiln::memory_source(bytes_of(100)));
    held->set_mode(kiln::ServeMode::Hold);
    const kiln::ReaderArg readers[] = {{held.get(), false, std::nullopt}};
    const int64_t running = host.submit(lane, 1, kiln::Request("read").bytes(), readers);
    const int64_t queued = host.submit(lane, 2, kiln::Request("counted").bytes());
    // Makes sure that job 1 is inside its read. Without this, the cancels below could arrive
    // before it had started.
    ASSERT_TRUE(held->wait_for_requests(1, 10s));

    g_counted_runs = 0;
    lane_job_cancel(lane, 2);
    lane_job_cancel(lane, 77); // a job the lane never saw: nothing happens
    // Neither cancel so far was meant for job 1, so it must still be waiting on its stream.
    EXPECT_FALSE(host.wait_for(running, 50ms));
    lane_job_cancel(lane, 1);
    EXPECT_EQ(host.wait(running), kCancelled);
    EXPECT_EQ(host.wait(queued), kCancelled);
    // Shows that the queued operation was skipped, not run and then answered as cancelled.
    EXPECT_EQ(g_counted_runs, 0);
    EXPECT_TRUE(held->flags() & kFlagCancelled);
    // The lane goes on.
    EXPECT_TRUE(call(lane, kiln::Request("counted"))->ok());
    EXPECT_EQ(g_counted_runs, 1);
}

// The operation cancels job 5 from inside job 5 and then returns a normal answer, which the lane
// must replace with the cancelled one.
TEST_F(Lanes, ACancelAfterTheHandlerReturnedStillWins) {
    const uint64_t lane = spawn();
    const int64_t port = host.submit(
        lane, 5,
        kiln::Request("cancelSelf").i64("lane", static_cast<int64_t>(lane)).i64("job", 5).bytes());
    EXPECT_EQ(host.wait(port), kCancelled);
}

TEST_F(Lanes, CancellingAReusedJobIdReachesTheNewerJob) {
    const uint64_t lane = spawn();
    auto held = host.read_buffer(kiln::memory_source(bytes_of(100)));
    held->set_mode(kiln::ServeMode::Hold);
    const kiln::ReaderArg readers[] = {{held.get(), false, std::nullopt}};
    // Keeps the lane busy so that both jobs with id 3 are still queued when the cancel arrives.
    const int64_t blocker = host.submit(lane, 1, kiln::Request("read").bytes(), readers);
    ASSERT_TRUE(held->wait_for_requests(1, 10s));
    g_counted_runs = 0;
    const int64_t older = host.submit(lane, 3, kiln::Request("counted").bytes());
    const int64_t newer = host.submit(lane, 3, kiln::Request("counted").bytes());
    lane_job_cancel(lane, 3); // the id's entry now belongs to the newer job
    held->set_mode(kiln::ServeMode::Serve);
    EXPECT_TRUE(kiln::decode_answer(host.wait(blocker))->ok());
    EXPECT_TRUE(kiln::decode_answer(host.wait(older))->ok());
    EXPECT_EQ(host.wait(newer), kCancelled);
    // Only the older job ran; the newer one was skipped before its operation started.
    EXPECT_EQ(g_counted_runs, 1);
}

TEST_F(Lanes, KillAnswersTheRunningAndQueuedJobsAndEveryLaterOne) {
    const uint64_t lane = spawn();
    auto held = host.read_buffer(kiln::memory_source(bytes_of(100)));
    held->set_mode(kiln::ServeMode::Hold);
    const kiln::ReaderArg readers[] = {{held.get(), false, std::nullopt}};
    const int64_t running = host.submit(lane, 1, kiln::Request("read").bytes(), readers);
    ASSERT_TRUE(held->wait_for_requests(1, 10s));
    g_counted_runs = 0;
    const int64_t queued1 = host.submit(lane, 2, kiln::Request("counted").bytes());
    const int64_t queued2 = host.submit(lane, 3, kiln::Request("counted").bytes());
    lane_kill(lane);
    EXPECT_EQ(host.wait(running), kCancelled);
    EXPECT_EQ(host.wait(queued1), kCancelled);
    EXPECT_EQ(host.wait(queued2), kCancelled);
    EXPECT_EQ(g_counted_runs, 0);
    // The lane is gone by now, so this job is answered at submission's end of things, without a
    // thread to run it.
    EXPECT_EQ(host.wait(host.submit(lane, 4, kiln::Request("counted").bytes())), kCancelled);
}

TEST_F(Lanes, KeptReaderBuffersStayRegisteredUntilReleased) {
    const uint64_t lane = spawn();
    auto kept = host.read_buffer(kiln::memory_source(bytes_of(10)));
    auto released = host.read_buffer(kiln::memory_source(bytes_of(10)));
    // The second value asks the lane to keep the buffer registered after the job has ended.
    const kiln::ReaderArg keep_both[] = {{kept.get(), true, std::nullopt},
                                         {released.get(), true, std::nullopt}};
    ASSERT_TRUE(call(lane, kiln::Request("counted"), keep_both)->ok());
    lane_channel_release(lane, released->address());
    lane_channel_release(lane, released->address()); // not registered any more: nothing
    lane_channel_release(0, kept->address());        // no such lane: nothing

    // A later job's cancel reaches the kept buffer that it borrows, not the released one.
    auto held = host.read_buffer(kiln::memory_source(bytes_of(100)));
    held->set_mode(kiln::ServeMode::Hold);
    const kiln::ReaderArg readers[] = {{held.get(), false, std::nullopt}};
    const int64_t port = host.submit(lane, 8, kiln::Request("read").bytes(), readers);
    ASSERT_TRUE(held->wait_for_requests(1, 10s));
    lane_job_cancel(lane, 8);
    EXPECT_EQ(host.wait(port), kCancelled);
    // Job 8 was given only the held stream, yet its cancel also marks the buffer the lane has kept
    // from the earlier job.
    EXPECT_TRUE(kept->flags() & kFlagCancelled);
    EXPECT_FALSE(released->flags() & kFlagCancelled);
    // Ends the registration before the local buffer goes out of scope, as the lane itself lives
    // until TearDown.
    lane_channel_release(lane, kept->address());
}

TEST_F(Lanes, ThreadsAreNamedAfterTheirLane) {
    EXPECT_EQ(lane_thread_name(7), "pdf-lane-7");
    // Linux keeps at most 15 characters of a thread name. The prefix takes 9, which leaves room
    // for six digits, so the 7 of 1234567 is cut.
    EXPECT_EQ(lane_thread_name(1234567), "pdf-lane-123456");
    const uint64_t lane = spawn();
    EXPECT_EQ(call(lane, kiln::Request("threadName"))->str("name"), lane_thread_name(lane));
}

TEST_F(Lanes, EveryPostedBufferIsFinalisedOnce) {
    const uint64_t lane = spawn();
    // Compares with a starting count, so only the five answers below matter, one finalised buffer
    // for each.
    const size_t before = host.finalised();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(call(lane, kiln::Request("counted")));
    EXPECT_EQ(host.finalised(), before + 5);
}

TEST_F(Lanes, AnswersThatAreNotPostedAreFreedByTheEngine) {
    // Leak checking at exit covers the engine's side; here the jobs must still run.
    const uint64_t lane = spawn();
    g_counted_runs = 0;
    host.refuse_posts(true);
    for (uint64_t i = 0; i < 3; ++i) host.submit(lane, i, kiln::Request("counted").bytes());
    // Some of the first three jobs may still be queued when the callback is taken away. Whether
    // they meet the refusal or the missing callback, their answers are not posted.
    pdf_kiln_register_post_cobject(nullptr);
    for (uint64_t i = 0; i < 3; ++i) host.submit(lane, i, kiln::Request("counted").bytes());
    const auto until = std::chrono::steady_clock::now() + 10s;
    // No port will ever get an answer here, so the counter is the only sign that the jobs have
    // run.
    while (g_counted_runs < 6 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(g_counted_runs, 6);
    EXPECT_EQ(host.received(), 0u);
}

TEST_F(Lanes, At128RunningLanesTheNextOneWaitsForAThread) {
    // Threads of lanes killed in earlier tests may still be ending, and they would take up some of
    // the 128 places.
    ASSERT_TRUE(wait_for_live(0)) << "lanes of earlier tests still running";
    std::vector<uint64_t> running;
    for (uint64_t i = 0; i < kMaxLanesGlobal; ++i) running.push_back(spawn());
    EXPECT_EQ(lane_live_count(), kMaxLanesGlobal);

    const uint64_t waiting = spawn();
    EXPECT_EQ(waiting, running.back() + 1);
    // A waiting lane already has its id and accepts jobs, but it isn't counted until it gets a
    // thread.
    EXPECT_EQ(lane_live_count(), kMaxLanesGlobal);
    const int64_t port = host.submit(waiting, 1, kiln::Request("make").bytes());
    EXPECT_FALSE(host.wait_for(port, 100ms)); // accepted, not started

    // A killed lane still in the queue is discarded when its turn comes; the one behind it
    // starts instead.
    const uint64_t doomed = spawn();
    const uint64_t next = spawn();
    const int64_t doomed_port = host.submit(doomed, 1, kiln::Request("make").bytes());
    const int64_t next_port = host.submit(next, 1, kiln::Request("make").bytes());
    lane_kill(doomed);

    // Frees one place, which goes to the lane that has waited longest. The count is therefore back
    // at the limit once that lane has answered.
    lane_kill(running[0]);
    auto a = kiln::decode_answer(host.wait(port));
    ASSERT_TRUE(a && a->ok());
    EXPECT_EQ(a->i32("handleId"), 1);
    EXPECT_EQ(lane_live_count(), kMaxLanesGlobal);

    // The next place would be the doomed lane's turn. Its job is answered as cancelled, and the
    // same place starts the lane behind it.
    lane_kill(running[1]);
    EXPECT_EQ(host.wait(doomed_port), kCancelled);
    EXPECT_TRUE(kiln::decode_answer(host.wait(next_port))->ok());
    EXPECT_EQ(lane_live_count(), kMaxLanesGlobal);

    // With nobody waiting, an ending lane lowers the count.
    lane_kill(running[2]);
    EXPECT_TRUE(wait_for_live(kMaxLanesGlobal - 1));
    // Also covers the lanes killed above, for which this does nothing. Waiting for zero then
    // leaves no threads behind for later tests.
    for (uint64_t id : lanes) lane_kill(id);
    EXPECT_TRUE(wait_for_live(0));
}

} // namespace
