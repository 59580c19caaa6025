// Rendering shading-heavy pages at 150 dpi.
//   BM_ShadingPages        the three generated pages of the peer comparison (axial and radial
//                          shadings through sampled and stitching functions, a triangle and a
//                          patch mesh, a tiling pattern, a shading pattern and a luminosity soft
//                          mask), raw pixels; the time shown is for all three
//   BM_SoftMaskedFills/N   N fills under one soft mask: the mask is drawn once per render
//   BM_SmallShadings/DPI   1,800 axial and radial shadings, each clipped to a 20-point square,
//                          at 150 and 300 dpi: each is shaded over its square, not the page
// The pages are also written to $TMPDIR/kiln_shading_pages.pdf for the whole-process comparison
// with `mutool draw -r 150` and `pdftoppm -r 150 -png`.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "log.hpp"
#include "rendering/page_renderer.hpp"
#include "support/render_fixture.hpp"
#include "support/shading_pages.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln;

// All three pages in one document (objects renumbered per page).
std::string shading_document() {
    const auto pages = kiln_test::shading_pages();
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (size_t p = 0; p < pages.size(); ++p) kids += fmt::format("{} 0 R ", 100 * (p + 1));
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
    for (size_t p = 0; p < pages.size(); ++p) {
        const uint32_t base = uint32_t(100 * (p + 1));
        // Object references "1x 0 R" of the page become "base+1x 0 R".
        auto renumber = [&](std::string s) {
            for (int k = 19; k >= 10; --k)
                for (size_t at = 0;
                     (at = s.find(fmt::format("{} 0 R", k), at)) != std::string::npos;)
                    s.replace(at, 2, std::to_string(base + k)), at += 4;
            return s;
        };
        b.object(base, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] "
                                   "/Resources << {} >> /Contents {} 0 R >>",
                                   renumber(pages[p].resources), base + 1));
        b.stream(base + 1, "", pages[p].content);
        for (size_t i = 0; i < pages[p].objects.size(); ++i)
            b.object(base + 10 + uint32_t(i), renumber(pages[p].objects[i]));
    }
    b.finish_classic();
    return b.str();
}

void BM_ShadingPages(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    static const std::string bytes = [] {
        std::string d = shading_document();
        const auto path = std::filesystem::temp_directory_path() / "kiln_shading_pages.pdf";
        kiln_test::write_file(path, d);
        std::fprintf(stderr, "shading pages written to %s\n", path.c_str());
        return d;
    }();
    auto doc = kiln_test::open_pdf(bytes);
    rendering::RenderOptions options;
    options.format = rendering::RenderFormat::Raw;
    for (auto _ : state)
        for (uint64_t p = 0; p < 3; ++p) {
            auto r = rendering::PageRenderer(options).render_page(*doc, p);
            if (!r) state.SkipWithError(r.error().message().c_str());
            benchmark::DoNotOptimize(r);
        }
}
BENCHMARK(BM_ShadingPages)->Unit(benchmark::kMillisecond);

void BM_SoftMaskedFills(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    std::string content = "/M gs ";
    for (int64_t i = 0; i < state.range(0); ++i)
        content += fmt::format("0.2 0.4 0.8 rg {} {} 20 20 re f ", (i * 37) % 590, (i * 53) % 770);
    auto doc = kiln_test::open_pdf(kiln_test::one_page_pdf(
        content, "/ExtGState << /M << /SMask << /S /Luminosity /G 10 0 R >> >> >>",
        "/MediaBox [0 0 612 792]",
        {kiln_test::pdf_stream_object(
            "/Subtype /Form /BBox [0 0 612 792] /Resources << /Shading << /L << /ShadingType 2 "
            "/ColorSpace /DeviceGray /Coords [0 0 612 0] /Function << /FunctionType 2 /Domain [0 "
            "1] /C0 [0] "
            "/C1 [1] /N 1 >> >> >> >>",
            "/L sh")}));
    rendering::RenderOptions options;
    options.format = rendering::RenderFormat::Raw;
    for (auto _ : state)
        benchmark::DoNotOptimize(rendering::PageRenderer(options).render_page(*doc, 0));
}
BENCHMARK(BM_SoftMaskedFills)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_SmallShadings(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    std::string content;
    for (int i = 0; i < 1800; ++i)
        content += fmt::format("q {} {} 20 20 re W n /{} sh Q ", (i * 37) % 590, (i * 53) % 770,
                               i % 2 ? "A" : "R");
    auto doc = kiln_test::open_pdf(kiln_test::one_page_pdf(
        content,
        "/Shading << /A << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 612 792] "
        "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> /Extend "
        "[true true] >> /R << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [300 400 10 300 400 "
        "400] /Function << /FunctionType 2 /Domain [0 1] /C0 [0 1 0] /C1 [1 1 0] /N 1 >> "
        "/Extend [true true] >> >>",
        "/MediaBox [0 0 612 792]"));
    rendering::RenderOptions options;
    options.format = rendering::RenderFormat::Raw;
    options.dpi = uint32_t(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(rendering::PageRenderer(options).render_page(*doc, 0));
}
BENCHMARK(BM_SmallShadings)->Arg(150)->Arg(300)->Unit(benchmark::kMillisecond);

} // namespace
