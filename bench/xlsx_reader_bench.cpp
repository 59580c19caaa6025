// Reading a workbook of one million cells (a 50 MB worksheet part of numbers, dates, shared and
// inline strings, formulas and booleans): the package read alone, and the read followed by the
// display text of every cell.
//   KILN_XLSX_OUT=path  also writes the generated workbook there, so other readers (openpyxl in
//                       read-only mode) can be timed on the same file;
//   KILN_XLSX_IN=path   reads that file instead of generating one, once per benchmark, so the
//                       whole process can be timed against another reader's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/zip.hpp"
#include "xlsx/document.hpp"

namespace {

using office_kiln::core::ZipArchive;
using office_kiln::xlsx::XlsxDocument;

// The product is the million cells. The dimension "A1:J100000", the row spans "1:10" and the
// shared string count of 200000 are written out as literals below, so they must be changed along
// with these two.
constexpr unsigned kRows = 100'000;
constexpr unsigned kCols = 10;

// Turns a zero-based column into its letters. There is no zero digit, hence the increment first
// and the c - 1 in each step: 0 gives A and 25 gives Z, while 26 becomes 27, yields A, leaves 1,
// yields A again and so gives AA.
std::string column_name(unsigned c) {
    std::string s;
    for (++c; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
    return s;
}

// The function shares its name with the class, so the class has to be written with its full
// namespace here. Failure aborts, because no benchmark state is at hand to report it to.
office_kiln::core::ZipWriter ZipWriter() {
    auto w = office_kiln::core::ZipWriter::create();
    if (!w) std::abort();
    return std::move(*w);
}

// Writes the parts as text and zips them. Every value follows from the row and column alone, so
// each run produces the same cells. Any ZIP failure aborts.
std::vector<uint8_t> make_workbook() {
    std::string sheet =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        "\n"
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
        R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
        R"(<dimension ref="A1:J100000"/><sheetData>)";
    // 56 MiB is reserved up front so that appending a million cells does not keep reallocating and
    // copying a string of some 50 MB.
    sheet.reserve(56u << 20);
    for (unsigned row = 1; row <= kRows; ++row) {
        fmt::format_to(std::back_inserter(sheet), R"(<row r="{}" spans="1:10">)", row);
        for (unsigned c = 0; c < kCols; ++c) {
            const std::string ref = column_name(c) + std::to_string(row);
            auto out = std::back_inserter(sheet);
            switch (c) {
            case 0:
                // Style 1 selects the second cellXfs entry, whose format 14 is a built-in date, so
                // the number is a date serial. Row 1 holds 40001, and the values stay between
                // 40000 and 48999.
                fmt::format_to(out, R"(<c r="{}" s="1"><v>{}</v></c>)", ref, 40000 + row % 9000);
                break;
            case 1:
            case 7:
                // The value is an index into the shared strings, and the modulus keeps it within
                // the 1,000 entries written below. Row 1 uses entry 8 in column B and 14 in column
                // H.
                fmt::format_to(out, R"(<c r="{}" t="s"><v>{}</v></c>)", ref, (row * 7 + c) % 1000);
                break;
            case 2:
                // The fraction is padded to five digits to keep its leading zeros: row 13 gives 13
                // * 7919 % 100000 = 2947, written as 13.02947. The largest product, 791,900,000,
                // still fits in an unsigned int.
                fmt::format_to(out, R"(<c r="{}" s="0"><v>{}.{:05}</v></c>)", ref, row,
                               row * 7919 % 100000);
                break;
            case 3:
                // The escaped ampersand makes the reader decode an entity in each of these
                // strings, which are stored in the cell rather than in the shared table.
                fmt::format_to(
                    out,
                    R"(<c r="{}" t="inlineStr"><is><t>Tom &amp; Jerry went to market {}</t></is></c>)",
                    ref, row);
                break;
            case 4:
                fmt::format_to(out, R"(<c r="{}" s="0"><f>C{}*2</f><v>{}</v></c>)", ref, row,
                               row * 2);
                break;
            case 5:
                fmt::format_to(out, R"(<c r="{}" s="0" t="b"><v>{}</v></c>)", ref, row % 2);
                break;
            case 6:
                // Style 2 selects the "#,##0.00" format, so row 1 stores 1000.5 and its format
                // calls for 1,000.50.
                fmt::format_to(out, R"(<c r="{}" s="2"><v>{}.5</v></c>)", ref, row * 1000);
                break;
            default:
                // Reached by columns 8 and 9 only. The type "n" is spelled out here, while the
                // other numeric columns leave it to the default.
                fmt::format_to(out, R"(<c r="{}" s="0" t="n"><v>{}</v></c>)", ref, row * 31 + c);
                break;
            }
        }
        sheet += "</row>";
    }
    sheet +=
        R"(</sheetData><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/></worksheet>)";

    // The count of 200000 is the number of references, two columns of 100,000 rows each;
    // uniqueCount is the number of entries the loop adds.
    std::string strings =
        R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="200000" uniqueCount="1000">)";
    for (unsigned i = 0; i < 1000; ++i)
        fmt::format_to(std::back_inserter(strings), "<si><t>Label number {}</t></si>", i);
    strings += "</sst>";

    auto zip = ZipWriter();
    auto add = [&](std::string_view name, std::string_view data) {
        if (!zip.add_entry(name, data)) std::abort();
    };
    add("[Content_Types].xml",
        R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>)");
    add("_rels/.rels",
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)");
    add("xl/workbook.xml",
        R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>)");
    // The ids tie the parts together: rId1 is the one the sheet element in workbook.xml names.
    // Targets are relative to the xl folder.
    add("xl/_rels/workbook.xml.rels",
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)");
    // A cell's s attribute is a position in cellXfs, not a format id, so reordering these three
    // entries would change how the cells above are shown.
    add("xl/styles.xml",
        R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="1"><numFmt numFmtId="164" formatCode="#,##0.00"/></numFmts><fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts><fills count="1"><fill><patternFill patternType="none"/></fill></fills><borders count="1"><border/></borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs><cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/><xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs></styleSheet>)");
    add("xl/sharedStrings.xml", strings);
    add("xl/worksheets/sheet1.xml", sheet);
    auto bytes = zip.finish();
    if (!bytes) std::abort();
    return std::move(*bytes);
}

// Built on first use and kept for the life of the process, so both benchmarks read the same bytes.
// An input path takes precedence; KILN_XLSX_OUT is looked at only when the workbook is generated.
const std::vector<uint8_t>& workbook() {
    static const std::vector<uint8_t> bytes = [] {
        if (const char* in = std::getenv("KILN_XLSX_IN")) {
            std::ifstream f(in, std::ios::binary);
            return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
        }
        std::vector<uint8_t> b = make_workbook();
        if (const char* out = std::getenv("KILN_XLSX_OUT"))
            std::ofstream(out, std::ios::binary)
                .write(reinterpret_cast<const char*>(b.data()),
                       static_cast<std::streamsize>(b.size()));
        return b;
    }();
    return bytes;
}

// Opens the archive anew and moves it into the document, so each call covers both the ZIP step and
// the parse, starting from the same bytes in memory.
XlsxDocument read(benchmark::State& state) {
    auto archive = ZipArchive::from_bytes(workbook());
    if (!archive) state.SkipWithError("not a ZIP archive");
    auto doc = XlsxDocument::from_archive(std::move(*archive));
    if (!doc) state.SkipWithError(doc.error().message().c_str());
    return std::move(*doc);
}

// Adds up the cells held in the rows of every sheet, which comes to 1,000,000 for the generated
// workbook. It runs inside the timed loop.
int64_t count_cells(const XlsxDocument& doc) {
    int64_t n = 0;
    for (const auto& ws : doc.worksheets)
        for (const auto& row : ws.rows()) n += static_cast<int64_t>(row.cells.size());
    return n;
}

void BM_XlsxRead1MCells(benchmark::State& state) {
    // Called for its side effect: the bytes are generated or loaded before the timer starts.
    // Without it the first iteration would be charged for that work.
    workbook();
    int64_t cells = 0;
    for (auto _ : state) {
        XlsxDocument doc = read(state);
        cells += count_cells(doc);
        benchmark::DoNotOptimize(doc.worksheets.data());
    }
    state.SetItemsProcessed(cells);
    // The total covers all iterations, so it is divided back to the cells of one read.
    state.counters["cells"] = static_cast<double>(cells) / static_cast<double>(state.iterations());
}

void BM_XlsxReadAndDisplay1MCells(benchmark::State& state) {
    workbook();
    int64_t cells = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        XlsxDocument doc = read(state);
        // Looked up once per document and passed to every cell, so the cost is not repeated a
        // million times.
        const auto dates = doc.date_style_indices();
        std::string text;
        for (const auto& ws : doc.worksheets)
            for (const auto& row : ws.rows())
                for (const auto& cell : row.cells) {
                    // One string is reused for all cells. Clearing it leaves text.size() counting
                    // this cell alone, and the running sum gives the text a use that the optimizer
                    // cannot drop.
                    text.clear();
                    doc.write_cell_text(cell, text, dates);
                    bytes += text.size();
                    ++cells;
                }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(cells);
}

// With a file given, each benchmark runs once, so a whole process does one read.
const int kRegistered = [] {
    const bool once = std::getenv("KILN_XLSX_IN") != nullptr;
    for (auto [name, fn] :
         {std::pair{"BM_XlsxRead1MCells", &BM_XlsxRead1MCells},
          std::pair{"BM_XlsxReadAndDisplay1MCells", &BM_XlsxReadAndDisplay1MCells}}) {
        // Registered from a static initializer, before main runs the benchmarks, because the
        // settings depend on an environment variable read at run time. A fixed iteration count and
        // a minimum time exclude each other in the library, so only one is set.
        auto* b = benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond);
        if (once)
            b->Iterations(1);
        else
            b->MinTime(3.0);
    }
    return 0;
}();

} // namespace
