// JBIG2Decode: the coded data goes through unchanged; the image layer decodes it together with
// the stream's /JBIG2Globals.
#pragma once

#include "decoders/filter_chain.hpp"

namespace pdf_kiln::decoders {

class Jbig2Decoder final : public StreamDecoder {
public:
    Result<Bytes> decode(ByteView input) const override;
    std::string_view name() const override { return "JBIG2Decode"; }
};

} // namespace pdf_kiln::decoders
