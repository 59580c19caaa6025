// Objects parsed per second from a large generated body of mixed objects.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "parser.hpp"

namespace {

using namespace pdf_kiln;

// A body of typical objects: page dictionaries, arrays of numbers and references, strings,
// font dictionaries and small streams, one after another.
std::string make_body(size_t count) {
    // The fixed seed, and taking the raw generator output modulo 6 instead of a library
    // distribution, give the same body on each run, so figures from different runs compare the
    // same input.
    std::mt19937 rng(42);
    std::string body;
    for (size_t i = 0; i < count; ++i) {
        switch (rng() % 6) {
        case 0:
            body += fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {} 0 R "
                                "/Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> /Rotate 0 >>\n", i);
            break;
        case 1:
            body += "[ 0.5 1 -2.25 300 400 12 0 R 13 0 R (text) <48656C6C6F> /Name ]\n";
            break;
        case 2:
            body += "(A literal string with \\(escapes\\) and \\101\\102 octal and more words)\n";
            // After C++ unescaping the parser sees backslash-parenthesis pairs and the octal codes
            // \101\102, which stand for "AB", so string reading has to take its escape paths.
            break;
        case 3:
            body += "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
                    "/Widths [278 278 355 556 556 889 667 191 333 333] /FirstChar 32 /LastChar 41 >>\n";
            break;
        case 4:
            // Length 44 covers the text from BT through the second newline, 42 characters plus 2,
            // so endstream follows directly. Changing the text means changing the number.
            body += "<< /Length 44 /Filter /FlateDecode >>\nstream\n"
                    "BT /F1 12 Tf 72 712 Td (Hello world) Tj ET\n\nendstream\n";
            break;
        default:
            body += fmt::format("{} 0 R\n", i);
            break;
        }
    }
    return body;
}

void BM_ParseMixedObjects(benchmark::State& state) {
    // Built before the timed loop, so generation is not measured. The body must outlive the loop,
    // since the views taken below only point into it.
    const std::string body = make_body(static_cast<size_t>(state.range(0)));
    int64_t objects = 0;
    for (auto _ : state) {
        ByteView in = as_bytes(body);
        for (;;) {
            in = skip_whitespace_and_comments(in);
            // Skipping comes before this test because each object ends in a newline: after the
            // last one, a lone newline would otherwise reach the parser as non-empty input.
            if (in.empty()) break;
            auto r = parse_object(in);
            if (!r) {
                state.SkipWithError("parse failed");
                return;
            }
            benchmark::DoNotOptimize(r->second);
            in = r->first;
            ++objects;
        }
    }
    // The count runs over all iterations, and kIsRate divides it by the elapsed time.
    state.counters["objects/s"] = benchmark::Counter(static_cast<double>(objects), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ParseMixedObjects)->Arg(100000)->Unit(benchmark::kMillisecond);

// Link annotations as a long manual's object streams hold them, read for the keys the PDF/A page
// walk keeps: the subset reading of thousands of small dictionaries.
std::string make_links(size_t count) {
    std::string body;
    for (size_t i = 0; i < count; ++i) {
        // x cycles from 70 to 119, which stays left of both right edges used below, 130.5 and
        // 201.634, so each rectangle keeps a positive width.
        const double x = 70.0 + static_cast<double>(i % 50);
        // One link in three is a loosely spaced URI action, the rest are compact GoTo actions:
        // 6667 and 13333 for a count of 20000.
        if (i % 3 == 0)
            body +=
                fmt::format("<< /Type /Annot /Border[0 0 0]/H/I/C[0 1 1] /Rect [ {:.3f} 462.722 "
                            "201.634 473.661 ]\n /Subtype/Link/A<</Type/Action/S/URI/URI"
                            "(file:ChangeLog.txt)>>\n >>\n",
                            x);
        else
            body += fmt::format("<</Type/Annot/Subtype/Link/Border[0 0 0]/H/I/C[1 0 0]/Rect[{:.1f} "
                                "523.8 130.5 535.5]/A<</S/GoTo/D(section.{})>>>>\n",
                                x, i);
    }
    return body;
}

void BM_ParseLinkSubsets(benchmark::State& state) {
    // The generated links have a Subtype but neither AP nor AA, so the reading covers both present
    // and absent keys.
    static constexpr std::string_view kKeys[] = {"AP", "A/S/Next", "AA", "Subtype"};
    const std::string body = make_links(static_cast<size_t>(state.range(0)));
    int64_t dictionaries = 0;
    for (auto _ : state) {
        ByteView in = as_bytes(body);
        for (;;) {
            in = skip_whitespace_and_comments(in);
            if (in.empty()) break;
            auto r = parse_dictionary_subset(in, kKeys);
            if (!r) {
                state.SkipWithError("subset failed");
                return;
            }
            benchmark::DoNotOptimize(r->second);
            in = r->first;
            ++dictionaries;
        }
    }
    state.counters["dictionaries/s"] =
        benchmark::Counter(static_cast<double>(dictionaries), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ParseLinkSubsets)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace
