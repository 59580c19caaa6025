// Images for writing: JPEG files passed through under /DCTDecode, PNG files decoded and written
// again as zlib data of PNG predictor rows with the alpha channel as a soft mask, other image
// content written as its producer encoded it; the image XObject and soft-mask dictionaries; and
// the image phase of the finish, which stores every distinct image of a document once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "object.hpp"
#include "writer/content_element.hpp"

namespace pdf_kiln::writer {

struct WriterPage;

enum class ImageFilter : uint8_t { Dct, Flate, Raw };

// One image ready to become an image XObject: its stream data (and that of its soft mask,
// zlib data of 8-bit grey predictor rows) with the samples' description.
struct ImageXObjectData {
    SharedBytes data;
    std::optional<SharedBytes> smask;
    uint32_t width = 0, height = 0;
    // Indexed only with `palette`, Lab (and a palette with a Lab base) only with `lab`.
    ColorSpace color_space = ColorSpace::RGB;
    ImageFilter filter = ImageFilter::Raw;
    uint8_t bits_per_component = 8;
    std::optional<ImagePalette> palette;
    std::optional<LabParameters> lab;
};

class ImageLoadError {
public:
    enum class Kind : uint8_t {
        UnsupportedFormat,
        DecodeError,
        CompressionError,
        IoError,
        InvalidData
    };

    static ImageLoadError unsupported_format() { return {Kind::UnsupportedFormat, {}}; }
    static ImageLoadError decode(std::string m) { return {Kind::DecodeError, std::move(m)}; }
    static ImageLoadError compression(std::string m) {
        return {Kind::CompressionError, std::move(m)};
    }
    static ImageLoadError io(std::string m) { return {Kind::IoError, std::move(m)}; }
    static ImageLoadError invalid_data(std::string m) { return {Kind::InvalidData, std::move(m)}; }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // "Unsupported image format", "Failed to decode image: …", "Compression error: …",
    // "IO error: …", "Invalid image data: …".
    std::string display() const;

private:
    ImageLoadError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
    Kind kind_;
    std::string message_;
};

template <class T> using ImageResult = std::expected<T, ImageLoadError>;

// Decodes a PNG file to 8-bit grey or RGB samples plus, when the image has an alpha channel
// (a transparency chunk included), an alpha plane; both compressed with predictor rows.
ImageResult<ImageXObjectData> decode_png_for_embedding(ByteView png);
// Reads width, height and component count from the first start-of-frame marker; the data is
// kept unchanged as the stream data.
ImageResult<ImageXObjectData> parse_jpeg_header(SharedBytes jpeg);
// Rows of `width` × `colors` bytes, each after a filter byte 0 (None), in one zlib stream.
ImageResult<Bytes> compress_with_png_predictor(ByteView samples, uint32_t width, uint8_t colors);

// The image placed on a page to what is written: a PNG file re-encoded, a JPEG file passed
// through, anything else as the producer encoded it. Indexed and Lab samples keep their space
// when the image carries its palette or white point (a lookup table is cut or zero-filled to
// exactly its entries, unusable Lab values replaced by the defaults); without them they are
// written as RGB. Never fails.
ImageXObjectData image_content_to_xobject_stream(const ImageContent& image);

// The image XObject dictionary (without /SMask) and the soft-mask dictionary (none without a
// soft mask).
Object build_image_xobject_dict(const ImageXObjectData& image);
std::optional<Object> build_smask_xobject_dict(const ImageXObjectData& image);

// What one placement refers to; `smask_id` is always `image_id` + 1.
struct ImageObjectIds {
    uint32_t image_id = 0;
    uint32_t has_smask = 0;
    uint32_t smask_id = 0;
    bool operator==(const ImageObjectIds&) const = default;
};

// The image phase of one write: every placement of every page prepared, in page and placement
// order; a placement whose image equals an earlier one's in everything written (dictionary,
// data and soft mask) reuses its objects, any other takes the next number (two with a soft
// mask).
// New objects are appended to `objects`; the result holds one list per page.
std::vector<std::vector<ImageObjectIds>>
run_image_phase(std::span<const WriterPage> pages, uint32_t& next_object_number,
                std::vector<std::pair<uint32_t, Object>>& objects);

} // namespace pdf_kiln::writer
