// Reading the legacy binary office formats from memory: a generated XLS workbook at about 2 MB
// and 20 MB (numbers in MULRK runs, shared strings, a few NUMBER cells) read into sheets and
// rendered as text, a cell's rich text with many runs, and a generated DOC at two text sizes.
// The two sizes show that the cost stays linear in the input.
//   KILN_XLS_OUT=path  also writes the generated 20 MB workbook there, so other readers
//                      (xls2csv) can be timed on the same file;
//   KILN_XLS_IN=path   reads that file instead (once per benchmark iteration), so the whole
//                      process can be timed against another reader's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "doc/doc_document.hpp"
#include "support/biff_builder.hpp"
#include "support/cfb_builder.hpp"
#include "xls/workbook.hpp"

namespace {

using office_kiln::cfb::CompoundFile;
using office_kiln::doc::DocDocument;
using office_kiln::xls::XlsDocument;
using namespace xls_test;

constexpr unsigned kRkPerRow = 36;
constexpr unsigned kStringsPerRow = 4;

// Sheets of `rows` rows: a MULRK run of integers and decimals, then shared strings.
std::vector<uint8_t> make_workbook(unsigned sheets, unsigned rows) {
    std::vector<std::string> strings;
    for (unsigned i = 0; i < 2000; ++i) strings.push_back(fmt::format("item {} of the list", i));
    Bytes globals;
    for (unsigned s = 0; s < sheets; ++s) {
        const Bytes b = boundsheet(fmt::format("Sheet{}", s + 1));
        globals.insert(globals.end(), b.begin(), b.end());
    }
    // The shared-string table in bodies of at most 8,224 bytes, the rest in CONTINUE records,
    // cut between strings.
    Bytes body;
    add32(body, static_cast<uint32_t>(strings.size()));
    add32(body, static_cast<uint32_t>(strings.size()));
    uint16_t type = 0x00FC;
    for (const auto& s : strings) {
        const Bytes u = ustring(s);
        if (body.size() + u.size() > 8224) {
            const Bytes r = record(type, body);
            globals.insert(globals.end(), r.begin(), r.end());
            body.clear();
            type = 0x003C;
        }
        body.insert(body.end(), u.begin(), u.end());
    }
    const Bytes last = record(type, body);
    globals.insert(globals.end(), last.begin(), last.end());
    std::vector<Bytes> bodies;
    for (unsigned s = 0; s < sheets; ++s) {
        Bytes body;
        body.reserve(size_t{rows} * 300);
        for (unsigned r = 0; r < rows; ++r) {
            Bytes mulrk;
            add16(mulrk, static_cast<uint16_t>(r));
            add16(mulrk, 0);
            for (unsigned c = 0; c < kRkPerRow; ++c) {
                add16(mulrk, 0x0F);
                // Integers (bit 1) and hundredths (bits 0 and 1) alternate.
                add32(mulrk, ((r * 37 + c) << 2) | (c % 2 ? 0x03 : 0x02));
            }
            add16(mulrk, kRkPerRow - 1);
            const Bytes m = record(0x00BD, mulrk);
            body.insert(body.end(), m.begin(), m.end());
            for (unsigned c = 0; c < kStringsPerRow; ++c) {
                const Bytes l = labelsst(static_cast<uint16_t>(r),
                                         static_cast<uint16_t>(kRkPerRow + c), (r * 7 + c) % 2000);
                body.insert(body.end(), l.begin(), l.end());
            }
        }
        bodies.push_back(std::move(body));
    }
    const Bytes stream = workbook(globals, bodies);
    return kiln_test::build_cfb({{"Workbook", stream}}).bytes;
}

std::vector<uint8_t> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::vector<uint8_t>& small_workbook() {
    static const std::vector<uint8_t> bytes = make_workbook(2, 3'700);
    return bytes;
}

const std::vector<uint8_t>& large_workbook() {
    static const std::vector<uint8_t> bytes = [] {
        auto b = make_workbook(2, 37'000);
        if (const char* out = std::getenv("KILN_XLS_OUT"))
            std::ofstream(out, std::ios::binary)
                .write(reinterpret_cast<const char*>(b.data()),
                       static_cast<std::streamsize>(b.size()));
        return b;
    }();
    return bytes;
}

// Range 0: about 2 MB; range 1: about 20 MB.
void BM_XlsReadAndText(benchmark::State& state) {
    const char* in = std::getenv("KILN_XLS_IN");
    static const std::vector<uint8_t> none;
    const std::vector<uint8_t>& bytes = in                    ? none
                                        : state.range(0) == 0 ? small_workbook()
                                                              : large_workbook();
    uint64_t cells = 0, text = 0, input = bytes.size();
    for (auto _ : state) {
        std::vector<uint8_t> data = in ? read_file(in) : bytes;
        input = data.size();
        auto cf = CompoundFile::open_bytes(std::move(data));
        if (!cf) {
            state.SkipWithError(cf.error().message().c_str());
            return;
        }
        auto doc = XlsDocument::read(*cf);
        if (!doc) {
            state.SkipWithError(doc.error().message().c_str());
            return;
        }
        cells = 0;
        for (const auto& s : doc->sheets) cells += s.cells.size();
        const std::string t = doc->plain_text();
        text = t.size();
        benchmark::DoNotOptimize(t.data());
    }
    state.counters["cells"] = static_cast<double>(cells);
    state.counters["cells/s"] =
        benchmark::Counter(static_cast<double>(cells) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["text_MB"] = static_cast<double>(text) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}

BENCHMARK(BM_XlsReadAndText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One cell whose RSTRING record gives a text of `n` characters and `n` formatting runs, all at
// its last character (as a damaged or hostile file may): reading the runs walks the text once,
// so the two sizes cost in proportion to `n`, not to its square.
void BM_XlsRichRunsAtTheTextsEnd(benchmark::State& state) {
    const auto n = static_cast<uint16_t>(state.range(0));
    Bytes body = cell_head(0, 0, 0);
    const Bytes text = ustring(std::string(n, 'x'));
    body.insert(body.end(), text.begin(), text.end());
    add16(body, n);
    for (uint16_t i = 0; i < n; ++i) {
        add16(body, static_cast<uint16_t>(n - 1));
        add16(body, static_cast<uint16_t>(i % 2));
    }
    const Bytes stream = workbook(boundsheet("S"), {record(0x00D6, body)});
    for (auto _ : state) {
        auto doc = XlsDocument::parse_workbook(stream);
        if (!doc || doc->sheets.empty() || doc->sheets[0].rich_cells.size() != 1) {
            state.SkipWithError("the rich cell was not read");
            return;
        }
        benchmark::DoNotOptimize(doc->sheets[0].rich_cells.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(stream.size()) * state.iterations());
}
BENCHMARK(BM_XlsRichRunsAtTheTextsEnd)->Arg(3'000)->Arg(12'000)->Unit(benchmark::kMicrosecond);

// A Word document of `paragraphs` paragraphs in one 16-bit piece.
std::vector<uint8_t> make_doc(unsigned paragraphs) {
    std::u16string text;
    for (unsigned i = 0; i < paragraphs; ++i)
        text += u"Paragraph number " + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) +
                u" of the generated document, with some ordinary words in it.\r";
    Bytes word(0x200, 0);
    const uint32_t ccp = static_cast<uint32_t>(text.size());
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&word[at], &v, 4); };
    word[0] = 0xEC, word[1] = 0xA5;
    put32(0x4C, ccp);
    for (const char16_t c : text) add16(word, c);
    Bytes table;
    table.push_back(0x02);
    add32(table, 4 + 4 + 8);
    add32(table, 0);
    add32(table, ccp);
    add16(table, 0);
    add32(table, 0x200);
    add16(table, 0);
    put32(0x1A2, 0);
    put32(0x1A6, static_cast<uint32_t>(table.size()));
    return kiln_test::build_cfb({{"WordDocument", word}, {"0Table", table}}).bytes;
}

void BM_DocReadAndMarkdown(benchmark::State& state) {
    const auto bytes = make_doc(static_cast<unsigned>(state.range(0)));
    for (auto _ : state) {
        auto cf = CompoundFile::open_bytes(bytes);
        auto doc = DocDocument::read(*cf);
        const std::string md = doc->to_markdown();
        benchmark::DoNotOptimize(md.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_DocReadAndMarkdown)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace
