// Decoding images for drawing: the image reader's pixels, colours it cannot convert on its own
// resolved through the renderer's colour model, and the /Mask and /SMask entries applied to the
// alpha channel before the image is premultiplied.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "decoders/filter_chain.hpp"
#include "document/document.hpp"
#include "extractors/images.hpp"
#include "log.hpp"
#include "rendering/image_draw.hpp"
#include "rendering/page_renderer.hpp"
#include "rendering/resolution/context.hpp"

namespace pdf_kiln::rendering {

namespace {

using extractors::ColorModel;
using extractors::ImageBuffer;
using extractors::ImageColorSpace;
using extractors::PdfImage;
using CsKind = ImageColorSpace::Kind;

// Distinct colours a multi-component image may resolve through the colour model before the
// rest are resolved one pixel at a time.
constexpr size_t kMaxColorMemo = size_t(1) << 16;

// Upper bound in bytes for one decoded image: the decoders' own cap, or three bytes for each pixel
// of the largest image allowed, whichever is smaller.
uint64_t decode_limit_bytes() {
    return std::min<uint64_t>(decoders::max_decompress_bytes(), kMaxImagePixels * 3);
}

// Looks only at the dictionary, so an image with too many pixels is refused before any of its data
// is decoded. A missing /Width or /Height counts as 0 and passes.
Status check_pixel_limit(const Dictionary& dict) {
    const int64_t w = dict.get_integer("Width").value_or(0);
    const int64_t h = dict.get_integer("Height").value_or(0);
    if (w < 0 || h < 0 || w > INT32_MAX || h > INT32_MAX) return {};
    if (uint64_t(w) * uint64_t(h) > kMaxImagePixels)
        return fail(PdfError::image(
            fmt::format("Image of {}x{} exceeds the limit of {} pixels", w, h, kMaxImagePixels)));
    return {};
}

Result<Object> load_or_copy(const PdfDocument& doc, const Object& value,
                            std::optional<ObjectRef>* ref = nullptr) {
    // `ref` is written only for a reference. For a direct object it stays empty, which tells the
    // later decoding steps that there is no object number.
    if (auto r = value.as_reference()) {
        if (ref) *ref = *r;
        return doc.load_object(*r);
    }
    return value;
}

// The image's /ColorSpace as a definition: references loaded, a resource name looked up.
Object color_space_definition(PageRenderer& renderer, const PdfDocument& doc,
                              const Dictionary& dict) {
    const Object* cs = dict.get("ColorSpace");
    // An image without /ColorSpace is treated as grey.
    if (!cs) return Object::name("DeviceGray");
    Object def = doc.resolve_or_keep(*cs);
    // The lookup is tried for every name, so a resource entry takes precedence over a device space
    // of the same name.
    if (const std::string* n = def.as_name()) {
        auto it = renderer.color_spaces().find(*n);
        if (it != renderer.color_spaces().end()) def = doc.resolve_or_keep(it->second);
    }
    // Resolves the array's own entries, because the helpers below read the elements directly and
    // cannot follow references. Arrays nested inside them are not walked.
    if (Array* a = def.as_array_mut())
        for (Object& e : *a) e = doc.resolve_or_keep(e);
    return def;
}

// The view points into `def`, so it must not outlive it. Anything other than a name, or an array
// that starts with one, gives an empty view.
std::string_view family_of(const Object& def) {
    if (const std::string* n = def.as_name()) return *n;
    if (const Array* a = def.as_array(); a && !a->empty())
        if (const std::string* n = (*a)[0].as_name()) return *n;
    return {};
}

// Colour components per sample of a definition, 0 when unknown.
uint32_t component_count(const Object& def) {
    const std::string_view f = family_of(def);
    if (f == "DeviceGray" || f == "CalGray" || f == "G" || f == "Separation" || f == "Indexed" ||
        f == "I")
        return 1;
    if (f == "DeviceRGB" || f == "CalRGB" || f == "RGB" || f == "Lab") return 3;
    if (f == "DeviceCMYK" || f == "CMYK") return 4;
    const Array* a = def.as_array();
    // A DeviceN space has one component per colorant name; more than 32 names count as unknown.
    if (f == "DeviceN" && a && a->size() > 1)
        if (const Array* names = (*a)[1].as_array())
            return names->size() <= 32 ? uint32_t(names->size()) : 0;
    if (f == "ICCBased" && a && a->size() > 1)
        if (const Dictionary* d = (*a)[1].as_dict()) {
            // A missing /N is taken as 3, and values other than 1, 3 and 4 make the count unknown,
            // which sends the image to the reader's own conversion.
            const int64_t n = d->get_integer("N").value_or(3);
            return n == 1 || n == 3 || n == 4 ? uint32_t(n) : 0;
        }
    return 0;
}

// The decode range of each component: /Decode when it has an entry for each, else the default
// of the family (Lab its /Range, Indexed the index range).
std::vector<std::pair<float, float>> decode_ranges(const Dictionary& dict, const Object& def,
                                                   uint32_t n, uint32_t bpc) {
    std::vector<std::pair<float, float>> r(n, {0.0f, 1.0f});
    const std::string_view f = family_of(def);
    // Indexed samples decode to palette indices, not to 0..1. With 4 bits the range is 0..15, so
    // index 5, stored as 85 after scaling to 0..255, comes back as 85 / 255 * 15 = 5. This writes
    // r[0], so n must be at least 1 here, as component_count ensures for Indexed.
    if (f == "Indexed" || f == "I") r[0] = {0.0f, float((1u << std::min(bpc, 16u)) - 1)};
    // L runs from 0 to 100; a and b take /Range, and an entry there that is not a number falls
    // back to -100 or 100.
    if (f == "Lab" && n == 3) {
        r[0] = {0, 100};
        r[1] = r[2] = {-100, 100};
        if (const Array* a = def.as_array(); a && a->size() > 1)
            if (const Dictionary* d = (*a)[1].as_dict())
                if (const Array* range = d->get_array("Range"); range && range->size() >= 4) {
                    r[1] = {float((*range)[0].as_number().value_or(-100)),
                            float((*range)[1].as_number().value_or(100))};
                    r[2] = {float((*range)[2].as_number().value_or(-100)),
                            float((*range)[3].as_number().value_or(100))};
                }
    }
    // An array with fewer than two numbers per component is ignored as a whole. In one that is
    // long enough, a pair with a missing or non-finite number leaves just that component at its
    // default.
    if (const Array* d = dict.get_array("Decode"); d && d->size() >= size_t(n) * 2)
        for (uint32_t i = 0; i < n; ++i) {
            const auto lo = (*d)[2 * i].as_number(), hi = (*d)[2 * i + 1].as_number();
            if (lo && hi && std::isfinite(*lo) && std::isfinite(*hi))
                r[i] = {float(*lo), float(*hi)};
        }
    return r;
}

bool is_default_decode(const Dictionary& dict, const Object& def, uint32_t n, uint32_t bpc) {
    if (!dict.get_array("Decode")) return true;
    Dictionary plain;
    // Compares the resulting ranges instead of the arrays, so a /Decode that spells out the
    // default, or one too short to be used, also counts as default and the image keeps the quicker
    // route.
    const auto given = decode_ranges(dict, def, n, bpc);
    return given == decode_ranges(plain, def, n, bpc);
}

// Spaces whose pixels the image reader cannot give in colour: tint transforms, Lab, and
// Indexed palettes over them.
bool needs_color_model(const Object& def) {
    const std::string_view f = family_of(def);
    if (f == "Separation" || f == "DeviceN" || f == "Lab") return true;
    if (f == "Indexed" || f == "I")
        if (const Array* a = def.as_array(); a && a->size() > 1) {
            // Only the family of the palette's base is examined, at index 1 of the array; of the
            // Indexed spaces, those over Separation or DeviceN answer true.
            const std::string_view base = family_of((*a)[1]);
            return base == "Separation" || base == "DeviceN";
        }
    return false;
}

// The image's samples, one byte per component scaled to 0..255 (the full range of its bits),
// or nothing when they cannot be had in that form.
std::optional<Bytes> raw_samples(const PdfDocument& doc, const Object& image,
                                 std::optional<ObjectRef> ref, const PdfImage& img,
                                 const Object& def, uint32_t n) {
    const uint64_t limit = decode_limit_bytes();
    const uint64_t needed = uint64_t(img.width) * img.height * n;
    // The data of these images is still coded, not plain samples, so the reader decodes it, and
    // the result is usable only when its channels match the components. A four-component JPEG
    // comes back with three channels and gives nothing.
    if (img.data.is_jpeg() || (img.ccitt_coded && img.bits_per_component == 1)) {
        auto buf = img.to_rgb_image(limit);
        if (!buf) return std::nullopt;
        if (buf->channels() == n) return std::move(buf->pixels);
        // For a single component delivered as RGB, the first byte of each pixel is taken as the
        // sample.
        if (n == 1) {
            Bytes gray(size_t(buf->width) * buf->height);
            for (size_t i = 0; i < gray.size(); ++i) gray[i] = buf->pixels[i * 3];
            return gray;
        }
        return std::nullopt;
    }
    const PdfImage* source = &img;
    std::optional<PdfImage> indices;
    if (const std::string_view f = family_of(def); f == "Indexed" || f == "I") {
        // The reader expands palettes; read the indices as grey samples instead.
        Object copy = image;
        // Only the local copy is changed; the document's image keeps its Indexed space.
        copy.as_dict_mut()->insert("ColorSpace", Object::name("DeviceGray"));
        auto read = PdfImage::from_xobject(&doc, copy, ref, nullptr);
        if (!read || read->data.is_jpeg()) return std::nullopt;
        indices = std::move(*read);
        // `source` now points into `indices`, which is declared outside this block so that it
        // lives until the samples are read.
        source = &*indices;
    }
    // Eight-bit samples already have the wanted form. They may be longer than needed, so callers
    // index by pixel and do not rely on the size; data that is too short gives nothing.
    if (source->sample_bits == 8) {
        if (source->data.bytes.size() < needed) return std::nullopt;
        return source->data.bytes;
    }
    auto unpacked = extractors::unpack_samples(source->data.bytes, img.width, img.height, n,
                                               source->sample_bits, limit);
    if (!unpacked) return std::nullopt;
    return std::move(*unpacked);
}

// Pixels through the renderer's colour model: each distinct sample tuple resolved once.
std::optional<Bytes> resolve_samples(PageRenderer& renderer, const PdfDocument& doc,
                                     const Object& def, ByteView samples, uint32_t n,
                                     const std::vector<std::pair<float, float>>& ranges,
                                     uint64_t pixels, const content::GraphicsState& state) {
    // The limit of 8 components comes from `comps` and from the memo key, which packs one byte per
    // component into 64 bits. `ranges` must have an entry for each component.
    if (samples.size() < pixels * n || n == 0 || n > 8) return std::nullopt;
    ResolutionContext ctx = make_resolution_context(renderer, doc, renderer.color_spaces(), state);
    std::array<float, 8> comps{};
    auto resolve = [&](const uint8_t* s) -> std::array<uint8_t, 3> {
        // Maps a byte onto its decode range: with -100..100, a sample of 51 gives -100 + 0.2 * 200
        // = -60.
        for (uint32_t i = 0; i < n; ++i)
            comps[i] = ranges[i].first + s[i] / 255.0f * (ranges[i].second - ranges[i].first);
        auto c = resolve_space_color(def, std::span<const float>(comps.data(), n), ctx, 1);
        // A colour that cannot be resolved is drawn black, so one bad value does not fail the
        // image.
        if (!c) return {0, 0, 0};
        std::array<float, 3> rgb{c->v[0], c->v[1], c->v[2]};
        // The CMYK result is converted with the profile from the context, and only then are three
        // values left to turn into bytes.
        if (c->kind == ResolvedColor::Kind::Cmyk)
            rgb = cmyk_to_rgb_with_profile(ctx, c->v[0], c->v[1], c->v[2], c->v[3]);
        return {unit_to_byte(rgb[0]), unit_to_byte(rgb[1]), unit_to_byte(rgb[2])};
    };
    Bytes out(size_t(pixels) * 3);
    // One component has at most 256 distinct values, so a table replaces the hash map. It is
    // filled on demand, and values that do not occur in the image cost no resolution.
    if (n == 1) {
        std::array<std::array<uint8_t, 3>, 256> lut;
        std::array<bool, 256> done{};
        for (uint64_t p = 0; p < pixels; ++p) {
            const uint8_t v = samples[p];
            if (!done[v]) {
                lut[v] = resolve(&samples[p]);
                done[v] = true;
            }
            std::memcpy(&out[p * 3], lut[v].data(), 3);
        }
        return out;
    }
    std::unordered_map<uint64_t, std::array<uint8_t, 3>> memo;
    for (uint64_t p = 0; p < pixels; ++p) {
        const uint8_t* s = &samples[p * n];
        // Starts at zero so that the bytes beyond n are the same in every key; equal samples then
        // always give equal keys.
        uint64_t key = 0;
        std::memcpy(&key, s, n);
        auto it = memo.find(key);
        std::array<uint8_t, 3> rgb;
        if (it != memo.end()) {
            rgb = it->second;
        } else {
            rgb = resolve(s);
            if (memo.size() < kMaxColorMemo) memo.emplace(key, rgb);
        }
        std::memcpy(&out[p * 3], rgb.data(), 3);
    }
    return out;
}

// Grey samples with a /Decode range applied (device spaces the reader converts itself).
void apply_decode(Bytes& samples, const std::vector<std::pair<float, float>>& ranges, uint32_t n) {
    // One table per component, so the range arithmetic runs 256 times for each and not once per
    // sample. A range of 1..0 turns sample 0 into 255 and sample 255 into 0.
    std::vector<std::array<uint8_t, 256>> luts(n);
    for (uint32_t i = 0; i < n; ++i)
        for (int v = 0; v < 256; ++v)
            luts[i][size_t(v)] =
                unit_to_byte(ranges[i].first + v / 255.0f * (ranges[i].second - ranges[i].first));
    // Samples are interleaved by pixel, so the position modulo n names the component.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = luts[i % n][samples[i]];
}

// Straight RGBA (alpha 255) of an 8-bit grey or RGB buffer.
std::vector<uint8_t> to_rgba(const ImageBuffer& buf) {
    const size_t pixels = size_t(buf.width) * buf.height;
    // Filling with 255 sets the alpha and leaves white wherever the data runs out; the loops below
    // write colour bytes only.
    std::vector<uint8_t> out(pixels * 4, 255);
    const uint8_t* in = buf.pixels.data();
    if (buf.format == ImageBuffer::Format::Gray8) {
        for (size_t i = 0; i < pixels && i < buf.pixels.size(); ++i)
            out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = in[i];
    } else {
        for (size_t i = 0; i < pixels && i * 3 + 2 < buf.pixels.size(); ++i)
            std::memcpy(&out[i * 4], in + i * 3, 3);
    }
    return out;
}

// A grey buffer stays a byte per pixel and an RGB buffer three (pixels either lacks are white,
// as in its RGBA form).
DecodedImage decoded_of(ImageBuffer buf) {
    DecodedImage out;
    out.width = buf.width;
    out.height = buf.height;
    const bool gray = buf.format == ImageBuffer::Format::Gray8;
    out.channels = gray ? 1 : 3;
    out.samples = gray ? ImageSamples::Gray : ImageSamples::Rgb;
    out.pixels = std::move(buf.pixels);
    // A partial pixel at the end of short data is white too.
    const size_t whole = out.pixels.size() / out.channels * out.channels;
    // The order matters: the partial pixel is cut off before the buffer grows. Four RGB pixels
    // with 7 bytes of data are cut to 6 and then padded with 255 to 12. The second resize also
    // drops data beyond the image.
    const size_t size = size_t(buf.width) * buf.height * out.channels;
    if (whole < size) out.pixels.resize(whole);
    out.pixels.resize(size, 255);
    return out;
}

// Straight RGBA (alpha 255) of an opaque grey or RGB image, for masks to work on.
void widen_to_rgba(DecodedImage& image) {
    // The mask functions expect four bytes per pixel with the alpha in the last one, so this has
    // to run before them. An image already in that form is left alone.
    if (image.samples == ImageSamples::Rgba) return;
    if (image.samples == ImageSamples::Rgb) {
        ImageBuffer buf{image.width, image.height, ImageBuffer::Format::Rgb8,
                        std::move(image.pixels)};
        image.pixels = to_rgba(buf);
        image.channels = 4;
        image.samples = ImageSamples::Rgba;
        return;
    }
    // Grey may be packed at one bit per pixel, so it is unpacked to a byte per pixel first, and
    // `bits` is set to 8 at the end to match.
    const DecodedImage gray = unpacked_image(image);
    ImageBuffer buf{gray.width, gray.height, ImageBuffer::Format::Gray8, gray.pixels};
    image.pixels = to_rgba(buf);
    image.channels = 4;
    image.samples = ImageSamples::Rgba;
    image.bits = 8;
}

// One-bit grey samples as packed rows, a set bit white: what the reader's conversion gives for
// them, without widening each to a byte. Nothing where the reader would do anything else, or
// fail (it then reports why).
std::optional<Bytes> packed_gray_rows(const PdfImage& img, uint64_t limit) {
    if (img.data.is_jpeg() || img.data.model != ColorModel::Gray) return std::nullopt;
    const uint64_t w = img.width, h = img.height;
    // Counts three bytes per pixel against the limit even though the packed rows are far smaller.
    // Dividing the limit avoids multiplying w * h further.
    if (w == 0 || h == 0 || w * h > limit / 3) return std::nullopt;
    // Rows start on a byte boundary: 10 pixels take 2 bytes.
    const uint64_t stride = (w + 7) / 8;
    if (img.bits_per_component == 1 && img.ccitt_coded) {
        // Without stored fax parameters, the image's own height and width are used.
        const decoders::CcittParams p =
            img.ccitt_params.value_or(decoders::CcittParams{img.height, -1, img.width});
        auto rows = decoders::decode_ccitt_image(img.data.bytes, p, limit);
        if (!rows) return std::nullopt;
        // Fax rows set black; rows the data lacks are white.
        Bytes out(size_t(stride * h), 0xFF);
        // Decoded rows may be fewer or more than the image needs; missing ones keep the white fill
        // and extra ones are dropped.
        const size_t n = std::min(out.size(), rows->size());
        for (size_t i = 0; i < n; ++i) out[i] = uint8_t(~(*rows)[i]);
        return out;
    }
    // Plain one-bit data must cover all rows. Shorter data is turned down here and goes to the
    // reader's conversion.
    if (img.sample_bits != 1 || img.data.bytes.size() < stride * h) return std::nullopt;
    return Bytes(img.data.bytes.begin(), img.data.bytes.begin() + ptrdiff_t(stride * h));
}

// The image's colours: opaque grey (one-bit grey kept packed) or straight RGBA.
Result<DecodedImage> image_pixels(PageRenderer& renderer, const PdfDocument& doc,
                                  const Object& image, std::optional<ObjectRef> ref,
                                  const PdfImage& img, const content::GraphicsState& state) {
    const Dictionary& dict = *image.as_dict();
    const Object def = color_space_definition(renderer, doc, dict);
    const uint32_t n = component_count(def);
    const uint32_t bpc = uint32_t(dict.get_integer("BitsPerComponent").value_or(8));
    // With an unknown component count the ranges cannot be worked out, so /Decode is treated as
    // default and the colour-model route is skipped.
    const bool plain_decode = n == 0 || is_default_decode(dict, def, n, bpc);
    // There are three routes: samples taken apart here for special spaces or an unusual /Decode,
    // packed rows for one-bit grey, and the reader's conversion for the rest. The first falls
    // through to the other two, with a debug message, when it cannot get or resolve the samples.
    if (n != 0 && (needs_color_model(def) || !plain_decode)) {
        const uint64_t pixels = uint64_t(img.width) * img.height;
        if (auto samples = raw_samples(doc, image, ref, img, def, n)) {
            const auto ranges = decode_ranges(dict, def, n, bpc);
            const std::string_view f = family_of(def);
            const bool device = f == "DeviceGray" || f == "DeviceRGB" || f == "DeviceCMYK" ||
                                f == "CalGray" || f == "CalRGB" || f == "ICCBased" || f == "G" ||
                                f == "RGB" || f == "CMYK";
            if (device) {
                // Decoded samples go back through the reader's own conversion.
                apply_decode(*samples, ranges, n);
                // The copy must describe what its bytes now are: raw, eight bits per component and
                // no longer fax coded. Otherwise the reader would try to decode the already
                // decoded samples again.
                PdfImage copy = img;
                copy.data.kind = extractors::ImageData::Kind::Raw;
                copy.data.model = n == 1   ? ColorModel::Gray
                                  : n == 4 ? ColorModel::Cmyk
                                           : ColorModel::Rgb;
                copy.data.bytes = std::move(*samples);
                copy.sample_bits = 8;
                copy.ccitt_coded = false;
                auto buf = copy.to_rgb_image(decode_limit_bytes());
                if (!buf) return fail(buf.error());
                return decoded_of(std::move(*buf));
            }
            // Reached by Separation, DeviceN, Lab and Indexed spaces, whose ranges go into the
            // colour model instead of back into the reader.
            if (auto rgb = resolve_samples(renderer, doc, def, *samples, n, ranges, pixels, state))
                return decoded_of(
                    ImageBuffer{img.width, img.height, ImageBuffer::Format::Rgb8, std::move(*rgb)});
        }
        log::debug(kPageRendererTarget,
                   "Image colours of {} not resolved through the colour model; using the "
                   "reader's conversion",
                   family_of(def));
    }
    // Tried before the general conversion so that one-bit scans stay small: 2480 x 3508 pixels
    // take 310 * 3508 = 1087480 bytes packed, against 8699840 at a byte per pixel.
    if (auto rows = packed_gray_rows(img, decode_limit_bytes())) {
        DecodedImage out;
        out.width = img.width;
        out.height = img.height;
        out.channels = 1;
        out.samples = ImageSamples::Gray;
        out.bits = 1;
        out.pixels = std::move(*rows);
        return out;
    }
    auto buf = img.to_rgb_image(decode_limit_bytes());
    if (!buf) return fail(buf.error());
    return decoded_of(std::move(*buf));
}

// Maps index i of a row or column of `size` onto one of `mask_size`: sizes 4 and 2 give 0, 0, 1,
// 1. The product is formed in 64 bits because two large dimensions would overflow 32. Both sizes
// must be above 0.
uint32_t nearest_index(uint32_t i, uint32_t size, uint32_t mask_size) {
    return std::min<uint32_t>(mask_size - 1, uint32_t(uint64_t(i) * mask_size / size));
}

// Multiplies the alpha of every pixel by a one-byte-per-pixel mask sampled at the nearest
// mask pixel.
void multiply_alpha(std::vector<uint8_t>& rgba, uint32_t w, uint32_t h, ByteView mask, uint32_t mw,
                    uint32_t mh) {
    // An empty mask, or one with too little data, leaves the alpha as it is, so the image is drawn
    // without that mask.
    if (mw == 0 || mh == 0 || mask.size() < size_t(mw) * mh) return;
    // The column mapping is the same in every row, so it is worked out once.
    std::vector<uint32_t> cols(w);
    for (uint32_t x = 0; x < w; ++x) cols[x] = nearest_index(x, w, mw);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* mrow = mask.data() + size_t(nearest_index(y, h, mh)) * mw;
        uint8_t* row = rgba.data() + size_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t& a = row[size_t(x) * 4 + 3];
            // Multiplying, instead of replacing, lets two masks act together: 255 under a mask
            // value of 128 becomes 128, and a second 128 makes it 64.
            a = uint8_t(uint32_t(a) * mrow[cols[x]] / 255);
        }
    }
}

// A mask finer than its image would lose its detail to nearest sampling: the image's samples
// are repeated up to the mask's size first (within the pixel limit).
void match_mask_size(DecodedImage& image, uint32_t mw, uint32_t mh) {
    // Each axis grows on its own and neither shrinks: a 100 x 100 image with a 400 x 50 mask
    // becomes 400 x 100. The pixels must already be RGBA, as four bytes are copied for each.
    const uint32_t w = std::max(image.width, mw), h = std::max(image.height, mh);
    // When the enlarged image would pass the pixel limit it keeps its size, and multiply_alpha
    // samples the finer mask at the nearest pixels.
    if ((w == image.width && h == image.height) || uint64_t(w) * h > kMaxImagePixels) return;
    std::vector<uint8_t> out(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* src =
            image.pixels.data() + size_t(nearest_index(y, h, image.height)) * image.width * 4;
        uint8_t* dst = out.data() + size_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x)
            std::memcpy(dst + size_t(x) * 4, src + size_t(nearest_index(x, w, image.width)) * 4, 4);
    }
    image.pixels = std::move(out);
    image.width = w;
    image.height = h;
}

// The resize has to come first, because multiply_alpha reads the image's new width, height and
// buffer.
void mask_image(DecodedImage& image, ByteView mask, uint32_t mw, uint32_t mh) {
    match_mask_size(image, mw, mh);
    multiply_alpha(image.pixels, image.width, image.height, mask, mw, mh);
}

// Turns the reader's output into one grey byte per pixel. The weights 77, 150 and 29 add up to
// 256, so after the shift by 8 white stays 255; adding 128 rounds. Pixels that an RGB buffer lacks
// stay 0, which as a mask means transparent.
Bytes gray_of(const ImageBuffer& buf) {
    if (buf.format == ImageBuffer::Format::Gray8) return buf.pixels;
    const size_t n = size_t(buf.width) * buf.height;
    Bytes g(n);
    for (size_t i = 0; i < n && i * 3 + 2 < buf.pixels.size(); ++i)
        g[i] = uint8_t((buf.pixels[i * 3] * 77u + buf.pixels[i * 3 + 1] * 150u +
                        buf.pixels[i * 3 + 2] * 29u + 128) >>
                       8);
    return g;
}

// /Mask given as a stream: a stencil (its painted samples keep the image) or, for a file that
// points at an ordinary image, that image's grey levels.
void apply_mask_stream(const PdfDocument& doc, const Object& mask, std::optional<ObjectRef> ref,
                       DecodedImage& image) {
    // The size is noted before masking, since mask_image may enlarge the image and the log
    // messages report the original.
    const uint32_t w = image.width, h = image.height;
    const Dictionary* d = mask.as_dict();
    if (!d || !mask.is_stream()) return;
    const uint64_t limit = decode_limit_bytes();
    // As with the other failures in this function, a mask over the limit is dropped and the image
    // is still drawn.
    if (!check_pixel_limit(*d)) return;
    const Object* im = d->get("ImageMask");
    // A true /ImageMask makes the stream a stencil, whose coverage becomes the alpha. Without it
    // the stream is read as an ordinary image and its grey levels are used.
    if (im && im->as_bool().value_or(false)) {
        auto cover =
            extractors::decode_image_mask(&doc, extractors::ImageMask{mask, ref, false}, limit);
        if (!cover) {
            log::debug(kPageRendererTarget, "Stencil /Mask not applied: {}", cover.error());
            return;
        }
        mask_image(image, cover->pixels, cover->width, cover->height);
        log::debug(kPageRendererTarget, "Applied stencil ImageMask ({}x{}) to image ({}x{})",
                   cover->width, cover->height, w, h);
        return;
    }
    auto img = PdfImage::from_xobject(&doc, mask, ref, nullptr);
    if (!img) return;
    auto buf = img->to_rgb_image(limit);
    if (!buf) return;
    mask_image(image, gray_of(*buf), buf->width, buf->height);
    log::debug(kPageRendererTarget, "Applied image Mask ({}x{}) to image ({}x{})", buf->width,
               buf->height, w, h);
}

// /Mask given as colour-key ranges: pixels whose every raw sample lies in its range vanish.
void apply_color_key(const PdfDocument& doc, const Object& image, std::optional<ObjectRef> ref,
                     const PdfImage& img, const Object& def, const Array& key,
                     std::vector<uint8_t>& rgba) {
    // `rgba` must still have the image's original size, as pixel p of the samples is matched with
    // pixel p of the buffer. That holds because an image has one /Mask entry and the soft mask,
    // which may enlarge the buffer, is applied later.
    const uint32_t n = component_count(def);
    std::vector<std::pair<int64_t, int64_t>> ranges;
    // The key needs exactly one low and high pair per component. A wrong length, a value that is
    // not an integer, a negative low or a low above its high discards the whole key, not just that
    // pair.
    bool ok = n != 0 && key.size() == size_t(n) * 2;
    for (size_t i = 0; ok && i < n; ++i) {
        const auto lo = key[2 * i].as_integer(), hi = key[2 * i + 1].as_integer();
        ok = lo && hi && *lo >= 0 && *lo <= *hi;
        if (ok) ranges.emplace_back(*lo, *hi);
    }
    if (!ok) {
        log::debug(kPageRendererTarget, "Ignoring malformed color-key /Mask array (ncomp={})", n);
        return;
    }
    // raw_samples can return JPEG pixels, so it is this test that keeps colour keys off such
    // images.
    if (img.data.is_jpeg()) {
        log::debug(kPageRendererTarget, "color-key /Mask: non-raw (e.g. JPEG) image, skipping");
        return;
    }
    auto samples = raw_samples(doc, image, ref, img, def, n);
    const uint64_t pixels = uint64_t(img.width) * img.height;
    if (!samples || samples->size() < pixels * n) {
        log::debug(kPageRendererTarget, "color-key /Mask: sample buffer too small, skipping");
        return;
    }
    // Samples are scaled to 0..255; the key is in the image's own sample values.
    const uint32_t bpc = uint32_t(
        std::clamp<int64_t>(image.as_dict()->get_integer("BitsPerComponent").value_or(8), 1, 16));
    // The largest raw sample value, such as 15 for 4 bits; from 8 bits on, samples are compared as
    // bytes.
    const uint32_t top = bpc >= 8 ? 255 : (1u << bpc) - 1;
    std::vector<std::array<bool, 256>> inside(n);
    // Works out the range test once for each byte value and component, so the pixel loop only does
    // table lookups.
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t v = 0; v < 256; ++v) {
            // Undoes the scaling with rounding: at 4 bits, 85 gives (85 * 15 + 127) / 255 = 5. For
            // 16-bit images the key bounds are cut to their high byte instead, so 0x1234 is
            // compared as 0x12.
            const int64_t raw = top == 255 ? int64_t(v) : int64_t((v * top + 127) / 255);
            const int64_t lo = bpc == 16 ? ranges[i].first >> 8 : ranges[i].first;
            const int64_t hi = bpc == 16 ? ranges[i].second >> 8 : ranges[i].second;
            inside[i][v] = raw >= lo && raw <= hi;
        }
    for (uint64_t p = 0; p < pixels; ++p) {
        const uint8_t* s = &(*samples)[p * n];
        bool all = true;
        for (uint32_t i = 0; i < n && all; ++i) all = inside[i][s[i]];
        // Only the alpha is cleared here; premultiply later turns the colour of these pixels to 0
        // too.
        if (all) rgba[p * 4 + 3] = 0;
    }
}

// /SMask: the grey levels of another image become the alpha.
void apply_soft_mask_image(const PdfDocument& doc, const Object& value, DecodedImage& image) {
    std::optional<ObjectRef> ref;
    // Each failure from here on returns without touching the image, so a soft mask that cannot be
    // loaded or decoded leaves it as it was.
    auto mask = load_or_copy(doc, value, &ref);
    if (!mask || !mask->is_stream()) return;
    if (!check_pixel_limit(*mask->as_dict())) return;
    auto img = PdfImage::from_xobject(&doc, *mask, ref, nullptr);
    if (!img) return;
    auto buf = img->to_rgb_image(decode_limit_bytes());
    if (!buf) return;
    Bytes gray = gray_of(*buf);
    // Only an inverting /Decode such as [1 0] has an effect here, turning a grey of 200 into 55.
    // Other ranges are not applied, and entries that are not numbers count as 0 and 1, which means
    // not inverted.
    if (const Array* dec = mask->as_dict()->get_array("Decode"); dec && dec->size() >= 2)
        if ((*dec)[0].as_number().value_or(0) > 0.5 && (*dec)[1].as_number().value_or(1) < 0.5)
            for (uint8_t& g : gray) g = uint8_t(255 - g);
    mask_image(image, gray, buf->width, buf->height);
}

// Scales each colour by its alpha, rounding to nearest: 200 at alpha 128 becomes (25600 + 127) /
// 255 = 100. Must run exactly once and after all masks, since they change the alpha alone and
// expect the colours unscaled.
void premultiply(std::vector<uint8_t>& rgba) {
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const uint32_t a = rgba[i + 3];
        if (a == 255) continue;
        for (size_t c = 0; c < 3; ++c) rgba[i + c] = uint8_t((rgba[i + c] * a + 127) / 255);
    }
}

// A stencil's coverage as packed rows, a set bit where it paints: the coverage the image
// reader's mask decoding gives, a bit per pixel instead of a byte. Nothing for JBIG2 data, and
// where the reader would fail (it then reports why).
std::optional<Bytes> packed_stencil_rows(const PdfDocument& doc, const Object& image,
                                         std::optional<ObjectRef> ref) {
    const Dictionary& d = *image.as_dict();
    const auto w = d.get_integer("Width"), h = d.get_integer("Height");
    // Sizes must be present and positive here; otherwise the caller goes on to the reader's mask
    // decoding.
    if (!w || !h || *w <= 0 || *h <= 0 || *w > UINT32_MAX || *h > UINT32_MAX) return std::nullopt;
    const uint32_t width = uint32_t(*w), height = uint32_t(*h);
    const uint64_t limit = decode_limit_bytes();
    if (uint64_t(width) * height > limit) return std::nullopt;
    std::vector<std::string> filters;
    // /Filter may be a single name or an array of names; both become a list so that the tests
    // below need one form.
    if (const Object* f = d.get("Filter"))
        filters = f->as_name()    ? std::vector<std::string>{*f->as_name()}
                  : f->as_array() ? extractors::filter_names_from_array(*f->as_array())
                                  : std::vector<std::string>{};
    if (extractors::filters_contain_jbig2(filters)) return std::nullopt;
    // An indirect stream is decoded through the document under its object number and generation; a
    // direct one has neither.
    auto data =
        ref ? doc.decode_stream(image, ref->id, ref->gen) : image.decode_stream_data(nullptr, 0, 0);
    if (!data) return std::nullopt;
    Bytes rows = std::move(*data);
    // Samples of 0 paint; fax rows set black, which is sample 0.
    bool flip = true;
    // Fax data is still coded at this point, so it is decoded here, with the image's size standing
    // in for missing parameters or a missing row count.
    if (extractors::filters_contain_ccitt(filters)) {
        auto p = extractors::read_ccitt_params(d.get("DecodeParms"), true, width);
        decoders::CcittParams params = p.value_or(decoders::CcittParams{height, -1, width});
        if (!params.rows) params.rows = height;
        auto fax = decoders::decode_ccitt_image(rows, params, limit);
        if (!fax) return std::nullopt;
        rows = std::move(*fax);
        flip = false;
    }
    // Whole bytes per row: a width of 10 and a height of 3 need 2 * 3 = 6 bytes. Longer data is
    // cut to that size, and shorter data is left to the reader.
    const size_t size = (size_t(width) + 7) / 8 * height;
    if (rows.size() < size) return std::nullopt;
    rows.resize(size);
    // /Decode [1 0] paints the samples of 1 instead.
    if (const Array* dec = d.get_array("Decode"); dec && !dec->empty())
        if ((*dec)[0].as_number().value_or(0.0) >= 0.5) flip = !flip;
    // The two conditions can cancel out: plain samples are inverted by default and left alone with
    // [1 0], while fax rows are the other way round. Whole bytes are inverted, so the padding bits
    // after the last pixel of a row carry no meaning.
    if (flip)
        for (uint8_t& b : rows) b = uint8_t(~b);
    return rows;
}

// A missing entry, or one that is not a boolean, means no interpolation.
bool interpolate_flag(const Dictionary& dict) {
    const Object* v = dict.get("Interpolate");
    return v && v->as_bool().value_or(false);
}

} // namespace

Result<DecodedImage> decode_image_for_drawing(PageRenderer& renderer, const PdfDocument& doc,
                                              const Object& image, std::optional<ObjectRef> ref,
                                              const content::GraphicsState& state) {
    const Dictionary* dict = image.as_dict();
    if (!dict) return fail(PdfError::image("XObject is not a stream"));
    // Done before the reader is called, so an oversized image fails without its data being
    // unpacked.
    if (auto ok = check_pixel_limit(*dict); !ok) return fail(ok.error());
    // The reader takes named colour spaces as a dictionary, so the renderer's map is copied into
    // one.
    Dictionary named;
    for (const auto& [name, value] : renderer.color_spaces()) named.insert(name, value);
    auto img = PdfImage::from_xobject(&doc, image, ref, &named);
    if (!img) return fail(img.error());
    auto pixels = image_pixels(renderer, doc, image, ref, *img, state);
    if (!pixels) return fail(pixels.error());
    DecodedImage out = std::move(*pixels);
    out.interpolate = interpolate_flag(*dict);
    // Must come before the masks: their index mapping divides by the image's width and height.
    if (out.width == 0 || out.height == 0) return out;
    const Object* m = dict->get("Mask");
    const Object* sm = dict->get("SMask");
    // /SMask /None counts as absent, so such an image can still return early below.
    if (sm && sm->is_name("None")) sm = nullptr;
    // Unmasked images keep their own depth: a grey scan is drawn from its grey samples.
    if (!m && !sm) return out;
    // From here on the buffer is straight RGBA, which the mask functions and premultiply rely on.
    widen_to_rgba(out);
    if (m) {
        // /Mask comes as a reference, a stream or an array of key ranges. A reference that cannot
        // be loaded leaves the image unmasked.
        if (m->as_reference()) {
            std::optional<ObjectRef> mref;
            if (auto mask = load_or_copy(doc, *m, &mref)) apply_mask_stream(doc, *mask, mref, out);
        } else if (m->is_stream()) {
            apply_mask_stream(doc, *m, std::nullopt, out);
        } else if (const Array* key = m->as_array()) {
            // Runs while the buffer still matches the image's own size; the soft mask below may
            // enlarge it.
            apply_color_key(doc, image, ref, *img, color_space_definition(renderer, doc, *dict),
                            *key, out.pixels);
        }
    }
    // Multiplies into whatever alpha the /Mask step left, so its transparent pixels stay
    // transparent.
    if (sm) apply_soft_mask_image(doc, *sm, out);
    premultiply(out.pixels);
    return out;
}

// Returns where a stencil paints, not colours: packed bits when packed_stencil_rows can supply
// them, otherwise a byte per pixel from the reader. Width and height are required, and sizes are
// checked before any data is decoded.
Result<DecodedImage> decode_stencil_for_drawing(const PdfDocument& doc, const Object& image,
                                                std::optional<ObjectRef> ref) {
    if (!image.is_stream() && !image.is_dictionary())
        return fail(PdfError::image("ImageMask XObject is not a stream"));
    const Dictionary& d = *image.as_dict();
    const auto w = d.get_integer("Width");
    if (!w) return fail(PdfError::image("ImageMask missing /Width"));
    const auto h = d.get_integer("Height");
    if (!h) return fail(PdfError::image("ImageMask missing /Height"));
    // A missing /BitsPerComponent is accepted as 1; any other stated value is an error.
    if (const auto bpc = d.get_integer("BitsPerComponent"); bpc && *bpc != 1)
        return fail(
            PdfError::image(fmt::format("ImageMask requires BitsPerComponent 1, got {}", *bpc)));
    DecodedImage out;
    out.channels = 1;
    out.interpolate = interpolate_flag(d);
    // An empty stencil is a valid result with no pixels, not an error.
    if (*w == 0 || *h == 0) return out;
    if (auto ok = check_pixel_limit(d); !ok) return fail(ok.error());
    out.samples = ImageSamples::Coverage;
    // No result here is not yet a failure: the reader's decoding below gets its turn and supplies
    // the error message if it fails too.
    if (auto rows = packed_stencil_rows(doc, image, ref)) {
        out.width = uint32_t(*w);
        out.height = uint32_t(*h);
        // Marks the rows as packed; the inversion at the end of this function depends on it to
        // choose between flipping bits and subtracting from 255.
        out.bits = 1;
        out.pixels = std::move(*rows);
    } else {
        auto cover = extractors::decode_image_mask(&doc, extractors::ImageMask{image, ref, false},
                                                   decode_limit_bytes());
        if (!cover) return fail(cover.error());
        out.width = cover->width;
        out.height = cover->height;
        out.pixels = std::move(cover->pixels);
    }
    // A /Decode starting at exactly 0.5 still paints the 0 samples.
    if (const Array* dec = d.get_array("Decode"); dec && dec->size() >= 2)
        if ((*dec)[0].as_number() == 0.5)
            for (uint8_t& b : out.pixels) b = uint8_t(out.bits == 1 ? ~b : 255 - b);
    return out;
}

} // namespace pdf_kiln::rendering
