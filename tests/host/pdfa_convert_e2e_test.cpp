// The convertToPdfA edit as a person runs it: `kiln batch` opens a document the test writes,
// converts it at each level and saves it to a file, and qpdf, poppler and our own validation
// read the result.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>

#include "compliance/pdfa_fixture.hpp"
#include "support/kiln_batch.hpp"
#include "support/tools.hpp"

namespace {

using kiln_test::PdfAFixture;
using kiln_test::run_command;
using kiln_test::shell_quote;

using kiln_test::batch;
using kiln_test::BatchRun;
using kiln_test::kKiln;

// The tests that call this skip as a whole if one of the five programs is missing, so a skip never
// leaves a level half checked.
bool have_tools() {
    for (const char* t : {"qpdf", "pdfinfo", "pdffonts", "pdfdetach", "pdftotext"})
        if (!kiln_test::have_tool(t)) return false;
    return true;
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa". The tags searched for here cannot overlap themselves.
size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Everything PDF/A forbids or lacks at once: a standard font without its program, a script
// run on opening, an attached file, no metadata and no output intent, and document information.
PdfAFixture troubled_document() {
    // Objects and streams are filled in by object number. A stream is a pair: extra dictionary
    // entries first, then its data.
    PdfAFixture f;
    // The script hangs on the catalog's /OpenAction, and the attached file is listed in the name
    // tree, one of the two ways to reach it.
    f.objects[1] = "<< /Type /Catalog /Pages 2 0 R /OpenAction << /S /JavaScript /JS "
                   "(app.alert\\(1\\)) >> /Names << /EmbeddedFiles << /Names [(a.txt) 20 0 R] >> "
                   ">> >>";
    f.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    f.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << "
                   "/F1 5 0 R >> >> /Contents 4 0 R /Annots [22 0 R] >>";
    // The blue rectangle is painted in plain device RGB, which PDF/A accepts only when something
    // such as an output intent says what the colour means.
    f.streams[4] = {"", "BT /F1 14 Tf 72 760 Td (Quarterly archive copy) Tj ET "
                        "0 0 1 rg 72 600 200 80 re f"};
    // Helvetica is one of the standard fonts, so an ordinary PDF may leave out its program, widths
    // and descriptor; PDF/A wants the program in the file.
    f.objects[5] =
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    f.objects[20] = "<< /Type /Filespec /F (a.txt) /EF << /F 21 0 R >> >>";
    f.streams[21] = {"/Type /EmbeddedFile", "attached text"};
    // The second way to the attachment: this annotation points to the same file specification as
    // the name tree, so clearing only one of them would leave the file reachable.
    f.objects[22] = "<< /Type /Annot /Subtype /FileAttachment /Rect [10 10 30 30] /FS 20 0 R >>";
    f.objects[23] = "<< /Title (Archive) /Author (Records office) >>";
    // Object 23 is reached only from the trailer. Its title is looked for in the XMP metadata
    // after the conversion.
    f.trailer_extra = "/Info 23 0 R";
    return f;
}

TEST(ConvertToPdfAProgram, EachLevelGivesAFileThePeersAndOurValidationAccept) {
    if (!have_tools()) GTEST_SKIP() << "qpdf or poppler-utils missing";
    kiln_test::TempDir dir;
    const std::string input = dir.file("in.pdf");
    // Kept in memory so that the input can be compared byte for byte after all three conversions.
    const std::string source = troubled_document().bytes();
    kiln_test::write_file(input, source);
    // Each level starts again from the same input and writes a file of its own, so no level sees
    // the result of another.
    for (const int level : {1, 2, 3}) {
        SCOPED_TRACE(level);
        const std::string output = dir.file(fmt::format("out{}.pdf", level));
        // One command per line, run in a single session; @handle stands for the handle that
        // editorOpen gave.
        const BatchRun r = batch(dir, fmt::format("editorOpen --in \"{}\"\n"
                                                  "editorMutate handleId=@handle "
                                                  "editOp=convertToPdfA level={}\n"
                                                  "editorSave handleId=@handle --out \"{}\"\n",
                                                  input, level, output));
        // The checks below read the saved file, so there is no point in going on after a failed
        // run.
        ASSERT_EQ(r.status, 0) << r.err;
        // The whole output is compared, one answer for each command. The conversion and the save
        // each report conformance, and both must say the file conforms with no errors left.
        EXPECT_EQ(r.out, "{\"handleId\": 1}\n"
                         "{\"ok\": true, \"compliant\": true, \"remainingErrors\": []}\n"
                         "{\"streamed\": true, \"pdfaCompliant\": true, \"pdfaErrors\": [], "
                         "\"encryption\": \"none\"}\n");
        EXPECT_EQ(run_command("qpdf --check " + shell_quote(output)).status, 0);

        const std::string meta = run_command("pdfinfo -meta " + shell_quote(output)).output;
        // The first count checks that the right part is claimed, the second that no other part is
        // claimed beside it.
        EXPECT_EQ(count(meta, fmt::format("<pdfaid:part>{}</pdfaid:part>", level)), 1u) << meta;
        EXPECT_EQ(count(meta, "<pdfaid:part>"), 1u);
        EXPECT_EQ(count(meta, "<pdfaid:conformance>B</pdfaid:conformance>"), 1u);
        // The title was given only in /Info, so finding it in the metadata stream shows that it
        // was carried over.
        EXPECT_NE(meta.find("Archive"), std::string::npos) << "Info and XMP agree";

        const std::string json = run_command("qpdf --json " + shell_quote(output)).output;
        EXPECT_NE(json.find("\"/OutputIntents\""), std::string::npos);
        // This output intent subtype is the same for all three parts of PDF/A, so it does not vary
        // with the level.
        EXPECT_NE(json.find("\"/GTS_PDFA1\""), std::string::npos);
        EXPECT_NE(json.find("\"/ID\""), std::string::npos);
        // PDF/A forbids encryption, so the trailer must not have this key; qpdf is asked a second
        // time in its own words just below.
        EXPECT_EQ(json.find("\"/Encrypt\""), std::string::npos);
        EXPECT_NE(run_command("qpdf --show-encryption " + shell_quote(output))
                      .output.find("File is not encrypted"),
                  std::string::npos);
        // pdfinfo prints the scripts it finds, so empty output means that the opening action is
        // gone.
        EXPECT_EQ(run_command("pdfinfo -js " + shell_quote(output)).output, "");
        const std::string files = run_command("pdfdetach -list " + shell_quote(output)).output;
        // PDF/A-3 allows attachments of any type, so the count is checked only for levels 1 and 2,
        // where a plain text attachment is not allowed.
        if (level < 3) {
            EXPECT_EQ(files.rfind("0 embedded files", 0), 0u) << files;
        }

        const std::string fonts = run_command("pdffonts " + shell_quote(output)).output;
        EXPECT_NE(fonts.find("Helvetica"), std::string::npos) << fonts;
        // pdffonts ends each row with the columns embedded, subset and unicode, then the object
        // number. The pattern wants a "no" followed by two more flags and a number, so "no no no 5
        // 0" matches but "yes yes no 5 0" does not.
        EXPECT_FALSE(std::regex_search(fonts, std::regex(R"(\sno\s+(no|yes)\s+(no|yes)\s+\d+)")))
            << "every font embedded:\n"
            << fonts;

        // Validates the saved file in a new process, apart from the session that wrote it and
        // reported on itself.
        const auto v = run_command(fmt::format("{} call validatePdfA level={} --doc {}", kKiln,
                                               level, shell_quote(output)));
        // rfind with position 0 can match only at the very start, which makes this a test of the
        // prefix.
        EXPECT_EQ(v.output.rfind("{\"compliant\": true, \"errors\": 0", 0), 0u) << v.output;
        // The text must still be extractable after the font has been given a program.
        EXPECT_NE(run_command("pdftotext " + shell_quote(output) + " -")
                      .output.find("Quarterly archive copy"),
                  std::string::npos);
    }
    const auto after = kiln_test::read_file(input);
    EXPECT_EQ(std::string(after.begin(), after.end()), source) << "the source is never written";
}

// Fonts called by their makers' names, as office suites write them: a TrueType ArialMT with
// widths and a descriptor but no program, drawn on the page and in a form field's appearance
// and named by the form's default resources, and a bold Times by its PostScript name without
// descriptor or widths. No installed family has these names; both get their metric-compatible
// stand-in.
TEST(ConvertToPdfAProgram, FontsCalledByTheirMakersNamesAreEmbedded) {
    if (!have_tools()) GTEST_SKIP() << "qpdf or poppler-utils missing";
    PdfAFixture f;
    // /F3 is the same font object in four places: here, in the page's resources, in the field's
    // own /DR and in its appearance. The conversion has to leave all of them with an embedded
    // font.
    f.objects[1] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [8 0 R] /DA (/F3 12 Tf "
                   "0 g) /DR << /Font << /F3 5 0 R >> >> >> >>";
    f.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    f.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << "
                   "/F3 5 0 R /F4 7 0 R >> >> /Contents 4 0 R /Annots [8 0 R] >>";
    f.streams[4] = {"", "BT /F3 14 Tf 72 760 Td (Printed with Arial) Tj ET "
                        "BT /F4 14 Tf 72 730 Td (Bold Times heading) Tj ET"};
    std::string widths;
    // 126 - 32 + 1 = 95 widths, as many as /FirstChar and /LastChar below call for.
    for (int c = 32; c <= 126; ++c) widths += " 556";
    f.objects[5] = "<< /Type /Font /Subtype /TrueType /BaseFont /ArialMT /Encoding "
                   "/WinAnsiEncoding /FirstChar 32 /LastChar 126 /Widths [" +
                   widths + "] /FontDescriptor 6 0 R >>";
    // The descriptor has metrics but no /FontFile entry, so the font describes itself without
    // carrying a program.
    f.objects[6] = "<< /Type /FontDescriptor /FontName /ArialMT /Flags 32 /Ascent 905 /Descent "
                   "-211 /CapHeight 716 /ItalicAngle 0 /StemV 80 /FontBBox [-664 -324 2000 "
                   "1006] >>";
    f.objects[7] = "<< /Type /Font /Subtype /Type1 /BaseFont /TimesNewRomanPS-BoldMT /Encoding "
                   "/WinAnsiEncoding >>";
    // Field and widget are one object, so it is listed both in the form's /Fields and in the
    // page's /Annots.
    f.objects[8] = "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Field text) /F 4 "
                   "/Rect [72 600 272 620] /P 3 0 R /DA (/F3 12 Tf 0 g) /DR << /Font << /F3 5 0 R "
                   ">> >> /AP << /N 9 0 R >> >>";
    // The appearance is a form with resources of its own, so its font is not found by looking at
    // the page's resources alone.
    f.streams[9] = {"/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /F3 "
                    "5 0 R >> >>",
                    "/Tx BMC BT /F3 12 Tf 2 5 Td (Field text) Tj ET EMC"};
    kiln_test::TempDir dir;
    const std::string input = dir.file("in.pdf");
    kiln_test::write_file(input, f.bytes());
    for (const int level : {1, 2, 3}) {
        SCOPED_TRACE(level);
        const std::string output = dir.file(fmt::format("out{}.pdf", level));
        const BatchRun r = batch(dir, fmt::format("editorOpen --in \"{}\"\n"
                                                  "editorMutate handleId=@handle "
                                                  "editOp=convertToPdfA level={}\n"
                                                  "editorSave handleId=@handle --out \"{}\"\n",
                                                  input, level, output));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(run_command("qpdf --check " + shell_quote(output)).status, 0);
        const std::string fonts = run_command("pdffonts " + shell_quote(output)).output;
        EXPECT_NE(fonts.find("ArialMT"), std::string::npos) << fonts;
        EXPECT_NE(fonts.find("TimesNewRomanPS-BoldMT"), std::string::npos) << fonts;
        EXPECT_FALSE(std::regex_search(fonts, std::regex(R"(\sno\s+(no|yes)\s+(no|yes)\s+\d+)")))
            << "every font embedded:\n"
            << fonts;
        const auto v = run_command(fmt::format("{} call validatePdfA level={} --doc {}", kKiln,
                                               level, shell_quote(output)));
        EXPECT_EQ(v.output.rfind("{\"compliant\": true, \"errors\": 0", 0), 0u) << v.output;
        const std::string text = run_command("pdftotext " + shell_quote(output) + " -").output;
        // One phrase for each use: the page's Arial, the bold Times, and the field, whose text is
        // drawn only by its appearance.
        for (const char* words : {"Printed with Arial", "Bold Times heading", "Field text"})
            EXPECT_NE(text.find(words), std::string::npos) << words << " in:\n" << text;
    }
}

// A document protected by a user password that reads as a number, opened with that password
// written in quotes as a person would: the output is in the clear and keeps its text.
TEST(ConvertToPdfAProgram, AnEncryptedDocumentOpensWithItsQuotedPassword) {
    if (!have_tools()) GTEST_SKIP() << "qpdf or poppler-utils missing";
    kiln_test::TempDir dir;
    const std::string plain = dir.file("plain.pdf"), input = dir.file("in.pdf");
    kiln_test::write_file(plain, troubled_document().bytes());
    // This first session only makes the protected input, by saving the clear document with
    // passwords. Its status is asserted because everything below depends on that file.
    ASSERT_EQ(batch(dir, fmt::format("editorOpen --in \"{}\"\neditorSave handleId=@handle "
                                     "encryptMode=2 encryptAlgo=2 encryptPermissions=4 "
                                     "encryptUserPw=\"123\" encryptOwnerPw=\"456\" --out \"{}\"\n",
                                     plain, input))
                  .status,
              0);
    // qpdf answers this question by its exit status, where 0 means that a password is needed. The
    // echo puts that status into the output, so it can be compared as text.
    ASSERT_EQ(run_command("qpdf --requires-password " + shell_quote(input) + "; echo $?").output,
              "0\n");
    const std::string output = dir.file("out.pdf");
    // The quotes keep 123 a text; the save gives no encryption arguments, and the result is
    // expected in the clear.
    const BatchRun r = batch(dir, fmt::format("editorOpen --in \"{}\" password=\"123\"\n"
                                              "editorMutate handleId=@handle "
                                              "editOp=convertToPdfA level=2\n"
                                              "editorSave handleId=@handle --out \"{}\"\n",
                                              input, output));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_command("qpdf --check " + shell_quote(output)).status, 0);
    EXPECT_NE(run_command("qpdf --show-encryption " + shell_quote(output))
                  .output.find("File is not encrypted"),
              std::string::npos);
    const auto v = run_command(
        fmt::format("{} call validatePdfA level=2 --doc {}", kKiln, shell_quote(output)));
    EXPECT_EQ(v.output.rfind("{\"compliant\": true, \"errors\": 0", 0), 0u) << v.output;
    // Finding the page's text shows that the content was decrypted before it was written.
    EXPECT_NE(run_command("pdftotext " + shell_quote(output) + " -")
                  .output.find("Quarterly archive copy"),
              std::string::npos);
}

// A form drawn in a face that no installed family stands in for: the conversion cannot embed
// it, and both its answer and the save's say that the file does not conform and why, as
// validating the saved file does.
TEST(ConvertToPdfAProgram, AFontThatCannotBeEmbeddedIsAnsweredAsARemainingError) {
    // Starts from the fixture's baseline and replaces only the font and its descriptor, so the
    // font is the one thing left to report. Only kiln itself is run here, so have_tools() is not
    // asked.
    PdfAFixture f = PdfAFixture::baseline("");
    f.objects[5] = "<< /Type /Font /Subtype /TrueType /BaseFont /FranklinGothic-Demi /Encoding "
                   "/WinAnsiEncoding /FirstChar 32 /LastChar 32 /Widths [250] /FontDescriptor 6 "
                   "0 R >>";
    f.objects[6] = "<< /Type /FontDescriptor /FontName /FranklinGothic-Demi /Flags 32 /Ascent "
                   "900 /Descent -200 /CapHeight 700 /ItalicAngle 0 /StemV 80 /FontBBox [0 -200 "
                   "1000 900] >>";
    kiln_test::TempDir dir;
    const std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    kiln_test::write_file(input, f.bytes());
    // Saves twice, once to a file and once without --out, because the two kinds of save answer in
    // different shapes and both must carry the findings.
    const BatchRun r = batch(dir, fmt::format("editorOpen --in \"{}\"\n"
                                              "editorMutate handleId=@handle "
                                              "editOp=convertToPdfA level=2\n"
                                              "editorSave handleId=@handle --out \"{}\"\n"
                                              "editorSave handleId=@handle\n",
                                              input, output));
    // A document that does not conform is a result and not a failure: the session still ends with
    // status 0 and the file is written.
    ASSERT_EQ(r.status, 0) << r.err;
    // Written once and used for both commands, so the conversion and the saves must give the same
    // wording.
    const std::string remaining =
        "[\"Font 'FranklinGothic-Demi' (TrueType) has no embedded /FontFile* stream (clause "
        "6.3.4)\"]";
    const std::string findings = "\"pdfaCompliant\": false, \"pdfaErrors\": " + remaining +
                                 ", \"encryption\": \"none\"}";
    // The output is cut at the last answer, the one that starts with the data. Everything before
    // it is compared exactly: the open, the conversion and the save to a file.
    EXPECT_EQ(r.out.substr(0, r.out.rfind("{\"data\"")),
              "{\"handleId\": 1}\n"
              "{\"ok\": true, \"compliant\": false, \"remainingErrors\": " +
                  remaining + "}\n{\"streamed\": true, " + findings + "\n");
    // The last answer shows its data as a byte count, which is not pinned, so only the end of the
    // line is compared.
    EXPECT_TRUE(r.out.ends_with(" bytes>\", " + findings + "\n")) << r.out;
    const auto v = run_command(
        fmt::format("{} call validatePdfA level=2 --doc {}", kKiln, shell_quote(output)));
    // Exactly one error, matching the single entry in remainingErrors.
    EXPECT_EQ(v.output.rfind("{\"compliant\": false, \"errors\": 1", 0), 0u) << v.output;
}

TEST(ConvertToPdfAProgram, BadDocumentsAreRefusedAndNeverWritten) {
    // An empty `trailer` leaves the fixture's own /Root entry as it is.
    struct Case {
        std::string name;
        std::string catalog;
        std::string trailer;
        std::string message;
    };
    const Case cases[] = {
        {"catalog not a dictionary", "[/Type /Catalog /Pages 2 0 R]", "",
         "kiln: line 1: Invalid object type: expected Dictionary, found Array"},
        {"trailer root not a reference", "<< /Type /Catalog /Pages 2 0 R >>",
         "/Root << /Type /Catalog >>", "kiln: line 1: Invalid PDF: /Root is not a reference"},
    };
    for (const Case& c : cases) {
        // A new directory for each case, so an out.pdf left by one could not be taken for the
        // output of the next.
        kiln_test::TempDir dir;
        PdfAFixture f = PdfAFixture::baseline("");
        f.objects[1] = c.catalog;
        std::string bytes = f.bytes();
        if (!c.trailer.empty()) {
            // The fixture writes /Root itself, so the entry is swapped in the finished bytes. 11
            // is the length of "/Root 1 0 R", and the ASSERT guards against a replace at npos.
            const size_t at = bytes.find("/Root 1 0 R");
            ASSERT_NE(at, std::string::npos);
            bytes.replace(at, 11, c.trailer);
        }
        const std::string input = dir.file("in.pdf");
        kiln_test::write_file(input, bytes);
        // The script still holds the convert and save lines, to show that a failed open keeps them
        // from producing a file.
        const BatchRun r = batch(
            dir, fmt::format("editorOpen --in \"{}\"\neditorMutate handleId=@handle "
                             "editOp=convertToPdfA level=2\neditorSave handleId=@handle --out "
                             "\"{}\"\n",
                             input, dir.file("out.pdf")));
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        // The input must come through unchanged even when it is refused; `bytes` already includes
        // the swapped trailer entry.
        const auto after = kiln_test::read_file(input);
        EXPECT_EQ(std::string(after.begin(), after.end()), bytes) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.pdf")) << c.name;
    }
}

} // namespace
