// Fuzzes the filter chain: the input chooses up to four filter names and the predictor
// parameters, the rest is the stream data.
//
// Layout: [count] [name index]... [has params] [predictor] [columns lo] [columns hi] [colors]
// [bits per component] data...
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoders/filter_chain.hpp"
#include "log.hpp"

namespace {

const char* const kNames[] = {
    "FlateDecode",
    "LZWDecode",
    "ASCII85Decode",
    "ASCIIHexDecode",
    "RunLengthDecode",
    "BrotliDecode",
    "DCTDecode",
    "JPXDecode",
    "CCITTFaxDecode",
    "JBIG2Decode",
    "Fl",
    "LZW",
    "A85",
    "AHx",
    "RL",
    "CCF",
    "DCT",
    "flatedecode",
    "fl",
    "Foo",
};
constexpr size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);

const int64_t kPredictors[] = {1, 2, 10, 11, 12, 13, 14, 15, 0, 3, -1, 16};
const int64_t kDepths[] = {1, 2, 4, 8, 16, 0, 3, -8};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pdf_kiln;
    static const bool setup = [] {
        log::set_max_level(static_cast<log::Level>(0)); // failures are expected here: no output
        setenv("PDF_KILN_MAX_DECOMPRESS_MB", "16", 1);  // keep each run's memory small
        return true;
    }();
    (void)setup;

    size_t pos = 0;
    auto take = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };
    std::vector<std::string> filters;
    for (uint8_t n = take() % 5; n > 0; --n) filters.emplace_back(kNames[take() % kNameCount]);
    std::optional<decoders::DecodeParams> params;
    if (take() & 1) {
        decoders::DecodeParams p;
        p.Predictor = kPredictors[take() % std::size(kPredictors)];
        const uint8_t lo = take();
        const uint8_t hi = take();
        p.Columns = static_cast<int16_t>(lo | (hi << 8));
        p.Colors = static_cast<int8_t>(take());
        p.BitsPerComponent = kDepths[take() % std::size(kDepths)];
        params = p;
    }
    const ByteView stream(data + pos, size - pos);
    auto out = decoders::decode_filter_chain(stream, filters, params);
    if (!out) (void)out.error().message();
    return 0;
}
