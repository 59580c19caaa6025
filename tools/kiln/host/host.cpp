#include "host.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "dart_api.h"

namespace kiln {

namespace {

// Header offsets and flag bits of the shared buffers.
constexpr size_t kReadOffset = 0, kReadLength = 8, kReadDelivered = 16, kReadFlags = 24,
                 kReadData = 160, kReadWindow = 65536;
constexpr size_t kWritePending = 0, kWriteFlags = 8, kWriteData = 144, kWriteWindow = 262144;
constexpr uint32_t kReady = 1, kFailed = 2, kConsumed = 8;

uint64_t load_u64(const void* base, size_t off) {
    uint64_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + off, sizeof v);
    return v;
}
void store_u64(void* base, size_t off, uint64_t v) {
    std::memcpy(static_cast<uint8_t*>(base) + off, &v, sizeof v);
}
uint32_t* flag_word(void* base, size_t off) {
    return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(base) + off);
}

// ---------------------------------------------------------------------------------------------
// The process's one host, reached by the posting function and the callbacks, neither of which
// carries a context.

// Callbacks and posts arrive on lane threads, several at a time: they announce themselves in
// a use count instead of taking a process-wide lock, and the host's destructor waits for the
// count to drain after it has withdrawn itself.
std::atomic<Host*> g_host{nullptr};
std::atomic<size_t> g_host_users{0};

class HostUse {
public:
    HostUse() {
        g_host_users.fetch_add(1, std::memory_order_seq_cst);
        host_ = g_host.load(std::memory_order_seq_cst);
    }
    ~HostUse() { g_host_users.fetch_sub(1, std::memory_order_release); }
    HostUse(const HostUse&) = delete;
    HostUse& operator=(const HostUse&) = delete;
    Host* host() const { return host_; }

private:
    Host* host_;
};

// A callback has no arguments, so each buffer gets a function of its own from a fixed pool.
constexpr size_t kSlots = 512;

void on_callback(bool write, size_t slot);

template <size_t I> void read_callback() {
    on_callback(false, I);
}
template <size_t I> void write_callback() {
    on_callback(true, I);
}

struct CallbackTables {
    std::array<pdf_kiln_channel_callback, kSlots> read, write;
};

// Lists rather than a fold expression: clang nests a fold of 512 operands past its limit of 256.
template <size_t... I> void fill_callbacks(CallbackTables& t, std::index_sequence<I...>) {
    t.read = {&read_callback<I>...};
    t.write = {&write_callback<I>...};
}

// Filled on first use rather than laid out in the program: a table of function addresses is
// relocated at every start, two pages of it, which most runs (those without buffers) never read.
const CallbackTables& callbacks() {
    static const CallbackTables tables = [] {
        CallbackTables t;
        fill_callbacks(t, std::make_index_sequence<kSlots>{});
        return t;
    }();
    return tables;
}

// Slot ownership across all hosts of the process.
std::mutex g_slot_mutex;
std::array<bool, kSlots> g_read_used{};
std::array<bool, kSlots> g_write_used{};

size_t take_slot(std::array<bool, kSlots>& used) {
    std::lock_guard lock(g_slot_mutex);
    for (size_t i = 0; i < kSlots; ++i)
        if (!used[i]) {
            used[i] = true;
            return i;
        }
    std::fputs("kiln: out of callback slots\n", stderr);
    std::abort();
}

void give_slot(std::array<bool, kSlots>& used, size_t i) {
    std::lock_guard lock(g_slot_mutex);
    used[i] = false;
}

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::vector<uint8_t> b) : bytes_(std::move(b)) {}
    uint64_t length() const override { return bytes_.size(); }
    std::optional<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override {
        if (offset >= bytes_.size()) return 0;
        const size_t n = std::min<uint64_t>(out.size(), bytes_.size() - offset);
        std::memcpy(out.data(), bytes_.data() + offset, n);
        return n;
    }

private:
    std::vector<uint8_t> bytes_;
};

class FileSource final : public ByteSource {
public:
    FileSource(int fd, uint64_t len) : fd_(fd), len_(len) {}
    ~FileSource() override { ::close(fd_); }
    uint64_t length() const override { return len_; }
    std::optional<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override {
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                                      static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::nullopt;
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        return done;
    }

private:
    int fd_;
    uint64_t len_;
};

// Watches `done` for a few tens of microseconds, as long as a prompt reply takes to arrive;
// true when it came. A thread whose watches keep missing stops watching (the machine is busy)
// and only tries again now and then.
template <class Done> bool watch_briefly(Done done) {
    constexpr auto kWatch = std::chrono::microseconds(30);
    thread_local uint32_t misses = 0, skipped = 0;
    if (misses >= 2 && skipped++ % 16 != 0) return false;
    const auto until = std::chrono::steady_clock::now() + kWatch;
    for (unsigned round = 1;; ++round) {
        if (done()) {
            misses = 0;
            return true;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (round % 32 == 0 && std::chrono::steady_clock::now() >= until) {
            ++misses;
            return false;
        }
    }
}

constexpr uint64_t kHeaderBytes = std::max(kReadData, kWriteData);

void* allocate_buffer(uint64_t size) {
    void* p = std::aligned_alloc(64, (size + 63) / 64 * 64);
    if (!p) {
        std::fputs("kiln: out of memory\n", stderr);
        std::abort();
    }
    // The header starts clear; the data window is always written before it is read, so the
    // pages of a window that a small file never uses are not touched.
    std::memset(p, 0, std::min<uint64_t>(size, kHeaderBytes));
    return p;
}

} // namespace

std::unique_ptr<ByteSource> memory_source(std::vector<uint8_t> bytes) {
    return std::make_unique<MemorySource>(std::move(bytes));
}

std::expected<std::unique_ptr<ByteSource>, std::string> file_source(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(path + ": not a regular file");
    }
    return std::make_unique<FileSource>(fd, static_cast<uint64_t>(st.st_size));
}

namespace {

void on_callback(bool write, size_t slot) {
    // Runs on a lane thread that holds the buffer's mutex: only hand the request over.
    const HostUse use;
    if (use.host()) use.host()->queue_event_from_callback(write, slot);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Buffers

ReadBuffer::ReadBuffer(Host& host, std::unique_ptr<ByteSource> source, size_t slot)
    : host_(host), source_(std::move(source)), slot_(slot) {
    mem_ = allocate_buffer(host.api().channel_read_buffer_size());
    host.api().channel_init_read(mem_);
    host.attach(slot_, false, this);
}

ReadBuffer::~ReadBuffer() {
    host_.detach(slot_, false);
    host_.api().channel_destroy_read(mem_);
    std::free(mem_);
    give_slot(g_read_used, slot_);
}

pdf_kiln_channel_callback ReadBuffer::callback() const {
    return callbacks().read[slot_];
}

uint32_t ReadBuffer::flags() const {
    return __atomic_load_n(flag_word(mem_, kReadFlags), __ATOMIC_ACQUIRE);
}

void ReadBuffer::set_mode(ServeMode mode) {
    mode_.store(mode);
    host_.release_held(slot_, false);
}

bool ReadBuffer::wait_for_requests(size_t n, std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (requests_.load() < n) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void ReadBuffer::serve() {
    const uint64_t offset = load_u64(mem_, kReadOffset);
    const uint64_t length = std::min<uint64_t>(load_u64(mem_, kReadLength), kReadWindow);
    last_offset_.store(offset);
    last_length_.store(length);
    uint32_t* flags = flag_word(mem_, kReadFlags);
    const ServeMode mode = mode_.load();
    std::optional<size_t> n;
    if (mode != ServeMode::Fail)
        n = source_->read_at(offset, {static_cast<uint8_t*>(mem_) + kReadData, length});
    if (n) {
        store_u64(mem_, kReadDelivered, mode == ServeMode::OverDeliver ? *n + 100000 : *n);
        __atomic_fetch_or(flags, kReady, __ATOMIC_RELEASE);
    } else {
        __atomic_fetch_or(flags, kFailed, __ATOMIC_RELEASE);
    }
    host_.api().channel_signal_read(mem_);
}

WriteBuffer::WriteBuffer(Host& host, std::unique_ptr<ByteSink> sink, size_t slot)
    : host_(host), sink_(std::move(sink)), slot_(slot) {
    mem_ = allocate_buffer(host.api().channel_write_buffer_size());
    host.api().channel_init_write(mem_);
    host.attach(slot_, true, this);
}

WriteBuffer::~WriteBuffer() {
    host_.detach(slot_, true);
    host_.api().channel_destroy_write(mem_);
    std::free(mem_);
    give_slot(g_write_used, slot_);
}

pdf_kiln_channel_callback WriteBuffer::callback() const {
    return callbacks().write[slot_];
}

uint32_t WriteBuffer::flags() const {
    return __atomic_load_n(flag_word(mem_, kWriteFlags), __ATOMIC_ACQUIRE);
}

void WriteBuffer::set_mode(ServeMode mode) {
    mode_.store(mode);
    host_.release_held(slot_, true);
}

std::vector<uint8_t> WriteBuffer::contents() const {
    std::lock_guard lock(mutex_);
    return memory_;
}

std::vector<uint64_t> WriteBuffer::handovers() const {
    std::lock_guard lock(mutex_);
    return handovers_;
}

bool WriteBuffer::wait_for_handovers(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, timeout, [&] { return handovers_.size() >= n; });
}

void WriteBuffer::serve() {
    const uint64_t pending = std::min<uint64_t>(load_u64(mem_, kWritePending), kWriteWindow);
    std::span<const uint8_t> bytes(static_cast<const uint8_t*>(mem_) + kWriteData, pending);
    bool ok = mode_.load() != ServeMode::Fail;
    if (ok) {
        std::lock_guard lock(mutex_);
        if (sink_)
            ok = sink_->write(bytes);
        else
            memory_.insert(memory_.end(), bytes.begin(), bytes.end());
        handovers_.push_back(pending);
    }
    cond_.notify_all();
    __atomic_fetch_or(flag_word(mem_, kWriteFlags), ok ? kConsumed : kFailed, __ATOMIC_RELEASE);
    host_.api().channel_signal_write(mem_);
}

// ---------------------------------------------------------------------------------------------
// Host

Host::Host(EngineApi api) : api_(api) {
    // A slot's server is made when a buffer first takes the slot: most runs use one or two of
    // the slots, and making them all up front touched a few dozen pages for nothing.
    read_servers_.resize(kSlots);
    write_servers_.resize(kSlots);
    Host* none = nullptr;
    if (!g_host.compare_exchange_strong(none, this)) {
        std::fputs("kiln: only one host per process\n", stderr);
        std::abort();
    }
    api_.register_post_cobject(&Host::post_trampoline);
}

Host::~Host() {
    // Buffers stop their servers when they are destroyed; any still running stops here.
    for (auto* servers : {&read_servers_, &write_servers_})
        for (auto& s : *servers) {
            if (!s) continue;
            {
                std::lock_guard lock(s->mutex);
                s->stop = true;
            }
            s->cond.notify_all();
            if (s->thread.joinable()) s->thread.join();
        }
    g_host.store(nullptr, std::memory_order_seq_cst);
    while (g_host_users.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    // Answers still on their way find no host and stay the engine's to free.
}

std::unique_ptr<ReadBuffer> Host::read_buffer(std::unique_ptr<ByteSource> source) {
    return std::unique_ptr<ReadBuffer>(
        new ReadBuffer(*this, std::move(source), take_slot(g_read_used)));
}

std::unique_ptr<WriteBuffer> Host::write_buffer(std::unique_ptr<ByteSink> sink) {
    return std::unique_ptr<WriteBuffer>(
        new WriteBuffer(*this, std::move(sink), take_slot(g_write_used)));
}

Host::Server& Host::server_of(size_t slot, bool write) {
    return *(write ? write_servers_ : read_servers_)[slot];
}

void Host::attach(size_t slot, bool write, void* buffer) {
    // The buffer's callback reaches the engine only after this returns (the job that carries
    // it is submitted later), so its calls always find the server made here.
    auto& made = (write ? write_servers_ : read_servers_)[slot];
    if (!made) made = std::make_unique<Server>();
    Server& s = *made;
    std::lock_guard lock(s.mutex);
    s.buffer = buffer;
    s.pending = 0;
    s.stop = false;
    s.thread = std::thread([this, &s, write] { server_loop(s, write); });
}

void Host::detach(size_t slot, bool write) {
    Server& s = server_of(slot, write);
    {
        std::lock_guard lock(s.mutex);
        s.stop = true; // requests still queued or held are dropped
    }
    s.cond.notify_all();
    // Joining waits for a request being served, so the buffer outlives it.
    if (s.thread.joinable()) s.thread.join();
    std::lock_guard lock(s.mutex);
    s.buffer = nullptr;
    s.pending = 0;
}

void Host::queue_event_from_callback(bool write, size_t slot) {
    if (slot >= kSlots || !(write ? write_servers_ : read_servers_)[slot]) return;
    Server& s = server_of(slot, write);
    {
        std::lock_guard lock(s.mutex);
        if (!s.buffer || s.stop) return;
        if (!write) static_cast<ReadBuffer*>(s.buffer)->requests_.fetch_add(1);
        ++s.pending;
    }
    s.cond.notify_one();
}

void Host::release_held(size_t slot, bool write) {
    Server& s = server_of(slot, write);
    {
        // The server looks at the mode again when it wakes.
        std::lock_guard lock(s.mutex);
    }
    s.cond.notify_all();
}

void Host::server_loop(Server& s, bool write) {
    auto mode = [&] {
        return write ? static_cast<WriteBuffer*>(s.buffer)->mode_.load()
                     : static_cast<ReadBuffer*>(s.buffer)->mode_.load();
    };
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.cond.wait(lock, [&] { return s.stop || (s.pending > 0 && mode() != ServeMode::Hold); });
        if (s.stop) return;
        --s.pending;
        lock.unlock(); // signalling takes the engine's buffer mutex
        if (write)
            static_cast<WriteBuffer*>(s.buffer)->serve();
        else
            static_cast<ReadBuffer*>(s.buffer)->serve();
        lock.lock();
    }
}

int64_t Host::submit(uint64_t lane, uint64_t job_id, std::span<const uint8_t> request,
                     std::span<const ReaderArg> readers, std::span<WriteBuffer* const> writers) {
    std::vector<void*> rbuf, wbuf;
    std::vector<pdf_kiln_channel_callback> rcb, wcb;
    std::vector<int64_t> rlen;
    std::vector<uint8_t> rkeep;
    for (const ReaderArg& r : readers) {
        rbuf.push_back(r.buffer ? r.buffer->address() : nullptr);
        rcb.push_back(r.buffer ? r.buffer->callback() : nullptr);
        rlen.push_back(r.length ? *r.length
                                : (r.buffer ? static_cast<int64_t>(r.buffer->length()) : 0));
        rkeep.push_back(r.keep ? 1 : 0);
    }
    for (WriteBuffer* w : writers) {
        wbuf.push_back(w ? w->address() : nullptr);
        wcb.push_back(w ? w->callback() : nullptr);
    }
    const int64_t port = new_port();
    api_.lane_submit(lane, job_id, request.data(), static_cast<int32_t>(request.size()),
                     static_cast<int32_t>(readers.size()), rbuf.data(), rcb.data(), rlen.data(),
                     rkeep.data(), static_cast<int32_t>(writers.size()), wbuf.data(), wcb.data(),
                     port);
    return port;
}

Host::AnswerShard& Host::shard_of(int64_t port) {
    return answer_shards_[static_cast<uint64_t>(port) % kAnswerShards];
}

std::optional<AnswerBytes> Host::take_answer(int64_t port,
                                             std::optional<std::chrono::milliseconds> timeout) {
    AnswerShard& shard = shard_of(port);
    std::unique_lock lock(shard.mutex);
    auto it = shard.ports.try_emplace(port).first;
    PortQueue& pq = it->second;
    ++pq.waiters;
    if (pq.answers.empty() && watch_answers_.load(std::memory_order_relaxed)) {
        // A quick operation answers within microseconds, sooner than a sleep and a wake-up
        // take: watch for a moment first. The entry stays while this waiter is counted.
        const uint32_t seen = pq.delivered.load(std::memory_order_acquire);
        lock.unlock();
        watch_briefly([&] { return pq.delivered.load(std::memory_order_acquire) != seen; });
        lock.lock();
    }
    auto ready = [&] { return !pq.answers.empty(); };
    bool got = true;
    if (timeout)
        got = pq.cond.wait_for(lock, *timeout, ready);
    else
        pq.cond.wait(lock, ready);
    --pq.waiters;
    std::optional<AnswerBytes> out;
    if (got) {
        out = std::move(pq.answers.front());
        pq.answers.pop_front();
    }
    // Ports are never reused: a port with nothing queued and nobody waiting is forgotten.
    if (pq.answers.empty() && pq.waiters == 0) shard.ports.erase(it);
    return out;
}

std::vector<uint8_t> Host::wait(int64_t port) {
    const auto answer = take_answer(port, std::nullopt);
    return {answer->span().begin(), answer->span().end()};
}

std::optional<std::vector<uint8_t>> Host::wait_for(int64_t port,
                                                   std::chrono::milliseconds timeout) {
    const auto answer = take_answer(port, timeout);
    if (!answer) return std::nullopt;
    return std::vector<uint8_t>(answer->span().begin(), answer->span().end());
}

size_t Host::pending_answers(int64_t port) {
    AnswerShard& shard = shard_of(port);
    std::lock_guard lock(shard.mutex);
    auto it = shard.ports.find(port);
    return it == shard.ports.end() ? 0 : it->second.answers.size();
}

std::expected<Answer, std::string> Host::call(uint64_t lane, const Request& request,
                                              std::span<const ReaderArg> readers,
                                              std::span<WriteBuffer* const> writers) {
    const int64_t port = submit(lane, next_job_.fetch_add(1), request.bytes(), readers, writers);
    return decode_answer(take_answer(port, std::nullopt)->span());
}

std::expected<Answer, std::string> Host::call_for_print(uint64_t lane, const Request& request,
                                                        std::span<const ReaderArg> readers,
                                                        std::span<WriteBuffer* const> writers) {
    const int64_t port = submit(lane, next_job_.fetch_add(1), request.bytes(), readers, writers);
    return decode_answer_for_print(std::move(*take_answer(port, std::nullopt)));
}

void Host::deliver(int64_t port, AnswerBytes bytes) {
    AnswerShard& shard = shard_of(port);
    std::lock_guard lock(shard.mutex);
    PortQueue& pq = shard.ports[port];
    pq.answers.push_back(std::move(bytes));
    pq.delivered.fetch_add(1, std::memory_order_release);
    // Under the lock: the waiter forgets the port as soon as it has taken the answer.
    pq.cond.notify_all();
}

bool Host::post_trampoline(int64_t port, struct _Dart_CObject* message) {
    const HostUse use;
    Host* host = use.host();
    if (!host || !message || host->refuse_posts_.load()) return false;
    AnswerBytes bytes;
    switch (message->type) {
    case Dart_CObject_kTypedData: {
        const auto& td = message->value.as_typed_data;
        if (td.length > 0)
            bytes = AnswerBytes(std::vector<uint8_t>(td.values, td.values + td.length));
        break;
    }
    case Dart_CObject_kExternalTypedData: {
        const auto& ext = message->value.as_external_typed_data;
        // The buffer is kept as it is rather than copied (a long answer's copy cost more than
        // printing it, most of it in faulting in fresh pages). The VM calls the finaliser when it
        // lets go of the buffer; the host does so when the last holder of the answer lets go,
        // exactly once.
        const auto finalise = [callback = ext.callback](const void* peer) {
            if (callback) callback(nullptr, const_cast<void*>(peer));
            const HostUse use;
            if (use.host()) use.host()->finalised_.fetch_add(1);
        };
        std::shared_ptr<const void> keep(ext.peer, finalise);
        const size_t length = ext.length > 0 ? static_cast<size_t>(ext.length) : 0;
        bytes = AnswerBytes({ext.data, length}, std::move(keep));
        break;
    }
    default: return false;
    }
    host->received_.fetch_add(1);
    host->deliver(port, std::move(bytes));
    return true;
}

} // namespace kiln
