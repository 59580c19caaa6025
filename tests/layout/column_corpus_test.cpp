// The column decisions on real pages (and on a three-column page written here), checked
// against the text blocks pdftotext finds: a page has columns for pdftotext when two of its
// blocks of five or more lines stand side by side and overlap in height by more than half.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "document/document.hpp"
#include "layout/column_gutter.hpp"
#include "layout/multi_column.hpp"
#include "support/corpus.hpp"
#include "support/page_spans.hpp"
#include "support/pdf_builder.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln;
using extractors::TextSpan;

// The box is in pdftotext's page coordinates. The gutter test compares these x values directly
// with span positions, so both must share unit and origin.
struct Block {
    double x0, y0, x1, y1;
    int lines;
};

// The number after `key="` in `xml` from `from` on.
double attribute(const std::string& xml, size_t from, const char* key) {
    // The quote and equals sign are part of the search, and the first match counts. Called with
    // the start of a block tag, it finds that tag's own value before those of the lines nested
    // inside.
    const std::string k = std::string(key) + "=\"";
    const size_t at = xml.find(k, from);
    // A missing key gives 0. Otherwise stod stops at the closing quote, and the cut to 32
    // characters saves copying the rest of the output for each number.
    return at == std::string::npos ? 0.0 : std::stod(xml.substr(at + k.size(), 32));
}

std::vector<Block> pdftotext_blocks(const std::string& path, int page) {
    // Pages count from 0 here and from 1 in pdftotext, hence the + 1. The same number as first and
    // last page limits the output to that page, and the final dash sends it to standard output.
    const auto r = kiln_test::run_command(fmt::format("pdftotext -bbox-layout -f {0} -l {0} {1} -",
                                                      page + 1, kiln_test::shell_quote(path)));
    const std::string& xml = r.output;
    std::vector<Block> out;
    for (size_t at = xml.find("<block "); at != std::string::npos;
         at = xml.find("<block ", at + 1)) {
        const size_t end = xml.find("</block>", at);
        int lines = 0;
        // The bound also ends the loop when no line is left, because npos is the largest size_t
        // and so is not below end.
        for (size_t p = xml.find("<line", at); p < end; p = xml.find("<line", p + 1)) ++lines;
        out.push_back({attribute(xml, at, "xMin"), attribute(xml, at, "yMin"),
                       attribute(xml, at, "xMax"), attribute(xml, at, "yMax"), lines});
    }
    return out;
}

// The widest gap between two side-by-side blocks, as (left xMax, right xMin), if any.
std::optional<std::pair<double, double>> side_by_side(const std::vector<Block>& blocks) {
    std::optional<std::pair<double, double>> best;
    for (const Block& a : blocks)
        for (const Block& b : blocks) {
            // Pairs are tried in both orders, so this test also settles which block is the left
            // one.
            if (a.lines < 5 || b.lines < 5 || !(a.x1 < b.x0)) continue;
            const double overlap = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
            // The overlap is negative for blocks that lie one above the other, so they fail here.
            // Beside a block 300 high, one 100 high needs more than 50 in common; exactly half is
            // not enough.
            if (overlap > 0.5 * std::min(a.y1 - a.y0, b.y1 - b.y0)) best = std::pair{a.x1, b.x0};
        }
    return best;
}

// Failures are reported with EXPECT because ASSERT cannot be used in a function that returns a
// value. The caller gets an empty list and has to assert on it.
std::vector<TextSpan> spans_of(const std::vector<uint8_t>& bytes, int page) {
    auto doc = PdfDocument::open(PdfSource::memory(Bytes(bytes)));
    EXPECT_TRUE(doc);
    if (!doc) return {};
    kiln_test::PageSpanDriver driver(**doc);
    auto spans = driver.page_spans(uint64_t(page));
    EXPECT_TRUE(spans);
    return spans ? std::move(*spans) : std::vector<TextSpan>{};
}

// How pdftotext shows a page.
enum class Shape { Columns, Single, Table };

// The shape is what pdftotext must confirm before the layout code is judged. Single and Table both
// mean that the page must not count as multi-column.
struct CorpusPage {
    const char* file; // below the corpus's pdf directory
    int page;         // from 0
    Shape shape;
};

// Runs of three or more spaces between cells of one layout line.
size_t cell_breaks(const std::string& line) {
    // Indentation is skipped first, so it is not taken for a break. In a line of spaces alone,
    // first is npos and the loop does not run.
    size_t breaks = 0;
    const size_t first = line.find_first_not_of(' ');
    for (size_t i = first; i < line.size();) {
        // The run is 0 on a non-space character, so the step below must be at least 1 to move on.
        // For trailing spaces the search gives npos, i + run is npos too, and the run is not
        // counted. "ab    cd   e  " has breaks of 4 and 3 spaces, so the result is 2.
        const size_t run = line.find_first_not_of(' ', i) - i;
        if (line[i] == ' ' && i + run < line.size() && run >= 3) ++breaks;
        i += std::max<size_t>(run, 1);
    }
    return breaks;
}

// Most lines of the page's layout text hold three or more cells set apart by runs of spaces.
bool pdftotext_sees_table(const std::string& path, int page) {
    const auto r = kiln_test::run_command(fmt::format("pdftotext -layout -f {0} -l {0} {1} -",
                                                      page + 1, kiln_test::shell_quote(path)));
    size_t lines = 0, rows = 0;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        // The form feed is in the set because pdftotext ends a page with one, which would
        // otherwise count as a line of text.
        if (line.find_first_not_of(" \f") == std::string::npos) continue;
        ++lines;
        // Two breaks mean three cells; the comparison adds 0 or 1.
        rows += cell_breaks(line) >= 2;
    }
    // Exactly half is not enough: of 10 lines, 6 must be rows.
    return lines > 0 && 2 * rows > lines;
}

TEST(ColumnCorpusTest, MultiColumnVerdictAgreesWithPdftotext) {
    const auto dir = kiln_test::sample_corpus_dir();
    if (!dir) GTEST_SKIP() << "sample corpus absent";
    if (!kiln_test::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed";
    const CorpusPage pages[] = {
        {"texlive-latex-base-doc/tugboat-babelbib.pdf", 0, Shape::Columns}, // TUGboat article
        {"texlive-latex-base-doc/tugboat-babelbib.pdf", 1, Shape::Columns},
        {"texlive-latex-base-doc/ltnews10.pdf", 0, Shape::Columns}, // LaTeX News
        {"texlive-latex-base-doc/l3news05.pdf", 0, Shape::Columns},
        {"graphviz-doc/dotguide.pdf", 2, Shape::Single}, // manuals
        {"texlive-latex-base-doc/lamport-manual.pdf", 2, Shape::Single},
        {"golang-github-jung-kurt-gofpdf-dev/Fpdf_CellFormat_tables.pdf", 1, Shape::Table},
    };
    for (const CorpusPage& c : pages) {
        const std::filesystem::path path = *dir / "pdf" / c.file;
        // A corpus may hold just some of these files; absent ones are passed over and the others
        // still checked.
        if (!std::filesystem::exists(path)) continue;
        SCOPED_TRACE(fmt::format("{} page {}", c.file, c.page + 1));
        // The expectation is first checked against pdftotext itself. If the tool disagrees, the
        // test stops here instead of blaming is_multi_column_page for a wrong entry in the table.
        if (c.shape == Shape::Table) {
            ASSERT_TRUE(pdftotext_sees_table(path.string(), c.page));
        } else {
            const bool side = side_by_side(pdftotext_blocks(path.string(), c.page)).has_value();
            ASSERT_EQ(side, c.shape == Shape::Columns) << "pdftotext sees the page differently";
        }
        const std::vector<TextSpan> spans = spans_of(kiln_test::read_file(path), c.page);
        ASSERT_FALSE(spans.empty());
        EXPECT_EQ(layout::is_multi_column_page(spans), c.shape == Shape::Columns);
    }
}

TEST(ColumnCorpusTest, GutterLiesBetweenTheColumnsPdftotextFinds) {
    const auto dir = kiln_test::sample_corpus_dir();
    if (!dir) GTEST_SKIP() << "sample corpus absent";
    if (!kiln_test::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed";
    const std::filesystem::path path = *dir / "pdf/texlive-latex-base-doc/tugboat-babelbib.pdf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "file absent";
    const auto gap = side_by_side(pdftotext_blocks(path.string(), 1));
    ASSERT_TRUE(gap);
    const std::vector<TextSpan> spans = spans_of(kiln_test::read_file(path), 1);
    // A gutter that was detected is taken as it is; without one, the split is searched for in the
    // spans. The test therefore accepts either route, as long as the result lies strictly inside
    // the gap.
    const auto split = layout::find_two_column_split(layout::detect_column_gutter(spans), spans);
    ASSERT_TRUE(split);
    EXPECT_GT(*split, gap->first);
    EXPECT_LT(*split, gap->second);
}

// Three columns of monospaced text, 30 lines each.
std::string three_column_pdf() {
    // The leading of 12 is what the quote operator below moves down by before it shows its string.
    // The first line of a column therefore sits at 728, not 740, and the thirtieth at 380.
    std::string content = "BT /F1 10 Tf 12 TL\n";
    const char* words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
    for (int col = 0; col < 3; ++col) {
        // Setting the text matrix anew returns to the top for the next column, at x 50, 230 and
        // 410.
        content += fmt::format("1 0 0 1 {} 740 Tm\n", 50 + 180 * col);
        for (int line = 0; line < 30; ++line) {
            std::string text;
            // Words are added until the text has at least 22 characters, which gives 23 to 27 with
            // the trailing space. At 6 units a character that is at most 162 wide, so columns 180
            // apart keep at least 18 free between them.
            for (int w = 0; text.size() < 22; ++w)
                text += std::string(words[(line + w + col) % 8]) + " ";
            content += fmt::format("({}) '\n", text);
        }
    }
    content += "ET\n";
    std::string widths;
    // There must be 256 widths to match FirstChar 0 and LastChar 255 in the font below. At size
    // 10, a width of 600 thousandths makes each character 6 units wide.
    for (int i = 0; i < 256; ++i) widths += "600 ";
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> >> >>");
    b.stream(4, "", content);
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /FirstChar 0 /LastChar 255 "
                "/Widths [" +
                    widths + "] /Encoding /WinAnsiEncoding >>");
    b.finish_classic();
    const std::vector<uint8_t>& d = b.data();
    return std::string(d.begin(), d.end());
}

TEST(ColumnCorpusTest, ThreeColumnPageWrittenHere) {
    const std::string pdf = three_column_pdf();
    // Just this cross-check needs the tool; the checks on the spans below run without it.
    if (kiln_test::have_tool("pdftotext")) {
        kiln_test::TempDir tmp;
        kiln_test::write_file(tmp / "three.pdf", pdf);
        EXPECT_TRUE(side_by_side(pdftotext_blocks(tmp.file("three.pdf"), 0)));
    }
    const std::vector<TextSpan> spans = spans_of(std::vector<uint8_t>(pdf.begin(), pdf.end()), 0);
    // Three columns of 30 lines give 90, so a shown string must come back as one span, neither
    // split at its spaces nor joined with its neighbour in the next column.
    ASSERT_EQ(spans.size(), 90u);
    EXPECT_TRUE(layout::is_multi_column_page(spans));
    // Two gutters: no single two-column gutter.
    EXPECT_FALSE(layout::detect_column_gutter(spans));
}

} // namespace
