// Workbooks written by XlsxWriter, checked by independent readers: unzip and xmllint for the
// archive and every XML part, openpyxl for sheet names, values, merges, widths, fonts, fills,
// number formats and page set-up, and LibreOffice for the values (CSV, one sheet at a time) and
// the pictures (its PDF read back with pdfimages). LibreOffice starts once for the whole set.
// Each check skips when its tool is missing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <sstream>

#include "core/xml/writer.hpp"
#include "support/image_files.hpp"
#include "support/package_parts.hpp"
#include "support/tools.hpp"
#include "xlsx/write_parts.hpp"

using namespace office_kiln;
using namespace office_kiln::xlsx;
using kiln_test::run_command;
using kiln_test::shell_quote;

namespace {

// Both the import probe and the reader script run under this one interpreter, so a successful
// probe speaks for the Python that later does the reading.
const std::string kPython = "/usr/bin/python3";

// The six distances are all different on purpose: if the writer swapped two of them, say header
// and footer, the openpyxl comparison would notice. Width and height are passed as for an upright
// sheet even when landscape is true.
PageSetup page(uint32_t w, uint32_t h, bool landscape) {
    PageSetup p;
    p.width_twips = w;
    p.height_twips = h;
    p.landscape = landscape;
    p.margin_left_twips = 1080;
    p.margin_right_twips = 720;
    p.margin_top_twips = 1440;
    p.margin_bottom_twips = 360;
    p.header_distance_twips = 500;
    p.footer_distance_twips = 400;
    return p;
}

// Builds a CellStyle in a single expression. The callback gets the style by reference and changes
// just the fields a sample is about, leaving the others at their defaults.
CellStyle style(auto&& set) {
    CellStyle s;
    set(s);
    return s;
}

// Fills three bytes per pixel with a repeatable pattern, so the pictures are neither blank nor
// random. Byte 7, for instance, is 7 * 37 % 251 = 8. The size is multiplied as int before the
// cast, so keep the dimensions small.
std::vector<uint8_t> rgb_pixels(int w, int h) {
    std::vector<uint8_t> px(size_t(w * h * 3));
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 37 % 251);
    return px;
}

XlsxWriter values_workbook() {
    XlsxWriter w;
    // This reference is not used again once the next sheet has been added, so nothing here relies
    // on it surviving growth of the sheet list.
    SheetWriter& t = w.add_sheet("Values");
    // Rows and columns count from 0, so the formulas' A2 and B2 are the 3 and -2.5 of row 1,
    // giving 6 and 0.5. The bell string needs its explicit length of 15, as a plain literal would
    // end at the embedded nul. The LibreOffice test repeats these values literally, so a change
    // here must be made there too.
    t.set_cell(0, 0, CellData::text("Tom & Jerry <3>"))
        .set_cell(0, 1, CellData::text("  padded  "))
        .set_cell(0, 2, CellData::text("caf\xC3\xA9 \xE2\x82\xAC"))
        .set_cell(0, 3, CellData::text(std::string("bell\x07 and nul\0!", 15)))
        .set_cell(1, 0, CellData::number(3))
        .set_cell(1, 1, CellData::number(-2.5))
        .set_cell(1, 2, CellData::number(1e-7))
        .set_cell(1, 3, CellData::number(1e20))
        .set_cell(2, 0, CellData::boolean(true))
        .set_cell(2, 1, CellData::boolean(false))
        .set_cell(2, 2, CellData::number(std::nan("")))
        .set_cell(3, 0, CellData::formula("A2*2"))
        .set_cell(3, 1, CellData::formula("SUM(A2:B2)"));
    w.add_sheet("Q1/Q2"); // written as Q1_Q2
    // Relies on the new sheet being the last in the list.
    SheetWriter& q = w.sheets.back();
    q.set_cell(0, 0, CellData::text("quarter"));
    // The name differs from the first sheet's only in case, which is enough to count as a clash.
    w.add_sheet("values").set_cell(0, 0, CellData::number(7)); // Sheet3: clashes with Values
    return w;
}

XlsxWriter styles_workbook() {
    XlsxWriter w;
    SheetWriter& s = w.add_sheet("Styles");
    s.set_cell_styled(0, 0, CellData::text("bold"), style([](CellStyle& c) { c.bold = true; }));
    s.set_cell_styled(0, 1, CellData::text("italic"), style([](CellStyle& c) { c.italic = true; }));
    // Colours are six hex digits without an alpha part; the openpyxl test puts FF in front before
    // comparing.
    s.set_cell_styled(0, 2, CellData::text("big red"), style([](CellStyle& c) {
                          c.font_size = 16;
                          c.font_color = "C00000";
                          c.font_name = "Liberation Serif";
                      }));
    s.set_cell_styled(0, 3, CellData::text("filled"), style([](CellStyle& c) {
                          c.fill_color = "FFFF00";
                          c.underline = true;
                      }));
    s.set_cell_styled(1, 0, CellData::number(0.25),
                      style([](CellStyle& c) { c.number_format = BuiltinNumberFormat::Percent; }));
    s.set_cell_styled(1, 1, CellData::number(1234.5),
                      style([](CellStyle& c) { c.number_format = BuiltinNumberFormat::Decimal2; }));
    s.set_cell_styled(1, 2, CellData::number(45658),
                      style([](CellStyle& c) { c.number_format = BuiltinNumberFormat::Date; }));
    s.set_cell_styled(1, 3, CellData::text("wrapped and centred"), style([](CellStyle& c) {
                          c.wrap_text = true;
                          c.horizontal = HorizontalAlignment::Center;
                      }));
    // Column 1 is left without a width, so the file must report exactly three custom widths and
    // not one for the gap.
    s.set_column_width(0, 20).set_column_width(2, 12.5).set_column_width(3, 8.43);
    s.merges.push_back({3, 0, 2, 3});
    // The text goes into the top left cell of the merged block, the one cell of a merge whose
    // value readers show.
    s.set_cell(3, 0, CellData::text("merged"));
    s.page_setup = page(11906, 16838, true); // A4 landscape
    return w;
}

XlsxWriter pictures_workbook() {
    XlsxWriter w;
    SheetWriter& s = w.add_sheet("Pictures");
    s.set_cell(0, 0, CellData::text("pictures below"));
    // The pixel buffer must be made for the same width and height as the picture. The last two
    // arguments keep the 2:1 shape of its 16 by 8 pixels.
    s.add_image(kiln_test::make_png(16, 8, 2, 8, rgb_pixels(16, 8)), "png", 0, 400000, 1828800,
                914400);
    s.add_image(kiln_test::make_jpeg(16, 16, TJPF_RGB, rgb_pixels(16, 16)), "jpeg", 2000000, 400000,
                914400, 914400);
    // The LibreOffice test searches the PDF's text for this exact wording.
    s.text_boxes.push_back(SheetTextBox{"a text box", "Liberation Sans", "1F4E79", 0, 1500000,
                                        2000000, 300000, 12, true, false});
    s.page_setup = page(12240, 15840, true); // Letter landscape
    return w;
}

// One workbook under test. The model is kept after it has been written because the openpyxl test
// compares the file against it cell by cell. The name becomes the base name of the xlsx, JSON, CSV
// and PDF files, so it must be unique within the set.
struct Fixture {
    std::string name;
    XlsxWriter model;
    // How many image rows pdfimages must list for this workbook's PDF; 0 also verifies that no
    // picture turns up uninvited.
    size_t pictures = 0;
};

// What openpyxl reports of a workbook, as JSON.
constexpr std::string_view kReadScript = R"PY(
import json, sys, warnings
warnings.simplefilter("ignore")
import openpyxl
from openpyxl.styles.numbers import BUILTIN_FORMATS_REVERSE
wb = openpyxl.load_workbook(sys.argv[1])
out = []
for ws in wb.worksheets:
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is None:
                continue
            v = c.value
            if hasattr(v, "isoformat"):
                v = v.isoformat()
            f = c.font
            cells[c.coordinate] = {
                "value": v, "bold": bool(f.b), "italic": bool(f.i), "size": f.sz,
                "color": f.color.rgb if f.color is not None and isinstance(f.color.rgb, str) else None,
                "underline": f.u,
                "fill": c.fill.fgColor.rgb if c.fill.fill_type == "solid" else None,
                "format": BUILTIN_FORMATS_REVERSE.get(c.number_format, -1),
                "wrap": bool(c.alignment.wrap_text), "horizontal": c.alignment.horizontal,
            }
    widths = {k: d.width for k, d in ws.column_dimensions.items() if d.customWidth}
    m = ws.page_margins
    out.append({
        "title": ws.title, "cells": cells,
        "merged": sorted(str(r) for r in ws.merged_cells.ranges),
        "widths": widths,
        "margins": [m.left, m.right, m.top, m.bottom, m.header, m.footer],
        "orientation": ws.page_setup.orientation,
        "paper": [ws.page_setup.paperWidth, ws.page_setup.paperHeight],
    })
json.dump(out, open(sys.argv[2], "w"))
)PY";

// The workbooks and LibreOffice's output are made once and shared by the tests through static
// members. Tests may add files of their own to the directory but must leave the fixtures as they
// are, so that they can run in any order.
class XlsxWriterPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<kiln_test::TempDir>();
        fixtures_ = std::make_unique<std::vector<Fixture>>();
        fixtures_->push_back({"values", values_workbook(), 0});
        fixtures_->push_back({"styles", styles_workbook(), 0});
        fixtures_->push_back({"pictures", pictures_workbook(), 2});
        // The files are written before LibreOffice is looked for, since the unzip and openpyxl
        // tests need them even where it is missing.
        for (const auto& f : *fixtures_) {
            auto bytes = f.model.write_to();
            ASSERT_TRUE(bytes.has_value());
            kiln_test::write_file(path(f), std::string(bytes->begin(), bytes->end()));
        }
        // Leaves lo_status_ at -1, which does no harm because the LibreOffice test skips on the
        // same condition.
        if (!kiln_test::have_tool("soffice")) return;
        // One LibreOffice run per output kind, with a profile of its own so that it neither
        // waits for nor hands over to another instance.
        const std::string lo = "timeout 600 soffice -env:UserInstallation=file://" +
                               dir_->file("lo-profile") + " --headless --norestore ";
        std::string pdf = lo + "--convert-to pdf --outdir " + shell_quote(dir_->file("pdf"));
        // All workbooks go on one command line, so the start-up cost is paid once per output kind.
        // Each PDF takes the base name of its workbook, such as pdf/values.pdf.
        for (const auto& f : *fixtures_) pdf += " " + shell_quote(path(f));
        lo_status_ = run_command(pdf).status;
        // CSV of every sheet: sheet number -1 writes one file per sheet, "{name}-{sheet}.csv".
        std::string csv = lo + "--convert-to " +
                          shell_quote("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,"
                                      "false,false,false,-1") +
                          " --outdir " + shell_quote(dir_->file("csv"));
        for (const auto& f : *fixtures_) csv += " " + shell_quote(path(f));
        // Keeps the larger status so that a good second run can't hide a failed first one: 1
        // followed by 0 stays 1.
        lo_status_ = std::max(lo_status_, run_command(csv).status);
    }
    static void TearDownTestSuite() {
        fixtures_.reset();
        dir_.reset();
    }

    // Valid only between suite set-up and tear-down, as it dereferences dir_.
    static std::string path(const Fixture& f) { return dir_->file(f.name + ".xlsx"); }

    static std::unique_ptr<kiln_test::TempDir> dir_;
    static std::unique_ptr<std::vector<Fixture>> fixtures_;
    // -1 until LibreOffice has run, then 0 if both conversions succeeded.
    static int lo_status_;
};

std::unique_ptr<kiln_test::TempDir> XlsxWriterPeers::dir_;
std::unique_ptr<std::vector<Fixture>> XlsxWriterPeers::fixtures_;
int XlsxWriterPeers::lo_status_ = -1;

TEST_F(XlsxWriterPeers, ArchiveAndEveryPartAreWellFormed) {
    if (!kiln_test::have_tool("unzip") || !kiln_test::have_tool("xmllint"))
        GTEST_SKIP() << "unzip or xmllint missing";
    for (const auto& f : *fixtures_) {
        // The lower bound on the returned count stops a nearly empty archive from passing just
        // because it held little to check.
        EXPECT_GE(kiln_test::expect_well_formed_archive(path(f), f.name), 5u) << f.name;
    }
}

// The value of a model cell as openpyxl gives it.
nlohmann::json expected_value(const CellData& d) {
    // XML 1.0 can't carry characters such as the bell and nul of the sample text, so the
    // expectation is the cleaned text and not the model's own string.
    if (const auto* t = std::get_if<std::string>(&d.value)) return core::xml::xml_safe_text(*t);
    // NaN and infinities have no numeric form in a cell; they are expected to come back as the
    // error text.
    if (const auto* n = std::get_if<double>(&d.value))
        return std::isfinite(*n) ? nlohmann::json(*n) : nlohmann::json("#NUM!");
    if (const auto* b = std::get_if<bool>(&d.value)) return *b;
    // openpyxl returns the formula itself, with a leading equals sign that the model's text lacks,
    // and not a calculated result. Results are checked through LibreOffice.
    if (const auto* f = std::get_if<CellFormula>(&d.value)) return "=" + f->text;
    // Null marks a cell without a value, which the caller passes over, just as the Python script
    // leaves out cells whose value is None.
    return nullptr;
}

TEST_F(XlsxWriterPeers, OpenpyxlReadsTheModel) {
    // Tries the import itself, because Python may be present without the package.
    if (run_command(kPython + " -c 'import openpyxl'").status != 0) GTEST_SKIP() << "no openpyxl";
    kiln_test::write_file(*dir_ / "read.py", std::string(kReadScript));
    for (const auto& f : *fixtures_) {
        const std::string out = dir_->file(f.name + ".json");
        ASSERT_EQ(run_command(kPython + " " + shell_quote(dir_->file("read.py")) + " " +
                              shell_quote(path(f)) + " " + shell_quote(out))
                      .status,
                  0)
            << f.name;
        const auto bytes = kiln_test::read_file(out);
        const auto got = nlohmann::json::parse(bytes.begin(), bytes.end());
        std::vector<const SheetWriter*> list;
        for (const auto& s : f.model.sheets) list.push_back(&s);
        // Titles are compared with the project's own naming function, so this alone would not
        // expose a mistake in that function. The CSV file names in the LibreOffice test pin the
        // literal results.
        const auto names = written_sheet_names(list);
        // Must be fatal, since the loop below indexes got by the model's sheet numbers.
        ASSERT_EQ(got.size(), f.model.sheets.size()) << f.name;
        for (size_t i = 0; i < list.size(); ++i) {
            const SheetWriter& s = *list[i];
            const auto& g = got[i];
            EXPECT_EQ(g["title"], names[i]);
            // Counts the cells that should be in the file. Comparing it with the reader's total
            // after the loop catches extra cells, which looking up the model's cells one by one
            // would miss.
            size_t cells = 0;
            for (const auto& row : s.rows()) {
                for (const auto& slot : row.cells) {
                    // Zero-based row and column to A1 style: row 1, column 2 becomes C2.
                    const std::string ref = column_letters(slot.col) + std::to_string(row.row + 1);
                    const nlohmann::json want = expected_value(slot.value);
                    if (want.is_null()) continue;
                    ++cells;
                    ASSERT_TRUE(g["cells"].contains(ref)) << f.name << " " << ref;
                    const auto& c = g["cells"][ref];
                    const CellStyle* st = s.cell_style(row.row, slot.col);
                    // Stands in for cells without a style, so that defaults are verified as well.
                    // It lives as long as the loop body, which covers every use of st.
                    const CellStyle none;
                    if (!st) st = &none;
                    if (st->number_format == BuiltinNumberFormat::Date) {
                        // openpyxl turns date-formatted serials into dates: 45658 is 2025-01-01.
                        EXPECT_EQ(c["value"], "2025-01-01T00:00:00") << ref;
                    } else if (want.is_number()) {
                        // Accepts integers as well as floating point, because a 3 may come back
                        // from Python as an integer. Booleans are not numbers to the JSON library
                        // and take the branch below.
                        ASSERT_TRUE(c["value"].is_number()) << ref << " " << c["value"];
                        EXPECT_DOUBLE_EQ(c["value"].get<double>(), want.get<double>()) << ref;
                    } else {
                        EXPECT_EQ(c["value"], want) << f.name << " " << ref;
                    }
                    EXPECT_EQ(c["bold"], st->bold) << ref;
                    EXPECT_EQ(c["italic"], st->italic) << ref;
                    // An unset size is expected to read back as 11 points.
                    EXPECT_EQ(c["size"].get<double>(), st->font_size.value_or(11)) << ref;
                    // openpyxl reports alpha before the colour, so C00000 is expected as FFC00000.
                    // An unset colour must come back as null.
                    EXPECT_EQ(c["color"], st->font_color ? nlohmann::json("FF" + *st->font_color)
                                                         : nlohmann::json(nullptr))
                        << ref;
                    EXPECT_EQ(c["underline"],
                              st->underline ? nlohmann::json("single") : nlohmann::json(nullptr))
                        << ref;
                    EXPECT_EQ(c["fill"], st->fill_color ? nlohmann::json("FF" + *st->fill_color)
                                                        : nlohmann::json(nullptr))
                        << ref;
                    // The script turns the format string back into its built-in id and gives -1
                    // for one it doesn't know, so a custom format can't pass as a built-in one.
                    EXPECT_EQ(c["format"], builtin_num_fmt_id(st->number_format)) << ref;
                    EXPECT_EQ(c["wrap"], st->wrap_text) << ref;
                }
            }
            EXPECT_EQ(g["cells"].size(), cells) << f.name << " " << names[i];
            std::vector<std::string> merged;
            // Row 3, column 0 with 2 rows and 3 columns gives A4:C5. The script sorts its ranges
            // as strings while this list keeps the model's order, so a sheet with several merges
            // must add them in string order.
            for (const auto& m : s.merges)
                merged.push_back(column_letters(uint32_t(m.col)) + std::to_string(m.row + 1) + ":" +
                                 column_letters(uint32_t(m.col + m.cols - 1)) +
                                 std::to_string(m.row + m.rows));
            EXPECT_EQ(g["merged"].get<std::vector<std::string>>(), merged);
            // The script lists only columns flagged as having a custom width, so equal counts mean
            // that no other column was given one.
            ASSERT_EQ(g["widths"].size(), s.column_widths.size());
            for (const auto& [col, width] : s.column_widths)
                EXPECT_NEAR(g["widths"][column_letters(uint32_t(col))].get<double>(), width, 0.005);
            if (s.page_setup) {
                const PageSetup& p = *s.page_setup;
                // The order must match the script's margins list: left, right, top, bottom,
                // header, footer.
                const uint32_t twips[] = {p.margin_left_twips,     p.margin_right_twips,
                                          p.margin_top_twips,      p.margin_bottom_twips,
                                          p.header_distance_twips, p.footer_distance_twips};
                // A twip is 1/1440 inch and openpyxl gives margins in inches, so 1080 is expected
                // as 0.75.
                for (size_t k = 0; k < 6; ++k)
                    EXPECT_NEAR(g["margins"][k].get<double>(), twips[k] / 1440.0, 1e-4) << k;
                EXPECT_EQ(g["orientation"], p.landscape ? "landscape" : "portrait");
                // The paper width stays that of the upright sheet even in landscape: 11906 twips
                // become 210.01mm.
                EXPECT_EQ(g["paper"][0], fmt::format("{:.2f}mm", p.width_twips / 1440.0 * 25.4));
            }
        }
    }
}

// Splits at line ends and drops a trailing carriage return, so either line ending gives the same
// result. A final newline adds no empty entry. Quoted fields containing line breaks would be
// split, so samples exported to CSV should avoid them.
std::vector<std::string> csv_lines(const std::filesystem::path& p) {
    const auto bytes = kiln_test::read_file(p);
    std::vector<std::string> out;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

TEST_F(XlsxWriterPeers, LibreOfficeReadsTheValuesAndPictures) {
    if (!kiln_test::have_tool("soffice")) GTEST_SKIP() << "no LibreOffice";
    // Fatal, because after a failed conversion the output files compared below may not exist.
    ASSERT_EQ(lo_status_, 0);
    // Values: one CSV per sheet.
    EXPECT_EQ(csv_lines(dir_->file("csv/values-Values.csv")),
              (std::vector<std::string>{
                  "Tom & Jerry <3>,  padded  ,caf\xC3\xA9 \xE2\x82\xAC,bell and nul!",
                  "3,-2.5,0.0000001,1E+020", "TRUE,FALSE,#NUM!,",
                  // the formulas, calculated
                  "6,0.5,,"}));
    // The file name is itself a check: it contains the sheet name LibreOffice found, here with the
    // slash replaced.
    EXPECT_EQ(csv_lines(dir_->file("csv/values-Q1_Q2.csv")), (std::vector<std::string>{"quarter"}));
    EXPECT_EQ(csv_lines(dir_->file("csv/values-Sheet3.csv")), (std::vector<std::string>{"7"}));
    const auto styles = csv_lines(dir_->file("csv/styles-Styles.csv"));
    // Guards the access to styles[3] below.
    ASSERT_GE(styles.size(), 4u);
    EXPECT_EQ(styles[0], "bold,italic,big red,filled");
    // Only the start is compared, as empty fields for the remaining columns follow on the same
    // line.
    EXPECT_EQ(styles[3].substr(0, 6), "merged");
    // Pictures: both of the pictures sheet, none elsewhere.
    for (const auto& f : *fixtures_) {
        const auto list =
            run_command("pdfimages -list " + shell_quote(dir_->file("pdf/" + f.name + ".pdf")));
        // pdfimages prints a table with one row per image and its type in a column. The spaces in
        // the search text make it match that whole word, so rows of another type, such as smask
        // for a transparency mask, are not counted.
        size_t images = 0;
        std::istringstream in(list.output);
        for (std::string line; std::getline(in, line);)
            if (line.find(" image ") != std::string::npos) ++images;
        EXPECT_EQ(images, f.pictures) << f.name << "\n" << list.output;
    }
    // A missing pdftotext drops only this last check and does not skip the whole test. The final
    // dash sends the text to standard output, where run_command can capture it.
    if (kiln_test::have_tool("pdftotext")) {
        const auto text =
            run_command("pdftotext " + shell_quote(dir_->file("pdf/pictures.pdf")) + " -").output;
        EXPECT_NE(text.find("a text box"), std::string::npos) << text;
    }
}

} // namespace
