// The command-line host's cost of checking and printing a long answer, in process:
//   BM_PrintOpenAnswer/N   an open answer of N pages (the fields kiln open prints, each page a
//                          map of index, width, height and rotation) checked for print and
//                          written out as kiln open writes it, to /dev/null
//   BM_PrintSearchHits/N   a search answer of N hits (page, text and a box each)
// `bytes_per_second` counts the printed text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "host/binary_codec.hpp"
#include "host/bridge_api.hpp"
#include "host/wire.hpp"

namespace {

// Answers as the engine writes them.
std::vector<uint8_t> open_answer(int pages) {
    pdf_kiln::host::OpenDocumentInfo info;
    info.page_count = static_cast<uint64_t>(pages);
    info.version_minor = 5;
    info.pages.resize(static_cast<size_t>(pages));
    for (int i = 0; i < pages; ++i) // two page sizes in turn, as in a merged document
        info.pages[static_cast<size_t>(i)] = {i % 2 ? 362.8349914550781 : 595.2760009765625,
                                              i % 2 ? 272.1260070800781 : 841.8900146484375,
                                              i % 7 ? 0 : 90};
    return pdf_kiln::host::encode_open_answer(1, info);
}

std::vector<uint8_t> search_answer(int hits) {
    pdf_kiln::host::ResponseWriter w;
    w.put_map_list("hits", static_cast<size_t>(hits),
                   [](size_t i, pdf_kiln::host::ResponseWriter& hit) {
                       hit.put_i32("page", static_cast<int32_t>(i / 40));
                       hit.put_str("text", i % 3 ? "the" : "The \"quoted\" one");
                       hit.put_f64("x", 72.0 + static_cast<double>(i % 40) * 11.25);
                       hit.put_f64("y", 700.5 - static_cast<double>(i % 40) * 14.0);
                       hit.put_f64("width", 17.5);
                       hit.put_f64("height", 10.909090042114258);
                   });
    return std::move(w).finish();
}

void print(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    std::FILE* out = std::fopen("/dev/null", "w");
    if (!out) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    const auto text_size =
        static_cast<int64_t>(kiln::format_answer(*kiln::decode_answer_for_print(bytes)).size());
    for (auto _ : state) {
        auto answer = kiln::decode_answer_for_print(bytes);
        kiln::write_answer(*answer, out);
    }
    std::fclose(out);
    state.SetBytesProcessed(state.iterations() * text_size);
}

void BM_PrintOpenAnswer(benchmark::State& state) {
    print(state, open_answer(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_PrintOpenAnswer)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_PrintSearchHits(benchmark::State& state) {
    print(state, search_answer(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_PrintSearchHits)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace
