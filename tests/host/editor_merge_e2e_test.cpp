// Merging, extracting, attachments and form values driven through `kiln batch`, checked with
// qpdf, poppler (pdftotext, pdfinfo, pdfdetach) and md5sum.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "document/open_from_bytes.hpp"
#include "editor/full_rewrite_save.hpp"
#include "support/corpus.hpp"
#include "support/editor_pages.hpp"
#include "support/kiln_batch.hpp"
#include "support/pdf_builder.hpp"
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

// Writes a generated text PDF into the temporary directory and returns its full path, ready for a
// command line. `per_node` goes straight to the generator; the merge tests pass 2 to get pages
// that take their boxes from the page tree nodes above them.
std::string write_pages(const TempDir& dir, const std::string& name, int pages, int per_node = 0) {
    kiln_test::TextPagesOptions o;
    o.pages = pages;
    o.per_node = per_node;
    const auto bytes = kiln_test::text_pages_pdf(o);
    kiln_test::write_file(dir / name, std::string(bytes.begin(), bytes.end()));
    return dir.file(name);
}

// Splits the text of a PDF into pages. pdftotext ends each page with a form feed, so "A\fB\f"
// gives {"A", "B"}, and a page without text still counts as an empty string. Whatever follows the
// last form feed is dropped, and output without one gives an empty vector.
std::vector<std::string> page_texts(const std::string& pdf) {
    std::vector<std::string> pages;
    const std::string all = run_command("pdftotext -enc UTF-8 " + shell_quote(pdf) + " -").output;
    size_t start = 0;
    // The condition stores the position of the next form feed in `ff`, and the step moves `start`
    // one past it, so two form feeds in a row give an empty page rather than ending the loop.
    for (size_t ff; (ff = all.find('\f', start)) != std::string::npos; start = ff + 1)
        pages.push_back(all.substr(start, ff - start));
    return pages;
}

// The size, rotation and box lines of every page up to 999. The space in the grep pattern keeps
// these lines and drops the ones about the whole file, such as "Pages:" or the file size, which
// may differ between two files with equal pages.
std::string boxes(const std::string& pdf) {
    return run_command("pdfinfo -box -f 1 -l 999 " + shell_quote(pdf) + " | grep '^Page '").output;
}

// An empty answer means no warning was printed. The error stream has to join the output before the
// pipe, because qpdf reports warnings there and grep would not see them.
std::string qpdf_warnings(const std::string& pdf) {
    return run_command("qpdf --check " + shell_quote(pdf) + " 2>&1 | grep WARNING").output;
}

// Lists the named destinations, so that a saved file can be compared with its source.
std::string pdfinfo_dests(const std::string& pdf) {
    return run_command("pdfinfo -dests " + shell_quote(pdf)).output;
}

// Throws when the file does not exist, so an output that was not written cannot pass for a small
// one.
uintmax_t size_of(const std::string& path) {
    return std::filesystem::file_size(path);
}

// A message of the failing line of a batch.
void expect_failure(const BatchRun& r, const std::string& message) {
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
}

TEST(EditorMergeBatch, MergeMatchesQpdfPageForPage) {
    if (!have_tools({"qpdf", "pdftotext", "pdfinfo"})) GTEST_SKIP() << "qpdf or poppler missing";
    TempDir dir;
    // 3 pages here and 5 in the second file, which makes the 8 pages expected below.
    const std::string a = write_pages(dir, "a.pdf", 3);
    const std::string b = write_pages(dir, "b.pdf", 5, 2); // boxes inherited from its nodes
    const std::string ref = dir.file("ref.pdf"), small = dir.file("small.pdf");
    // The reference for texts and boxes: qpdf starts from an empty document and takes all pages of
    // both files in order.
    run_command(fmt::format("qpdf --empty --pages {} {} -- {}", shell_quote(a), shell_quote(b),
                            shell_quote(ref)));
    // The reference for the size. It starts from the first file rather than an empty one and
    // writes no object streams, so every object counts at its plain size.
    run_command(fmt::format("qpdf --object-streams=disable {0} --pages {0} {1} -- {2}",
                            shell_quote(a), shell_quote(b), shell_quote(small)));
    // The source of a merge can arrive as an input stream (`--in`) or as a bytes parameter read
    // from a file (`@`). Both forms must give the same document, so each goes through the same
    // checks.
    for (const std::string& other : {"--in " + script_path(b), "otherBytes:bytes=\"@" + b + "\""}) {
        const std::string out = dir.file("out.pdf");
        // `@handle` stands for the handle that editorOpen answered, which lets the later calls of
        // the script reach the same editor.
        const BatchRun r = batch(dir, fmt::format("editorOpen --in {}\n"
                                                  "editorMergeFrom handleId=@handle {}\n"
                                                  "editorGetMetadata handleId=@handle\n"
                                                  "editorSave handleId=@handle --out {}\n",
                                                  script_path(a), other, script_path(out)));
        // Stops here on failure, since the checks below read the output file and would otherwise
        // report errors that only follow from this one.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("{\"merged\": true}\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\"pageCount\": 8"), std::string::npos) << r.out;
        // The count is checked on its own because two empty lists, from two unreadable files,
        // would also compare equal.
        EXPECT_EQ(page_texts(out).size(), 8u) << other;
        EXPECT_EQ(page_texts(out), page_texts(ref)) << other;
        EXPECT_EQ(boxes(out), boxes(ref)) << other;
        EXPECT_EQ(qpdf_warnings(out), "") << other;
        // At most a fifth larger than qpdf's file: a reference of 10000 bytes allows 12000.
        // Multiplying before dividing keeps the integer arithmetic from rounding the factor down
        // to 1.
        EXPECT_LE(size_of(out), size_of(small) * 12 / 10) << other;
    }
    expect_failure(
        batch(dir, "editorOpen --in " + script_path(a) + "\neditorMergeFrom handleId=@handle\n"),
        "kiln: line 2: editorMergeFrom: no source\n");
    // A merge source that is not a PDF must fail as well. Only the prefix is compared, which
    // leaves the wording of the reason open.
    expect_failure(batch(dir, "editorOpen --in " + script_path(a) +
                                  "\neditorMergeFrom handleId=@handle --in " +
                                  script_path(dir.file("script.txt")) + "\n"),
                   "kiln: line 2: ");
}

// Merged pages take the edits the document's own pages take, and merging a sound file says
// nothing on the log.
TEST(EditorMergeBatch, MergedPagesTakeEveryEdit) {
    if (!have_tools({"qpdf", "pdftotext"})) GTEST_SKIP() << "qpdf or pdftotext missing";
    TempDir dir;
    const std::string a = write_pages(dir, "a.pdf", 2);
    const std::string b = write_pages(dir, "b.pdf", 3, 2);
    const std::string out = dir.file("out.pdf");
    // The merge runs alone first, so that an unexpected message on the error stream can be told
    // apart from one caused by the edits in the second run.
    const BatchRun merged =
        batch(dir, fmt::format("editorOpen --in {}\n"
                               "editorMergeFrom handleId=@handle --in {}\n"
                               "editorSave handleId=@handle --out {}\n",
                               script_path(a), script_path(b), script_path(out)));
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.err, "");

    // Page indices start at 0: the first file holds 0 and 1, the merged one 2, 3 and 4. The stamp
    // and the rotation therefore both land on merged pages. The deletion comes last because it
    // moves every later page down by one; placed earlier, it would make 3 and 4 mean other pages.
    const BatchRun r =
        batch(dir, fmt::format("editorOpen --in {}\n"
                               "editorMergeFrom handleId=@handle --in {}\n"
                               "editorMutate handleId=@handle editOp=addStamp page=3 x=50 y=50\n"
                               "editorMutate handleId=@handle editOp=rotatePage page=4 degrees=90\n"
                               "editorMutate handleId=@handle editOp=deletePage page=0\n"
                               "editorIsModified handleId=@handle\n"
                               "editorSave handleId=@handle --out {}\n",
                               script_path(a), script_path(b), script_path(out)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("{\"modified\": true}"), std::string::npos) << r.out;
    std::vector<std::string> texts = page_texts(out);
    // 2 + 3 pages less the deleted one.
    ASSERT_EQ(texts.size(), 4u);
    // Each generated file numbers its own pages from 1. With page 0 gone, the output starts with
    // "Page 2" of the first file, followed by "Page 1" of the merged one.
    EXPECT_NE(texts[0].find("Page 2"), std::string::npos);
    EXPECT_NE(texts[1].find("Page 1"), std::string::npos);
    EXPECT_EQ(qpdf_warnings(out), "");
    // The rotation sits on the last merged page (now the fourth).
    const std::string rotation =
        run_command("pdfinfo -f 4 -l 4 " + shell_quote(out) + " | grep rot").output;
    // The space before and the newline after make the whole number match, so 190 or 900 would not
    // pass for 90.
    EXPECT_NE(rotation.find(" 90\n"), std::string::npos) << rotation;
    // Counts the stamp annotations in the whole file. qpdf writes each key of its JSON on a line
    // of its own, so the number of matching lines is the number of stamps.
    const std::string stamps = run_command("qpdf --json --json-key=qpdf " + shell_quote(out) +
                                           " | grep -c '\"/Subtype\": \"/Stamp\"'")
                                   .output;
    EXPECT_EQ(stamps, "1\n");
}

// Extraction writes chosen pages to a sink of its own and must not touch the open document. The
// script asks for the modified state before and after it, then saves the same editor to show that
// all pages are still there.
TEST(EditorMergeBatch, ExtractMatchesQpdfAndLeavesTheEditor) {
    if (!have_tools({"qpdf", "pdftotext"})) GTEST_SKIP() << "qpdf or pdftotext missing";
    TempDir dir;
    const std::string src = write_pages(dir, "src.pdf", 5);
    const std::string out = dir.file("x.pdf"), ref = dir.file("ref.pdf");
    // qpdf counts pages from 1 and the editor from 0, so 3,1,3 here is the list 2,0,2 below. The
    // list is out of order and names a page twice, which checks that order and repeats are both
    // kept.
    run_command(
        fmt::format("qpdf {0} --pages {0} 3,1,3 -- {1}", shell_quote(src), shell_quote(ref)));
    const BatchRun r = batch(dir, fmt::format("editorOpen --in {0}\n"
                                              "editorIsModified handleId=@handle\n"
                                              "editorExtractPages handleId=@handle "
                                              "pages:i32list=2,0,2 --out {1}\n"
                                              "editorIsModified handleId=@handle\n"
                                              "editorSave handleId=@handle --out {2}\n",
                                              script_path(src), script_path(out),
                                              script_path(dir.file("all.pdf"))));
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole output is compared, not parts of it, so an extra answer or a change in their order
    // fails too.
    EXPECT_EQ(r.out, "{\"handleId\": 1}\n{\"modified\": false}\n{\"streamed\": true}\n"
                     "{\"modified\": false}\n{\"streamed\": true, \"encryption\": \"none\"}\n");
    EXPECT_EQ(page_texts(out), page_texts(ref));
    // The save made after the extraction still holds all five pages in their first order.
    EXPECT_EQ(page_texts(dir.file("all.pdf")), page_texts(src));

    // Each case is the second line of a script whose first line opens the five-page source: an
    // index past the last valid one (4), no page list, no output to write to, and a handle that
    // was not opened.
    struct Case {
        std::string line, message;
    } cases[] = {
        {"editorExtractPages handleId=@handle pages:i32list=9 --out " + script_path(out),
         "Invalid PDF: page index 9 out of range (document has 5 pages)"},
        {"editorExtractPages handleId=@handle --out " + script_path(out),
         "Invalid PDF: pages list must not be empty"},
        {"editorExtractPages handleId=@handle pages:i32list=1",
         "Invalid PDF: editorExtractPages requires a sink"},
        {"editorExtractPages handleId=77 pages:i32list=1 --out " + script_path(out),
         "editor not found"},
    };
    // The newline added to the message makes the match run to the end of the line, so text added
    // after the expected words is noticed.
    for (const auto& c : cases)
        expect_failure(batch(dir, "editorOpen --in " + script_path(src) + "\n" + c.line + "\n"),
                       "kiln: line 2: " + c.message + "\n");
}

// A source with an attachment of its own and named destinations under a referenced /Names.
std::string attachment_source(const TempDir& dir) {
    kiln_test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Names 5 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    // Attachments and destinations share this one dictionary. Embedding a file has to extend the
    // first entry and leave the second as it is, which the test below checks with pdfinfo.
    b.object(5, "<< /EmbeddedFiles 6 0 R /Dests 10 0 R >>");
    // A name tree made of a single node: a flat list of pairs, each a name followed by its file
    // specification.
    b.object(6, "<< /Names [(z.txt) 8 0 R] >>");
    b.object(8, "<< /Type /Filespec /F (z.txt) /EF << /F 9 0 R >> >>");
    b.stream(9, "/Type /EmbeddedFile", "zzz");
    b.object(10, "<< /Names [(intro) [3 0 R /XYZ 0 792 0]] >>");
    b.finish_classic();
    const auto bytes = b.data();
    kiln_test::write_file(dir / "attach-src.pdf", std::string(bytes.begin(), bytes.end()));
    return dir.file("attach-src.pdf");
}

// Embeds four files into a source that already has one, then reads them back in three ways: the
// list of names, the extracted contents, and the checksums stored in the file.
TEST(EditorMergeBatch, AttachmentsComeBackByteForByte) {
    if (!have_tools({"qpdf", "pdfdetach", "pdfinfo", "md5sum"})) GTEST_SKIP() << "tools missing";
    TempDir dir;
    const std::string src = attachment_source(dir);
    // The length is given because the data contains a zero byte: 3 + 1 + 4 = 8. Without it the
    // string would end at that byte and hold just "bee".
    kiln_test::write_file(dir / "b.bin", std::string("bee\0data", 8));
    kiln_test::write_file(dir / "a.bin", "ay");
    kiln_test::write_file(dir / "u.bin", "unicode");
    const std::string out = dir.file("out.pdf");
    // The contents arrive in each supported form: as an input stream, as a bytes parameter, and
    // not at all for empty.txt. The names are deliberately not embedded in alphabetical order.
    const BatchRun r = batch(
        dir, fmt::format("editorOpen --in {0}\n"
                         "editorMutate handleId=@handle editOp=embedFile name=b.txt --in {1}\n"
                         "editorMutate handleId=@handle editOp=embedFile name=a.txt "
                         "data:bytes=\"@{2}\"\n"
                         "editorMutate handleId=@handle editOp=embedFile name=\"Отчёт-文書.txt\" "
                         "--in {3}\n"
                         "editorMutate handleId=@handle editOp=embedFile name=empty.txt\n"
                         "editorSave handleId=@handle --out {4}\n",
                         script_path(src), script_path(dir.file("b.bin")), dir.file("a.bin"),
                         script_path(dir.file("u.bin")), script_path(out)));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string list = run_command("pdfdetach -enc UTF-8 -list " + shell_quote(out)).output;
    // The list comes in name order, although b.txt was embedded before a.txt. The source's own
    // z.txt stays and makes the fifth entry, and the name outside ASCII sorts after the others.
    EXPECT_EQ(list, "5 embedded files\n1: a.txt\n2: b.txt\n3: empty.txt\n4: z.txt\n"
                    "5: Отчёт-文書.txt\n")
        << list;
    const std::string saved = dir.file("saved");
    // The directory has to exist before pdfdetach can save into it.
    std::filesystem::create_directory(saved);
    run_command("pdfdetach -saveall -o " + shell_quote(saved) + " " + shell_quote(out));
    // cmp prints nothing when two files are equal, so the echoed word is the whole output. A
    // difference or a missing file keeps echo from running.
    for (const auto& [name, file] : std::initializer_list<std::pair<std::string, std::string>>{
             {"a.txt", "a.bin"}, {"b.txt", "b.bin"}, {"Отчёт-文書.txt", "u.bin"}})
        EXPECT_EQ(run_command("cmp " + shell_quote(saved + "/" + name) + " " +
                              shell_quote(dir.file(file)) + " && echo same")
                      .output,
                  "same\n")
            << name;
    // An embed without data gives an attachment of zero length, not an error and not a missing
    // entry.
    EXPECT_EQ(std::filesystem::file_size(saved + "/empty.txt"), 0u);
    const std::string json =
        run_command("qpdf --json --json-key=attachments " + shell_quote(out)).output;
    for (const std::string file : {"a.bin", "b.bin", "u.bin"}) {
        const std::string md5 =
            run_command("md5sum < " + shell_quote(dir.file(file)) + " | cut -c1-32").output;
        // qpdf shows the MD5 checksum recorded with each attachment, and it must match the one
        // computed from the input file. Taking 32 characters drops the newline that follows the
        // digest.
        EXPECT_NE(json.find("\"checksum\": \"" + md5.substr(0, 32) + "\""), std::string::npos)
            << file << json;
    }
    // Checked first because the comparison below would also hold if both files listed no
    // destinations.
    EXPECT_NE(pdfinfo_dests(out), "");
    EXPECT_EQ(pdfinfo_dests(out), pdfinfo_dests(src));
}

// An input stream larger than the configured limit is refused, whether it is an attachment or a
// merge source.
TEST(EditorMergeBatch, HostStreamsBeyondTheLimitChangeNothing) {
    TempDir dir;
    const std::string src = write_pages(dir, "src.pdf", 1);
    // 3 << 20 bytes are 3 MiB, against a limit of 1 MiB. The content is not a PDF, so the message
    // expected from the merge shows that the size is refused before the content is judged.
    kiln_test::write_file(dir / "big.bin", std::string(size_t(3) << 20, 'x'));
    const std::string env = "PDF_KILN_MAX_DECOMPRESS_MB=1";
    for (const std::string& line :
         {"editorMutate handleId=@handle editOp=embedFile name=big --in " +
              script_path(dir.file("big.bin")),
          "editorMergeFrom handleId=@handle --in " + script_path(dir.file("big.bin"))}) {
        const BatchRun r =
            batch(dir, "editorOpen --in " + script_path(src) + "\n" + line + "\n", env);
        expect_failure(r, "input is larger than the 1 MiB limit\n");
    }
}

// Values set by name on a form reportlab wrote (text, check box, radio buttons whose on-states
// carry their own names, a choice), read back with qpdf.
TEST(EditorMergeBatch, FormValuesShowInQpdf) {
    // reportlab is a Python module, not a command, so trying to import it is the way to find it.
    // The same interpreter path is used to write the form, because another one might not have the
    // module.
    if (!have_tools({"qpdf"}) || run_command("/usr/bin/python3 -c 'import reportlab'").status != 0)
        GTEST_SKIP() << "qpdf or python3-reportlab missing";
    TempDir dir;
    const std::string src = dir.file("form.pdf"), out = dir.file("out.pdf");
    ASSERT_EQ(run_command("/usr/bin/python3 " + std::string(KILN_SOURCE_DIR) +
                          "/tests/support/reportlab_form.py " + shell_quote(src))
                  .status,
              0);
    // One value for each kind of field. The radio group `colour` is set by the name of the state
    // that one of its buttons carries, not by a position.
    const BatchRun r = batch(
        dir, fmt::format("editorOpen --in {0}\n"
                         "editorMutate handleId=@handle editOp=setFormFieldValue fieldName=name "
                         "value=\"New name\"\n"
                         "editorMutate handleId=@handle editOp=setFormFieldValue fieldName=agree "
                         "value=Yes\n"
                         "editorMutate handleId=@handle editOp=setFormFieldValue fieldName=colour "
                         "value=green\n"
                         "editorMutate handleId=@handle editOp=setFormFieldValue fieldName=size "
                         "value=L\n"
                         "editorSave handleId=@handle --out {1}\n",
                         script_path(src), script_path(out)));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string json =
        run_command("qpdf --json --json-key=acroform " + shell_quote(out)).output;
    // Cuts the first entry with this full name out of the JSON. qpdf sorts the keys, so
    // "alternativename" opens an entry and comes before "fullname"; the slice runs from there to
    // the next closing brace, which takes in the appearance state before the name and the value
    // after it. A name that is not found gives an empty string, and the checks on it fail.
    auto field = [&](const std::string& name) {
        const size_t at = json.find("\"fullname\": \"" + name + "\"");
        const size_t begin = json.rfind("\"alternativename\"", at);
        return at == std::string::npos ? std::string()
                                       : json.substr(begin, json.find('}', at) - begin);
    };
    // This flag asks a viewer to build the look of the fields from their values.
    EXPECT_NE(json.find("\"needappearances\": true"), std::string::npos) << json;
    // In qpdf's JSON a text string starts with "u:" and a PDF name with a slash. The text field
    // and the choice hold strings, while the check box and the radio group hold names of states.
    EXPECT_NE(field("name").find("\"value\": \"u:New name\""), std::string::npos) << json;
    EXPECT_NE(field("size").find("\"value\": \"u:L\""), std::string::npos) << json;
    EXPECT_NE(field("agree").find("\"value\": \"/Yes\""), std::string::npos) << json;
    EXPECT_NE(field("agree").find("\"appearancestate\": \"/Yes\""), std::string::npos) << json;
    // Each radio widget: green on, the others off.
    size_t on = 0, off = 0;
    // All buttons of the group have the same full name, so `field` would return just the first.
    // The step past each match keeps the search from finding it again.
    for (size_t at = 0; (at = json.find("\"fullname\": \"colour\"", at)) != std::string::npos;
         ++at) {
        const std::string f =
            json.substr(json.rfind("\"alternativename\"", at),
                        json.find('}', at) - json.rfind("\"alternativename\"", at));
        // Every button reports the value of the group, so the value alone does not tell which one
        // is on; the appearance states counted below do.
        EXPECT_NE(f.find("\"value\": \"/green\""), std::string::npos) << f;
        on += f.find("\"appearancestate\": \"/green\"") != std::string::npos;
        off += f.find("\"appearancestate\": \"/Off\"") != std::string::npos;
    }
    // The group has three buttons, so one on and two off accounts for each of them.
    EXPECT_EQ(on, 1u) << json;
    EXPECT_EQ(off, 2u) << json;

    // An unknown name answers its message and changes nothing.
    const BatchRun unknown = batch(
        dir, fmt::format("editorOpen --in {0}\n"
                         "editorMutate handleId=@handle editOp=setFormFieldValue fieldName=nope "
                         "value=x\n",
                         script_path(src)));
    expect_failure(unknown, "kiln: line 2: Invalid PDF: Form field not found: nope\n");
    // Field names are matched with their case: the form has `name`, and `Name` is refused like any
    // unknown field.
    const BatchRun unchanged = batch(
        dir, fmt::format("editorOpen --in {0}\n"
                         "editorMutate handleId=@handle editOp=setFormFieldValue fieldName=Name "
                         "value=x\n",
                         script_path(src)));
    EXPECT_EQ(unchanged.status, 1);
}

// A commit followed by a save writes every page, attachment and field value once.
TEST(EditorMergeBatch, CommitThenSaveWritesNothingTwice) {
    if (!have_tools({"qpdf", "pdfdetach", "pdfinfo"}) ||
        run_command("/usr/bin/python3 -c 'import reportlab'").status != 0)
        GTEST_SKIP() << "tools missing";
    using namespace pdf_kiln;
    TempDir dir;
    const std::string form = dir.file("form.pdf");
    ASSERT_EQ(run_command("/usr/bin/python3 " + std::string(KILN_SOURCE_DIR) +
                          "/tests/support/reportlab_form.py " + shell_quote(form))
                  .status,
              0);
    const auto form_bytes = kiln_test::read_file(form);
    auto doc = open_document_from_bytes(form_bytes);
    ASSERT_TRUE(doc);
    // The editor takes the document over, so `doc` must not be used after this.
    auto e = DocumentEditor::open(std::move(*doc));
    ASSERT_TRUE(e);
    kiln_test::TextPagesOptions o;
    o.pages = 2;
    // The form has one page, so these two become pages 1 and 2, counted from 0. The rotation and
    // the crop box below are set on them, which puts edits on pages that are themselves still
    // pending.
    ASSERT_TRUE(e->merge_from_bytes(kiln_test::text_pages_pdf(o)));
    e->embed_file("a.txt", Bytes{'a'});
    ASSERT_TRUE(e->set_form_field_value("name", std::string("once")));
    ASSERT_TRUE(e->set_page_rotation(1, 90));
    // The numbers are the left, bottom, right and top edges, not a width and a height; pdfinfo
    // prints the same four below.
    ASSERT_TRUE(e->set_crop_box(2, {10, 10, 300, 400}));
    // The commit applies everything queued so far, and the save that follows must find nothing
    // left to apply.
    ASSERT_TRUE(e->commit_pending());
    auto bytes = save_to_bytes(*e, SaveOptions{});
    ASSERT_TRUE(bytes);
    const std::string out = dir.file("out.pdf");
    kiln_test::write_file(out, std::string(bytes->begin(), bytes->end()));
    // One form page and two merged ones. A merge applied a second time by the save would give 5.
    EXPECT_EQ(run_command("pdfinfo " + shell_quote(out) + " | grep '^Pages:'").output,
              "Pages:           3\n");
    EXPECT_EQ(run_command("pdfdetach -list " + shell_quote(out)).output,
              "1 embedded files\n1: a.txt\n");
    const std::string json =
        run_command("qpdf --json --json-key=acroform " + shell_quote(out)).output;
    // Counts the entries with this full name, as a field written twice would still show the right
    // value in the first of them.
    size_t names = 0;
    for (size_t at = 0; (at = json.find("\"fullname\": \"name\"", at)) != std::string::npos; ++at)
        ++names;
    EXPECT_EQ(names, 1u) << json;
    EXPECT_NE(json.find("\"value\": \"u:once\""), std::string::npos) << json;
    const std::string info = run_command("pdfinfo -box -f 1 -l 3 " + shell_quote(out)).output;
    // pdfinfo counts from 1, so page index 1 is its page 2 and index 2 its page 3.
    EXPECT_NE(info.find("Page    2 rot:   90"), std::string::npos) << info;
    EXPECT_NE(info.find("Page    3 CropBox:      10.00    10.00   300.00   400.00"),
              std::string::npos)
        << info;
    // The form's page keeps its rotation of 0, so the edit did not reach the page before it.
    EXPECT_NE(info.find("Page    1 rot:   0"), std::string::npos) << info;
    EXPECT_EQ(qpdf_warnings(out), "");
}

// Pairs of real documents merged and extracted; the full run is tools/checks/editor_merge.py
// over the corpus, here a handful of pairs.
TEST(EditorMergeBatch, CorpusPairsMergeAndExtractLikeQpdf) {
    const auto files = kiln_test::corpus_files("pdf", {".pdf"});
    if (files.size() < 2) GTEST_SKIP() << "sample corpus not present";
    if (!have_tools({"qpdf", "pdfinfo", "pdftotext", "python3"})) GTEST_SKIP() << "tools missing";
    size_t limit = 6;
    // The environment can ask for a larger run. A value that is not a number makes stoul throw,
    // which fails the test.
    if (const char* env = std::getenv("KILN_EDITOR_CORPUS_LIMIT")) limit = std::stoul(env);
    std::string list;
    // Spreads the choice over the whole corpus, taking at most one file more than the limit. With
    // 70 files and a limit of 6 the step is 10 and the files are 0, 10 and so on up to 60. The
    // lower bound of 1 matters for a small corpus, where a step of 0 would divide by zero in the
    // loop condition.
    const size_t step = std::max<size_t>(1, files.size() / (limit + 1));
    for (size_t i = 0; i < files.size() && i / step <= limit; i += step)
        list += " " + shell_quote(files[i].string());
    TempDir dir;
    const auto r =
        run_command("( python3 " + std::string(KILN_SOURCE_DIR) + "/tools/checks/editor_merge.py " +
                    kKiln + " " + shell_quote(dir.file("out")) + list + " --pairs " +
                    std::to_string(limit) + " --jobs 2 2>&1 )");
    // The script decides by its exit status; its output, with the error stream folded in, is shown
    // on failure.
    EXPECT_EQ(r.status, 0) << r.output;
}

} // namespace
