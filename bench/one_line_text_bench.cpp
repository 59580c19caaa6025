// One page whose text is N short words on one baseline, each word drawn by its own Tj, at N of
// 2,000 and 20,000 (and 100,000 for the whole page): the cost per span stays flat as the line
// grows, so span merging, the matching of spans to their characters and line assembly are
// n log n in the length of the line, not quadratic.
//   BM_OneLinePlainText     the page's plain text as the extract operation reads it: open the
//                           document from memory, extract its spans and characters, lay them
//                           out and assemble the text; in-process.
//   BM_OneLineSearch        a search for a word of the line on the same page, in-process.
//   BM_OneLineCharPositions the character positions of the line's N spans matched against its
//                           4N characters (the post-pass step that matched every span against
//                           every character of its baseline).
//   BM_PdftotextOneLine     `pdftotext FILE /dev/null` on the same page, a child process (wall
//                           clock, start-up included), as the yardstick of a reader that does
//                           the same job.
//   BM_LineShapePlainText   the page's plain text at N of 10,000 and 40,000 for three lines: words
//                           only, words with a small raised number between each two (the script
//                           forms look for the words on either side), and words each followed by
//                           a capital three times their size (the drop-capital joins, which may
//                           chain from one capital to the next).
//   BM_LineShapeSearch      a search on the same pages.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "layout/char_positions.hpp"
#include "log.hpp"
#include "search/text_search.hpp"
#include "source.hpp"
#include "support/pdf_builder.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln;

constexpr float kStep = 30.0f; // a word of three letters in 10-point Helvetica and a gap

// The page: words "w0" to "w999" repeated, 30 units apart on the baseline y = 400, on a page
// wide enough to hold them all.
std::vector<uint8_t> one_line_pdf(int64_t n) {
    std::string content = "BT /F1 10 Tf 20 400 Td\n";
    for (int64_t i = 0; i < n; ++i) content += fmt::format("(w{}) Tj {} 0 Td\n", i % 1000, kStep);
    content += "ET\n";
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} 792] /Contents 4 0 R "
                            "/Resources << /Font << /F1 5 0 R >> >> >>",
                            40 + int64_t(kStep) * n));
    b.stream(4, "", content);
    b.object(5,
             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.finish_classic();
    return b.data();
}

std::unique_ptr<PdfDocument> open(const std::vector<uint8_t>& data) {
    auto doc = PdfDocument::open(PdfSource::memory(Bytes(data.begin(), data.end())));
    return doc ? std::move(*doc) : nullptr;
}

void per_span(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_OneLinePlainText(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    const auto data = one_line_pdf(state.range(0));
    for (auto _ : state) {
        auto doc = open(data);
        if (!doc) return state.SkipWithError("the document does not open");
        auto text = doc->page_plain_text(0, ConversionOptions{});
        if (!text) return state.SkipWithError(text.error().message().c_str());
        benchmark::DoNotOptimize(text->size());
    }
    per_span(state);
}
BENCHMARK(BM_OneLinePlainText)
    ->Arg(2'000)
    ->Arg(20'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_OneLineSearch(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    const auto data = one_line_pdf(state.range(0));
    for (auto _ : state) {
        auto doc = open(data);
        if (!doc) return state.SkipWithError("the document does not open");
        auto hits = search::search_document(*doc, "w999", search::SearchOptions{});
        if (!hits) return state.SkipWithError(hits.error().message().c_str());
        benchmark::DoNotOptimize(hits->size());
    }
    per_span(state);
}
BENCHMARK(BM_OneLineSearch)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneLineCharPositions(benchmark::State& state) {
    const int64_t n = state.range(0);
    std::vector<extractors::TextSpan> spans;
    std::vector<extractors::TextChar> chars;
    for (int64_t i = 0; i < n; ++i) {
        extractors::TextSpan s;
        s.text = fmt::format("w{:03}", i % 1000);
        s.x = 20.0f + kStep * float(i);
        s.y = 400;
        s.width = 24;
        s.font_size = 10;
        for (size_t k = 0; k < s.text.size(); ++k) {
            extractors::TextChar c;
            c.ch = char32_t(s.text[k]);
            c.origin_x = s.x + 6.0f * float(k);
            c.origin_y = s.y;
            chars.push_back(c);
        }
        spans.push_back(std::move(s));
    }
    for (auto _ : state) {
        layout::assign_char_positions(spans, chars);
        benchmark::DoNotOptimize(spans.data());
    }
    per_span(state);
}
BENCHMARK(BM_OneLineCharPositions)
    ->Arg(2'000)
    ->Arg(20'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PdftotextOneLine(benchmark::State& state) {
    if (!kiln_test::have_tool("pdftotext")) return state.SkipWithError("pdftotext not installed");
    const auto path =
        std::filesystem::temp_directory_path() / fmt::format("one_line_{}.pdf", state.range(0));
    const auto data = one_line_pdf(state.range(0));
    kiln_test::write_file(path, std::string(data.begin(), data.end()));
    const std::string command =
        fmt::format("pdftotext {} /dev/null", kiln_test::shell_quote(path.string()));
    for (auto _ : state)
        if (kiln_test::run_command(command).status != 0)
            return state.SkipWithError("pdftotext failed");
    per_span(state);
    std::filesystem::remove(path);
}
BENCHMARK(BM_PdftotextOneLine)
    ->Arg(2'000)
    ->Arg(20'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Lines of N spans other than plain words, drawn with absolute text matrices.
enum class LineShape : int64_t { Words, RaisedNumbers, LargeCapitals };

std::vector<uint8_t> line_shape_pdf(int64_t n, LineShape shape) {
    constexpr float step = 12.0f;
    std::string content = "BT\n";
    for (int64_t i = 0; i < n; ++i) {
        const float x = 20.0f + step * float(i);
        const bool odd = i % 2 == 1;
        if (shape == LineShape::RaisedNumbers && odd)
            content += fmt::format("/F1 6 Tf 1 0 0 1 {} 403 Tm (2) Tj\n", x);
        else if (shape == LineShape::LargeCapitals && odd)
            content += fmt::format("/F1 30 Tf 1 0 0 1 {} 400 Tm (W) Tj\n", x);
        else
            content += fmt::format("/F1 10 Tf 1 0 0 1 {} 400 Tm (ab) Tj\n", x);
    }
    content += "ET\n";
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} 792] /Contents 4 0 R "
                            "/Resources << /Font << /F1 5 0 R >> >> >>",
                            40 + int64_t(step) * n));
    b.stream(4, "", content);
    b.object(5,
             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.finish_classic();
    return b.data();
}

void line_shape_args(benchmark::internal::Benchmark* b) {
    for (const int64_t shape : {int64_t(LineShape::Words), int64_t(LineShape::RaisedNumbers),
                                int64_t(LineShape::LargeCapitals)})
        for (const int64_t n : {10'000, 40'000}) b->Args({n, shape});
    b->ArgNames({"spans", "shape"});
}

void BM_LineShapePlainText(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    const auto data = line_shape_pdf(state.range(0), LineShape(state.range(1)));
    for (auto _ : state) {
        auto doc = open(data);
        if (!doc) return state.SkipWithError("the document does not open");
        auto text = doc->page_plain_text(0, ConversionOptions{});
        if (!text) return state.SkipWithError(text.error().message().c_str());
        benchmark::DoNotOptimize(text->size());
    }
    per_span(state);
}
BENCHMARK(BM_LineShapePlainText)
    ->Apply(line_shape_args)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LineShapeSearch(benchmark::State& state) {
    log::set_max_level(log::Level::Error);
    const auto data = line_shape_pdf(state.range(0), LineShape(state.range(1)));
    for (auto _ : state) {
        auto doc = open(data);
        if (!doc) return state.SkipWithError("the document does not open");
        auto hits = search::search_document(*doc, "ab", search::SearchOptions{});
        if (!hits) return state.SkipWithError(hits.error().message().c_str());
        benchmark::DoNotOptimize(hits->size());
    }
    per_span(state);
}
BENCHMARK(BM_LineShapeSearch)->Apply(line_shape_args)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
