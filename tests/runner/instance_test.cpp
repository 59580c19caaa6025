/*
 * Checks korvel_lock_instance and korvel_unlock_instance against real directories, files,
 * processes and flock locks under /tmp. The lock helpers turn a call into a LockResult of
 * descriptor, errno and message, which expect_refused compares when a refusal is due. The fixture
 * builds a private runtime directory before a test and afterwards compares the open descriptors
 * and removes the tree. Whether a lock is really held is judged from outside, by trying flock on a
 * second open of the file. Tests that need a foreign owner run only as root, and the one that
 * makes flock fail does so on a thread of its own.
 */
#include "instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr char kAppId[] = "dev.example.Test.full";
// Differs from root, the only user under which the tests using it run; it serves as the group id
// too.
constexpr uid_t kOtherUid = 65534;

// The iterator's own descriptor is counted as well. That extra one is in both counts that are
// compared, so it cancels out.
int open_descriptor_count() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Uses lstat, so a symbolic link is judged itself and not its target. The mask keeps the setuid,
// setgid and sticky bits along with the permissions. If lstat fails, the zeroed struct makes the
// result 0.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The outcome of one lock call, copied out before the GString is freed. Whoever receives it owns
// fd and must close it or pass it to korvel_unlock_instance, or TearDown reports a leak.
struct LockResult {
    int fd;
    int error;
    std::string message;
};

LockResult lock(const char* runtime_dir, const char* application_id = kAppId) {
    // Not empty on purpose: a success must clear the text and a refusal must replace it, not
    // append to it.
    GString* message = g_string_new("left over from before");
    errno = 0;
    const int fd = korvel_lock_instance(runtime_dir, application_id, message);
    // Read before anything else runs, because building the string or freeing the GString may
    // change errno.
    const int error = errno;
    LockResult result{fd, error, message->str};
    g_string_free(message, TRUE);
    return result;
}

LockResult lock(const fs::path& runtime_dir) {
    return lock(runtime_dir.c_str());
}

// A fresh private runtime directory per test; every test also checks that the lock leaves no
// descriptor behind.
class KorvelLock : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, since mkdtemp puts the generated name into it.
        char pattern[] = "/tmp/korvel-lock-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        runtime_ = base_ / "rt";
        make_dir(runtime_, 0700);
        // The baseline for TearDown. A test must also close the descriptors it opened itself, or
        // the comparison fails.
        descriptors_before_ = open_descriptor_count();
    }

    void TearDown() override {
        EXPECT_EQ(open_descriptor_count(), descriptors_before_) << "descriptor leaked";
        // Make everything removable again, whatever a test left behind.
        std::error_code ec;
        // The iterator yields a directory before it descends into it, so the chmod comes in time
        // for one that could not be read. An error turns the iterator into the end iterator and
        // stops the loop.
        for (auto it = fs::recursive_directory_iterator(base_, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // is_directory follows links; without the second check the chmod would reach a link's
            // target.
            if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
        }
        fs::remove_all(base_, ec);
    }

    // The umask filters the mode given to mkdir, so chmod sets the exact one: 0770 asked of mkdir
    // under umask 022 would become 0750. A failing ASSERT here ends only the helper, while the
    // calling test goes on.
    static void make_dir(const fs::path& path, mode_t mode) {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
        ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    }

    static void make_file(const fs::path& path, mode_t mode) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path;
        close(fd);
        ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    }

    fs::path app_dir() const { return runtime_ / kAppId; }
    // For example <runtime>/dev.example.Test.full/ui.lock, the path at which the tests expect the
    // lock.
    fs::path lock_file() const { return app_dir() / "ui.lock"; }

    static void expect_refused(const LockResult& result, int error, const char* message) {
        EXPECT_EQ(result.fd, -1);
        EXPECT_EQ(result.error, error) << strerror(result.error);
        EXPECT_EQ(result.message, message);
        // A lock granted by mistake is given back, so one failure does not spill into the next
        // case or show up again as a leak.
        if (result.fd >= 0) close(result.fd);
    }

    fs::path base_;
    fs::path runtime_;
    int descriptors_before_ = 0;
    std::optional<mode_t> umask_; // the mask to restore, while a case has changed it
};

// Whether another process could take the lock now.
bool lock_is_held(const fs::path& path) {
    // flock belongs to the open file description, so this separate open conflicts even with a lock
    // held by the same process.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that is missing or cannot be opened counts as not held.
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

TEST_F(KorvelLock, FirstStartCreatesPrivateDirectoryAndLockFile) {
    // Gives a path like "//tmp/korvel-lock-ab12cd/rt//". It must lead to the same lock as the
    // plain spelling used below.
    const std::string with_extra_slashes = "/" + runtime_.string() + "//";
    const LockResult first = lock(with_extra_slashes.c_str());
    ASSERT_GE(first.fd, 0) << first.message;
    EXPECT_EQ(first.message, "");
    EXPECT_EQ(mode_of(app_dir()), 0700u);
    EXPECT_EQ(mode_of(lock_file()), 0600u);
    EXPECT_EQ(fs::file_size(lock_file()), 0u);
    EXPECT_TRUE(lock_is_held(lock_file()));
    EXPECT_NE(fcntl(first.fd, F_GETFD) & FD_CLOEXEC, 0) << "the lock must not leak into children";

    // A second primary process of the same user: refused, and the first keeps its lock.
    expect_refused(lock(runtime_), EAGAIN, KORVEL_LOCK_ALREADY_RUNNING);
    EXPECT_TRUE(lock_is_held(lock_file()));

    // Closing the descriptor releases the lock; a later start reuses the directory and file.
    close(first.fd);
    EXPECT_FALSE(lock_is_held(lock_file()));
    const LockResult again = lock(runtime_);
    ASSERT_GE(again.fd, 0) << again.message;
    close(again.fd);
}

// An instance that ends removes the file it locked, and only that file, before it lets go.
TEST_F(KorvelLock, UnlockRemovesTheFileItLockedAndReleasesIt) {
    LockResult held = lock(runtime_);
    ASSERT_GE(held.fd, 0) << held.message;
    korvel_unlock_instance(runtime_.c_str(), kAppId, held.fd);
    EXPECT_FALSE(fs::exists(lock_file()));
    EXPECT_TRUE(fs::exists(app_dir()));
    EXPECT_EQ(fcntl(held.fd, F_GETFD), -1) << "the descriptor is closed";

    // A later start creates it again; a file put in its place meanwhile is not the instance's
    // to remove, though its lock goes.
    held = lock(runtime_);
    ASSERT_GE(held.fd, 0) << held.message;
    // The lock follows the open file and not its name, so the instance now holds "moved" while
    // ui.lock becomes a different file.
    ASSERT_EQ(rename(lock_file().c_str(), (app_dir() / "moved").c_str()), 0);
    make_file(lock_file(), 0600);
    korvel_unlock_instance(runtime_.c_str(), kAppId, held.fd);
    EXPECT_TRUE(fs::exists(lock_file()));
    EXPECT_TRUE(fs::exists(app_dir() / "moved"));
    EXPECT_FALSE(lock_is_held(app_dir() / "moved"));

    korvel_unlock_instance(runtime_.c_str(), kAppId, -1); // nothing held: nothing happens
    EXPECT_TRUE(fs::exists(lock_file()));
}

// Processes of the same user starting at once race only at the lock: exactly one wins, every
// other one is told that an instance is running. Each child holds what it got until all have tried.
TEST_F(KorvelLock, RacingStartsGetExactlyOneLock) {
    constexpr int kStarts = 8;
    // No byte is ever written to go or done. Closing the last write end makes the blocked reads
    // return 0, which releases all children at once. results carries one letter per child.
    int go[2], results[2], done[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(results, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kStarts; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            char byte;
            // A child that kept its inherited write ends would hold the pipes open itself, and its
            // reads would never see the end of file.
            close(go[1]);
            close(done[1]);
            while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
            }
            const LockResult result = lock(runtime_);
            // W for the lock won, A for the expected refusal, X for anything else, which makes the
            // final comparison fail.
            const char outcome =
                result.fd >= 0                                                            ? 'W'
                : result.error == EAGAIN && result.message == KORVEL_LOCK_ALREADY_RUNNING ? 'A'
                                                                                          : 'X';
            // _exit skips the exit handlers and the test framework's state that the child
            // inherited from its parent.
            if (write(results[1], &outcome, 1) != 1) _exit(2);
            while (read(done[0], &byte, 1) < 0 && errno == EINTR) {
            }
            _exit(0); // the lock goes with the process
        }
        children.push_back(pid);
    }
    close(go[0]);
    close(go[1]); // every child starts now
    // Without the parent's own write end, read reports the end of file if the children die early,
    // and the loop stops.
    close(results[1]);
    std::string outcomes;
    for (;;) {
        pollfd p{results[0], POLLIN, 0};
        // After 30 seconds without a letter the loop gives up, and the comparison fails on the
        // short string.
        if (poll(&p, 1, 30'000) <= 0) break;
        char buffer[kStarts];
        const ssize_t n = read(results[0], buffer, sizeof buffer);
        if (n <= 0) break;
        outcomes.append(buffer, static_cast<size_t>(n));
        if (outcomes.size() == kStarts) break;
    }
    close(results[0]);
    close(done[0]);
    close(done[1]); // let the children go
    // Children are reaped before the lock is probed, since the winner keeps its lock until its
    // process has ended.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The letters arrive in varying order. Sorted, eight starts must give "AAAAAAAW".
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, std::string(kStarts - 1, 'A') + "W");
    EXPECT_FALSE(lock_is_held(lock_file()));
}

// The runtime directory must be an absolute path and the application id a single plain path
// component. An id of ".." would otherwise name the parent of the runtime directory.
TEST_F(KorvelLock, RefusesInvalidInputWithoutTouchingAnything) {
    const std::string runtime = runtime_.string();
    const struct {
        const char* runtime_dir;
        const char* application_id;
    } cases[] = {
        {nullptr, kAppId},
        {runtime.c_str(), nullptr},
        {"", kAppId},
        {"run/user/1000", kAppId},
        {"rt", kAppId},
        {runtime.c_str(), ""},
        {runtime.c_str(), "a/b"},
        {runtime.c_str(), "/"},
        {runtime.c_str(), "."},
        {runtime.c_str(), ".."},
    };
    for (const auto& c : cases) {
        // Building a std::string from a null pointer is undefined, so the trace shows a
        // substitute.
        SCOPED_TRACE(std::string(c.runtime_dir ? c.runtime_dir : "(null)") + " | " +
                     (c.application_id ? c.application_id : "(null)"));
        expect_refused(lock(c.runtime_dir, c.application_id), EINVAL, KORVEL_LOCK_INVALID_INPUT);
    }
    EXPECT_TRUE(fs::is_empty(runtime_));
}

TEST_F(KorvelLock, RefusesUnsafeRuntimeDirectory) {
    make_dir(base_ / "open", 0755);
    make_dir(base_ / "sticky", 01700);
    make_dir(base_ / "group", 0770);
    make_dir(base_ / "setgid", 02700);
    make_dir(base_ / "real", 0700);
    // This directory is private itself, so the paths to it through a link, ".." or "." can only be
    // refused for the way they take.
    make_dir(base_ / "real" / "inner", 0700);
    fs::create_directory_symlink(base_ / "real", base_ / "link");
    // Mode 0700 leaves the file type as the only ground for refusal.
    make_file(base_ / "file", 0700);

    const std::vector<std::string> unsafe = {
        (base_ / "open").string(),
        (base_ / "sticky").string(),
        (base_ / "group").string(),
        (base_ / "setgid").string(),
        (base_ / "link").string(),           // the directory itself is a symbolic link
        (base_ / "link" / "inner").string(), // a path that passes through one
        (base_ / "missing").string(),
        (base_ / "file").string(),
        (base_ / "real" / "inner" / ".." / "inner").string(),
        (base_ / "real" / "inner" / ".").string(),
        std::string("/") + std::string(NAME_MAX + 1, 'x'),
        "/",
    };
    for (const std::string& path : unsafe) {
        SCOPED_TRACE(path);
        // The answer is the same whatever is wrong: even a missing directory or a component of
        // NAME_MAX + 1 characters gives EACCES.
        expect_refused(lock(path.c_str()), EACCES, KORVEL_LOCK_RUNTIME_DIR_UNSAFE);
    }
    EXPECT_TRUE(fs::is_empty(base_ / "real" / "inner")) << "nothing is created when refused";
}

TEST_F(KorvelLock, RefusesRuntimeDirectoryOfAnotherUser) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to hand a directory to another user";
    // Root can enter the directory regardless of its owner, so the refusal has to come from
    // comparing owners, not from a failed access.
    ASSERT_EQ(chown(runtime_.c_str(), kOtherUid, kOtherUid), 0);
    expect_refused(lock(runtime_), EACCES, KORVEL_LOCK_RUNTIME_DIR_UNSAFE);
    EXPECT_TRUE(fs::is_empty(runtime_));
}

TEST_F(KorvelLock, ReportsTheErrorOfTheDirectoryCreation) {
    const std::string too_long(NAME_MAX + 1, 'a');
    // The id contains no slash and so counts as valid input; it fails only when the directory is
    // created, and that errno is passed on.
    expect_refused(lock(runtime_.c_str(), too_long.c_str()), ENAMETOOLONG,
                   KORVEL_LOCK_APP_DIR_NOT_CREATED);
}

TEST_F(KorvelLock, RefusesUnsafeApplicationDirectory) {
    // Each entry pairs a trace name with a step that puts something unacceptable where the
    // application directory belongs, or sets a mask that spoils its creation.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"mode 0750", [&] { make_dir(app_dir(), 0750); }},
        {"mode 0701", [&] { make_dir(app_dir(), 0701); }},
        {"sticky", [&] { make_dir(app_dir(), 01700); }},
        {"symbolic link to a private directory",
         [&] {
             // The target would pass on its own, so only the link can be at fault.
             make_dir(base_ / "elsewhere", 0700);
             fs::create_directory_symlink(base_ / "elsewhere", app_dir());
         }},
        {"regular file", [&] { make_file(app_dir(), 0700); }},
        {"created under a mask that removes the owner's write bit", [&] { umask_ = umask(0277); }},
    };
    for (const auto& [name, prepare] : cases) {
        SCOPED_TRACE(name);
        prepare();
        expect_refused(lock(runtime_), EACCES, KORVEL_LOCK_APP_DIR_UNSAFE);
        // Under mask 0277 a directory requested with 0700 comes out as 0500. The old mask returns
        // before more files are made, and the exchange empties umask_ so that the next case does
        // not restore it again.
        if (umask_) umask(*std::exchange(umask_, std::nullopt));
        // In the link case this looks through the link, so it also shows that nothing was created
        // in the target.
        EXPECT_FALSE(fs::exists(lock_file()));
        fs::remove_all(app_dir());
        // Removing the link above leaves its target in place. For the cases without one,
        // remove_all accepts the missing path.
        fs::remove_all(base_ / "elsewhere");
    }
}

TEST_F(KorvelLock, RefusesApplicationDirectoryOfAnotherUser) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to hand a directory to another user";
    make_dir(app_dir(), 0700);
    ASSERT_EQ(chown(app_dir().c_str(), kOtherUid, kOtherUid), 0);
    expect_refused(lock(runtime_), EACCES, KORVEL_LOCK_APP_DIR_UNSAFE);
}

TEST_F(KorvelLock, RefusesUnsafeLockFile) {
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"mode 0644", [&] { make_file(lock_file(), 0644); }},
        {"mode 0700", [&] { make_file(lock_file(), 0700); }},
        {"second hard link",
         [&] {
             // The mode is the accepted one, which leaves the link count of 2 as the only
             // difference.
             make_file(lock_file(), 0600);
             fs::create_hard_link(lock_file(), app_dir() / "other");
         }},
        {"symbolic link to a private file",
         [&] {
             make_file(app_dir() / "target", 0600);
             fs::create_symlink(app_dir() / "target", lock_file());
         }},
        {"dangling symbolic link", [&] { fs::create_symlink(app_dir() / "nowhere", lock_file()); }},
        {"directory", [&] { make_dir(lock_file(), 0700); }},
        // Opening a FIFO could wait for a writer; the open must not block.
        {"FIFO", [&] { ASSERT_EQ(mkfifo(lock_file().c_str(), 0600), 0); }},
        {"created under a mask that removes the owner's write bit", [&] { umask_ = umask(0377); }},
    };
    for (const auto& [name, prepare] : cases) {
        SCOPED_TRACE(name);
        // A proper application directory comes first, so that the refusal is about the file and
        // not about its parent.
        make_dir(app_dir(), 0700);
        prepare();
        expect_refused(lock(runtime_), EACCES, KORVEL_LOCK_FILE_UNSAFE);
        // Under mask 0377 a file requested with 0600 comes out as 0400.
        if (umask_) umask(*std::exchange(umask_, std::nullopt));
        EXPECT_FALSE(fs::exists(app_dir() / "nowhere")) << "a dangling link must not be followed";
        fs::remove_all(app_dir());
    }
}

TEST_F(KorvelLock, RefusesLockFileOfAnotherUser) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to hand a file to another user";
    make_dir(app_dir(), 0700);
    make_file(lock_file(), 0600);
    ASSERT_EQ(chown(lock_file().c_str(), kOtherUid, kOtherUid), 0);
    expect_refused(lock(runtime_), EACCES, KORVEL_LOCK_FILE_UNSAFE);
}

// A lock call that fails for another reason than a running instance (here ENOLCK, as a file
// system without lock support answers) keeps that error. The failure is injected with a seccomp
// filter on one thread, so the real system call path runs.
TEST_F(KorvelLock, ReportsTheErrorOfTheLockCall) {
#if defined(__x86_64__)
    constexpr __u32 kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr __u32 kArch = AUDIT_ARCH_AARCH64;
#else
    GTEST_SKIP() << "no seccomp architecture constant for this machine";
    // Not reached at run time, but the code below still needs the constant to compile.
    constexpr __u32 kArch = 0;
#endif
    bool filtered = false;
    LockResult result{};
    // A seccomp filter cannot be taken off again and binds the thread that installed it. Using a
    // worker confines it, so flock still works in the main thread for the probe below and for
    // later tests.
    std::thread worker([&] {
        // The last two numbers of a jump are the instructions to skip on a match and on a
        // mismatch. A matching architecture skips the first ALLOW; a call other than flock skips
        // the ENOLCK answer. The architecture is tested first because system call numbers differ
        // between architectures.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOLCK & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        // The kernel demands this flag before a process without privileges may install a filter.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return;
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return;
        filtered = true;
        result = lock(runtime_);
    });
    // Joined before filtered and result are read, because the worker writes both.
    worker.join();
    if (!filtered) GTEST_SKIP() << "seccomp filters are not available here";
    expect_refused(result, ENOLCK, KORVEL_LOCK_NOT_LOCKED);
    EXPECT_FALSE(lock_is_held(lock_file()));
}

} // namespace
