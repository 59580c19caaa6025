// Office documents to PDF through the lane, as a person calls it with `kiln call convertToPdf`:
// streamed and answered output, the failures, fallback fonts for non-Latin text, pictures, and
// agreement with LibreOffice's own PDF of the corpus's documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include <fmt/format.h>

#include "support/corpus.hpp"
#include "support/image_files.hpp"
#include "support/kiln_batch.hpp"
#include "support/page_fixture.hpp"
#include "support/raster_compare.hpp"
#include "support/test_paths.hpp"
#include "support/tools.hpp"
#include "support/word_bag.hpp"

namespace {

using kiln_test::have_tool;
using kiln_test::run_command;
using kiln_test::shell_quote;
using kiln_test::TempDir;

using kiln_test::kKiln;
const std::string kPython = "/usr/bin/python3";

bool have_python_docx() {
    return run_command(kPython + " -c 'import docx'").status == 0;
}

// Writes a DOCX of `paragraphs` followed by the pictures of the files `pictures` names.
bool make_docx(const TempDir& dir, const std::string& out,
               const std::vector<std::string>& paragraphs,
               const std::vector<std::string>& pictures = {}) {
    std::string script = "import sys, docx\nfrom docx.shared import Inches\nd = docx.Document()\n";
    for (const std::string& p : paragraphs) {
        std::string escaped;
        for (char c : p) escaped += c == '\'' ? std::string("\\'") : std::string(1, c);
        script += "d.add_paragraph('" + escaped + "')\n";
    }
    script += "for p in sys.argv[2:]:\n    d.add_picture(p, width=Inches(1))\n";
    script += "d.save(sys.argv[1])\n";
    kiln_test::write_file(dir / "make.py", script);
    std::string args;
    for (const std::string& p : pictures) args += " " + shell_quote(p);
    return run_command(kPython + " " + shell_quote(dir.file("make.py")) + " " + shell_quote(out) +
                       args)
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

double words_f1(const std::string& ours, const std::string& theirs) {
    return kiln_test::word_f1(kiln_test::bag_of(kiln_test::alphanumeric_words(ours)),
                              kiln_test::bag_of(kiln_test::alphanumeric_words(theirs)));
}

// Left and top edges, in points from the page's top-left corner, of the first occurrence of
// `word` on page `page` (from 1) as `pdftotext -bbox` places it.
std::optional<std::pair<double, double>> word_position(const std::string& pdf,
                                                       const std::string& word, int page = 1) {
    const auto html = run_command("pdftotext -bbox -f " + std::to_string(page) + " -l " +
                                  std::to_string(page) + " " + shell_quote(pdf) + " -")
                          .output;
    const std::regex re(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)"[^>]*>)re" + word + "</word>");
    std::smatch m;
    if (!std::regex_search(html, m, re)) return std::nullopt;
    return std::pair{std::stod(m[1].str()), std::stod(m[2].str())};
}

int page_count(const std::string& pdf) {
    const auto info = run_command("pdfinfo " + shell_quote(pdf)).output;
    std::smatch m;
    return std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))")) ? std::stoi(m[1].str()) : -1;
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

    // A DOCX sent as a DOC is read as one and refused as one; a format no office reader
    // knows is not a conversion at all.
    const auto as_doc = kiln("call convertToPdf format=DOC --in " + shell_quote(docx));
    EXPECT_EQ(as_doc.status, 1);
    EXPECT_TRUE(as_doc.output.starts_with("kiln: Invalid operation: DOC parse: ")) << as_doc.output;
    const auto bad_format = kiln("call convertToPdf format=odt --in " + shell_quote(docx));
    EXPECT_EQ(bad_format.status, 1);
    EXPECT_EQ(bad_format.output, "kiln: Invalid PDF: Unknown conversion format: odt\n");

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
    // The two fallback faces, each under its own PostScript name.
    for (const char* name : {"+DejaVuSans ", "+DroidSansFallback "}) {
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
    const auto ascii_fonts = run_command("pdffonts " + shell_quote(dir.file("ascii.pdf"))).output;
    for (const char* name : {"+DejaVuSans ", "+DroidSansFallback "}) {
        EXPECT_EQ(ascii_fonts.find(name), std::string::npos) << name << "\n" << ascii_fonts;
    }
}

// A PDF made into a positional DOCX by our own PDF-to-DOCX conversion comes back through the
// floating layout: the same words on the same number of pages, standing where they stood.
TEST(ConvertToPdf, PositionalDocxComesBackWhereItStood) {
    for (const char* tool : {"qpdf", "pdftotext", "pdfinfo"})
        if (!have_tool(tool)) GTEST_SKIP() << tool << " missing";
    TempDir dir;
    kiln_test::PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    const std::string resources = fmt::format("<< /Font << /F1 {} 0 R >> >>", font);
    const std::vector<std::string> body = {
        "The harbour handled more cargo this year than in any year before.",
        "Most of the growth came from container traffic on the eastern quay.",
        "Passenger numbers stayed level while the ferry timetable was revised.",
        "Dredging of the outer channel finished two months ahead of plan."};
    auto page_content = [&](const std::string& title, int shift) {
        std::string c = fmt::format("BT /F1 20 Tf 72 720 Td ({}) Tj ET\n", title);
        for (size_t i = 0; i < body.size(); ++i)
            c += fmt::format("BT /F1 11 Tf 72 {} Td ({}) Tj ET\n", 660 - 18 * int(i) - shift,
                             body[i]);
        c += "BT /F1 11 Tf 340 300 Td (Signed by the harbour master) Tj ET\n";
        return c;
    };
    d.page(page_content("Annual review of the harbour", 0), resources);
    d.page(page_content("Outlook for the coming season", 40), resources);
    const auto bytes = d.bytes();
    const std::string source = dir.file("source.pdf");
    kiln_test::write_file(source, std::string(bytes.begin(), bytes.end()));

    // Answered as bytes, a short PDF becomes the positional DOCX.
    const std::string docx = dir.file("positional.docx");
    const auto to_docx = kiln("call convertTo format=docx --in " + shell_quote(source) +
                              " --save-bytes " + shell_quote(docx));
    ASSERT_EQ(to_docx.status, 0) << to_docx.output;
    const std::string back = dir.file("back.pdf");
    const auto to_pdf = kiln("call convertToPdf format=docx --in " + shell_quote(docx) + " --out " +
                             shell_quote(back));
    ASSERT_EQ(to_pdf.status, 0) << to_pdf.output;
    EXPECT_EQ(run_command("qpdf --check " + shell_quote(back)).status, 0);

    EXPECT_GE(words_f1(pdf_text(back), pdf_text(source)), 0.95) << pdf_text(back) << "\n----\n"
                                                                << pdf_text(source);
    EXPECT_EQ(page_count(back), page_count(source));
    // The flow layout would start each page's text at the top margin one line under another;
    // the floating layout puts each line at its place, the signature line on the right.
    for (const auto& [word, page] : std::vector<std::pair<std::string, int>>{
             {"Annual", 1}, {"Dredging", 1}, {"Signed", 1}, {"Outlook", 2}, {"Dredging", 2}}) {
        const auto was = word_position(source, word, page);
        const auto now = word_position(back, word, page);
        ASSERT_TRUE(was && now) << word << " on page " << page;
        EXPECT_NEAR(now->first, was->first, 4) << word << " on page " << page;
        EXPECT_NEAR(now->second, was->second, 6) << word << " on page " << page;
    }
}

// A deck LibreOffice wrote (from a flat ODP made here): the page is the slide, the slide's
// background fills it, text boxes stand where the deck puts them, and the words are the ones
// LibreOffice prints.
TEST(ConvertToPdf, LibreOfficeDeckKeepsItsSlides) {
    for (const char* tool : {"soffice", "qpdf", "pdftotext", "pdfinfo", "pdftoppm"})
        if (!have_tool(tool)) GTEST_SKIP() << tool << " missing";
    TempDir dir;
    // 25.4 × 19.05 cm: 720 × 540 pt. First slide blue with two text boxes at 1 and 1.5 inches
    // from the top-left corner and at 10 cm down; second slide without background.
    kiln_test::write_file(dir / "deck.fodp", R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:styles/>
 <office:automatic-styles>
  <style:page-layout style:name="PM1">
   <style:page-layout-properties fo:margin-top="0cm" fo:margin-bottom="0cm" fo:margin-left="0cm"
    fo:margin-right="0cm" fo:page-width="25.4cm" fo:page-height="19.05cm"
    style:print-orientation="landscape"/>
  </style:page-layout>
  <style:style style:name="blue" style:family="drawing-page">
   <style:drawing-page-properties draw:background-size="full" draw:fill="solid"
    draw:fill-color="#0080ff"/>
  </style:style>
 </office:automatic-styles>
 <office:master-styles>
  <style:master-page style:name="Default" style:page-layout-name="PM1"/>
 </office:master-styles>
 <office:body>
  <office:presentation>
   <draw:page draw:name="one" draw:style-name="blue" draw:master-page-name="Default">
    <draw:frame svg:x="2.54cm" svg:y="3.81cm" svg:width="15cm" svg:height="3cm">
     <draw:text-box><text:p>Quarterly harbour figures</text:p></draw:text-box>
    </draw:frame>
    <draw:frame svg:x="2.54cm" svg:y="10cm" svg:width="15cm" svg:height="4cm">
     <draw:text-box><text:p>Tonnage rose in spring</text:p><text:p>Berths stayed full</text:p>
     </draw:text-box>
    </draw:frame>
   </draw:page>
   <draw:page draw:name="two" draw:master-page-name="Default">
    <draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm">
     <draw:text-box><text:p>Second slide words</text:p></draw:text-box>
    </draw:frame>
   </draw:page>
  </office:presentation>
 </office:body>
</office:document>
)");
    auto lo_convert = [&](const std::string& format, const std::string& file) {
        run_command("soffice -env:UserInstallation=file://" + dir.file("profile") +
                    " --headless --convert-to " + format + " --outdir " +
                    shell_quote(dir.path().string()) + " " + shell_quote(file) +
                    " >/dev/null 2>&1");
    };
    lo_convert("pptx", dir.file("deck.fodp"));
    const std::string deck = dir.file("deck.pptx");
    ASSERT_TRUE(std::filesystem::exists(deck)) << "LibreOffice wrote no PPTX";

    const std::string ours = dir.file("ours.pdf");
    const auto run = kiln("call convertToPdf format=pptx --in " + shell_quote(deck) + " --out " +
                          shell_quote(ours));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run_command("qpdf --check " + shell_quote(ours)).status, 0);
    const auto info = run_command("pdfinfo -f 1 -l 2 " + shell_quote(ours)).output;
    const std::regex slide_size(R"(Page +\d+ size: +720 x 540 pts)");
    EXPECT_EQ(std::distance(std::sregex_iterator(info.begin(), info.end(), slide_size),
                            std::sregex_iterator()),
              2)
        << info;

    // Corner pixels: the first slide's blue, the second slide's white.
    for (const auto& [page, rgb] : std::vector<std::pair<int, std::array<int, 3>>>{
             {1, {0, 128, 255}}, {2, {255, 255, 255}}}) {
        const auto img =
            kiln_test::pdftoppm_render(ours, page, 10, dir, "p" + std::to_string(page));
        ASSERT_TRUE(img) << page;
        const size_t corner = (size_t(img->height) - 1) * img->width * 3;
        for (size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(img->rgb[corner + c], rgb[c], 2) << "page " << page << " channel " << c;
    }
    // Boxes at (72, 108) and (72, 283.5) points: each first line starts at its box's left edge
    // and top edge (LibreOffice's runs carry a colour, so the line's baseline is the top edge
    // and its letters rise above it).
    for (const auto& [word, top] :
         std::vector<std::pair<std::string, double>>{{"Quarterly", 108}, {"Tonnage", 283.5}}) {
        const auto at = word_position(ours, word);
        ASSERT_TRUE(at) << word;
        EXPECT_NEAR(at->first, 72, 4) << word;
        EXPECT_NEAR(at->second, top, 16) << word;
    }

    lo_convert("pdf", deck);
    const std::string theirs = dir.file("deck.pdf");
    ASSERT_TRUE(std::filesystem::exists(theirs));
    EXPECT_EQ(page_count(ours), page_count(theirs));
    EXPECT_GE(words_f1(pdf_text(ours), pdf_text(theirs)), 0.9) << pdf_text(ours) << "\n----\n"
                                                               << pdf_text(theirs);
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
    // LibreOffice converts every file in one run: starting it costs seconds, a file far less.
    const std::string peer_dir = dir.file("peer");
    std::string peer_command =
        "soffice --headless --convert-to pdf --outdir " + shell_quote(peer_dir);
    for (const auto& file : files) peer_command += " " + shell_quote(file.string());
    run_command(peer_command + " >/dev/null");
    for (const auto& file : files) {
        std::string ext = file.extension().string().substr(1);
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        const std::string ours = dir.file(file.stem().string() + ".ours.pdf");
        const auto run = kiln("call convertToPdf format=" + ext + " --in " +
                              shell_quote(file.string()) + " --out " + shell_quote(ours));
        ASSERT_EQ(run.status, 0) << file << ": " << run.output;
        EXPECT_EQ(run_command("qpdf --check " + shell_quote(ours)).status, 0) << file;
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
    const auto jpeg = kiln_test::make_jpeg(8, 8, TJPF_RGB, std::vector<uint8_t>(8 * 8 * 3, 90));
    kiln_test::write_file(dir / "p.jpg", std::string(jpeg.begin(), jpeg.end()));
    ASSERT_TRUE(make_docx(dir, dir.file("pic.docx"), {"Pictures below"},
                          {dir.file("p.png"), dir.file("p.jpg"), dir.file("p.png")}));
    ASSERT_EQ(kiln("call convertToPdf --in " + shell_quote(dir.file("pic.docx")) + " --out " +
                   shell_quote(dir.file("pic.pdf")))
                  .status,
              0);
    const auto list = run_command("pdfimages -list " + shell_quote(dir.file("pic.pdf"))).output;
    // Two header lines, then one line per picture drawn: the PNG twice, the JPEG once and
    // still DCT-coded.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 5) << list;
    EXPECT_EQ(std::regex_search(list, std::regex(R"( image +8 +8 +rgb +3 +8 +jpeg )")), true)
        << list;
}

} // namespace
