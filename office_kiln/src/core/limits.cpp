/*
 * Forwards to the PDF decoders' function, so no second limit is kept here.
 */
#include "core/limits.hpp"

#include "decoders/filter_chain.hpp"

namespace office_kiln::core {

uint64_t max_decompress_bytes() { return pdf_kiln::decoders::max_decompress_bytes(); }

} // namespace office_kiln::core
