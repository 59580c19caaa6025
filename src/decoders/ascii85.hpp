// The text and run-length filters: ASCII85Decode, ASCIIHexDecode and RunLengthDecode. Each is
// bounded by the decompression cap, since a few bytes of "z" or run codes expand a hundredfold.
#pragma once

#include <cstdint>

#include "decoders/filter_chain.hpp"

namespace pdf_kiln::decoders {

class Ascii85Decoder final : public StreamDecoder {
public:
    explicit Ascii85Decoder(uint64_t cap) : cap_(cap) {}
    Result<Bytes> decode(ByteView input) const override;
    std::string_view name() const override { return "ASCII85Decode"; }

private:
    uint64_t cap_;
};

class AsciiHexDecoder final : public StreamDecoder {
public:
    explicit AsciiHexDecoder(uint64_t cap) : cap_(cap) {}
    Result<Bytes> decode(ByteView input) const override;
    std::string_view name() const override { return "ASCIIHexDecode"; }

private:
    uint64_t cap_;
};

class RunLengthDecoder final : public StreamDecoder {
public:
    explicit RunLengthDecoder(uint64_t cap) : cap_(cap) {}
    Result<Bytes> decode(ByteView input) const override;
    std::string_view name() const override { return "RunLengthDecode"; }

private:
    uint64_t cap_;
};

} // namespace pdf_kiln::decoders
