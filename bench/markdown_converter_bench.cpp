// The Markdown converter on two heavy pages, each beside the text pipeline's ordering of the
// same spans (`TextPipeline::process` with the structure-tree strategy the page conversions
// use, which falls back to XY-cut on an untagged page), the step that always runs before the
// converter: a dense page of 2,000 word spans in paragraphs, headings, lists and links, and a
// page holding one table of 1,000 rows and 6 columns whose cells each carry their span.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pipeline/converters/markdown_converter.hpp"
#include "pipeline/reading_order/structure_tree.hpp"
#include "pipeline/text_pipeline.hpp"

namespace {

using namespace pdf_kiln;
using extractors::TextSpan;
using pipeline::OrderedSpan;

TextSpan word(std::string text, float x, float y, float size, uint16_t weight = 400) {
    TextSpan s;
    s.width = 0.5f * size * float(text.size());
    s.text = std::move(text);
    s.x = x;
    s.y = y;
    s.height = size;
    s.font_size = size;
    s.font_weight = weight;
    return s;
}

struct Page {
    std::vector<TextSpan> spans;
    std::vector<structure::ExtractedTable> tables;
};

// About 2,000 word spans: sections of a bold heading, a bulleted list with nested items, and
// paragraphs of justified lines with a web address now and then.
const Page& dense_page() {
    static Page page = [] {
        Page p;
        std::mt19937 rng(5);
        const char* words[] = {"reading", "order", "of",     "dense", "pages",  "with",
                               "prose",   "lines", "report", "value", "growth", "margin"};
        float y = 6000;
        for (int section = 0; p.spans.size() < 2000; ++section) {
            p.spans.push_back(word(fmt::format("Section {} Results", section), 72, y, 14, 700));
            y -= 24;
            for (int item = 0; item < 3; ++item) {
                p.spans.push_back(word("\u2022", 72, y, 10));
                p.spans.push_back(
                    word(fmt::format("item {} {}", item, words[rng() % 12]), 82, y, 10));
                y -= 14;
                if (item == 1) {
                    p.spans.push_back(word("\u25E6 nested point", 92, y, 10));
                    y -= 14;
                }
            }
            y -= 10;
            for (int line = 0; line < 8; ++line) {
                float x = 72;
                for (int w = 0; w < 10 && x < 500; ++w) {
                    std::string t = words[rng() % 12];
                    if (rng() % 40 == 0) t = "https://example.org/page";
                    if (line == 7 && w == 9) t += ".";
                    TextSpan s = word(std::move(t), x, y, 10);
                    x += s.width + 2.5f;
                    p.spans.push_back(std::move(s));
                }
                y -= 12;
            }
            y -= 14;
        }
        return p;
    }();
    return page;
}

// One table of 1,000 rows and 6 columns with cell boxes and a span in every cell, with a
// heading above it.
const Page& table_page() {
    static Page page = [] {
        Page p;
        constexpr int kRows = 1000, kCols = 6;
        constexpr float kRowHeight = 14, kColWidth = 80, kLeft = 72;
        const float top = 20000;
        p.spans.push_back(word("Quarterly Figures", kLeft, top + 30, 16, 700));
        structure::ExtractedTable t;
        t.column_count = kCols;
        t.has_header = true;
        t.bbox = structure::TableRect{kLeft, top - kRows * kRowHeight, kCols * kColWidth,
                                      kRows * kRowHeight};
        for (int r = 0; r < kRows; ++r) {
            structure::TableRow row;
            row.is_header = r == 0;
            const float y = top - float(r + 1) * kRowHeight;
            for (int c = 0; c < kCols; ++c) {
                const std::string text = r == 0 ? fmt::format("Column {}", c)
                                                : fmt::format("{}.{:02}", r * 7 + c, (r + c) % 100);
                TextSpan s = word(text, kLeft + float(c) * kColWidth + 4, y + 3, 10);
                structure::TableCell cell;
                cell.text = text;
                cell.spans = {s};
                cell.bbox =
                    structure::TableRect{kLeft + float(c) * kColWidth, y, kColWidth, kRowHeight};
                row.cells.push_back(std::move(cell));
                p.spans.push_back(std::move(s));
            }
            t.rows.push_back(std::move(row));
        }
        p.tables.push_back(std::move(t));
        return p;
    }();
    return page;
}

pipeline::TextPipeline page_pipeline() {
    return pipeline::TextPipeline(pipeline::reading_order::create_reading_order_strategy(
        pipeline::ReadingOrderKind::StructureTree));
}

void run_pipeline(benchmark::State& state, const Page& page) {
    const pipeline::TextPipeline pipeline = page_pipeline();
    for (auto _ : state) {
        auto out = pipeline.process(page.spans, {});
        if (!out) state.SkipWithError("ordering failed");
        benchmark::DoNotOptimize(out->data());
    }
    state.counters["spans"] = double(page.spans.size());
}

void run_converter(benchmark::State& state, const Page& page) {
    auto ordered = page_pipeline().process(page.spans, {});
    if (!ordered) {
        state.SkipWithError("ordering failed");
        return;
    }
    const pipeline::converters::MarkdownConverter converter;
    const pipeline::MarkdownOptions options;
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string md = converter.convert(*ordered, page.tables, options);
        bytes = md.size();
        benchmark::DoNotOptimize(md.data());
    }
    state.counters["spans"] = double(page.spans.size());
    state.counters["markdown_bytes"] = double(bytes);
}

void BM_DensePage_Markdown(benchmark::State& state) {
    run_converter(state, dense_page());
}
BENCHMARK(BM_DensePage_Markdown)->Unit(benchmark::kMicrosecond);

void BM_DensePage_TextPipeline(benchmark::State& state) {
    run_pipeline(state, dense_page());
}
BENCHMARK(BM_DensePage_TextPipeline)->Unit(benchmark::kMicrosecond);

void BM_TablePage_Markdown(benchmark::State& state) {
    run_converter(state, table_page());
}
BENCHMARK(BM_TablePage_Markdown)->Unit(benchmark::kMicrosecond);

void BM_TablePage_TextPipeline(benchmark::State& state) {
    run_pipeline(state, table_page());
}
BENCHMARK(BM_TablePage_TextPipeline)->Unit(benchmark::kMicrosecond);

} // namespace
