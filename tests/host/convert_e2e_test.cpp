// `convertTo` driven through the kiln program as a caller drives it: with a write stream, a
// document opened on the lane or sent as a stream (encrypted ones with their password), the
// three formats, and the refusals that leave the output empty; without one, the file answered
// as bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/kiln_batch.hpp"
#include "support/page_fixture.hpp"
#include "support/tools.hpp"

namespace {

using kiln_test::run_command;
using kiln_test::shell_quote;

using kiln_test::kKiln;

// The font has to be added first: the page's resources name it as object 3. The sentence is
// searched for in the converted files, so change both together.
std::string sample_pdf() {
    kiln_test::PageDoc d;
    d.add(kiln_test::helvetica());
    d.page("BT /F1 12 Tf 72 700 Td (Converted through the stream.) Tj ET",
           "<< /Font << /F1 3 0 R >> >>");
    const auto bytes = d.bytes();
    return {bytes.begin(), bytes.end()};
}

// `answer` is the last line printed, with its newline. `size` is 0 for an empty output and for one
// that was never created.
struct Output {
    std::string answer;
    uintmax_t size = 0;
};

Output kiln_convert(const std::filesystem::path& dir, const std::string& args) {
    // Every call in a directory shares this name, so the old file is removed first; otherwise a
    // refused conversion would show the size of the one before it.
    const auto out = dir / "out.bin";
    std::filesystem::remove(out);
    Output o;
    // Failures are printed on standard error.
    o.answer = run_command("{ " + kKiln + " call convertTo " + args + " --out " +
                           shell_quote(out.string()) + " 2>&1; }")
                   .output;
    // Only the answer, the last line; warnings of the engine may come before it.
    if (!o.answer.empty()) {
        // `end` is the closing newline, so the search starts one before it to find where the last
        // line begins. For "w\nok\n" end is 4, the newline at 1 is found and "ok\n" is kept; a
        // single line has no earlier newline and stays whole.
        const size_t end = o.answer.size() - 1;
        const size_t start = o.answer.rfind('\n', end == 0 ? 0 : end - 1);
        if (start != std::string::npos && start < end) o.answer = o.answer.substr(start + 1);
    }
    // file_size throws for a missing file, hence the test for existence.
    o.size = std::filesystem::exists(out) ? std::filesystem::file_size(out) : 0;
    return o;
}

TEST(ConvertToStream, EachFormatAnswersStreamedFromAnOpenDocumentOrAStream) {
    kiln_test::TempDir dir;
    const auto pdf = dir.path() / "in.pdf";
    kiln_test::write_file(pdf, sample_pdf());
    for (const std::string format : {"docx", "pptx", "xlsx"}) {
        // --doc opens the document on the lane first; --in sends it as a stream with the call.
        for (const std::string source : {"--doc ", "--in "}) {
            const Output o = kiln_convert(dir.path(), "format=" + format + " " + source +
                                                          shell_quote(pdf.string()));
            EXPECT_EQ(o.answer, "{\"streamed\": true}\n") << format << source;
            EXPECT_GT(o.size, 100u) << format << source;
        }
    }
    // No format: DOCX.
    const Output plain = kiln_convert(dir.path(), "--in " + shell_quote(pdf.string()));
    EXPECT_EQ(plain.answer, "{\"streamed\": true}\n");
    if (kiln_test::have_tool("unzip")) {
        // out.bin is still the output of the call without a format; another kiln_convert before
        // this check would replace it.
        EXPECT_EQ(run_command("unzip -l " + shell_quote((dir.path() / "out.bin").string()) +
                              " | grep -c word/document.xml")
                      .output,
                  "1\n");
    }
}

TEST(ConvertToStream, RefusalsLeaveTheOutputEmpty) {
    kiln_test::TempDir dir;
    const auto pdf = dir.path() / "in.pdf";
    kiln_test::write_file(pdf, sample_pdf());
    const Output caps = kiln_convert(dir.path(), "format=DOCX --in " + shell_quote(pdf.string()));
    // Format names are case-sensitive.
    EXPECT_EQ(caps.answer, "kiln: Invalid PDF: Unknown conversion format: DOCX\n");
    EXPECT_EQ(caps.size, 0u);

    const auto damaged = dir.path() / "damaged.pdf";
    // The catalog has no /Pages and the file no cross-reference table.
    kiln_test::write_file(damaged, "%PDF-1.7\n1 0 obj << /Type /Catalog >> endobj\ntrailer << "
                                   "/Root 1 0 R >>\n%%EOF\n");
    const Output bad = kiln_convert(dir.path(), "--in " + shell_quote(damaged.string()));
    // rfind from position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(bad.answer.rfind("kiln: ", 0), 0u) << bad.answer;
    EXPECT_EQ(bad.answer.find("streamed"), std::string::npos) << bad.answer;
    EXPECT_EQ(bad.size, 0u);

    // Skipping only here lets the two refusals above run without qpdf.
    if (!kiln_test::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    const auto locked = dir.path() / "locked.pdf";
    // The user password is "secret" and the owner password "owner", with a 256-bit key.
    ASSERT_EQ(run_command("qpdf --encrypt secret owner 256 -- " + shell_quote(pdf.string()) + " " +
                          shell_quote(locked.string()))
                  .status,
              0);
    const std::string in = " --in " + shell_quote(locked.string());
    EXPECT_EQ(kiln_convert(dir.path(), in).answer,
              "kiln: password required: document is encrypted with a user password\n");
    EXPECT_EQ(kiln_convert(dir.path(), "password=nope" + in).answer, "kiln: wrong password\n");
    // The same file opens with the right password, which shows that the password alone caused the
    // two refusals.
    const Output opened = kiln_convert(dir.path(), "password=secret" + in);
    EXPECT_EQ(opened.answer, "{\"streamed\": true}\n");
    EXPECT_GT(opened.size, 100u);
}

// Without a write stream the file comes back in the answer's "data".
TEST(ConvertToBytes, EachFormatAnswersTheFilesBytes) {
    kiln_test::TempDir dir;
    const auto pdf = dir.path() / "in.pdf";
    kiln_test::write_file(pdf, sample_pdf());
    const auto out = dir.path() / "saved";
    for (const std::string format : {"docx", "pptx", "xlsx"}) {
        // Without this, the file of the previous format would satisfy the existence check.
        std::filesystem::remove(out);
        const auto r = run_command("{ " + kKiln + " call convertTo format=" + format + " --doc " +
                                   shell_quote(pdf.string()) + " --save-bytes " +
                                   shell_quote(out.string()) + " 2>&1; }");
        EXPECT_EQ(r.status, 0) << format << r.output;
        EXPECT_NE(r.output.find("data"), std::string::npos) << format << r.output;
        ASSERT_TRUE(std::filesystem::exists(out)) << format;
        if (!kiln_test::have_tool("unzip")) continue;
        // The part that holds the page's text differs by format; in the XLSX it is a drawing, not
        // the sheet's cells.
        const std::string main_part = format == "docx"   ? "word/document.xml"
                                      : format == "pptx" ? "ppt/slides/slide1.xml"
                                                         : "xl/drawings/drawing1.xml";
        // grep counts matching lines, so "1" needs the sentence unbroken by markup and on a single
        // line of the part.
        EXPECT_EQ(run_command("unzip -p " + shell_quote(out.string()) + " " + main_part +
                              " | grep -c 'Converted through the stream.'")
                      .output,
                  "1\n")
            << format;
    }
    // A document without pages.
    kiln_test::PageDoc empty;
    // A readable PDF whose page tree is empty: the refusal comes from the conversion, not from
    // opening the file.
    const auto none = dir.path() / "none.pdf";
    const auto bytes = empty.bytes();
    kiln_test::write_file(none, std::string(bytes.begin(), bytes.end()));
    const auto r = run_command("{ " + kKiln + " call convertTo format=pptx --in " +
                               shell_quote(none.string()) + " 2>&1; }");
    EXPECT_NE(r.output.find("Invalid operation: PDF has zero pages"), std::string::npos)
        << r.output;
}

} // namespace
