// The shared libraries a whole `kiln` process loads: those behind images, fonts, colour
// management, Unicode text work, font keys, regular expressions, compression and the rarer
// filters are opened on first use, so opening a PDF or reading a legacy office file's text loads
// none of them, and drawing a page or reading a page's text loads what it works with.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kiln_sonames.hpp"
#include "support/kiln_batch.hpp"
#include "support/pdf_builder.hpp"
#include "support/sfnt.hpp"
#include "support/tools.hpp"

namespace {

using kiln_test::shell_quote;

const std::vector<std::string> kOnDemand = {
    KILN_SONAME_BROTLIDEC,
    KILN_SONAME_TURBOJPEG,
    KILN_SONAME_SPNG,
    KILN_SONAME_OPENJP2,
    KILN_SONAME_JBIG2DEC,
    KILN_SONAME_FREETYPE,
    KILN_SONAME_HARFBUZZ_SUBSET,
    KILN_SONAME_FONTCONFIG,
    KILN_SONAME_LCMS2,
    KILN_SONAME_ICUUC,
    KILN_SONAME_UUID,
    KILN_SONAME_RE2,
    KILN_SONAME_ZLIB,
    "libicudata.so",
    "libharfbuzz.so",
    "libglib-2.0.so",
    "libgraphite2.so",
    "libpng16.so",
    "libexpat.so",
};

// The on-demand libraries that `kiln ARGS` loaded, as the dynamic loader reports the files it
// opens; the run must succeed.
std::vector<std::string> on_demand_loaded(const kiln_test::TempDir& dir, const std::string& args) {
    const std::string log = dir.file("loader.txt");
    const auto r = kiln_test::run_command("LD_DEBUG=files LD_DEBUG_OUTPUT=" + shell_quote(log) +
                                          " " + kiln_test::kKiln + " " + args + " >/dev/null");
    EXPECT_EQ(r.status, 0) << args;
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().starts_with("loader.txt")) {
            const auto bytes = kiln_test::read_file(entry.path());
            text.append(bytes.begin(), bytes.end());
        }
    EXPECT_NE(text.find("file="), std::string::npos) << "the loader reported nothing";
    std::vector<std::string> loaded;
    for (const std::string& name : kOnDemand)
        if (text.find("file=" + name) != std::string::npos) loaded.push_back(name);
    return loaded;
}

std::string one_page_pdf(const kiln_test::TempDir& dir) {
    kiln_test::PdfBuilder b("%PDF-1.7\n");
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>");
    b.finish_classic({});
    const auto bytes = b.data();
    const std::string path = dir.file("page.pdf");
    kiln_test::write_file(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

// A page that shows "Café déjà vu" in a standard font.
std::string accented_text_pdf(const kiln_test::TempDir& dir) {
    kiln_test::PdfBuilder b("%PDF-1.7\n");
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> >> >>");
    b.stream(4, "", "BT /F1 12 Tf 20 50 Td (Caf\\351 d\\351j\\340 vu) Tj ET");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                "/Encoding /WinAnsiEncoding >>");
    b.finish_classic({});
    const auto bytes = b.data();
    const std::string path = dir.file("accented.pdf");
    kiln_test::write_file(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

// "Café" (unless `latin` is false) and three letters of another script in two pieces (`names`
// in /Differences form): whether the first letter after the gap is a letter decides how the
// pieces join.
std::string two_script_text_pdf(const kiln_test::TempDir& dir, const std::string& names,
                                bool latin = true) {
    kiln_test::PdfBuilder b("%PDF-1.7\n");
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> >> >>");
    b.stream(4, "",
             std::string("BT /F1 12 Tf 20 50 Td ") + (latin ? "(Caf\\351) Tj " : "") +
                 "30 0 Td (\\001\\002\\003) Tj ET");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding "
                "/WinAnsiEncoding /Differences [1 " +
                    names + "] >> >>");
    b.finish_classic({});
    const auto bytes = b.data();
    const std::string path = dir.file("two-scripts.pdf");
    kiln_test::write_file(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

std::string cyrillic_text_pdf(const kiln_test::TempDir& dir) {
    return two_script_text_pdf(dir, "/afii10017 /afii10018 /afii10019");
}

// A line of Hebrew alone: Markdown asks ICU's bidirectional algorithm which way it reads.
std::string hebrew_text_pdf(const kiln_test::TempDir& dir) {
    return two_script_text_pdf(dir, "/afii57664 /afii57665 /afii57666", false);
}

// A page that shows "AB" in a font whose ToUnicode map reads code A as "X": the text says "XB"
// only when the map was read. The map's entry is written with `gap` between its two codes.
std::string mapped_text_pdf(const kiln_test::TempDir& dir, const std::string& gap) {
    kiln_test::PdfBuilder b("%PDF-1.7\n");
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> >> >>");
    b.stream(4, "", "BT /F1 12 Tf 20 50 Td (AB) Tj ET");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>");
    b.stream(6, "",
             "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
             "1 begincodespacerange <00> <FF> endcodespacerange\n"
             "1 beginbfchar <41>" +
                 gap +
                 "<0058> endbfchar\n"
                 "endcmap CMapName currentdict /CMap defineresource pop end end\n");
    b.finish_classic({});
    const auto bytes = b.data();
    const std::string path = dir.file("mapped.pdf");
    kiln_test::write_file(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

// `extract` of `pdf` reads `expected`, opening the library `soname` on first use when `loads`
// and never otherwise.
void expect_text_reads(const kiln_test::TempDir& dir, const std::string& pdf, const char* soname,
                       bool loads, const std::string& expected,
                       const std::string& format = "plainText") {
    const std::string args = "call extract format=" + format + " --doc " + shell_quote(pdf);
    const auto loaded = on_demand_loaded(dir, args);
    EXPECT_EQ(std::find(loaded.begin(), loaded.end(), soname) != loaded.end(), loads) << soname;
    const auto r = kiln_test::run_command(std::string(kiln_test::kKiln) + " " + args);
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;
}

void expect_text_loads_and_reads(const kiln_test::TempDir& dir, const std::string& pdf,
                                 const char* soname, const std::string& expected,
                                 const std::string& format = "plainText") {
    expect_text_reads(dir, pdf, soname, true, expected, format);
}

// Where a directory offers, under `soname`, a library without its functions (a copy of zlib),
// `extract` of `pdf` must refuse it and fail the operation with `message`, not crash.
void expect_text_fails_without(const kiln_test::TempDir& dir, const std::string& pdf,
                               const char* soname, const std::string& message,
                               const std::string& format = "plainText") {
    Dl_info zlib{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&zlibVersion), &zlib), 0);
    std::filesystem::copy_file(zlib.dli_fname, dir.file(soname));
    const auto r = kiln_test::run_command(
        "(LD_LIBRARY_PATH=" + shell_quote(dir.path().string()) + " " + kiln_test::kKiln +
        " call extract format=" + format + " --doc " + shell_quote(pdf) + " 2>&1)");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
}

TEST(StartupLibraries, OpeningAndLegacyOfficeTextLoadNoOnDemandLibrary) {
    kiln_test::TempDir dir;
    const std::string pdf = one_page_pdf(dir);
    const std::string doc =
        std::string(KILN_SOURCE_DIR) + "/tests/fixtures/office/legacy/legacy.doc";
    for (const std::string& args :
         {"open " + shell_quote(pdf), "office " + shell_quote(doc) + " --text"}) {
        kiln_test::TempDir run;
        EXPECT_EQ(on_demand_loaded(run, args), std::vector<std::string>{}) << args;
    }
}

TEST(StartupLibraries, TextOfHebrewLettersLoadsIcuOnFirstUseAndReadsThem) {
    kiln_test::TempDir dir;
    expect_text_loads_and_reads(dir, hebrew_text_pdf(dir), KILN_SONAME_ICUUC, "\u05d2\u05d1\u05d0",
                                "markdown");
}

// Cyrillic letters, like Greek and Latin ones, are classed without ICU.
TEST(StartupLibraries, TextOfCyrillicLettersLoadsNoIcu) {
    kiln_test::TempDir dir;
    expect_text_reads(dir, cyrillic_text_pdf(dir), KILN_SONAME_ICUUC, false,
                      "Caf\u00e9 \u0410\u0411\u0412");
}

// Greek letters in Latin text (a TeX document's ε or π) are classed without ICU.
TEST(StartupLibraries, TextOfGreekLettersLoadsNoIcu) {
    kiln_test::TempDir dir;
    expect_text_reads(dir, two_script_text_pdf(dir, "/alpha /beta /gamma"), KILN_SONAME_ICUUC,
                      false, "Caf\u00e9 \u03b1\u03b2\u03b3");
}

// Latin-1 letters are classed without ICU.
TEST(StartupLibraries, TextOfAccentedLatinLettersLoadsNoIcu) {
    kiln_test::TempDir dir;
    expect_text_reads(dir, accented_text_pdf(dir), KILN_SONAME_ICUUC, false,
                      "Caf\u00e9 d\u00e9j\u00e0 vu");
}

TEST(StartupLibraries, AMissingIcuFailsTheTextOperationByName) {
    kiln_test::TempDir dir;
    expect_text_fails_without(dir, hebrew_text_pdf(dir), KILN_SONAME_ICUUC,
                              "ICU library not available", "markdown");
}

// A no-break space between a map's codes is beyond ASCII: such a map is read with RE2.
const std::string kNoBreakSpace = "\xC2\xA0";

TEST(StartupLibraries, AToUnicodeMapBeyondAsciiLoadsRe2OnFirstUseAndIsRead) {
    kiln_test::TempDir dir;
    expect_text_loads_and_reads(dir, mapped_text_pdf(dir, kNoBreakSpace), KILN_SONAME_RE2, "XB");
}

// Nearly every map is plain ASCII, which is read without RE2.
TEST(StartupLibraries, AnAsciiToUnicodeMapIsReadWithoutRe2) {
    kiln_test::TempDir dir;
    expect_text_reads(dir, mapped_text_pdf(dir, " "), KILN_SONAME_RE2, false, "XB");
}

TEST(StartupLibraries, AMissingRe2FailsTheOperationByName) {
    kiln_test::TempDir dir;
    expect_text_fails_without(dir, mapped_text_pdf(dir, kNoBreakSpace), KILN_SONAME_RE2,
                              "RE2 library not available");
}

// Reading the text of an embedded TrueType font needs its cmap subtables and glyph names, which
// are read without FreeType: only drawing glyphs needs a font engine. The page shows codes
// 0x41, 0x0F and 0x42 in a symbolic subset of Liberation Sans whose ToUnicode map reads 0x0F as
// a cedilla; glyph 15 is named "comma", which turns the stray cedilla into the comma it draws.
TEST(StartupLibraries, TextOfAnEmbeddedTrueTypeFontLoadsNoFreeType) {
    const auto ttf = kiln_test::read_font_file(kiln_test::liberation("LiberationSans-Regular"));
    if (!ttf) GTEST_SKIP() << "Liberation Sans is not installed";
    kiln_test::TempDir dir;
    kiln_test::PdfBuilder b("%PDF-1.7\n");
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> >> >>");
    b.stream(4, "", "BT /F1 12 Tf 20 50 Td (A\\017B) Tj ET");
    b.object(5, "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+LiberationSans "
                "/FontDescriptor 6 0 R /ToUnicode 8 0 R >>");
    b.object(6, "<< /Type /FontDescriptor /FontName /ABCDEF+LiberationSans /Flags 4 "
                "/FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 900 /Descent -200 "
                "/CapHeight 700 /StemV 80 /FontFile2 7 0 R >>");
    b.stream(7, "", std::string(ttf->begin(), ttf->end()));
    b.stream(8, "",
             "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
             "1 begincodespacerange <00> <FF> endcodespacerange\n"
             "1 beginbfchar <0F> <00B8> endbfchar\n"
             "endcmap CMapName currentdict /CMap defineresource pop end end\n");
    b.finish_classic({});
    const auto bytes = b.data();
    const std::string pdf = dir.file("truetype.pdf");
    kiln_test::write_file(pdf, std::string(bytes.begin(), bytes.end()));

    expect_text_reads(dir, pdf, KILN_SONAME_FREETYPE, false, "A,B");
}

TEST(StartupLibraries, ACompressedPageLoadsZlibOnFirstUseAndReadsIt) {
    kiln_test::TempDir dir;
    kiln_test::PdfBuilder b("%PDF-1.7\n");
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> >> >>");
    b.flate_stream(4, "", "BT /F1 12 Tf 20 50 Td (Deflated words) Tj ET");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.finish_classic({});
    const auto bytes = b.data();
    const std::string pdf = dir.file("deflated.pdf");
    kiln_test::write_file(pdf, std::string(bytes.begin(), bytes.end()));
    expect_text_loads_and_reads(dir, pdf, KILN_SONAME_ZLIB, "Deflated words");
}

TEST(StartupLibraries, RenderingLoadsThePngEncoderOnFirstUse) {
    kiln_test::TempDir dir;
    const std::string pdf = one_page_pdf(dir);
    const auto loaded =
        on_demand_loaded(dir, "call render page=0 --doc " + shell_quote(pdf) + " --save-bytes " +
                                  shell_quote(dir.file("page.png")));
    EXPECT_NE(std::find(loaded.begin(), loaded.end(), KILN_SONAME_SPNG), loaded.end());
}

} // namespace
