// JPXDecode: the filter passes JPEG 2000 data through; `decode_jpx` turns an image stream into
// interleaved 8-bit samples with OpenJPEG for the image layer.
#pragma once

#include <cstdint>
#include <optional>

#include "decoders/filter_chain.hpp"
#include "object_ref.hpp"

namespace pdf_kiln::decoders {

class JpxDecoder final : public StreamDecoder {
public:
    Result<Bytes> decode(ByteView input) const override {
        return Bytes(input.begin(), input.end());
    }
    std::string_view name() const override { return "JPXDecode"; }
};

enum class JpxColor : uint8_t { Gray, Rgb, Cmyk };

struct JpxImage {
    Bytes samples; // 8 bits per sample, components interleaved in order, rows top to bottom
    JpxColor color = JpxColor::Gray;
};

// Decodes a JPEG 2000 file or codestream. Images whose decoded samples would reach the
// decompression cap are refused before any sample is decoded.
Result<JpxImage> decode_jpx_data(ByteView data);

// Decodes a JPXDecode image stream whose data needs no decryption.
Result<JpxImage> decode_jpx(const Object& image, std::optional<ObjectRef> ref = std::nullopt,
                            std::nullptr_t document = nullptr);

// Decodes a JPXDecode image stream of `document`: when both the document and the reference are
// known the data comes through the document's stream decoding, which decrypts it.
template <class Document>
Result<JpxImage> decode_jpx(const Object& image, std::optional<ObjectRef> ref, Document* document) {
    if (!document || !ref) return decode_jpx(image, ref);
    auto data = document->decode_stream(image, ref->id, ref->gen);
    if (!data) return fail(data.error());
    return decode_jpx_data(*data);
}

} // namespace pdf_kiln::decoders
