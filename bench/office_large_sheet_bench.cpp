// A workbook with one large sheet, written as HTML and as IR JSON at two sizes (20,000 and
// 200,000 cells), two ways: through the whole IR (to_ir, then the writer) and as the facade does,
// writing each row as it is produced. Besides the time, each case reports the memory the output
// took beyond what the opened document holds, measured in a forked child (its peak resident
// size less that of a child that does nothing), and the size of the text: written row by row,
// the memory follows the output alone; through the whole IR it holds the tree as well.
//   build/…/bench_office_large_sheet_bench
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <fmt/format.h>

#include "core/text_buffer.hpp"
#include "core/zip.hpp"
#include "ir_html.hpp"
#include "ir_json.hpp"
#include "lib/document.hpp"

namespace {

using namespace office_kiln;

// A workbook of `rows` rows of ten cells: numbers, inline texts and shared strings.
std::vector<uint8_t> workbook(int rows) {
    std::string data;
    data.reserve(static_cast<size_t>(rows) * 400);
    for (int r = 1; r <= rows; ++r) {
        data += fmt::format(R"(<row r="{}">)", r);
        for (int c = 0; c < 10; ++c) {
            const char col = static_cast<char>('A' + c);
            if (c % 3 == 0)
                data += fmt::format(R"(<c r="{}{}"><v>{}</v></c>)", col, r, r * 10 + c);
            else if (c % 3 == 1)
                data += fmt::format(R"(<c r="{}{}" t="s"><v>{}</v></c>)", col, r, r % 50);
            else
                data += fmt::format(R"(<c r="{}{}" t="inlineStr"><is><t>cell {}</t></is></c>)", col,
                                    r, r * 10 + c);
        }
        data += "</row>";
    }
    std::string strings = "<sst>";
    for (int i = 0; i < 50; ++i) strings += fmt::format("<si><t>shared text {}</t></si>", i);
    strings += "</sst>";
    constexpr std::string_view ns =
        R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
    auto zip = core::ZipWriter::create().value();
    (void)zip.add_entry("xl/workbook.xml",
                        fmt::format(R"(<workbook {}><sheets><sheet name="Big" sheetId="1" )"
                                    R"(r:id="rId1"/></sheets></workbook>)",
                                    ns));
    (void)zip.add_entry(
        "xl/_rels/workbook.xml.rels",
        std::string_view(
            R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
            R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"));
    (void)zip.add_entry("xl/sharedStrings.xml", strings);
    (void)zip.add_entry(
        "xl/worksheets/sheet1.xml",
        fmt::format("<worksheet {}><sheetData>{}</sheetData></worksheet>", ns, data));
    return zip.finish().value();
}

const Document& document(int rows) {
    static std::map<int, Document> docs;
    auto it = docs.find(rows);
    if (it == docs.end())
        it = docs.emplace(rows, open_document_bytes(workbook(rows), DocumentFormat::Xlsx).value())
                 .first;
    return it->second;
}

enum class Form { Html, Json };
enum class Way { WholeIr, RowByRow };

size_t write_output(const Document& doc, Form form, Way way) {
    if (way == Way::WholeIr) {
        const std::string out =
            form == Form::Json ? ir_to_json(doc.to_ir()) : ir_to_html(doc.to_ir());
        benchmark::DoNotOptimize(out.data());
        return out.size();
    }
    core::TextBuffer out;
    if (form == Form::Json)
        doc.write_ir_json(out);
    else
        doc.write_html(out);
    char* text = out.release_c_string();
    const size_t size = std::strlen(text);
    std::free(text);
    return size;
}

// The memory is measured in a fresh process (this program run again with KILN_LARGE_SHEET set
// to "rows form way"), so that nothing the benchmark process freed earlier hides it: its peak
// resident size after opening the workbook, and after also writing it.
constexpr const char* kChildVariable = "KILN_LARGE_SHEET";

long child_peak(int rows, int form, int way) {
    const std::string value = fmt::format("{} {} {}", rows, form, way);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv(kChildVariable, value.c_str(), 1);
        execl("/proc/self/exe", "bench", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage use{};
    if (pid < 0 || wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return 0;
    return use.ru_maxrss * 1024L;
}

// In the measuring process: opens the workbook, writes it when asked, and ends.
[[maybe_unused]] const bool kChild = [] {
    const char* job = std::getenv(kChildVariable);
    if (!job) return false;
    int rows = 0, form = 0, way = 0;
    if (std::sscanf(job, "%d %d %d", &rows, &form, &way) != 3) _exit(2);
    const Document& doc = document(rows);
    if (form >= 0) write_output(doc, static_cast<Form>(form), static_cast<Way>(way));
    _exit(0);
}();

void BM_LargeSheet(benchmark::State& state, Form form, Way way) {
    const int rows = static_cast<int>(state.range(0));
    const Document& doc = document(rows);
    size_t bytes = 0;
    for (auto _ : state) bytes = write_output(doc, form, way);
    const long idle = child_peak(rows, -1, 0);
    const long busy = child_peak(rows, static_cast<int>(form), static_cast<int>(way));
    state.counters["cells"] = rows * 10.0;
    state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["extra_memory_MB"] = static_cast<double>(busy - idle) / 1e6;
}

} // namespace

BENCHMARK_CAPTURE(BM_LargeSheet, html_whole_ir, Form::Html, Way::WholeIr)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LargeSheet, html_row_by_row, Form::Html, Way::RowByRow)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LargeSheet, json_whole_ir, Form::Json, Way::WholeIr)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LargeSheet, json_row_by_row, Form::Json, Way::RowByRow)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);
