// Test fixtures that drive the loaded library through a lane, as the interface does: a lane
// killed (and waited for) at the end of each test, and optionally one document opened on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.hpp"
#include "support/loaded_engine.hpp"

namespace kiln_test {

class LaneTest : public ::testing::Test {
protected:
    kiln::Host host{loaded_engine()};
    uint64_t lane = host.spawn_lane();

    void TearDown() override {
        host.api().lane_kill(lane);
        // Let the lane thread drop its documents before the process may end.
        for (int i = 0; i < 5000 && host.api().lane_live_count() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    kiln::Answer call(const kiln::Request& r, std::span<const kiln::ReaderArg> readers = {},
                      std::span<kiln::WriteBuffer* const> writers = {}) {
        auto a = host.call(lane, r, readers, writers);
        EXPECT_TRUE(a) << a.error();
        return a ? *a : kiln::Answer{};
    }
};

// Opens the bytes `document()` gives before each test; `handle` is its handle.
class OpenedDocumentTest : public LaneTest {
protected:
    std::unique_ptr<kiln::ReadBuffer> source;
    int32_t handle = 0;

    virtual std::vector<uint8_t> document() = 0;

    void SetUp() override {
        source = host.read_buffer(kiln::memory_source(document()));
        const kiln::ReaderArg r{source.get(), true, std::nullopt};
        const kiln::Answer a = call(kiln::Request("open"), std::span(&r, 1));
        ASSERT_TRUE(a.ok()) << a.message;
        handle = *a.i32("handleId");
    }
    void TearDown() override {
        host.api().lane_channel_release(lane, source->address());
        LaneTest::TearDown();
    }
};

} // namespace kiln_test
