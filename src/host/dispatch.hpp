// The table of the engine's 34 operations, searched in this order by the lane loop, and the
// small steps their handlers share.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "host/native/lane.hpp"

namespace pdf_kiln::host {

OperationTable engine_operations();

// "handleId" as the handlers read it: a 32-bit integer (an I64 keeps its low 32 bits); 0,
// which no handle has, when absent or of another type.
uint32_t handle_id_arg(const HandlerContext& ctx);

// Takes the stream at `index` out of the job's list (the following ones move up); nothing
// when the job has no such stream.
std::unique_ptr<ReadSeek> take_reader(HandlerContext& ctx, size_t index = 0);
std::unique_ptr<WriteSeek> take_writer(HandlerContext& ctx, size_t index = 0);

} // namespace pdf_kiln::host
