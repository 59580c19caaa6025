// Names the test that was running when the test program dies. ctest runs the cases in a few
// processes rather than one per case, and the brief printer shows only failures, so without this
// a crash (a sanitizer report, an abort, a segmentation fault) would not say which case caused it.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KILN_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KILN_TEST_SANITIZED 1
#endif
#endif

#ifdef KILN_TEST_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// Written with write(2) alone: it may run inside a signal handler.
void write_text(const char* text) {
    if (text) (void)!write(STDERR_FILENO, text, std::strlen(text));
}

void report_current_test() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    if (!info) return;
    write_text("\n[  CRASHED ] ");
    write_text(info->test_suite_name());
    write_text(".");
    write_text(info->name());
    write_text("\n");
}

#ifndef KILN_TEST_SANITIZED
void on_fatal_signal(int sig) {
    report_current_test();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}
#endif

struct CrashReport {
    CrashReport() {
#ifdef KILN_TEST_SANITIZED
        // The sanitizers own the fatal signals; they call this after their report.
        __sanitizer_set_death_callback(report_current_test);
#else
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
            std::signal(sig, on_fatal_signal);
#endif
    }
};

const CrashReport crash_report;

} // namespace
