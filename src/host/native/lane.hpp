// The body of every lane thread: it takes the lane's jobs in submission order, wraps their
// shared buffers in streams, decodes each request, runs the operation's handler against the
// lane's handles and posts exactly one answer per job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "document/document.hpp"
#include "host/binary_codec.hpp"
#include "host/handle_types.hpp"
#include "log.hpp"
#include "read_seek.hpp"
#include "write_seek.hpp"

namespace pdf_kiln::host {

// The most page operations one builder handle buffers. Far above any real document; it keeps a
// host that records without ever saving (or under an id with no builder) from growing the
// lane's memory until the lane ends.
inline constexpr size_t kMaxBufferedPageOps = 4'000'000;

// The handles of one lane, used only by its thread and dropped when its loop ends.
struct LaneState {
    std::unordered_map<uint32_t, std::unique_ptr<PdfDocument>> documents;
    std::unordered_map<uint32_t, DocumentEditor> editors;
    std::unordered_map<uint32_t, DocumentBuilder> builders;
    std::unordered_map<uint32_t, std::vector<PageOp>> builder_page_ops;
    size_t max_buffered_page_ops = kMaxBufferedPageOps; // per handle
    // Numbers documents, editors and builders alike; wraps after 4,294,967,295.
    uint32_t next_handle = 1;
    // What each handle's document has logged, so that a departure it repeats is logged once
    // (log::DocumentLog); a handle shares the log of the job that made it, whose messages
    // were about the same document.
    std::unordered_map<uint32_t, std::shared_ptr<log::DocumentLog>> logs;
    std::shared_ptr<log::DocumentLog> job_log;

    uint32_t take_handle() {
        const uint32_t id = next_handle++;
        if (job_log) logs[id] = job_log;
        return id;
    }
};

// What one handler call receives; everything is borrowed from the lane loop for the call.
struct HandlerContext {
    LaneState& state;
    const BridgeRequest& request;
    // The job's streams in slot order. A handler may take a stream out and keep it beyond the
    // job (a document opened from a stream reads through it for its whole life).
    std::vector<std::unique_ptr<ReadSeek>>& readers;
    std::vector<std::unique_ptr<WriteSeek>>& writers;
    // Input bytes given with the job itself; lane jobs never carry any.
    std::optional<ByteSpan> inline_input;
};

// A handler returns the complete answer bytes; it never posts.
using Handler = std::vector<uint8_t> (*)(HandlerContext&);

struct Operation {
    std::string_view name;
    Handler handler;
};

// The operations a lane dispatches to, searched in order; the first name equal byte for byte
// wins.
using OperationTable = std::span<const Operation>;

const Operation* find_operation(OperationTable table, std::string_view name);

// Hands one answer to the interface through the registered posting function; without one the
// bytes are dropped.
void post_answer(int64_t port, std::vector<uint8_t> bytes);
void post_cancelled(int64_t port);

} // namespace pdf_kiln::host

namespace pdf_kiln::host::native {

class JobReceiver;
struct Lane;

// The lane loop: returns when the channel has no job left and no sending end.
void run_lane(JobReceiver& receiver, const std::shared_ptr<Lane>& lane);

} // namespace pdf_kiln::host::native
