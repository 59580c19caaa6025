// Colour resolution and colour-heavy pages.
//   BM_ColourResolve/<family>  one colour resolved per iteration, as every painted path does:
//                              DeviceCMYK through a CMYK output intent, ICCBased RGB, a
//                              Separation with a calculator tint transform, a Separation with an
//                              exponential one
//   BM_Type4Run                a parsed calculator program run on one input
//   BM_RenderColourPages       10 pages at 150 dpi, each 600 fills cycling through CMYK,
//                              ICC RGB, Separation and DeviceN colours with overprint and
//                              transparency, on a document with a CMYK output intent (so the
//                              side planes are kept); one page per iteration, with the
//                              compositing kept to the painted area and over the whole page
// The document is also written to $TMPDIR/kiln_colour_pages.pdf for the whole-process comparison
// with `pdftoppm -r 150`.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include <lcms2.h>

#include "functions/type4.hpp"
#include "log.hpp"
#include "parser.hpp"
#include "rendering/page_renderer.hpp"
#include "rendering/resolution/color.hpp"
#include "support/pdf_builder.hpp"
#include "support/render_fixture.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln;
using namespace pdf_kiln::rendering;

// Little CMS saves a profile in two calls: with a null buffer it only reports the size needed,
// then it fills a buffer of that size.
std::string srgb_profile() {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(p, nullptr, &size);
    std::string out(size, '\0');
    cmsSaveProfileToMem(p, out.data(), &size);
    cmsCloseProfile(p);
    return out;
}

// Ghostscript's CMYK profile when installed; without it CMYK converts by the formula.
std::string cmyk_profile() {
    const std::filesystem::path p = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
    // An empty result makes colour_document leave out both the output intent and object 4.
    if (!std::filesystem::exists(p)) return {};
    const auto bytes = kiln_test::read_file(p);
    return {bytes.begin(), bytes.end()};
}

// The resource names here are the ones colour_page selects with `cs`. The references 5, 6 and 7
// must match the streams colour_document writes: the RGB profile and the two calculator tint
// transforms. /E carries its function inline, so it needs no stream.
constexpr const char* kSpaces =
    "/ColorSpace << /P [/ICCBased 5 0 R] /S [/Separation /Gold /DeviceCMYK 6 0 R] "
    "/E [/Separation /Teal /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0.5 "
    "0.5] /N 1 >>] /D [/DeviceN [/Cyan /Magenta /Yellow /Black /Varnish] /DeviceCMYK 7 0 R << "
    "/Process << /ColorSpace /DeviceCMYK /Components [/Cyan /Magenta /Yellow /Black] >> >>] >>";

// Seeding from the page number gives every page its own content, which repeats from run to run of
// the same build. The six colour kinds take turns, 100 fills each per page.
std::string colour_page(int n) {
    std::mt19937 rng(static_cast<uint32_t>(99 + n));
    auto u = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    std::string c;
    for (int i = 0; i < 600; ++i) {
        // Some rectangles run past the page edge: x can reach 560 and w 80, which makes 640 on a
        // page 612 wide, so clipping to the page is exercised too.
        const double x = u(0, 560), y = u(0, 740), w = u(10, 80), h = u(10, 80);
        switch (i % 6) {
        case 0: c += fmt::format("{:.2f} {:.2f} {:.2f} {:.2f} k ", u(0, 1), u(0, 1), u(0, 1), u(0, 0.5)); break;
        case 1: c += fmt::format("/P cs {:.2f} {:.2f} {:.2f} sc ", u(0, 1), u(0, 1), u(0, 1)); break;
        case 2: c += fmt::format("/S cs {:.2f} sc ", u(0, 1)); break;
        case 3: c += fmt::format("/E cs {:.2f} sc ", u(0, 1)); break;
        case 4:
            c += fmt::format("/D cs {:.2f} {:.2f} {:.2f} {:.2f} {:.2f} scn ", u(0, 1), u(0, 1),
                             u(0, 1), u(0, 0.3), u(0, 1));
            break;
        // These fills alternate between two graphics states: i = 5 selects /O (overprint) and i =
        // 11 selects /T (alpha 0.6). With /OPM 1 the zero yellow and black components leave what
        // is already painted in those inks, which is why the colour is fixed and not random.
        default: c += fmt::format("/{} gs 0.1 0.9 0 0 k ", i % 12 == 5 ? "O" : "T"); break;
        }
        // /N switches overprint off and alpha back to 1 after each fill; without it, the state set
        // by one fill would carry over to the following ones.
        c += fmt::format("{:.1f} {:.1f} {:.1f} {:.1f} re f /N gs\n", x, y, w, h);
    }
    return c;
}

// Object numbers are fixed by hand: 1 to 3 are the catalog, page tree and shared resources, 4 to 7
// the profiles and tint transforms, and page i takes 10 + 2i with its contents in the next number.
// The last page, i = 9, is object 28 with contents in 29.
std::string colour_document() {
    kiln_test::PdfBuilder b;
    constexpr int kPages = 10;
    std::string kids;
    // Uses the same numbering formula as the page loop below; the two have to change together.
    for (int i = 0; i < kPages; ++i) kids += fmt::format("{} 0 R ", 10 + 2 * i);
    const std::string cmyk = cmyk_profile();
    // The catalog names object 4 only when that stream is written below, so the document never
    // points at a profile it does not hold.
    b.object(1, cmyk.empty()
                    ? std::string("<< /Type /Catalog /Pages 2 0 R >>")
                    : std::string("<< /Type /Catalog /Pages 2 0 R /OutputIntents [<< /Type "
                                  "/OutputIntent /S /GTS_PDFX /DestOutputProfile 4 0 R >>] >>"));
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kPages));
    b.object(3, fmt::format("<< {} /ExtGState << /O << /OP true /op true /OPM 1 >> /T << /ca "
                            "0.6 >> /N << /OP false /op false /ca 1 >> >> >>",
                            kSpaces));
    if (!cmyk.empty()) b.stream(4, "/N 4", cmyk);
    b.stream(5, "/N 3", srgb_profile());
    // For a tint t this leaves 0.2t, 0.9t, 0 and t on the stack as CMYK; a tint of 0.5 gives 0.1,
    // 0.45, 0, 0.5.
    b.stream(6, "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]",
             "{ dup 0.2 mul exch dup 0.9 mul exch 0 exch }");
    // Drops the fifth colorant, Varnish, and passes the four process values through unchanged.
    b.stream(7, "/FunctionType 4 /Domain [0 1 0 1 0 1 0 1 0 1] /Range [0 1 0 1 0 1 0 1]",
             "{ pop }");
    for (int i = 0; i < kPages; ++i) {
        const uint32_t page = static_cast<uint32_t>(10 + 2 * i);
        b.object(page, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                   "/Resources 3 0 R /Contents {} 0 R >>",
                                   page + 1));
        b.flate_stream(page + 1, "", colour_page(i));
    }
    b.finish_classic();
    return b.str();
}

const std::string& document_bytes() {
    // Built and written to disk once per process, on the first call. Callers ask for it before
    // their timed loop, so neither cost is measured.
    static const std::string bytes = [] {
        std::string d = colour_document();
        const auto path = std::filesystem::temp_directory_path() / "kiln_colour_pages.pdf";
        kiln_test::write_file(path, d);
        // Goes to stderr so that a report written to stdout, such as JSON, stays readable by other
        // programs.
        std::fprintf(stderr, "colour pages written to %s\n", path.c_str());
        return d;
    }();
    return bytes;
}

// Text that does not parse gives a default Object instead of an error.
Object parse(const std::string& text) {
    auto o = parse_object(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    return o ? o->second : Object();
}

// Times one colour space given as PDF text. References in `definition` are looked up in the
// benchmark document, so they must use its object numbers, and `n` must equal the number of
// components the space takes.
void resolve_loop(benchmark::State& state, const std::string& definition, size_t n) {
    log::set_max_level(log::Level::Error);
    auto doc = kiln_test::open_pdf(document_bytes());
    PageRenderer renderer{RenderOptions{}};
    renderer.output_profile = output_intent_cmyk_profile(*doc);
    ColorSpaceMap spaces;
    const Object def = parse(definition);
    // The context holds a pointer into the renderer, so the renderer has to outlive it. Both are
    // set up once and serve every iteration.
    ResolutionContext ctx{*doc, spaces, renderer.output_profile, nullptr, nullptr, nullptr,
                          renderer.icc_transforms, RenderingIntent::RelativeColorimetric,
                          &renderer.color_streams, 0};
    std::vector<float> c(n, 0.0f);
    uint32_t i = 0;
    for (auto _ : state) {
        // Each component steps at its own rate, so the colour changes between iterations while
        // staying within 0 to 1. At i = 40 three components are 24/255, 64/255 and 104/255.
        for (size_t k = 0; k < n; ++k) c[k] = float((i * (k + 7)) % 256) / 255.0f;
        ++i;
        benchmark::DoNotOptimize(resolve_space_color(def, c, ctx, 1.0f));
    }
    state.SetItemsProcessed(state.iterations());
}

// Calls the CMYK conversion directly, with no colour space to interpret first. The figure depends
// on whether the CMYK profile is installed, since the document has an output intent only then.
void BM_ColourResolveCmykIntent(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    auto doc = kiln_test::open_pdf(document_bytes());
    PageRenderer renderer{RenderOptions{}};
    renderer.output_profile = output_intent_cmyk_profile(*doc);
    ColorSpaceMap spaces;
    ResolutionContext ctx{*doc, spaces, renderer.output_profile, nullptr, nullptr, nullptr,
                          renderer.icc_transforms, RenderingIntent::RelativeColorimetric,
                          &renderer.color_streams, 0};
    uint32_t i = 0;
    for (auto _ : state) {
        // The inputs repeat every 256 iterations; at i = 51, v is 0.2 and the colour is 0.2, 0.8,
        // 0.1, 0.1.
        const float v = float(i++ % 256) / 255.0f;
        benchmark::DoNotOptimize(cmyk_to_rgb_with_profile(ctx, v, 1 - v, v * 0.5f, 0.1f));
    }
    state.SetItemsProcessed(state.iterations());
}
// The explicit names group the four separate functions under one prefix, so a single filter
// selects them all.
BENCHMARK(BM_ColourResolveCmykIntent)->Name("BM_ColourResolve/cmyk_output_intent");

void BM_ColourResolveIcc(benchmark::State& state) {
    resolve_loop(state, "[/ICCBased 5 0 R]", 3);
}
BENCHMARK(BM_ColourResolveIcc)->Name("BM_ColourResolve/icc_rgb");

void BM_ColourResolveCalculator(benchmark::State& state) {
    resolve_loop(state, "[/Separation /Gold /DeviceCMYK 6 0 R]", 1);
}
BENCHMARK(BM_ColourResolveCalculator)->Name("BM_ColourResolve/separation_type4");

void BM_ColourResolveExponential(benchmark::State& state) {
    // With /N 1 the tint blends linearly from white to teal: 0.5 gives 0.5, 0.75, 0.75.
    resolve_loop(state,
                 "[/Separation /Teal /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 "
                 "[0 0.5 0.5] /N 1 >>]",
                 1);
}
BENCHMARK(BM_ColourResolveExponential)->Name("BM_ColourResolve/separation_type2");

void BM_Type4Run(benchmark::State& state) {
    const std::string text = "{ dup 0.5 gt { 1 exch sub } { 2 mul } ifelse dup mul 3 copy pop pop }";
    // Parsed once, outside the loop, so only running the program is timed.
    auto program =
        functions::parse_type4_function({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    double x = 0;
    for (auto _ : state) {
        const double in[1] = {x};
        // Sweeps the input upwards in steps of 0.001 and starts again at 0 after passing 1, so
        // values on both sides of the program's 0.5 test are fed in.
        x = x > 1 ? 0 : x + 0.001;
        benchmark::DoNotOptimize(functions::run_type4_program(*program, in));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Type4Run);

void BM_RenderColourPages(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    auto doc = kiln_test::open_pdf(document_bytes());
    RenderOptions options;
    // Only the format is set; the resolution is the default of RenderOptions, so a change to that
    // default shifts these figures and their comparison with `pdftoppm -r 150`.
    options.format = RenderFormat::Raw;
    uint64_t p = 0;
    for (auto _ : state) {
        // A new renderer for each page means its setup is part of the time and nothing it keeps is
        // carried to the next page. The document stays open throughout.
        PageRenderer renderer(options);
        renderer.whole_page_compositing = state.range(0) == 1;
        // Cycles through the ten pages, so the average weighs them equally only when the iteration
        // count is a multiple of ten.
        auto r = renderer.render_page(*doc, p++ % 10);
        if (!r) state.SkipWithError(r.error().message().c_str());
        benchmark::DoNotOptimize(r);
    }
}
// 0: snapshots and masks of the painted area; 1: of the whole page, as text paints take them.
BENCHMARK(BM_RenderColourPages)
    ->ArgName("whole_page")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
