// DocxWriter as a whole: the model's operations, the parts of a written package with their
// names, content types and relationship ids, the obfuscated fonts and the DOCX reader reading
// what the writer wrote.
#include <gtest/gtest.h>

#include <map>

#include "core/content_types.hpp"
#include "core/relationships.hpp"
#include "core/zip.hpp"
#include "docx/document.hpp"
#include "docx/font_obfuscation.hpp"
#include "docx/text_output.hpp"
#include "docx/write_model.hpp"
#include "docx/write_parts.hpp"
#include "support/tools.hpp"
#include "write_fixture.hpp"

using namespace docx_write_test;

namespace {

// Prefix shared by the officeDocument relationship types. expect_rels puts it before the short
// names in the tests, so "styles" is compared as this address followed by "styles".
constexpr std::string_view kRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// A written package's entries by name, in archive order.
struct Package {
    // Kept beside the map because the map sorts by name and would lose the archive order that some
    // tests compare.
    std::vector<std::string> order;
    std::map<std::string, std::string> parts;

    // A missing entry records a failure and yields a static empty string, so the reference stays
    // valid and the test goes on; an ASSERT cannot be used here because the function returns a
    // value. The reference to a found entry lives only as long as the Package, so callers that use
    // a temporary Package copy the text.
    const std::string& at(const std::string& name) const {
        static const std::string none;
        auto it = parts.find(name);
        EXPECT_NE(it, parts.end()) << name;
        return it == parts.end() ? none : it->second;
    }
    // Gives the relationships in the order in which the part lists them, which expect_rels relies
    // on. Text that does not parse fails the test and gives an empty list.
    std::vector<core::Relationship> rels(const std::string& name) const {
        auto r = core::Relationships::parse(at(name));
        EXPECT_TRUE(r.has_value());
        return r ? r->entries() : std::vector<core::Relationship>{};
    }
    // Consults the overrides alone, so a match proves that the part has an entry of its own and is
    // not merely covered by a default for its extension. The name takes a leading slash, as in
    // "/word/styles.xml", unlike the archive names given to at(). No override gives an empty
    // string.
    std::string content_type(const std::string& part) const {
        auto ct = core::ContentTypes::parse(at("[Content_Types].xml"));
        EXPECT_TRUE(ct.has_value());
        auto name = core::PartName::create(part);
        auto it = ct->overrides.find(*name);
        return it == ct->overrides.end() ? "" : it->second;
    }
};

// Each call starts a fresh OpcWriter, since write_package consumes the one it is given, while the
// model is const and can be written again. A failed write is reported with its message and returns
// no bytes, which unpack then reports as well.
std::vector<uint8_t> write(const DocxWriter& w) {
    auto opc = core::OpcWriter::create();
    EXPECT_TRUE(opc.has_value());
    auto bytes = w.write_package(std::move(*opc));
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().message());
    return bytes ? std::move(*bytes) : std::vector<uint8_t>{};
}

// Returns an empty Package when the archive cannot be opened, so later lookups fail one by one
// without a crash. An entry that cannot be read keeps its place in the order, with empty text.
Package unpack(std::vector<uint8_t> bytes) {
    Package p;
    auto zip = core::ZipArchive::from_bytes(std::move(bytes));
    EXPECT_TRUE(zip.has_value());
    if (!zip) return p;
    for (size_t i = 0; i < zip->size(); ++i) {
        const std::string name = zip->entry(i).name;
        auto data = zip->read(i, name);
        EXPECT_TRUE(data.has_value()) << name;
        p.order.push_back(name);
        p.parts[name] = data ? as_text(*data) : "";
    }
    return p;
}

// The type is either a short name to be completed with kRel or a full address beginning with
// "http", which is needed for types outside the officeDocument family such as core properties.
struct RelWant {
    std::string id, type, target;
};

// Compares position by position, so the order of the relationships is checked together with their
// ids. The ASSERT on the size keeps the loop within both lists, but it leaves only this helper;
// the calling test carries on.
void expect_rels(const std::vector<core::Relationship>& got, const std::vector<RelWant>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id) << i;
        EXPECT_EQ(got[i].rel_type,
                  std::string(want[i].type.starts_with("http") ? "" : kRel) + want[i].type)
            << i;
        EXPECT_EQ(got[i].target, want[i].target) << i;
        EXPECT_EQ(got[i].target_mode, core::TargetMode::Internal);
    }
}

// The first font given under a name wins: the second "Arial" is dropped and the data stays {1}.
// Names are compared with case, so "arial" becomes a second entry.
TEST(DocxWriterModel, AddEmbeddedFontAndHasShapes) {
    DocxWriter w;
    EXPECT_EQ(w.next_num_id, 3u);
    w = std::move(w).add_embedded_font("Arial", {1});
    w = std::move(w).add_embedded_font("Arial", {2});
    w = std::move(w).add_embedded_font("arial", {3});
    ASSERT_EQ(w.embedded_fonts.size(), 2u);
    EXPECT_EQ(w.embedded_fonts[0].data, std::vector<uint8_t>{1});
    EXPECT_EQ(w.embedded_fonts[1].name, "arial");

    // has_shapes looks at the top-level blocks alone. The boxes in a table cell and in a list item
    // leave it false, and it turns true once a box stands directly in w.blocks.
    EXPECT_FALSE(w.has_shapes());
    DocxTableSpec t;
    t.rows.emplace_back();
    t.rows[0].cells.emplace_back();
    t.rows[0].cells[0].blocks.push_back(make_block(DocxTextBox{}));
    DocxList list;
    list.items.push_back({make_block(DocxTextBox{})});
    DocxTextBox outer;
    outer.content.push_back(make_block(DocxTextBox{}));
    w.blocks = {make_block(t), make_block(list)};
    EXPECT_FALSE(w.has_shapes());
    w.blocks.push_back(make_block(outer));
    EXPECT_TRUE(w.has_shapes());
}

// The smallest package: five entries, with the relationship parts and the content types after the
// parts they describe. With no notes, headers or section breaks the body gets no closing w:sectPr,
// and it is still written as an opening and a closing tag on separate lines.
TEST(DocxWritePackage, EmptyWriter) {
    const Package p = unpack(write(DocxWriter{}));
    EXPECT_EQ(p.order, (std::vector<std::string>{"word/document.xml", "word/styles.xml",
                                                 "word/_rels/document.xml.rels", "_rels/.rels",
                                                 "[Content_Types].xml"}));
    EXPECT_EQ(
        p.at("word/document.xml"),
        lines(
            {kDeclaration,
             R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)",
             "  <w:body>", "  </w:body>", "</w:document>"}));
    EXPECT_EQ(p.at("word/styles.xml"), write_docx_styles_xml(false, false));
    expect_rels(p.rels("_rels/.rels"), {{"rId1", "officeDocument", "word/document.xml"}});
    expect_rels(p.rels("word/_rels/document.xml.rels"), {{"rId1", "styles", "styles.xml"}});
    EXPECT_EQ(p.content_type("/word/document.xml"),
              "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml");
    EXPECT_EQ(p.content_type("/word/styles.xml"),
              "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml");
}

// The data need not be a real image, because the tests expect the writer to store the bytes as
// they are. 9525 EMU is one pixel at 96 dots per inch (914400 / 96).
DocxMediaItem picture(ImageFormat f, std::vector<uint8_t> data) {
    DocxMediaItem m;
    m.format = f;
    m.data = std::move(data);
    m.width_emu = 9525;
    m.height_emu = 9525;
    return m;
}

// Relationship ids of the document part run on from the styles: rId1 is the styles, then come the
// pictures in model order, then the font table. Every picture in the model is stored and gets an
// id, even the first one, which no block uses.
TEST(DocxWritePackage, PicturesAndFontRelationships) {
    DocxWriter w;
    w.images.push_back(picture(ImageFormat::Png, {'p'}));
    w.images.push_back(picture(ImageFormat::Jpeg, {'j'}));
    // The index counts from zero, so 1 is the JPEG. With rId1 taken by the styles, picture n has
    // rId(n + 2), here rId3.
    w.blocks.push_back(make_block(DocxImageBlock{1}));
    w = std::move(w).add_embedded_font("Times New Roman", std::vector<uint8_t>(40, 0xAA));
    const Package p = unpack(write(w));
    expect_rels(p.rels("word/_rels/document.xml.rels"), {{"rId1", "styles", "styles.xml"},
                                                         {"rId2", "image", "media/image1.png"},
                                                         {"rId3", "image", "media/image2.jpg"},
                                                         {"rId4", "fontTable", "fontTable.xml"}});
    // Font ids start again at rId1 because they belong to the font table part. In the part name
    // the number counts from 1 and spaces become underscores.
    expect_rels(p.rels("word/_rels/fontTable.xml.rels"),
                {{"rId1", "font", "fonts/font_1_Times_New_Roman.odttf"}});
    EXPECT_EQ(p.at("word/media/image1.png"), "p");
    EXPECT_EQ(p.content_type("/word/media/image1.png"), "image/png");
    EXPECT_EQ(p.content_type("/word/media/image2.jpg"), "image/jpeg");
    EXPECT_EQ(p.content_type("/word/fonts/font_1_Times_New_Roman.odttf"),
              "application/vnd.openxmlformats-officedocument.obfuscatedFont");
    EXPECT_EQ(p.content_type("/word/fontTable.xml"),
              "application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml");
    // The document names its second picture through rId3; both pictures declare the drawing
    // namespaces.
    EXPECT_NE(p.at("word/document.xml").find(R"(<a:blip r:embed="rId3"/>)"), std::string::npos);
    EXPECT_NE(p.at("word/document.xml").find(" xmlns:pic="), std::string::npos);
    // Parts in the order they were added.
    const std::vector<std::string> first = {
        "word/media/image1.png", "word/media/image2.jpg", "word/fonts/font_1_Times_New_Roman.odttf",
        "word/fontTable.xml",    "word/document.xml",     "word/styles.xml"};
    // Compares just the first six entries; the relationship parts and the content types that
    // follow are left out.
    EXPECT_EQ(std::vector<std::string>(p.order.begin(), p.order.begin() + 6), first);
}

TEST(DocxWritePackage, FontsAreObfuscatedWithTheKeyTheFontTableGives) {
    std::vector<uint8_t> font(100);
    // The product is cut to eight bits, so i = 37 gives 259 - 256 = 3. Neighbouring bytes differ,
    // which makes a shifted or skipped byte show up in the comparison below.
    for (size_t i = 0; i < font.size(); ++i) font[i] = static_cast<uint8_t>(i * 7);
    std::string long_name(60, 'x');
    DocxWriter w = std::move(DocxWriter{}).add_embedded_font("Kiln Sans", font);
    w = std::move(w).add_embedded_font(long_name, {1, 2, 3});
    const Package p = unpack(write(w));
    const std::string& table = p.at("word/fontTable.xml");
    const size_t at = table.find("w:fontKey=\"");
    ASSERT_NE(at, std::string::npos);
    // The searched text w:fontKey=" is 11 characters long, and a key takes 38: 32 hex digits, 4
    // hyphens and 2 braces. The first match belongs to the first font, whose stored part is
    // decoded with it.
    const std::string key_text = table.substr(at + 11, 38);
    const auto key = parse_font_key(key_text);
    ASSERT_TRUE(key.has_value()) << key_text;
    const std::string& stored = p.at("word/fonts/font_1_Kiln_Sans.odttf");
    ASSERT_EQ(stored.size(), font.size());
    for (size_t i = 0; i < font.size(); ++i) {
        // The 16-byte key is applied twice over the first 32 bytes: byte 17 is combined with key
        // byte 1, while byte 32 and the rest are stored unchanged.
        const uint8_t want = i < 32 ? font[i] ^ (*key)[i % 16] : font[i];
        EXPECT_EQ(static_cast<uint8_t>(stored[i]), want) << i;
    }
    EXPECT_NE(table.find(R"(<w:font w:name="Kiln Sans">)"), std::string::npos);
    // Only the first 40 characters of a long name go into the part name; a short program is
    // obfuscated as far as it goes.
    EXPECT_EQ(p.at("word/fonts/font_2_" + std::string(40, 'x') + ".odttf").size(), 3u);
    // The same model gives the same bytes.
    EXPECT_EQ(write(w), write(w));

    // The DOCX reader reads the fonts back as they were given.
    auto doc = DocxDocument::from_reader(write(w));
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    ASSERT_EQ(doc->embedded_fonts.size(), 2u);
    // The name comes back from the part name, font_1_Kiln_Sans.odttf without its prefix and
    // extension, so the underscore stays and the "Kiln Sans" of the font table is not restored.
    EXPECT_EQ(doc->embedded_fonts[0].name, "Kiln_Sans");
    EXPECT_EQ(doc->embedded_fonts[0].data, font);
    EXPECT_EQ(doc->embedded_fonts[1].data, (std::vector<uint8_t>{1, 2, 3}));
}

// The text form and the key bytes run in opposite directions: the last digit pair, FF, becomes
// byte 0 and the first pair, 00, becomes byte 15. Braces are optional and the digits may be in
// either case.
TEST(DocxWritePackage, FontKeys) {
    const auto key = parse_font_key("{00112233-4455-6677-8899-AABBCCDDEEFF}");
    ASSERT_TRUE(key.has_value());
    const FontKey want = {0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88,
                          0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00};
    EXPECT_EQ(*key, want);
    EXPECT_EQ(parse_font_key("00112233-4455-6677-8899-aabbccddeeff"), key);
    // In turn: an empty text, one digit too few, missing hyphens, a character that is not a hex
    // digit, and the wrong kind of bracket.
    for (const char* bad :
         {"", "{00112233-4455-6677-8899-AABBCCDDEEF}", "{00112233445566778899AABBCCDDEEFF}",
          "{0011223G-4455-6677-8899-AABBCCDDEEFF}", "(00112233-4455-6677-8899-AABBCCDDEEFF)"})
        EXPECT_FALSE(parse_font_key(bad).has_value()) << bad;
    // The generated key depends on the font's name as well as its data, so the same program under
    // two names gets two keys.
    const std::string made = make_font_key("A", std::vector<uint8_t>{1});
    EXPECT_TRUE(parse_font_key(made).has_value()) << made;
    EXPECT_NE(made, make_font_key("B", std::vector<uint8_t>{1}));
    // Over zeros the XOR leaves the key itself visible. Byte 16 is key byte 0 again, FF; byte 31
    // is 00 because key byte 15 is 00, and byte 32 is 00 because the key no longer reaches it.
    std::vector<uint8_t> data(40, 0);
    xor_font_header(data, want);
    EXPECT_EQ(data[0], 0xFF);
    EXPECT_EQ(data[16], 0xFF);
    EXPECT_EQ(data[31], 0x00);
    EXPECT_EQ(data[32], 0x00);
}

// The package is built partly by hand: the OpcWriter receives a font table and two fonts before
// the model is written into it. The model has no fonts of its own, so the writer adds no second
// font table.
TEST(DocxWritePackage, ReaderTakesObfuscatedFontsOnlyWithAKey) {
    // A package from elsewhere: one keyed font, one .odttf whose key does not parse.
    std::vector<uint8_t> font = {'t', 'r', 'u', 'e', 1, 2, 3};
    const FontKey key = *parse_font_key("{0A0B0C0D-0000-0000-0000-000000000001}");
    std::vector<uint8_t> stored = font;
    // Reversed, the key begins with 01 followed by eleven zero bytes, so of these seven font bytes
    // only the first changes: 't' (0x74) is stored as 'u' (0x75). A reader that skipped the key
    // would therefore fail the last check.
    xor_font_header(stored, key);
    DocxWriter w;
    w.blocks.push_back(para("x"));
    auto opc = core::OpcWriter::create();
    ASSERT_TRUE(opc.has_value());
    const std::string fonts =
        std::string(
            R"(<w:fonts xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )") +
        R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)" +
        R"(<w:font w:name="A"><w:embedBold r:id="rId1" w:fontKey="{0A0B0C0D-0000-0000-0000-000000000001}"/></w:font>)" +
        R"(<w:font w:name="B"><w:embedRegular r:id="rId2" w:fontKey="nonsense"/></w:font></w:fonts>)";
    opc->add_part_relationship("/word/document.xml", std::string(kRel) + "fontTable",
                               "fontTable.xml");
    // The order of these two calls matters: ids are handed out in turn, and the font table above
    // names a.odttf as rId1 and b.odttf as rId2.
    opc->add_part_relationship("/word/fontTable.xml", std::string(kRel) + "font", "fonts/a.odttf");
    opc->add_part_relationship("/word/fontTable.xml", std::string(kRel) + "font", "fonts/b.odttf");
    ASSERT_TRUE(
        opc->add_part(*core::PartName::create("/word/fontTable.xml"), "application/xml", fonts));
    ASSERT_TRUE(opc->add_part(*core::PartName::create("/word/fonts/a.odttf"), "font",
                              std::vector<uint8_t>(stored)));
    ASSERT_TRUE(opc->add_part(*core::PartName::create("/word/fonts/b.odttf"), "font",
                              std::string_view("b")));
    auto bytes = w.write_package(std::move(*opc));
    ASSERT_TRUE(bytes.has_value());
    auto doc = DocxDocument::from_reader(std::move(*bytes));
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    // A key that does not parse costs only its own font: b.odttf is left out and the document
    // still opens. The name that remains is "a" from the part name, not the "A" of the font table.
    ASSERT_EQ(doc->embedded_fonts.size(), 1u);
    EXPECT_EQ(doc->embedded_fonts[0].name, "a");
    EXPECT_EQ(doc->embedded_fonts[0].data, font);
}

// The part number is the place in headers_footers whatever the kind, so the footer in second place
// is footer2.xml and there is no footer1.xml. The relationship id is one higher, because rId1 is
// the styles. A footer without blocks is still written and referenced.
TEST(DocxWritePackage, HeadersFootersShareOneCounter) {
    DocxWriter w;
    w.headers_footers = {{HeaderFooterKind::DefaultHeader, {para("h")}, std::nullopt},
                         {HeaderFooterKind::DefaultFooter, {}, std::nullopt},
                         {HeaderFooterKind::FirstHeader, {para("first")}, std::nullopt}};
    const Package p = unpack(write(w));
    expect_rels(p.rels("word/_rels/document.xml.rels"), {{"rId1", "styles", "styles.xml"},
                                                         {"rId2", "header", "header1.xml"},
                                                         {"rId3", "footer", "footer2.xml"},
                                                         {"rId4", "header", "header3.xml"}});
    EXPECT_EQ(p.content_type("/word/footer2.xml"),
              "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml");
    EXPECT_EQ(p.content_type("/word/header3.xml"),
              "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml");
    // No section break: a closing section with the references and nothing else.
    EXPECT_NE(p.at("word/document.xml")
                  .find(lines({"    <w:sectPr>",
                               R"(      <w:headerReference w:type="default" r:id="rId2"/>)",
                               R"(      <w:footerReference w:type="default" r:id="rId3"/>)",
                               R"(      <w:headerReference w:type="first" r:id="rId4"/>)",
                               "      <w:titlePg/>", "    </w:sectPr>"})),
              std::string::npos);
}

// Extra parts appear only when the model asks for them. The numbered paragraph sits first in a
// footer alone and later in a table cell too, so the search for numbering has to cover both
// headers and footers and nested blocks.
TEST(DocxWritePackage, NotesCorePropertiesAndNumbering) {
    DocxWriter w;
    w.endnotes.push_back(DocxNote{2, {para("end")}});
    w.core_properties = DocxCoreProperties{};
    w.core_properties->title = "T";
    DocxSimpleParagraph numbered;
    numbered.numbering = DocxParagraphNumbering{3, 0};
    w.headers_footers.push_back(
        {HeaderFooterKind::DefaultFooter, {make_block(numbered)}, std::nullopt});
    Package p = unpack(write(w));
    expect_rels(
        p.rels("_rels/.rels"),
        {{"rId1", "officeDocument", "word/document.xml"},
         {"rId2",
          "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
          "docProps/core.xml"}});
    EXPECT_EQ(p.content_type("/docProps/core.xml"),
              "application/vnd.openxmlformats-package.core-properties+xml");
    // The footer's numbered paragraph gets its numbering defined, as one in the body would.
    EXPECT_NE(p.at("word/numbering.xml").find("<w:num w:numId=\"3\">"), std::string::npos);
    EXPECT_EQ(p.parts.count("word/footnotes.xml"), 0u);
    EXPECT_NE(p.at("word/styles.xml").find("EndnoteReference"), std::string::npos);
    // Endnotes add nothing to the closing section but the footer's reference.
    EXPECT_EQ(p.at("word/document.xml").find("footnotePr"), std::string::npos);

    // A numbered paragraph in a table cell of the body asks for numbering, which comes last.
    DocxTableSpec t;
    t.rows.emplace_back();
    t.rows[0].cells.emplace_back();
    t.rows[0].cells[0].blocks.push_back(make_block(numbered));
    w.blocks.push_back(make_block(t));
    w.footnotes.push_back(DocxNote{1, {}});
    p = unpack(write(w));
    // The ids follow a fixed order of kinds, not the order in which the model was filled: the
    // footnote was added after the endnote, yet footnotes.xml comes first.
    expect_rels(p.rels("word/_rels/document.xml.rels"), {{"rId1", "styles", "styles.xml"},
                                                         {"rId2", "footer", "footer1.xml"},
                                                         {"rId3", "footnotes", "footnotes.xml"},
                                                         {"rId4", "endnotes", "endnotes.xml"},
                                                         {"rId5", "numbering", "numbering.xml"}});
    EXPECT_NE(p.at("word/document.xml")
                  .find(lines({R"(      <w:footerReference w:type="default" r:id="rId2"/>)",
                               "      <w:footnotePr/>", "    </w:sectPr>"})),
              std::string::npos);
    EXPECT_NE(p.at("word/styles.xml").find("ListParagraph"), std::string::npos);

    // A body whose only extra is an endnote gets an empty closing section.
    DocxWriter only;
    // The endnote alone brings out the closing section, which EmptyWriter does not get, and unlike
    // a footnote it puts no element inside.
    only.endnotes.push_back(DocxNote{1, {}});
    EXPECT_NE(unpack(write(only)).at("word/document.xml").find("<w:sectPr>\n    </w:sectPr>"),
              std::string::npos);
}

// A section break ends the section before it. The first two breaks therefore go into paragraphs,
// with w:sectPr indented by eight spaces, while the third, being the last block, becomes the
// section at the end of the body, indented by four.
TEST(DocxWritePackage, SectionsReferToTheirHeadersAndFooters) {
    DocxWriter w;
    PageSetup landscape;
    // 1440 twips make an inch, so the page is 11 by 8.5 inches. Width and height are given already
    // turned and are written as they stand, next to the orientation.
    landscape.width_twips = 15840;
    landscape.height_twips = 12240;
    landscape.landscape = true;
    const auto brk = [](std::optional<PageSetup> p, SectionBreakType t) {
        return make_block(DocxSectionBreak{p, std::nullopt, t});
    };
    w.blocks = {para("one"),   brk(std::nullopt, SectionBreakType::NextPage),
                para("two"),   brk(std::nullopt, SectionBreakType::Continuous),
                para("three"), brk(landscape, SectionBreakType::OddPage)};
    // Two parts for no section in particular: the first section refers to them (the later
    // ones show them through it) and so does the last, which closes the body.
    w.headers_footers = {{HeaderFooterKind::DefaultHeader, {para("a")}, std::nullopt},
                         {HeaderFooterKind::DefaultFooter, {para("b")}, std::nullopt}};
    std::string doc = unpack(write(w)).at("word/document.xml");
    const std::string refs =
        lines({R"(          <w:headerReference w:type="default" r:id="rId2"/>)",
               R"(          <w:footerReference w:type="default" r:id="rId3"/>)",
               R"(          <w:type w:val="nextPage"/>)"});
    EXPECT_NE(doc.find("<w:sectPr>\n" + refs), std::string::npos) << doc;
    // The full element is matched up to its closing tag, which proves that the middle section
    // carries no references of its own.
    EXPECT_NE(doc.find("<w:sectPr>\n          <w:type w:val=\"continuous\"/>\n        </w:sectPr>"),
              std::string::npos);
    EXPECT_NE(doc.find(lines({"    <w:sectPr>",
                              R"(      <w:headerReference w:type="default" r:id="rId2"/>)",
                              R"(      <w:footerReference w:type="default" r:id="rId3"/>)",
                              R"(      <w:type w:val="oddPage"/>)",
                              R"(      <w:pgSz w:w="15840" w:h="12240" w:orient="landscape"/>)"})),
              std::string::npos);

    // Parts of given sections go to those sections alone; a section past the last is the last.
    w.headers_footers = {{HeaderFooterKind::DefaultHeader, {para("s1")}, 1},
                         {HeaderFooterKind::FirstFooter, {para("s0")}, 0},
                         {HeaderFooterKind::EvenHeader, {para("s9")}, 9}};
    doc = unpack(write(w)).at("word/document.xml");
    EXPECT_NE(doc.find(lines({"        <w:sectPr>",
                              R"(          <w:footerReference w:type="first" r:id="rId3"/>)",
                              R"(          <w:type w:val="nextPage"/>)", "          <w:titlePg/>",
                              "        </w:sectPr>"})),
              std::string::npos)
        << doc;
    EXPECT_NE(doc.find(lines({"        <w:sectPr>",
                              R"(          <w:headerReference w:type="default" r:id="rId2"/>)",
                              R"(          <w:type w:val="continuous"/>)", "        </w:sectPr>"})),
              std::string::npos);
    EXPECT_NE(
        doc.find(lines({"    <w:sectPr>", R"(      <w:headerReference w:type="even" r:id="rId4"/>)",
                        R"(      <w:type w:val="oddPage"/>)"})),
        std::string::npos);
}

// Text boxes and pictures draw their ids from one sequence that runs through all parts. A counter
// restarted for each part would give the header, the notes and the body the same numbers.
TEST(DocxWritePackage, DrawingIdsAreUniqueAcrossTheDocument) {
    DocxWriter w;
    w.images.push_back(picture(ImageFormat::Png, {'p'}));
    DocxTextBox box;
    box.content.push_back(make_block(DocxImageBlock{0}));
    w.headers_footers.push_back({HeaderFooterKind::DefaultHeader, {make_block(box)}, std::nullopt});
    w.footnotes.push_back(DocxNote{1, {make_block(DocxImageBlock{0})}});
    w.endnotes.push_back(DocxNote{1, {make_block(box)}});
    w.blocks = {make_block(DocxImageBlock{0}), make_block(box)};
    const Package p = unpack(write(w));
    std::map<std::string, int> ids;
    for (const auto& [name, xml] : p.parts) {
        for (size_t at = xml.find("<wp:docPr id=\""); at != std::string::npos;
             at = xml.find("<wp:docPr id=\"", at + 1)) {
            // The searched text is 14 characters long, so the id begins there and runs to the next
            // quotation mark.
            const size_t start = at + 14;
            ++ids[xml.substr(start, xml.find('"', start) - start)];
        }
    }
    // Two in the header (a box and the picture in it), one in the footnotes, two in the endnotes
    // and three in the body make eight.
    EXPECT_EQ(ids.size(), 8u);
    for (const auto& [id, n] : ids) EXPECT_EQ(n, 1) << id;
    // The header and the notes name the picture through relationships of their own.
    expect_rels(p.rels("word/_rels/header1.xml.rels"), {{"rId1", "image", "media/image1.png"}});
    expect_rels(p.rels("word/_rels/footnotes.xml.rels"), {{"rId1", "image", "media/image1.png"}});
    EXPECT_NE(p.at("word/footnotes.xml").find(" xmlns:r="), std::string::npos);
}

TEST(DocxWritePackage, NestedDrawingsDeclareTheirNamespaces) {
    // A text box inside a table cell: not a shape of the top level, yet its elements need the
    // drawing and shape namespaces on the document element.
    DocxWriter w;
    DocxTableSpec t;
    t.rows.emplace_back();
    t.rows[0].cells.emplace_back();
    DocxTextBox box;
    box.content.push_back(para("boxed"));
    t.rows[0].cells[0].blocks.push_back(make_block(box));
    w.blocks.push_back(make_block(t));
    // Shows that the namespaces checked below cannot be decided by has_shapes, which does not see
    // into the cell.
    EXPECT_FALSE(w.has_shapes());
    const std::string doc = unpack(write(w)).at("word/document.xml");
    for (const char* ns : {" xmlns:wp=", " xmlns:a=", " xmlns:pic=", " xmlns:wps="})
        EXPECT_NE(doc.find(ns), std::string::npos) << ns;
}

TEST(DocxWritePackage, ReaderReadsWhatTheWriterWrote) {
    DocxWriter w;
    DocxFormattedParagraph h;
    h.style = "Heading2";
    h.runs.push_back(DocxTextRun::plain("Title"));
    w.blocks.push_back(make_block(h));
    // XML 1.0 does not allow the characters 01 and 02, so the part would not be well formed if
    // they were written. They have to be dropped without a substitute, leaving "ctl text" with its
    // single space.
    DocxTextRun dirty = DocxTextRun::plain(std::string("ctl\x01\x02 text"));
    DocxSimpleParagraph p;
    p.runs.push_back(dirty);
    w.blocks.push_back(make_block(p));
    DocxTextTable tt;
    tt.rows = {{"a", "b"}};
    w.blocks.push_back(make_block(tt));
    auto doc = DocxDocument::from_reader(write(w));
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    std::string text;
    append_blocks_text(doc->blocks, text);
    EXPECT_NE(text.find("Title"), std::string::npos);
    EXPECT_NE(text.find("ctl text"), std::string::npos);
    ASSERT_TRUE(doc->styles.has_value());
    // Heading levels count from zero here, so Heading2 is level 1.
    EXPECT_EQ(doc->styles->heading_level("Heading2"), std::optional<uint8_t>(1));
}

// Writing to a file and writing to memory must give the same bytes. The comparison uses two
// separate writes and so also needs the output to be repeatable.
TEST(DocxWritePackage, WritesToAFile) {
    kiln_test::TempDir dir;
    DocxWriter w;
    w.blocks.push_back(para("file"));
    auto opc = core::OpcWriter::create();
    ASSERT_TRUE(opc.has_value());
    const auto path = dir / "out.docx";
    ASSERT_TRUE(w.write_package_to_file(std::move(*opc), path).has_value());
    EXPECT_EQ(kiln_test::read_file(path), write(w));
}

} // namespace

// A document part of several megabytes leaves the writer in pieces: the package holds exactly
// the text written whole, whatever falls at a cut (a text longer than a piece, a table, runs
// with links and properties).
TEST(DocxWritePackage, ALargeDocumentPartIsTheTextWrittenWhole) {
    DocxWriter w;
    // One text of 1.5 million characters, with the characters that need escaping at its very end,
    // beyond the long plain stretch.
    w.blocks.push_back(para(std::string(1'500'000, 'L') + " & <end>"));
    DocxTableSpec table;
    for (int r = 0; r < 3000; ++r) {
        DocxRowSpec row;
        for (int c = 0; c < 3; ++c) {
            DocxCellSpec cell;
            cell.blocks.push_back(para("r" + std::to_string(r) + "c" + std::to_string(c)));
            row.cells.push_back(std::move(cell));
        }
        table.rows.push_back(std::move(row));
    }
    w.blocks.push_back(make_block(std::move(table)));
    for (int i = 0; i < 8000; ++i) {
        DocxFormattedParagraph p;
        DocxTextRun bold = DocxTextRun::plain("bold " + std::to_string(i));
        bold.bold = true;
        DocxTextRun link = DocxTextRun::plain(" link");
        link.hyperlink = "#anchor" + std::to_string(i % 7);
        // Three runs that are written differently: bold, a link, and a text whose leading and
        // trailing spaces must survive.
        p.runs = {bold, link, DocxTextRun::plain("  spaced  ")};
        w.blocks.push_back(make_block(std::move(p)));
    }
    uint32_t ids = 0;
    // These arguments describe a model without pictures, headers, notes or section breaks. If such
    // content is added to the model above, they have to change with it, or the texts differ for a
    // reason that has nothing to do with the pieces.
    const std::string whole = write_document_xml(w, {}, std::nullopt, false, false, ids);
    // Guards the test itself: with 4 MiB (4,194,304 bytes) or less, the part might no longer be
    // large enough to be cut.
    ASSERT_GT(whole.size(), size_t{4} << 20);
    const Package pkg = unpack(write(w));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, several megabytes
    // each, on a mismatch.
    EXPECT_TRUE(pkg.at("word/document.xml") == whole);
}
