#include "host/native/wake_word.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace pdf_kiln::host::native;
using namespace std::chrono_literals;

// Watching is off by default; these tests turn it on so both paths meet the bumps.
class WakeWordTest : public ::testing::Test {
protected:
    void SetUp() override { set_hand_over_watching(true); }
    void TearDown() override { set_hand_over_watching(false); }
};

TEST_F(WakeWordTest, ABumpEndsTheWaitWhetherItCameBeforeOrDuringIt) {
    for (const bool watch_first : {false, true}) {
        SCOPED_TRACE(watch_first ? "watching first" : "sleeping at once");
        WakeWord word;

        // A bump between taking the ticket and waiting: the wait returns at once.
        uint32_t ticket = word.ticket();
        word.bump();
        word.wait(
            ticket, [] { return false; }, watch_first, 10s);
        EXPECT_NE(word.ticket(), ticket);

        // A bump while the waiter watches or sleeps wakes it.
        ticket = word.ticket();
        std::thread waker([&] {
            std::this_thread::sleep_for(20ms);
            word.bump();
        });
        word.wait(
            ticket, [] { return false; }, watch_first, 10s);
        EXPECT_NE(word.ticket(), ticket);
        waker.join();
    }
}

TEST_F(WakeWordTest, AWaitEndsOnItsConditionOrItsTimeLimit) {
    WakeWord word;
    const uint32_t ticket = word.ticket();
    // The condition is looked at while watching; a sleeper needs a bump or its time limit.
    word.wait(
        ticket, [] { return true; }, true, kWaitForever);
    word.wait(
        ticket, [] { return false; }, false, 20ms);
    word.wait(
        ticket, [] { return false; }, false, 0ms);
    EXPECT_EQ(word.ticket(), ticket);
}

// Two threads hand a turn back and forth, each sleeping while it is the other's turn. A lost
// wake-up leaves a waiter asleep until its time limit with the turn still not its own. (A wait
// may also end early without a bump — a late wake meant for an earlier sleep — which is no
// stall: the caller just looks again.)
TEST_F(WakeWordTest, HandOversBackAndForthLoseNoWakeUp) {
    constexpr int kRounds = 20000;
    constexpr auto kLimit = 10s;
    std::atomic<int> turn{0}; // even: the first thread's turn, odd: the second's
    WakeWord to_first, to_second;
    std::atomic<int> stalls{0};

    auto play = [&](int parity, WakeWord& mine, WakeWord& theirs) {
        for (int round = 0; round < kRounds; ++round) {
            for (;;) {
                const uint32_t ticket = mine.ticket();
                if (turn.load() % 2 == parity) break;
                // Alternate watching and sleeping at once, so both paths meet the bumps.
                const auto start = std::chrono::steady_clock::now();
                mine.wait(
                    ticket, [] { return false; }, round % 2 == 0, kLimit);
                const bool timed_out = std::chrono::steady_clock::now() - start >= kLimit;
                if (timed_out && mine.ticket() == ticket && turn.load() % 2 != parity) ++stalls;
            }
            turn.fetch_add(1);
            theirs.bump();
        }
    };
    std::thread second([&] { play(1, to_second, to_first); });
    play(0, to_first, to_second);
    second.join();
    EXPECT_EQ(turn.load(), 2 * kRounds);
    EXPECT_EQ(stalls.load(), 0);
}

} // namespace
