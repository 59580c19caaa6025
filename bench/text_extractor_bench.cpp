// Text extractor throughput: a large text-heavy page streamed through the extractor (parsing
// plus operator execution, text showing and span emission), in spans per second and content
// bytes per second, at two page sizes to show the cost stays linear. The parse-only run of the
// same page is the baseline the extractor's own share is read against.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <string>

#include <fmt/format.h>

#include "content/streaming.hpp"
#include "extractors/text.hpp"
#include "fonts/font_dict.hpp"

namespace {

using namespace pdf_kiln;

// Lines set as word processors write them: font changes, positioning, TJ kerning and word gaps,
// plain Tj lines, colour changes and marked content.
const std::string& text_page(size_t bytes) {
    static std::map<size_t, std::string> pages;
    std::string& s = pages[bytes];
    if (!s.empty()) return s;
    std::mt19937 rng(7);
    while (s.size() < bytes) {
        s += fmt::format("/P <</MCID {}>> BDC\nBT\n/F{} {} Tf\n1 0 0 1 72 {} Tm\n", rng() % 1000,
                         rng() % 2 + 1, 9 + rng() % 4, 700 - rng() % 600);
        for (int line = 0; line < 20; ++line) {
            s += fmt::format(
                "[(The quick brown fox)-{}(jumps over the)-{}(lazy dog, line {}.)] TJ\n",
                rng() % 300, rng() % 300, line);
            s += "0 -14.4 Td\n(Plain words shown with Tj and an escaped \\(parenthesis\\).) Tj\n";
            if (line % 5 == 0) s += "0.2 0.2 0.6 rg\n";
        }
        s += "ET\nEMC\n";
    }
    return s;
}

std::shared_ptr<const fonts::FontInfo> bench_font(std::string base) {
    auto f = std::make_shared<fonts::FontInfo>();
    f->base_font = std::move(base);
    f->subtype = "Type1";
    f->encoding = fonts::FontEncoding::standard("WinAnsiEncoding");
    f->widths = std::vector<float>(256, 500.0f);
    f->first_char = 0;
    f->last_char = 255;
    return f;
}

void BM_TextExtractorSpans(benchmark::State& state) {
    const std::string& page = text_page(size_t(state.range(0)) << 20);
    const auto f1 = bench_font("Helvetica");
    const auto f2 = bench_font("Times-Roman");
    size_t spans = 0;
    for (auto _ : state) {
        extractors::TextExtractor ex;
        ex.insert_font("F1", f1);
        ex.insert_font("F2", f2);
        auto r = content::parse_content_streaming(as_bytes(page), [&](content::Operator op) {
            return ex.execute_operator(std::move(op));
        });
        (void)ex.flush_tj_span_buffer();
        if (!r) state.SkipWithError("extraction failed");
        spans += ex.spans.size();
        benchmark::DoNotOptimize(ex.spans.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
    state.counters["spans/s"] = benchmark::Counter(double(spans), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TextExtractorSpans)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_TextPageParseOnly(benchmark::State& state) {
    const std::string& page = text_page(size_t(state.range(0)) << 20);
    for (auto _ : state) {
        size_t n = 0;
        auto r = content::parse_content_streaming(as_bytes(page), [&](content::Operator) -> Status {
            ++n;
            return {};
        });
        benchmark::DoNotOptimize(n);
        if (!r) state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}
BENCHMARK(BM_TextPageParseOnly)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace
