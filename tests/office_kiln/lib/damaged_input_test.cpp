// Documents that pass a bound or are damaged, through the facade: each must fail with an error
// that names what is wrong and maps to the parse code, or keep what can be read with a warning;
// none may open as an empty document.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "docx/table.hpp"
#include "lib/c_support.hpp"
#include "lib/document.hpp"
#include "log.hpp"
#include "office_kiln.h"
#include "office_kiln/docx/docx_fixture.hpp"
#include "office_kiln/pptx/deck_builder.hpp"
#include "office_kiln/xlsx/xlsx_package.hpp"
#include "pptx/shape_tree.hpp"
#include "support/biff_builder.hpp"
#include "support/cfb_builder.hpp"
#include "support/tools.hpp"

using namespace office_kiln;

namespace {

using Bytes = std::vector<uint8_t>;

// Sets PDF_KILN_MAX_DECOMPRESS_MB for one scope.
class CapScope {
public:
    explicit CapScope(const char* mb) { setenv("PDF_KILN_MAX_DECOMPRESS_MB", mb, 1); }
    ~CapScope() { unsetenv("PDF_KILN_MAX_DECOMPRESS_MB"); }
};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Two MiB of one letter: a few kilobytes compressed, past a 1 MiB cap once inflated.
const std::string kBomb(2u << 20, 'a');

std::string docx_with_image(const std::string& image) {
    const auto pkg = docx_test::DocxPackage(docx_test::document_xml(docx_test::para("text")))
                         .rel("rIdImg", "image", "media/image1.png")
                         .part("word/media/image1.png", image)
                         .build();
    return std::string(pkg.begin(), pkg.end());
}

Bytes xlsx_with(const std::string& sheet, const std::string& shared_strings = "") {
    kiln_test::Entries entries = {
        {"xl/workbook.xml", kiln_test::workbook_xml({"S"})},
        {"xl/_rels/workbook.xml.rels", kiln_test::workbook_rels({"worksheets/sheet1.xml"})},
        {"xl/worksheets/sheet1.xml", sheet}};
    if (!shared_strings.empty()) entries.emplace_back("xl/sharedStrings.xml", shared_strings);
    return kiln_test::zip_entries(entries);
}

Bytes pptx_with(const std::string& slide, const std::string& image = "") {
    namespace deck = kiln_test::pptx;
    deck::DeckBuilder b;
    std::vector<deck::Rel> rels;
    if (!image.empty()) {
        rels.push_back({"rIdImg", std::string(deck::kRelImage), "../media/image1.png"});
        b.part("ppt/media/image1.png", image);
    }
    b.add_slide(slide, rels);
    return b.build();
}

Bytes as_bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes fixture_bytes(const std::string& relative) {
    std::ifstream in(std::string(KILN_SOURCE_DIR) + "/tests/fixtures/office/" + relative,
                     std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), {}};
}

} // namespace

TEST(DamagedInput, PartsPastTheDecompressionCapFailEveryPackageFormat) {
    namespace deck = kiln_test::pptx;
    const std::string slide = deck::slide_xml(deck::text_shape(2, deck::para("hello")));
    const std::string sheet = kiln_test::sheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
    struct Case {
        const char* what;
        DocumentFormat format;
        Bytes bytes;
        const char* part; // the part the error must name
    };
    const Case cases[] = {
        {"docx main part", DocumentFormat::Docx,
         docx_test::DocxPackage(docx_test::document_xml(docx_test::para(kBomb))).build(),
         "word/document.xml"},
        // Parts the reader passes over when they cannot be read still fail the document.
        {"docx image", DocumentFormat::Docx, as_bytes(docx_with_image(kBomb)),
         "word/media/image1.png"},
        {"xlsx sheet", DocumentFormat::Xlsx,
         xlsx_with(kiln_test::sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + kBomb +
                                        "</t></is></c></row>")),
         "xl/worksheets/sheet1.xml"},
        {"xlsx shared strings", DocumentFormat::Xlsx,
         xlsx_with(sheet, "<sst><si><t>" + kBomb + "</t></si></sst>"), "xl/sharedStrings.xml"},
        {"pptx slide", DocumentFormat::Pptx,
         pptx_with(deck::slide_xml(deck::text_shape(2, deck::para(kBomb)))),
         "ppt/slides/slide1.xml"},
        {"pptx image", DocumentFormat::Pptx, pptx_with(slide, kBomb), "ppt/media/image1.png"},
    };
    CapScope cap("1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(c.bytes.size(), 64u << 10); // a small file that expands a lot
        auto doc = Document::from_reader(c.bytes, c.format);
        ASSERT_FALSE(doc);
        const std::string message = doc.error().message();
        EXPECT_TRUE(contains(message, c.part)) << message;
        EXPECT_TRUE(contains(message, "decompression cap")) << message;
        EXPECT_TRUE(contains(message, "PDF_KILN_MAX_DECOMPRESS_MB")) << message;
        EXPECT_EQ(office_error_code(doc.error()), kOfficeErrParse) << message;
    }

    // Parts that pass the cap only together fail the same way, naming the total.
    const std::string half(3u << 18, 'b'); // 0.75 MiB
    auto both = Document::from_reader(
        xlsx_with(kiln_test::sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + half +
                                       "</t></is></c></row>"),
                  "<sst><si><t>" + half + "</t></si></sst>"),
        DocumentFormat::Xlsx);
    ASSERT_FALSE(both);
    EXPECT_TRUE(contains(both.error().message(), "in total")) << both.error().message();
    EXPECT_EQ(office_error_code(both.error()), kOfficeErrParse);
}

TEST(DamagedInput, DeepNestingIsAClearParseError) {
    namespace deck = kiln_test::pptx;
    std::string tables, groups;
    for (int i = 0; i < 100000; ++i) tables += "<w:tbl><w:tr><w:tc>";
    for (int i = 0; i < 100000; ++i) groups += "<p:grpSp>";
    const struct {
        DocumentFormat format;
        Bytes bytes;
    } cases[] = {
        {DocumentFormat::Docx, docx_test::DocxPackage(docx_test::document_xml(tables)).build()},
        {DocumentFormat::Pptx, pptx_with(deck::slide_xml(groups))},
    };
    for (const auto& c : cases) {
        auto doc = Document::from_reader(c.bytes, c.format);
        ASSERT_FALSE(doc);
        EXPECT_TRUE(doc.error().message().starts_with("too deeply nested: "))
            << doc.error().message();
        EXPECT_EQ(office_error_code(doc.error()), kOfficeErrParse);
    }
}

TEST(DamagedInput, DamagedAndRenamedPackagesNameTheDamage) {
    const Bytes docx = fixture_bytes("python_docx.docx");
    ASSERT_FALSE(docx.empty());
    // Another kind of file under a package name, and a package cut short.
    const Bytes cut(docx.begin(), docx.begin() + static_cast<std::ptrdiff_t>(docx.size() / 2));
    const Bytes pdf = as_bytes("%PDF-1.7\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n");
    for (const Bytes* bytes : {&pdf, &cut}) {
        for (auto f : {DocumentFormat::Docx, DocumentFormat::Xlsx, DocumentFormat::Pptx}) {
            auto doc = Document::from_reader(*bytes, f);
            ASSERT_FALSE(doc);
            EXPECT_TRUE(contains(doc.error().message(), "invalid or damaged ZIP archive"))
                << doc.error().message();
            EXPECT_EQ(office_error_code(doc.error()), kOfficeErrParse) << doc.error().message();
        }
    }

    // A main part whose compressed data does not inflate names the part.
    Bytes damaged = docx_test::DocxPackage(
                        docx_test::document_xml(docx_test::para(std::string(4000, 'x') + "end")))
                        .build();
    const std::string needle = "word/document.xml";
    const auto at = std::search(damaged.begin(), damaged.end(), needle.begin(), needle.end());
    ASSERT_NE(at, damaged.end());
    // The local header's name is followed by the deflated data: spoil its first bytes.
    const auto data = at + static_cast<std::ptrdiff_t>(needle.size());
    for (int i = 0; i < 8; ++i) data[i] = static_cast<uint8_t>(0xFF - i);
    auto doc = Document::from_reader(damaged, DocumentFormat::Docx);
    ASSERT_FALSE(doc);
    EXPECT_TRUE(contains(doc.error().message(), "invalid data in part 'word/document.xml'"))
        << doc.error().message();
    EXPECT_EQ(office_error_code(doc.error()), kOfficeErrParse);
}

namespace {

using kiln_test::build_cfb;
using kiln_test::CfbLayout;

// A workbook stream of one sheet "Data" holding a label and `extra` more numbers.
Bytes small_workbook(int extra = 0) {
    using namespace xls_test;
    Bytes sheet = label(0, 0, "kept");
    for (int i = 0; i < extra; ++i) {
        const Bytes n = number(static_cast<uint16_t>(i + 1), 0, i);
        sheet.insert(sheet.end(), n.begin(), n.end());
    }
    return workbook(boundsheet("Data"), {sheet});
}

// Opens `bytes` as `format` and checks the rule every damaged file follows: an error naming the
// damage (containing `names`) with the parse code, never a document without text. Returns the
// message.
std::string expect_named_failure(const Bytes& bytes, DocumentFormat format,
                                 std::string_view names) {
    auto doc = Document::from_reader(bytes, format);
    if (doc) {
        ADD_FAILURE() << "opened, with the text '" << doc->plain_text() << "'";
        return {};
    }
    const std::string message = doc.error().message();
    EXPECT_TRUE(contains(message, names)) << message;
    EXPECT_EQ(office_error_code(doc.error()), kOfficeErrParse) << message;
    return message;
}

} // namespace

TEST(DamagedInput, DamagedCompoundFilesNameTheDamage) {
    struct Case {
        const char* what;
        Bytes stream; // the Workbook stream
        std::function<void(CfbLayout&)> damage;
        const char* names;
    };
    const Case cases[] = {
        {"FAT cycle", small_workbook(400),
         [](CfbLayout& l) { l.set_fat(l.starts[0] + 1, l.starts[0]); },
         "invalid FAT: the sector chain of stream 'Workbook' loops back to sector"},
        {"directory cycle", small_workbook(),
         [](CfbLayout& l) { l.set_fat(l.dir_start, l.dir_start); },
         "invalid FAT: the sector chain of the directory loops back"},
        {"mini-FAT cycle", small_workbook(10),
         [](CfbLayout& l) {
             l.put32(l.sector_offset(l.mini_fat_start) + 4 * (l.starts[0] + 1), l.starts[0]);
         },
         "the mini-FAT chain of stream 'Workbook' loops back to mini sector"},
        // The mini chain goes on past the mini-FAT: the stream ends after its first 64 bytes,
        // inside the workbook globals.
        {"mini-FAT entry past the end",
         xls_test::workbook(xls_test::cat({xls_test::boundsheet("The first sheet's long name"),
                                           xls_test::boundsheet("The second sheet's long name")}),
                            {xls_test::label(0, 0, "a"), xls_test::label(0, 0, "b")}),
         [](CfbLayout& l) { l.put32(l.sector_offset(l.mini_fat_start) + 4 * l.starts[0], 100000); },
         "no sheet could be read"},
        // The root entry's mini stream starts past the end of the file: the small streams in it
        // are lost, not read from unrelated sectors.
        {"mini stream past the end", small_workbook(),
         [](CfbLayout& l) { l.put32(l.dir_entry_offset(0) + 116, 90000); },
         "the stream ends inside the workbook globals"},
        // A record whose length runs past the end of the stream.
        {"BIFF length past the stream", xls_test::record(0x0809, Bytes(40, 0)),
         [](CfbLayout& l) {
             l.put16(l.sector_offset(l.mini_stream_start) + 64 * l.starts[0] + 2, 0xFFF0);
         },
         "invalid BIFF record: record 0x0809 at offset 0 declares 65520 bytes but only 40 "
         "remain in the stream; no sheet could be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CfbLayout layout = build_cfb({{"Workbook", c.stream}});
        c.damage(layout);
        expect_named_failure(layout.bytes, DocumentFormat::Xls, c.names);
    }
}

TEST(DamagedInput, CutWorkbookKeepsItsSheetsWithAWarning) {
    // The stream ends inside the second sheet: the first sheet is whole, the second keeps the
    // cells read before the end.
    using namespace xls_test;
    Bytes stream =
        workbook(cat({boundsheet("One"), boundsheet("Two")}),
                 {label(0, 0, "first"), cat({label(0, 0, "second"), label(1, 0, "lost")})});
    stream.resize(stream.size() - 4 - 17); // the end record and the last label
    pdf_kiln::log::Capture log;
    auto doc = Document::from_reader(build_cfb({{"Workbook", stream}}).bytes, DocumentFormat::Xls);
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(doc->plain_text(), "One\nfirst\n\nTwo\nsecond\n");
    EXPECT_TRUE(log.contains("workbook stream cut short: the stream ends inside a sheet"));

    // Saving it succeeds, and the answer says that data is missing, not only the log.
    const Bytes file = build_cfb({{"Workbook", stream}}).bytes;
    int err = -1;
    OfficeDocumentHandle h = office_document_open_from_bytes(file.data(), file.size(), "xls", &err);
    ASSERT_NE(h, nullptr);
    kiln_test::TempDir dir;
    ASSERT_EQ(office_document_save_as(h, (dir / "cut.xlsx").c_str(), &err), 0);
    char* warnings = office_document_save_warnings(h, &err);
    ASSERT_NE(warnings, nullptr);
    EXPECT_TRUE(contains(warnings, "workbook stream cut short: the stream ends inside a sheet"))
        << warnings;
    EXPECT_TRUE(contains(warnings, "missing")) << warnings;
    office_kiln_free_string(warnings);
    office_document_free(h);
}

TEST(DamagedInput, TruncatedLegacyFilesNeverOpenEmpty) {
    // Each file cut at every sector boundary: an error naming the damage, or the text that
    // could be read; never an empty document.
    struct Case {
        const char* what;
        DocumentFormat format;
        Bytes whole;
    };
    using namespace xls_test;
    Bytes rows;
    for (uint16_t r = 0; r < 300; ++r) rows = cat({rows, label(r, 0, "row text")});
    const Case cases[] = {
        {"doc", DocumentFormat::Doc, fixture_bytes("legacy/legacy.doc")},
        {"xls", DocumentFormat::Xls,
         build_cfb({{"Workbook", workbook(boundsheet("Data"), {rows})}}).bytes},
    };
    for (const auto& c : cases) {
        ASSERT_GT(c.whole.size(), 2048u) << c.what;
        for (size_t keep = 512; keep < c.whole.size(); keep += 512) {
            SCOPED_TRACE(std::string(c.what) + " cut to " + std::to_string(keep));
            const Bytes cut(c.whole.begin(), c.whole.begin() + static_cast<std::ptrdiff_t>(keep));
            auto doc = Document::from_reader(cut, c.format);
            if (doc) {
                EXPECT_FALSE(doc->plain_text().empty());
            } else {
                EXPECT_NE(office_error_code(doc.error()), kOfficeErrInternal)
                    << doc.error().message();
            }
        }
    }
}
