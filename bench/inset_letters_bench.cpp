// Setting letters drawn inside longer spans back between their neighbours.
//   BM_InsetLetters/N   20 lines, each one span of 600 characters with N raised small letters
//                       drawn inside it (as TeX draws logos, here far more of them): each
//                       holder's character starts are made once, whatever number of letters
//                       looks at it
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "converters/inset_letters.hpp"
#include "layout/span_fixture.hpp"

namespace {

using namespace pdf_kiln;
using extractors::TextSpan;

std::vector<TextSpan> page(int letters) {
    constexpr int kLines = 20, kChars = 600;
    constexpr float kAdvance = 0.9f;
    std::vector<TextSpan> spans;
    for (int line = 0; line < kLines; ++line) {
        const float y = 700.0f - 14.0f * float(line);
        std::string text;
        for (int i = 0; i < kChars; ++i) text.push_back(char('a' + i % 26));
        TextSpan holder = kiln_test::make_span(std::move(text), 10, y, kAdvance * kChars, 10);
        holder.char_widths.assign(kChars, kAdvance);
        spans.push_back(std::move(holder));
        for (int k = 0; k < letters; ++k) {
            // On a character boundary, spread over the span.
            const int at = 1 + k * (kChars - 2) / letters;
            spans.push_back(
                kiln_test::make_span("A", 10 + kAdvance * float(at) - 0.3f, y + 1, 0.6f, 7));
        }
    }
    return spans;
}

void BM_InsetLetters(benchmark::State& state) {
    const std::vector<TextSpan> spans = page(int(state.range(0)));
    for (auto _ : state) {
        std::vector<TextSpan> copy = spans;
        converters::SpanFontPieces pieces;
        converters::set_inset_letters_in_place(copy, pieces);
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(spans.size()));
}
BENCHMARK(BM_InsetLetters)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

} // namespace
