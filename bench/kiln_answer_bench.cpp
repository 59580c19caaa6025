// The command-line host's cost of checking and printing a long answer, in process:
//   BM_PrintOpenAnswer/N   an open answer of N pages (the fields kiln open prints, each page a
//                          map of index, width, height and rotation) checked for print and
//                          written out as kiln open writes it, to /dev/null
//   BM_PrintSearchHits/N   a search answer of N hits (page, text and a box each)
// `bytes_per_second` counts the printed text.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/wire.hpp"

namespace {

// Answer bytes as the engine writes them.
class Fields {
public:
    Fields& i32(std::string_view k, int32_t v) { return key(k, 1).put(v); }
    Fields& f64(std::string_view k, double v) { return key(k, 3).put(std::bit_cast<uint64_t>(v)); }
    Fields& boolean(std::string_view k, bool v) { return key(k, 4).put(uint8_t{v}); }
    Fields& str(std::string_view k, std::string_view v) {
        key(k, 5).put(static_cast<uint32_t>(v.size()));
        b_.insert(b_.end(), v.begin(), v.end());
        return *this;
    }
    Fields& maps(std::string_view k, const std::vector<Fields>& list) {
        key(k, 10).put(static_cast<uint32_t>(list.size()));
        for (const Fields& m : list) {
            put(static_cast<uint32_t>(m.b_.size()));
            b_.insert(b_.end(), m.b_.begin(), m.b_.end());
        }
        return *this;
    }
    std::vector<uint8_t> answer() const {
        std::vector<uint8_t> out{1};
        out.insert(out.end(), b_.begin(), b_.end());
        return out;
    }

private:
    Fields& key(std::string_view k, uint8_t tag) {
        ++count_;
        std::memcpy(b_.data(), &count_, 2);
        b_.push_back(static_cast<uint8_t>(k.size()));
        b_.insert(b_.end(), k.begin(), k.end());
        b_.push_back(tag);
        return *this;
    }
    template <class T> Fields& put(T v) {
        uint8_t bytes[sizeof v];
        std::memcpy(bytes, &v, sizeof v);
        b_.insert(b_.end(), bytes, bytes + sizeof v);
        return *this;
    }
    std::vector<uint8_t> b_{0, 0};
    uint16_t count_ = 0;
};

std::vector<uint8_t> open_answer(int pages) {
    std::vector<Fields> list(static_cast<size_t>(pages));
    for (int i = 0; i < pages; ++i) // two page sizes in turn, as in a merged document
        list[static_cast<size_t>(i)]
            .i32("index", i)
            .f64("width", i % 2 ? 362.8349914550781 : 595.2760009765625)
            .f64("height", i % 2 ? 272.1260070800781 : 841.8900146484375)
            .i32("rotation", i % 7 ? 0 : 90);
    Fields top;
    top.i32("handleId", 1).i32("pageCount", pages).str("version", "1.5");
    top.boolean("isEncrypted", false).boolean("requiresPassword", false);
    top.boolean("isTagged", false).i32("encryptionAlgorithm", 0).i32("permissionBits", 255);
    for (const char* k : {"title", "author", "subject", "keywords", "producer", "creator"})
        top.str(k, "");
    return top.str("creationDate", "").maps("pages", list).answer();
}

std::vector<uint8_t> search_answer(int hits) {
    std::vector<Fields> list(static_cast<size_t>(hits));
    for (int i = 0; i < hits; ++i)
        list[static_cast<size_t>(i)]
            .i32("page", i / 40)
            .str("text", i % 3 ? "the" : "The \"quoted\" one")
            .f64("x", 72.0 + i % 40 * 11.25)
            .f64("y", 700.5 - i % 40 * 14.0)
            .f64("width", 17.5)
            .f64("height", 10.909090042114258);
    return Fields().maps("hits", list).answer();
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
