// Drawing images onto the page: image XObjects and inline images with their masks (stencil and
// image /Mask streams, colour-key arrays, /SMask images), one-bit stencil masks in the fill
// colour, the placement of the unit square on the page, the filter chosen for the scale, and
// the shrinking of images drawn much smaller than their samples before they are sampled.
//
// Samples are decoded by the extraction layer's image reader, so rendering and image export
// share one decoder; colours that reader cannot convert on its own (tint transforms, Lab,
// /Decode arrays) go through the renderer's colour resolution. A decoded image is kept for the
// rest of the render, within a byte budget, so an image drawn many times (pattern cells, Type 3
// glyphs, repeated forms) is decoded once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "content/graphics_state.hpp"
#include "error.hpp"
#include "object.hpp"
#include "object_ref.hpp"
#include "rendering/blend_modes.hpp"
#include "rendering/pixmap.hpp"
#include "rendering/raster.hpp"

namespace pdf_kiln {
class PdfDocument;
}

namespace pdf_kiln::rendering {

class PageRenderer;

// Decoded images larger than this many pixels are refused before anything is allocated for
// them; the image is skipped, the page still renders.
inline constexpr uint64_t kMaxImagePixels = uint64_t(1) << 26;
// Bytes of decoded images one render keeps for reuse.
inline constexpr size_t kMaxImageCacheBytes = size_t(256) << 20;

enum class ImageFilter : uint8_t { Nearest, Bilinear, Bicubic };

struct ImagePaint {
    float opacity = 1;
    SeparableMode mode = SeparableMode::SourceOver;
    ImageFilter filter = ImageFilter::Bilinear;
};

// What the samples of a decoded image are: premultiplied RGBA with every mask applied, opaque
// grey levels, a stencil's coverage (255 where the fill colour is laid), or opaque RGB.
enum class ImageSamples : uint8_t { Rgba, Gray, Coverage, Rgb };

// A decoded image ready to draw. Grey and coverage images keep one sample per pixel, either a
// byte each or, for one-bit data, packed rows (first pixel in the top bit of the row's first
// byte, rows padded to whole bytes, a set bit standing for 255): a page scan stays a bit per
// pixel until it is shrunk or drawn. An unmasked colour image keeps its three samples per pixel
// (a photo is shrunk and read without an alpha byte that is 255 everywhere).
struct DecodedImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 4; // 4 for RGBA, 3 for RGB, else 1
    ImageSamples samples = ImageSamples::Rgba;
    uint8_t bits = 8;         // 8, or 1 for packed grey and coverage rows
    bool interpolate = false; // the image asked for smoothing when enlarged
    std::vector<uint8_t> pixels;

    // Bytes of one row of samples.
    size_t row_bytes() const {
        return bits == 1 ? (size_t(width) + 7) / 8 : size_t(width) * channels;
    }
};
using SharedDecodedImage = std::shared_ptr<const DecodedImage>;

// Decoded images of one render by their object reference, as decoded (size 0 × 0) and shrunk
// to the sizes they were drawn at. Inline images are not kept: they have no reference, and are
// decoded where they stand.
class ImageCache {
public:
    SharedDecodedImage find(ObjectRef ref, uint32_t width = 0, uint32_t height = 0) const;
    void insert(ObjectRef ref, SharedDecodedImage image, uint32_t width = 0, uint32_t height = 0);
    void clear();
    size_t bytes() const { return bytes_; }

private:
    using Key = std::tuple<uint64_t, uint32_t, uint32_t>;
    std::map<Key, SharedDecodedImage> images_;
    size_t bytes_ = 0;
};

// Image sample space (x right over 0..W, y down over 0..H) onto device pixels through the ctm:
// ctm × translate(0, 1) × scale(1/W, −1/H).
Matrix image_placement_transform(const Matrix& ctm, uint32_t width, uint32_t height);
// The paint of an image placed by `placement`: bicubic when a sample covers at least a device
// pixel along either image axis, else bilinear.
ImagePaint image_pixmap_paint(const Matrix& placement, std::string_view blend_mode, float opacity);

// An image XObject (or an inline image made into one) decoded with its masks, premultiplied.
// `color_spaces` resolves a /ColorSpace given by name. Errors are those of decoding the image
// itself; mask problems leave the image unmasked.
Result<DecodedImage> decode_image_for_drawing(PageRenderer& renderer, const PdfDocument& doc,
                                              const Object& image, std::optional<ObjectRef> ref,
                                              const content::GraphicsState& state);
// The coverage of a stencil (/ImageMask true) image: 255 where the fill colour is laid.
Result<DecodedImage> decode_stencil_for_drawing(const PdfDocument& doc, const Object& image,
                                                std::optional<ObjectRef> ref);

// Draws an image XObject that is not a stencil: decoded (or taken from the render's cache),
// shrunk when drawn much smaller, composited with the fill alpha, the blend mode and the clip.
Status draw_image_xobject(PageRenderer& renderer, Pixmap& target, const Object& image,
                          std::optional<ObjectRef> ref, const Matrix& ctm, const PdfDocument& doc,
                          const CoverageMask* clip, const content::GraphicsState& state);
// Draws a stencil mask in the state's fill colour (its alpha included).
Status draw_image_mask(PageRenderer& renderer, Pixmap& target, const Object& image,
                       std::optional<ObjectRef> ref, const Matrix& ctm, const PdfDocument& doc,
                       const CoverageMask* clip, const content::GraphicsState& state);

// Composites a decoded image placed by `placement` (image sample space to device pixels).
// A stencil's coverage is painted in `color` (straight RGBA); other images ignore it.
void draw_decoded_image(Pixmap& target, const DecodedImage& image, const Matrix& placement,
                        const ImagePaint& paint, const CoverageMask* clip,
                        const std::array<float, 4>& color = {0, 0, 0, 1});

// The device pixels an image placed by `placement` can touch, or nothing when none.
std::optional<PixelRect> image_device_area(const Matrix& placement, uint32_t width, uint32_t height,
                                           uint32_t target_width, uint32_t target_height);

// `image` shrunk to `width` × `height` (alpha-aware for RGBA; packed rows come back a byte per
// sample), or nothing when the resizer fails.
std::optional<DecodedImage> resize_decoded_image(const DecodedImage& image, uint32_t width,
                                                 uint32_t height);
// Draws `image` as an image placed by `placement` is drawn on a page: shrunk first when it is
// drawn much smaller than its samples (through `cache` under `ref`, when given), enlarged
// samples kept hard-edged unless the image asks for smoothing.
void draw_image_placed(Pixmap& target, const DecodedImage& image, Matrix placement,
                       ImagePaint paint, const CoverageMask* clip,
                       const std::array<float, 4>& color, ImageCache& cache,
                       std::optional<ObjectRef> ref);
// The same image with one byte per sample: packed rows widened, any other image copied.
DecodedImage unpacked_image(const DecodedImage& image);

} // namespace pdf_kiln::rendering
