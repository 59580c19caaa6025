// `kiln office`: the command-line host reading office documents through the library's exports.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "office_kiln/docx/docx_fixture.hpp"
#include "support/kiln_batch.hpp"
#include "support/tools.hpp"

namespace {

using kiln_test::kKiln;
const std::string kFixtures = std::string(KILN_SOURCE_DIR) + "/tests/fixtures/office/";

kiln_test::CommandResult kiln_office(const std::string& file, const std::string& form) {
    return kiln_test::run_command(kKiln + " office " + kiln_test::shell_quote(file) + " " + form);
}

} // namespace

TEST(KilnOffice, PrintsEachForm) {
    const std::string docx = kFixtures + "python_docx.docx";
    const auto text = kiln_office(docx, "--text");
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.output, "Made by python-docx\n");
    const auto md = kiln_office(docx, "--markdown");
    EXPECT_EQ(md.status, 0);
    EXPECT_NE(md.output.find("Made by python-docx"), std::string::npos);
    const auto html = kiln_office(docx, "--html");
    EXPECT_EQ(html.output, "<p>Made by python-docx</p>\n");
    const auto json = kiln_office(kFixtures + "openpyxl.xlsx", "--ir-json");
    ASSERT_EQ(json.status, 0);
    const auto parsed = nlohmann::json::parse(json.output);
    EXPECT_EQ(parsed["metadata"]["format"], "xlsx");
    EXPECT_FALSE(parsed["sections"].empty());
}

TEST(KilnOffice, ReadsTheSameUnderAnyStackLimit) {
    // Under the usual 8 MiB soft limit kiln raises its own limit and parses on its main thread;
    // with the hard limit at 8 MiB too it cannot, and the engine parses on its worker thread.
    for (const std::string& file :
         {kFixtures + "python_docx.docx", kFixtures + "legacy/legacy.doc"}) {
        SCOPED_TRACE(file);
        const std::string command = kKiln + " office " + kiln_test::shell_quote(file) + " --text";
        const auto plain = kiln_test::run_command(command);
        ASSERT_EQ(plain.status, 0);
        ASSERT_FALSE(plain.output.empty());
        for (const std::string limit : {"ulimit -Ss 8192", "ulimit -Ss 8192 && ulimit -Hs 8192"}) {
            const auto limited = kiln_test::run_command("(" + limit + " && " + command + ")");
            EXPECT_EQ(limited.status, 0) << limit;
            EXPECT_EQ(limited.output, plain.output) << limit;
        }
    }
}

TEST(KilnOffice, FailuresNameTheCode) {
    const auto missing = kiln_test::run_command("(" + kKiln + " office /nonexistent/x.docx 2>&1)");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("I/O error (code 2)"), std::string::npos) << missing.output;
    const auto unknown = kiln_test::run_command("(" + kKiln + " office notes.txt 2>&1)");
    EXPECT_NE(unknown.output.find("unsupported format (code 6)"), std::string::npos);
    EXPECT_EQ(kiln_test::run_command(kKiln + " office").status, 2);
    EXPECT_EQ(kiln_office(kFixtures + "python_docx.docx", "--bogus").status, 2);
}

TEST(KilnOffice, DamagedFilesSayWhatIsWrong) {
    kiln_test::TempDir dir;
    // A document part past the decompression cap: the message names the part and the cap.
    const auto bomb =
        docx_test::DocxPackage(docx_test::document_xml(docx_test::para(std::string(2u << 20, 'a'))))
            .build();
    kiln_test::write_file(dir / "bomb.docx", std::string(bomb.begin(), bomb.end()));
    const auto capped = kiln_test::run_command("(PDF_KILN_MAX_DECOMPRESS_MB=1 " + kKiln +
                                               " office " + dir.file("bomb.docx") + " 2>&1)");
    EXPECT_EQ(capped.status, 1);
    // Alone or with the parts read before it, the part passes the cap.
    EXPECT_NE(capped.output.find("part 'word/document.xml'"), std::string::npos) << capped.output;
    EXPECT_NE(capped.output.find("past the decompression cap (set by PDF_KILN_MAX_DECOMPRESS_MB)"),
              std::string::npos)
        << capped.output;
    EXPECT_NE(capped.output.find("parse error (code 3)"), std::string::npos) << capped.output;

    // Another kind of file under a document's name.
    kiln_test::write_file(dir / "renamed.docx", "%PDF-1.7\n%%EOF\n");
    const auto renamed =
        kiln_test::run_command("(" + kKiln + " office " + dir.file("renamed.docx") + " 2>&1)");
    EXPECT_EQ(renamed.status, 1);
    EXPECT_NE(renamed.output.find("invalid or damaged ZIP archive"), std::string::npos)
        << renamed.output;
    EXPECT_NE(renamed.output.find("parse error (code 3)"), std::string::npos) << renamed.output;
}

TEST(KilnOffice, SavesAsEachPackageFormat) {
    kiln_test::TempDir dir;
    const std::string source = kFixtures + "python_docx.docx";
    for (const std::string name : {"copy.xlsx", "copy.pptx"}) {
        const auto r = kiln_office(source, "--save-as " + dir.file(name));
        EXPECT_EQ(r.status, 0) << name << r.output;
        EXPECT_EQ(kiln_office(dir.file(name), "--text").output.find("Made by python-docx") !=
                      std::string::npos,
                  true)
            << name;
    }
    // Saving over the document's own file works: the package is written beside it first.
    const auto again = kiln_office(dir.file("copy.xlsx"), "--save-as " + dir.file("copy.xlsx"));
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(kiln_office(dir.file("copy.xlsx"), "--text").output.find("Made by python-docx"),
              std::string::npos);
    // A refused target is named with its code, and no file appears.
    const auto legacy = kiln_test::run_command("(" + kKiln + " office " + source + " --save-as " +
                                               dir.file("old.doc") + " 2>&1)");
    EXPECT_EQ(legacy.status, 1);
    EXPECT_NE(legacy.output.find("unsupported format (code 6)"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "old.doc"));
    const auto missing = kiln_test::run_command("(" + kKiln + " office " + source + " --save-as " +
                                                dir.file("none/x.pptx") + " 2>&1)");
    EXPECT_NE(missing.output.find("I/O error (code 2)"), std::string::npos) << missing.output;
    EXPECT_EQ(kiln_test::run_command(kKiln + " office " + source + " --save-as").status, 2);
}

// The project's README made into each format from a terminal: python-docx finds a heading
// paragraph per heading line and a table per pipe table, openpyxl a sheet per section, and
// LibreOffice opens all three.
TEST(KilnOffice, CreatesFromMarkdown) {
    const std::string python = "/usr/bin/python3";
    if (kiln_test::run_command(python + " -c 'import docx, openpyxl'").status != 0)
        GTEST_SKIP() << "python-docx or openpyxl is not installed";
    kiln_test::TempDir dir;
    const std::string readme = std::string(KILN_SOURCE_DIR) + "/README.md";
    for (const std::string format : {"docx", "xlsx", "pptx"}) {
        const auto r =
            kiln_test::run_command(kKiln + " office --from-markdown " + readme + " --format " +
                                   format + " --out " + dir.file("readme." + format));
        ASSERT_EQ(r.status, 0) << format;
    }
    // Counted from the text by the importer's line rules, independently of the importer.
    const std::string script = R"PY(
import docx, openpyxl, re, sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
headings = [0] * 7
tables, sections, rows = 0, 0, 0
def is_delim(l):
    pieces = [p.strip().strip(":") for p in l.strip().strip("|").split("|")]
    return all(p and set(p) == {"-"} for p in pieces)
for l in lines + [""]:
    t = l.lstrip()
    if t.startswith("|"):
        rows += 0 if is_delim(l) else 1
        continue
    if rows: tables += 1
    rows = 0
    m = re.match(r"(#{1,6})(?:[ \t]|$)", t)
    if m:
        headings[len(m.group(1))] += 1
        sections += len(m.group(1)) == 1
d = docx.Document(sys.argv[2] + "/readme.docx")
got = [0] * 7
for p in d.paragraphs:
    name = p.style.name if p.style else ""
    if name.startswith("Heading "): got[int(name[8:])] += 1
book = openpyxl.load_workbook(sys.argv[2] + "/readme.xlsx")
print(headings[1:] == got[1:], len(d.tables) == tables, len(book.sheetnames) >= sections,
      headings[1:], got[1:], tables, len(d.tables), sections, len(book.sheetnames))
)PY";
    kiln_test::write_file(dir / "check.py", script);
    const auto check = kiln_test::run_command(python + " " + dir.file("check.py") + " " + readme +
                                              " " + dir.path().string());
    ASSERT_EQ(check.status, 0);
    EXPECT_EQ(check.output.substr(0, 16), "True True True [") << check.output;

    if (!kiln_test::have_tool("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
    // One LibreOffice run converts all three (each start with a fresh profile costs seconds);
    // the copies are named by format so their PDFs do not overwrite each other.
    std::string files;
    for (const std::string format : {"docx", "xlsx", "pptx"}) {
        std::filesystem::copy_file(dir / ("readme." + format), dir / (format + "." + format));
        files += " " + format + "." + format;
    }
    const auto lo = kiln_test::run_command(
        "cd " + dir.path().string() + " && HOME=" + dir.path().string() +
        " soffice --headless --convert-to pdf --outdir pdf" + files + " >/dev/null");
    EXPECT_EQ(lo.status, 0);
    for (const std::string format : {"docx", "xlsx", "pptx"})
        EXPECT_TRUE(std::filesystem::exists(dir / "pdf" / (format + ".pdf"))) << format;
}

// A document of three sections with their own page sizes (Letter, A4 across, Legal), made by
// python-docx and saved as DOCX from a terminal: python-docx reads the same sizes back.
TEST(KilnOffice, SavedDocxKeepsEachSectionsPageSize) {
    const std::string python = "/usr/bin/python3";
    if (kiln_test::run_command(python + " -c 'import docx'").status != 0)
        GTEST_SKIP() << "python-docx is not installed";
    kiln_test::TempDir dir;
    const std::string script = R"PY(
import docx, sys
from docx.shared import Twips
from docx.enum.section import WD_ORIENT, WD_SECTION
if sys.argv[1] == "make":
    d = docx.Document()
    d.add_paragraph("first section")
    s = d.add_section(WD_SECTION.NEW_PAGE)
    s.orientation = WD_ORIENT.LANDSCAPE
    s.page_width, s.page_height = Twips(16838), Twips(11906)
    d.add_paragraph("second section")
    s = d.add_section(WD_SECTION.NEW_PAGE)
    s.orientation = WD_ORIENT.PORTRAIT
    s.page_width, s.page_height = Twips(12240), Twips(20160)
    d.add_paragraph("third section")
    d.save(sys.argv[2])
else:
    print([[s.page_width.twips, s.page_height.twips] for s in docx.Document(sys.argv[2]).sections])
)PY";
    kiln_test::write_file(dir / "sections.py", script);
    const std::string run = python + " " + dir.file("sections.py");
    ASSERT_EQ(kiln_test::run_command(run + " make " + dir.file("in.docx")).status, 0);
    ASSERT_EQ(kiln_office(dir.file("in.docx"), "--save-as " + dir.file("out.docx")).status, 0);
    const auto source = kiln_test::run_command(run + " read " + dir.file("in.docx"));
    const auto saved = kiln_test::run_command(run + " read " + dir.file("out.docx"));
    ASSERT_EQ(source.status, 0);
    ASSERT_EQ(saved.status, 0) << saved.output;
    EXPECT_EQ(source.output, "[[12240, 15840], [16838, 11906], [12240, 20160]]\n");
    EXPECT_EQ(saved.output, source.output);
}
