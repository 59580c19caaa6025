#include "host/native/lane.hpp"

#include <atomic>
#include <exception>
#include <strings.h>

#include "document/objstm_cache.hpp"
#include "host/dart_api.h"
#include "host/native/callback_reader.hpp"
#include "host/native/callback_writer.hpp"
#include "host/native/lane_table.hpp"
#include "log.hpp"
#include "pdf_kiln.h"

namespace pdf_kiln::host {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::host::native::lane";

std::atomic<pdf_kiln_post_cobject_fn> g_post{nullptr};

// The engine's side of a zero-copy buffer handed to the interface: the finaliser frees it.
template <class T> struct ZeroCopyHolder { std::vector<T> data; };

template <class T> void finalize(void* peer) {
    std::unique_ptr<ZeroCopyHolder<T>> holder(static_cast<ZeroCopyHolder<T>*>(peer));
}

} // namespace

const Operation* find_operation(OperationTable table, std::string_view name) {
    for (const Operation& op : table)
        if (op.name.size() == name.size() && op.name == name) return &op;
    return nullptr;
}

void post_answer(int64_t port, std::vector<uint8_t> bytes) {
    const pdf_kiln_post_cobject_fn post = g_post.load(std::memory_order_acquire);
    if (!post) return;
    Dart_CObject message{};
    if (bytes.empty()) {
        message.type = Dart_CObject_kTypedData;
        message.value.as_typed_data.type = Dart_TypedData_kUint8;
        message.value.as_typed_data.length = 0;
        message.value.as_typed_data.values = nullptr;
        (void)post(port, &message);
        return;
    }
    // The answer's memory stays with the host as long as it holds the answer, so large slack
    // goes; a little is kept rather than copying a long answer whole to drop it.
    if (bytes.capacity() - bytes.size() > bytes.size() / 4 + 4096) bytes.shrink_to_fit();
    auto holder =
        std::make_unique<ZeroCopyHolder<uint8_t>>(ZeroCopyHolder<uint8_t>{std::move(bytes)});
    message.type = Dart_CObject_kExternalTypedData;
    message.value.as_external_typed_data.type = Dart_TypedData_kUint8;
    message.value.as_external_typed_data.length = static_cast<intptr_t>(holder->data.size());
    message.value.as_external_typed_data.data = holder->data.data();
    message.value.as_external_typed_data.peer = holder.get();
    message.value.as_external_typed_data.callback = pdf_kiln_finalize_u8;
    // Once posted, the interface owns the buffer and frees it through the finaliser; a message
    // that was not posted stays ours.
    if (post(port, &message)) (void)holder.release();
}

void post_cancelled(int64_t port) {
    post_answer(port, cancelled_response());
}

} // namespace pdf_kiln::host

namespace pdf_kiln::host::native {

namespace {

constexpr std::string_view kPanicAnswer = "internal error: engine operation panicked";

bool stopped(const Lane& lane, const LaneJob& job) {
    return lane.kill->load(std::memory_order_acquire) ||
           job.cancel->load(std::memory_order_acquire);
}

void register_buffers(Lane& lane, const LaneJob& job) {
    std::lock_guard lock(lane.channels_mutex);
    // Kept reader buffers left by earlier jobs are lent to this one, so its cancel reaches
    // them too.
    for (auto& [buffer, entry] : lane.channels)
        if (entry.job_id == kNoJob) entry.job_id = job.job_id;
    for (const ReaderSlot& r : job.readers)
        if (r.buffer)
            lane.channels.insert_or_assign(r.buffer, ChannelEntry{BufferKind::Read, job.job_id});
    for (const WriterSlot& w : job.writers)
        if (w.buffer)
            lane.channels.insert_or_assign(w.buffer, ChannelEntry{BufferKind::Write, job.job_id});
}

void unregister_buffers(Lane& lane, const LaneJob& job) {
    std::lock_guard lock(lane.channels_mutex);
    for (const ReaderSlot& r : job.readers)
        if (!r.keep) lane.channels.erase(r.buffer);
    for (const WriterSlot& w : job.writers) lane.channels.erase(w.buffer);
    for (auto& [buffer, entry] : lane.channels)
        if (entry.job_id == job.job_id) entry.job_id = kNoJob;
}

// The logs of handles that no longer name a document, an editor or a builder go.
void forget_logs_of_ended_handles(LaneState& state) {
    std::erase_if(state.logs, [&](const auto& entry) {
        const uint32_t id = entry.first;
        return !state.documents.contains(id) && !state.editors.contains(id) &&
               !state.builders.contains(id);
    });
}

// Decodes the request, finds its operation and runs the handler with the job's streams.
std::vector<uint8_t> run_handler(LaneState& state, Lane& lane, const LaneJob& job) {
    std::vector<std::unique_ptr<ReadSeek>> readers;
    for (const ReaderSlot& r : job.readers) {
        if (!r.buffer || !r.callback || r.length < 1) continue;
        readers.push_back(std::make_unique<CallbackReader>(
            r.callback, lane.kill, job.cancel, r.buffer, static_cast<uint64_t>(r.length)));
    }
    std::vector<std::unique_ptr<WriteSeek>> writers;
    for (const WriterSlot& w : job.writers) {
        if (!w.buffer || !w.callback) continue;
        writers.push_back(
            std::make_unique<CallbackWriter>(w.callback, lane.kill, job.cancel, w.buffer));
    }

    std::vector<uint8_t> answer;
    {
        auto request = decode_request(job.request);
        if (!request) {
            answer = encode_error_response(std::string("parse error: ").append(request.error()));
        } else if (const Operation* op = find_operation(lane.operations, request->op)) {
            const auto handle =
                static_cast<uint32_t>(request->reader().get_i32("handleId").value_or(0));
            const auto known = state.logs.find(handle);
            // Kept here as well: the job may dispose of the handle.
            const std::shared_ptr<log::DocumentLog> job_log =
                known != state.logs.end() ? known->second : log::new_document_log();
            state.job_log = job_log;
            const log::DocumentScope scope(job_log.get());
            HandlerContext ctx{state, *request, readers, writers, std::nullopt};
            answer = op->handler(ctx);
            state.job_log.reset();
            forget_logs_of_ended_handles(state);
        } else {
            answer = encode_error_response(std::string("unknown op: ").append(request->op));
        }
    } // the decoded request goes first, then the writers hand over what is pending
    writers.clear();
    readers.clear();
    return answer;
}

void run_job(LaneState& state, Lane& lane, LaneJob job) {
    if (stopped(lane, job)) {
        post_cancelled(job.port);
        remove_job(lane, job.job_id);
        return;
    }
    register_buffers(lane, job);
    const OperationScope operation; // work limits that count per operation start afresh
    std::vector<uint8_t> answer;
    bool panicked = false;
    try {
        answer = run_handler(state, lane, job);
    } catch (const std::exception& e) {
        log::error(kTarget, "operation failed by an exception: {}", e.what());
        panicked = true;
    } catch (...) {
        log::error(kTarget, "operation failed by an exception");
        panicked = true;
    }
    // A request may carry key material and passwords (signing): none of it outlives the job.
    if (!job.request.empty()) ::explicit_bzero(job.request.data(), job.request.size());
    unregister_buffers(lane, job);
    remove_job(lane, job.job_id);

    if (stopped(lane, job))
        answer = cancelled_response();
    else if (panicked)
        answer = encode_error_response(kPanicAnswer);
    post_answer(job.port, std::move(answer));
}

} // namespace

void run_lane(JobReceiver& receiver, const std::shared_ptr<Lane>& lane) {
    LaneState state;
    while (std::optional<LaneJob> job = receiver.recv()) run_job(state, *lane, std::move(*job));
}

} // namespace pdf_kiln::host::native

// ---------------------------------------------------------------------------------------------
// Exports

extern "C" {

PDF_KILN_EXPORT void pdf_kiln_register_post_cobject(pdf_kiln_post_cobject_fn post) {
    pdf_kiln::host::g_post.store(post, std::memory_order_release);
}

PDF_KILN_EXPORT void pdf_kiln_finalize_u8(void*, void* peer) {
    pdf_kiln::host::finalize<uint8_t>(peer);
}
PDF_KILN_EXPORT void pdf_kiln_finalize_i32(void*, void* peer) {
    pdf_kiln::host::finalize<int32_t>(peer);
}
PDF_KILN_EXPORT void pdf_kiln_finalize_i64(void*, void* peer) {
    pdf_kiln::host::finalize<int64_t>(peer);
}
PDF_KILN_EXPORT void pdf_kiln_finalize_f32(void*, void* peer) {
    pdf_kiln::host::finalize<float>(peer);
}
PDF_KILN_EXPORT void pdf_kiln_finalize_f64(void*, void* peer) {
    pdf_kiln::host::finalize<double>(peer);
}

} // extern "C"
