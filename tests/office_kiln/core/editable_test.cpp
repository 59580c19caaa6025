/*
 * Builds small packages in memory, opens them for editing, changes text or cells in the stored XML
 * and checks what comes out. Results are read straight from the editor's package, or from a saved
 * archive opened again by a fresh editor, by OpcPackage or by outside tools. Failures come back as
 * values holding an error, so the tests compare error kinds and messages. Tests that write to disk
 * share one directory per process and clear away what they made, which matters because one of them
 * counts the entries there.
 */
#include "core/editable.hpp"
#include "core/editable_document.hpp"
#include "core/opc.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/zip_builder.hpp"

using namespace office_kiln;
using namespace office_kiln::core;
using kiln_test::ZipBuilder;
namespace fs = std::filesystem;

namespace {

// The result is dereferenced at once, so pass just names that PartName::create accepts: absolute
// ones with a leading slash, as in the calls below.
PartName pn(std::string_view s) {
    return *PartName::create(s);
}
std::string text_of(const std::vector<uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

// Ends in a slash so that the short type name can be appended. This is the transitional form of
// the namespace, which the round trip test also expects for a strict type after saving.
const std::string kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The body goes into the document as it stands, without escaping, so callers pass finished markup
// and write "&" as a reference themselves.
std::vector<uint8_t> docx_bytes(std::string_view body) {
    return ZipBuilder()
        .add("[Content_Types].xml", kiln_test::kMinimalContentTypes)
        .add("_rels/.rels", kiln_test::kMinimalPackageRels)
        .add("word/document.xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
             "<w:document "
             "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
                 std::string(body) + "</w:body></w:document>")
        .build();
}

// Reads the part held in memory, so it shows an edit before anything has been saved.
std::string document_text(const docx::DocxEditor& e) {
    return text_of(*e.package.get_part(pn("/word/document.xml")));
}

// The argument is placed directly inside the worksheet element, so it has to bring its own
// sheetData. The workbook's rId1 leads through its relationships to sheet1.xml, which is the sheet
// that index 0 edits.
std::vector<uint8_t> xlsx_bytes(std::string_view sheet_data) {
    const std::string ct =
        R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>)"
        R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
        R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>)";
    return ZipBuilder()
        .add("[Content_Types].xml", ct)
        .add(
            "_rels/.rels",
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" Type=\"" +
                kRelNs + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>")
        .add(
            "xl/workbook.xml",
            R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
            R"(<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)")
        .add(
            "xl/_rels/workbook.xml.rels",
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" Type=\"" +
                kRelNs + "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>")
        .add("xl/worksheets/sheet1.xml",
             R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
                 std::string(sheet_data) + "</worksheet>")
        .build();
}

// The process id keeps parallel test processes apart. Within one process each call gives the same
// directory, and creating it again is no error.
fs::path temp_dir() {
    fs::path d = fs::temp_directory_path() / ("kiln_editable_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}

// Runs a shell command; its exit status.
int run(const std::string& cmd) {
    // On POSIX, std::system gives a wait status rather than the plain exit code, so callers
    // compare the result just with zero. Output is discarded, and a failing command shows up by
    // its status alone.
    return std::system((cmd + " >/dev/null 2>&1").c_str());
}

// The name is set between single quotes in a shell command, so it must not contain one. The
// interpreter is the one that later runs the check scripts, so the answer holds for them too.
bool have_python_module(const char* module) {
    return run(std::string("/usr/bin/python3 -c 'import ") + module + "'") == 0;
}

} // namespace

TEST(EditablePackage, RoundTripKeepsPartsAndRebuildsMetadata) {
    const std::string img(200, '\x42');
    // The odd entries each try one rule. WORD/Document.xml repeats an earlier name in other case,
    // the override for /a&amp;b.xml has no part, and a.png lies in a folder whose name merely ends
    // in "_rels". There is also a directory entry and an empty relationships part, while the
    // package's own relationships are absent.
    auto bytes =
        ZipBuilder()
            .add(
                "[Content_Types].xml",
                R"(<Types><Default Extension="png" ContentType="image/png"/>)"
                R"(<Override PartName="/word/document.xml" ContentType="doc"/><Override PartName="/a&amp;b.xml" ContentType="x"/></Types>)")
            .add("word/document.xml", "<doc/>")
            .add("WORD/Document.xml", "<later/>")
            .add("word/_rels/document.xml.rels",
                 "<Relationships><Relationship Id=\"rId1\" Type=\"" + kRelNs +
                     "image\" Target=\"media/a&amp;b.png\"/><Relationship Id=\"rId2\" "
                     "Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/hyperlink\" "
                     "Target=\"http://e.org/?a=1&amp;b=2\" "
                     "TargetMode=\"External\"/></Relationships>")
            .add("word/media/a&b.png", img)
            .add("word/media/_rels/a&b.png.rels", "<Relationships/>")
            .add("word/media_rels/a.png", "dropped")
            .add("dir/", "", {.deflate = false})
            .build();
    auto ep = EditablePackage::open_from_bytes(bytes);
    ASSERT_TRUE(ep) << ep.error().message();
    // Part names match without regard to case. Of two entries with the same name the later content
    // wins, but the part keeps the spelling of the first, as the list of names after saving shows.
    EXPECT_EQ(text_of(*ep->get_part(pn("/Word/Document.XML"))), "<later/>");
    // An archive without _rels/.rels opens with an empty set instead of failing. Saving writes
    // that part all the same, which is checked further down.
    EXPECT_TRUE(ep->package_rels().empty());
    auto saved = ep->save_to_bytes();
    ASSERT_TRUE(saved) << saved.error().message();
    // Holds just if nothing that varies between calls, such as the current time, reaches the
    // archive, and if saving leaves the package as it was.
    EXPECT_EQ(*saved, *ep->save_to_bytes()); // saving twice gives the same archive

    auto pkg = OpcPackage::open(*saved);
    ASSERT_TRUE(pkg) << pkg.error().message();
    std::vector<std::string> names;
    for (const auto& p : pkg->part_names()) names.push_back(p.str());
    // The stray a.png, the directory entry and the relationships parts are not among the names.
    EXPECT_EQ(names, (std::vector<std::string>{"/word/document.xml", "/word/media/a&b.png"}));
    EXPECT_EQ(text_of(*pkg->read_part(pn("/word/document.xml"))), "<later/>");
    EXPECT_EQ(text_of(*pkg->read_part(pn("/word/media/a&b.png"))), img);
    auto rels = pkg->read_rels_for(pn("/word/document.xml"));
    ASSERT_TRUE(rels);
    // References survive the rewrite unchanged; strict types come back transitional.
    EXPECT_EQ(rels->get("rId1")->target, "media/a&amp;b.png");
    // Targets are kept in the escaped form the XML had. Escaping them again on saving would turn
    // "&amp;" into "&amp;amp;" and break the link.
    EXPECT_EQ(rels->get("rId2")->target, "http://e.org/?a=1&amp;b=2");
    EXPECT_EQ(rels->get("rId2")->rel_type, kRelNs + "hyperlink");
    EXPECT_EQ(rels->get("rId2")->target_mode, TargetMode::External);
    // An empty relationships set of a part is not written back, unlike that of the package.
    EXPECT_FALSE(pkg->has_part(pn("/word/media/_rels/a&b.png.rels")));
    EXPECT_TRUE(pkg->has_part(pn("/_rels/.rels")));
    const auto& ct = pkg->content_types();
    EXPECT_EQ(ct.defaults.at("png"), "image/png");
    // The source declared just png. The defaults for rels and xml are added on saving, since the
    // archive written holds parts with these extensions.
    EXPECT_EQ(ct.defaults.at("rels"), "application/vnd.openxmlformats-package.relationships+xml");
    EXPECT_EQ(ct.defaults.at("xml"), "application/xml");
    EXPECT_EQ(ct.overrides.at(pn("/word/document.xml")), "doc");
    // An override is carried over even when no such part exists, and its name stays in escaped
    // form.
    EXPECT_EQ(ct.overrides.at(pn("/a&amp;b.xml")), "x");
}

TEST(EditablePackage, OpenFailures) {
    EXPECT_EQ(EditablePackage::open("/nonexistent/x.docx").error().kind(), CoreError::Kind::Io);
    // The entry name holds "%20" while the error names the decoded form with a space, so the part
    // is reported as missing under that name.
    auto escaped =
        ZipBuilder().add("[Content_Types].xml", "<Types/>").add("media/a%20b.png", "x").build();
    EXPECT_EQ(EditablePackage::open_from_bytes(escaped).error().message(),
              "missing required part: media/a b.png");
    // The relationship has an Id but neither Type nor Target. Relationships are parsed while
    // opening, so the error appears here and not at a later lookup.
    auto bad_rels =
        ZipBuilder()
            .add("[Content_Types].xml", "<Types/>")
            .add("a.xml", "<a/>")
            .add("_rels/a.xml.rels", "<Relationships><Relationship Id=\"x\"/></Relationships>")
            .build();
    EXPECT_EQ(EditablePackage::open_from_bytes(bad_rels).error().kind(),
              CoreError::Kind::MissingAttribute);
}

TEST(EditablePackage, SaveOverItsSourceAndFailureLeavesFileIntact) {
    const fs::path dir = temp_dir();
    const fs::path file = dir / "doc.docx";
    {
        auto b = docx_bytes("<w:p><w:r><w:t>Hello World</w:t></w:r></w:p>");
        // The stream is a temporary that dies at the end of this statement, which flushes and
        // closes the file before the editor opens it.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    auto ed = docx::DocxEditor::open(file);
    ASSERT_TRUE(ed) << ed.error().message();
    EXPECT_EQ(ed->replace_text("Hello", "Hi"), 1u);
    // The target is the very file the editor was opened from. Opening it again below proves that
    // the archive is whole and holds the new text.
    ASSERT_TRUE(ed->save(file));
    auto again = docx::DocxEditor::open(file);
    ASSERT_TRUE(again);
    EXPECT_NE(document_text(*again).find("<w:t>Hi World</w:t>"), std::string::npos);
    // Taken after the good save, so that the two failing saves can be shown to leave the size
    // unchanged.
    const auto before = fs::file_size(file);

    // A save that cannot complete leaves the existing file and no stray temporary behind.
    const fs::path blocked = dir / "sub";
    fs::create_directories(blocked);
    // Without the write right no file can be created in the directory, while it can still be
    // entered and listed.
    fs::permissions(blocked, fs::perms::owner_read | fs::perms::owner_exec);
    // Root is not bound by the permission bits, so for root the save would succeed and the check
    // is passed over.
    if (::geteuid() != 0) {
        auto r = again->save(blocked / "x.docx");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().core()->kind(), CoreError::Kind::Io);
    }
    fs::permissions(blocked, fs::perms::owner_all);
    // Saving does not create missing parent directories; the system's own error text comes through
    // in the message.
    auto missing_dir = again->save(dir / "no" / "such" / "x.docx");
    ASSERT_FALSE(missing_dir);
    EXPECT_EQ(missing_dir.error().message(), "I/O error: No such file or directory (os error 2)");
    EXPECT_EQ(fs::file_size(file), before);
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
    // The count takes in directories as well and expects nothing else there, so the shared
    // directory has to be empty when this test starts.
    EXPECT_EQ(files, 2u); // doc.docx and sub
    fs::remove_all(dir);
}

// The search works on the stored text, references still escaped, and within one element at a time.
// "Hello" split over two elements is therefore not found, and "a & b" misses "a &amp; b", which
// its escaped spelling does match. Tags that merely begin with the same letters, such as w:tbl and
// w:tc, are not taken for w:t.
TEST(InPlaceText, RunTextReplacement) {
    struct Case {
        std::string_view text, find, replace, want;
        uint64_t count;
    };
    // Matches run from left to right without overlap, so "aaa" with "aa" gives "ba" and a count of
    // 1. An empty search matches at each position between characters and at both ends: three times
    // in "ab" and once in the empty element, 4 together. Replacing "x" by itself still counts 3.
    // In the replacement, &amp; and &#65; stay as they are, but &nbsp; has its ampersand escaped
    // because XML does not predefine that name.
    const Case cases[] = {
        {"<w:t>Hello World</w:t>", "Hello", "Hi", "<w:t>Hi World</w:t>", 1},
        {R"(<w:t xml:space="preserve"> a </w:t>)", "a", "b",
         R"(<w:t xml:space="preserve"> b </w:t>)", 1},
        {"<w:t>Hel</w:t><w:t>lo</w:t>", "Hello", "x", "<w:t>Hel</w:t><w:t>lo</w:t>", 0},
        {"<w:t>a &amp; b</w:t>", "a & b", "x", "<w:t>a &amp; b</w:t>", 0},
        {"<w:t>a &amp; b</w:t>", "a &amp; b", "x", "<w:t>x</w:t>", 1},
        {"<w:t/><w:tbl><w:tr><w:tc><w:t>x</w:t></w:tc></w:tr></w:tbl>", "t", "T",
         "<w:t/><w:tbl><w:tr><w:tc><w:t>x</w:t></w:tc></w:tr></w:tbl>", 0},
        {"<w:tbl><w:tc><w:t>w:tc</w:t></w:tc></w:tbl>", "tc", "TC",
         "<w:tbl><w:tc><w:t>w:TC</w:t></w:tc></w:tbl>", 1},
        {"<w:t>aaaa</w:t>", "aa", "b", "<w:t>bb</w:t>", 2},
        {"<w:t>aaa</w:t>", "aa", "b", "<w:t>ba</w:t>", 1},
        {"<w:t>xx</w:t><w:t>x</w:t>", "x", "x", "<w:t>xx</w:t><w:t>x</w:t>", 3},
        {"<w:t>ab</w:t><w:t></w:t>", "", "-", "<w:t>-a-b-</w:t><w:t>-</w:t>", 4},
        // The replacement cannot break the part's XML; references it holds are kept.
        {"<w:t>name</w:t>", "name", "Tom & <Jerry>", "<w:t>Tom &amp; &lt;Jerry&gt;</w:t>", 1},
        // A ">" put in after "]]" of the stored text would end a CDATA-like sequence.
        {"<w:t>x]]Y</w:t>", "Y", ">", "<w:t>x]]&gt;</w:t>", 1},
        {"<w:t>name</w:t>", "name", "a &amp; b &#65; &nbsp; ]]>",
         "<w:t>a &amp; b &#65; &amp;nbsp; ]]&gt;</w:t>", 1},
        {"<w:t>unclosed", "u", "x", "<w:t>unclosed", 0},
    };
    for (const auto& c : cases) {
        // The second argument is the full element name with its prefix. The count adds up the
        // matches of the whole text, not of one element.
        auto [out, count] = replace_run_text(c.text, "w:t", c.find, c.replace);
        EXPECT_EQ(out, c.want) << c.text << " / " << c.find;
        EXPECT_EQ(count, c.count) << c.text << " / " << c.find;
    }
}

TEST(InPlaceText, DocxAndPptxEditors) {
    auto d = docx::DocxEditor::open_from_bytes(
        docx_bytes("<w:p><w:r><w:t>one two one</w:t></w:r></w:p>"));
    ASSERT_TRUE(d);
    const std::string before = document_text(*d);
    // A search without a match is no error: it returns zero and leaves the part byte for byte as
    // it was.
    EXPECT_EQ(d->replace_text("zzz", "y"), 0u);
    EXPECT_EQ(document_text(*d), before);
    EXPECT_EQ(d->replace_text("one", "1"), 2u);
    EXPECT_NE(document_text(*d).find("<w:t>1 two 1</w:t>"), std::string::npos);

    auto slide = [](std::string_view t) {
        return "<p:sld><a:t>" + std::string(t) + "</a:t></p:sld>";
    };
    // Slide 3 is left out on purpose. Slides are visited by number from 1 up to the first gap, so
    // slides 1 and 2 give 1 + 2 = 3 replacements and slide 4 keeps its text.
    auto pptx = ZipBuilder()
                    .add("[Content_Types].xml", "<Types/>")
                    .add("ppt/slides/slide1.xml", slide("cat"))
                    .add("ppt/slides/slide2.xml", slide("cat cat"))
                    .add("ppt/slides/slide4.xml", slide("cat"))
                    .build();
    auto p = pptx::PptxEditor::open_from_bytes(pptx);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->replace_text("cat", "dog"), 3u);
    EXPECT_EQ(text_of(*p->package.get_part(pn("/ppt/slides/slide4.xml"))), slide("cat"));
    EXPECT_EQ(text_of(*p->package.get_part(pn("/ppt/slides/slide2.xml"))), slide("dog dog"));

    // Without slide 1 the walk ends before it begins, and the result is zero rather than an error.
    auto no_first = ZipBuilder()
                        .add("[Content_Types].xml", "<Types/>")
                        .add("ppt/slides/slide2.xml", slide("cat"))
                        .build();
    EXPECT_EQ(pptx::PptxEditor::open_from_bytes(no_first)->replace_text("cat", "dog"), 0u);
    // A PPTX opened as DOCX has no "/word/document.xml".
    auto as_docx = docx::DocxEditor::open_from_bytes(pptx);
    EXPECT_EQ(as_docx->replace_text("cat", "dog"), 0u);

    EditableDocument xlsx{
        xlsx::XlsxEditor(*EditablePackage::open_from_bytes(xlsx_bytes("<sheetData/>")))};
    // Replacing text in an XLSX does nothing and returns zero, whereas setting a cell in a DOCX,
    // below, is refused with an error.
    EXPECT_EQ(xlsx.replace_text("a", "b"), 0u);
    // The editor is moved into the document, so d must not be used after this.
    EditableDocument docx_doc{std::move(*d)};
    auto refused = docx_doc.set_cell(0, "A1", xlsx::EditCellValue::number(1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), OfficeError::Kind::UnsupportedFormat);
    EXPECT_EQ(refused.error().message(), "unsupported format: set_cell is only supported for XLSX");
}

// Replacement texts that no XML 1.0 part can hold are refused with the character named, and
// the part stays as it was.
TEST(InPlaceText, ReplacementsXmlCannotHoldAreRefused) {
    const std::string body = "<w:p><w:r><w:t>name</w:t></w:r></w:p>";
    struct Case {
        std::string replace;
        std::string message;
    };
    // The explicit length in the second case keeps the NUL, where a plain C string would end
    // before it. EF BF BE and EF BF BF are the UTF-8 bytes of U+FFFE and U+FFFF: well formed, but
    // outside what XML allows. The last case is broken UTF-8, with a lead byte at index 4, after
    // the four bytes of "bad ", and nothing following it.
    const Case cases[] = {
        {"a\x01z", "XML error: the replacement text holds U+0001, which XML 1.0 cannot hold"},
        {std::string("nul\0", 4),
         "XML error: the replacement text holds U+0000, which XML 1.0 cannot hold"},
        {"esc\x1b[31m", "XML error: the replacement text holds U+001B, which XML 1.0 cannot hold"},
        {"\xEF\xBF\xBE", "XML error: the replacement text holds U+FFFE, which XML 1.0 cannot hold"},
        {"\xEF\xBF\xBF", "XML error: the replacement text holds U+FFFF, which XML 1.0 cannot hold"},
        {"bad \xC3", "UTF-8 error: incomplete utf-8 byte sequence from index 4"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh editor, as the previous one was moved away at the end of its
        // round.
        auto d = docx::DocxEditor::open_from_bytes(docx_bytes(body));
        ASSERT_TRUE(d);
        const std::string before = document_text(*d);
        auto r = d->replace_text("name", c.replace);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
        // The search text does occur in the part, so an unchanged part shows that the replacement
        // was checked before anything was written.
        EXPECT_EQ(document_text(*d), before);

        auto p = pptx::PptxEditor::open_from_bytes(
            ZipBuilder()
                .add("[Content_Types].xml", "<Types/>")
                .add("ppt/slides/slide1.xml", "<p:sld><a:t>name</a:t></p:sld>")
                .build());
        auto pr = p->replace_text("name", c.replace);
        ASSERT_FALSE(pr);
        EXPECT_EQ(pr.error().message(), c.message);

        // The wrapper has to pass the editor's error on with the same message. The move comes last
        // because the lines above still read from d.
        EditableDocument doc{std::move(*d)};
        auto dr = doc.replace_text("name", c.replace);
        ASSERT_FALSE(dr);
        EXPECT_EQ(dr.error().message(), c.message);
    }
    // Tab, line feed, carriage return and the rest of Unicode are fine.
    auto d = docx::DocxEditor::open_from_bytes(docx_bytes(body));
    // C2 85 is U+0085, a control character that XML 1.0 does permit, and F0 9F 98 80 is U+1F600,
    // beyond the 16-bit range.
    EXPECT_EQ(d->replace_text("name", "a\tb\nc\rd \xC3\xA9 \xF0\x9F\x98\x80 \xC2\x85"), 1u);
}

// Saving through a symbolic link writes the file it points to and leaves the link in place.
TEST(EditablePackage, SaveThroughSymbolicLinkWritesTheTarget) {
    const fs::path dir = temp_dir() / "symlinks";
    // Creating a link fails if the name is taken, so remains of an earlier run under the same
    // process id are cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir / "real");
    const fs::path target = dir / "real" / "doc.docx";
    const auto original = docx_bytes("<w:p><w:r><w:t>Hello World</w:t></w:r></w:p>");
    std::ofstream(target, std::ios::binary)
        .write(reinterpret_cast<const char*>(original.data()),
               static_cast<std::streamsize>(original.size()));
    // A relative link target counts from the directory that holds the link, not from the current
    // directory of the process.
    fs::create_symlink("real/doc.docx", dir / "link.docx");    // relative
    fs::create_symlink(dir / "link.docx", dir / "link2.docx"); // a chain
    // The file pointed to does not exist yet but its directory does, so saving through this link
    // can create it.
    fs::create_symlink(dir / "real" / "new.docx", dir / "dangling.docx");

    // Each round searches for what the round before wrote: "World" becomes "link.docx", and that
    // becomes "link2.docx". The second round can find its text just if the first reached the real
    // file.
    std::string previous = "World";
    for (const char* name : {"link.docx", "link2.docx"}) {
        auto ed = docx::DocxEditor::open(dir / name);
        ASSERT_TRUE(ed);
        ASSERT_EQ(ed->replace_text(previous, name), 1u);
        previous = name;
        ASSERT_TRUE(ed->save(dir / name));
        // Moving a finished file over the link's own path would replace the link by a regular
        // file, and this check would fail.
        EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
        auto again = docx::DocxEditor::open(target);
        ASSERT_TRUE(again);
        EXPECT_NE(document_text(*again).find(std::string("Hello ") + name), std::string::npos);
    }
    // The second round went through this link on its way to the target, so the link in the middle
    // of a chain has to survive as well.
    EXPECT_TRUE(fs::is_symlink(dir / "link.docx"));
    auto ed = docx::DocxEditor::open(target);
    ASSERT_TRUE(ed->save(dir / "dangling.docx"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.docx"));
    EXPECT_TRUE(fs::is_regular_file(dir / "real" / "new.docx"));

    // A loop of links fails instead of spinning.
    fs::create_symlink("loop-b", dir / "loop-a");
    // Each of the two links names the other, so following them never reaches a file.
    fs::create_symlink("loop-a", dir / "loop-b");
    auto loop = ed->save(dir / "loop-a");
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().core()->kind(), CoreError::Kind::Io);
    fs::remove_all(dir);
}

TEST(InPlaceCells, NumbersAndElements) {
    // Numbers are written in plain decimal notation without an exponent, so 1e21 becomes a 1 with
    // 21 zeros and 1.5e-7 becomes 0.00000015. The digits are no more than needed, as 0.1 shows,
    // and negative zero keeps its sign.
    const std::pair<double, std::string> numbers[] = {
        {0.1, "0.1"},           {3, "3"},     {-2.5, "-2.5"}, {1e21, "1" + std::string(21, '0')},
        {1.5e-7, "0.00000015"}, {-0.0, "-0"}, {0, "0"},       {123456789.125, "123456789.125"},
    };
    for (const auto& [v, want] : numbers) EXPECT_EQ(xlsx::format_cell_number(v), want);
    using xlsx::EditCellValue;
    EXPECT_EQ(xlsx::cell_element("C2", EditCellValue::boolean(false)),
              R"(<c r="C2" t="b"><v>0</v></c>)");
    EXPECT_EQ(xlsx::cell_element("B2", EditCellValue::empty()), R"(<c r="B2"/>)");
    EXPECT_EQ(xlsx::cell_element("A1", EditCellValue::text(R"(a<b & "c")")),
              R"(<c r="A1" t="inlineStr"><is><t>a&lt;b &amp; &quot;c&quot;</t></is></c>)");
    // A cell has no numeric form for NaN, so it becomes an error cell of type "e" holding #NUM!.
    EXPECT_EQ(xlsx::cell_element("A1", EditCellValue::number(std::nan(""))),
              R"(<c r="A1" t="e"><v>#NUM!</v></c>)");
    // The reference is escaped rather than checked here, so a quote or bracket in it cannot end
    // the attribute or open an element.
    EXPECT_EQ(xlsx::cell_element(R"(A"><x/>1)", EditCellValue::empty()),
              R"(<c r="A&quot;&gt;&lt;x/&gt;1"/>)");
}

TEST(InPlaceCells, Splicing) {
    using xlsx::EditCellValue;
    struct Case {
        std::string_view sheet, ref;
        EditCellValue value;
        std::string_view want;
    };
    // An existing cell is replaced whole, so A1 loses its s="3". References match in full, so A1
    // does not hit A10, and "a2" finds row 2 but is written as given. A new cell goes to the end
    // of its row and a new row to the end of sheetData, as D5 after F5 and row 9 after row 12
    // show. A self-closed row is opened up and keeps its attributes.
    const Case cases[] = {
        {R"(<sheetData><row r="1"><c r="A1" s="3"><v>1</v></c></row></sheetData>)", "A1",
         EditCellValue::number(42),
         R"(<sheetData><row r="1"><c r="A1"><v>42</v></c></row></sheetData>)"},
        {R"(<row r="1"><c r="A1"/><c r="B1"><v>2</v></c></row>)", "A1", EditCellValue::text("x"),
         R"(<row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c><c r="B1"><v>2</v></c></row>)"},
        {R"(<row r="1"><c r="A10"><v>1</v></c></row><row r="2"></row>)", "a2",
         EditCellValue::empty(),
         R"(<row r="1"><c r="A10"><v>1</v></c></row><row r="2"><c r="a2"/></row>)"},
        {R"(<row r="1"><c r="A10"><v>1</v></c></row>)", "A1", EditCellValue::empty(),
         R"(<row r="1"><c r="A10"><v>1</v></c><c r="A1"/></row>)"},
        {R"(<row r="5"><c r="A5"/><c r="F5"/></row>)", "D5", EditCellValue::boolean(true),
         R"(<row r="5"><c r="A5"/><c r="F5"/><c r="D5" t="b"><v>1</v></c></row>)"},
        {R"(<sheetData><row r="12"></row></sheetData>)", "B9", EditCellValue::number(1),
         R"(<sheetData><row r="12"></row><row r="9"><c r="B9"><v>1</v></c></row></sheetData>)"},
        {R"(<sheetData><row r="5" spans="1:2"/></sheetData>)", "B5", EditCellValue::number(1),
         R"(<sheetData><row r="5" spans="1:2"><c r="B5"><v>1</v></c></row></sheetData>)"},
        {"<sheetData/>", "A1", EditCellValue::number(1), "<sheetData/>"},
        {"<sheetData></sheetData>", "7", EditCellValue::number(1), "<sheetData></sheetData>"},
        {"<sheetData></sheetData>", "AB", EditCellValue::number(1), "<sheetData></sheetData>"},
        {"<sheetData></sheetData>", "A1B", EditCellValue::number(1), "<sheetData></sheetData>"},
        {"<sheetData></sheetData>", "A99999999999", EditCellValue::number(1),
         "<sheetData></sheetData>"},
    };
    // A sheet that cannot be edited comes back unchanged, without an error: a self-closed
    // sheetData, or a reference without letters, without digits, with letters after the digits or
    // with too large a row number.
    for (const auto& c : cases)
        EXPECT_EQ(xlsx::set_cell_in_sheet(c.sheet, c.ref, c.value), c.want) << c.sheet;
}

TEST(InPlaceCells, EditorMissingSheetAndOtherPartsUntouched) {
    auto x = xlsx::XlsxEditor::open_from_bytes(xlsx_bytes("<sheetData></sheetData>"));
    ASSERT_TRUE(x);
    // A copy of the bytes, not a reference, so it still holds the old content when compared after
    // the edit.
    const auto workbook = *x->package.get_part(pn("/xl/workbook.xml"));
    // Sheets are counted from 0, so index 4 asks for sheet5.xml, which the package does not have.
    auto missing = x->set_cell(4, "A1", xlsx::EditCellValue::number(1));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "missing required part: /xl/worksheets/sheet5.xml");
    ASSERT_TRUE(x->set_cell(0, "B2", xlsx::EditCellValue::text("hi")));
    EXPECT_EQ(*x->package.get_part(pn("/xl/workbook.xml")), workbook);
    EXPECT_NE(
        text_of(*x->package.get_part(pn("/xl/worksheets/sheet1.xml")))
            .find(R"(<row r="2"><c r="B2" t="inlineStr"><is><t>hi</t></is></c></row></sheetData>)"),
        std::string::npos);
}

// What we write is read by independent tools: unzip, openpyxl and python-docx.
TEST(InPlaceEditing, IndependentReadersAcceptSavedPackages) {
    // Without unzip the whole test is skipped, the two Python checks included.
    if (run("unzip -v") != 0) GTEST_SKIP() << "unzip not installed";
    const fs::path dir = temp_dir();
    auto x = xlsx::XlsxEditor::open_from_bytes(xlsx_bytes(
        R"(<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>old</t></is></c></row></sheetData>)"));
    ASSERT_TRUE(x->set_cell(0, "A1", xlsx::EditCellValue::text("Tom & <Jerry>")));
    // Row 3 does not exist yet and is created by this call; the next one then adds C3 to that same
    // row.
    ASSERT_TRUE(x->set_cell(0, "B3", xlsx::EditCellValue::number(2.5)));
    ASSERT_TRUE(x->set_cell(0, "C3", xlsx::EditCellValue::boolean(true)));
    ASSERT_TRUE(x->save(dir / "book.xlsx"));
    auto d = docx::DocxEditor::open_from_bytes(
        docx_bytes("<w:p><w:r><w:t>Hello name</w:t></w:r></w:p>"));
    EXPECT_EQ(d->replace_text("name", "R&D <team>"), 1u);
    ASSERT_TRUE(d->save(dir / "doc.docx"));

    // The -t option reads each entry and checks it against its stored checksum without extracting
    // anything to disk.
    EXPECT_EQ(run("unzip -tq " + (dir / "book.xlsx").string()), 0);
    EXPECT_EQ(run("unzip -tq " + (dir / "doc.docx").string()), 0);
    // Each library is optional. If it is not installed its check is left out, and the test can
    // still pass.
    if (have_python_module("openpyxl")) {
        // A failed assert ends the script with a nonzero status, which is what run reports.
        // Comparing C3 by "is True" tells a boolean cell from a number 1, which "==" would accept
        // too.
        const std::string script = "import openpyxl,sys\n"
                                   "ws=openpyxl.load_workbook(sys.argv[1]).active\n"
                                   "assert ws['A1'].value=='Tom & <Jerry>', ws['A1'].value\n"
                                   "assert ws['B3'].value==2.5, ws['B3'].value\n"
                                   "assert ws['C3'].value is True, ws['C3'].value\n";
        std::ofstream(dir / "check_xlsx.py") << script;
        EXPECT_EQ(run("/usr/bin/python3 " + (dir / "check_xlsx.py").string() + " " +
                      (dir / "book.xlsx").string()),
                  0);
    }
    if (have_python_module("docx")) {
        const std::string script = "import docx,sys\n"
                                   "t=docx.Document(sys.argv[1]).paragraphs[0].text\n"
                                   "assert t=='Hello R&D <team>', t\n";
        // The script is complete on disk before it is run, because the temporary stream closes at
        // the end of this statement.
        std::ofstream(dir / "check_docx.py") << script;
        EXPECT_EQ(run("/usr/bin/python3 " + (dir / "check_docx.py").string() + " " +
                      (dir / "doc.docx").string()),
                  0);
    }
    fs::remove_all(dir);
}
