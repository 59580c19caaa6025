// FlateDecode: zlib/deflate under the decompression cap, with a fixed cascade of recovery
// attempts for damaged or mislabelled data that accepts rescued output only when it plausibly
// is PDF content.
#pragma once

#include <cstdint>

#include "decoders/filter_chain.hpp"

namespace pdf_kiln::decoders {

// With `want` below the cap, decoding stops once `want` bytes are out: the result is then the
// head of the stream, and what follows it is neither inflated nor checked.
class FlateDecoder final : public StreamDecoder {
public:
    explicit FlateDecoder(uint64_t cap, uint64_t want = kWholeStream) : cap_(cap), want_(want) {}
    Result<Bytes> decode(ByteView input) const override;
    std::string_view name() const override { return "FlateDecode"; }
    uint64_t cap() const { return cap_; }

private:
    uint64_t cap_;
    uint64_t want_;
};

// Whether output rescued from damaged data plausibly is PDF content: text operators, object
// keywords, a file header, or at least 80 percent printable bytes.
bool looks_like_pdf_content(ByteView bytes);

// Success while `length` is below `cap`; otherwise the FlateDecode safety-limit error.
Status check_decompress_limit(uint64_t length, uint64_t cap);

// One run of a fresh inflater over `input`, with or without the zlib wrapper, that stops after
// `cap` bytes of output. Input that ends before the stream does counts as complete.
struct InflateAttempt {
    Bytes output;   // everything produced, also before an error
    bool ok = true; // false when the inflater met invalid data
};
InflateAttempt inflate_attempt(ByteView input, bool zlib_wrapper, uint64_t cap);

} // namespace pdf_kiln::decoders
