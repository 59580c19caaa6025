// A spreadsheet's sheet with many charts laid out to PDF: a column of `rows` numbered rows and a
// chart every 40 rows, each 36 rows tall and starting 30 rows into its stretch, so that most of
// them cross a page's foot and start the next page. Two sizes (10,000 rows and 250 charts,
// 40,000 rows and 1,000 charts) show whether the page plan stays linear in rows plus charts as
// a hostile file piles up charts; a plan that started over at every chart's page break grows
// with rows times charts instead. The IR is built here; the time is the layout and the writing
// of the PDF into memory.
//   build/…/bench_sheet_chart_pages_bench
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "converters/office/office_to_pdf.hpp"
#include "ir.hpp"
#include "writer/output_sink.hpp"

namespace {

using namespace pdf_kiln;
namespace oi = office_kiln;

constexpr int kRowsPerChart = 40;
constexpr int64_t kEmuPerRow = 15 * 12700; // 15-point rows

oi::DocumentIR sheet_with_charts(int rows) {
    oi::IrTable table;
    table.rows.reserve(size_t(rows));
    for (int r = 0; r < rows; ++r) {
        oi::IrTableRow row;
        row.height_twips = 300;
        oi::IrTableCell cell;
        oi::IrParagraph p;
        p.content.push_back(oi::inline_text(oi::TextRun::plain(std::to_string(r + 1))));
        cell.content.push_back(oi::make_element(std::move(p)));
        row.cells.push_back(std::move(cell));
        table.rows.push_back(std::move(row));
    }
    table.sheet_print = oi::SheetPrint{};
    table.sheet_print->default_row_twips = 300;
    oi::IrSection section;
    section.elements.push_back(oi::make_element(std::move(table)));
    oi::core::Chart bars;
    bars.kind = oi::core::ChartKind::Bar;
    bars.title = "Load";
    oi::core::ChartSeries series;
    series.name = "S";
    series.values = {3.0, 7.0, 5.0};
    bars.series.push_back(std::move(series));
    const std::shared_ptr<const oi::core::Chart> chart =
        std::make_shared<const oi::core::Chart>(std::move(bars));
    for (int k = 0; k < rows / kRowsPerChart; ++k) {
        oi::IrImage image;
        image.chart = chart;
        oi::IrTextBox box;
        box.x_emu = 0;
        box.y_emu = (int64_t{k} * kRowsPerChart + 30) * kEmuPerRow;
        box.width_emu = uint64_t{288} * 12700;
        box.height_emu = uint64_t{36} * kEmuPerRow;
        box.content.push_back(oi::make_element(std::move(image)));
        section.elements.push_back(oi::make_element(std::move(box)));
    }
    oi::DocumentIR ir;
    ir.metadata.format = oi::DocumentFormat::Xlsx;
    ir.sections.push_back(std::move(section));
    return ir;
}

// Lays the workbook out as PDF once a round; the size of the last PDF, 0 when one failed.
size_t lay_out_each_round(benchmark::State& state, const oi::DocumentIR& ir) {
    size_t bytes = 0;
    for (auto _ : state) {
        writer::ByteCursor sink;
        auto ok = converters::layout_office_document(ir, oi::DocumentFormat::Xlsx,
                                                     converters::OfficePdfOptions{}, {}, sink);
        if (!ok) {
            state.SkipWithError(ok.error().message().c_str());
            break;
        }
        bytes = sink.take_bytes().size();
    }
    return bytes;
}

void BM_SheetChartPages(benchmark::State& state) {
    const oi::DocumentIR ir = sheet_with_charts(int(state.range(0)));
    const size_t bytes = lay_out_each_round(state, ir);
    state.counters["charts"] = double(state.range(0) / kRowsPerChart);
    state.counters["pdf_bytes"] = double(bytes);
}
BENCHMARK(BM_SheetChartPages)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

// One chart 2^k EMU down a sheet of 100 rows and as tall, put in the IR as a hostile file could
// name it: k = 31 and k = 62 should cost the same, the rows a chart adds past the cells being
// capped, where planning every row down to it grows with the distance.
void BM_SheetChartFarDown(benchmark::State& state) {
    oi::DocumentIR ir = sheet_with_charts(100);
    auto& elements = ir.sections.front().elements;
    elements.erase(elements.begin() + 2, elements.end()); // the table and one chart
    oi::IrTextBox* box = elements[1].get<oi::IrTextBox>();
    const int64_t far = int64_t{1} << state.range(0);
    box->y_emu = far;
    box->height_emu = uint64_t(far);
    const size_t bytes = lay_out_each_round(state, ir);
    state.counters["pdf_bytes"] = double(bytes);
}
BENCHMARK(BM_SheetChartFarDown)->Arg(31)->Arg(62)->Unit(benchmark::kMillisecond);

} // namespace
