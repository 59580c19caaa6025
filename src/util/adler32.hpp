// Adler-32 of a byte run, vectorised: the inflater checks every zlib stream it decodes, and
// zlib's own byte-at-a-time checksum is a fifth of the cost of inflating object streams.
#pragma once

#include <cstdint>
#include <span>

namespace pdf_kiln::util {

// The running checksum `adler` (1 for an empty run) extended by `bytes`; the same value as
// zlib's adler32().
uint32_t adler32_update(uint32_t adler, std::span<const uint8_t> bytes);

} // namespace pdf_kiln::util
