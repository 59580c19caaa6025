// What the rendering benchmarks share: a generated document built once and also written to the
// temporary directory (for whole-process runs of peers such as `pdftoppm -r 150` on the same
// file), and the loop that renders pages to raw pixels.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>

#include <fmt/format.h>

#include "rendering/page_renderer.hpp"
#include "support/pdf_builder.hpp"
#include "support/tools.hpp"

namespace kiln_test {

// `bytes`, after writing them to the temporary directory as `file_name`.
// The catalog (1), page tree (2) and `pages` pages (objects 10, 12, … with their contents after
// them) of set text in the fonts /F1 to /F3 (objects 3 to 5, which the caller writes), 40 lines a
// page coloured with g, and a rule in rg: the body an office export has.
inline void add_lined_pages(PdfBuilder& b, int pages) {
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 10 + 2 * i);
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    for (int i = 0; i < pages; ++i) {
        const auto page = static_cast<uint32_t>(10 + 2 * i);
        b.object(page, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                                   "/Contents {} 0 R /Resources << /Font << /F1 3 0 R /F2 4 0 R "
                                   "/F3 5 0 R >> >> >>",
                                   page + 1));
        std::string content;
        for (int line = 0; line < 40; ++line)
            content += fmt::format("BT /F{} 10 Tf {} g 72 {} Td (Line {} of page {}, set in "
                                   "plain words) Tj ET\n",
                                   1 + line % 3, line % 2 ? "0.2" : "0", 780 - 18 * line, line, i);
        content += "0.8 0 0 rg 72 40 451 1 re f\n";
        b.flate_stream(page + 1, "", content);
    }
}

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
