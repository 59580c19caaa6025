// The editor driven as a person scripts it: `kiln batch` runs the editor operations on one lane
// through the C interface, and qpdf and poppler read what it saved.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/corpus.hpp"
#include "support/editor_pages.hpp"
#include "support/kiln_batch.hpp"
#include "support/test_paths.hpp"
#include "support/tools.hpp"

namespace {

using kiln_test::run_command;
using kiln_test::shell_quote;
using kiln_test::TempDir;

using kiln_test::batch;
using kiln_test::BatchRun;
using kiln_test::have_tools;
using kiln_test::kKiln;
using kiln_test::script_path;

// pdfinfo aligns its columns with runs of spaces; the checks read one space for each run.
std::string single_spaced(const std::string& text) {
    // A space is appended when the result is still empty or does not already end in one, so "Page
    // 1 rot:   90" becomes "Page 1 rot: 90". Newlines pass through unchanged, which lets the
    // checks match to the end of a line.
    std::string out;
    for (const char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    return out;
}

// A path as a batch line takes it.
std::string write_pages(const TempDir& dir, const std::string& name, int pages,
                        bool embedded_helvetica = false) {
    // The page count and the font choice are set here; the other options keep the defaults of
    // TextPagesOptions, and the tests rely on those for the title "Old title" and the creator
    // "kiln tests".
    kiln_test::TextPagesOptions o;
    o.pages = pages;
    o.embedded_helvetica = embedded_helvetica;
    const auto bytes = kiln_test::text_pages_pdf(o);
    kiln_test::write_file(dir / name, std::string(bytes.begin(), bytes.end()));
    // The path comes back unquoted, so callers wrap it in script_path for a batch line or in
    // shell_quote for a command.
    return dir.file(name);
}

// pdftotext of every page, in order.
std::vector<std::string> page_texts(const std::string& pdf) {
    std::vector<std::string> pages;
    // The trailing "-" sends the text to standard output instead of a file beside the PDF.
    const std::string all = run_command("pdftotext -enc UTF-8 " + shell_quote(pdf) + " -").output;
    size_t start = 0;
    // pdftotext ends a page with a form feed, so the text up to each feed is one page: "A\fB\f"
    // gives "A" and "B". Whatever follows the last feed is dropped, and output without a feed
    // gives an empty list.
    for (size_t ff; (ff = all.find('\f', start)) != std::string::npos; start = ff + 1)
        pages.push_back(all.substr(start, ff - start));
    return pages;
}

// The arguments go to the shell as they are, so options can stand before the path, and the caller
// has to quote the path itself.
std::string pdfinfo(const std::string& args) {
    return run_command("pdfinfo -enc UTF-8 " + args).output;
}

// Runs one script whose whole output is known, then scripts that must fail with an exact message
// on an exact line, and last checks that saving to another path leaves the source bytes alone.
TEST(EditorBatch, AnswersAndMessages) {
    TempDir dir;
    const std::string src = write_pages(dir, "in.pdf", 3);
    // The comment and the blank line give no output, and the ten calls give one line each.
    // Compressing leaves the editor unmodified, while setTitle marks it modified even without a
    // title. Disposing the same handle twice gives the same answer both times.
    const BatchRun ok =
        batch(dir, fmt::format("# comment\n\neditorOpen --in {}\n"
                               "editorIsModified handleId=@handle\n"
                               "editorPageMediaBox handleId=@handle page=1\n"
                               "editorMutate handleId=@handle editOp=compress quality=3\n"
                               "editorIsModified handleId=@handle\n"
                               "editorMutate handleId=@handle editOp=setTitle\n"
                               "editorIsModified handleId=@handle\n"
                               "editorRedactionCount handleId=@handle page=0\n"
                               "editorDispose handleId=@handle\n"
                               "editorDispose handleId=@handle\n",
                               script_path(src)));
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out,
              "{\"handleId\": 1}\n{\"modified\": false}\n"
              "{\"x\": 0, \"y\": 0, \"width\": 612, \"height\": 792}\n"
              "{\"ok\": true}\n{\"modified\": false}\n{\"ok\": true}\n{\"modified\": true}\n"
              "{\"count\": 0}\n{\"disposed\": true}\n{\"disposed\": true}\n")
        << ok.out;

    // A line may hold two calls split by a newline, as the deletePage case does: its first call
    // leaves two pages, so the message of the second counts 2, not 3. The -1 in that list shows up
    // as 18446744073709551615, which is -1 wrapped to an unsigned 64-bit number.
    struct Case {
        std::string line, message;
    } cases[] = {
        {"editorMutate handleId=9 editOp=setTitle", "editor not found"},
        {"editorMutate handleId=@handle", "missing editOp"},
        {"editorMutate handleId=@handle editOp:bytes=@" + src, "missing editOp"},
        {"editorMutate handleId=@handle editOp=settitle", "Invalid PDF: unknown editOp: settitle"},
        {"editorMutate handleId=@handle editOp=movePage from=0 to=3",
         "Invalid PDF: Page index out of range (document has 3 pages)"},
        {"editorMutate handleId=@handle editOp=deletePage page=0\n"
         "editorMutate handleId=@handle editOp=selectPages pages:i32list=0,-1",
         "Invalid PDF: Page index 18446744073709551615 out of range (document has 2 pages)"},
        // A rotation by any number of degrees snaps to a quarter turn; the page must exist.
        {"editorMutate handleId=@handle editOp=rotatePage page=3 degrees=45",
         "Invalid PDF: Page index 3 out of range (document has 3 pages)"},
        {"editorPageMediaBox handleId=@handle page=7", "Invalid PDF: Page index 7 out of range"},
        {"editorMutate handleId=@handle editOp=eraseRegions page=5 regions:f64list=0,0,1,1",
         "Invalid PDF: Page index 5 out of range"},
        {"editorMutate handleId=@handle editOp=addRedaction page=3",
         "Invalid PDF: Page index 3 out of range"},
        {"editorExtractPages handleId=@handle pages:i32list=0",
         "Invalid PDF: editorExtractPages requires a sink"},
        {"editorMergeFrom handleId=@handle", "editorMergeFrom: no source"},
        {"editorSave handleId=@handle saveMode=1 encryptMode=2",
         "Invalid PDF: an incremental update keeps the document's encryption as it is; save the "
         "whole document to add, remove or change it"},
        {"editorSave handleId=@handle encryptMode=2 encryptAlgo=2 encryptUserPw=密码 --out " +
             dir.file("x.pdf"),
         "Invalid operation: password character U+5BC6 cannot be used with Rc4_128 encryption "
         "(PDFDocEncoding has no such character); choose AES-256"},
    };
    for (const auto& c : cases) {
        // The source is opened afresh for each case, so an edit made by one case, such as the
        // deleted page, cannot change the page count that a later message reports.
        const std::string script = "editorOpen --in " + script_path(src) + "\n" + c.line + "\n";
        const BatchRun r = batch(dir, script);
        EXPECT_EQ(r.status, 1) << c.line;
        // The failing call is the last line and the script ends in a newline, so the number of
        // newlines is the number of the failing line: 2 for a case with one call, 3 for the
        // deletePage pair. Matching 3 there also shows that the deletion itself went through.
        const size_t lines = static_cast<size_t>(std::count(script.begin(), script.end(), '\n'));
        // The message is searched for with its closing newline, so extra text after it fails the
        // check, while other lines on the error stream do not matter.
        EXPECT_NE(r.err.find(fmt::format("kiln: line {}: {}\n", lines, c.message)),
                  std::string::npos)
            << c.line << "\n"
            << r.err;
    }
    // A failed save leaves the editor usable, and the source is never written.
    const std::string before = run_command("md5sum < " + shell_quote(src)).output;
    // The settings of this save are the ones refused in the table above, here with a real edit
    // pending. The checksum taken just before lets the last comparison cover this failed run as
    // well as the good one after it.
    const BatchRun after_failure =
        batch(dir, fmt::format("editorOpen --in {0}\neditorMutate handleId=@handle editOp=setTitle "
                               "title=T\neditorSave handleId=@handle saveMode=1 "
                               "encryptMode=2\n",
                               script_path(src)));
    EXPECT_EQ(after_failure.status, 1);
    const BatchRun saved =
        batch(dir, fmt::format("editorOpen --in {0}\neditorMutate handleId=@handle "
                               "editOp=setTitle title=T\neditorSave handleId=@handle "
                               "--out {1}\neditorIsModified handleId=@handle\n",
                               script_path(src), script_path(dir.file("t.pdf"))));
    EXPECT_EQ(saved.status, 0) << saved.err;
    // The script asks editorIsModified once, after the save, so this answer can only come from
    // there: the title edit had set the flag and the save cleared it.
    EXPECT_NE(saved.out.find("{\"modified\": false}"), std::string::npos);
    // md5sum reads from standard input, so its output carries no file name and the two results can
    // be compared as whole strings.
    EXPECT_EQ(run_command("md5sum < " + shell_quote(src)).output, before);
    const BatchRun opened_junk =
        batch(dir, "editorOpen --in " + script_path(dir.file("script.txt")) + "\n");
    EXPECT_EQ(opened_junk.status, 1);
}

// The same page edit is made by the editor and by qpdf, and the two results must read alike. The
// editor counts pages from 0 and qpdf from 1, so pages 2,0,2 become 3,1,3, moving page 3 to 0
// becomes 4,1-3, and deleting page 1 becomes 1,3,4.
TEST(EditorBatch, PageEditsMatchQpdfSelections) {
    if (!have_tools({"qpdf", "pdftotext"})) GTEST_SKIP() << "qpdf or pdftotext missing";
    TempDir dir;
    const std::string src = write_pages(dir, "in.pdf", 4);
    struct Case {
        std::string edit, qpdf_pages;
    } cases[] = {
        {"editOp=selectPages pages:i32list=2,0,2", "3,1,3"},
        {"editOp=movePage from=3 to=0", "4,1-3"},
        {"editOp=deletePage page=1", "1,3,4"},
    };
    for (const auto& c : cases) {
        // Both names are reused by the next case, so the files are overwritten on each round.
        const std::string out = dir.file("out.pdf"), ref = dir.file("ref.pdf");
        const BatchRun r =
            batch(dir, fmt::format("editorOpen --in {0}\neditorMutate handleId=@handle {1}\n"
                                   "editorSave handleId=@handle --out {2}\n",
                                   script_path(src), c.edit, script_path(out)));
        // A failed batch has to end the test here, since out.pdf could still be the file of the
        // previous case and the checks below would read that.
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        run_command(fmt::format("qpdf {0} --pages {0} {1} -- {2}", shell_quote(src), c.qpdf_pages,
                                shell_quote(ref)));
        // The lists are compared page by page, so the order, the number of pages and the page
        // selected twice all have to agree.
        EXPECT_EQ(page_texts(out), page_texts(ref)) << c.edit;
        // grep -c prints 0 when no line matches, though its exit status is then 1; the printed
        // count is what is compared. The error stream is merged in first so that warnings written
        // there are counted.
        EXPECT_EQ(
            run_command("qpdf --check " + shell_quote(out) + " 2>&1 | grep -c WARNING").output,
            "0\n")
            << c.edit;
    }
}

// rotateAll turns both pages to 90. The second page, index 1, is then turned by 100, which adds to
// the 90 and ends on a quarter turn at 180.
TEST(EditorBatch, RotationAndCropShowInPdfinfoBoxes) {
    if (!have_tools({"pdfinfo"})) GTEST_SKIP() << "pdfinfo missing";
    TempDir dir;
    const std::string src = write_pages(dir, "in.pdf", 2), out = dir.file("out.pdf");
    const BatchRun r = batch(
        dir,
        fmt::format(
            "editorOpen --in {0}\n"
            "editorMutate handleId=@handle editOp=rotateAll degrees=90\n"
            "editorMutate handleId=@handle editOp=rotatePage page=1 degrees=100\n"
            "editorMutate handleId=@handle editOp=cropMargins left=10 right=20 top=30 bottom=40\n"
            "editorSave handleId=@handle --out {1}\n",
            script_path(src), script_path(out)));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // With -f and -l pdfinfo reports the pages one by one, numbered from 1, and -box adds their
    // boxes, so batch page 1 is "Page 2" in these checks.
    const std::string info = single_spaced(pdfinfo("-box -f 1 -l 2 " + shell_quote(out)));
    EXPECT_NE(info.find("Page 1 rot: 90\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Page 2 rot: 180\n"), std::string::npos) << info;
    // The box reads left, bottom, right, top. On a page of 612 by 792 the margins give 10, 40, 612
    // - 20 = 592 and 792 - 30 = 762. They are taken along the unrotated page, although it already
    // stands at 90 degrees.
    EXPECT_NE(info.find("Page 1 CropBox: 10.00 40.00 592.00 762.00\n"), std::string::npos) << info;
    // Cropping sets the crop box and leaves the media box at its full size.
    EXPECT_NE(info.find("Page 2 MediaBox: 0.00 0.00 612.00 792.00\n"), std::string::npos) << info;
}

// The entries are checked twice: as editorGetMetadata reports them from the open editor, and as
// pdfinfo reads them from the saved file. The Cyrillic and Japanese titles have no form in
// PDFDocEncoding, so they need a Unicode text string in the file.
TEST(EditorBatch, MetadataShowsInPdfinfo) {
    if (!have_tools({"pdfinfo"})) GTEST_SKIP() << "pdfinfo missing";
    TempDir dir;
    const std::string src = write_pages(dir, "in.pdf", 1);
    struct Case {
        std::string title;
    } cases[] = {{"Annual report"}, {"Годовой отчёт"}, {"年度報告書"}};
    for (const auto& c : cases) {
        const std::string out = dir.file("out.pdf");
        const BatchRun r = batch(
            dir,
            fmt::format("editorOpen --in {0}\n"
                        "editorMutate handleId=@handle editOp=setTitle title=\"{1}\"\n"
                        "editorMutate handleId=@handle editOp=setAuthor author=\"Ann Example\"\n"
                        "editorMutate handleId=@handle editOp=setSubject subject=S\n"
                        "editorMutate handleId=@handle editOp=setKeywords keywords=\"a, b\"\n"
                        "editorMutate handleId=@handle editOp=setProducer producer=P\n"
                        "editorMutate handleId=@handle editOp=setCreationDate "
                        "creationDate=D:20240501120000Z\n"
                        "editorGetMetadata handleId=@handle\n"
                        "editorSave handleId=@handle --out {2}\n",
                        script_path(src), c.title, script_path(out)));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("\"title\": \"" + c.title + "\""), std::string::npos)
            << r.out << r.err;
        EXPECT_NE(r.out.find("\"keywords\": \"a, b\""), std::string::npos) << r.out << r.err;
        const std::string info = pdfinfo(shell_quote(out));
        // single_spaced is not used here, so the padding is part of the match: pdfinfo starts its
        // values at a fixed column, 17 characters in.
        EXPECT_NE(info.find("Title:           " + c.title + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("Author:          Ann Example\n"), std::string::npos) << info;
        // The script sets no creator, so this value has to come through from the source document.
        EXPECT_NE(info.find("Creator:         kiln tests\n"), std::string::npos) << info; // kept
        EXPECT_NE(info.find("Producer:        P\n"), std::string::npos) << info;
        EXPECT_NE(info.find("CreationDate:    Wed May  1 12:00:00 2024 UTC"), std::string::npos)
            << info;
    }
    // Setting one entry keeps the others.
    const std::string one = dir.file("one.pdf");
    ASSERT_EQ(
        batch(dir,
              fmt::format("editorOpen --in {0}\neditorMutate handleId=@handle "
                          "editOp=setAuthor author=Solo\neditorSave handleId=@handle --out {1}\n",
                          script_path(src), script_path(one)))
            .status,
        0);
    // This run sets the author alone on the untouched source, so the title must still be the one
    // the source was written with.
    const std::string info = pdfinfo(shell_quote(one));
    EXPECT_NE(info.find("Title:           Old title\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Author:          Solo\n"), std::string::npos) << info;
}

// For each algorithm the saved file is read back with the user password, decrypted with the owner
// password, then reopened in the editor and saved again to see whether the protection stays.
TEST(EditorBatch, EncryptedSaveThroughTheInterface) {
    if (!have_tools({"qpdf", "pdftotext"})) GTEST_SKIP() << "qpdf or pdftotext missing";
    TempDir dir;
    const std::string src = write_pages(dir, "in.pdf", 2);
    // The strings v, r and bits are what qpdf must report for the algorithm: 1 gives 40 bits, 2
    // and 3 give 128, and 0 gives 256. The Japanese passwords go with algorithm 0, while "ünïcode"
    // and "öwner" use letters that PDFDocEncoding has and so work with algorithm 2.
    struct Case {
        int algo;
        std::string v, r, bits;
        int permissions;
        std::string user, owner;
    } cases[] = {
        {1, "1", "2", "40", 4, "user", "owner"},
        {2, "2", "3", "128", 65535, "ünïcode", "öwner"},
        {3, "4", "4", "128", 0, "u", "o"},
        {0, "5", "6", "256", 2048 + 4, "パスワード", "所有者"},
        // Quoted passwords that read as numbers are still passwords.
        {3, "4", "4", "128", 4, "123", "0456"},
    };
    for (const auto& c : cases) {
        const std::string out = dir.file("enc.pdf");
        const BatchRun r =
            batch(dir, fmt::format("editorOpen --in {0}\neditorSave handleId=@handle "
                                   "encryptMode=2 encryptAlgo={1} encryptPermissions={2} "
                                   "encryptUserPw=\"{3}\" encryptOwnerPw=\"{4}\" --out {5}\n",
                                   script_path(src), c.algo, c.permissions, c.user, c.owner,
                                   script_path(out)));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // Opening with the user password makes this a test of that password too, since the values
        // below are missing from the output if qpdf cannot open the file.
        const std::string json =
            run_command("qpdf --json --json-key=encrypt --password=" + shell_quote(c.user) + " " +
                        shell_quote(out))
                .output;
        EXPECT_NE(json.find("\"V\": " + c.v), std::string::npos) << json;
        EXPECT_NE(json.find("\"R\": " + c.r), std::string::npos) << json;
        EXPECT_NE(json.find("\"bits\": " + c.bits), std::string::npos) << json;
        // Value 4 is the print bit and value 8 the modify bit. So 65535 expects true for both, 0
        // expects false for both, and 2048 + 4 expects printing but no modifying.
        EXPECT_NE(json.find(std::string("\"printlow\": ") + (c.permissions & 4 ? "true" : "false")),
                  std::string::npos)
            << json;
        EXPECT_NE(
            json.find(std::string("\"modifyother\": ") + (c.permissions & 8 ? "true" : "false")),
            std::string::npos)
            << json;
        // The owner password is used here because the user password has already been tried above;
        // the decrypted copy must then give the same page texts as the source.
        run_command("qpdf --decrypt --password=" + shell_quote(c.owner) + " " + shell_quote(out) +
                    " " + shell_quote(dir.file("dec.pdf")));
        EXPECT_EQ(page_texts(dir.file("dec.pdf")), page_texts(src)) << c.algo;
        // pdftotext hands over the password bytes as typed, in UTF-8. That suits plain ASCII and
        // revision 6, which defines passwords as UTF-8, but not "ünïcode" under algorithm 2, so
        // that case is left out of this check.
        if (c.user == "user" || c.user == "u" || c.user == "123" || c.algo == 0) {
            EXPECT_EQ(
                run_command("pdftotext -upw " + shell_quote(c.user) + " " + shell_quote(out) + " -")
                    .output,
                run_command("pdftotext " + shell_quote(src) + " -").output)
                << c.algo;
        }
        // Reopened with its password and saved without settings, it stays protected.
        const std::string again = dir.file("again.pdf");
        // The file is opened with the user password alone and the save names no encryption
        // settings, so the protection of the copy can only come from the opened document.
        ASSERT_EQ(batch(dir, fmt::format("editorOpen password:str=\"{0}\" --in {1}\neditorSave "
                                         "handleId=@handle --out {2}\n",
                                         c.user, script_path(out), script_path(again)))
                      .status,
                  0);
        // qpdf tells through its exit status whether a password is needed: 0 means yes. The echo
        // turns that status into output that can be compared.
        EXPECT_EQ(
            run_command("qpdf --requires-password " + shell_quote(again) + "; echo $?").output,
            "0\n");
    }
}

// First removes an embedded standard font and checks that the text stays the same, then compares
// object counts after a page is deleted, with and without garbage collection.
TEST(EditorBatch, UnembeddingAndGarbageCollection) {
    if (!have_tools({"qpdf", "pdffonts", "pdftotext"})) GTEST_SKIP() << "qpdf or poppler missing";
    TempDir dir;
    const std::string src = write_pages(dir, "in.pdf", 3, true);
    const std::string fonts_before = run_command("pdffonts " + shell_quote(src)).output;
    // Confirms that the source really carries the subset font, since the rest of the test would
    // mean little without it.
    EXPECT_NE(fonts_before.find("ABCDEF+Helvetica"), std::string::npos);
    const std::string out = dir.file("out.pdf");
    const BatchRun r =
        batch(dir, fmt::format("editorOpen --in {0}\n"
                               "editorMutate handleId=@handle editOp=unembedStandardFonts\n"
                               "editorMutate handleId=@handle editOp=unembedStandardFonts\n"
                               "editorSave handleId=@handle --out {1}\n",
                               script_path(src), script_path(out)));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The first call reports one font for the three pages and the second finds nothing left to do.
    // Searching for both answers together fixes their order.
    EXPECT_NE(r.out.find("{\"count\": 1}\n{\"count\": 0}\n"), std::string::npos) << r.out << r.err;
    const std::string fonts_after = run_command("pdffonts " + shell_quote(out)).output;
    EXPECT_NE(fonts_after.find(" no  "), std::string::npos) << fonts_after; // not embedded
    EXPECT_EQ(page_texts(out), page_texts(src));

    // Objects of a deleted page go with garbage collection and stay without it.
    auto objects = [&](const std::string& pdf) {
        // In this JSON an object is listed under a key such as "obj:1 0 R". The pattern includes
        // the opening quote, so only strings that begin with obj: are counted, and moving on by
        // one character keeps a match from being found twice.
        const std::string json =
            run_command("qpdf --json --json-key=qpdf " + shell_quote(pdf)).output;
        size_t n = 0;
        for (size_t at = 0; (at = json.find("\"obj:", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    const std::string gc = dir.file("gc.pdf"), keep = dir.file("keep.pdf");
    // One editor saves twice after deleting the third page. The collected save comes first, so the
    // full count in the second file also shows that collecting leaves the objects in the open
    // document.
    ASSERT_EQ(
        batch(dir, fmt::format("editorOpen --in {0}\neditorMutate handleId=@handle "
                               "editOp=deletePage page=2\neditorSave handleId=@handle --out {1}\n"
                               "editorSave handleId=@handle garbageCollect=false --out {2}\n",
                               script_path(src), script_path(gc), script_path(keep)))
            .status,
        0);
    const size_t source_objects = objects(src);
    // Without collection the deleted page is no longer shown, but its objects are still written,
    // so the count equals that of the source.
    EXPECT_EQ(objects(keep), source_objects);
    EXPECT_EQ(objects(gc), source_objects - 2); // the page and its content stream
}

// An RC4 document whose first identifier string is empty: its key is derived from that empty
// string, so the kept protection must keep it empty, or the password no longer opens the copy.
TEST(EditorBatch, KeptProtectionOfAnEmptyIdentifierStillOpens) {
    const auto files = kiln_test::corpus_files("pdf", {".pdf"});
    const auto it = std::find_if(files.begin(), files.end(), [](const auto& f) {
        return f.filename() == "Fpdf_SetProtection.pdf";
    });
    // The test depends on one particular document, so it is skipped where the corpus does not hold
    // it.
    if (it == files.end()) GTEST_SKIP() << "Fpdf_SetProtection.pdf not in the sample corpus";
    if (!have_tools({"qpdf", "pdftotext"})) GTEST_SKIP() << "qpdf or pdftotext missing";
    const std::string src = it->string();
    TempDir dir;
    const std::string out = dir.file("out.pdf");
    const BatchRun r = batch(dir, fmt::format("editorOpen password:str=123 --in {0}\n"
                                              "editorSave handleId=@handle --out {1}\n",
                                              script_path(src), script_path(out)));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(run_command("qpdf --requires-password " + shell_quote(out) + "; echo $?").output,
              "0\n"); // still protected
    // Status 3 means that the file is encrypted and the given password is right, whereas 0 would
    // mean that another one is still needed.
    EXPECT_EQ(
        run_command("qpdf --requires-password --password=123 " + shell_quote(out) + "; echo $?")
            .output,
        "3\n"); // and the password opens it
    const std::string text = run_command("pdftotext -upw 123 " + shell_quote(out) + " -").output;
    // Two failed extractions would both be empty and compare equal, so the text must be shown to
    // exist before it is compared.
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text, run_command("pdftotext -upw 123 " + shell_quote(src) + " -").output);
}

// Real documents opened and saved unchanged; the full run of the corpus is a separate check
// (tools/checks/editor_roundtrip.py), here a handful of them.
TEST(EditorBatch, CorpusDocumentsSurviveAnUneditedSave) {
    const auto files = kiln_test::corpus_files("pdf", {".pdf"});
    if (files.empty()) GTEST_SKIP() << "sample corpus not present";
    if (!have_tools({"qpdf", "pdfinfo", "pdftotext", "python3"})) GTEST_SKIP() << "tools missing";
    size_t limit = 8;
    // The environment variable replaces the default of 8, so a longer run needs no change to the
    // code.
    if (const char* env = std::getenv("KILN_EDITOR_CORPUS_LIMIT")) limit = std::stoul(env);
    std::string list;
    // Spreads the sample over the whole list instead of taking its start. With 100 files and a
    // limit of 8 the step is 12; with 5 files the division gives 0, and the minimum of 1 keeps the
    // loop moving and takes all five.
    const size_t step = std::max<size_t>(1, files.size() / limit);
    // The second condition holds the sample to the limit when the division leaves a rest: with 100
    // files the indexes run 0, 12 and so on to 84, and 96 would be a ninth file.
    for (size_t i = 0; i < files.size() && i / step < limit; i += step)
        list += " " + shell_quote(files[i].string());
    TempDir dir;
    // The list can follow the output path directly because its entries each start with a space.
    // The error stream is merged in so that a failure prints the script's own report.
    const auto r = run_command("( python3 " + std::string(KILN_SOURCE_DIR) +
                               "/tools/checks/editor_roundtrip.py " + kKiln + " " +
                               shell_quote(dir.file("out")) + list + " --jobs 2 2>&1 )");
    // The comparing is left to the script, and its exit status is the whole verdict for the
    // sample.
    EXPECT_EQ(r.status, 0) << r.output;
}

} // namespace
