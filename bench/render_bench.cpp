// Rendering vector-heavy pages at 150 dpi.
//   BM_RenderVectorPages/raw   20 generated pages of curves, dashed and joined strokes,
//                              even-odd and nonzero fills, clips, alpha and blend modes, drawn
//                              into pixels (no encoding); the time shown is for all 20
//   BM_RenderVectorPages/png   the same, encoded as PNG as the `render` operation answers
//   BM_RenderNonSeparable      small Hue fills on a large page (scratch bounded to the shape)
// The generated document is also written to $TMPDIR/kiln_vector_pages.pdf, so the whole-process
// comparison with `mutool draw -r 150` and `pdftoppm -r 150 -png` can use the same pages.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "log.hpp"
#include "rendering/page_renderer.hpp"
#include "support/pdf_builder.hpp"
#include "support/render_fixture.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln;

// One page of about 1,500 operators, reproducible from its number.
std::string vector_page(int n) {
    std::mt19937 rng(static_cast<uint32_t>(1234 + n));
    auto u = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    std::string c;
    c.reserve(64 * 1024);
    c += fmt::format("{:.3f} {:.3f} {:.3f} rg 0 0 612 792 re f\n", u(0.9, 1), u(0.9, 1), u(0.9, 1));
    for (int i = 0; i < 120; ++i) {
        const double x = u(0, 560), y = u(0, 740), w = u(10, 120), h = u(10, 120);
        c += "q ";
        switch (i % 6) {
        case 0: // a curved blob, nonzero
            c += fmt::format("{:.2f} {:.2f} {:.2f} rg {:.1f} {:.1f} m ", u(0, 1), u(0, 1), u(0, 1),
                             x, y);
            for (int k = 0; k < 6; ++k)
                c += fmt::format("{:.1f} {:.1f} {:.1f} {:.1f} {:.1f} {:.1f} c ", x + u(-w, w),
                                 y + u(-h, h), x + u(-w, w), y + u(-h, h), x + u(-w, w),
                                 y + u(-h, h));
            c += "h f\n";
            break;
        case 1: // a star, even-odd, with alpha
            c += fmt::format("/A gs {:.2f} {:.2f} {:.2f} rg {:.1f} {:.1f} m ", u(0, 1), u(0, 1),
                             u(0, 1), x, y);
            for (int k = 0; k < 9; ++k)
                c += fmt::format("{:.1f} {:.1f} l ", x + u(-w, w), y + u(-h, h));
            c += "h f*\n";
            break;
        case 2: // dashed polyline with round joins and caps
            c += fmt::format(
                "{:.2f} {:.2f} {:.2f} RG {:.1f} w 1 J 1 j [{:.0f} {:.0f}] 0 d {:.1f} {:.1f} m ",
                u(0, 1), u(0, 1), u(0, 1), u(0.5, 4), u(2, 9), u(2, 6), x, y);
            for (int k = 0; k < 12; ++k)
                c += fmt::format("{:.1f} {:.1f} l ", x + u(-w, w), y + u(-h, h));
            c += "S\n";
            break;
        case 3: // clipped grid of thin lines
            c += fmt::format("{:.1f} {:.1f} {:.1f} {:.1f} re W n 0.3 w 0 0 0.4 RG ", x, y, w, h);
            for (int k = 0; k < 12; ++k)
                c += fmt::format("{:.1f} {:.1f} m {:.1f} {:.1f} l ", x, y + k * h / 12, x + w,
                                 y + k * h / 12 + 5);
            c += "S\n";
            break;
        case 4: // rotated rectangles with a blend mode, filled and stroked
            c += fmt::format("1 0 0 1 {:.1f} {:.1f} cm {:.3f} {:.3f} {:.3f} {:.3f} 0 0 cm /M gs "
                             "{:.2f} {:.2f} {:.2f} rg 2 w 0 j -20 -10 40 20 re B\n",
                             x, y, 0.8, 0.6, -0.6, 0.8, u(0, 1), u(0, 1), u(0, 1));
            break;
        default: // hairline curves
            c +=
                fmt::format("0 w {:.1f} {:.1f} m {:.1f} {:.1f} {:.1f} {:.1f} {:.1f} {:.1f} c S\n",
                            x, y, x + u(-w, w), y + u(-h, h), x + u(-w, w), y + u(-h, h), x + w, y);
            break;
        }
        c += "Q\n";
    }
    return c;
}

std::string vector_document() {
    kiln_test::PdfBuilder b;
    constexpr int kPages = 20;
    std::string kids;
    for (int i = 0; i < kPages; ++i) kids += fmt::format("{} 0 R ", 10 + 2 * i);
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kPages));
    b.object(3, "<< /ExtGState << /A << /ca 0.6 >> /M << /BM /Multiply >> >> >>");
    for (int i = 0; i < kPages; ++i) {
        const uint32_t page = static_cast<uint32_t>(10 + 2 * i);
        b.object(page, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                   "/Resources 3 0 R /Contents {} 0 R >>",
                                   page + 1));
        b.flate_stream(page + 1, "", vector_page(i));
    }
    b.finish_classic();
    return b.str();
}

const std::string& document_bytes() {
    static const std::string bytes = [] {
        std::string d = vector_document();
        const auto path = std::filesystem::temp_directory_path() / "kiln_vector_pages.pdf";
        kiln_test::write_file(path, d);
        std::fprintf(stderr, "vector pages written to %s\n", path.c_str());
        return d;
    }();
    return bytes;
}

void render_all(benchmark::State& state, rendering::RenderFormat format) {
    log::set_max_level(log::Level::Error);
    auto doc = kiln_test::open_pdf(document_bytes());
    rendering::RenderOptions options;
    options.format = format;
    for (auto _ : state)
        for (uint64_t p = 0; p < 20; ++p) {
            auto r = rendering::PageRenderer(options).render_page(*doc, p);
            if (!r) state.SkipWithError(r.error().message().c_str());
            benchmark::DoNotOptimize(r);
        }
}

void BM_RenderVectorPagesRaw(benchmark::State& state) {
    render_all(state, rendering::RenderFormat::Raw);
}
void BM_RenderVectorPagesPng(benchmark::State& state) {
    render_all(state, rendering::RenderFormat::Png);
}
BENCHMARK(BM_RenderVectorPagesRaw)->Name("BM_RenderVectorPages/raw")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderVectorPagesPng)->Name("BM_RenderVectorPages/png")->Unit(benchmark::kMillisecond);

void BM_RenderNonSeparable(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    std::string content = "0 0 1 rg 0 0 2000 2000 re f /H gs 1 0 0 rg ";
    for (int i = 0; i < 200; ++i)
        content += fmt::format("{} {} 5 5 re f ", (i * 37) % 1990, (i * 53) % 1990);
    auto doc = kiln_test::open_pdf(kiln_test::one_page_pdf(
        content, "/ExtGState << /H << /BM /Hue >> >>", "/MediaBox [0 0 2000 2000]"));
    rendering::RenderOptions options;
    options.format = rendering::RenderFormat::Raw;
    for (auto _ : state)
        benchmark::DoNotOptimize(rendering::PageRenderer(options).render_page(*doc, 0));
}
BENCHMARK(BM_RenderNonSeparable)->Unit(benchmark::kMillisecond);

} // namespace
