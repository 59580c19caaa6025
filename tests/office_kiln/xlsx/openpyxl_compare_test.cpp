// Cell values against openpyxl (data_only=True) on a workbook that openpyxl writes, on the
// small fixtures of other producers and on the xlsx files of the sample corpus.
#include <cmath>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/corpus.hpp"
#include "support/tools.hpp"
#include "xlsx_package.hpp"

using namespace office_kiln::xlsx;
namespace fs = std::filesystem;

namespace {

// One interpreter serves both the availability check and the script, so a successful import there
// holds for the runs that follow.
const std::string kPython = "/usr/bin/python3";

bool have_openpyxl() {
    // The static makes the import check run once per process. The tests skip when it fails,
    // because openpyxl is an optional tool.
    static const bool ok = kiln_test::run_command(kPython + " -c 'import openpyxl'").status == 0;
    return ok;
}

fs::path script() {
    // The build must define KILN_SOURCE_DIR; the script is then found whatever the working
    // directory is.
    return fs::path(KILN_SOURCE_DIR) / "tests/support/openpyxl_cells.py";
}

// openpyxl's view of the files: path -> sheet -> cells.
nlohmann::json dump(const std::vector<fs::path>& files) {
    std::string cmd = fmt::format("{} {} dump", kPython, kiln_test::shell_quote(script().string()));
    // All files go into one command, which saves an interpreter start per file; quoting keeps
    // paths with spaces whole.
    for (const auto& f : files) {
        cmd.push_back(' ');
        cmd += kiln_test::shell_quote(f.string());
    }
    auto r = kiln_test::run_command(cmd);
    // A failed run is recorded without stopping, since a fatal assertion cannot be used in a
    // function that returns a value.
    EXPECT_EQ(r.status, 0) << cmd;
    // With exceptions off, output that is not JSON gives a discarded value instead of a throw.
    return nlohmann::json::parse(r.output, nullptr, false);
}

std::string show(const nlohmann::json& v) {
    return v.dump();
}

// Every difference between openpyxl's values and ours for one file.
std::vector<std::string> differences(const fs::path& file, const nlohmann::json& ref) {
    std::vector<std::string> out;
    auto doc = kiln_test::open_xlsx(kiln_test::read_file(file));
    // A failure of either reader is returned as a difference, so the caller has one list to check.
    if (!doc) return {"our reader failed: " + doc.error().message()};
    if (ref.contains("error")) return {"openpyxl failed: " + ref["error"].get<std::string>()};
    std::map<std::string, const Worksheet*> ours;
    // The pointers lead into doc, which stays alive until the function returns. Should two sheets
    // share a name, emplace keeps the first.
    for (const auto& ws : doc->worksheets) ours.emplace(ws.name, &ws);
    for (const auto& [sheet, cells] : ref["sheets"].items()) {
        auto it = ours.find(sheet);
        if (it == ours.end()) {
            out.push_back("sheet missing: " + sheet);
            continue;
        }
        // Values are kept twice: by position, where a later cell replaces an earlier one at the
        // same place, and in reading order, where nothing is lost.
        std::map<std::pair<int64_t, int64_t>, nlohmann::json> mine;
        std::vector<nlohmann::json> in_order;
        size_t at_origin = 0;
        for (const auto& row : it->second->rows())
            for (const auto& c : row.cells) {
                nlohmann::json v;
                switch (c.value.kind) {
                // The continue statements in this switch move on to the next cell, so a cell
                // without a value enters neither collection nor the count at A1.
                case CellValue::Kind::Empty: continue;
                // A list of a string and a plain value becomes a JSON array, the same kind and
                // value pair that the script's cells carry.
                case CellValue::Kind::Number: v = {"n", c.value.number}; break;
                case CellValue::Kind::Text:
                    if (c.value.text.empty()) continue; // a formula without a cached value
                    v = {"s", c.value.text};
                    break;
                case CellValue::Kind::SharedString:
                    // An index past the shared string table is treated as no value, which also
                    // guards the lookup below.
                    if (c.value.shared_string >= doc->shared_strings.size()) continue;
                    v = {"s", doc->shared_strings[c.value.shared_string].text};
                    break;
                case CellValue::Kind::Bool: v = {"b", c.value.boolean}; break;
                case CellValue::Kind::Error: v = {"e", c.value.text}; break;
                }
                at_origin += c.row == 0 && c.col == 0;
                in_order.push_back(v);
                // Our rows and columns count from zero and openpyxl's from one: row 2, column 0
                // here is R3C1 there.
                mine[{int64_t(c.row) + 1, int64_t(c.col) + 1}] = v;
            }
        if (at_origin > 1) {
            // Cells written without references all sit at A1 here, while openpyxl numbers them
            // one after the other: compare the values in order instead.
            std::vector<nlohmann::json> theirs;
            // A reference cell holds row, column, kind and value; dropping the first two leaves
            // pairs comparable with ours.
            for (const auto& cell : cells) theirs.push_back({cell[2], cell[3]});
            if (theirs != nlohmann::json(in_order))
                out.push_back(sheet + ": values in order differ: openpyxl " +
                              nlohmann::json(theirs).dump() + ", ours " +
                              nlohmann::json(in_order).dump());
            continue;
        }
        for (const auto& cell : cells) {
            const std::pair<int64_t, int64_t> at{cell[0].get<int64_t>(), cell[1].get<int64_t>()};
            const std::string where = fmt::format("{}!R{}C{}", sheet, at.first, at.second);
            auto m = mine.find(at);
            if (m == mine.end()) {
                out.push_back(where + ": openpyxl has " + show(cell) + ", we have nothing");
                continue;
            }
            const std::string kind = cell[2].get<std::string>();
            const nlohmann::json& want = cell[3];
            const nlohmann::json& got = m->second;
            bool same = false;
            // Dates are compared as serial day numbers within 1e-6 of a day, about 0.09 seconds,
            // while plain numbers must be equal. The kind is tested first because reading a string
            // as a double would throw.
            if (kind == "d" || kind == "n")
                same = got[0] == "n" && std::fabs(got[1].get<double>() - want.get<double>()) <=
                                            (kind == "d" ? 1e-6 : 0.0);
            else
                same = got[0] == kind && got[1] == want;
            if (!same) out.push_back(where + ": openpyxl " + show(cell) + ", ours " + show(got));
            // The cell is removed whether or not it matched, so what remains in the map is exactly
            // what openpyxl does not have, and no mismatch is reported twice.
            mine.erase(m);
        }
        for (const auto& [at, v] : mine)
            out.push_back(fmt::format("{}!R{}C{}: we have {}, openpyxl nothing", sheet, at.first,
                                      at.second, show(v)));
    }
    return out;
}

TEST(XlsxAgainstOpenpyxl, WorkbookWrittenByOpenpyxl) {
    if (!have_openpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
    kiln_test::TempDir dir;
    const fs::path file = dir / "made.xlsx";
    // The script must have written the workbook before anything below can read it; the temporary
    // directory has to live as long as the file is used.
    ASSERT_EQ(kiln_test::run_command(fmt::format("{} {} make {}", kPython,
                                                 kiln_test::shell_quote(script().string()),
                                                 kiln_test::shell_quote(file.string())))
                  .status,
              0);
    const nlohmann::json ref = dump({file});
    // The reference is keyed by the path string exactly as it was passed to dump.
    EXPECT_EQ(differences(file, ref[file.string()]), std::vector<std::string>{});

    auto doc = kiln_test::open_xlsx(kiln_test::read_file(file));
    ASSERT_TRUE(doc);
    // Fatal, because the checks below index the sheets up to 3.
    ASSERT_EQ(doc->worksheets.size(), 4u);
    // The sheet's text holds each value as its number format shows it, one per line, whereas the
    // comparison above covers the stored values.
    EXPECT_EQ(*doc->sheet_text(1),
              "2025-01-01\n2025-01-01 13:30:00\n1,234,567.89\n12.3%\n-1,234.50$\n1.23E4\n"
              "12:00 PM\n7\n2.5");
    EXPECT_EQ(doc->workbook.sheets[2].state, SheetState::Hidden);
    const Worksheet& far = doc->worksheets[3];
    EXPECT_EQ(far.merged_ranges(), std::vector<std::string>{"A2:C3"});
    ASSERT_EQ(far.hyperlinks().size(), 1u);
    EXPECT_EQ(far.hyperlinks()[0].target.text, "https://example.com/");
    ASSERT_TRUE(far.page_setup());
    EXPECT_TRUE(far.page_setup()->landscape);
    // A4 is 210 mm wide, which is 11906 twips at 1440 to the inch.
    EXPECT_EQ(far.page_setup()->paper_width_twips, 11906u);
}

TEST(XlsxAgainstOpenpyxl, OtherProducersAndTheSampleCorpus) {
    if (!have_openpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
    std::vector<fs::path> files = {fs::path(KILN_SOURCE_DIR) / "tests/fixtures/office/exceljs.xlsx",
                                   fs::path(KILN_SOURCE_DIR) /
                                       "tests/fixtures/office/openpyxl.xlsx"};
    // The two fixtures are in the list already, so the test has work to do even if the corpus
    // yields no files.
    for (auto& f : kiln_test::corpus_files("office", {".xlsx"})) files.push_back(f);
    const nlohmann::json ref = dump(files);
    // Stops here when the script's output could not be parsed, before the loop looks up files in
    // it.
    ASSERT_TRUE(ref.is_object());
    for (const auto& f : files) {
        auto diffs = differences(f, ref[f.string()]);
        // The failure message carries just the first difference; setting this variable prints the
        // full list.
        if (std::getenv("KILN_XLSX_SHOW_DIFFS"))
            for (const auto& d : diffs) std::printf("%s: %s\n", f.filename().c_str(), d.c_str());
        // The streamed message is evaluated only when the check fails, so front is not called on
        // an empty list.
        EXPECT_TRUE(diffs.empty())
            << f << ": " << diffs.size() << " differences, first: " << diffs.front();
    }
}

} // namespace
