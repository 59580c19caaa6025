// Documents written by other producers (python-docx, the docx npm package, the corpus), read
// here and compared with python-docx's own reading of them.
#include <gtest/gtest.h>

#include <sstream>

#include "docx/document.hpp"
#include "docx/text_output.hpp"
#include "support/corpus.hpp"
#include "support/tools.hpp"

using namespace office_kiln;
using namespace office_kiln::docx;

namespace {

const std::filesystem::path kFixtures =
    std::filesystem::path(KILN_SOURCE_DIR) / "tests/fixtures/office";

// The probe uses the same interpreter path as the script runs below, so a python-docx installed
// for some other Python does not count. Exit status 0 means the import worked.
bool have_python_docx() {
    return kiln_test::run_command("/usr/bin/python3 -c 'import docx'").status == 0;
}

std::string plain_text(const DocxDocument& d) {
    std::string text;
    // Only the body blocks are passed in, so header and footer text stays out of the result, as it
    // does in python_docx_text. The newlines left after the last block are then trimmed.
    append_blocks_text(d.blocks, text);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Splits on whitespace, so tabs, line breaks and blank lines between blocks make no difference to
// a comparison: "a\tb\n\nc" gives a, b, c. Order and repetition still count, because the result is
// a sequence and not a set.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// python-docx's text of the body, paragraphs and table cells in document order.
std::string python_docx_text(const std::filesystem::path& file) {
    const auto script = std::filesystem::path(KILN_SOURCE_DIR) / "bench/docx_python_text.py";
    kiln_test::TempDir dir;
    // The script takes the document and an output path as its two arguments. Its text is read back
    // from that file, not from the command's output.
    const auto out = dir.path() / "text.txt";
    const auto r =
        kiln_test::run_command("/usr/bin/python3 " + kiln_test::shell_quote(script) + " " +
                               kiln_test::shell_quote(file) + " " + kiln_test::shell_quote(out));
    // A fatal ASSERT cannot be used in a function that returns a value, so a failing script is
    // only recorded here and the function carries on to the read.
    EXPECT_EQ(r.status, 0);
    const auto bytes = kiln_test::read_file(out);
    return std::string(bytes.begin(), bytes.end());
}

// A document using what python-docx can write: headings (one through a style based on a
// heading), emphasis, breaks, a table with a merged cell, lists numbered by the paragraphs
// themselves, a picture, a header and a footer.
constexpr std::string_view kMakeDocument = R"PY(
import struct, sys, zlib
import docx
from docx.enum.style import WD_STYLE_TYPE
from docx.enum.text import WD_BREAK
from docx.oxml import OxmlElement
from docx.oxml.ns import qn

def png():
    raw = b"\x00\xff\x00\x00"
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))

def numbered(paragraph, num_id, level):
    ppr = paragraph._p.get_or_add_pPr()
    numpr = OxmlElement("w:numPr")
    ilvl = OxmlElement("w:ilvl"); ilvl.set(qn("w:val"), str(level)); numpr.append(ilvl)
    num = OxmlElement("w:numId"); num.set(qn("w:val"), str(num_id)); numpr.append(num)
    ppr.append(numpr)

d = docx.Document()
d.sections[0].header.paragraphs[0].text = "Running header"
d.sections[0].footer.paragraphs[0].text = "Page footer"
d.add_heading("Annual report", level=1)
d.add_heading("Revenue", level=2)
custom = d.styles.add_style("Derived", WD_STYLE_TYPE.PARAGRAPH)
custom.base_style = d.styles["Heading 2"]
d.add_paragraph("Derived heading", style="Derived")
p = d.add_paragraph("Plain start, ")
p.add_run("bold words").bold = True
p.add_run(" and ")
p.add_run("italic words").italic = True
r = p.add_run(" then a break")
r.add_break()
p.add_run("after the break\tand a tab")
for text, num_id in (("first bullet", 1), ("second bullet", 1), ("numbered item", 5)):
    numbered(d.add_paragraph(text), num_id, 0)
t = d.add_table(rows=3, cols=3)
for i, row in enumerate(t.rows):
    for j, cell in enumerate(row.cells):
        cell.text = f"r{i}c{j}"
t.cell(2, 0).merge(t.cell(2, 1))
with open(sys.argv[1] + ".png", "wb") as f:
    f.write(png())
d.add_picture(sys.argv[1] + ".png")
d.add_paragraph("Closing words").runs[0].add_break(WD_BREAK.PAGE)
d.save(sys.argv[1])
)PY";

TEST(DocxThirdParty, PythonDocxDocumentMatchesPythonDocx) {
    if (!have_python_docx()) GTEST_SKIP() << "python-docx is not installed";
    kiln_test::TempDir dir;
    const auto script = dir.path() / "make.py";
    const auto file = dir.path() / "made.docx";
    kiln_test::write_file(script, std::string(kMakeDocument));
    // Fatal, because everything below reads the file this script saves. The script also leaves the
    // picture beside it, under the document's path with .png added.
    ASSERT_EQ(kiln_test::run_command("/usr/bin/python3 " + kiln_test::shell_quote(script) + " " +
                                     kiln_test::shell_quote(file))
                  .status,
              0);
    auto d = DocxDocument::from_file(file);
    // This must come before the first *d. The message on the right is evaluated only when the
    // assertion fails, so error() is not called on a good result.
    ASSERT_TRUE(d.has_value()) << d.error().message();

    // python-docx reads a merged cell's tc once per w:tc as we do, so the words agree exactly.
    EXPECT_EQ(words(plain_text(*d)), words(python_docx_text(file)));

    const std::string md = d->to_markdown();
    // Fragments and not the whole text, which lets the picture's relationship id stay open after
    // "rId". "Derived" becomes a level 2 heading through its base style, and numbering ids 1 and 5
    // come out as bullets and as "1.". The merge leaves the last table row with two cells, r2c0
    // r2c1 and r2c2, and the Markdown row is filled up to three columns with an empty one.
    const std::string_view expected_lines[] = {
        "Running header\n\n",
        "# Annual report\n\n",
        "## Revenue\n\n",
        "## Derived heading\n\n",
        "Plain start, **bold words** and *italic words* then a break  \nafter the break\tand a "
        "tab\n",
        "- first bullet\n- second bullet\n1. numbered item\n",
        "| r0c0 | r0c1 | r0c2 |\n| --- | --- | --- |\n| r1c0 | r1c1 | r1c2 |\n| r2c0 r2c1 | r2c2 | "
        " |\n",
        "![](rId",
        "Closing words\n\n---\n\n\nPage footer",
    };
    size_t at = 0;
    for (auto line : expected_lines) {
        const size_t found = md.find(line, at);
        // Fatal, because the next line would otherwise add to npos and the following searches
        // would start at a meaningless position.
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n--- in:\n" << md;
        // Moving past each match makes the search check order too: a fragment that occurs only
        // before the previous one counts as missing.
        at = found + line.size();
    }
    // The loop accepts text in front of the first fragment, so this check pins the header to the
    // very start.
    EXPECT_TRUE(md.starts_with("Running header"));
    EXPECT_EQ(d->images.size(), 1u);
    EXPECT_EQ(d->images.begin()->second.extension, "png");
}

TEST(DocxThirdParty, CommittedFixturesAndCorpus) {
    // The two fixtures are named outright, so the loop has documents to read even when
    // corpus_files returns none.
    std::vector<std::filesystem::path> files = {kFixtures / "python_docx.docx",
                                                kFixtures / "docx_js.docx"};
    for (const auto& f : kiln_test::corpus_files("office", {".docx"})) files.push_back(f);
    // Asked once, because each call starts a process. Without python-docx the loop still checks
    // that every file opens, but compares no text.
    const bool python = have_python_docx();
    for (const auto& file : files) {
        auto d = DocxDocument::from_file(file);
        ASSERT_TRUE(d.has_value()) << file << ": " << d.error().message();
        if (python) {
            // python-docx leaves hyperlinked runs out of a paragraph's text; we keep them.
            auto ours = words(plain_text(*d));
            auto theirs = words(python_docx_text(file));
            // Drops each word that is exactly "link" from our side only. A document added here may
            // therefore hold that bare word only inside a hyperlink, and its hyperlinks may hold
            // no other word, or the two lists differ.
            std::erase(ours, "link");
            EXPECT_EQ(ours, theirs) << file;
        }
    }
    // The loop compares bare words, and only when python-docx is there. This second reading checks
    // the Markdown itself: header first, bold marks, and a link target whose ampersand comes out
    // as a plain character.
    auto js = DocxDocument::from_file(kFixtures / "docx_js.docx");
    ASSERT_TRUE(js.has_value());
    const std::string md = js->to_markdown();
    EXPECT_TRUE(md.starts_with("Header text\n\n")) << md;
    EXPECT_NE(md.find("Hello **World**"), std::string::npos) << md;
    EXPECT_NE(md.find("[link](https://example.org/?a=1&b=2)"), std::string::npos) << md;
}

} // namespace
