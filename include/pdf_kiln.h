/* pdf_kiln: the document engine's C interface.
 *
 * Work reaches the engine as jobs on lanes (worker threads with their own handles). A job is
 * one encoded request plus the shared buffers of its streams; the engine answers every job
 * exactly once by posting the encoded answer to the job's port through the posting function
 * that the interface registers first. Large inputs and outputs travel through shared buffers
 * that the interface allocates and the engine reads from and writes into.
 *
 * Read buffer (channel_read_buffer_size() bytes):
 *   0  u64 offset requested (engine)      8  u64 length requested, <= 65536 (engine)
 *   16 u64 length delivered (interface)   24 u32 flags           32 pair address (engine)
 *   160 data window of 65536 bytes (interface)
 * Write buffer (channel_write_buffer_size() bytes):
 *   0  u64 bytes pending (engine)         8  u32 flags           16 pair address (engine)
 *   144 data window of 262144 bytes (engine)
 * Flags: 1 ready (read: delivered; write: pending), 2 the interface failed, 4 cancelled or
 * closed, 8 consumed (write). The interface sets its bits and then calls channel_signal_*.
 * A callback passed with a buffer must only hand the request over and return: the engine calls
 * it holding the buffer's mutex, which channel_signal_* takes.
 */
#ifndef PDF_KILN_H
#define PDF_KILN_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PDF_KILN_EXPORT __attribute__((visibility("default")))
#else
#define PDF_KILN_EXPORT
#endif

/* The interface's function that serves one read request or takes one write hand-over. */
typedef void (*pdf_kiln_channel_callback)(void);

/* The Dart native API's message-posting function (Dart_PostCObject). */
struct _Dart_CObject;
typedef bool (*pdf_kiln_post_cobject_fn)(int64_t port, struct _Dart_CObject* message);

/* ---- Lanes ------------------------------------------------------------------------------ */

/* Creates a lane and returns its id (from 1, never reused). At most 128 lane threads run at
 * once; a lane beyond that accepts jobs and starts when a running lane ends. */
PDF_KILN_EXPORT uint64_t lane_spawn(void);

/* Submits one job. The request and the arrays are copied during the call; the buffers stay the
 * interface's and must stay valid while the job (or a kept reader) uses them. Lengths and
 * counts must not be negative. The answer is posted to `port`. */
PDF_KILN_EXPORT void lane_submit(uint64_t lane_id, uint64_t job_id, const uint8_t* request,
                                 int32_t request_len, int32_t reader_count,
                                 void* const* reader_buffers,
                                 const pdf_kiln_channel_callback* reader_callbacks,
                                 const int64_t* reader_lengths, const uint8_t* reader_keep,
                                 int32_t writer_count, void* const* writer_buffers,
                                 const pdf_kiln_channel_callback* writer_callbacks, int64_t port);

/* Cancels a queued or running job: it is answered with the single byte 2. */
PDF_KILN_EXPORT void lane_job_cancel(uint64_t lane_id, uint64_t job_id);

/* Kills a lane: its running and queued jobs and every later job are answered with 2, and its
 * handles are dropped when its thread ends. */
PDF_KILN_EXPORT void lane_kill(uint64_t lane_id);

/* The number of lane threads running now (lanes waiting to start are not counted). */
PDF_KILN_EXPORT uint64_t lane_live_count(void);

/* Unregisters a kept read buffer from its lane; the interface may then destroy and free it. */
PDF_KILN_EXPORT void lane_channel_release(uint64_t lane_id, void* buffer);

/* ---- Shared buffers --------------------------------------------------------------------- */

PDF_KILN_EXPORT uint64_t channel_read_buffer_size(void);  /* 65,696 */
PDF_KILN_EXPORT uint64_t channel_write_buffer_size(void); /* 262,288 */
PDF_KILN_EXPORT void channel_init_read(void* buffer);
PDF_KILN_EXPORT void channel_init_write(void* buffer);
PDF_KILN_EXPORT void channel_signal_read(void* buffer);
PDF_KILN_EXPORT void channel_signal_write(void* buffer);
PDF_KILN_EXPORT void channel_destroy_read(void* buffer);
PDF_KILN_EXPORT void channel_destroy_write(void* buffer);

/* ---- Answer posting --------------------------------------------------------------------- */

/* Registers the posting function; call once before submitting jobs (a later call replaces
 * it). Without one, answers are dropped. */
PDF_KILN_EXPORT void pdf_kiln_register_post_cobject(pdf_kiln_post_cobject_fn post);

/* Finalisers of the zero-copy buffers the engine posts, one per element type. Each takes the
 * Dart finaliser's arguments (callback data, ignored; the peer posted with the buffer) and
 * frees the buffer. Answers use the unsigned 8-bit one. */
PDF_KILN_EXPORT void pdf_kiln_finalize_u8(void* isolate_callback_data, void* peer);
PDF_KILN_EXPORT void pdf_kiln_finalize_i32(void* isolate_callback_data, void* peer);
PDF_KILN_EXPORT void pdf_kiln_finalize_i64(void* isolate_callback_data, void* peer);
PDF_KILN_EXPORT void pdf_kiln_finalize_f32(void* isolate_callback_data, void* peer);
PDF_KILN_EXPORT void pdf_kiln_finalize_f64(void* isolate_callback_data, void* peer);

/* ---- Operation anchors ------------------------------------------------------------------ */

/* One empty function per operation, so that each operation has a symbol of its own in the
 * library's export table. They do nothing and the engine never calls them. */
PDF_KILN_EXPORT void pdf_op_builder_add_page_anchor(void);
PDF_KILN_EXPORT void pdf_op_builder_create_anchor(void);
PDF_KILN_EXPORT void pdf_op_builder_dispose_anchor(void);
PDF_KILN_EXPORT void pdf_op_builder_page_done_anchor(void);
PDF_KILN_EXPORT void pdf_op_builder_page_op_anchor(void);
PDF_KILN_EXPORT void pdf_op_builder_save_anchor(void);
PDF_KILN_EXPORT void pdf_op_builder_set_metadata_anchor(void);
PDF_KILN_EXPORT void pdf_op_convert_to_anchor(void);
PDF_KILN_EXPORT void pdf_op_convert_to_pdf_anchor(void);
PDF_KILN_EXPORT void pdf_op_classify_document_anchor(void);
PDF_KILN_EXPORT void pdf_op_classify_page_anchor(void);
PDF_KILN_EXPORT void pdf_op_doc_dispose_anchor(void);
PDF_KILN_EXPORT void pdf_op_extract_anchor(void);
PDF_KILN_EXPORT void pdf_op_open_anchor(void);
PDF_KILN_EXPORT void pdf_op_plan_split_by_bookmarks_anchor(void);
PDF_KILN_EXPORT void pdf_op_search_anchor(void);
PDF_KILN_EXPORT void pdf_op_editor_dispose_anchor(void);
PDF_KILN_EXPORT void pdf_op_editor_extract_pages_anchor(void);
PDF_KILN_EXPORT void pdf_op_editor_get_metadata_anchor(void);
PDF_KILN_EXPORT void pdf_op_editor_is_modified_anchor(void);
PDF_KILN_EXPORT void pdf_op_editor_merge_from_anchor(void);
PDF_KILN_EXPORT void pdf_op_editor_mutate_anchor(void);
PDF_KILN_EXPORT void pdf_op_editor_open_anchor(void);
PDF_KILN_EXPORT void pdf_op_editor_page_media_box_anchor(void);
PDF_KILN_EXPORT void pdf_op_editor_redaction_count_anchor(void);
PDF_KILN_EXPORT void pdf_op_editor_save_anchor(void);
PDF_KILN_EXPORT void pdf_op_register_fallback_font_anchor(void);
PDF_KILN_EXPORT void pdf_op_validate_pdf_a_anchor(void);
PDF_KILN_EXPORT void pdf_op_validate_pdf_ua_anchor(void);
PDF_KILN_EXPORT void pdf_op_extract_images_anchor(void);
PDF_KILN_EXPORT void pdf_op_render_anchor(void);
PDF_KILN_EXPORT void pdf_op_get_signatures_anchor(void);
PDF_KILN_EXPORT void pdf_op_sign_anchor(void);
PDF_KILN_EXPORT void pdf_op_verify_signatures_anchor(void);

#ifdef __cplusplus
}
#endif

#endif /* PDF_KILN_H */
