// Small PNG and JPEG files made in tests with the codecs the engine links (libspng, TurboJPEG).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <spng.h>
#include <turbojpeg.h>

namespace kiln_test {

// A PNG of the given colour type and bit depth holding `samples` (rows top first, as the PNG
// stores them), with an optional tRNS chunk of `trns` (palette alphas, or one grey/RGB value).
inline std::vector<uint8_t> make_png(uint32_t w, uint32_t h, uint8_t color_type, uint8_t depth,
                                     const std::vector<uint8_t>& samples,
                                     const std::vector<uint8_t>& palette_rgb = {},
                                     std::optional<std::vector<uint16_t>> trns = std::nullopt,
                                     bool interlaced = false) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = w;
    ihdr.height = h;
    ihdr.color_type = color_type;
    ihdr.bit_depth = depth;
    ihdr.interlace_method = interlaced ? 1 : 0;
    spng_set_ihdr(ctx, &ihdr);
    if (!palette_rgb.empty()) {
        spng_plte plte{};
        plte.n_entries = static_cast<uint32_t>(palette_rgb.size() / 3);
        for (uint32_t i = 0; i < plte.n_entries; ++i) {
            plte.entries[i].red = palette_rgb[i * 3];
            plte.entries[i].green = palette_rgb[i * 3 + 1];
            plte.entries[i].blue = palette_rgb[i * 3 + 2];
        }
        spng_set_plte(ctx, &plte);
    }
    if (trns) {
        spng_trns t{};
        if (color_type == SPNG_COLOR_TYPE_INDEXED) {
            t.n_type3_entries = static_cast<uint32_t>(trns->size());
            for (size_t i = 0; i < trns->size(); ++i) t.type3_alpha[i] = uint8_t((*trns)[i]);
        } else if (color_type == SPNG_COLOR_TYPE_GRAYSCALE) {
            t.gray = (*trns)[0];
        } else {
            t.red = (*trns)[0];
            t.green = (*trns)[1];
            t.blue = (*trns)[2];
        }
        spng_set_trns(ctx, &t);
    }
    spng_encode_image(ctx, samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t len = 0;
    int err = 0;
    auto* out = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &len, &err));
    std::vector<uint8_t> png(out, out + len);
    std::free(out);
    spng_ctx_free(ctx);
    return png;
}

// The pixels of a PNG as 8-bit RGBA (grey samples repeated), rows top first; empty when it
// does not decode.
inline std::vector<uint8_t> decode_png_rgba8(const std::vector<uint8_t>& png) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    size_t size = 0;
    std::vector<uint8_t> out;
    if (spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
        out.resize(size);
        if (spng_decode_image(ctx, out.data(), size, SPNG_FMT_RGBA8, 0) != 0) out.clear();
    }
    spng_ctx_free(ctx);
    return out;
}

// A baseline JPEG of `pixels` in the given TurboJPEG pixel format (TJPF_GRAY, TJPF_RGB,
// TJPF_CMYK).
inline std::vector<uint8_t> make_jpeg(int w, int h, int pixel_format,
                                      const std::vector<uint8_t>& pixels) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long len = 0;
    const int sub = pixel_format == TJPF_GRAY ? TJSAMP_GRAY : TJSAMP_444;
    tjCompress2(tj, pixels.data(), w, 0, h, pixel_format, &out, &len, sub, 90, 0);
    std::vector<uint8_t> jpeg(out, out + len);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

} // namespace kiln_test
