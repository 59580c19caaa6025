// `validatePdfA` end to end: the kiln program opens a document written by the test and prints
// the verdict with the two counts; the level argument selects the PDF/A part; damaged documents
// give their findings or the answer of a failed validation, never a crash or a hang.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/wait.h>

#include "compliance/pdfa_fixture.hpp"
#include "support/kiln_batch.hpp"
#include "support/tools.hpp"

namespace {

using kiln_test::PdfAFixture;
using kiln_test::xmp_packet;

using kiln_test::kKiln;

// The printed answer of `kiln call validatePdfA ARGS --doc FILE`, standard error left out.
std::string validate(const kiln_test::TempDir& dir, const PdfAFixture& f, const std::string& args) {
    const std::string path = dir.file("doc.pdf");
    kiln_test::write_file(path, f.bytes());
    const auto r = kiln_test::run_command(kKiln + " call validatePdfA " + args + " --doc " +
                                          kiln_test::shell_quote(path));
    EXPECT_EQ(r.status, 0) << args;
    return r.output;
}

std::string answer(bool compliant, int errors, int warnings) {
    return fmt::format("{{\"compliant\": {}, \"errors\": {}, \"warnings\": {}}}\n", compliant,
                       errors, warnings);
}

TEST(ValidatePdfAProgram, TheLevelArgumentSelectsThePart) {
    // Identified as PDF/A-3b and carrying an embedded file with its relationship: compliant at
    // part 3; at part 1 and 2 the embedded file is an error and so is the claim of part 3.
    PdfAFixture f = PdfAFixture::baseline(
        "/OutputIntents [] /Names << /EmbeddedFiles << /Names [(a) << /AFRelationship /Data >>] "
        ">> >>");
    f.streams[10] = {"", xmp_packet("3", "B")};
    kiln_test::TempDir dir;
    struct Case {
        std::string args;
        std::string expected;
    };
    const Case cases[] = {
        {"level=3", answer(true, 0, 1)},
        {"level=2", answer(false, 2, 1)},
        {"", answer(false, 2, 1)},
        {"level=4", answer(false, 2, 1)},
        {"level=0", answer(false, 2, 1)},
        {"level:i64=3", answer(true, 0, 1)},
        {"level:i64=4294967299", answer(false, 2, 1)}, // 3 in its low 32 bits only
        {"level:str=3", answer(false, 2, 1)},
        {"level=1", answer(false, 2, 1)},
    };
    for (const Case& c : cases) EXPECT_EQ(validate(dir, f, c.args), c.expected) << c.args;
}

TEST(ValidatePdfAProgram, DamagedDocumentsGiveFindingsOrAFailedValidation) {
    kiln_test::TempDir dir;
    struct Case {
        std::string name;
        std::function<void(PdfAFixture&)> change;
        std::string expected;
    };
    const Case cases[] = {
        {"a cyclic page tree",
         [](PdfAFixture& f) {
             f.catalog("");
             f.objects[2] = "<< /Type /Pages /Kids [2 0 R 8 0 R] /Count 2 >>";
             f.objects[8] = "<< /Type /Pages /Kids [2 0 R] /Parent 2 0 R >>";
         },
         // The loop is an error; the page that a scan of the file finds paints its text in
         // the initial gray without an output intent.
         answer(false, 2, 2)},
        {"metadata that fails to decode",
         [](PdfAFixture& f) {
             f.streams[10] = {"/Filter /FlateDecode", "not deflated"};
         },
         answer(true, 0, 2)},
        {"a /Names tree whose kids loop",
         [](PdfAFixture& f) {
             f.streams[10] = {"", xmp_packet("3", "B")};
             f.catalog("/OutputIntents [] /Names << /EmbeddedFiles 16 0 R /JavaScript 16 0 R >>");
             f.objects[16] = "<< /Kids [16 0 R] >>";
         },
         // The claim of part 3, JavaScript named, and embedded files below part 3.
         answer(false, 3, 1)},
        {"a /Next chain that loops through JavaScript-free actions",
         [](PdfAFixture& f) {
             f.catalog("/OutputIntents [] /OpenAction 16 0 R");
             f.objects[16] = "<< /S /GoTo /D [3 0 R /Fit] /Next [16 0 R 16 0 R] >>";
         },
         answer(true, 0, 1)},
        {"a Type0 font whose descendant cannot be loaded",
         [](PdfAFixture& f) {
             f.objects[5] =
                 "<< /Type /Font /Subtype /Type0 /BaseFont /C /DescendantFonts [11 0 R] >>";
             f.unloadable = {11};
         },
         // The check fails, so there is no verdict.
         answer(false, -1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfAFixture f = PdfAFixture::baseline();
        c.change(f);
        EXPECT_EQ(validate(dir, f, "level=2"), c.expected);
    }
}

// Documents the open step itself refuses never reach the validation: the program says why.
TEST(ValidatePdfAProgram, DocumentsThatCannotBeOpenedAreRefused) {
    kiln_test::TempDir dir;
    const struct {
        std::string name;
        std::function<void(PdfAFixture&)> change;
        std::string message;
    } cases[] = {
        {"a catalog that is not a dictionary", [](PdfAFixture& f) { f.objects[1] = "(catalog)"; },
         "kiln: Invalid object type: expected Dictionary, found String\n"},
        {"/Pages written into the catalog",
         [](PdfAFixture& f) {
             f.objects[1] = "<< /Type /Catalog /Pages << /Type /Pages >> /Metadata 10 0 R >>";
         },
         "kiln: Invalid PDF: /Pages is not a reference\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfAFixture f = PdfAFixture::baseline();
        c.change(f);
        const std::string path = dir.file("doc.pdf");
        kiln_test::write_file(path, f.bytes());
        // Standard error alone: the engine's log lines go there too and are not compared.
        const auto r = kiln_test::run_command("(" + kKiln + " call validatePdfA level=2 --doc " +
                                              kiln_test::shell_quote(path) +
                                              " 2>&1 >/dev/null | grep '^kiln:')");
        EXPECT_EQ(r.output, c.message);
    }
}

TEST(ValidatePdfAProgram, AnUnknownHandleIsNotFound) {
    // The tool helper discards standard error; the subshell sends it to the captured output.
    const auto r = kiln_test::run_command("(" + kKiln +
                                          " call validatePdfA handleId=77 2>&1; echo status $?)");
    EXPECT_EQ(r.output, "kiln: document not found\nstatus 1\n");
}

} // namespace
