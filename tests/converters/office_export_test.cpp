// A PDF exported as DOCX, PPTX and XLSX into a write stream: the format test, the packages as
// python-docx and openpyxl read them, fonts carried over, and failures that leave the stream
// as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "converters/docx_layout.hpp"
#include "converters/office_export.hpp"
#include "converters/page_fonts.hpp"
#include "converters/pptx_layout.hpp"
#include "converters/xlsx_layout.hpp"
#include "document/conversion_options.hpp"
#include "support/package_parts.hpp"
#include "support/page_fixture.hpp"
#include "support/sfnt.hpp"
#include "support/tools.hpp"

namespace {

using namespace pdf_kiln::converters;
using kiln_test::PageDoc;
using kiln_test::run_command;
using kiln_test::shell_quote;

class MemorySink : public pdf_kiln::WriteSeek {
public:
    std::vector<uint8_t> bytes;
    bool fail = false;

    std::expected<size_t, pdf_kiln::IoError> write(std::span<const uint8_t> data) override {
        if (fail)
            return std::unexpected(
                pdf_kiln::IoError{pdf_kiln::IoErrorKind::Other, "host write failed"});
        bytes.insert(bytes.end(), data.begin(), data.end());
        return data.size();
    }
    std::expected<void, pdf_kiln::IoError> flush() override { return {}; }
    std::expected<uint64_t, pdf_kiln::IoError> seek(pdf_kiln::SeekPos) override {
        return bytes.size();
    }
};

std::unique_ptr<pdf_kiln::PdfDocument> sample_doc() {
    PageDoc d;
    d.add(kiln_test::helvetica());
    d.page("BT /F1 24 Tf 72 700 Td (Quarterly figures) Tj ET\n"
           "BT /F1 12 Tf 72 660 Td (The first line of the body runs on and infor-) Tj ET\n"
           "BT /F1 12 Tf 72 646 Td (mation continues here.) Tj ET\n",
           "<< /Font << /F1 3 0 R >> >>");
    d.page("BT /F1 12 Tf 72 700 Td (Second page text.) Tj ET\n", "<< /Font << /F1 3 0 R >> >>");
    return d.open();
}

TEST(OfficeExport, FormatsAreTheThreeLowerCaseNamesExactly) {
    auto doc = sample_doc();
    for (const char* bad : {"DOCX", "Docx", "doc", "docx ", "", "odt"}) {
        MemorySink sink;
        auto r = export_document_via_ir(*doc, bad, sink);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(),
                  fmt::format("Invalid PDF: Unknown conversion format: {}", bad));
        EXPECT_TRUE(sink.bytes.empty());
    }
}

std::string peer_text(const std::filesystem::path& file) {
    const std::string script = std::string(KILN_SOURCE_DIR) + "/tests/support/office_text_peer.py";
    return run_command("/usr/bin/python3 " + shell_quote(script) + " " + shell_quote(file.string()))
        .output;
}

bool have_python_office() {
    return run_command("/usr/bin/python3 -c 'import docx, openpyxl'").status == 0;
}

TEST(OfficeExport, EachFormatWritesAPackageThePeersRead) {
    auto doc = sample_doc();
    kiln_test::TempDir dir;
    for (const char* format : {"docx", "pptx", "xlsx"}) {
        MemorySink sink;
        ASSERT_TRUE(export_document_via_ir(*doc, format, sink)) << format;
        ASSERT_GT(sink.bytes.size(), 4u);
        EXPECT_EQ(sink.bytes[0], 'P');
        EXPECT_EQ(sink.bytes[1], 'K');
        const auto path = dir.path() / fmt::format("out.{}", format);
        kiln_test::write_file(path, std::string(sink.bytes.begin(), sink.bytes.end()));
        if (std::string(format) == "pptx" || !have_python_office()) continue;
        const std::string text = peer_text(path);
        EXPECT_NE(text.find("Quarterly figures"), std::string::npos) << format << ": " << text;
        EXPECT_NE(text.find("information continues"), std::string::npos) << format << ": " << text;
        EXPECT_NE(text.find("Second page text."), std::string::npos) << format << ": " << text;
    }
}

TEST(OfficeExport, ADocumentTheConversionRejectsLeavesTheStreamUntouched) {
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog >>"); // no page tree
    b.finish_classic();
    auto doc = pdf_kiln::PdfDocument::open(pdf_kiln::PdfSource::memory(b.data()));
    ASSERT_TRUE(doc);
    MemorySink sink;
    EXPECT_FALSE(export_document_via_ir(**doc, "docx", sink));
    EXPECT_TRUE(sink.bytes.empty());
}

TEST(OfficeExport, AFailingStreamIsReportedAsTheStreamsError) {
    auto doc = sample_doc();
    MemorySink sink;
    sink.fail = true;
    auto r = export_document_via_ir(*doc, "docx", sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), pdf_kiln::PdfErrorKind::Io);
    EXPECT_EQ(r.error().io_error().message, "host write failed");
}

// A minimal sfnt header with one OS/2 table whose fsType is `fs_type`.
std::vector<uint8_t> sfnt(uint32_t tag, std::optional<uint16_t> fs_type) {
    std::vector<uint8_t> b;
    auto u16 = [&](uint16_t v) { b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v)); };
    auto u32 = [&](uint32_t v) { u16(uint16_t(v >> 16)), u16(uint16_t(v)); };
    u32(tag);
    u16(fs_type ? 1 : 0);
    u16(0), u16(0), u16(0);
    if (fs_type) {
        u32(0x4F532F32), u32(0), u32(28), u32(10);
        u16(0), u16(400), u16(5), u16(0);
        u16(*fs_type);
    }
    return b;
}

TEST(OfficeExport, OnlyTrueTypeAndOpenTypeProgramsThatAllowEmbeddingAreCarried) {
    struct Case {
        std::vector<uint8_t> program;
        bool carried;
    } cases[] = {
        {sfnt(0x00010000, std::nullopt), true},
        {sfnt(0x4F54544F, 0), true},       // OpenType with CFF outlines
        {sfnt(0x00010000, 0x0002), false}, // restricted licence
        {sfnt(0x00010000, 0x0006), true},  // restricted, but preview and print allowed
        {sfnt(0x00010000, 0x0008), true},  // editable
        {{0x01, 0x00, 0x04, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, false}, // a bare CFF program
        {std::vector<uint8_t>(std::begin("%!PS-AdobeFont-1.0"), std::end("%!PS-AdobeFont-1.0")),
         false},
        {sfnt(0x74746366 /* ttcf */, std::nullopt), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(is_embeddable_sfnt(cases[i].program), cases[i].carried) << i;
}

// Liberation Sans with the fsType of its OS/2 table set to `fs_type`, and its cmap replaced by
// `cmap` when one is given (an empty one removes the table).
std::optional<kiln_test::FontData> liberation_sans(uint16_t fs_type,
                                                   std::optional<kiln_test::FontData> cmap = {}) {
    auto font = kiln_test::read_font_file(kiln_test::liberation("LiberationSans-Regular"));
    if (!font) return std::nullopt;
    auto sfnt = kiln_test::Sfnt::read(*font);
    kiln_test::FontData* os2 = sfnt.get("OS/2");
    if (!os2 || os2->size() < 10) return std::nullopt;
    (*os2)[8] = uint8_t(fs_type >> 8);
    (*os2)[9] = uint8_t(fs_type);
    if (cmap && cmap->empty())
        sfnt.remove("cmap");
    else if (cmap)
        sfnt.set("cmap", std::move(*cmap));
    return sfnt.write();
}

TEST(OfficeExport, AWordProcessorCanEditWithAProgramThatMapsUnicodeUnderAnEditableLicence) {
    if (!liberation_sans(0)) GTEST_SKIP() << "Liberation fonts not installed";
    using kiln_test::cmap_format0;
    using kiln_test::cmap_table;
    struct Case {
        const char* what;
        std::optional<kiln_test::FontData> program;
        bool serves;
    } cases[] = {
        {"installable", liberation_sans(0x0000), true},
        {"editable", liberation_sans(0x0008), true},
        {"editable and preview", liberation_sans(0x000C), true},
        {"preview and print only", liberation_sans(0x0004), false},
        {"restricted", liberation_sans(0x0002), false},
        {"Mac Roman cmap only", liberation_sans(0, cmap_table({{1, 0, cmap_format0({{72, 43}})}})),
         false},
        {"no cmap", liberation_sans(0, kiln_test::FontData{}), false},
        {"bare CFF", kiln_test::FontData{0x01, 0x00, 0x04, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.program) << c.what;
        EXPECT_EQ(program_serves_editing(*c.program), c.serves) << c.what;
    }
}

// A page with a line in an embedded TrueType subset of a standard face and a line in the
// standard Helvetica, which no program comes with.
std::unique_ptr<pdf_kiln::PdfDocument> standard_faces_doc(const kiln_test::FontData& program) {
    PageDoc d;
    const uint32_t file = d.add_stream(fmt::format("/Length1 {}", program.size()),
                                       std::string(program.begin(), program.end()));
    const uint32_t desc = d.add(fmt::format(
        "<< /Type /FontDescriptor /FontName /ABCDEF+ArialMT /Flags 32 /FontBBox [0 0 1000 1000] "
        "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 {} 0 R >>",
        file));
    const uint32_t arial = d.add(
        fmt::format("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+ArialMT /FirstChar 32 "
                    "/LastChar 126 /Widths [{}] /FontDescriptor {} 0 R >>",
                    fmt::join(std::vector<int>(95, 556), " "), desc));
    const uint32_t helvetica = d.add(kiln_test::helvetica());
    d.page("BT /F1 12 Tf 72 700 Td (Embedded face) Tj ET\n"
           "BT /F2 12 Tf 72 600 Td (Standard face) Tj ET\n",
           fmt::format("<< /Font << /F1 {} 0 R /F2 {} 0 R >> >>", arial, helvetica));
    return d.open();
}

TEST(OfficeExport, ADocxRunNamesTheCarriedProgramOfAStandardFaceWhenReadersCanUseIt) {
    // The program is carried either way; only one a word processor can edit with takes the
    // run, which otherwise names the standard family and is laid out in its metric twin.
    if (!liberation_sans(0)) GTEST_SKIP() << "Liberation fonts not installed";
    struct Case {
        uint16_t fs_type;
        const char* embedded_run;
    } cases[] = {{0x0000, "ArialMT"}, {0x0004, "Arial"}};
    for (const Case& c : cases) {
        auto doc = standard_faces_doc(*liberation_sans(c.fs_type));
        MemorySink sink;
        ASSERT_TRUE(export_docx_via_ir(*doc, sink)) << c.fs_type;
        const auto package = kiln_test::unpack_package(sink.bytes);
        const std::string& body = package.at("word/document.xml");
        const auto run_font = [&](const std::string& text) {
            const size_t at = body.rfind("w:ascii=\"", body.find(text));
            if (at == std::string::npos) return std::string();
            const size_t from = at + 9;
            return body.substr(from, body.find('"', from) - from);
        };
        EXPECT_EQ(run_font("Embedded face"), c.embedded_run) << c.fs_type;
        EXPECT_EQ(run_font("Standard face"), "Arial") << c.fs_type;
        EXPECT_NE(package.at("word/fontTable.xml").find("w:name=\"ArialMT\""), std::string::npos)
            << c.fs_type;
    }
    // A slide package stores the programs without telling readers of them: its runs keep the
    // standard family.
    auto doc = standard_faces_doc(*liberation_sans(0));
    MemorySink sink;
    ASSERT_TRUE(export_pptx_via_ir(*doc, sink));
    const auto package = kiln_test::unpack_package(sink.bytes);
    for (const auto& [name, xml] : package.parts) {
        if (name.starts_with("ppt/slides/slide")) {
            EXPECT_EQ(xml.find("ArialMT"), std::string::npos) << name;
        }
    }
}

// The name in the run that sets `text` in a DOCX body.
std::string docx_run_font(const std::string& body, const std::string& text) {
    const size_t at = body.rfind("w:ascii=\"", body.find(text));
    if (at == std::string::npos) return std::string();
    const size_t from = at + 9;
    return body.substr(from, body.find('"', from) - from);
}

// An embedded TrueType font dictionary over `program`, under `base_font`; gives its number.
uint32_t add_truetype_font(PageDoc& d, const kiln_test::FontData& program,
                           const std::string& base_font, const std::string& extra = "") {
    const uint32_t file = d.add_stream(fmt::format("/Length1 {}", program.size()),
                                       std::string(program.begin(), program.end()));
    const uint32_t desc = d.add(fmt::format(
        "<< /Type /FontDescriptor /FontName /{} /Flags 32 /FontBBox [0 0 1000 1000] "
        "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 {} 0 R >>",
        base_font, file));
    return d.add(fmt::format("<< /Type /Font /Subtype /TrueType /BaseFont /{} /FirstChar 32 "
                             "/LastChar 126 /Widths [{}] /FontDescriptor {} 0 R {} >>",
                             base_font, fmt::join(std::vector<int>(95, 556), " "), desc, extra));
}

TEST(OfficeExport, TextSetInsideFormsIsSetInTheFormsCarriedFonts) {
    const auto sans = liberation_sans(0);
    const auto serif = kiln_test::read_font_file(kiln_test::liberation("LiberationSerif-Regular"));
    if (!sans || !serif) GTEST_SKIP() << "Liberation fonts not installed";
    // The page's F1 is the standard Helvetica; a form has an F1 of its own, an embedded subset
    // of Arial, and draws a nested form whose F1 is an embedded subset of Times New Roman.
    PageDoc d;
    const uint32_t helvetica = d.add(kiln_test::helvetica());
    const uint32_t arial = add_truetype_font(d, *sans, "ABCDEF+ArialMT");
    const uint32_t times = add_truetype_font(d, *serif, "GHIJKL+TimesNewRomanPSMT");
    const uint32_t inner = d.add_stream(
        fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 400 100] /Resources << /Font << "
                    "/F1 {} 0 R >> >>",
                    times),
        "BT /F1 12 Tf 10 10 Td (Nested form line) Tj ET");
    const uint32_t form = d.add_stream(
        fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 400 200] /Resources << /Font << "
                    "/F1 {} 0 R >> /XObject << /In {} 0 R >> >>",
                    arial, inner),
        "BT /F1 12 Tf 10 150 Td (Form line) Tj ET q 1 0 0 1 0 50 cm /In Do Q");
    const std::string page_res =
        fmt::format("<< /Font << /F1 {} 0 R >> /XObject << /Fm {} 0 R >> >>", helvetica, form);
    d.page("BT /F1 12 Tf 72 700 Td (Page line) Tj ET q 1 0 0 1 62 300 cm /Fm Do Q", page_res);
    d.page("BT /F1 12 Tf 72 700 Td (Second page) Tj ET q 1 0 0 1 62 300 cm /Fm Do Q", page_res);
    auto doc = d.open();
    ASSERT_TRUE(doc);

    // The page's own map lists the page's fonts only; the programs of the forms are carried.
    auto names = build_page_font_names(*doc);
    ASSERT_TRUE(names);
    EXPECT_EQ((*names)[0], (PageFontNames{{"F1", "Helvetica"}}));
    auto records = collect_embedded_font_records(*doc);
    ASSERT_TRUE(records);
    std::vector<std::string> carried;
    for (const auto& r : *records) carried.push_back(r.name);
    EXPECT_EQ(carried, (std::vector<std::string>{"ArialMT", "TimesNewRomanPSMT"}));
    auto plain = collect_embedded_fonts(*doc);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size(), 2u);

    MemorySink sink;
    ASSERT_TRUE(export_docx_via_ir(*doc, sink));
    const auto package = kiln_test::unpack_package(sink.bytes);
    const std::string& body = package.at("word/document.xml");
    EXPECT_EQ(docx_run_font(body, "Page line"), "Arial");
    EXPECT_EQ(docx_run_font(body, "Form line"), "ArialMT");
    EXPECT_EQ(docx_run_font(body, "Nested form line"), "TimesNewRomanPSMT");
    const std::string& table = package.at("word/fontTable.xml");
    EXPECT_NE(table.find("w:name=\"ArialMT\""), std::string::npos);
    EXPECT_NE(table.find("w:name=\"TimesNewRomanPSMT\""), std::string::npos);
}

TEST(OfficeExport, ASimpleTrueTypeSubsetThatMapsOnlyOneByteCodesIsCarriedWithAUnicodeMap) {
    using kiln_test::cmap_table;
    // Liberation Sans draws H and i with glyphs 43 and 76. The subset's only table maps the
    // font's codes 0x48 and 0x69 to them, directly (Mac Roman) or at 0xF000 + code (symbol).
    const struct {
        const char* what;
        std::optional<kiln_test::FontData> program;
    } cases[] = {
        {"Mac Roman",
         liberation_sans(0,
                         cmap_table({{1, 0, kiln_test::cmap_format0({{0x48, 43}, {0x69, 76}})}}))},
        {"Windows symbol",
         liberation_sans(
             0, cmap_table({{3, 0,
                             kiln_test::cmap_format4({{0xF048, 0xF048, uint16_t(43 - 0xF048), 0},
                                                      {0xF069, 0xF069, uint16_t(76 - 0xF069), 0},
                                                      {0xFFFF, 0xFFFF, 1, 0}})}}))},
    };
    for (const auto& c : cases) {
        if (!c.program) GTEST_SKIP() << "Liberation fonts not installed";
        PageDoc d;
        const uint32_t to_unicode = d.add_stream(
            "", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 "
                "begincodespacerange <00> <FF> endcodespacerange 2 beginbfchar <48> <0048> "
                "<69> <0069> endbfchar endcmap end end");
        const uint32_t font = add_truetype_font(d, *c.program, "ABCDEF+ArialMT",
                                                fmt::format("/ToUnicode {} 0 R", to_unicode));
        d.page("BT /F1 12 Tf 72 700 Td (Hi) Tj ET",
               fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
        auto doc = d.open();
        ASSERT_TRUE(doc);
        auto records = collect_embedded_font_records(*doc);
        ASSERT_TRUE(records);
        ASSERT_EQ(records->size(), 1u) << c.what;
        EXPECT_EQ((*records)[0].unicode_to_glyph,
                  (std::map<char32_t, uint16_t>{{U'H', 43}, {U'i', 76}}))
            << c.what;
        EXPECT_EQ((*records)[0].glyph_widths, (std::map<uint16_t, uint16_t>{{43, 556}, {76, 556}}))
            << c.what;
        // The rebuilt program maps the characters of the runs, so the run names it.
        const auto programs = office_font_programs(*doc);
        ASSERT_EQ(programs.size(), 1u) << c.what;
        EXPECT_TRUE(program_serves_editing(programs[0].second)) << c.what;
        MemorySink sink;
        ASSERT_TRUE(export_docx_via_ir(*doc, sink)) << c.what;
        const auto package = kiln_test::unpack_package(sink.bytes);
        EXPECT_EQ(docx_run_font(package.at("word/document.xml"), "Hi"), "ArialMT") << c.what;
    }
}

// The runs of a DOCX body in order, as (text, font of the run).
std::vector<std::pair<std::string, std::string>> docx_runs(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t at = body.find("<w:r>"); at != std::string::npos; at = body.find("<w:r>", at + 1)) {
        const size_t end = body.find("</w:r>", at);
        const std::string run = body.substr(at, end - at);
        const size_t t = run.find("<w:t");
        if (t == std::string::npos) continue;
        const size_t from = run.find('>', t) + 1;
        std::string font;
        if (const size_t f = run.find("w:ascii=\""); f != std::string::npos)
            font = run.substr(f + 9, run.find('"', f + 9) - f - 9);
        out.emplace_back(run.substr(from, run.find("</w:t>", from) - from), font);
    }
    return out;
}

TEST(OfficeExport, LettersOfOneWordSetInTwoFontsAreRunsInTheirOwnFonts) {
    const auto sans = liberation_sans(0);
    const auto serif = kiln_test::read_font_file(kiln_test::liberation("LiberationSerif-Regular"));
    if (!sans || !serif) GTEST_SKIP() << "Liberation fonts not installed";
    // The extractor joins the letter set in Times New Roman to the word around it into one span
    // named after Arial; each font's letters still go to a run of their own.
    PageDoc d;
    const uint32_t arial = add_truetype_font(d, *sans, "ABCDEF+ArialMT");
    const uint32_t times = add_truetype_font(d, *serif, "GHIJKL+TimesNewRomanPSMT");
    d.page("BT /F1 12 Tf 72 700 Td (Wor) Tj /F2 12 Tf (d) Tj ET\n"
           "BT /F1 12 Tf 72 680 Td (All in one font) Tj ET",
           fmt::format("<< /Font << /F1 {} 0 R /F2 {} 0 R >> >>", arial, times));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    auto spans = doc->extract_spans_cached(0);
    ASSERT_TRUE(spans);
    ASSERT_FALSE(spans->empty());
    ASSERT_EQ(spans->front().text, "Word"); // the case this covers: one span, two fonts
    MemorySink sink;
    ASSERT_TRUE(export_docx_via_ir(*doc, sink));
    const auto package = kiln_test::unpack_package(sink.bytes);
    const auto runs = docx_runs(package.at("word/document.xml"));
    EXPECT_EQ(runs,
              (std::vector<std::pair<std::string, std::string>>{{"Wor", "ArialMT"},
                                                                {"d ", "TimesNewRomanPSMT"},
                                                                {"All in one font", "ArialMT"}}));
}

TEST(OfficeExport, ASymbolSubsetWithoutToUnicodeMapsTheCharactersItsEncodingGivesItsCodes) {
    using kiln_test::cmap_table;
    // Code 0x88 reads as U+02C6 through WinAnsi (its glyph name says nothing), code 0x69 as "i".
    // The subset's own symbol table maps U+F088 and U+F069, which no run's text holds; the
    // carried program maps the characters the runs carry to the glyphs those codes draw.
    const auto program = liberation_sans(
        0, cmap_table({{3, 0,
                        kiln_test::cmap_format4({{0xF069, 0xF069, uint16_t(76 - 0xF069), 0},
                                                 {0xF088, 0xF088, uint16_t(43 - 0xF088), 0},
                                                 {0xFFFF, 0xFFFF, 1, 0}})}}));
    if (!program) GTEST_SKIP() << "Liberation fonts not installed";
    PageDoc d;
    const uint32_t font =
        add_truetype_font(d, *program, "ABCDEF+UnBatang_0c",
                          "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [136 /c88] >>");
    // Apart, so that the extractor does not compose the accent with the letter.
    d.page("BT /F1 12 Tf 72 700 Td <88> Tj 30 0 Td <69> Tj ET",
           fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
    auto doc = d.open();
    ASSERT_TRUE(doc);
    auto records = collect_embedded_font_records(*doc);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ((*records)[0].unicode_to_glyph,
              (std::map<char32_t, uint16_t>{{U'\u02C6', 43}, {U'i', 76}}));
    const auto programs = office_font_programs(*doc);
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_TRUE(program_serves_editing(programs[0].second));
    MemorySink sink;
    ASSERT_TRUE(export_docx_via_ir(*doc, sink));
    const auto package = kiln_test::unpack_package(sink.bytes);
    EXPECT_EQ(docx_runs(package.at("word/document.xml")),
              (std::vector<std::pair<std::string, std::string>>{{"\u02C6 i", "UnBatang_0c"}}));
}

TEST(OfficeExport, FontKeysDropTheSubsetTag) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"ABCDEF+Arial", "Arial"}, {"A+B+C", "B+C"}, {"ABCDEF+", ""}, {"Times", "Times"}, {"", ""}};
    for (const auto& [name, key] : cases) {
        EXPECT_EQ(font_key_of(name), key) << name;
        // The view is the same characters, within the name itself.
        const std::string_view view = font_key_view(name);
        EXPECT_EQ(view, key) << name;
        EXPECT_TRUE(view.data() >= name.data() &&
                    view.data() + view.size() == name.data() + name.size())
            << name;
    }
}

TEST(OfficeExport, PageFontNamesGiveOneMapPerPage) {
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica("ABCDEF+Helvetica"));
    d.page("", fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
    d.page("", "99 0 R"); // resources that do not exist
    d.page("", fmt::format("<< /Font << /F7 {} 0 R >> >>", font));
    auto doc = d.open();
    auto names = build_page_font_names(*doc);
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 3u);
    EXPECT_EQ((*names)[0], (PageFontNames{{"F1", "Helvetica"}}));
    EXPECT_TRUE((*names)[1].empty());
    EXPECT_EQ((*names)[2], (PageFontNames{{"F7", "Helvetica"}}));
    // No program is embedded: nothing to carry.
    EXPECT_TRUE(collect_embedded_fonts(*doc)->empty());
    EXPECT_TRUE(collect_embedded_font_records(*doc)->empty());
}

// The run properties written before `text` in a part: from the run's start to its text.
std::string properties_before(const std::string& xml, const std::string& text,
                              const std::string& run_start) {
    const size_t at = xml.find(text);
    if (at == std::string::npos) return "(missing)";
    const size_t from = xml.rfind(run_start, at);
    return xml.substr(from, at - from);
}

// The slide size a PPTX package states, as (cx, cy).
std::pair<uint64_t, uint64_t> slide_size(const kiln_test::PackageParts& package) {
    const std::string& xml = package.at("ppt/presentation.xml");
    const auto attribute = [&](const std::string& name) -> uint64_t {
        const size_t tag = xml.find("<p:sldSz ");
        if (tag == std::string::npos) return 0;
        const size_t at = xml.find(name + "=\"", tag);
        return at == std::string::npos ? 0 : std::stoull(xml.substr(at + name.size() + 2));
    };
    return {attribute("cx"), attribute("cy")};
}

TEST(OfficeExport, SlidesKeepThePagesShapeWithinTheSizesReadersAccept) {
    // Readers refuse a presentation whose slides are under an inch or over 56 inches a side.
    // Both ways to slides scale such a page whole, so the slide keeps its proportions.
    struct Case {
        const char* label;
        const char* media_box;
        double aspect; // width over height
    };
    const Case cases[] = {
        {"letter", "[0 0 612 792]", 612.0 / 792},
        {"label smaller than an inch", "[0 0 10.959 13.948]", 10.959 / 13.948},
        {"banner strip", "[0 0 359 65]", 359.0 / 65},
        {"poster", "[0 0 5000 400]", 5000.0 / 400},
        {"tall poster", "[0 0 300 4500]", 300.0 / 4500},
    };
    for (const Case& c : cases) {
        PageDoc d;
        d.media_box = c.media_box;
        const uint32_t font = d.add(kiln_test::helvetica());
        d.page("BT /F1 4 Tf 1 1 Td (Label) Tj ET\n",
               fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
        auto doc = d.open();
        ASSERT_TRUE(doc);
        MemorySink sink;
        ASSERT_TRUE(export_pptx_via_ir(*doc, sink)) << c.label;
        auto positional = pdf_to_pptx_layout(*doc);
        ASSERT_TRUE(positional) << c.label;
        const std::pair<const char*, std::vector<uint8_t>> outputs[] = {
            {"through the IR", std::move(sink.bytes)}, {"positional", std::move(*positional)}};
        for (const auto& [path, bytes] : outputs) {
            const auto [cx, cy] = slide_size(kiln_test::unpack_package(bytes));
            EXPECT_GE(std::min(cx, cy), 914'400u) << c.label << " " << path;
            EXPECT_LE(std::max(cx, cy), 51'206'400u) << c.label << " " << path;
            // Within what whole twips of the page's size allow.
            EXPECT_NEAR(double(cx) / double(cy), c.aspect, c.aspect * 0.005)
                << c.label << " " << path << ": " << cx << " x " << cy;
        }
    }
}

TEST(OfficeExport, EveryPageOfA300PageDocumentIsASlideThroughTheIr) {
    // Long documents go to slides through the IR; none of their pages may be left out.
    PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    const std::string resources = fmt::format("<< /Font << /F1 {} 0 R >> >>", font);
    constexpr int kPages = 300;
    for (int i = 1; i <= kPages; ++i)
        d.page(fmt::format("BT /F1 20 Tf 72 700 Td (Chapter {}) Tj ET\n"
                           "BT /F1 12 Tf 72 660 Td (Body of page {}.) Tj ET\n",
                           i, i),
               resources);
    auto doc = d.open();
    ASSERT_TRUE(doc);
    MemorySink sink;
    ASSERT_TRUE(export_pptx_via_ir(*doc, sink));
    const auto package = kiln_test::unpack_package(sink.bytes);
    int slides = 0;
    for (const auto& name : package.order)
        if (name.starts_with("ppt/slides/slide") && name.ends_with(".xml")) ++slides;
    EXPECT_EQ(slides, kPages);
    for (int i : {1, 250, 251, kPages}) {
        const std::string& xml = package.at(fmt::format("ppt/slides/slide{}.xml", i));
        EXPECT_NE(xml.find(fmt::format("Body of page {}.", i)), std::string::npos) << i;
    }
}

TEST(OfficeExport, EastAsianRunsNameAFaceOfTheirLanguageAndLatinRunsNone) {
    // Hangul set in a font without a usable program: readers would look for the Hangul in the
    // PDF's face (or a default without it) and draw boxes. Every package, flowing or positional,
    // names a Korean face for it and states its language; the Latin line states neither.
    PageDoc d;
    const uint32_t hangul = kiln_test::add_mapped_font(d, {"D55C", "AD6D", "C5B4"});
    const uint32_t latin = d.add(kiln_test::helvetica());
    d.page("BT /F1 12 Tf 72 700 Td (ABC) Tj ET\nBT /F2 12 Tf 72 680 Td (Seoul) Tj ET\n",
           fmt::format("<< /Font << /F1 {} 0 R /F2 {} 0 R >> >>", hangul, latin));
    auto doc = d.open();
    const std::string korean = "\uD55C\uAD6D\uC5B4";
    struct Case {
        const char* label;
        pdf_kiln::Result<pdf_kiln::Bytes> bytes;
        const char* part;
        const char* run_start;
        const char* face;
        const char* language;
        const char* latin_language;
    };
    const auto via_ir =
        [&](pdf_kiln::Status (*exporter)(const pdf_kiln::PdfDocument&, pdf_kiln::WriteSeek&)) {
            MemorySink sink;
            if (auto ok = exporter(*doc, sink); !ok)
                return pdf_kiln::Result<pdf_kiln::Bytes>(std::unexpected(ok.error()));
            return pdf_kiln::Result<pdf_kiln::Bytes>(std::move(sink.bytes));
        };
    Case cases[] = {
        {"docx through the IR", via_ir(export_docx_via_ir), "word/document.xml", "<w:r>",
         "w:eastAsia=\"Batang\"", "<w:lang w:eastAsia=\"ko-KR\"/>", "<w:lang"},
        {"positional docx", convert_to_positional_docx(*doc), "word/document.xml", "<w:r>",
         "w:eastAsia=\"Batang\"", "<w:lang w:eastAsia=\"ko-KR\"/>", "<w:lang"},
        {"pptx through the IR", via_ir(export_pptx_via_ir), "ppt/slides/slide1.xml", "<a:r>",
         "<a:ea typeface=\"Batang\"/>", "lang=\"ko-KR\"", "lang=\"ko-KR\""},
        {"positional pptx", pdf_to_pptx_layout(*doc), "ppt/slides/slide1.xml", "<a:r>",
         "<a:ea typeface=\"Batang\"/>", "lang=\"ko-KR\"", "lang=\"ko-KR\""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.bytes) << c.label << ": " << c.bytes.error().message();
        const auto package = kiln_test::unpack_package(*c.bytes);
        const std::string& xml = package.at(c.part);
        const std::string run = properties_before(xml, korean, c.run_start);
        EXPECT_NE(run.find(c.face), std::string::npos) << c.label << ": " << run;
        EXPECT_NE(run.find(c.language), std::string::npos) << c.label << ": " << run;
        const std::string plain = properties_before(xml, "Seoul", c.run_start);
        EXPECT_EQ(plain.find("Batang"), std::string::npos) << c.label << ": " << plain;
        EXPECT_EQ(plain.find(c.latin_language), std::string::npos) << c.label << ": " << plain;
    }
}

// Whether `text` holds a character of U+FB50 to U+FEFF (Arabic presentation forms and the CJK
// compatibility forms among them) or a CJK radical (U+2E80 to U+2FDF).
bool holds_compatibility_form(const std::string& text) {
    bool found = false;
    for (size_t at = 0; at + 2 < text.size(); ++at) {
        const auto b0 = uint8_t(text[at]), b1 = uint8_t(text[at + 1]);
        const char32_t c =
            ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (uint8_t(text[at + 2]) & 0x3F);
        if ((b0 & 0xF0) == 0xE0 && ((c >= 0xFB50 && c <= 0xFEFF) || (c >= 0x2E80 && c <= 0x2FDF)))
            found = true;
    }
    return found;
}

TEST(OfficeExport, RunsHoldTheLettersPlainTextGivesForCompatibilityForms) {
    // A font whose codes stand for positional forms of Arabic letters (sheen, meem and seen
    // joined, a lam-alef ligature) and a CJK radical: a reader searching the document for the
    // ordinary letters finds them only if the runs hold those, as plain text does.
    PageDoc d;
    const uint32_t font = kiln_test::add_mapped_font(d, {"FEB7", "FEE4", "FEB2", "FEFB", "2F08"});
    // Right to left as Arabic is drawn: the first letter rightmost, the second word leftward.
    d.page("BT /F1 12 Tf 100 700 Td (CBA) Tj ET\nBT /F1 12 Tf 70 700 Td (D) Tj ET\n"
           "BT /F1 12 Tf 72 660 Td (E) Tj ET\n",
           fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
    auto doc = d.open();
    const std::string sheen_meem_seen = "\u0634\u0645\u0633", lam_alef = "\u0644\u0627",
                      person = "\u4EBA";
    const auto plain = doc->page_plain_text(0, pdf_kiln::ConversionOptions{});
    ASSERT_TRUE(plain);
    for (const std::string& word : {sheen_meem_seen, lam_alef, person})
        ASSERT_NE(plain->find(word), std::string::npos) << *plain;
    const auto via_ir = [&](std::string_view format) {
        MemorySink sink;
        if (auto ok = export_document_via_ir(*doc, format, sink); !ok)
            return pdf_kiln::Result<pdf_kiln::Bytes>(std::unexpected(ok.error()));
        return pdf_kiln::Result<pdf_kiln::Bytes>(std::move(sink.bytes));
    };
    const std::pair<const char*, pdf_kiln::Result<pdf_kiln::Bytes>> packages[] = {
        {"positional docx", convert_to_positional_docx(*doc)},
        {"positional pptx", pdf_to_pptx_layout(*doc)},
        {"positional xlsx", pdf_to_xlsx_layout(*doc)},
        {"docx through the IR", via_ir("docx")},
        {"pptx through the IR", via_ir("pptx")},
        {"xlsx through the IR", via_ir("xlsx")},
    };
    for (const auto& [label, bytes] : packages) {
        ASSERT_TRUE(bytes) << label << ": " << bytes.error().message();
        std::string xml;
        for (const auto& [name, data] : kiln_test::unpack_package(*bytes).parts)
            if (name.ends_with(".xml")) xml += data;
        for (const std::string& word : {sheen_meem_seen, lam_alef, person})
            EXPECT_NE(xml.find(word), std::string::npos) << label << ": " << word;
        EXPECT_FALSE(holds_compatibility_form(xml)) << label;
    }
}

TEST(OfficeExport, PositionalLinesKeepTheWordGapsOfAJustifiedLine) {
    // Korean set a syllable at a time (a TeX subfont for each few), on a justified line whose
    // word gap shrank to 0.24 of the size: plain text reads two words, and so must each package.
    PageDoc d;
    const uint32_t first = kiln_test::add_mapped_font(d, {"D55C", "AD6D"});
    const uint32_t second = kiln_test::add_mapped_font(d, {"C5B4"});
    d.page("BT /F1 12 Tf 72 700 Td (AB) Tj 26.88 0 Td /F2 12 Tf (A) Tj ET\n",
           fmt::format("<< /Font << /F1 {} 0 R /F2 {} 0 R >> >>", first, second));
    auto doc = d.open();
    const std::string words = "\uD55C\uAD6D \uC5B4";
    const auto plain = doc->page_plain_text(0, pdf_kiln::ConversionOptions{});
    ASSERT_TRUE(plain);
    ASSERT_NE(plain->find(words), std::string::npos) << *plain;
    const std::regex text_element("<[aw]:t(?: [^>]*)?>([^<]*)</[aw]:t>");
    const std::tuple<const char*, pdf_kiln::Result<pdf_kiln::Bytes>, const char*> packages[] = {
        {"docx", convert_to_positional_docx(*doc), "word/document.xml"},
        {"pptx", pdf_to_pptx_layout(*doc), "ppt/slides/slide1.xml"},
        {"xlsx", pdf_to_xlsx_layout(*doc), "xl/drawings/drawing1.xml"},
    };
    for (const auto& [label, bytes, part] : packages) {
        ASSERT_TRUE(bytes) << label << ": " << bytes.error().message();
        const std::string xml = kiln_test::unpack_package(*bytes).at(part);
        std::string text;
        for (auto it = std::sregex_iterator(xml.begin(), xml.end(), text_element);
             it != std::sregex_iterator(); ++it)
            text += (*it)[1].str();
        EXPECT_EQ(text, words) << label;
    }
}

} // namespace
