// One long paragraph of N words set by the builder's styled paragraph in an embedded face (DejaVu
// Sans, parsed once outside the loop), wrapped into lines and pages, in-process, at N of 2,000
// and 20,000: the time per word stays flat as the paragraph grows, so a line is not measured
// again from its start for every word it takes.
//   BM_EmbeddedParagraph/N/0   Latin words (the face's own widths)
//   BM_EmbeddedParagraph/N/1   Arabic words (each word's run shaped by HarfBuzz)
// No peer does this step alone in-process; the two sizes are the yardstick.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "fonts/truetype_parser.hpp"
#include "support/sfnt.hpp"
#include "writer/document_builder.hpp"

namespace {

using namespace pdf_kiln::writer;

const std::optional<kiln_test::FontData>& dejavu() {
    static const auto bytes =
        kiln_test::read_font_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    return bytes;
}

std::string paragraph(size_t words, bool arabic) {
    static const char* const kLatin[] = {"harbour", "lantern", "ferry",  "rope", "weather",
                                         "barrel",  "quay",    "copper", "bell", "warehouse"};
    static const char* const kArabic[] = {"\u0645\u0631\u062D\u0628\u0627",
                                          "\u0633\u0644\u0627\u0645", "\u0643\u062A\u0627\u0628",
                                          "\u0628\u064A\u062A", "\u0642\u0644\u0645"};
    std::string out;
    for (size_t i = 0; i < words; ++i) {
        if (i > 0) out += ' ';
        out += arabic ? kArabic[i % 5] : kLatin[(i * 7) % 10];
    }
    return out;
}

void BM_EmbeddedParagraph(benchmark::State& state) {
    const auto& bytes = dejavu();
    if (!bytes) {
        state.SkipWithError("DejaVu Sans missing");
        return;
    }
    auto face = pdf_kiln::fonts::TrueTypeFont::parse(*bytes);
    if (!face) {
        state.SkipWithError("DejaVu Sans does not parse");
        return;
    }
    DocumentBuilder builder;
    builder.add_embedded_font("Body", std::move(*face));
    const size_t words = static_cast<size_t>(state.range(0));
    const bool arabic = state.range(1) != 0;
    const std::vector<StyledRun> runs{{paragraph(words, arabic), StyledRun::Style::Plain, {}}};
    size_t pages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PageBuilder pb = start_layout_page(builder, PageSize{});
        pb.set_font("Body", 11);
        if (arabic) pb.direction = ParagraphDirection::RightToLeft;
        state.ResumeTiming();
        pb.styled_paragraph(runs);
        pages = pb.builder.pages.size();
        benchmark::DoNotOptimize(pb.page().elements.data());
    }
    state.counters["words/s"] = benchmark::Counter(static_cast<double>(words * state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK(BM_EmbeddedParagraph)
    ->Args({2000, 0})
    ->Args({20000, 0})
    ->Args({2000, 1})
    ->Args({20000, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace
