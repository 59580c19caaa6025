// The engine's exports as linked into the test program, for the kiln host code: tests drive
// the statically linked engine exactly as the host drives libpdf_kiln.so.
#pragma once

#include "host/engine_api.hpp"
#include "pdf_kiln.h"

namespace kiln_test {

inline kiln::EngineApi static_engine_api() {
    kiln::EngineApi api;
    api.lane_spawn = &lane_spawn;
    api.lane_submit = &lane_submit;
    api.lane_job_cancel = &lane_job_cancel;
    api.lane_kill = &lane_kill;
    api.lane_live_count = &lane_live_count;
    api.lane_channel_release = &lane_channel_release;
    api.channel_read_buffer_size = &channel_read_buffer_size;
    api.channel_write_buffer_size = &channel_write_buffer_size;
    api.channel_init_read = &channel_init_read;
    api.channel_init_write = &channel_init_write;
    api.channel_signal_read = &channel_signal_read;
    api.channel_signal_write = &channel_signal_write;
    api.channel_destroy_read = &channel_destroy_read;
    api.channel_destroy_write = &channel_destroy_write;
    api.register_post_cobject = &pdf_kiln_register_post_cobject;
    return api;
}

} // namespace kiln_test
