/*
 * Exercises a lock wrapper that stays usable after a holder fails, and a process-wide list of spec
 * violations. The lock tests poison a mutex from another thread, then count the log lines that
 * later locks produce. The list outlives a single test, so its tests either compare with the
 * totals they found at the start or clear it first.
 */
#include "cache.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "log.hpp"
#include "spec_violation.hpp"

namespace pdf_kiln {
namespace {

TEST(PoisonedLock, RecoversAndLogsEveryTime) {
    Guarded<std::vector<int>> guarded;
    std::thread t([&] {
        try {
            auto lock = guarded.lock();
            lock->push_back(1);
            throw std::runtime_error("holder fails");
        } catch (const std::runtime_error&) {
        }
    });
    t.join();
    ASSERT_TRUE(guarded.is_poisoned());

    // Capturing starts after the poisoning, so the expected count of two comes from the two locks
    // taken below.
    log::Capture cap;
    {
        auto lock = guarded.lock();
        EXPECT_EQ(*lock, std::vector<int>{1}); // the state the failing holder left
        lock->push_back(2);
    }
    { auto lock = guarded.lock(); }
    EXPECT_EQ(cap.count(log::Level::Debug, "Mutex was poisoned, recovering"), 2u);
    EXPECT_EQ(cap.records().at(0).target, "pdf_kiln::cache");
    // Recovering does not lift the poison: two successful locks later, the healthy-only accessor
    // still refuses.
    EXPECT_FALSE(guarded.lock_if_healthy().has_value());
}

TEST(PoisonedLock, HealthyMutexLogsNothing) {
    Guarded<int> guarded;
    log::Capture cap;
    *guarded.lock() = 3;
    EXPECT_EQ(*guarded.lock(), 3);
    EXPECT_TRUE(guarded.lock_if_healthy().has_value());
    EXPECT_EQ(cap.records().size(), 0u);
}

TEST(SpecViolations, RecordsAreAppendedAsGiven) {
    const size_t before = spec_violations().size();
    const SpecViolation v{std::nullopt, "", "", 3};
    record_spec_violation(v);
    record_spec_violation(v);
    auto all = spec_violations();
    ASSERT_EQ(all.size(), before + 2);
    EXPECT_EQ(all[before], v);
    EXPECT_EQ(all[before + 1], v);
}

TEST(SpecViolations, ConcurrentRecordersLoseNothing) {
    // Entries beyond the cap move to the dropped counter, so stored plus dropped is the total that
    // must grow by exactly 4 * 100.
    const size_t before = spec_violations().size() + spec_violations_dropped();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i) record_spec_violation({std::nullopt, "x", "7.5", 5});
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(spec_violations().size() + spec_violations_dropped(), before + 400);
}

TEST(SpecViolations, ListIsCappedKeepingTheOldest) {
    clear_spec_violations();
    const size_t extra = 5;
    for (size_t i = 0; i < kMaxSpecViolations + extra; ++i)
        record_spec_violation({std::nullopt, std::to_string(i), "7.5", 5});
    auto all = spec_violations();
    EXPECT_EQ(all.size(), kMaxSpecViolations);
    EXPECT_EQ(spec_violations_dropped(), extra);
    EXPECT_EQ(all.front().message, "0");
    EXPECT_EQ(all.back().message, std::to_string(kMaxSpecViolations - 1));
    clear_spec_violations();
}

} // namespace
} // namespace pdf_kiln
