/*
 * Returns the coded JBIG2 bytes as an owned copy, logging only their size.
 */
#include "decoders/jbig2.hpp"

#include "log.hpp"

namespace pdf_kiln::decoders {

Result<Bytes> Jbig2Decoder::decode(ByteView input) const {
    log::debug("pdf_kiln::decoders::jbig2", "JBIG2Decode: Pass-through {} bytes", input.size());
    return Bytes(input.begin(), input.end());
}

} // namespace pdf_kiln::decoders
