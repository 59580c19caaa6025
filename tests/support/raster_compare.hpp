// Comparing rendered pages with the independent renderers (pdftoppm, mutool draw): their PPM
// output is read back and set against our pixels by PSNR over the colour channels.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/tools.hpp"

namespace kiln_test {

// Packed RGB, 3 bytes per pixel, rows from the top.
struct RgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

// A binary PPM (P6, maxval 255) or PAM-less PNM as written by pdftoppm and mutool.
inline std::optional<RgbImage> read_ppm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string magic;
    in >> magic;
    if (magic != "P6") return std::nullopt;
    auto next_number = [&]() -> long {
        long v = -1;
        while (in >> std::ws && in.peek() == '#')
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        in >> v;
        return v;
    };
    const long w = next_number(), h = next_number(), maxval = next_number();
    if (w <= 0 || h <= 0 || maxval != 255) return std::nullopt;
    in.get();
    RgbImage img{uint32_t(w), uint32_t(h), std::vector<uint8_t>(size_t(w) * size_t(h) * 3)};
    in.read(reinterpret_cast<char*>(img.rgb.data()), std::streamsize(img.rgb.size()));
    if (!in) return std::nullopt;
    return img;
}

// Premultiplied RGBA over white, as a viewer shows it.
inline RgbImage rgb_over_white(const uint8_t* rgba, uint32_t w, uint32_t h) {
    RgbImage img{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (size_t i = 0; i < size_t(w) * h; ++i)
        for (size_t c = 0; c < 3; ++c)
            img.rgb[i * 3 + c] = uint8_t(rgba[i * 4 + c] + (255 - rgba[i * 4 + 3]));
    return img;
}

// PSNR in dB over the common area (infinity for identical images); a size difference of a
// pixel or two (rounding of the page size) is tolerated by comparing the overlap.
inline double psnr(const RgbImage& a, const RgbImage& b) {
    const uint32_t w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    if (w == 0 || h == 0) return 0;
    double sum = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < 3; ++c) {
                const double d = double(a.rgb[(size_t(y) * a.width + x) * 3 + c]) -
                                 double(b.rgb[(size_t(y) * b.width + x) * 3 + c]);
                sum += d * d;
            }
    const double mse = sum / (double(w) * h * 3);
    if (mse == 0) return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 / mse);
}

// Page `page` (from 1) of `pdf` at `dpi` by pdftoppm.
inline std::optional<RgbImage> pdftoppm_render(const std::filesystem::path& pdf, int page, int dpi,
                                               const TempDir& dir, const std::string& tag = "p") {
    const std::string prefix = dir.file(tag + "_pdftoppm");
    const std::string cmd = "pdftoppm -r " + std::to_string(dpi) + " -f " + std::to_string(page) +
                            " -l " + std::to_string(page) + " -singlefile " +
                            shell_quote(pdf.string()) + " " + shell_quote(prefix);
    if (run_command(cmd).status != 0) return std::nullopt;
    return read_ppm(prefix + ".ppm");
}

// Page `page` (from 1) of `pdf` at `dpi` by mutool draw.
inline std::optional<RgbImage> mutool_render(const std::filesystem::path& pdf, int page, int dpi,
                                             const TempDir& dir, const std::string& tag = "p") {
    const std::string out = dir.file(tag + "_mutool.ppm");
    const std::string cmd = "mutool draw -q -r " + std::to_string(dpi) + " -o " + shell_quote(out) +
                            " " + shell_quote(pdf.string()) + " " + std::to_string(page);
    if (run_command(cmd).status != 0) return std::nullopt;
    return read_ppm(out);
}

} // namespace kiln_test
