#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

namespace kiln {

namespace {

std::string error_text(const std::string& path, int err) {
    return path + ": " + std::strerror(err);
}

// The file a path names, through a symbolic link: the link stays and its file is replaced.
std::string resolved(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return path; // a dangling link is replaced
    return buf;
}

// Temporary files not yet committed, removed when an interrupt or a termination ends the run
// (the signal then takes its usual course): a stopped job leaves neither its target changed nor
// a stray file beside it. A slot is published (state 2) only once its path is complete.
struct PendingSlot {
    std::atomic<int> state{0}; // 0 free, 1 being filled or emptied, 2 holds a path
    char path[PATH_MAX];
};
std::array<PendingSlot, 16> g_pending;

void remove_pending_and_reraise(int sig) {
    for (PendingSlot& slot : g_pending)
        if (slot.state.load() == 2) ::unlink(slot.path);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void install_cleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = remove_pending_and_reraise;
        sigemptyset(&action.sa_mask);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old {};
            // A signal the caller chose to ignore stays ignored.
            if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
            ::sigaction(sig, &action, nullptr);
        }
    });
}

// The slot that now holds `path`, or -1 when all are taken (that file is then left behind by a
// signal).
int add_pending(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (size_t i = 0; i < g_pending.size(); ++i) {
        int expected = 0;
        if (!g_pending[i].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(g_pending[i].path, path.c_str(), path.size() + 1);
        g_pending[i].state.store(2);
        return static_cast<int>(i);
    }
    return -1;
}

void drop_pending(int slot) {
    if (slot >= 0) g_pending[static_cast<size_t>(slot)].state.store(0);
}

class OutputSink final : public ByteSink {
public:
    explicit OutputSink(OutputFile& file) : file_(file) {}
    bool write(std::span<const uint8_t> bytes) override { return file_.write(bytes); }

private:
    OutputFile& file_;
};

} // namespace

std::expected<std::unique_ptr<OutputFile>, std::string> OutputFile::open(const std::string& path) {
    const std::string target = resolved(path);
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) return std::unexpected(path + ": is a directory");
        const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(error_text(path, errno));
        return std::unique_ptr<OutputFile>(new OutputFile(path, "", fd));
    }
    // A file the user may not write stays refused, as writing it in place would be.
    if (exists && ::access(target.c_str(), W_OK) != 0)
        return std::unexpected(error_text(path, errno));
    const size_t slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    install_cleanup();
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = dir + "." + base + ".kiln-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(random() % 1000000);
        // Created as the target would have been, so the file creation mask applies.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return std::unexpected(error_text(path, errno));
        // A replaced file keeps its permissions.
        if (exists) (void)::fchmod(fd, st.st_mode & 07777);
        auto file = std::unique_ptr<OutputFile>(new OutputFile(target, temp, fd));
        file->pending_slot_ = add_pending(temp);
        return file;
    }
    return std::unexpected(path + ": no temporary file could be made beside it");
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
    drop_pending(pending_slot_);
}

bool OutputFile::write(std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size() && !failed_) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failed_ = true;
        if (n > 0) done += static_cast<size_t>(n);
    }
    return !failed_;
}

std::unique_ptr<ByteSink> OutputFile::sink() {
    return std::make_unique<OutputSink>(*this);
}

std::expected<void, std::string> OutputFile::commit() {
    if (failed_) return std::unexpected("cannot write " + target_);
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return std::unexpected(error_text(target_, errno));
    if (!temp_.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0)
        return std::unexpected(error_text(target_, errno));
    committed_ = true;
    drop_pending(pending_slot_);
    pending_slot_ = -1;
    return {};
}

} // namespace kiln
