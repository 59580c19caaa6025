// The kiln program as a user meets it, run as a child process: what a failed job leaves in the
// files it was to write, how the values given on the command line are checked, and what it
// prints.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "support/kiln_batch.hpp"
#include "support/pdf_builder.hpp"
#include "support/signing_keys.hpp"

namespace {

namespace fs = std::filesystem;
using kiln_test::kKiln;
using kiln_test::run_command;
using kiln_test::shell_quote;

// What one finished run of kiln left behind. The two streams are kept apart because the tests
// compare them separately: a warning must show in `err` without disturbing the answer in `out`.
// `status` stays -1 until `kiln()` fills it in.
struct KilnRun {
    int status = -1;
    std::string out; // standard output
    std::string err; // standard error
};

// Runs kiln with `args` (quoted by the caller), after the environment assignments `env`.
KilnRun kiln(const kiln_test::TempDir& dir, const std::string& args, const std::string& env = "") {
    // The capture file lies in the test's own folder, so a test that compares folder listings has
    // to remove it after each run. The next run overwrites it.
    const std::string err = dir.file("stderr.txt");
    // `env` stands directly before the program in the same shell. "PDF_KILN_LOG=error" thus
    // becomes an assignment for that one command, while "umask 022;" brings its own semicolon and
    // runs first as a command whose effect kiln inherits. `args` goes in unquoted, so callers must
    // pass each path through `shell_quote`.
    const auto r = run_command("{ " + env + " " + shell_quote(kKiln) + " " + args + " 2>" +
                               shell_quote(err) + "; }");
    const auto e = kiln_test::read_file(err);
    return {r.status, r.output, std::string(e.begin(), e.end())};
}

// Two pages of text.
std::string two_pages() {
    // Objects 3 and 4 are the pages, 5 and 6 their contents, and 7 the font both share. The media
    // box and the two texts are repeated in the expected output of other tests, so change them
    // together.
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    // The contents of page object `p` are object `p + 2`: 3 draws 5 and 4 draws 6.
    for (uint32_t p = 3; p <= 4; ++p)
        b.object(p, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] "
                                "/Contents {} 0 R /Resources << /Font << /F1 7 0 R >> >> >>",
                                p + 2));
    b.stream(5, "", "BT /F1 12 Tf 20 100 Td (First page) Tj ET");
    b.stream(6, "", "BT /F1 12 Tf 20 100 Td (Second page) Tj ET");
    b.object(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.finish_classic();
    return b.str();
}

// Directory iteration has no fixed order, so the names go into a set that can be compared whole.
// Subfolders are not entered.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// Each case puts known bytes and permissions in the target, runs a job that must fail, and then
// checks the exit status, the message, the target's bytes and mode, and the folder's listing. One
// successful job follows, to show that the same target is replaced when nothing goes wrong.
TEST(KilnOutputs, AFailedJobLeavesTheTargetAsItWas) {
    kiln_test::TempDir dir;
    kiln_test::write_file(dir / "doc.pdf", two_pages());
    // The header is there but no cross-reference data follows, so the file fails when its
    // structure is read. The .docx below likewise starts with a ZIP signature and has no archive
    // behind it.
    kiln_test::write_file(dir / "broken.pdf", "%PDF-1.7\nthis is no document\n");
    kiln_test::write_file(dir / "broken.docx", "PK\x03\x04 not a package");
    const std::string doc = shell_quote(dir.file("doc.pdf"));
    const std::string target = dir.file("target.pdf");
    const std::string out = " --out " + shell_quote(target);
    const std::string batch_file = shell_quote(dir.file("script.txt"));
    // Paths inside a batch script are written with `script_path`, those on the command line with
    // `shell_quote`. The two forms are not interchangeable, hence the second pair of strings.
    const std::string script_doc = kiln_test::script_path(dir.file("doc.pdf"));
    const std::string script_out = " --out " + kiln_test::script_path(target);

    // A case uses either `args` or `script`: when `script` is not empty, `args` is not looked at.
    struct Case {
        std::string what;
        std::string args;    // after "kiln"
        std::string script;  // a batch script run instead when not empty
        std::string message; // part of the failure's message
    };
    std::vector<Case> cases = {
        {"sign with credentials that do not parse",
         "call sign certPem=x keyPem=y sourceLength:i64=10 --in " + doc + out, "",
         "sign: invalid credentials"},
        {"convertTo of a broken PDF",
         "call convertTo format=docx --in " + shell_quote(dir.file("broken.pdf")) + out, "",
         "Invalid cross-reference table"},
        {"convertToPdf of a broken package",
         "call convertToPdf format=docx --in " + shell_quote(dir.file("broken.docx")) + out, "",
         "damaged ZIP archive"},
        {"builderSave of no builder", "call builderSave handleId=7" + out, "", "builder not found"},
        // The first page is written before the second fails.
        {"render of a page past the end", "call render --doc " + doc + " pageIndices=0,9" + out, "",
         "Page index 9"},
        {"render with --save-bytes of a page past the end",
         "call render --doc " + doc + " page=9 --save-bytes " + shell_quote(target), "",
         "Page index 9 out of range"},
        {"editorExtractPages of a page past the end", "",
         "editorOpen --in " + script_doc + "\neditorExtractPages handleId=@handle pages=0,5" +
             script_out + "\n",
         "line 2: Invalid PDF: page index 5 out of range"},
        {"editorSave of no editor", "",
         "editorOpen --in " + script_doc + "\neditorSave handleId=99" + script_out + "\n",
         "line 2: editor not found"},
    };
    // Without signing keys the pointer is null and these two cases are skipped; the others still
    // run.
    if (const kiln_test::SigningKeys* keys = kiln_test::signing_keys()) {
        // `sourceLength` is taken from the file itself, so it is right even for the broken source
        // and the failure has to come from the password or the document.
        const auto sign = [&](const std::string& password, const std::string& source) {
            return "call sign certificate=@" + shell_quote(keys->path("leaf.p12")) +
                   " certificatePassword=" + password +
                   " sourceLength=" + std::to_string(fs::file_size(source)) + " --in " +
                   shell_quote(source) + out;
        };
        cases.push_back({"sign with a wrong key store password", sign("wrong", dir.file("doc.pdf")),
                         "", "PKCS#12 parse error"});
        // This uses the password "pw", so the job gets past the key store and fails on the source.
        cases.push_back({"sign of a broken source", sign("pw", dir.file("broken.pdf")), "",
                         "cannot find startxref"});
    }

    const std::string precious = "the user's own file\n";
    // Neither stderr.txt nor script.txt is listed here; both are removed in the loop before the
    // folder is compared.
    const std::set<std::string> files_before = {"doc.pdf", "broken.pdf", "broken.docx",
                                                "target.pdf"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The target is written afresh for each case, so damage done by one case is not reported
        // again by the next. Mode 0640 differs from the 0644 that a umask of 022 would give a new
        // file, so a file recreated with default permissions is noticed there.
        kiln_test::write_file(target, precious);
        ::chmod(target.c_str(), 0640);
        KilnRun r;
        if (c.script.empty()) {
            r = kiln(dir, c.args);
        } else {
            kiln_test::write_file(dir / "script.txt", c.script);
            r = kiln(dir, "batch " + batch_file);
            fs::remove(dir / "script.txt");
        }
        fs::remove(dir / "stderr.txt");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        const auto bytes = kiln_test::read_file(target);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), precious);
        EXPECT_EQ(fs::status(target).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        // No temporary file is left beside it.
        EXPECT_EQ(names_in(dir.path()), files_before);
    }

    // A job that succeeds replaces the file, which keeps its permissions.
    kiln_test::write_file(target, precious);
    ::chmod(target.c_str(), 0640);
    KilnRun ok = kiln(dir, "call render --doc " + doc + " pageIndices:i32list=1" + out);
    ASSERT_EQ(ok.status, 0) << ok.err;
    // The old content is 20 bytes long, so a size above 100 shows that the file was really
    // replaced.
    EXPECT_GT(fs::file_size(target), 100u);
    EXPECT_EQ(fs::status(target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::remove(dir / "stderr.txt");
    // The same four names as before: a successful job leaves no temporary file either.
    EXPECT_EQ(names_in(dir.path()), files_before);
    // A new file is made as the file creation mask allows.
    ok = kiln(dir, "call render --doc " + doc + " --save-bytes " + shell_quote(dir.file("p.png")),
              "umask 022;");
    ASSERT_EQ(ok.status, 0) << ok.err;
    // 0666 without the bits of mask 022 is 0644: read and write for the owner, read for group and
    // others.
    EXPECT_EQ(fs::status(dir / "p.png").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

// A value that does not fit its key is refused naming the key; a key the operation does not
// read is sent with a warning naming it; a value is typed by the key it is given for.
TEST(KilnArguments, ValuesAreCheckedAgainstTheKeysTheOperationReads) {
    kiln_test::TempDir dir;
    kiln_test::write_file(dir / "doc.pdf", two_pages());
    const std::string doc = " --doc " + shell_quote(dir.file("doc.pdf"));
    // In the raw literal `\n` stays a backslash and an n, as JSON escapes a line break. The real
    // newline ending the output comes from the ordinary literal after it.
    const std::string whole = R"({"text": "First page\nSecond page"})"
                              "\n";
    // Cases whose key is ignored or whose value is passed over expect `whole`, the text of both
    // pages, just as if the key had not been given. The rotatePage case ends with status 1 and
    // must still print its warning.
    const struct {
        const char* what;
        std::string args;
        int status;
        // A given text is searched for, so other lines may stand around it; an empty one demands
        // that standard error be empty.
        std::string err; // a line of standard error, or empty for none at all
        std::string out; // standard output
    } cases[] = {
        {"a page that is no number", "call extract page=abc" + doc, 1,
         "kiln: page takes an integer, not 'abc'\n", ""},
        {"a list item that is no number", "call render pageIndices=0,x" + doc, 1,
         "kiln: pageIndices takes 32-bit integers separated by commas, not 'x'\n", ""},
        {"a flag that is neither true nor false", "call editorSave handleId=1 compress=yes", 1,
         "kiln: compress takes true or false, not 'yes'\n", ""},
        {"bytes that name no file", "call sign certificate=key.p12 certificatePassword=pw", 1,
         "kiln: certificate takes the bytes of a file, given as @FILE, not 'key.p12'\n", ""},
        {"a page that is a number", "call extract page=1" + doc, 0, "",
         R"({"text": "Second page"})"
         "\n"},
        {"a key the operation does not read", "call extract pages=1" + doc, 0,
         "kiln: warning: extract does not read the key 'pages'; it is ignored\n", whole},
        {"a key another edit reads", "call editorMutate handleId=1 editOp=rotatePage angle=90", 1,
         "kiln: warning: editorMutate editOp=rotatePage does not read the key 'angle'; it is "
         "ignored\n",
         ""},
        {"a type given explicitly", "call extract page:str=1" + doc, 0,
         "kiln: warning: page is read as an integer; the value of type str is passed over\n",
         whole},
        {"an operation kiln does not know", "call extractEverything pages=1", 1,
         "kiln: unknown op: extractEverything\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const KilnRun r = kiln(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.err.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // Compared whole, so a refused call must print nothing on standard output.
        EXPECT_EQ(r.out, c.out);
    }

    // Digits given for a text key stay text, in a call and in a batch, quoted or not.
    kiln_test::write_file(dir / "script.txt",
                          "editorOpen --in " + kiln_test::script_path(dir.file("doc.pdf")) +
                              "\neditorMutate handleId=@handle editOp=setTitle title=2024\n"
                              "editorMutate handleId=@handle editOp=setAuthor author=\"42\"\n"
                              "editorMutate handleId=@handle editOp=rotatePage page=\"1\" "
                              "degrees=90\n"
                              "editorGetMetadata handleId=@handle\n"
                              "editorSave handleId=@handle --out " +
                              kiln_test::script_path(dir.file("saved.pdf")) + "\n");
    // The whole script runs in one process, which lets `@handle` on the later lines refer to the
    // editor opened on the first.
    const KilnRun batch = kiln(dir, "batch " + shell_quote(dir.file("script.txt")));
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(batch.err, "");
    // The quotes around 2024 are the point: a value typed as a number would be printed without
    // them.
    EXPECT_NE(batch.out.find(R"("title": "2024")"), std::string::npos) << batch.out;
    EXPECT_NE(batch.out.find(R"("author": "42")"), std::string::npos) << batch.out;
    const KilnRun saved = kiln(dir, "open " + shell_quote(dir.file("saved.pdf")));
    // Pages count from 0, so index 1 is the second page. The rotation is reported beside the
    // unrotated size, still 300 by 200.
    EXPECT_NE(saved.out.find(R"({"index": 1, "width": 300, "height": 200, "rotation": 90})"),
              std::string::npos)
        << saved.out;
}

TEST(KilnMessages, OfficeSaveIntoAFolderNamesTheFolder) {
    kiln_test::TempDir dir;
    // The folder carries a valid .docx name, so the extension gives no reason to refuse it.
    fs::create_directories(dir / "out.docx");
    const std::string source =
        std::string(KILN_SOURCE_DIR) + "/tests/fixtures/office/python_docx.docx";
    const KilnRun r = kiln(dir, "office " + shell_quote(source) + " --save-as " +
                                    shell_quote(dir.file("out.docx")));
    EXPECT_EQ(r.status, 1);
    // Compared in full, so this message must be all that standard error holds.
    EXPECT_EQ(r.err, "kiln: " + dir.file("out.docx") +
                         ": is a directory; name the file to write (.docx, .xlsx or .pptx)\n");
}

// Two pages of twelve characters each in a composite font that maps none of them to text: each
// character is a departure the engine repairs (it reads as U+FFFD) and warns of.
std::string pages_of_unmapped_characters(const std::string& font) {
    // Objects 3 and 4 are the pages, 5 and 6 their contents, 7 the composite font, 8 its
    // descendant and 9 the descriptor. `font` goes into the names so that two documents can differ
    // in their font.
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    for (uint32_t p = 0; p < 2; ++p) {
        b.object(3 + p, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] "
                                    "/Contents {} 0 R /Resources << /Font << /F1 7 0 R >> >> >>",
                                    5 + p));
        std::string codes;
        // Page 0 shows codes 1 to 12 (0001 to 000C) and page 1 codes 13 to 24 (000D to 0018), so
        // no character repeats within the document. Identity-H reads two bytes per character,
        // hence four hex digits each.
        for (uint32_t c = 1 + 12 * p; c <= 12 + 12 * p; ++c) codes += fmt::format("{:04X}", c);
        b.stream(5 + p, "", "BT /F1 12 Tf 20 100 Td <" + codes + "> Tj ET");
    }
    // There is no /ToUnicode entry, and the Identity ordering of the descendant font gives no
    // meaning to its character numbers, so nothing leads from a code to text.
    b.object(7, "<< /Type /Font /Subtype /Type0 /BaseFont /" + font +
                    " /Encoding /Identity-H /DescendantFonts [8 0 R] >>");
    b.object(8, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + font +
                    " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                    "/FontDescriptor 9 0 R /DW 500 >>");
    b.object(9, "<< /Type /FontDescriptor /FontName /" + font +
                    " /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 /Descent -200 "
                    "/CapHeight 700 /StemV 80 >>");
    b.finish_classic();
    return b.str();
}

// Counts occurrences of `needle`, which equals the number of lines as long as a line holds it at
// most once. The search resumes one character after each match.
size_t lines_containing(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

TEST(KilnLogging, RepeatedDeparturesAreLoggedOncePerDocumentAndQuietShowsNone) {
    kiln_test::TempDir dir;
    kiln_test::write_file(dir / "a.pdf", pages_of_unmapped_characters("Alpha"));
    kiln_test::write_file(dir / "b.pdf", pages_of_unmapped_characters("Beta"));
    // Two documents, the first read page by page.
    kiln_test::write_file(dir / "script.txt", "open --in " +
                                                  kiln_test::script_path(dir.file("a.pdf")) +
                                                  "\nextract handleId=@handle page=0\n"
                                                  "extract handleId=@handle page=1\n"
                                                  "open --in " +
                                                  kiln_test::script_path(dir.file("b.pdf")) +
                                                  "\nextract handleId=@handle\n");
    const std::string script = shell_quote(dir.file("script.txt"));
    const std::string doc = shell_quote(dir.file("a.pdf"));
    const std::string kind = "could not be mapped to Unicode";

    const KilnRun debug = kiln(dir, "batch " + script + " --log-level debug");
    ASSERT_EQ(debug.status, 0) << debug.err;
    // Two documents of two pages with twelve characters each: 2 × 2 × 12 = 48, one line for each
    // character.
    EXPECT_EQ(lines_containing(debug.err, kind), 48u) << debug.err;

    const KilnRun normal = kiln(dir, "batch " + script);
    ASSERT_EQ(normal.status, 0) << normal.err;
    // The log level must change only what is logged, not the answers.
    EXPECT_EQ(normal.out, debug.out);
    // One line for each document. Reading the first in two calls on one handle must not log it a
    // second time.
    EXPECT_EQ(lines_containing(normal.err, kind), 2u) << normal.err;
    // No kind of line repeats within a document: at most once for each of the two.
    std::map<std::string, int> kinds;
    std::istringstream lines(normal.err);
    for (std::string line; std::getline(lines, line);) {
        // Digits are dropped so that lines differing only in a number count as one kind: "page 0"
        // and "page 1" both become "page ".
        std::string without_numbers;
        for (const char c : line)
            if (c < '0' || c > '9') without_numbers.push_back(c);
        ++kinds[without_numbers];
    }
    for (const auto& [line, count] : kinds) EXPECT_LE(count, 2) << line;

    // Errors only: nothing at all on standard error, from the engine or from kiln's own checks,
    // whether asked on the command line or through the environment.
    for (const auto& [args, env] : std::vector<std::pair<std::string, std::string>>{
             {"batch " + script + " --quiet", ""},
             {"batch " + script + " --log-level error", ""},
             {"batch " + script, "PDF_KILN_LOG=error"},
             {"call extract pages=1 --quiet --doc " + doc, ""},
             // Before the command as well as after it.
             {"--quiet call extract pages=1 --doc " + doc, ""},
             {"--log-level error batch " + script, ""}}) {
        SCOPED_TRACE(args + " " + env);
        const KilnRun quiet = kiln(dir, args, env);
        EXPECT_EQ(quiet.status, 0) << quiet.err;
        // `call extract pages=1` normally warns that the key is ignored, so those cases cover
        // kiln's own messages; the batch cases cover the engine's.
        EXPECT_EQ(quiet.err, "");
        // Quiet applies to the log alone: the answers must still be printed.
        EXPECT_FALSE(quiet.out.empty());
    }

    const KilnRun bad = kiln(dir, "batch " + script + " --log-level loud");
    // A bad option value ends with 2, whereas the failed jobs in the tests above end with 1.
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("kiln: --log-level takes error, warn, info or debug, not 'loud'"),
              std::string::npos)
        << bad.err;
}

} // namespace
