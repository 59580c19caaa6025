// Stream filters: the registry that maps a /Filter name to a decoder, the chain that runs the
// filters of a stream in order followed by at most one predictor step, and the process-wide cap
// on decompressed output.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln::decoders {

// One filter. A decoder keeps nothing from one call to the next and never modifies its input.
class StreamDecoder {
public:
    virtual ~StreamDecoder() = default;
    virtual Result<Bytes> decode(ByteView input) const = 0;
    // The filter's PDF name.
    virtual std::string_view name() const = 0;
};

// Predictor parameters from /DecodeParms (field names follow the dictionary keys).
struct DecodeParams {
    int64_t Predictor = 1;
    int64_t Columns = 1;
    int64_t Colors = 1;
    int64_t BitsPerComponent = 8;

    // Parameters from an optional /DecodeParms value: a dictionary, or the first dictionary (or
    // stream dictionary) of an array. Anything else gives none. Only Integer entries count.
    static std::optional<DecodeParams> from_object(const Object* value);

    bool operator==(const DecodeParams&) const = default;
};

// A new decoder for a filter name: the full names, the inline-image abbreviations in their exact
// case, or a full name in any ASCII case. Unknown names fail with UnsupportedFilter.
Result<std::unique_ptr<StreamDecoder>> decoder_for_filter(std::string_view name);

// The filter names of a /Filter value: a Name, or the Name elements of an Array.
std::vector<std::string> filter_names(const Object& value);

// A `want` that asks for every decoded byte.
inline constexpr uint64_t kWholeStream = UINT64_MAX;

// Runs `filters` in order over `data`, then the predictor step once when `params` asks for one,
// and gives the first `want` bytes of the result (all of it when shorter). A FlateDecode that
// ends the chain with no predictor after it stops inflating once `want` bytes are out, so a
// reader that needs only the head of a long stream neither pays for the rest nor meets the
// decompression cap on it; every other filter decodes its whole input. Never returns partial
// output otherwise.
Result<Bytes> decode_filter_chain(ByteView data, const std::vector<std::string>& filters,
                                  const std::optional<DecodeParams>& params,
                                  uint64_t want = kWholeStream);

// The first `want` decoded bytes of a stream object (all of them when shorter), as
// Object::decode_stream_data gives the whole, which is this with kWholeStream.
Result<Bytes> decode_stream_prefix(const Object& object, const StreamDecryptor& decrypt,
                                   uint32_t number, uint16_t generation, uint64_t want);

// The decompression cap in bytes: PDF_KILN_MAX_DECOMPRESS_MB (decimal MiB with an optional
// leading plus sign), 256 MiB when unset or malformed. Read anew on every call.
uint64_t max_decompress_bytes();

// The cap as whole MiB, for messages.
inline uint64_t cap_in_mb(uint64_t cap) {
    return cap / (1024 * 1024);
}

// The error of a decoder (other than FlateDecode, which has its own wording) whose output
// would reach the cap.
PdfError output_limit_error(std::string_view filter, uint64_t cap);

// True for the error of a decoder that stopped at the decompression cap (after producing that
// much output).
bool is_output_limit_error(const PdfError& error);

// Copies its input: the image filters are decoded later, by the image layer.
class DctDecoder final : public StreamDecoder {
public:
    Result<Bytes> decode(ByteView input) const override {
        return Bytes(input.begin(), input.end());
    }
    std::string_view name() const override { return "DCTDecode"; }
};

// Brotli (RFC 7932), bounded by the decompression cap.
class BrotliDecoder final : public StreamDecoder {
public:
    explicit BrotliDecoder(uint64_t cap) : cap_(cap) {}
    Result<Bytes> decode(ByteView input) const override;
    std::string_view name() const override { return "BrotliDecode"; }
    uint64_t cap() const { return cap_; }

private:
    uint64_t cap_;
};

} // namespace pdf_kiln::decoders
