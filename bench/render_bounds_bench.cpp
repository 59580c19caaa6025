// Renders whose cost must not follow a size that the work does not need, each at two sizes:
//   BM_SoftMaskedFillsPageSize/<side>  2,000 small fills under a soft mask on a page of <side>
//                                      points square: the time follows the fills, not the page
//                                      (the mask itself is drawn once per page)
//   BM_Type3StringsFontCount/<fonts>   5,000 strings in a Type 3 font on a page whose /Font
//                                      dictionary (and the font's own) holds <fonts> entries:
//                                      the time follows the strings, not the dictionaries
//   BM_MeshFunctionLength/<padding>    a 3,000-triangle mesh coloured by a calculator function
//                                      of <padding> extra instructions: sampled into a table, the
//                                      time stays level
//   BM_ClipAfterEverySegment/<n>      one path of <n> rectangles with W after each, ended by n:
//                                      the time follows <n>, not its square
// Peer: `mutool draw -r 150 -o /dev/null FILE` on the same shapes (written to $TMPDIR by the
// fuzz seeds' shapes in fuzz/seeds/render_page).
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "log.hpp"
#include "rendering/page_renderer.hpp"
#include "support/pdf_builder.hpp"
#include "support/render_fixture.hpp"
#include "support/shading_pages.hpp"

namespace {

using namespace pdf_kiln;

void render_page(benchmark::State& state, const PdfDocument& doc) {
    rendering::RenderOptions options;
    options.format = rendering::RenderFormat::Raw;
    for (auto _ : state) {
        auto page = rendering::PageRenderer(options).render_page(doc, 0);
        if (!page) state.SkipWithError(page.error().message().c_str());
        benchmark::DoNotOptimize(page);
    }
}

void BM_SoftMaskedFillsPageSize(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    const int64_t side = state.range(0);
    std::string content = "/M gs ";
    for (int64_t i = 0; i < 2000; ++i)
        content += fmt::format("0.2 0.4 0.8 rg {} {} 3 3 re f ", (i * 37) % 190, (i * 53) % 190);
    auto doc = kiln_test::open_pdf(kiln_test::one_page_pdf(
        content, "/ExtGState << /M << /SMask << /S /Luminosity /G 10 0 R >> >> >>",
        fmt::format("/MediaBox [0 0 {} {}]", side, side),
        {kiln_test::pdf_stream_object(
            "/Subtype /Form /BBox [0 0 200 200] /Resources << /Shading << /L << /ShadingType 2 "
            "/ColorSpace /DeviceGray /Coords [0 0 200 0] /Function << /FunctionType 2 /Domain [0 "
            "1] /C0 [0] /C1 [1] /N 1 >> >> >> >>",
            "/L sh")}));
    render_page(state, *doc);
}
BENCHMARK(BM_SoftMaskedFillsPageSize)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);

void BM_Type3StringsFontCount(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    const int64_t count = state.range(0);
    std::string fonts;
    for (int64_t i = 0; i < count; ++i) fonts += fmt::format("/F{} 12 0 R ", i);
    std::string content = "BT /T3 4 Tf ";
    for (int i = 0; i < 5000; ++i)
        content += fmt::format("1 0 0 1 {} {} Tm (a) Tj ", (i % 40) * 5, (i / 40 % 40) * 5);
    content += "ET";
    auto doc = kiln_test::open_pdf(kiln_test::one_page_pdf(
        content, "/Font << /T3 10 0 R " + fonts + ">>", "/MediaBox [0 0 200 200]",
        {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 "
         "0 0] /CharProcs << /a 11 0 R >> /Encoding << /Type /Encoding /Differences [97 /a] >> "
         "/FirstChar 97 /LastChar 97 /Widths [1000] /Resources << /Font << " +
             fonts + ">> >> >>",
         kiln_test::pdf_stream_object("", "1000 0 d0 0 0 1000 1000 re f"),
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}));
    render_page(state, *doc);
}
BENCHMARK(BM_Type3StringsFontCount)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_MeshFunctionLength(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    std::string mesh;
    auto vtx = [&](uint8_t flag, uint8_t x, uint8_t y, uint8_t t) {
        mesh += char(flag), mesh += char(x), mesh += char(y), mesh += char(t);
    };
    vtx(0, 0, 0, 0), vtx(0, 255, 0, 128), vtx(0, 0, 255, 255);
    for (int i = 0; i < 3000; ++i)
        vtx(1, uint8_t((i * 13) % 256), uint8_t((i * 29) % 256), uint8_t(i));
    std::string function = "{ ";
    for (int64_t i = 0; i < state.range(0); ++i) function += "dup pop ";
    function += "dup 0 exch 1 exch sub }";
    auto doc = kiln_test::open_pdf(kiln_test::one_page_pdf(
        "/S sh", "/Shading << /S 10 0 R >>", "/MediaBox [0 0 200 200]",
        {kiln_test::pdf_stream_object(
             "/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
             "/BitsPerFlag 8 /Decode [0 200 0 200 0 1] /Function 11 0 R /Filter /FlateDecode",
             kiln_test::flate(mesh)),
         kiln_test::pdf_stream_object("/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]",
                                      function)}));
    render_page(state, *doc);
}
BENCHMARK(BM_MeshFunctionLength)->Arg(100)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_ClipAfterEverySegment(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    std::string content = "q ";
    for (int64_t i = 0; i < state.range(0); ++i)
        content += fmt::format("{} {} 5 5 re W ", (i * 7) % 190, (i * 11) % 190);
    content += "n 0 0 1 rg 0 0 200 200 re f Q";
    auto doc = kiln_test::open_pdf(kiln_test::one_page_pdf(content));
    render_page(state, *doc);
}
BENCHMARK(BM_ClipAfterEverySegment)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

} // namespace

