// Office documents to PDF through the lane, as a person calls it with `kiln call convertToPdf`:
// streamed and answered output, the failures, fallback fonts for non-Latin text, pictures, and
// agreement with LibreOffice's own PDF of the corpus's documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include <fmt/format.h>

#include "support/corpus.hpp"
#include "support/test_paths.hpp"
#include "support/tools.hpp"
#include "support/word_bag.hpp"

namespace {

using kiln_test::have_tool;
using kiln_test::run_command;
using kiln_test::shell_quote;
using kiln_test::TempDir;

const std::string kKiln = std::string(KILN_BINARY_DIR) + "/kiln";
const std::string kPython = "/usr/bin/python3";

bool have_python_docx() {
    return run_command(kPython + " -c 'import docx'").status == 0;
}

// Writes a DOCX of `paragraphs` (and a PNG picture when `picture` names one).
bool make_docx(const TempDir& dir, const std::string& out,
               const std::vector<std::string>& paragraphs, const std::string& picture = "") {
    std::string script = "import sys, docx\nfrom docx.shared import Inches\nd = docx.Document()\n";
    for (const std::string& p : paragraphs) {
        std::string escaped;
        for (char c : p) escaped += c == '\'' ? std::string("\\'") : std::string(1, c);
        script += "d.add_paragraph('" + escaped + "')\n";
    }
    if (!picture.empty()) script += "d.add_picture(sys.argv[2], width=Inches(1))\n";
    script += "d.save(sys.argv[1])\n";
    kiln_test::write_file(dir / "make.py", script);
    return run_command(kPython + " " + shell_quote(dir.file("make.py")) + " " + shell_quote(out) +
                       (picture.empty() ? "" : " " + shell_quote(picture)))
               .status == 0;
}

kiln_test::CommandResult kiln(const std::string& args) {
    // kiln's own standard error joins its output inside the group: the runner discards the
    // group's.
    return run_command("{ " + kKiln + " " + args + " 2>&1; }");
}

std::string pdf_text(const std::string& pdf) {
    return run_command("pdftotext -enc UTF-8 " + shell_quote(pdf) + " -").output;
}

TEST(ConvertToPdf, StreamedAnsweredAndFailures) {
    if (!have_python_docx() || !have_tool("qpdf") || !have_tool("pdftotext"))
        GTEST_SKIP() << "python-docx or peers missing";
    TempDir dir;
    const std::string docx = dir.file("in.docx");
    ASSERT_TRUE(make_docx(dir, docx, {"Harbour report for the spring", "Second paragraph"}));

    const auto streamed = kiln("call convertToPdf format=docx --in " + shell_quote(docx) +
                               " --out " + shell_quote(dir.file("streamed.pdf")));
    EXPECT_EQ(streamed.status, 0) << streamed.output;
    EXPECT_NE(streamed.output.find("\"streamed\": true"), std::string::npos) << streamed.output;
    EXPECT_EQ(run_command("qpdf --check " + shell_quote(dir.file("streamed.pdf"))).status, 0);
    EXPECT_NE(pdf_text(dir.file("streamed.pdf")).find("Harbour report for the spring"),
              std::string::npos);

    // Without "format" the source is a DOCX; without --out the PDF is the answer's data.
    const auto answered = kiln("call convertToPdf --in " + shell_quote(docx) + " --save-bytes " +
                               shell_quote(dir.file("answered.pdf")));
    EXPECT_EQ(answered.status, 0) << answered.output;
    EXPECT_EQ(kiln_test::read_file(dir / "answered.pdf"),
              kiln_test::read_file(dir / "streamed.pdf"))
        << "both ways give the same file";

    const auto bad_format = kiln("call convertToPdf format=DOC --in " + shell_quote(docx));
    EXPECT_EQ(bad_format.status, 1);
    EXPECT_EQ(bad_format.output, "kiln: Invalid PDF: Unknown conversion format: DOC\n");

    const auto bytes = kiln_test::read_file(docx);
    kiln_test::write_file(dir / "cut.docx", std::string(bytes.begin(), bytes.begin() + 200));
    for (const char* out : {"", " --out cut.pdf"}) {
        const auto cut =
            kiln("call convertToPdf format=docx --in " + shell_quote(dir.file("cut.docx")) +
                 (std::string(out).empty() ? "" : " --out " + shell_quote(dir.file("cut.pdf"))));
        EXPECT_EQ(cut.status, 1);
        EXPECT_TRUE(cut.output.starts_with("kiln: Invalid operation: DOCX parse: ")) << cut.output;
    }
    // kiln sends an empty file as no stream at all.
    kiln_test::write_file(dir / "empty.xlsx", "");
    const auto empty_xlsx =
        kiln("call convertToPdf format=xlsx --in " + shell_quote(dir.file("empty.xlsx")));
    EXPECT_EQ(empty_xlsx.output, "kiln: no source for convertToPdf\n");

    const auto none = kiln("call convertToPdf format=docx");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.output, "kiln: no source for convertToPdf\n");
}

TEST(ConvertToPdf, NonLatinTextGetsTheFallbackFonts) {
    if (!have_python_docx() || !have_tool("pdffonts") || !have_tool("pdftotext"))
        GTEST_SKIP() << "python-docx or poppler missing";
    if (!std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf") ||
        !std::filesystem::exists("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"))
        GTEST_SKIP() << "fallback fonts not installed";
    TempDir dir;
    const std::vector<std::string> lines = {
        "Greek \u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC "
        "\u03BA\u03B5\u03AF\u03BC\u03B5\u03BD\u03BF",
        "Cyrillic \u0420\u0443\u0441\u0441\u043A\u0438\u0439 \u0442\u0435\u043A\u0441\u0442",
        "Chinese \u4E2D\u6587 \u6587\u672C",
        "Japanese \u65E5\u672C\u8A9E \u3072\u3089\u304C\u306A"};
    ASSERT_TRUE(make_docx(dir, dir.file("multi.docx"), lines));
    const std::string pdf = dir.file("multi.pdf");
    ASSERT_EQ(kiln("call convertToPdf --in " + shell_quote(dir.file("multi.docx")) + " --out " +
                   shell_quote(pdf))
                  .status,
              0);
    const auto fonts = run_command("pdffonts " + shell_quote(pdf)).output;
    for (const char* name : {"+Embra-UnicodeFallback ", "+Embra-UnicodeFallback-CJK "}) {
        const size_t at = fonts.find(name);
        ASSERT_NE(at, std::string::npos) << name << "\n" << fonts;
        const std::string line = fonts.substr(at, fonts.find('\n', at) - at);
        EXPECT_NE(line.find("yes yes yes"), std::string::npos)
            << line; // embedded, subset, ToUnicode
    }
    std::string expected;
    for (const std::string& l : lines) expected += l + "\n";
    const double f1 =
        kiln_test::word_f1(kiln_test::bag_of(kiln_test::alphanumeric_words(pdf_text(pdf))),
                           kiln_test::bag_of(kiln_test::alphanumeric_words(expected)));
    EXPECT_DOUBLE_EQ(f1, 1.0) << pdf_text(pdf);

    ASSERT_TRUE(make_docx(dir, dir.file("ascii.docx"), {"Only plain ASCII text here."}));
    ASSERT_EQ(kiln("call convertToPdf --in " + shell_quote(dir.file("ascii.docx")) + " --out " +
                   shell_quote(dir.file("ascii.pdf")))
                  .status,
              0);
    EXPECT_EQ(run_command("pdffonts " + shell_quote(dir.file("ascii.pdf"))).output.find("Embra"),
              std::string::npos);
}

// Median of the word F1 of our PDF against LibreOffice's PDF of the same file, per format, with
// the page counts side by side in the test's output.
TEST(ConvertToPdf, CorpusAgreesWithLibreOffice) {
    const auto files = kiln_test::corpus_files("office", {".docx", ".xlsx", ".pptx"});
    if (files.empty()) GTEST_SKIP() << "sample corpus absent";
    for (const char* tool : {"soffice", "qpdf", "pdftotext", "pdfinfo"})
        if (!have_tool(tool)) GTEST_SKIP() << tool << " missing";
    TempDir dir;
    std::map<std::string, std::vector<double>> scores;
    auto pages = [](const std::string& pdf) {
        const auto info = run_command("pdfinfo " + shell_quote(pdf)).output;
        std::smatch m;
        return std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))")) ? m[1].str() : "?";
    };
    for (const auto& file : files) {
        std::string ext = file.extension().string().substr(1);
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        const std::string ours = dir.file(file.stem().string() + ".ours.pdf");
        const auto run = kiln("call convertToPdf format=" + ext + " --in " +
                              shell_quote(file.string()) + " --out " + shell_quote(ours));
        ASSERT_EQ(run.status, 0) << file << ": " << run.output;
        EXPECT_EQ(run_command("qpdf --check " + shell_quote(ours)).status, 0) << file;
        const std::string peer_dir = dir.file("peer");
        run_command("soffice --headless --convert-to pdf --outdir " + shell_quote(peer_dir) + " " +
                    shell_quote(file.string()) + " >/dev/null");
        const std::string theirs = peer_dir + "/" + file.stem().string() + ".pdf";
        if (!std::filesystem::exists(theirs)) continue;
        const double f1 =
            kiln_test::word_f1(kiln_test::bag_of(kiln_test::alphanumeric_words(pdf_text(ours))),
                               kiln_test::bag_of(kiln_test::alphanumeric_words(pdf_text(theirs))));
        scores[ext].push_back(f1);
        std::printf("[agreement] %s F1 %.3f pages %s / %s\n", file.filename().c_str(), f1,
                    pages(ours).c_str(), pages(theirs).c_str());
    }
    // XLSX reaches a median of 0.93 by these words: what stays apart is the sheets' own page
    // headers and footers, which LibreOffice prints and the conversion does not carry, and
    // scripts the fallback fonts have no glyphs for (Thai, Devanagari). The floors keep what is
    // reached from slipping.
    const std::map<std::string, double> floor = {{"docx", 0.9}, {"pptx", 0.9}, {"xlsx", 0.9}};
    for (auto& [ext, v] : scores) {
        std::sort(v.begin(), v.end());
        const double median =
            v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        std::printf("[agreement] %s median %.3f over %zu files\n", ext.c_str(), median, v.size());
        EXPECT_GE(median, floor.at(ext)) << ext;
    }
}

TEST(ConvertToPdf, PicturesAreKept) {
    if (!have_python_docx() || !have_tool("pdfimages")) GTEST_SKIP();
    TempDir dir;
    // A small PNG written by Python's own zlib, no imaging library needed.
    kiln_test::write_file(dir / "png.py", R"PY(
import sys, struct, zlib
w = h = 8
raw = b"".join(b"\x00" + bytes([200, 40, 40]) * w for _ in range(h))
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
)PY");
    ASSERT_EQ(run_command(kPython + " " + shell_quote(dir.file("png.py")) + " " +
                          shell_quote(dir.file("p.png")))
                  .status,
              0);
    ASSERT_TRUE(make_docx(dir, dir.file("pic.docx"), {"Picture below"}, dir.file("p.png")));
    ASSERT_EQ(kiln("call convertToPdf --in " + shell_quote(dir.file("pic.docx")) + " --out " +
                   shell_quote(dir.file("pic.pdf")))
                  .status,
              0);
    const auto list = run_command("pdfimages -list " + shell_quote(dir.file("pic.pdf"))).output;
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 3) << list; // two header lines, one image
}

} // namespace
