// Content-stream parsing throughput (bytes per second) on a large generated text-heavy page
// and a path-heavy page, for the general parser and each fast route.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include <fmt/format.h>

#include "content/parser.hpp"
#include "content/path_parser.hpp"
#include "content/streaming.hpp"
#include "content/text_scanner.hpp"

namespace {

using namespace pdf_kiln;
using namespace pdf_kiln::content;

// Each parser route runs over two generated pages, one of text objects and one of path operators.
// A page is built on first use, before the timed loop starts, and then shared by reference. The
// run template hands its bytes to a parser, gets the number of operators through count_of and
// reports that count beside the throughput. All four routes see both pages, so a route can be
// judged on the content it suits and on the other kind. Fixed seeds give one build the same pages
// on every run.
constexpr size_t kPageBytes = 4 << 20;

// Text set line by line, as word processors write it: positioning, font changes, TJ kerning.
const std::string& text_page() {
    static const std::string page = [] {
        std::mt19937 rng(7);
        std::string s;
        // The size is tested only between blocks, so the page ends on a whole text object and may
        // pass kPageBytes by part of a block.
        while (s.size() < kPageBytes) {
            // Sizes run from 9 to 12. The unsigned subtraction cannot wrap: rng() % 600 is at most
            // 599, which leaves 101 to 700.
            s += fmt::format("BT\n/F{} {} Tf\n1 0 0 1 {} {} Tm\n", rng() % 4, 9 + rng() % 4, 72, 700 - rng() % 600);
            for (int line = 0; line < 20; ++line) {
                s += fmt::format("[(The quick brown fox )-{}(jumps over the )-{}(lazy dog, line {}.)] TJ\n",
                                 rng() % 300, rng() % 300, line);
                s += "0 -14.4 Td\n(Plain words shown with Tj and an escaped \\(parenthesis\\).) Tj\n";
                if (line % 5 == 0) s += "0.2 0.2 0.6 rg\n";
            }
            s += "ET\n";
        }
        return s;
    }();
    return page;
}

// Vector art: long runs of path construction and painting with colour and line style.
const std::string& path_page() {
    static const std::string page = [] {
        std::mt19937 rng(11);
        auto n = [&] { return fmt::format("{}.{}", rng() % 600, rng() % 100); };
        std::string s;
        while (s.size() < kPageBytes) {
            s += fmt::format("q {} {} {} rg {} w\n{} {} m\n", rng() % 2, 0.5, 0.25, 1 + rng() % 3, n(), n());
            for (int i = 0; i < 30; ++i) {
                // Ten curves and twenty lines per path, which makes 39 operators in a block with
                // the four before the loop and the five after it.
                if (i % 3 == 0)
                    s += fmt::format("{} {} {} {} {} {} c\n", n(), n(), n(), n(), n(), n());
                else
                    s += fmt::format("{} {} l\n", n(), n());
            }
            s += fmt::format("h f\n{} {} {} {} re S\nQ\n", n(), n(), n(), n());
        }
        return s;
    }();
    return page;
}

// The streaming route returns its count and the list routes return their operators; these
// overloads let run treat both alike.
size_t count_of(size_t n) { return n; }
size_t count_of(const std::vector<Operator>& ops) { return ops.size(); }

template <class Fn> void run(benchmark::State& state, const std::string& page, Fn fn) {
    size_t ops = 0;
    for (auto _ : state) {
        // The result is destroyed at the end of each iteration, so the time includes freeing an
        // operator list as well as building it.
        auto r = fn(as_bytes(page));
        ops = count_of(r);
        benchmark::DoNotOptimize(r);
    }
    state.counters["operators"] = static_cast<double>(ops);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

size_t streaming_count(ByteView b) {
    size_t n = 0;
    (void)parse_content_streaming(b, [&](Operator) -> Status {
        // The operator is dropped once counted, so no list is kept here.
        ++n;
        return {};
    });
    return n;
}

// The parsers have overloads that also report the operator limit; these name the plain ones.
std::vector<Operator> general(ByteView b) { return parse_content_stream(b); }
std::vector<Operator> text_list(ByteView b) { return parse_text_operators(b); }

void BM_General_TextPage(benchmark::State& s) { run(s, text_page(), general); }
void BM_General_PathPage(benchmark::State& s) { run(s, path_page(), general); }
void BM_PathRoute_PathPage(benchmark::State& s) { run(s, path_page(), parse_content_stream_fast); }
void BM_PathRoute_TextPage(benchmark::State& s) { run(s, text_page(), parse_content_stream_fast); }
void BM_TextList_TextPage(benchmark::State& s) { run(s, text_page(), text_list); }
void BM_TextList_PathPage(benchmark::State& s) { run(s, path_page(), text_list); }
void BM_Streaming_TextPage(benchmark::State& s) { run(s, text_page(), streaming_count); }
void BM_Streaming_PathPage(benchmark::State& s) { run(s, path_page(), streaming_count); }

BENCHMARK(BM_General_TextPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_PathPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathRoute_PathPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathRoute_TextPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextList_TextPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextList_PathPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Streaming_TextPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Streaming_PathPage)->Unit(benchmark::kMillisecond);

} // namespace
