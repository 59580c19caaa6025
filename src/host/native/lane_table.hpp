// Lanes: the process-wide table of lanes, their job channels, the cap on running lane threads
// with the queue of lanes waiting to start, and the registered shared buffers through which job
// cancellation and lane kill wake a waiting stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "host/native/lane.hpp"
#include "host/native/shared_buffer.hpp"
#include "host/native/wake_word.hpp"
#include "pdf_kiln.h"

namespace pdf_kiln::host::native {

using Flag = std::shared_ptr<std::atomic<bool>>;

inline constexpr uint64_t kMaxLanesGlobal = 128;
inline constexpr size_t kLaneStackSize = 2 * 1024 * 1024;
// The job id of a kept reader buffer that no running job owns.
inline constexpr uint64_t kNoJob = ~uint64_t{0};

struct ReaderSlot {
    void* buffer = nullptr;
    pdf_kiln_channel_callback callback = nullptr;
    int64_t length = 0;
    bool keep = false;
};

struct WriterSlot {
    void* buffer = nullptr;
    pdf_kiln_channel_callback callback = nullptr;
};

// One submitted job, owned by the channel until the lane loop takes it.
struct LaneJob {
    std::vector<uint8_t> request;
    std::vector<ReaderSlot> readers;
    std::vector<WriterSlot> writers;
    Flag cancel;
    uint64_t job_id = 0;
    int64_t port = 0;
};

// An unbounded multi-producer channel of jobs in submission order. The receiver takes the
// jobs still queued after the last sender is gone; a send after the receiver closed hands the
// job back.
struct JobQueue {
    std::mutex mutex;
    // Bumped by every send and by the last sender leaving; the receiver waits on it.
    WakeWord arrivals;
    std::deque<LaneJob> jobs;
    size_t senders = 0;
    bool receiver_open = true;
};

class JobSender {
public:
    explicit JobSender(std::shared_ptr<JobQueue> q);
    JobSender(const JobSender& o);
    JobSender(JobSender&& o) noexcept = default;
    JobSender& operator=(const JobSender&) = delete;
    JobSender& operator=(JobSender&&) = delete;
    ~JobSender();

    // The job back when the receiving end is gone.
    std::optional<LaneJob> send(LaneJob job);

private:
    std::shared_ptr<JobQueue> q_;
};

class JobReceiver {
public:
    explicit JobReceiver(std::shared_ptr<JobQueue> q) : q_(std::move(q)) {}
    JobReceiver(JobReceiver&&) noexcept = default;
    JobReceiver& operator=(JobReceiver&&) noexcept = default;
    ~JobReceiver();

    // The next job; nothing once the queue is empty and no sender is left.
    std::optional<LaneJob> recv();
    // Refuses every later send and returns the jobs still queued.
    std::deque<LaneJob> close();

private:
    std::shared_ptr<JobQueue> q_;
};

std::pair<JobSender, JobReceiver> make_job_channel();

struct ChannelEntry {
    BufferKind kind;
    uint64_t job_id;
};

// One lane; shared by the lane table, its thread, the start queue and export calls in flight.
struct Lane {
    Flag kill = std::make_shared<std::atomic<bool>>(false);

    std::mutex sender_mutex;
    std::optional<JobSender> sender;

    std::mutex channels_mutex;
    std::unordered_map<void*, ChannelEntry> channels;

    std::mutex jobs_mutex;
    std::unordered_map<uint64_t, Flag> jobs;

    // The operations this lane dispatches to: the engine's table, or a test's own.
    OperationTable operations;
};

// The lane exports, also reachable with another operation table for tests.
uint64_t spawn_lane(OperationTable operations);
void submit_job(uint64_t lane_id, LaneJob job);
void cancel_job(uint64_t lane_id, uint64_t job_id);
void kill_lane(uint64_t lane_id);
uint64_t live_lane_count();
void release_channel(uint64_t lane_id, void* buffer);

// Bookkeeping of the lane loop.
void remove_job(Lane& lane, uint64_t job_id);
void wake_all_buffers(Lane& lane);
void wake_job_buffers(Lane& lane, uint64_t job_id);
void unregister_buffer(Lane& lane, void* buffer);

// The name of a lane's thread: "pdf-lane-" and the id, cut to the 15 bytes Linux keeps.
std::string lane_thread_name(uint64_t lane_id);

} // namespace pdf_kiln::host::native
