// Stream decoding throughput (bytes/s of decoded output): our FlateDecode path beside a plain
// zlib uncompress() of the same data, and LZW.
#include <string>
#include <unordered_map>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <zlib.h>

#include "decoders/flate.hpp"
#include "decoders/lzw.hpp"
#include "decoders/filter_chain.hpp"
#include "log.hpp"

namespace {

using pdf_kiln::Bytes;

// Page-content-like text: operators, numbers and strings with some repetition.
Bytes page_content(size_t size) {
    std::string s;
    uint32_t x = 1;
    while (s.size() < size) {
        x = x * 1664525 + 1013904223;
        s += fmt::format("BT /F{} {} Tf {} {} Td ({} {}) Tj ET\n", x % 7, 8 + x % 5, x % 612,
                         (x >> 10) % 792, "Lorem ipsum dolor sit amet", x % 1000);
        if (x % 3 == 0) s += fmt::format("{} {} {} {} re f\n", x % 50, x % 70, x % 90, x % 30);
    }
    s.resize(size);
    return Bytes(s.begin(), s.end());
}

// Smooth 8-bit image rows with noise, as scanned images look after a predictor.
Bytes image_samples(size_t size) {
    Bytes b(size);
    uint32_t x = 7;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245 + 12345;
        b[i] = static_cast<uint8_t>((i % 3000) / 12 + ((x >> 16) & 7));
    }
    return b;
}

Bytes zlib_compress(const Bytes& in) {
    uLongf len = compressBound(static_cast<uLong>(in.size()));
    Bytes out(len);
    compress2(out.data(), &len, in.data(), static_cast<uLong>(in.size()), 6);
    out.resize(len);
    return out;
}

// LZW with early change, clear code when the table fills.
Bytes lzw_compress(const Bytes& in) {
    Bytes out;
    uint64_t acc = 0;
    unsigned nbits = 0;
    auto put = [&](uint32_t code, unsigned width) {
        acc = (acc << width) | code;
        nbits += width;
        while (nbits >= 8) out.push_back(static_cast<uint8_t>(acc >> (nbits -= 8)));
    };
    std::unordered_map<uint32_t, uint32_t> table; // (prefix << 8 | byte) -> code
    uint32_t next = 258;
    unsigned width = 9;
    put(256, width);
    int32_t w = -1;
    for (uint8_t c : in) {
        if (w < 0) {
            w = c;
            continue;
        }
        const uint32_t key = (static_cast<uint32_t>(w) << 8) | c;
        if (auto it = table.find(key); it != table.end()) {
            w = static_cast<int32_t>(it->second);
            continue;
        }
        put(static_cast<uint32_t>(w), width);
        table.emplace(key, next++);
        // The decoder defines each entry one code later, and widens one entry early.
        if (next == (1u << width) && width < 12) ++width;
        if (next == 4094) {
            put(256, width);
            table.clear();
            next = 258;
            width = 9;
        }
        w = c;
    }
    if (w >= 0) {
        put(static_cast<uint32_t>(w), width);
        if (++next == (1u << width) && width < 12) ++width;
    }
    put(257, width);
    if (nbits) put(0, 8 - nbits);
    return out;
}

struct Corpus {
    Bytes text = page_content(8 << 20);
    Bytes image = image_samples(8 << 20);
    Bytes text_z = zlib_compress(text);
    Bytes image_z = zlib_compress(image);
    Bytes text_lzw = lzw_compress(text);
};

const Corpus& corpus() {
    // LZW data with early change draws one warning per decode; keep the output readable.
    static const bool quiet = (pdf_kiln::log::set_max_level(pdf_kiln::log::Level::Error), true);
    (void)quiet;
    static const Corpus c;
    return c;
}

const Bytes& plain(int which) {
    return which == 0 ? corpus().text : corpus().image;
}
const Bytes& deflated(int which) {
    return which == 0 ? corpus().text_z : corpus().image_z;
}

void BM_FlateDecode(benchmark::State& state) {
    const Bytes& in = deflated(static_cast<int>(state.range(0)));
    const pdf_kiln::decoders::FlateDecoder decoder(pdf_kiln::decoders::max_decompress_bytes());
    size_t out_size = 0;
    for (auto _ : state) {
        auto out = decoder.decode(in);
        if (!out) state.SkipWithError("decode failed");
        out_size = out->size();
        benchmark::DoNotOptimize(out->data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out_size));
}

// The baseline: zlib with the output size known in advance, into a fresh buffer each time.
void BM_ZlibUncompress(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const Bytes& in = deflated(which);
    const size_t size = plain(which).size();
    for (auto _ : state) {
        Bytes out(size);
        uLongf len = static_cast<uLongf>(size);
        if (uncompress(out.data(), &len, in.data(), static_cast<uLong>(in.size())) != Z_OK)
            state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_FilterChainFlate(benchmark::State& state) {
    const Bytes& in = deflated(static_cast<int>(state.range(0)));
    size_t out_size = 0;
    for (auto _ : state) {
        auto out = pdf_kiln::decoders::decode_filter_chain(in, {"FlateDecode"}, std::nullopt);
        if (!out) state.SkipWithError("decode failed");
        out_size = out->size();
        benchmark::DoNotOptimize(out->data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out_size));
}

void BM_LzwDecode(benchmark::State& state) {
    const Bytes& in = corpus().text_lzw;
    const pdf_kiln::decoders::LzwDecoder decoder(pdf_kiln::decoders::max_decompress_bytes());
    size_t out_size = 0;
    for (auto _ : state) {
        auto out = decoder.decode(in);
        if (!out || *out != corpus().text) state.SkipWithError("decode failed");
        out_size = out->size();
        benchmark::DoNotOptimize(out->data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out_size));
}

// Our own early-change decoder alone, without the late-switch attempt that such data fails.
void BM_LzwDecodeEarlyChangeOnly(benchmark::State& state) {
    const Bytes& in = corpus().text_lzw;
    size_t out_size = 0;
    for (auto _ : state) {
        auto out = pdf_kiln::decoders::lzw_decode(in, true, false, uint64_t{1} << 32);
        if (!out) state.SkipWithError("decode failed");
        out_size = out->size();
        benchmark::DoNotOptimize(out->data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out_size));
}

} // namespace

// Argument 0: page-content text, 1: image samples; 8 MiB of output each.
BENCHMARK(BM_FlateDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUncompress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterChainFlate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwDecodeEarlyChangeOnly)->Unit(benchmark::kMillisecond);
