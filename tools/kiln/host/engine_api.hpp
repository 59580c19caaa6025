// The engine's exports as the host reaches them: looked up in libpdf_kiln.so with dlopen, or
// filled in directly by a program that has them at hand.
#pragma once

#include <expected>
#include <string>

#include "pdf_kiln.h"

namespace kiln {

struct EngineApi {
    uint64_t (*lane_spawn)(void) = nullptr;
    void (*lane_submit)(uint64_t, uint64_t, const uint8_t*, int32_t, int32_t, void* const*,
                        const pdf_kiln_channel_callback*, const int64_t*, const uint8_t*, int32_t,
                        void* const*, const pdf_kiln_channel_callback*, int64_t) = nullptr;
    void (*lane_job_cancel)(uint64_t, uint64_t) = nullptr;
    void (*lane_kill)(uint64_t) = nullptr;
    uint64_t (*lane_live_count)(void) = nullptr;
    void (*lane_channel_release)(uint64_t, void*) = nullptr;
    uint64_t (*channel_read_buffer_size)(void) = nullptr;
    uint64_t (*channel_write_buffer_size)(void) = nullptr;
    void (*channel_init_read)(void*) = nullptr;
    void (*channel_init_write)(void*) = nullptr;
    void (*channel_signal_read)(void*) = nullptr;
    void (*channel_signal_write)(void*) = nullptr;
    void (*channel_destroy_read)(void*) = nullptr;
    void (*channel_destroy_write)(void*) = nullptr;
    void (*register_post_cobject)(pdf_kiln_post_cobject_fn) = nullptr;
};

// Loads the library at `path` (kept loaded for the life of the process) and looks every
// export up; the dynamic loader's message on failure.
std::expected<EngineApi, std::string> load_engine(const std::string& path);

// libpdf_kiln.so beside the running program when it is there, else the bare name for the
// loader's own search.
std::string default_library_path();

} // namespace kiln
