// LZWDecode. Writers disagree on when the code width grows: ISO 32000-1 widens one code early
// (EarlyChange 1, the default) and some writers do not (EarlyChange 0). The parameter rarely
// reaches us reliably, so both readings are tried: first the late switch with a required
// end-of-data code, which early-change data almost always fails, then the lenient early-change
// decoder.
#pragma once

#include <cstdint>
#include <string>

#include "decoders/filter_chain.hpp"

namespace pdf_kiln::decoders {

class LzwDecoder final : public StreamDecoder {
public:
    explicit LzwDecoder(uint64_t cap) : cap_(cap) {}
    Result<Bytes> decode(ByteView input) const override;
    std::string_view name() const override { return "LZWDecode"; }

private:
    uint64_t cap_;
};

// One LZW decoding of `input`: MSB-first codes of 9 to 12 bits, clear code 256, end code 257.
// `early_change` widens codes one entry early; `require_end_code` makes data that stops without
// the end code an error instead of the end. Output that would reach `cap` fails.
Result<Bytes> lzw_decode(ByteView input, bool early_change, bool require_end_code, uint64_t cap);

} // namespace pdf_kiln::decoders
