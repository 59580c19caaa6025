/*
 * Runs numbered lanes, each a detached thread that takes jobs from its own queue, and exposes them
 * to the interface through C exports. A spawned lane enters the lane table at once, but gets a
 * thread only while fewer than `kMaxLanesGlobal` are running; otherwise it waits in the gate's
 * queue until an ending thread hands its slot on. Submitting records the job's cancel flag in the
 * lane and then sends the job through the channel; a job that can't be delivered is answered as
 * cancelled on its port. Cancel and kill first set a flag and then wake the registered buffers, so
 * a woken stream finds the reason.
 */
#include "host/native/lane_table.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "host/dispatch.hpp"
#include "host/native/lane_heap.hpp"
#include "log.hpp"
#include "util/no_destroy.hpp"

namespace pdf_kiln::host::native {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::host::native::lane_table";

// Holds the lanes that can still be reached by id. `kill_lane` takes a lane out while its thread
// may still be running, so the size of this map is not the number of live threads.
struct LaneTable {
    std::mutex mutex;
    std::unordered_map<uint64_t, std::shared_ptr<Lane>> lanes;
};

// All that is needed to start the lane later. The receiver travels with it, so jobs submitted
// before the thread exists simply collect in the queue.
struct PendingLane {
    uint64_t id;
    JobReceiver receiver;
    std::shared_ptr<Lane> lane;
};

// The running-thread count and the lanes waiting for a thread, first in first out.
struct LaneGate {
    std::mutex mutex;
    uint64_t live = 0;
    std::deque<PendingLane> waiting;
};

// A function-local static is built on first use, and C++ makes that first use thread-safe, so
// exports may arrive on different threads without a setup call.
LaneTable& lane_table() {
    static util::NoDestroy<LaneTable> t;
    return t.get();
}

LaneGate& lane_gate() {
    static util::NoDestroy<LaneGate> g;
    return g.get();
}

// Starts at 1 because 0 is what `lane_spawn` returns on failure. Relaxed order is enough: only
// uniqueness matters here, and the table mutex publishes the lane itself.
std::atomic<uint64_t> g_next_lane_id{1};

// Returns a shared owner, so the caller can go on using the lane after the table lock is released,
// even if `kill_lane` removes it meanwhile.
std::shared_ptr<Lane> find_lane(uint64_t id) {
    LaneTable& t = lane_table();
    std::lock_guard lock(t.mutex);
    auto it = t.lanes.find(id);
    return it == t.lanes.end() ? nullptr : it->second;
}

void on_lane_exit();

struct ThreadStart {
    uint64_t id;
    JobReceiver receiver;
    std::shared_ptr<Lane> lane;
};

// Entry point of a lane thread. It owns the `ThreadStart` from its first line, runs the lane loop,
// answers whatever is left in the queue and finally gives up its slot. Exceptions from the loop
// are caught here because one leaving a thread's start function would end the process.
void* lane_thread_main(void* arg) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
    const std::string name = lane_thread_name(start->id);
    pthread_setname_np(pthread_self(), name.c_str());
    advise_lane_heap();
    try {
        run_lane(start->receiver, start->lane);
    } catch (const std::exception& e) {
        log::error(kTarget, "lane {} ended by a failure outside any job: {}", start->id, e.what());
    } catch (...) {
        log::error(kTarget, "lane {} ended by a failure outside any job", start->id);
    }
    // Only a lane loop that ended by a failure leaves jobs behind; each still gets its answer,
    // and every later submission is refused because the receiver is closed.
    try {
        // Closing and emptying the queue is one step under its mutex. A submission racing with
        // this either lands in the returned jobs or gets its job back from `send`, so it is
        // answered by one side and not by both.
        for (LaneJob& job : start->receiver.close()) {
            remove_job(*start->lane, job.job_id);
            post_cancelled(job.port);
        }
    } catch (...) {
    }
    // Drops this thread's share of the lane and its receiver before the slot is passed on, because
    // `on_lane_exit` may start the next lane straight away.
    start.reset();
    on_lane_exit();
    return nullptr;
}

// Takes the error number as an argument because the pthread calls return it instead of setting
// `errno`. The lane is already counted and listed by now, and the process ends instead of undoing
// that.
[[noreturn]] void fatal_spawn(int err) {
    std::fprintf(stderr,
                 "failed to spawn lane thread (under MAX_LANES_GLOBAL — OS misconfigured?): %s\n",
                 std::strerror(err));
    std::abort();
}

// Called with the gate held, so `live` and the thread count never disagree.
void start_lane_thread(uint64_t id, JobReceiver receiver, std::shared_ptr<Lane> lane) {
    // The start data lives on the heap because the new thread may read it after this function has
    // returned. The `unique_ptr` keeps it until `pthread_create` has succeeded.
    auto start =
        std::make_unique<ThreadStart>(ThreadStart{id, std::move(receiver), std::move(lane)});
    pthread_attr_t attr;
    if (int err = pthread_attr_init(&attr)) fatal_spawn(err);
    pthread_attr_setstacksize(&attr, kLaneStackSize);
    // Nobody joins lane threads; a detached thread frees its own resources when it ends.
    // `on_lane_exit` is therefore the only notice that one is finishing.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    // The new thread can run, and even free the start data, before this call returns, so `start`
    // must not be read afterwards. If it ends that quickly, `on_lane_exit` blocks on the gate
    // until the caller lets go of it.
    const int err = pthread_create(&thread, &attr, lane_thread_main, start.get());
    pthread_attr_destroy(&attr);
    if (err) fatal_spawn(err);
    (void)start.release(); // the thread owns it now
}

// Answers every job a killed, never-started lane still holds.
void discard_waiting_lane(PendingLane& pending) {
    for (LaneJob& job : pending.receiver.close()) post_cancelled(job.port);
    std::lock_guard lock(pending.lane->jobs_mutex);
    pending.lane->jobs.clear();
}

// Passes the ending thread's slot to the first waiting lane that has not been killed. With A
// (killed) and B waiting, A's jobs are answered as cancelled, B gets a thread and `live` keeps its
// value. Only when no lane is left to start does `live` drop, for example from 128 to 127.
void on_lane_exit() {
    LaneGate& g = lane_gate();
    std::lock_guard lock(g.mutex);
    while (!g.waiting.empty()) {
        PendingLane next = std::move(g.waiting.front());
        g.waiting.pop_front();
        // Pairs with the release store in `kill_lane`. A lane killed while waiting stays in the
        // queue until this loop reaches it, and its queued jobs are answered at that point.
        if (!next.lane->kill->load(std::memory_order_acquire)) {
            // One thread ends and another starts: `live` stays as it is.
            start_lane_thread(next.id, std::move(next.receiver), std::move(next.lane));
            return;
        }
        discard_waiting_lane(next);
    }
    --g.live;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Job channel

JobSender::JobSender(std::shared_ptr<JobQueue> q) : q_(std::move(q)) {
    std::lock_guard lock(q_->mutex);
    ++q_->senders;
}

JobSender::JobSender(const JobSender& o) : q_(o.q_) {
    std::lock_guard lock(q_->mutex);
    ++q_->senders;
}

JobSender::~JobSender() {
    if (!q_) return; // moved from
    bool last = false;
    {
        std::lock_guard lock(q_->mutex);
        last = --q_->senders == 0;
    }
    // The last sender wakes the receiver so that it can notice the end of input; without this an
    // idle lane would sleep on. The bump can come after the unlock because `q_` still keeps the
    // queue alive.
    if (last) q_->arrivals.bump();
}

// The check for an open receiver and the push share one lock, so no job can slip into the queue
// after `close` has emptied it.
std::optional<LaneJob> JobSender::send(LaneJob job) {
    {
        std::lock_guard lock(q_->mutex);
        if (!q_->receiver_open) return job;
        q_->jobs.push_back(std::move(job));
    }
    // Outside the lock, so the woken receiver does not run straight into it.
    q_->arrivals.bump();
    return std::nullopt;
}

JobReceiver::~JobReceiver() {
    // A moved-from receiver has no queue to close. Closing twice is harmless: the second call
    // finds the queue already empty.
    if (q_) close();
}

// Looks for a job before it looks at the sender count, so jobs queued before the last sender left
// are still delivered. If neither check returns, it waits for the counter to move past the ticket
// and starts over. `first` is true only for the first wait of a call.
std::optional<LaneJob> JobReceiver::recv() {
    for (bool first = true;; first = false) {
        uint32_t ticket = 0;
        {
            std::lock_guard lock(q_->mutex);
            if (!q_->jobs.empty()) {
                LaneJob job = std::move(q_->jobs.front());
                q_->jobs.pop_front();
                return job;
            }
            if (q_->senders == 0) return std::nullopt;
            // Read under the lock: a send after this point changes the counter.
            ticket = q_->arrivals.ticket();
        }
        // The interface usually sends the next job right after it took the last answer, so
        // a lane watches briefly before it sleeps; an idle lane then sleeps until a job comes.
        q_->arrivals.wait(
            ticket, [] { return false; }, first, kWaitForever);
    }
}

std::deque<LaneJob> JobReceiver::close() {
    std::lock_guard lock(q_->mutex);
    q_->receiver_open = false;
    // Leaves an empty queue behind and hands the jobs to the caller, who now has to answer them.
    return std::exchange(q_->jobs, {});
}

std::pair<JobSender, JobReceiver> make_job_channel() {
    auto q = std::make_shared<JobQueue>();
    // The temporary sender raises the count to 1 and is then moved into the pair, so the channel
    // starts with exactly one counted sender.
    return {JobSender(q), JobReceiver(q)};
}

// ---------------------------------------------------------------------------------------------
// Lane operations

std::string lane_thread_name(uint64_t lane_id) {
    std::string name = fmt::format("pdf-lane-{}", lane_id);
    // Linux rejects a longer thread name instead of cutting it. The prefix takes 9 bytes, which
    // leaves room for 6 digits: id 1234567 gives "pdf-lane-123456".
    if (name.size() > 15) name.resize(15);
    return name;
}

// Sender and operations are in place before the lane enters the table, since another thread can
// look it up from then on. The returned id accepts jobs immediately, whether or not a thread has
// started.
uint64_t spawn_lane(OperationTable operations) {
    auto [sender, receiver] = make_job_channel();
    auto lane = std::make_shared<Lane>();
    lane->sender.emplace(std::move(sender));
    lane->operations = operations;

    const uint64_t id = g_next_lane_id.fetch_add(1, std::memory_order_relaxed);
    {
        LaneTable& t = lane_table();
        std::lock_guard lock(t.mutex);
        t.lanes.emplace(id, lane);
    }
    LaneGate& g = lane_gate();
    std::lock_guard lock(g.mutex);
    // With 127 threads live, this lane becomes the 128th and starts; the next one is queued and
    // `live` stays at 128. The check, the increment and the start share the gate lock, so two
    // spawns can't both take the last slot.
    if (g.live < kMaxLanesGlobal) {
        ++g.live;
        start_lane_thread(id, std::move(receiver), std::move(lane));
    } else {
        g.waiting.push_back(PendingLane{id, std::move(receiver), std::move(lane)});
    }
    return id;
}

void remove_job(Lane& lane, uint64_t job_id) {
    std::lock_guard lock(lane.jobs_mutex);
    lane.jobs.erase(job_id);
}

// Delivers the job to the lane, or answers it as cancelled when the lane is unknown, being killed
// or no longer receiving. The last two cases also take back the cancel flag stored here.
void submit_job(uint64_t lane_id, LaneJob job) {
    std::shared_ptr<Lane> lane = find_lane(lane_id);
    if (!lane) {
        post_cancelled(job.port);
        return;
    }
    {
        std::lock_guard lock(lane->jobs_mutex);
        // Registered before sending, so `cancel_job` can reach the job while it is still queued,
        // and the lane can't finish it before its entry exists. A repeated job id replaces the
        // stored flag.
        lane->jobs.insert_or_assign(job.job_id, job.cancel);
    }
    std::optional<JobSender> sender;
    {
        std::lock_guard lock(lane->sender_mutex);
        // The copy counts as a sender of its own, so the lane doesn't see the end of input while
        // this send is under way, even if `kill_lane` drops the lane's sender. It also lets the
        // send run without holding `sender_mutex`.
        if (lane->sender) sender.emplace(*lane->sender);
    }
    // Copied out now because `send` consumes the job, and the refusal path below still needs both
    // values.
    const uint64_t job_id = job.job_id;
    const int64_t port = job.port;
    if (!sender) { // the lane is being killed
        remove_job(*lane, job_id);
        post_cancelled(port);
        return;
    }
    if (sender->send(std::move(job))) { // the lane's thread has ended
        remove_job(*lane, job_id);
        post_cancelled(port);
    }
}

// The lock is held across all the wakes, so `unregister_buffer` can't drop an entry while its
// buffer is being written to.
void wake_all_buffers(Lane& lane) {
    std::lock_guard lock(lane.channels_mutex);
    for (const auto& [buffer, entry] : lane.channels) wake_buffer(buffer, entry.kind);
}

void wake_job_buffers(Lane& lane, uint64_t job_id) {
    std::lock_guard lock(lane.channels_mutex);
    for (const auto& [buffer, entry] : lane.channels)
        if (entry.job_id == job_id) wake_buffer(buffer, entry.kind);
}

void unregister_buffer(Lane& lane, void* buffer) {
    std::lock_guard lock(lane.channels_mutex);
    lane.channels.erase(buffer);
}

// An unknown lane or job id is not an error, since the job may have finished already. The flag is
// stored before the wake: a waiter woken first would find nothing changed and go back to sleep.
void cancel_job(uint64_t lane_id, uint64_t job_id) {
    std::shared_ptr<Lane> lane = find_lane(lane_id);
    if (!lane) return;
    {
        std::lock_guard lock(lane->jobs_mutex);
        auto it = lane->jobs.find(job_id);
        if (it != lane->jobs.end()) it->second->store(true, std::memory_order_release);
    }
    wake_job_buffers(*lane, job_id);
}

// Unlists the lane first, so new submissions fail at the lookup and a second kill returns early.
// It doesn't wait for the thread, which keeps its own share of the lane and its slot until it
// ends.
void kill_lane(uint64_t lane_id) {
    std::shared_ptr<Lane> lane;
    {
        LaneTable& t = lane_table();
        std::lock_guard lock(t.mutex);
        auto it = t.lanes.find(lane_id);
        if (it == t.lanes.end()) return;
        lane = std::move(it->second);
        t.lanes.erase(it);
    }
    lane->kill->store(true, std::memory_order_release);
    wake_all_buffers(*lane);
    std::optional<JobSender> dropped;
    {
        std::lock_guard lock(lane->sender_mutex);
        if (lane->sender) {
            // The move leaves an empty sender behind, so the reset changes no count. Destroying
            // `dropped` then takes the queue mutex and, if it was the last sender, wakes the
            // receiver.
            dropped.emplace(std::move(*lane->sender));
            lane->sender.reset();
        }
    }
    // `dropped` goes out of scope here, outside the sender lock.
}

// Counts threads, not lanes: a killed lane still counts until its thread ends, and a waiting lane
// doesn't count yet.
uint64_t live_lane_count() {
    LaneGate& g = lane_gate();
    std::lock_guard lock(g.mutex);
    return g.live;
}

// Unregister a buffer before freeing its memory, because the wake functions write to the flag word
// of each registered buffer. This takes `channels_mutex` while holding the table mutex, so code
// that holds `channels_mutex` must not ask for the table.
void release_channel(uint64_t lane_id, void* buffer) {
    LaneTable& t = lane_table();
    std::lock_guard lock(t.mutex);
    auto it = t.lanes.find(lane_id);
    if (it == t.lanes.end()) return;
    unregister_buffer(*it->second, buffer);
}

} // namespace pdf_kiln::host::native

// ---------------------------------------------------------------------------------------------
// Exports. None of them lets a failure cross into the interface.

namespace {

using namespace pdf_kiln::host::native;

constexpr std::string_view kExportTarget = "pdf_kiln::host::native::lane_table";
constexpr std::string_view kInvalidJob = "invalid job: negative length or count";

// Copies what the interface passed; nothing when a length or count is negative or an array
// that the counts say is there is missing.
std::optional<LaneJob> copy_job(uint64_t job_id, const uint8_t* request, int32_t request_len,
                                int32_t reader_count, void* const* reader_buffers,
                                const pdf_kiln_channel_callback* reader_callbacks,
                                const int64_t* reader_lengths, const uint8_t* reader_keep,
                                int32_t writer_count, void* const* writer_buffers,
                                const pdf_kiln_channel_callback* writer_callbacks, int64_t port) {
    // Checked before anything is copied, because a negative count would turn into a huge size in
    // the `reserve` calls below.
    if (request_len < 0 || reader_count < 0 || writer_count < 0) return std::nullopt;
    if (request_len > 0 && !request) return std::nullopt;
    if (reader_count > 0 &&
        (!reader_buffers || !reader_callbacks || !reader_lengths || !reader_keep))
        return std::nullopt;
    if (writer_count > 0 && (!writer_buffers || !writer_callbacks)) return std::nullopt;

    LaneJob job;
    // A null request with length 0 gets this far and gives an empty vector. Of the buffers, only
    // the pointers are copied, so they must outlive this call, while the passed arrays need not.
    job.request.assign(request, request + request_len);
    job.readers.reserve(static_cast<size_t>(reader_count));
    for (int32_t i = 0; i < reader_count; ++i)
        job.readers.push_back(ReaderSlot{reader_buffers[i], reader_callbacks[i], reader_lengths[i],
                                         reader_keep[i] != 0});
    job.writers.reserve(static_cast<size_t>(writer_count));
    for (int32_t i = 0; i < writer_count; ++i)
        job.writers.push_back(WriterSlot{writer_buffers[i], writer_callbacks[i]});
    // The same flag is shared with the lane's job map in `submit_job`, which is how a cancel
    // reaches a job already handed over.
    job.cancel = std::make_shared<std::atomic<bool>>(false);
    job.job_id = job_id;
    job.port = port;
    return job;
}

} // namespace

extern "C" {

PDF_KILN_EXPORT uint64_t lane_spawn(void) {
    try {
        return spawn_lane(pdf_kiln::host::engine_operations());
    } catch (const std::exception& e) {
        // Lane id 0 is never given out: jobs submitted to it are answered as cancelled.
        pdf_kiln::log::error(kExportTarget, "lane_spawn failed: {}", e.what());
        return 0;
    }
}

PDF_KILN_EXPORT void lane_submit(uint64_t lane_id, uint64_t job_id, const uint8_t* request,
                                 int32_t request_len, int32_t reader_count,
                                 void* const* reader_buffers,
                                 const pdf_kiln_channel_callback* reader_callbacks,
                                 const int64_t* reader_lengths, const uint8_t* reader_keep,
                                 int32_t writer_count, void* const* writer_buffers,
                                 const pdf_kiln_channel_callback* writer_callbacks, int64_t port) {
    try {
        std::optional<LaneJob> job = copy_job(
            job_id, request, request_len, reader_count, reader_buffers, reader_callbacks,
            reader_lengths, reader_keep, writer_count, writer_buffers, writer_callbacks, port);
        if (!job) {
            // A malformed job gets an error response instead of a cancelled answer, so the
            // interface can tell the two apart.
            pdf_kiln::host::post_answer(port, pdf_kiln::host::encode_error_response(kInvalidJob));
            return;
        }
        submit_job(lane_id, std::move(*job));
    } catch (const std::exception& e) {
        pdf_kiln::log::error(kExportTarget, "lane_submit failed: {}", e.what());
        // Posting can fail as well; that failure is swallowed because an exception must not reach
        // the C caller.
        try {
            pdf_kiln::host::post_cancelled(port);
        } catch (...) {
        }
    }
}

PDF_KILN_EXPORT void lane_job_cancel(uint64_t lane_id, uint64_t job_id) {
    try {
        cancel_job(lane_id, job_id);
    } catch (const std::exception& e) {
        pdf_kiln::log::error(kExportTarget, "lane_job_cancel failed: {}", e.what());
    }
}

PDF_KILN_EXPORT void lane_kill(uint64_t lane_id) {
    try {
        kill_lane(lane_id);
    } catch (const std::exception& e) {
        pdf_kiln::log::error(kExportTarget, "lane_kill failed: {}", e.what());
    }
}

PDF_KILN_EXPORT uint64_t lane_live_count(void) {
    return live_lane_count();
}

PDF_KILN_EXPORT void lane_channel_release(uint64_t lane_id, void* buffer) {
    try {
        release_channel(lane_id, buffer);
    } catch (const std::exception& e) {
        pdf_kiln::log::error(kExportTarget, "lane_channel_release failed: {}", e.what());
    }
}

} // extern "C"
