// The host side of the lane interface, as the user interface plays it: it registers the
// posting function and keeps the answers it receives per port, allocates shared buffers,
// serves read requests from a byte source and drains write hand-overs into a sink on a server
// thread per buffer, spawns lanes and submits jobs.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine_api.hpp"
#include "wire.hpp"

namespace kiln {

// Bytes that read requests are served from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t length() const = 0;
    // Copies up to out.size() bytes from `offset`; nothing on a read error.
    virtual std::optional<size_t> read_at(uint64_t offset, std::span<uint8_t> out) = 0;
};

std::unique_ptr<ByteSource> memory_source(std::vector<uint8_t> bytes);
std::expected<std::unique_ptr<ByteSource>, std::string> file_source(const std::string& path);

// Where write hand-overs go (an OutputFile for a file).
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool write(std::span<const uint8_t> bytes) = 0;
};

// How the host answers the requests of one buffer.
enum class ServeMode : uint8_t {
    Serve,       // deliver (read) or take (write)
    Fail,        // report a failure (flag bit 2)
    Hold,        // keep the request unanswered until the mode changes
    OverDeliver, // read: claim more bytes than were asked for (a faulty host)
};

class Host;

class ReadBuffer {
public:
    ~ReadBuffer(); // destroys the pair and frees the memory
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    void* address() const { return mem_; }
    pdf_kiln_channel_callback callback() const;
    uint64_t length() const { return source_->length(); }
    uint32_t flags() const;

    // Changing the mode also answers the requests a Hold kept back.
    void set_mode(ServeMode mode);
    // Callbacks received so far (held ones included), and a wait until there are at least `n`.
    size_t requests() const { return requests_.load(); }
    bool wait_for_requests(size_t n, std::chrono::milliseconds timeout) const;
    // The last request's header fields.
    uint64_t last_offset() const { return last_offset_.load(); }
    uint64_t last_length() const { return last_length_.load(); }

private:
    friend class Host;
    ReadBuffer(Host& host, std::unique_ptr<ByteSource> source, size_t slot);
    void serve(); // on the server thread

    Host& host_;
    std::unique_ptr<ByteSource> source_;
    void* mem_;
    size_t slot_;
    std::atomic<ServeMode> mode_{ServeMode::Serve};
    std::atomic<size_t> requests_{0};
    std::atomic<uint64_t> last_offset_{0};
    std::atomic<uint64_t> last_length_{0};
};

class WriteBuffer {
public:
    ~WriteBuffer();
    WriteBuffer(const WriteBuffer&) = delete;
    WriteBuffer& operator=(const WriteBuffer&) = delete;

    void* address() const { return mem_; }
    pdf_kiln_channel_callback callback() const;
    uint32_t flags() const;
    void set_mode(ServeMode mode);

    // What was taken so far (memory sinks only) and the sizes of the hand-overs.
    std::vector<uint8_t> contents() const;
    std::vector<uint64_t> handovers() const;
    bool wait_for_handovers(size_t n, std::chrono::milliseconds timeout) const;

private:
    friend class Host;
    WriteBuffer(Host& host, std::unique_ptr<ByteSink> sink, size_t slot);
    void serve();

    Host& host_;
    std::unique_ptr<ByteSink> sink_; // none: kept in memory
    void* mem_;
    size_t slot_;
    std::atomic<ServeMode> mode_{ServeMode::Serve};
    mutable std::mutex mutex_;
    mutable std::condition_variable cond_;
    std::vector<uint8_t> memory_;
    std::vector<uint64_t> handovers_;
};

struct ReaderArg {
    ReadBuffer* buffer = nullptr;
    bool keep = false;
    // The stream length passed with the job; the source's length when absent.
    std::optional<int64_t> length;
};

// One host per process: the posting function has no context argument.
class Host {
public:
    explicit Host(EngineApi api);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const EngineApi& api() const { return api_; }

    std::unique_ptr<ReadBuffer> read_buffer(std::unique_ptr<ByteSource> source);
    std::unique_ptr<WriteBuffer> write_buffer(std::unique_ptr<ByteSink> sink = nullptr);

    uint64_t spawn_lane() { return api_.lane_spawn(); }
    int64_t new_port() { return next_port_.fetch_add(1); }

    // Submits a job and returns the port its answer goes to.
    int64_t submit(uint64_t lane, uint64_t job_id, std::span<const uint8_t> request,
                   std::span<const ReaderArg> readers = {},
                   std::span<WriteBuffer* const> writers = {});
    // The next answer posted to the port; waits as long as it takes, or up to `timeout`.
    std::vector<uint8_t> wait(int64_t port);
    std::optional<std::vector<uint8_t>> wait_for(int64_t port, std::chrono::milliseconds timeout);
    // Answers posted to the port and not taken yet.
    size_t pending_answers(int64_t port);

    // Submits, waits and decodes; a job id is made up when none is given.
    std::expected<Answer, std::string> call(uint64_t lane, const Request& request,
                                            std::span<const ReaderArg> readers = {},
                                            std::span<WriteBuffer* const> writers = {});
    // The same for an answer that is printed: lists of maps are left in its kept bytes.
    std::expected<Answer, std::string> call_for_print(uint64_t lane, const Request& request,
                                                      std::span<const ReaderArg> readers = {},
                                                      std::span<WriteBuffer* const> writers = {});

    // External buffers received and finalised, and messages posted at all.
    size_t finalised() const { return finalised_.load(); }
    size_t received() const { return received_.load(); }
    // Makes the posting function report that nothing was posted.
    void refuse_posts(bool refuse) { refuse_posts_.store(refuse); }
    // Whether a wait for an answer watches for a moment before it sleeps (off by default, as
    // the engine's own hand-overs).
    void watch_answers(bool on) { watch_answers_.store(on); }

    // Called by the buffers' callbacks on a lane thread: hands the request to the buffer's
    // server.
    void queue_event_from_callback(bool write, size_t slot);

private:
    friend class ReadBuffer;
    friend class WriteBuffer;
    // One buffer's server: a thread of its own, woken only by that buffer's requests, so lanes
    // that read at the same time neither share a queue nor wait for each other.
    struct Server {
        std::mutex mutex;
        std::condition_variable cond;
        void* buffer = nullptr; // the attached ReadBuffer or WriteBuffer
        size_t pending = 0;     // requests received and not served yet, held ones included
        bool stop = false;
        std::thread thread;
    };

    static bool post_trampoline(int64_t port, struct _Dart_CObject* message);
    void deliver(int64_t port, AnswerBytes bytes);
    Server& server_of(size_t slot, bool write);
    void release_held(size_t slot, bool write);
    void server_loop(Server& server, bool write);
    void attach(size_t slot, bool write, void* buffer);
    void detach(size_t slot, bool write);

    EngineApi api_;
    std::atomic<int64_t> next_port_{1000};
    std::atomic<uint64_t> next_job_{1};
    std::atomic<size_t> finalised_{0};
    std::atomic<size_t> received_{0};
    std::atomic<bool> refuse_posts_{false};
    std::atomic<bool> watch_answers_{false};

    // Each port has a queue and a condition of its own, so an answer wakes only its waiter;
    // the ports are spread over shards so that lanes answering at once do not share a lock.
    struct PortQueue {
        std::condition_variable cond;
        std::deque<AnswerBytes> answers;
        size_t waiters = 0;
        // Answers delivered so far, watched without the lock by a waiter before it sleeps.
        std::atomic<uint32_t> delivered{0};
    };
    struct alignas(64) AnswerShard {
        std::mutex mutex;
        std::unordered_map<int64_t, PortQueue> ports;
    };
    static constexpr size_t kAnswerShards = 64;
    AnswerShard& shard_of(int64_t port);
    std::optional<AnswerBytes> take_answer(int64_t port,
                                           std::optional<std::chrono::milliseconds> timeout);
    std::array<AnswerShard, kAnswerShards> answer_shards_;

    // A server per callback slot, made when a buffer first takes the slot and kept until the
    // host ends; a server's thread runs while a buffer is attached to its slot.
    std::vector<std::unique_ptr<Server>> read_servers_;
    std::vector<std::unique_ptr<Server>> write_servers_;
};

} // namespace kiln
