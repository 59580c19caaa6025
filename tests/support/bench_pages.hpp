// What the rendering benchmarks share: a generated document built once and also written to the
// temporary directory (for whole-process runs of peers such as `pdftoppm -r 150` on the same
// file), and the loop that renders pages to raw pixels.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "rendering/page_renderer.hpp"
#include "support/tools.hpp"

namespace kiln_test {

// `bytes`, after writing them to the temporary directory as `file_name`.
inline std::string written_to_temp(const char* file_name, std::string bytes) {
    const auto path = std::filesystem::temp_directory_path() / file_name;
    write_file(path, bytes);
    std::fprintf(stderr, "benchmark document written to %s\n", path.c_str());
    return bytes;
}

// Each iteration renders `pages` of `doc` raw at the default scale; a failure ends the run.
inline void render_raw_pages(benchmark::State& state, const pdf_kiln::PdfDocument& doc,
                             std::initializer_list<uint64_t> pages) {
    pdf_kiln::rendering::RenderOptions options;
    options.format = pdf_kiln::rendering::RenderFormat::Raw;
    for (auto _ : state)
        for (const uint64_t p : pages) {
            auto r = pdf_kiln::rendering::PageRenderer(options).render_page(doc, p);
            if (!r) {
                state.SkipWithError(r.error().message().c_str());
                return;
            }
            benchmark::DoNotOptimize(r);
        }
}

} // namespace kiln_test
