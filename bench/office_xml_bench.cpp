// Throughput of the office XML reader on a generated 50 MB worksheet part, the largest kind of
// part office documents carry. Set KILN_SHEET_OUT to a path to also write the part there, so
// other readers (xmllint --stream) can be timed on the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/xml.hpp"

namespace {

using namespace office_kiln::core::xml;

// Builds one worksheet in memory and times two walks over it with a pull reader. Both benchmarks
// take the same cached string from `sheet()` before their timed loop, so generating the part isn't
// in the measurement. Each iteration starts a new `Reader` at the first byte and pulls events
// until `Eof`. The first walk touches the event data alone; the second also parses the attributes
// of start and empty tags, so the difference between the two is the cost of attributes.
std::string column_name(unsigned c) {
    std::string s;
    // There is no zero digit in this base 26, hence the 1-based shift and the `c - 1` in both
    // places. Index 27 becomes 28: 27 % 26 gives 'B', 27 / 26 leaves 1, which gives 'A', so "AB";
    // index 25 is "Z".
    for (++c; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
    return s;
}

// A worksheet of numbers, shared-string indices, inline strings with references and formulas,
// grown row by row until it reaches `target` bytes.
std::string make_sheet(size_t target) {
    std::string s =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        "\n"
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
        R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
        R"(<dimension ref="A1:J1"/><sheetViews><sheetView workbookViewId="0"/></sheetViews><sheetData>)";
    const std::string tail =
        "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
        "header=\"0.3\" footer=\"0.3\"/></worksheet>";
    s.reserve(target + 4096);
    // Counting the tail here makes the finished part at least `target` bytes, past it by less than
    // one row, which the extra 4096 reserved bytes absorb without a reallocation.
    for (unsigned row = 1; s.size() + tail.size() < target; ++row) {
        s += fmt::format(R"(<row r="{}" spans="1:10">)", row);
        for (unsigned c = 0; c < 10; ++c) {
            const std::string ref = column_name(c) + std::to_string(row);
            // Ten columns over five shapes put each shape in a row twice: A and F, B and G, and so
            // on.
            switch (c % 5) {
            case 0: s += fmt::format(R"(<c r="{}" s="1"><v>{}</v></c>)", ref, row * 31 + c); break;
            case 1: s += fmt::format(R"(<c r="{}" t="s"><v>{}</v></c>)", ref, row % 977); break;
            // Columns C and H: row 1 gives 1.250 and 1.875.
            case 2: s += fmt::format(R"(<c r="{}"><v>{}.{}</v></c>)", ref, row, c * 125); break;
            case 3:
                s += fmt::format(
                    R"(<c r="{}" t="inlineStr"><is><t xml:space="preserve">Tom &amp; Jerry {}</t></is></c>)",
                    ref, row);
                break;
            default:
                s += fmt::format(R"(<c r="{}"><f>SUM(A{}:C{})</f><v>{}</v></c>)", ref, row, row,
                                 row * 3);
                break;
            }
        }
        s += "</row>";
    }
    s += tail;
    return s;
}

const std::string& sheet() {
    // Built on the first call and kept for the process, so the environment variable is read and
    // the file written only once.
    static const std::string s = [] {
        std::string x = make_sheet(50u * 1000 * 1000);
        if (const char* out = std::getenv("KILN_SHEET_OUT"))
            std::ofstream(out, std::ios::binary) << x;
        return x;
    }();
    return s;
}

void BM_OfficeXmlReader50MB(benchmark::State& state) {
    const std::string& xml = sheet();
    int64_t events = 0;
    for (auto _ : state) {
        Reader r(xml, office_reader_settings());
        for (;;) {
            auto ev = r.next();
            if (!ev) {
                state.SkipWithError("reader failed");
                return;
            }
            // `Eof` leaves before the count, so it is not among the events.
            if (ev->kind == EventKind::Eof) break;
            benchmark::DoNotOptimize(ev->data.data());
            ++events;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(xml.size()));
    // `events` runs over all iterations, and `kIsRate` divides that total by the elapsed time.
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OfficeXmlReader50MB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same walk with every start tag's attributes read, as a cell reader does.
void BM_OfficeXmlReaderWithAttributes50MB(benchmark::State& state) {
    const std::string& xml = sheet();
    for (auto _ : state) {
        Reader r(xml, office_reader_settings());
        size_t attrs = 0;
        for (;;) {
            auto ev = r.next();
            if (!ev || ev->kind == EventKind::Eof) break;
            // Self-closing tags such as `<pageMargins/>` carry attributes too.
            if (ev->kind == EventKind::Start || ev->kind == EventKind::Empty) {
                auto it = ev->tag().attributes(false);
                while (auto a = it.next()) attrs += (*a) ? 1 : 0;
            }
        }
        benchmark::DoNotOptimize(attrs);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_OfficeXmlReaderWithAttributes50MB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
