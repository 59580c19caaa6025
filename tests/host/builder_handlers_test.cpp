// The builder operations called as the lane calls them, against a lane state of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/builder_handlers.hpp"

namespace pdf_kiln::host {
namespace {

struct Lane {
    LaneState state;
    std::vector<std::unique_ptr<ReadSeek>> readers;
    std::vector<std::unique_ptr<WriteSeek>> writers;

    std::vector<uint8_t> call(Handler handler, int32_t handle, const char* page_op = nullptr) {
        std::vector<BridgeField> args = {{"handleId", BridgeValue{handle}}};
        if (page_op) args.push_back({"pageOp", BridgeValue{std::string_view(page_op)}});
        const BridgeRequest request{"builder", std::move(args)};
        HandlerContext ctx{state, request, readers, writers, std::nullopt};
        return handler(ctx);
    }
};

bool succeeded(const std::vector<uint8_t>& answer) {
    return !answer.empty() && answer[0] == 1;
}

// A handle buffers at most its bound of records, whichever operation sends them; the refused
// record is not kept, other handles keep buffering and disposing of the handle frees it.
TEST(BuilderPageOpBuffer, EachHandleBuffersABoundedNumberOfRecords) {
    const struct {
        const char* name;
        Handler handler;
        const char* page_op;
    } senders[] = {{"builderAddPage", handle_builder_add_page, nullptr},
                   {"builderPageOp", handle_builder_page_op, "newline"},
                   {"builderPageDone", handle_builder_page_done, nullptr}};
    for (const auto& sender : senders) {
        Lane lane;
        lane.state.max_buffered_page_ops = 3;
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(succeeded(lane.call(sender.handler, 7, sender.page_op))) << sender.name;
        EXPECT_EQ(lane.call(sender.handler, 7, sender.page_op),
                  encode_error_response("too many page operations for builder 7 (at most 3)"))
            << sender.name;
        EXPECT_EQ(lane.state.builder_page_ops.at(7).size(), 3u);
        EXPECT_TRUE(succeeded(lane.call(sender.handler, 8, sender.page_op))) << sender.name;
        EXPECT_TRUE(succeeded(lane.call(handle_builder_dispose, 7)));
        EXPECT_TRUE(succeeded(lane.call(sender.handler, 7, sender.page_op))) << sender.name;
    }
    EXPECT_EQ(LaneState{}.max_buffered_page_ops, kMaxBufferedPageOps);
}

} // namespace
} // namespace pdf_kiln::host
