// How much the office code lets a package decompress to, per entry and in total: the engine's
// decompression cap (PDF_KILN_MAX_DECOMPRESS_MB), so one setting bounds every decompression of
// the process.
#pragma once

#include <cstdint>

namespace office_kiln::core {

// The cap in bytes, read from the environment at each call.
uint64_t max_decompress_bytes();

} // namespace office_kiln::core
