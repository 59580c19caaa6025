// Rendering pages drawn through form XObjects at 150 dpi.
//   BM_RenderFormPages        4 generated pages: 2,000 markers drawn by Do of one small form
//                             under a clip (a scatter plot's way), a form tree three levels
//                             deep with transparency groups at opacity, and a full-page
//                             knockout group; the time shown is for all 4 pages, raw pixels
//   BM_KnockoutGroup/N        one page whose knockout group holds N filled shapes: the time
//                             grows with N (each painting costs its own area), not with N²
//   BM_FormFanout             a hostile page: eight levels of forms each drawing the next ten
//                             times (10^8 paintings); the render's form budget ends it
//   BM_StaleFieldPage/0       a page of 12 stale text fields with Arabic values, each render
//                             of a freshly opened document: every value is set in installed
//                             faces (looked up, read, written as a document) for the render
//   BM_StaleFieldPage/1       the same page rendered again from one document: the values come
//                             from the document's cache
//   BM_StaleLatinFieldPage    a page of 120 stale Latin text fields and push buttons in a form
//                             of 20,000 fields, set in the form's /DA: the form's /DA and /DR
//                             fonts are read once for the page (reading them copies the field
//                             list), and each widget's /DA is read once
// The generated document is also written to $TMPDIR/kiln_form_pages.pdf for the whole-process
// comparison with `pdftoppm -r 150` and `mutool draw -r 150`.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "log.hpp"
#include "rendering/page_renderer.hpp"
#include "support/bench_pages.hpp"
#include "support/pdf_builder.hpp"
#include "support/render_fixture.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln;

std::string scatter_page() {
    std::string c = "q 50 50 512 692 re W n 0.2 0.3 0.8 rg\n";
    for (int i = 0; i < 2000; ++i)
        c += fmt::format("q 1 0 0 1 {} {} cm /M Do Q\n", 40 + (i * 7919) % 540,
                         40 + (i * 104729) % 720);
    return c + "Q\n";
}

std::string knockout_content(int shapes) {
    std::string c = "/T gs\n";
    for (int i = 0; i < shapes; ++i)
        c += fmt::format("{:.2f} {:.2f} {:.2f} rg {} {} 60 40 re f\n", (i % 7) / 7.0,
                         (i % 11) / 11.0, (i % 13) / 13.0, (i * 37) % 550, (i * 53) % 750);
    return c;
}

std::string form_document() {
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [10 0 R 12 0 R 14 0 R 16 0 R] /Count 4 >>");
    b.object(3, "<< /XObject << /M 20 0 R /Tree 21 0 R /K 24 0 R >> /ExtGState << /H << /ca "
                "0.6 >> >> >>");
    const char* contents[] = {"", "/H gs /Tree Do 1 0 0 1 200 300 cm /Tree Do", "/K Do", ""};
    for (uint32_t i = 0; i < 4; ++i) {
        b.object(10 + 2 * i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                         "/Resources 3 0 R /Contents {} 0 R >>",
                                         11 + 2 * i));
        b.flate_stream(11 + 2 * i, "", i == 0 || i == 3 ? scatter_page() : contents[i]);
    }
    // The marker: a small circle of four curves, stroked and filled.
    b.stream(20, "/Type /XObject /Subtype /Form /BBox [-4 -4 4 4]",
             "0 -3 m 1.7 -3 3 -1.7 3 0 c 3 1.7 1.7 3 0 3 c -1.7 3 -3 1.7 -3 0 c -3 -1.7 -1.7 -3 "
             "0 -3 c b");
    // A tree of forms: each level draws the next four times, in a transparency group.
    for (uint32_t level = 0; level < 3; ++level) {
        const bool leaf = level == 2;
        std::string c;
        if (leaf)
            c = "0.9 0.2 0.1 rg 0 0 40 30 re f 0.1 0.6 0.2 rg 20 15 40 30 re f";
        else
            for (int k = 0; k < 4; ++k)
                c += fmt::format("q 0.5 0 0 0.5 {} {} cm /N Do Q\n", (k % 2) * 160, (k / 2) * 120);
        b.stream(21 + level,
                 fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 320 240] /Group << /S "
                             "/Transparency /I {} >> /Resources << /XObject << /N {} 0 R >> >>",
                             level % 2 ? "true" : "false", 22 + level),
                 c);
    }
    b.stream(24,
             "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency /K "
             "true >> /Resources << /ExtGState << /T << /ca 0.7 >> >> >>",
             knockout_content(600));
    b.finish_classic();
    return b.str();
}

const std::string& document_bytes() {
    static const std::string bytes =
        kiln_test::written_to_temp("kiln_form_pages.pdf", form_document());
    return bytes;
}

void BM_RenderFormPages(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    auto doc = kiln_test::open_pdf(document_bytes());
    kiln_test::render_raw_pages(state, *doc, {0, 1, 2, 3});
}
BENCHMARK(BM_RenderFormPages)->Unit(benchmark::kMillisecond);

void BM_KnockoutGroup(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    const int shapes = int(state.range(0));
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject "
                "<< /K 5 0 R >> >> /Contents 4 0 R >>");
    b.stream(4, "", "/K Do");
    b.stream(5,
             "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency /K "
             "true >> /Resources << /ExtGState << /T << /ca 0.7 >> >> >>",
             knockout_content(shapes));
    b.finish_classic();
    auto doc = kiln_test::open_pdf(b.str());
    kiln_test::render_raw_pages(state, *doc, {0});
    state.SetComplexityN(shapes);
}
BENCHMARK(BM_KnockoutGroup)->Arg(500)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

void BM_FormFanout(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject "
                "<< /X 10 0 R >> >> /Contents 4 0 R >>");
    b.stream(4, "", "/X Do");
    for (uint32_t level = 0; level < 8; ++level) {
        std::string c;
        for (int k = 0; k < 10; ++k) c += level == 7 ? "0 0 5 5 re f\n" : "/X Do\n";
        b.stream(10 + level,
                 fmt::format("/Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /X {} "
                             "0 R >> >>",
                             11 + level),
                 c);
    }
    b.finish_classic();
    auto doc = kiln_test::open_pdf(b.str());
    kiln_test::render_raw_pages(state, *doc, {0});
}
BENCHMARK(BM_FormFanout)->Unit(benchmark::kMillisecond);

// A page of 12 stale text fields, each holding an Arabic value of its own.
std::string stale_field_document() {
    kiln_test::PdfBuilder b;
    std::string kids;
    for (uint32_t i = 0; i < 12; ++i) kids += fmt::format("{} 0 R ", 10 + i);
    b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [{}] "
                            "/NeedAppearances true /DA (/Helv 14 Tf 0 g) >> >>",
                            kids));
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 "
                            "R /Annots [{}] >>",
                            kids));
    b.stream(4, "", "");
    for (uint32_t i = 0; i < 12; ++i)
        b.object(10 + i,
                 fmt::format("<< /Type /Annot /Subtype /Widget /FT /Tx /T (f{}) /V "
                             "<FEFF0645063106AD0628062700200{:03X}> /Rect [72 {} 540 {}] >>",
                             i, 0x660 + i, 700 - 50 * i, 730 - 50 * i));
    b.finish_classic();
    return b.str();
}

void BM_StaleFieldPage(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    const std::string bytes = stale_field_document();
    if (state.range(0) == 1) {
        auto doc = kiln_test::open_pdf(bytes);
        kiln_test::render_raw_pages(state, *doc, {0});
        return;
    }
    pdf_kiln::rendering::RenderOptions options;
    options.format = pdf_kiln::rendering::RenderFormat::Raw;
    for (auto _ : state) {
        auto doc = kiln_test::open_pdf(bytes);
        auto r = pdf_kiln::rendering::PageRenderer(options).render_page(*doc, 0);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_StaleFieldPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 120 stale widgets on one page, half text fields and half push buttons with Latin captions,
// in a form that lists 20,000 fields (the others on no page); none has a /DA of its own.
std::string stale_latin_field_document() {
    kiln_test::PdfBuilder b;
    constexpr uint32_t kWidgets = 120, kFields = 20000;
    std::string kids, fields;
    for (uint32_t i = 0; i < kWidgets; ++i) kids += fmt::format("{} 0 R ", 10 + i);
    for (uint32_t i = 0; i < kFields; ++i) fields += fmt::format("{} 0 R ", 10 + i);
    b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [{}] "
                            "/NeedAppearances true /DA (/Helv 10 Tf 0 g) /DR << /Font << /Helv "
                            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
                            "/WinAnsiEncoding >> >> >> >> >>",
                            fields));
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 "
                            "R /Annots [{}] >>",
                            kids));
    b.stream(4, "", "");
    for (uint32_t i = 0; i < kFields; ++i) {
        const uint32_t x = 20 + (i % 4) * 145, y = 760 - (i / 4 % 30) * 25;
        const std::string kind =
            i % 2 ? fmt::format("/FT /Btn /Ff 65536 /MK << /BG [0.9 0.9 0.9] /CA (Button {}) >>", i)
                  : fmt::format("/FT /Tx /V (Value {})", i);
        b.object(10 + i, fmt::format("<< /Type /Annot /Subtype /Widget {} /T (f{}) /Rect [{} {} "
                                     "{} {}] >>",
                                     kind, i, x, y - 20, x + 140, y));
    }
    b.finish_classic();
    return b.str();
}

void BM_StaleLatinFieldPage(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    auto doc = kiln_test::open_pdf(stale_latin_field_document());
    kiln_test::render_raw_pages(state, *doc, {0});
}
BENCHMARK(BM_StaleLatinFieldPage)->Unit(benchmark::kMillisecond);

} // namespace
