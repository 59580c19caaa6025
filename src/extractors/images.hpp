// Image XObjects and inline images as `PdfImage` records, and their conversion to 8-bit pixels
// and PNG files. Reading does as little pixel work as it can (JPEG and CCITT data stay coded);
// `PdfImage::to_rgb_image` decodes on demand, always within a byte cap checked before the
// output is allocated, so the renderer and the exporters share one bounded decoding path.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "content/matrix.hpp"
#include "decoders/ccitt.hpp"
#include "document/icc.hpp"
#include "error.hpp"
#include "object.hpp"
#include "object_ref.hpp"

namespace pdf_kiln {
class PdfDocument;
}

namespace pdf_kiln::extractors {

inline constexpr std::string_view kImagesTarget = "pdf_kiln::extractors::images";

// The colour space of an image, in the order of its tags.
struct ImageColorSpace {
    enum class Kind : uint8_t {
        DeviceRGB = 0,
        DeviceGray = 1,
        DeviceCMYK = 2,
        Indexed = 3,
        CalGray = 4,
        CalRGB = 5,
        Lab = 6,
        ICCBased = 7,
        Separation = 8,
        DeviceN = 9,
        Pattern = 10,
    };
    Kind kind = Kind::DeviceRGB;
    uint32_t icc_components = 3; // ICCBased only: /N of the profile stream

    bool operator==(const ImageColorSpace&) const = default;
    // The bare name; ICCBased carries its component count, "ICCBased(3)".
    std::string name() const;
};

// How raw samples are laid out per pixel.
enum class ColorModel : uint8_t { Rgb = 0, Gray = 1, Cmyk = 2 };

ColorModel color_model_of(const ImageColorSpace& space);

struct ImageData {
    enum class Kind : uint8_t { Raw, Jpeg };
    Kind kind = Kind::Raw;
    Bytes bytes;
    ColorModel model = ColorModel::Rgb; // Raw only

    bool is_jpeg() const { return kind == Kind::Jpeg; }
};

using decoders::CcittParams;

struct IndexedPalette {
    Bytes palette; // one entry per index in the base's layout (Lab bases come as RGB)
    std::optional<SharedIccProfile> base_icc_profile;
    ColorModel base_model = ColorModel::Rgb;
};

// An 8-bit image: 1 channel (grey) or 3 (RGB), rows top to bottom without padding. `pixels`
// holds at least width × height × channels bytes.
struct ImageBuffer {
    enum class Format : uint8_t { Gray8, Rgb8 };
    uint32_t width = 0;
    uint32_t height = 0;
    Format format = Format::Rgb8;
    Bytes pixels;

    uint32_t channels() const { return format == Format::Gray8 ? 1 : 3; }
};

struct PdfImage {
    ImageColorSpace color_space;
    ImageData data;
    std::optional<CcittParams> ccitt_params;
    content::Matrix matrix;
    std::optional<SharedIccProfile> icc_profile;
    std::optional<std::array<float, 4>> bbox; // x, y, width, height on the page
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t rotation_degrees = 0;
    uint8_t rendering_intent = 1;
    uint8_t bits_per_component = 8;
    // The samples are still CCITT fax-coded (the filter list held CCITTFaxDecode); other 1-bit
    // grey data is packed rows.
    bool ccitt_coded = false;
    // Bits per sample of Raw data as it stands: 8 once samples were expanded or reduced, else
    // the dictionary's value (1, 2 and 4 are unpacked when pixels are asked for).
    uint8_t sample_bits = 8;

    // Reads an image XObject (a stream, or a dictionary without data). With `doc`, references
    // are followed and, with `own_ref` as well, the data is decrypted under that reference.
    // `color_space_resources` resolves named colour spaces.
    static Result<PdfImage> from_xobject(const PdfDocument* doc, const Object& xobject,
                                         std::optional<ObjectRef> own_ref,
                                         const Dictionary* color_space_resources);

    // The image XObject described from its dictionary alone: size, colour space, bit depth,
    // whether its data is JPEG or CCITT fax-coded, and its fax parameters; no data is read.
    // Fails where from_xobject fails on the dictionary.
    static Result<PdfImage> describe_xobject(const PdfDocument* doc, const Object& xobject);

    // 8-bit grey or RGB pixels. Fails when the decoded image would need more than `max_bytes`
    // (checked before anything is allocated for it).
    Result<ImageBuffer> to_rgb_image(uint64_t max_bytes) const;
    Result<ImageBuffer> to_rgb_image() const;
    // A PNG file of the image: grey or RGB, 8 bits, no alpha.
    Result<Bytes> to_png_bytes() const;

    void set_icc_profile(std::optional<SharedIccProfile> profile) {
        icc_profile = std::move(profile);
    }
};

// Which image XObjects a page listing admits (inline images are always listed).
struct ImageListFilter {
    int64_t min_width = 0;
    int64_t min_height = 0;
    uint64_t max_pixels = UINT64_MAX;
    int64_t indexed_min_side = 0; // > 0: smaller Indexed images are dropped
    // Only each image's size, codec and placement are wanted: image XObjects are described from
    // their dictionaries and their data is neither read nor decoded.
    bool coded_only = false;
};

// Colour spaces and palettes.
Result<ImageColorSpace> parse_image_color_space(const Object& space);
Result<std::optional<IndexedPalette>> resolve_indexed_palette(const PdfDocument* doc,
                                                              const Object& space);
std::optional<SharedIccProfile> icc_profile_from_iccbased(const PdfDocument* doc,
                                                          const Object& space);
Result<Bytes> expand_indexed_image(ByteView indices, ByteView palette, ColorModel base_model,
                                   uint32_t width, uint32_t height, uint8_t bits_per_component,
                                   const ProfileTransform* transform);
std::array<double, 3> lab_white_point(const Array& base);
Bytes lab_palette_to_rgb(ByteView palette, const std::array<double, 3>& white_point);
Bytes downsample_16_to_8(ByteView samples);
std::optional<CcittParams> read_ccitt_params(const Object* decode_parms, bool width_as_columns,
                                             uint32_t width);
Result<ImageData> decode_jbig2(const Object& image, std::optional<ObjectRef> own_ref,
                               const Dictionary& dict, const PdfDocument* doc, uint32_t width,
                               uint32_t height);
// Packed samples of 1, 2 or 4 bits per component (rows padded to whole bytes) widened to one
// byte each, scaled to 0..255. `components` samples per pixel.
Result<Bytes> unpack_samples(ByteView packed, uint32_t width, uint32_t height, uint32_t components,
                             uint8_t bits_per_component, uint64_t max_bytes);

// Filter names.
std::vector<std::string> filter_names_from_array(const Array& filters);
bool filters_contain_dct(const std::vector<std::string>& filters);
bool filters_contain_jbig2(const std::vector<std::string>& filters);
bool filters_contain_jpx(const std::vector<std::string>& filters);
bool filters_contain_ccitt(const std::vector<std::string>& filters);

// Colour conversion shared with the renderer and the exporters.
Bytes convert_cmyk_to_rgb(ByteView cmyk, const ProfileTransform* transform);
std::optional<uint8_t> find_adobe_transform(ByteView jpeg);

// JPEG data to 8-bit grey or RGB at the JPEG's own size. Data that does not start with a JPEG
// marker fails; CMYK and YCCK JPEGs come back as RGB through the profile-less formula (Adobe
// JPEGs store their inks inverted).
Result<ImageBuffer> decode_jpeg(ByteView jpeg, uint64_t max_bytes);
// An 8-bit grey or RGB PNG of `pixels` (exactly width × height × channels bytes).
Result<Bytes> encode_png(ByteView pixels, uint32_t width, uint32_t height, ImageBuffer::Format f);

// Masks for drawing. The mask of an image as an object and its reference: the /SMask stream, or
// the /Mask stream of an explicit (stencil) mask. Colour-key arrays are not masks here.
struct ImageMask {
    Object object;
    std::optional<ObjectRef> ref;
    bool soft = false; // an /SMask (grey levels); else a 1-bit stencil
};
std::optional<ImageMask> image_mask_of(const PdfDocument* doc, const Dictionary& image);
// The coverage of a mask, one byte per pixel (255 painted, 0 masked out), at the mask's own
// size. A stencil's samples of 0 paint unless its /Decode is [1 0]; a soft mask's grey level is
// its coverage.
Result<ImageBuffer> decode_image_mask(const PdfDocument* doc, const ImageMask& mask,
                                      uint64_t max_bytes);

} // namespace pdf_kiln::extractors
