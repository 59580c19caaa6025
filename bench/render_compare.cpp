// By hand, not a benchmark: PSNR of our renders against `pdftoppm -r DPI` and `mutool draw -r
// DPI` on real pages, beside what the two peers reach against each other.
//   bench_render_compare [--dpi N] [--save DIR] FILE:PAGE...     (pages counted from 1)
// Prints one row per page: ours-pdftoppm, ours-mutool, pdftoppm-mutool in dB. With --save, the
// three renders of each page are written to DIR as ours-N.ppm, pdftoppm-N.ppm and mutool-N.ppm
// (N counting the pages given) for a look at where they differ.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "document/document.hpp"
#include "log.hpp"
#include "rendering/page_renderer.hpp"
#include "source.hpp"
#include "support/raster_compare.hpp"
#include "support/tools.hpp"

int main(int argc, char** argv) {
    using namespace pdf_kiln;
    log::set_max_level(log::Level::Error);
    int dpi = 150;
    std::string save;
    int saved = 0;
    kiln_test::TempDir dir;
    auto write_ppm = [&](const kiln_test::RgbImage& img, const std::string& name) {
        std::string out = fmt::format("P6\n{} {}\n255\n", img.width, img.height);
        out.append(img.rgb.begin(), img.rgb.end());
        kiln_test::write_file(std::filesystem::path(save) / fmt::format("{}-{}.ppm", name, saved),
                              out);
    };
    std::printf("%-60s %8s %8s %8s\n", "page", "ours-pop", "ours-mu", "pop-mu");
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dpi" && i + 1 < argc) {
            dpi = std::atoi(argv[++i]);
            continue;
        }
        if (arg == "--save" && i + 1 < argc) {
            save = argv[++i];
            continue;
        }
        const size_t colon = arg.rfind(':');
        if (colon == std::string::npos) continue;
        const std::string file = arg.substr(0, colon);
        const int page = std::atoi(arg.c_str() + colon + 1);
        std::vector<uint8_t> bytes;
        try {
            bytes = kiln_test::read_file(file);
        } catch (const std::exception&) {
            std::printf("%-60s cannot read\n", arg.c_str());
            continue;
        }
        auto doc = PdfDocument::open(PdfSource::memory(std::move(bytes)));
        if (!doc) {
            std::printf("%-60s open failed\n", arg.c_str());
            continue;
        }
        rendering::RenderOptions options;
        options.dpi = static_cast<uint32_t>(dpi);
        options.format = rendering::RenderFormat::Raw;
        auto ours = rendering::PageRenderer(options).render_page(**doc, uint64_t(page - 1));
        const auto pop = kiln_test::pdftoppm_render(file, page, dpi, dir);
        const auto mu = kiln_test::mutool_render(file, page, dpi, dir);
        if (!ours || !pop || !mu) {
            std::printf("%-60s render failed\n", arg.c_str());
            continue;
        }
        const auto rgb = kiln_test::rgb_over_white(ours->data.data(), ours->width, ours->height);
        if (!save.empty()) {
            ++saved;
            write_ppm(rgb, "ours");
            write_ppm(*pop, "pdftoppm");
            write_ppm(*mu, "mutool");
        }
        std::printf("%-60s %8.2f %8.2f %8.2f\n", arg.c_str(), kiln_test::psnr(rgb, *pop),
                    kiln_test::psnr(rgb, *mu), kiln_test::psnr(*pop, *mu));
        std::fflush(stdout);
    }
    return 0;
}
