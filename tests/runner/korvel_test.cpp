// Starts the real `korvel` program on a private virtual X display (Xvfb) and watches what it does:
// its window through xdotool and Xlib, what it handed to the Flutter embedding through the
// stand-in's record file, and its exit status and warnings.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: the program runs under the sanitizers and the machine may be busy.
constexpr auto kStartTimeout = 60s;
// Applies to each wait in Child::stop, so a child that lingers after SIGTERM can take twice as
// long.
constexpr auto kStopTimeout = 10s;
// Must equal the name of the directory in which the program puts its lock, because lock_file()
// builds the path from it.
constexpr char kApplicationId[] = "dev.korvel.Korvel.full";

// Searches PATH in order and returns the first executable match, or nothing. An empty entry stands
// for the current directory, so ":/usr/bin" tries "./name" first.
std::optional<fs::path> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// A missing file reads as an empty string, which lets tests poll for output that has not been
// written yet.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A final newline adds no empty line: "a\nb\n" gives "a" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Polls `done` until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // The condition is tested before the clock, so it runs at least once and gets another try
    // after the last sleep. The call can overrun the timeout by one sleep and by the time `done`
    // itself takes.
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

using Environment = std::vector<std::string>;

// A child process with its output in files. It never outlives the test: the destructor kills it.
class Child {
public:
    // `pass_fd`, when not negative, becomes descriptor 3 of the child.
    Child(const std::vector<std::string>& argv, const Environment& env, const fs::path& out,
          const fs::path& err, int pass_fd = -1) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // With files instead of pipes the child cannot block on output that nobody reads. O_TRUNC
        // means that using a name again discards the earlier output.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // The duplicate on 3 stays open across exec, while the original, opened close-on-exec by
        // start_announcing, vanishes there.
        if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pass_fd, 3);
        std::vector<char*> args;
        // The pointers refer to the caller's strings, which outlive the spawn call. The cast only
        // satisfies the char* signature, and both arrays must end in a null pointer.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> vars;
        for (const auto& v : env) vars.push_back(const_cast<char*>(v.c_str()));
        vars.push_back(nullptr);
        // posix_spawn does not search PATH, so argv[0] has to be a path; find_program supplies it
        // for the helpers.
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), vars.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // running() comes first so that a process already reaped is not signalled, since its id may
    // belong to another one by then. The waitpid keeps the killed child from staying behind as a
    // zombie.
    ~Child() {
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // Also reaps the child: the first successful waitpid stores the status, and later calls answer
    // from it, because a process can be waited for only once.
    bool running() {
        if (!started() || status_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return !status_;
    }

    // The raw wait status once the child has ended, or nothing after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        // Returns early once the child has ended. On a timeout status_ is still empty and the
        // child keeps running.
        wait_until([&] { return !running(); }, timeout);
        return status_;
    }

    // Ends the child by its process id: SIGTERM, then SIGKILL if it lingers.
    std::optional<int> stop() {
        // A child that has already ended gets no signal, and its stored status is returned.
        if (running()) kill(pid_, SIGTERM);
        if (!wait(kStopTimeout)) {
            kill(pid_, SIGKILL);
            wait(kStopTimeout);
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Folds a wait status into one number the tests can compare. A normal exit gives its code, death
// by a signal gives 128 plus its number (SIGTERM, 15, gives 143), and -1000 stands for no status
// at all.
int exit_code(std::optional<int> status) {
    if (!status) return -1000;
    if (WIFEXITED(*status)) return WEXITSTATUS(*status);
    return 128 + WTERMSIG(*status);
}

// Runs a helper program to completion and returns its exit code and standard output.
std::pair<int, std::string> run(const std::vector<std::string>& argv, const Environment& env,
                                const fs::path& scratch) {
    // The runs in one scratch directory share this file, so helpers must run one after another.
    const fs::path out = scratch / "helper.out";
    Child child(argv, env, out, scratch / "helper.err");
    // A helper that exceeds 30 seconds yields -1000 and is killed when `child` goes out of scope.
    const int code = exit_code(child.wait(30s));
    return {code, read_file(out)};
}

// Starts a process that announces itself by writing one line to descriptor 3 (Xvfb's display
// number, dbus-daemon's address) and returns that line.
std::optional<std::string> start_announcing(std::optional<Child>& child,
                                            const std::vector<std::string>& argv,
                                            const Environment& env, const fs::path& log) {
    // The child gets the write end as descriptor 3 and this function reads the other end. The
    // process goes on running after the return, owned by the caller's optional.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    child.emplace(argv, env, log, log.string() + ".err", fds[1]);
    // Unless this copy is closed, read cannot report the end of file when the child dies without
    // announcing anything.
    close(fds[1]);
    std::string line;
    const auto deadline = Clock::now() + 30s;
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // Waits in slices of 200 ms, so the deadline is checked again even if no data comes.
        if (poll(&p, 1, 200) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        // The line may arrive in pieces, so they are gathered until one brings the newline.
        line.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    const auto end = line.find('\n');
    if (end == std::string::npos) return std::nullopt;
    return line.substr(0, end);
}

// Xlib's default handler ends the whole process. A window that closes between being found and
// being read would then take the test run with it.
int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

// A direct connection to the display, for what xdotool cannot do: pretend to be a window
// manager, watch windows being mapped and read window properties.
class XConnection {
public:
    explicit XConnection(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
        XSetErrorHandler(ignore_x_errors);
        if (display_ != nullptr) {
            // On the root window this mask reports the mapping of its direct children, the
            // top-level windows. It is selected before the tests start the program, so an early
            // window is not missed.
            XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
            XSync(display_, False);
        }
    }
    ~XConnection() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    // Must hold before the methods below are used, because they pass display_ on unchecked.
    bool ok() const { return display_ != nullptr; }

    // How many top-level windows were shown since the last call.
    int mapped_windows() {
        // The round trip brings all events the server has sent so far into the queue. Passing
        // False keeps them there to be counted instead of discarding them.
        XSync(display_, False);
        int maps = 0;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            // Other events are taken off the queue too, so the next call starts from an empty one.
            if (event.type == MapNotify) ++maps;
        }
        return maps;
    }

    // Advertises a window manager called `name`, the way a running one does (a check window
    // named on the root window), without managing anything.
    void announce_window_manager(const char* name) {
        const Window root = DefaultRootWindow(display_);
        // Never mapped, so it does not count as a shown window. It exists only as long as this
        // connection, which therefore has to stay open while the program under test runs.
        Window check = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
        const Atom supporting = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
        const Atom wm_name = XInternAtom(display_, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
        XChangeProperty(display_, check, supporting, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&check), 1);
        XChangeProperty(display_, check, wm_name, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(name),
                        static_cast<int>(std::strlen(name)));
        // Set on the root window last: whoever finds this entry finds the check window already
        // complete with its name.
        XChangeProperty(display_, root, supporting, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&check), 1);
        XSync(display_, False);
        // Drops the events queued up to now, so that a later count covers only the program under
        // test.
        mapped_windows();
    }

    // The 32-bit items of a window property; nothing when the window does not have it.
    std::optional<std::vector<unsigned long>> property(unsigned long window, const char* name) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        const Atom atom = XInternAtom(display_, name, False);
        // Reads at most 65536 items of 32 bits; a longer property would be cut there.
        if (XGetWindowProperty(display_, window, atom, 0, 1 << 16, False, AnyPropertyType, &type,
                               &format, &count, &remaining, &data) != Success ||
            type == None) {
            if (data != nullptr) XFree(data);
            return std::nullopt;
        }
        std::vector<unsigned long> items;
        // Xlib hands out 32-bit items as an array of long, which takes 8 bytes per item on 64-bit
        // Linux, so they must not be read as 32-bit integers. Any other format gives an empty
        // list, which differs from a missing property.
        if (format == 32) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            items.assign(values, values + count);
        }
        XFree(data);
        return items;
    }

private:
    Display* display_;
};

// Each test has its own X server, scratch tree and runtime directory, so windows and locks of one
// cannot show up in another. A test builds an environment, starts the program under a name, and
// later reads the output files by that name and the record by the file name it gave to
// environment().
class Korvel : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "GLib is not built for ThreadSanitizer: its own locking shows as races";
#endif
        const auto xvfb = find_program("Xvfb");
        xdotool_ = find_program("xdotool");
        if (!xvfb || !xdotool_) GTEST_SKIP() << "Xvfb and xdotool are needed";
        korvel_ = fs::path(KILN_BINARY_DIR) / "korvel";
        ASSERT_TRUE(fs::exists(korvel_)) << korvel_;

        char pattern[] = "/tmp/korvel-run-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
        runtime_ = scratch_ / "run";
        ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0);
        // mkdir's mode is subject to the umask; chmod makes it exactly 0700.
        ASSERT_EQ(chmod(runtime_.c_str(), 0700), 0);
        for (const char* dir : {"home", "config", "cache", "data"})
            fs::create_directories(scratch_ / dir);

        // With -displayfd Xvfb picks a free display itself and writes its number to descriptor 3,
        // so concurrent runs do not collide. -noreset stops the server from resetting when its
        // last client leaves.
        const auto number = start_announcing(
            xvfb_,
            {xvfb->string(), "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             "-noreset"},
            {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
            scratch_ / "xvfb.log");
        ASSERT_TRUE(number) << "Xvfb did not start: " << read_file(scratch_ / "xvfb.log.err");
        // The announced line holds only the number, so "7" becomes ":7".
        display_ = ":" + *number;
        x_.emplace(display_);
        ASSERT_TRUE(x_->ok()) << "cannot connect to " << display_;
    }

    // Runs after a skip or a failed assertion in SetUp as well, so the members may still be unset.
    void TearDown() override {
        // The connection is closed before the server stops, because Xlib ends the process when it
        // loses the server under an open connection.
        x_.reset();
        if (xvfb_) xvfb_->stop();
        if (!scratch_.empty()) {
            std::error_code ec;
            fs::remove_all(scratch_, ec);
        }
    }

    // The environment of one start: a private runtime directory, home and session, and no session
    // bus unless `bus` names one (without a bus every start is a primary instance).
    Environment environment(const std::string& record, const std::string& bus = {}) const {
        // The child sees only what is listed here. From the test's own environment just PATH and
        // the sanitizer options are passed on, so the user's desktop session has no influence.
        // Giving each start its own record file lets a test tell from its absence that no view was
        // created.
        Environment env = {
            "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
            "DISPLAY=" + display_,
            "XDG_RUNTIME_DIR=" + runtime_.string(),
            "HOME=" + (scratch_ / "home").string(),
            "XDG_CONFIG_HOME=" + (scratch_ / "config").string(),
            "XDG_CACHE_HOME=" + (scratch_ / "cache").string(),
            "XDG_DATA_HOME=" + (scratch_ / "data").string(),
            "NO_AT_BRIDGE=1",
            "GSETTINGS_BACKEND=memory",
            "DBUS_SESSION_BUS_ADDRESS=" +
                (bus.empty() ? "unix:path=" + (scratch_ / "no-bus").string() : bus),
            "KORVEL_FLUTTER_STANDIN_LOG=" + (scratch_ / record).string(),
        };
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* value = std::getenv(name))
                env.push_back(std::string(name) + "=" + value);
        return env;
    }

    static Environment without(Environment env, const std::string& name) {
        // The "=" in the prefix spares variables whose names merely begin the same way.
        std::erase_if(env, [&](const std::string& v) { return v.starts_with(name + "="); });
        return env;
    }

    // The name selects the .out and .err files, so it must be unique within a test. The call
    // returns at once, while the program is still starting. Child can be neither copied nor moved,
    // hence the unique_ptr.
    std::unique_ptr<Child> start(const std::vector<std::string>& arguments, const Environment& env,
                                 const std::string& name) const {
        std::vector<std::string> argv = {korvel_.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto child = std::make_unique<Child>(argv, env, scratch_ / (name + ".out"),
                                             scratch_ / (name + ".err"));
        EXPECT_TRUE(child->started());
        return child;
    }

    std::string stderr_of(const std::string& name) const {
        return read_file(scratch_ / (name + ".err"));
    }

    // GLib writes debug messages to standard output and warnings to standard error.
    std::string output_of(const std::string& name) const {
        return read_file(scratch_ / (name + ".out")) + read_file(scratch_ / (name + ".err"));
    }

    std::string record(const std::string& name) const {
        return read_file(scratch_ / name);
    }

    std::pair<int, std::string> xdotool(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv = {xdotool_->string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run(argv, {"DISPLAY=" + display_}, scratch_);
    }

    std::vector<std::string> visible_windows(pid_t pid) const {
        const auto [code, out] = xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)});
        // A nonzero exit code becomes an empty list, so callers that poll simply try again.
        return code == 0 ? lines_of(out) : std::vector<std::string>{};
    }

    // Returns the windows of the first search that finds one, or an empty list after the timeout.
    // Callers check for a size of 1, which catches both a missing and an extra window.
    std::vector<std::string> wait_for_window(pid_t pid) const {
        std::vector<std::string> windows;
        wait_until(
            [&] {
                windows = visible_windows(pid);
                return !windows.empty();
            },
            kStartTimeout);
        return windows;
    }

    fs::path lock_file() const {
        return runtime_ / kApplicationId / "ui.lock";
    }

    std::optional<fs::path> xdotool_;
    // What start() runs; the icon test points it at a copy before starting.
    fs::path korvel_;
    fs::path scratch_;
    fs::path runtime_;
    std::string display_;
    // Declared before x_ and so destroyed after it, the same order that TearDown keeps explicitly.
    std::optional<Child> xvfb_;
    std::optional<XConnection> x_;
};

// Tries the lock without waiting. A success takes it for a moment until close() gives it back, so
// probe only while no start is under way. A missing file counts as not held.
bool lock_is_held(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

// Compared line by line: eight registrations, then the releases in reverse order. A new plug-in
// needs a line in both halves. The last line also serves as the sign that registration is
// finished.
const std::vector<std::string> kPluginRecords = {
    "plugin AudioplayersLinuxPlugin audioplayers_linux_plugin_register_with_registrar",
    "plugin DesktopDropPlugin desktop_drop_plugin_register_with_registrar",
    "plugin FlutterWebRTCPlugin flutter_web_r_t_c_plugin_register_with_registrar",
    "plugin GtkPlugin gtk_plugin_register_with_registrar",
    "plugin RecordLinuxPlugin record_linux_plugin_register_with_registrar",
    "plugin ScreenRetrieverLinuxPlugin screen_retriever_linux_plugin_register_with_registrar",
    "plugin UrlLauncherPlugin url_launcher_plugin_register_with_registrar",
    "plugin WindowManagerPlugin window_manager_plugin_register_with_registrar",
    "released WindowManagerPlugin",
    "released UrlLauncherPlugin",
    "released ScreenRetrieverLinuxPlugin",
    "released RecordLinuxPlugin",
    "released GtkPlugin",
    "released FlutterWebRTCPlugin",
    "released DesktopDropPlugin",
    "released AudioplayersLinuxPlugin",
};

TEST_F(Korvel, ShowsItsWindowAtTheFirstFrameWithArgumentsAndPlugins) {
    Environment env = environment("first.record");
    // Holds the first frame back until the signal, which gives the test time to look at the state
    // before it.
    env.push_back("KORVEL_FLUTTER_STANDIN_FIRST_FRAME=on-sigusr1");
    // "b c" has to arrive as one argument, which shows that the command line is not split at
    // spaces.
    auto korvel = start({"a", "b c", "--flag"}, env, "first");

    // Activated: the view exists and every plug-in is registered, but the interface has not drawn.
    ASSERT_TRUE(wait_until(
        [&] {
            return record("first.record").find("released AudioplayersLinuxPlugin") !=
                   std::string::npos;
        },
        kStartTimeout))
        << stderr_of("first");
    EXPECT_TRUE(visible_windows(korvel->pid()).empty()) << "shown before the first frame";
    // Catches a window that was shown and hidden again, which the search above would miss.
    EXPECT_EQ(x_->mapped_windows(), 0);

    // Sent only after the wait above, since SIGUSR1 ends a process that has not installed a
    // handler for it yet.
    kill(korvel->pid(), SIGUSR1);
    const auto windows = wait_for_window(korvel->pid());
    ASSERT_EQ(windows.size(), 1u) << stderr_of("first");
    const std::string& window = windows.front();
    EXPECT_EQ(xdotool({"getwindowname", window}).second, "Korvel\n");
    EXPECT_NE(xdotool({"getwindowgeometry", window}).second.find("Geometry: 1280x720"),
              std::string::npos);
    // Xvfb runs no window manager, so the window has a plain title and no client-side frame.
    EXPECT_FALSE(x_->property(std::stoul(window), "_MOTIF_WM_HINTS"));

    // The whole record in order, so an extra, missing or misplaced line fails the test;
    // "first-frame" must come last.
    std::vector<std::string> expected = {"background-color rgb(0,0,0)", "arguments 3", "argument a",
                                         "argument b c", "argument --flag"};
    expected.insert(expected.end(), kPluginRecords.begin(), kPluginRecords.end());
    expected.push_back("first-frame");
    EXPECT_EQ(lines_of(record("first.record")), expected);

    // The build's binary has no interface assets beside it: a warning, and the window opens.
    EXPECT_NE(stderr_of("first").find("Failed to load application icon: "), std::string::npos);

    struct stat st {};
    ASSERT_EQ(stat(lock_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(lock_is_held(lock_file()));

    // Without a session bus the framework cannot forward a second start, so it is a second
    // primary: the lock refuses it and the first instance carries on.
    auto second = start({"x"}, environment("second.record"), "second");
    EXPECT_EQ(exit_code(second->wait(kStartTimeout)), 1);
    EXPECT_NE(stderr_of("second").find(
                  "An instance of this application is already running for the current user"),
              std::string::npos)
        << stderr_of("second");
    EXPECT_FALSE(fs::exists(scratch_ / "second.record")) << "the second start created a view";
    EXPECT_TRUE(korvel->running());
    // The same window ids as before: the refused start neither replaced the window nor added one.
    EXPECT_EQ(visible_windows(korvel->pid()), windows);
    EXPECT_TRUE(lock_is_held(lock_file()));

    // Status 0 means an orderly end. A process that died from the SIGTERM would give 143.
    EXPECT_EQ(exit_code(korvel->stop()), 0) << stderr_of("first");
    EXPECT_FALSE(lock_is_held(lock_file()));
    // The check that proves the removal, as lock_is_held is false both for a missing file and for
    // one left unlocked.
    EXPECT_FALSE(fs::exists(lock_file()));
}

TEST_F(Korvel, RefusesToStartWithoutAPrivateRuntimeDirectory) {
    const fs::path shared = scratch_ / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0755), 0);
    // The name also forms the output and record file names, so it must differ between cases.
    const struct {
        const char* name;
        std::optional<std::string> runtime_dir;
        const char* message;
    } cases[] = {
        {"unset", std::nullopt, "No valid user runtime directory or application identity"},
        {"relative", "run/user/1000", "No valid user runtime directory or application identity"},
        {"shared", shared.string(),
         "The permissions or the owner of the user runtime directory are unsafe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's value is removed before another is added, so the variable never appears
        // twice; "unset" adds none.
        Environment env = without(environment(std::string(c.name) + ".record"), "XDG_RUNTIME_DIR");
        if (c.runtime_dir) env.push_back("XDG_RUNTIME_DIR=" + *c.runtime_dir);
        auto korvel = start({"a"}, env, c.name);
        EXPECT_EQ(exit_code(korvel->wait(kStartTimeout)), 1);
        const std::string err = stderr_of(c.name);
        // Matches GLib's warning prefix with or without a log domain in front of it.
        EXPECT_NE(err.find(std::string("WARNING **: ")), std::string::npos) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // The binary in the build directory gives this warning when it opens a window, as the
        // first test shows, so its absence means that the refusal came earlier.
        EXPECT_EQ(err.find("Failed to load application icon"), std::string::npos)
            << "a window was being built";
        EXPECT_FALSE(fs::exists(scratch_ / (std::string(c.name) + ".record")));
        EXPECT_EQ(x_->mapped_windows(), 0);
    }
    // The fixture's own runtime directory was not passed in any of the cases, so nothing may
    // appear in it, nor in the refused one.
    EXPECT_TRUE(fs::is_empty(runtime_));
    EXPECT_TRUE(fs::is_empty(shared));
}

// GNOME Shell expects client-side decorations: the window brings its own header bar and asks
// the window manager for no frame.
TEST_F(Korvel, UsesAHeaderBarUnderGnomeShell) {
    // Done before the start, so that the program finds the name when it builds its window.
    x_->announce_window_manager("GNOME Shell");
    auto korvel = start({}, environment("gnome.record"), "gnome");
    const auto windows = wait_for_window(korvel->pid());
    ASSERT_EQ(windows.size(), 1u) << stderr_of("gnome");
    const auto hints = x_->property(std::stoul(windows.front()), "_MOTIF_WM_HINTS");
    ASSERT_TRUE(hints) << "no client-side decoration hint";
    // Guards the index 2 used below.
    ASSERT_GE(hints->size(), 3u);
    // Item 0 holds flags, and its bit 2 says that item 2, the decorations, is valid. A list
    // beginning 2, 0, 0 passes; with 0 in the first place the zero in item 2 would mean nothing.
    EXPECT_NE((*hints)[0] & 2u, 0u) << "decorations field unused";
    EXPECT_EQ((*hints)[2], 0u) << "the window manager still draws a frame";
    EXPECT_EQ(xdotool({"getwindowname", windows.front()}).second, "Korvel\n");
    EXPECT_EQ(exit_code(korvel->stop()), 0);
}

// The interface's build puts its assets beside the executable; the window takes its icon there.
TEST_F(Korvel, TakesItsIconFromTheAssetsBesideTheExecutable) {
    static const unsigned char kOnePixelPng[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
        0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9c, 0x63, 0xf8, 0xdf, 0xc0, 0xf0, 0x1f, 0x00, 0x06, 0x80, 0x02, 0x7f, 0x10, 0x4c,
        0x1b, 0xe1, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    const fs::path bundle = scratch_ / "bundle";
    const fs::path branding = bundle / "data" / "flutter_assets" / "assets" / "branding";
    fs::create_directories(branding);
    // The temporary stream closes at the end of this statement, so the picture is complete before
    // the program starts.
    std::ofstream(branding / "app_icon.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(kOnePixelPng), sizeof kOnePixelPng);
    // The copy keeps the permissions and can be executed. Running it from here gives the program
    // assets beside its executable, which the build directory lacks.
    fs::copy_file(korvel_, bundle / "korvel");
    korvel_ = bundle / "korvel";

    auto korvel = start({}, environment("icon.record"), "icon");
    const auto windows = wait_for_window(korvel->pid());
    ASSERT_EQ(windows.size(), 1u) << stderr_of("icon");
    // _NET_WM_ICON holds width, height and the pixels.
    const auto icon = x_->property(std::stoul(windows.front()), "_NET_WM_ICON");
    ASSERT_TRUE(icon);
    // Width, height and at least one pixel: the smallest icon has three items.
    ASSERT_GE(icon->size(), 3u);
    EXPECT_EQ((*icon)[0], 1u);
    EXPECT_EQ((*icon)[1], 1u);
    EXPECT_EQ(stderr_of("icon").find("Failed to load application icon"), std::string::npos)
        << stderr_of("icon");
    EXPECT_EQ(exit_code(korvel->stop()), 0);
}

// An interrupt (Ctrl-C) ends the instance as a termination does (every test here stops its
// instance with SIGTERM): status 0 and the lock file removed.
TEST_F(Korvel, EndsOnAnInterruptWithoutLeavingItsLock) {
    auto korvel = start({}, environment("int.record"), "int");
    // A visible window shows that startup is over; an earlier interrupt could hit the program
    // before it handles signals.
    ASSERT_EQ(wait_for_window(korvel->pid()).size(), 1u) << stderr_of("int");
    // Makes the later absence of the file meaningful, because it shows that there was a lock to
    // remove.
    ASSERT_TRUE(lock_is_held(lock_file()));
    kill(korvel->pid(), SIGINT);
    // A process killed by an unhandled SIGINT would give 130.
    EXPECT_EQ(exit_code(korvel->wait(kStopTimeout)), 0) << stderr_of("int");
    EXPECT_FALSE(fs::exists(lock_file()));
    // Only the file goes; the application directory stays for the next start.
    EXPECT_TRUE(fs::exists(lock_file().parent_path()));
}

// With a session bus the framework recognises a second start and forwards its command line to
// the running instance, which handles it; the second process exits successfully and no second
// window or lock appears.
TEST_F(Korvel, ForwardsASecondStartToTheRunningInstance) {
    const auto dbus_daemon = find_program("dbus-daemon");
    if (!dbus_daemon) GTEST_SKIP() << "dbus-daemon is needed";
    // Declared before the two instances and so destroyed after them if the test ends early.
    std::optional<Child> bus;
    // --nofork keeps the daemon in the process that Child started, so stop() reaches it. The
    // address comes back through descriptor 3, as Xvfb's display number does.
    const auto address =
        start_announcing(bus, {dbus_daemon->string(), "--session", "--nofork", "--print-address=3"},
                         {"PATH=/usr/bin:/bin"}, scratch_ / "bus.log");
    ASSERT_TRUE(address) << read_file(scratch_ / "bus.log.err");

    Environment env = environment("primary.record", *address);
    // GLib leaves out debug messages by default. They are needed here to see how the primary
    // handled the forwarded command line.
    env.push_back("G_MESSAGES_DEBUG=all");
    auto primary = start({"p"}, env, "primary");
    // Waiting for the window settles which process is the primary before the second one starts.
    const auto windows = wait_for_window(primary->pid());
    ASSERT_EQ(windows.size(), 1u) << stderr_of("primary");

    auto second = start({"x", "y z"}, environment("second.record", *address), "second");
    // Status 0 here, against 1 in the test without a bus: the start was handed over and not
    // refused.
    EXPECT_EQ(exit_code(second->wait(kStartTimeout)), 0) << stderr_of("second");
    EXPECT_FALSE(fs::exists(scratch_ / "second.record")) << "the second start created a view";
    EXPECT_TRUE(wait_until(
        [&] {
            // The message joins the arguments with spaces, so "x" and "y z" appear as "x y z". It
            // may be written after the second process has ended, hence the polling.
            return output_of("primary").find("Command line of a second start: x y z") !=
                   std::string::npos;
        },
        kStartTimeout))
        << output_of("primary");
    for (const char* name : {"primary", "second"})
        EXPECT_EQ(output_of(name).find("GLib-GIO-WARNING"), std::string::npos)
            << name << ": " << output_of(name);

    EXPECT_TRUE(primary->running());
    EXPECT_EQ(visible_windows(primary->pid()), windows);
    EXPECT_TRUE(lock_is_held(lock_file()));
    // The primary stops before the bus does, so its status reflects the SIGTERM and not a lost bus
    // connection.
    EXPECT_EQ(exit_code(primary->stop()), 0);
    bus->stop();
}

} // namespace
