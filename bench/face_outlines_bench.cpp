// Asking what an installed face draws, in process, of a face file that holds no face (a damaged
// or truncated font the font configuration still lists): 8 MiB of zero bytes, asked for three
// characters again and again, as each document's search for faces asks of every face listed
// for its characters.
//   BM_FaceThatHoldsNoFace   chars_with_outlines through face_file_bytes, the reader the
//                            searches use
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "rendering/face_outlines.hpp"
#include "rendering/fallback_fonts.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln::rendering;

void BM_FaceThatHoldsNoFace(benchmark::State& state) {
    kiln_test::TempDir dir;
    const std::string path = dir.file("damaged.ttf");
    {
        std::ofstream out(path, std::ios::binary);
        const std::vector<char> zeros(8 << 20);
        out.write(zeros.data(), std::streamsize(zeros.size()));
    }
    const std::vector<char32_t> asked = {U'A', 0x0E01, 0x0915};
    for (auto _ : state) {
        const DrawnChars got = chars_with_outlines(path, 0, asked, face_file_bytes);
        benchmark::DoNotOptimize(got.chars.size());
    }
}
BENCHMARK(BM_FaceThatHoldsNoFace)->Unit(benchmark::kMicrosecond);

} // namespace
