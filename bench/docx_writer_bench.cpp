// DocxWriter::write_package on a generated model: paragraphs with formatted runs, lists and
// tables, written to bytes at two sizes (the full one is 50,000 paragraphs and 500 tables) to
// show that the cost grows linearly. Counters: MB/s of document XML produced (the package is
// that XML compressed), the sizes of both, and the peak of allocated memory above what the
// model holds, sampled while writing.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "docx/write_model.hpp"
#include "docx/write_parts.hpp"

namespace {

using namespace office_kiln;
using namespace office_kiln::docx;

// Builds one body paragraph from three runs, of which only the middle one carries formatting, so
// run properties are written for part of the text.
DocxBlock paragraph(size_t i) {
    DocxFormattedParagraph p;
    // One paragraph in 50 is a heading, and the level cycles through 1 to 6: i = 0 gives Heading1,
    // 250 gives Heading6 and 300 gives Heading1 again.
    if (i % 50 == 0) p.style = "Heading" + std::to_string(1 + (i / 50) % 6);
    p.space_after = 120;
    // The ampersand has to be escaped in XML, so the text cannot be copied through verbatim.
    DocxTextRun a = DocxTextRun::plain("Paragraph " + std::to_string(i) +
                                       " holds ordinary prose about shipping & receiving, ");
    DocxTextRun b = DocxTextRun::plain("with an emphasised clause");
    b.bold = true;
    b.color_rgb = RgbColor{0x20, 0x40, 0x80};
    DocxTextRun c = DocxTextRun::plain(" and a tail that runs to the end of the line.");
    p.runs = {std::move(a), std::move(b), std::move(c)};
    return make_block(std::move(p));
}

// Each table adds 40 cell paragraphs (10 rows of 4), so the 500 tables of the full model hold
// 20,000 beyond the body paragraphs.
DocxBlock table(size_t t) {
    DocxTableSpec spec;
    spec.column_widths = {2000, 2000, 2000, 2000};
    spec.borders = DocxTableBorders{};
    spec.borders->inside_h = DocxBorder{};
    for (size_t r = 0; r < 10; ++r) {
        DocxRowSpec row;
        row.is_header = r == 0;
        for (size_t c = 0; c < 4; ++c) {
            DocxCellSpec cell;
            DocxSimpleParagraph p;
            p.runs.push_back(DocxTextRun::plain("T" + std::to_string(t) + " r" + std::to_string(r) +
                                                " c" + std::to_string(c)));
            cell.blocks.push_back(make_block(std::move(p)));
            if (r == 0) cell.shading = RgbColor{0xEE, 0xEE, 0xEE};
            row.cells.push_back(std::move(cell));
        }
        spec.rows.push_back(std::move(row));
    }
    return make_block(std::move(spec));
}

// `scale` 2 is the full model: 50,000 paragraphs and 500 tables.
DocxWriter model(size_t scale) {
    DocxWriter w;
    const size_t paragraphs = 25000 * scale;
    const size_t tables = 250 * scale;
    for (size_t i = 0; i < paragraphs; ++i) {
        w.blocks.push_back(paragraph(i));
        // A table follows every 100th paragraph: i = 99 adds table 0 and i = 199 adds table 1.
        // Scale 1 thus ends with 25,250 blocks.
        if (i % 100 == 99 && i / 100 < tables) w.blocks.push_back(table(i / 100));
    }
    return w;
}

size_t allocated() {
    const struct mallinfo2 m = mallinfo2();
    // glibc counts blocks served by mmap in hblkhd, apart from uordblks, so large buffers would be
    // missed without the sum.
    return m.uordblks + m.hblkhd;
}

void BM_DocxWritePackage(benchmark::State& state) {
    const DocxWriter w = model(static_cast<size_t>(state.range(0)));
    uint32_t ids = 0;
    const size_t xml_size = write_document_xml(w, {}, std::nullopt, false, false, ids).size();
    size_t out_size = 0;
    size_t peak = 0;
    for (auto _ : state) {
        // Taken after the model is built, so the model's own memory cancels out of the peak.
        const size_t baseline = allocated();
        std::atomic<bool> done{false};
        // Starting at the baseline keeps the unsigned subtraction below from wrapping.
        std::atomic<size_t> high{baseline};
        std::thread sampler([&] {
            while (!done.load()) {
                // Only this thread stores to high, so a separate load and store lose no update. A
                // spike that falls between two samples goes unseen.
                high.store(std::max(high.load(), allocated()));
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        auto opc = core::OpcWriter::create();
        auto bytes = w.write_package(std::move(*opc));
        // Must come before the join, or the sampler would loop forever. Both precede the error
        // return, because destroying a joinable std::thread terminates the program.
        done = true;
        sampler.join();
        if (!bytes) {
            state.SkipWithError("write failed");
            return;
        }
        out_size = bytes->size();
        peak = std::max(peak, std::max(high.load(), allocated()) - baseline);
        benchmark::DoNotOptimize(bytes->data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(xml_size) * state.iterations());
    state.counters["document_xml_mib"] = static_cast<double>(xml_size) / (1 << 20);
    state.counters["package_mib"] = static_cast<double>(out_size) / (1 << 20);
    state.counters["peak_mib"] = static_cast<double>(peak) / (1 << 20);
    state.counters["blocks"] = static_cast<double>(w.blocks.size());
}
BENCHMARK(BM_DocxWritePackage)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
