// The office document facade: formats, opening by path and from bytes, the parse thread, and
// reading a document out.
#include "lib/document.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "ir_html.hpp"
#include "lib/c_support.hpp"
#include "log.hpp"
#include "office_kiln.h"
#include "office_kiln/docx/docx_fixture.hpp"
#include "office_kiln/pptx/deck_builder.hpp"
#include "office_kiln/xlsx/xlsx_package.hpp"
#include "support/tools.hpp"

using namespace office_kiln;
using docx_test::document_xml;
using docx_test::DocxPackage;
using docx_test::para;

namespace {

// Copies by range, so NUL bytes inside a ZIP survive in the string handed to write_file.
std::string bytes_text(const std::vector<uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

// Opens a path that must fail and hands back its error. If the open succeeds, the expectation
// records a failure and a placeholder error with the text "unsupported format: opened" is
// returned, so the caller's own comparison still has a value to work on and fails too. It uses
// EXPECT because a function that returns a value cannot use ASSERT.
OfficeError open_error(const std::filesystem::path& p) {
    auto d = Document::open(p);
    EXPECT_FALSE(d.has_value()) << p;
    return d ? OfficeError::unsupported_format("opened") : d.error();
}

} // namespace

TEST(OfficeFormat, ExtensionsAndNames) {
    struct Case {
        std::string path;
        // No value means that the path has no extension at all; an empty string means that the
        // name ends in a dot, as "name." does.
        std::optional<std::string> ext;
    };
    // Trailing "/" and "/." are skipped before the last name is examined, so "a/./b.ppt/." yields
    // "ppt". A dot that starts the name does not begin an extension, and a dot in a parent
    // directory does not count, so ".docx" and "a.b/c" have none. Case and trailing spaces come
    // back unchanged.
    const std::vector<Case> cases = {
        {"report.DOCX", "DOCX"},
        {"dir/file.xls/", "xls"},
        {"a/./b.ppt/.", "ppt"},
        {"archive.tar.xls", "xls"},
        {"noext", {}},
        {".docx", {}},
        {"name.", ""},
        {"dir/..", {}},
        {"", {}},
        {"/", {}},
        {"a.b/c", {}},
        {"x.docx ", "docx "},
    };
    for (const auto& c : cases) {
        const auto ext = path_extension(c.path);
        // The extension is copied into a std::string so that both sides of the comparison have the
        // same optional type.
        EXPECT_EQ(ext ? std::optional<std::string>(std::string(*ext)) : std::nullopt, c.ext)
            << c.path;
    }
    EXPECT_EQ(format_from_extension("DocX"), DocumentFormat::Docx);
    EXPECT_EQ(format_from_extension("ppt"), DocumentFormat::Ppt);
    // Only letter case is forgiven: a leading dot, a space on either side, a prefix such as "do"
    // or an extra letter each make the lookup fail.
    for (std::string_view bad : {"", ".docx", " docx", "docx ", "rtf", "do", "docxx"})
        EXPECT_FALSE(format_from_extension(bad)) << bad;
    EXPECT_EQ(optional_format_debug(DocumentFormat::Xls), "Some(Xls)");
    EXPECT_EQ(optional_format_debug(std::nullopt), "None");
    // The sibling is the other generation of the same family, and the mapping works in both
    // directions: Pptx gives Ppt, and Doc gives Docx.
    EXPECT_EQ(sibling_format(DocumentFormat::Pptx), DocumentFormat::Ppt);
    EXPECT_EQ(sibling_format(DocumentFormat::Doc), DocumentFormat::Docx);
}

TEST(OfficeDocument, OpenByPathAndSniff) {
    kiln_test::TempDir dir;
    const auto docx = DocxPackage(document_xml(para("hello"))).build();
    kiln_test::write_file(dir.path() / "report.DOCX", bytes_text(docx));
    kiln_test::write_file(dir.path() / "zipped.doc", bytes_text(docx));
    // Three bytes are one short of the four-byte ZIP local header signature, so this file tests
    // content that ends inside the signature.
    kiln_test::write_file(dir.path() / "short.docx", "PK\x03");
    // The length 15 covers the four signature bytes and the eleven characters after them. These
    // four bytes are only the first half of the eight-byte CFB signature, and the rest is wrong,
    // so the file looks like CFB at its start but cannot be read as such.
    kiln_test::write_file(dir.path() / "cfb.xlsx", std::string("\xD0\xCF\x11\xE0 not really", 15));
    kiln_test::write_file(dir.path() / "junk.ppt", "neither signature");

    // The second name claims the old binary format while its bytes are a ZIP, so open must switch
    // from Doc to its sibling Docx. The upper-case extension of the first must make no difference.
    for (const char* name : {"report.DOCX", "zipped.doc"}) {
        auto d = Document::open(dir.path() / name);
        ASSERT_TRUE(d.has_value()) << name << ": " << d.error().message();
        EXPECT_EQ(d->format(), DocumentFormat::Docx);
        EXPECT_EQ(d->plain_text(), "hello");
    }
    EXPECT_EQ(open_error(dir.path() / "short.docx").kind(), OfficeError::Kind::Docx);
    // The extension says Xlsx, but the first bytes select the sibling Xls. The "CFB error: "
    // prefix shows that the binary reader was the one that ran and failed.
    const OfficeError sniffed = open_error(dir.path() / "cfb.xlsx");
    EXPECT_EQ(sniffed.kind(), OfficeError::Kind::Xls);
    EXPECT_TRUE(sniffed.message().starts_with("CFB error: ")) << sniffed.message();
    // With neither signature present the extension stands, so the error belongs to the Ppt family.
    EXPECT_EQ(open_error(dir.path() / "junk.ppt").kind(), OfficeError::Kind::Ppt);

    // None of the next three files exists, yet the answer is an unsupported format and not an I/O
    // error: the extension is judged before a missing file is reported. The message repeats the
    // extension exactly, trailing space included, or says "(none)".
    EXPECT_EQ(open_error(dir.path() / "report.docx ").message(), "unsupported format: docx ");
    EXPECT_EQ(open_error(dir.path() / "noext").message(), "unsupported format: (none)");
    EXPECT_EQ(open_error(dir.path() / ".docx").message(), "unsupported format: (none)");
    // A file name need not be valid UTF-8. The extension after the bad byte is still recognised,
    // so the failure to open this absent file is reported as a Docx error.
    EXPECT_EQ(open_error(dir.path() / "bad\xFF.docx").kind(), OfficeError::Kind::Docx);

    // The families carry an I/O failure differently: XlsError has an Io kind of its own, while
    // DocxError wraps a CoreError whose kind is Io. Code that looks for a missing file by kind has
    // to handle both shapes.
    const OfficeError missing_xls = open_error(dir.path() / "missing.xls");
    ASSERT_EQ(missing_xls.kind(), OfficeError::Kind::Xls);
    EXPECT_EQ(missing_xls.get<XlsError>()->kind(), XlsError::Kind::Io);
    EXPECT_EQ(office_error_code(missing_xls), kOfficeErrIo);
    const OfficeError missing_docx = open_error(dir.path() / "missing.docx");
    ASSERT_EQ(missing_docx.kind(), OfficeError::Kind::Docx);
    // core() is checked first because the next line dereferences it.
    ASSERT_TRUE(missing_docx.get<DocxError>()->core());
    EXPECT_EQ(missing_docx.get<DocxError>()->core()->kind(), CoreError::Kind::Io);
    EXPECT_TRUE(missing_docx.message().starts_with("I/O error: No such file or directory"));
}

// A package whose main part (`main`, the first entry) has `content_type`, with a macro project
// beside it that is carried as bytes and never run.
std::vector<uint8_t> package_with_main(const kiln_test::Entries& entries,
                                       std::string_view content_type) {
    // A copy, because the cases reuse the same entries under several content types and each
    // package adds its own parts.
    kiln_test::Entries all = entries;
    // The name has no leading slash. The Override adds one, since part names there are absolute
    // ("/word/document.xml"), while the relationship target uses the name as it is, relative to
    // the package root.
    const std::string main = entries.front().first;
    all.emplace_back(
        "[Content_Types].xml",
        fmt::format(
            R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
            R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
            R"(<Default Extension="xml" ContentType="application/xml"/>)"
            R"(<Default Extension="bin" ContentType="application/vnd.ms-office.vbaProject"/>)"
            R"(<Override PartName="/{}" ContentType="{}"/></Types>)",
            main, content_type));
    all.emplace_back(
        "_rels/.rels",
        kiln_test::rels_xml(fmt::format(
            R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="{}"/>)",
            main)));
    // The macro project goes in the main part's own folder: "word/document.xml" gives
    // "word/vbaProject.bin".
    all.emplace_back(main.substr(0, main.find('/')) + "/vbaProject.bin",
                     "\xD0\xCF\x11\xE0 Sub AutoOpen() Kill \"*\" End Sub");
    return kiln_test::zip_entries(all);
}

// Three small packages, one for each family, are saved under variant names with matching or
// conflicting content types. Each must open as the family of its main part and give back its text,
// with the macro project beside it causing no error.
TEST(OfficeDocument, MacroEnabledAndTemplatePackagesOpenByTheirMainPart) {
    const kiln_test::Entries word = {{"word/document.xml", document_xml(para("word text"))}};
    kiln_test::Entries sheet = kiln_test::workbook_entries(
        {{"S", kiln_test::sheet_xml(
                   R"(<row r="1"><c r="A1" t="inlineStr"><is><t>cell text</t></is></c></row>)")}});
    // The rotation works on all entries but the last and brings the second-to-last to the front:
    // A, B, W, Z becomes W, A, B, Z. It relies on workbook_entries placing the workbook part
    // second to last; if that order changes, package_with_main would declare the wrong part as the
    // main one.
    std::rotate(sheet.begin(), sheet.end() - 2, sheet.end() - 1); // the workbook part first
    const kiln_test::Entries deck = {
        {"ppt/presentation.xml",
         fmt::format(R"(<p:presentation {}><p:sldIdLst><p:sldId id="256" r:id="rId1"/>)"
                     R"(</p:sldIdLst></p:presentation>)",
                     kiln_test::pptx::kNs)},
        {"ppt/_rels/presentation.xml.rels",
         kiln_test::pptx::rels_xml(
             {{"rId1", std::string(kiln_test::pptx::kRelSlide), "slides/slide1.xml"}})},
        {"ppt/slides/slide1.xml", kiln_test::pptx::slide_xml(kiln_test::pptx::text_shape(
                                      2, kiln_test::pptx::para("slide text")))},
    };
    const std::string word_macro = "application/vnd.ms-word.document.macroEnabled.main+xml";
    const std::string sheet_macro = "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
    const std::string deck_macro =
        "application/vnd.ms-powerpoint.presentation.macroEnabled.main+xml";
    struct Case {
        std::string name;
        // Points at one of the packages above, which outlive the table, so several cases can share
        // one without copying it.
        const kiln_test::Entries* entries;
        std::string content_type;
        DocumentFormat format;
        std::string text;
    };
    const Case cases[] = {
        {"macros.docm", &word, word_macro, DocumentFormat::Docx, "word text"},
        {"letter.dotx", &word,
         "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml",
         DocumentFormat::Docx, "word text"},
        {"macros.XLSM", &sheet, sheet_macro, DocumentFormat::Xlsx, "cell text"},
        {"form.xltm", &sheet, "application/vnd.ms-excel.template.macroEnabled.main+xml",
         DocumentFormat::Xlsx, "cell text"},
        {"macros.pptm", &deck, deck_macro, DocumentFormat::Pptx, "slide text"},
        {"show.ppsx", &deck,
         "application/vnd.openxmlformats-officedocument.presentationml.slideshow.main+xml",
         DocumentFormat::Pptx, "slide text"},
        // The main part decides, whatever the name says.
        {"really_a_workbook.docm", &sheet, sheet_macro, DocumentFormat::Xlsx, "cell text"},
        {"really_a_deck.xlsx", &deck, deck_macro, DocumentFormat::Pptx, "slide text"},
    };
    kiln_test::TempDir dir;
    for (const auto& c : cases) {
        kiln_test::write_file(dir / c.name,
                              bytes_text(package_with_main(*c.entries, c.content_type)));
        auto d = Document::open(dir / c.name);
        ASSERT_TRUE(d.has_value()) << c.name << ": " << d.error().message();
        EXPECT_EQ(d->format(), c.format) << c.name;
        // Only the presence of the text is checked, so the cases do not depend on what each format
        // puts around it, such as sheet or slide headings.
        EXPECT_NE(d->plain_text().find(c.text), std::string::npos) << c.name << d->plain_text();
        EXPECT_NE(d->to_markdown().find(c.text), std::string::npos) << c.name;
    }

    // A variant name whose bytes are no package gets its family's error; a binary workbook's
    // main part is not read as XML.
    kiln_test::write_file(dir / "broken.xlsm", "not a zip");
    EXPECT_EQ(open_error(dir / "broken.xlsm").kind(), OfficeError::Kind::Xlsx);
    // The parts are the same XML workbook that opened above; only the name and the main content
    // type differ. The refusal therefore comes from those and not from damaged contents.
    kiln_test::write_file(dir / "binary.xlsb",
                          bytes_text(package_with_main(
                              sheet, "application/vnd.ms-excel.sheet.binary.macroEnabled.main")));
    EXPECT_EQ(open_error(dir / "binary.xlsb").message(), "unsupported format: xlsb");
    // A name with no known variant yields no format, and a known one is matched without regard to
    // case.
    EXPECT_FALSE(package_variant_format("xlsb"));
    EXPECT_EQ(package_variant_format("DOTM"), DocumentFormat::Docx);
    EXPECT_EQ(format_from_main_content_type(
                  "application/vnd.ms-powerpoint.template.macroEnabled.main+xml"),
              DocumentFormat::Pptx);
}

// Document::open may move to a sibling format after looking at the bytes; from_reader must not.
// The caller's format is final, so a Docx package passed as Doc fails with a Doc error even though
// open accepts the same bytes under a .doc name.
TEST(OfficeDocument, FromReaderNeverSecondGuessesTheFormat) {
    const auto docx = DocxPackage(document_xml(para("x"))).build();
    auto as_doc = Document::from_reader(docx, DocumentFormat::Doc);
    ASSERT_FALSE(as_doc);
    EXPECT_EQ(as_doc.error().kind(), OfficeError::Kind::Doc);
    EXPECT_EQ(office_error_code(as_doc.error()), kOfficeErrParse);

    // This call takes a view of the bytes instead of a vector. The vector is declared before the
    // document and so outlives it, whether or not the document keeps referring to it.
    auto borrowed = Document::from_reader(std::span<const uint8_t>(docx), DocumentFormat::Docx);
    ASSERT_TRUE(borrowed);
    auto as_xlsx = Document::from_reader(std::span<const uint8_t>(docx), DocumentFormat::Xlsx);
    ASSERT_FALSE(as_xlsx);
    EXPECT_EQ(as_xlsx.error().kind(), OfficeError::Kind::Xlsx);

    // Three bytes cannot hold even the 22-byte end record that a ZIP must have, so the failure
    // arises in the ZIP layer, before any part is looked for.
    auto not_zip = Document::from_reader(std::vector<uint8_t>{1, 2, 3}, DocumentFormat::Pptx);
    ASSERT_FALSE(not_zip);
    EXPECT_TRUE(not_zip.error().message().starts_with("ZIP error: ")) << not_zip.error().message();
}

TEST(OfficeDocument, TextMarkdownAndHtml) {
    auto d = Document::from_reader(
        DocxPackage(document_xml("<w:p><w:r><w:t>a</w:t></w:r></w:p>"
                                 "<w:p><w:r><w:t xml:space=\"preserve\">b \t</w:t></w:r></w:p>"
                                 "<w:p></w:p><w:p></w:p><w:p></w:p>"))
            .build(),
        DocumentFormat::Docx);
    ASSERT_TRUE(d);
    // Plain text loses the newlines left by the three empty paragraphs at the end but keeps the
    // space and tab after "b". A general whitespace trim would remove those too and break this
    // check.
    EXPECT_EQ(d->plain_text(), "a\nb \t");
    EXPECT_EQ(d->to_html(), ir_to_html(d->to_ir()));
    // HTML, unlike plain text, keeps each empty paragraph as an element of its own.
    EXPECT_EQ(d->to_html(), "<p>a</p>\n<p>b \t</p>\n<p></p>\n<p></p>\n<p></p>");
    EXPECT_NE(d->to_markdown().find("b"), std::string::npos);

    auto empty = Document::from_reader(DocxPackage(document_xml("<w:p></w:p><w:p></w:p>")).build(),
                                       DocumentFormat::Docx);
    ASSERT_TRUE(empty);
    // Two empty paragraphs give an empty string, not a lone newline.
    EXPECT_EQ(empty->plain_text(), "");
}

namespace {

// Filled in by the probe thread and read by its starter only after the join, so the fields need no
// lock.
struct ThreadProbe {
    bool needs = false;
    bool opened = false;
};

// Asks needs_parse_thread from inside the new thread, because the answer depends on the stack of
// the thread that calls it. It then opens a document there, to show that parsing works whichever
// way the answer went.
void* probe_main(void* arg) {
    auto* p = static_cast<ThreadProbe*>(arg);
    p->needs = needs_parse_thread();
    auto d =
        open_document_bytes(DocxPackage(document_xml(para("x"))).build(), DocumentFormat::Docx);
    // The text is read only if the open succeeded; a failure simply leaves opened false for the
    // test to report.
    p->opened = d && d->plain_text() == "x";
    return nullptr;
}

// Runs the probe on a thread with the given stack size.
ThreadProbe probe_on_stack(size_t stack) {
    ThreadProbe probe;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack);
    pthread_t t;
    EXPECT_EQ(pthread_create(&t, &attr, probe_main, &probe), 0);
    // The thread writes into the local probe, so it must have ended before this function returns.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    return probe;
}

} // namespace

TEST(OfficeParseThread, SmallCallerStacksGetAWorker) {
    // A lane thread's 2 MiB stack gets a worker whatever the process limit says; a caller with
    // a large stack parses in place unless the process limit is small.
    const ThreadProbe lane = probe_on_stack(2u << 20);
    EXPECT_TRUE(lane.needs);
    EXPECT_TRUE(lane.opened);
    const ThreadProbe big = probe_on_stack(32u << 20);
    // A 32 MiB stack is large enough in itself, so the thread's answer must equal the process-wide
    // one, whatever limit the test was started under.
    EXPECT_EQ(big.needs, process_needs_parse_thread());
    EXPECT_TRUE(big.opened);
}

namespace {

// Runs one case of this suite in a copy of this program, started by a shell after `limits`
// with `probe` set in its environment, so that the case sees the process limits it needs.
kiln_test::CommandResult run_copy_under(const std::string& limits, const char* probe,
                                        const char* test) {
    // readlink does not terminate what it writes, so one byte is held back for the NUL added
    // below.
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {-1, "cannot read /proc/self/exe"};
    self[n] = '\0';
    // ctest's shard variables would give the copy a share of the filter, perhaps none.
    return kiln_test::run_command(
        limits + " && " + probe + "=1 env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX " +
        kiln_test::shell_quote(self) + " --gtest_brief=1 --gtest_filter=OfficeParseThread." + test);
}

} // namespace

TEST(OfficeParseThread, AnEightMiBStackLimitParsesOnTheWorker) {
    // The process limit is read once per process, so the check runs in a copy of this program
    // started under the limit most systems set by default.
    if (std::getenv("KILN_PARSE_THREAD_PROBE")) {
        // Confirms first that the limit really arrived: ulimit counts in KiB, so 8192 there is 8
        // << 20 = 8388608 bytes here. Without this the checks below could pass under some other
        // limit.
        struct rlimit lim {};
        ASSERT_EQ(getrlimit(RLIMIT_STACK, &lim), 0);
        ASSERT_EQ(lim.rlim_cur, rlim_t(8) << 20);
        EXPECT_TRUE(process_needs_parse_thread());
        EXPECT_TRUE(needs_parse_thread());
        // Under this limit even a thread with 32 MiB gets the worker, so the process limit alone
        // is enough to require it.
        const ThreadProbe big = probe_on_stack(32u << 20);
        EXPECT_TRUE(big.needs);
        EXPECT_TRUE(big.opened);
        return;
    }
    const auto run = run_copy_under("ulimit -s 8192", "KILN_PARSE_THREAD_PROBE",
                                    "AnEightMiBStackLimitParsesOnTheWorker");
    EXPECT_EQ(run.status, 0) << run.output;
    // GoogleTest can exit with 0 when the filter matches nothing, for instance after a test is
    // renamed. The summary line must therefore show that one test ran.
    EXPECT_NE(run.output.find("1 test"), std::string::npos) << run.output;
}

TEST(OfficeParseThread, TheMainThreadParsesInPlaceUnderALargeLimit) {
    // As above, in a copy started under a 16 MiB limit: the main thread's stack may grow that
    // far, so it parses in place, while a small thread still gets the worker.
    if (std::getenv("KILN_PARSE_THREAD_MAIN_PROBE")) {
        EXPECT_FALSE(process_needs_parse_thread());
        EXPECT_FALSE(needs_parse_thread());
        // Runs on the copy's main thread, where the checks above say that no worker is needed, so
        // the document is parsed on this very stack.
        auto d = open_document_bytes(DocxPackage(document_xml(para("main"))).build(),
                                     DocumentFormat::Docx);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->plain_text(), "main");
        EXPECT_TRUE(probe_on_stack(2u << 20).needs);
        return;
    }
    // The subshell tries the limit first and turns a refusal into status 77. A limit set there
    // ends with the subshell, so it is set again in the outer shell for the copy to inherit. -S
    // changes the soft limit and leaves the hard one alone.
    const auto run = run_copy_under("(ulimit -Ss 16384 2>/dev/null || exit 77) && ulimit -Ss 16384",
                                    "KILN_PARSE_THREAD_MAIN_PROBE",
                                    "TheMainThreadParsesInPlaceUnderALargeLimit");
    // A GoogleTest program itself ends with 0 or 1, so 77 can only mean that the limit was
    // refused, which is a property of the machine and not a failure.
    if (run.status == 77) GTEST_SKIP() << "the hard stack limit is below 16 MiB";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("1 test"), std::string::npos) << run.output;
}

TEST(OfficeParseThread, PanicsBecomeErrorsAndResultsComeBack) {
    // The lambda needs its return type spelled out, since a body that only throws would be deduced
    // as void. The exception must be caught on the worker, because one that leaves a thread's
    // function ends the process. Its text "boom" is not passed on; the caller gets a fixed
    // message.
    auto panicked =
        run_on_parse_thread([]() -> OfficeResult<Document> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(panicked);
    EXPECT_EQ(panicked.error().message(), "unsupported format: parsing panicked");
    EXPECT_EQ(office_error_code(panicked.error()), kOfficeErrUnsupported);

    // An error that is returned, not thrown, crosses back from the worker with its own message.
    // The return type is written out here because the body would otherwise have the type of
    // std::unexpected.
    auto failed = run_on_parse_thread([]() -> OfficeResult<Document> {
        return std::unexpected(OfficeError(PptxError::missing_presentation()));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "missing presentation");

    auto ok = run_on_parse_thread([] {
        return Document::from_reader(DocxPackage(document_xml(para("y"))).build(),
                                     DocumentFormat::Docx);
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->plain_text(), "y");
}

// The error's kind alone does not settle the code: three errors built by CoreError::io appear
// here, and ENOENT and EACCES give kOfficeErrIo while EISDIR gives kOfficeErrInternal. An
// unsupported format keeps its code even when its text contains words such as "parse", "io" and
// "xml". Rewording a message can therefore change what C callers receive.
TEST(OfficeCInterface, ErrorCodesFromMessages) {
    struct Case {
        OfficeError error;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {PptxError::missing_presentation(), kOfficeErrIo},
        {XlsError::unsupported_version(1280), kOfficeErrIo},
        {DocxError(CoreError::missing_part("/word/document.xml")), kOfficeErrParse},
        {DocxError::missing_document_body(), kOfficeErrInternal},
        {CoreError::xml("bad token"), kOfficeErrParse},
        {CoreError::io(IoError::from_errno(ENOENT)), kOfficeErrIo},
        {CoreError::io(IoError::from_errno(EACCES)), kOfficeErrIo},
        {CoreError::io(IoError::from_errno(EISDIR)), kOfficeErrInternal},
        {OfficeError::unsupported_format("parse io xml"), kOfficeErrUnsupported},
        {CoreError::relationship_not_found("rId1"), kOfficeErrIo},
        {DocError(CfbError::invalid_header("x")), kOfficeErrParse},
        {CoreError::malformed_xml("theme missing clrScheme"), kOfficeErrParse},
    };
    for (const auto& c : cases) EXPECT_EQ(office_error_code(c.error), c.code) << c.error.message();
}

TEST(OfficeCInterface, ReturnedTextKeepsEverythingAfterNul) {
    // The length is given because the literal contains NULs, and a plain C string would end after
    // "a". Each NUL becomes U+FFFD, the bytes EF BF BD, so the text after it stays visible to C
    // callers.
    char* s = to_c_string(std::string_view("a\0b\0", 4));
    // The literal is split before "b" because b is a hex digit and would otherwise be read as part
    // of the \xBD escape.
    EXPECT_STREQ(s, "a\xEF\xBF\xBD"
                    "b\xEF\xBF\xBD");
    // The returned text belongs to the caller and is released with free, not delete.
    std::free(s);
    EXPECT_EQ(decode_c_text(nullptr), std::nullopt);
    // C3 opens a two-byte sequence that never gets its second byte. Such text is refused as a
    // whole and not cut back to "ok"; the complete pair C3 A9 below passes unchanged.
    EXPECT_EQ(decode_c_text("ok\xC3"), std::nullopt);
    EXPECT_EQ(decode_c_text("\xC3\xA9"), "\xC3\xA9");
}

namespace {

// A file that cannot be opened reads as empty text, which no comparison here accepts as "the old
// file".
std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lowers the file-size limit of this process for one scope, with the signal that a write past
// it raises ignored, so the write fails with EFBIG as it does for a process that set the limit.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // The signal is ignored before the limit is lowered, because its default action would end
        // the process at the first write past the limit.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = old_;
        // Only the soft limit drops. The hard limit stays where it was, so the destructor can
        // raise the soft one again without privileges.
        lowered.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    // Undoes the steps in reverse: the limit goes back first, and only then does the signal regain
    // its old handler.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    void (*old_handler_)(int) = SIG_DFL;
    bool ok_ = false;
};

} // namespace

TEST(OfficeCInterface, FailedSavesAnswerTheIoCodeAndKeepTheOldFile) {
    const auto docx = DocxPackage(document_xml(para("saved text"))).build();
    int err = -1;
    OfficeEditableHandle ed =
        office_editable_open_from_bytes(docx.data(), docx.size(), "docx", &err);
    ASSERT_NE(ed, nullptr);
    kiln_test::TempDir dir;
    const auto old_file = dir / "old.docx";
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before any save touches it.
    std::ofstream(old_file, std::ios::binary) << "the old file";
    std::filesystem::create_directory(dir / "folder.docx");

    const struct {
        const char* what;
        std::filesystem::path path;
        // 64 bytes is far less than any DOCX package needs, so the write is certain to hit the
        // limit.
        rlim_t size_limit; // 0: none
        const char* reason;
    } cases[] = {
        {"path is a directory", dir / "folder.docx", 0, "Is a directory"},
        {"write past the file-size limit", old_file, 64, "File too large"},
        {"missing directory", dir / "no" / "x.docx", 0, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so a reason logged by an earlier save cannot satisfy this
        // one.
        pdf_kiln::log::Capture capture;
        int32_t code = -1;
        {
            // The inner block confines the limit to the save, so the checks after it, and any
            // output they write, run under the normal limit. The object is built in place because
            // the destructor of a temporary would lift the limit at once.
            std::optional<FileSizeLimit> limit;
            if (c.size_limit) {
                limit.emplace(c.size_limit);
                ASSERT_TRUE(limit->ok());
            }
            code = office_editable_save(ed, c.path.c_str(), &err);
        }
        // The code is delivered twice, as the return value and through the pointer, and the two
        // must agree.
        EXPECT_EQ(code, kOfficeErrIo);
        EXPECT_EQ(err, kOfficeErrIo);
        EXPECT_TRUE(capture.contains(c.reason));
        // Checked after every case, not just the one that targets this file, so a failed save
        // elsewhere must not disturb it either.
        EXPECT_EQ(file_text(old_file), "the old file");
        EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.docx"));
        EXPECT_TRUE(std::filesystem::is_empty(dir / "folder.docx"));
        // Nothing but the two things the test made: no temporary file is left behind.
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
            ++entries;
        EXPECT_EQ(entries, 2u);
    }
    // The same save without the limit replaces the file.
    ASSERT_EQ(office_editable_save(ed, old_file.c_str(), &err), kOfficeOk);
    EXPECT_NE(file_text(old_file), "the old file");
    office_editable_free(ed);
}
