// The plain text of a whole document, the job `kiln call extract format=plainText` does, on a
// 300-page report written here: each page a running head, forty body lines shown through
// kerned TJ arrays in a font with a long subset name (so every character record carries a name
// longer than a short string holds), and a ruled box around a small figure table (so each page
// also goes through table analysis). $KILN_TEXT_BENCH_PDF replaces the document.
//   BM_PlainTextAllPages       open and take the plain text of every page, in process.
//   BM_LayoutBlocksAllPages    the words table analysis reads (analyze_page_layout) of every
//                              page, from spans already laid out.
//   BM_PlainTextProcess/kiln|mutool|pdftotext
//                              the whole process of each tool on the same file, processor time
//                              (user + system): `kiln call extract format=plainText --doc F`,
//                              `mutool draw -F txt -o /dev/null F`, `pdftotext F /dev/null`.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include <fmt/format.h>

#include "bench_pdf.hpp"
#include "child_cpu.hpp"
#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "layout/text_block.hpp"
#include "log.hpp"
#include "source.hpp"
#include "support/pdf_builder.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln;

constexpr uint32_t kReportPages = 300;

Bytes report() {
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /QKZWRA+LatinModernRoman10-Regular "
                "/Encoding /WinAnsiEncoding >>");
    std::string kids;
    for (uint32_t p = 0; p < kReportPages; ++p) {
        const uint32_t page = 4 + 2 * p, content = page + 1;
        std::string text = fmt::format(
            "BT /F1 9 Tf 72 760 Td (Quarterly engineering report, section {}) Tj ET ", p / 20 + 1);
        for (int l = 0; l < 40; ++l)
            text += fmt::format("BT /F1 10 Tf 72 {} Td [(Line {} of page {}:)-250(the)-240(en)"
                                "12(gine)-250(reads)-245(each)-250(glyph)-240(and)-250(places)"
                                "-245(it.)] TJ ET ",
                                720 - 12 * l, l + 1, p + 1);
        text += "0.5 w 300 100 m 540 100 l 300 130 m 540 130 l 300 160 m 540 160 l "
                "300 100 m 300 160 l 420 100 m 420 160 l 540 100 m 540 160 l S ";
        text += fmt::format("BT /F1 9 Tf 310 140 Td (Units) Tj 120 0 Td ({}) Tj ET "
                            "BT /F1 9 Tf 310 110 Td (Yield) Tj 120 0 Td ({}.5) Tj ET ",
                            p * 7 + 3, p % 97);
        b.flate_stream(content, "", text);
        b.object(page, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                   "/Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
                                   content));
        kids += fmt::format("{} 0 R ", page);
    }
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kReportPages));
    b.finish_classic();
    return b.data();
}

const Bytes& document_bytes() {
    static const Bytes bytes = kiln_bench::named_pdf_or("KILN_TEXT_BENCH_PDF", report);
    return bytes;
}

// The document as a file, for the whole-process runs.
const std::string& document_path() {
    static const std::string path = [] {
        if (const char* env = std::getenv("KILN_TEXT_BENCH_PDF"); env && *env)
            return std::string(env);
        const auto file = std::filesystem::temp_directory_path() /
                          fmt::format("kiln_plain_text_bench_{}.pdf", ::getpid());
        const Bytes& bytes = document_bytes();
        if (FILE* f = std::fopen(file.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove(std::filesystem::temp_directory_path() /
                                        fmt::format("kiln_plain_text_bench_{}.pdf", ::getpid()),
                                    ec);
        });
        return file.string();
    }();
    return path;
}

void BM_PlainTextAllPages(benchmark::State& state) {
    kiln_bench::read_all_pages(state, document_bytes(), [](const PdfDocument& doc, uint64_t i) {
        return doc.page_plain_text(i, ConversionOptions{});
    });
}
BENCHMARK(BM_PlainTextAllPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LayoutBlocksAllPages(benchmark::State& state) {
    kiln_bench::read_all_pages(state, document_bytes(), [](const PdfDocument& doc, uint64_t i) {
        return doc.analyze_page_layout(uint32_t(i));
    });
}
BENCHMARK(BM_LayoutBlocksAllPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PlainTextProcess(benchmark::State& state, const std::string& tool) {
    const std::string& file = document_path();
    if (tool == "kiln")
        kiln_bench::run_timed(state, {kiln_bench::kiln_program(), "call", "extract",
                                      "format=plainText", "--doc", file});
    else if (tool == "mutool")
        kiln_bench::run_timed(state,
                              {"mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", file});
    else
        kiln_bench::run_timed(state, {"pdftotext", file, "/dev/null"});
}
BENCHMARK_CAPTURE(BM_PlainTextProcess, kiln, std::string("kiln"))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_PlainTextProcess, mutool, std::string("mutool"))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_PlainTextProcess, pdftotext, std::string("pdftotext"))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

} // namespace
