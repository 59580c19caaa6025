// Reading whole packages: body, sections, related parts, headers and footers, fonts, images.
#include "docx/document.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "docx/table.hpp"
#include "docx/text_output.hpp"
#include "docx_fixture.hpp"
#include "support/tools.hpp"

using namespace office_kiln;
using namespace office_kiln::docx;
using docx_test::document_xml;
using docx_test::DocxPackage;
using docx_test::header_xml;
using docx_test::para;

namespace {

// A failed read is reported but does not stop the test, which goes on with an empty document, so a
// test should assert a size or use at() before it indexes.
DocxDocument read(const DocxPackage& pkg) {
    auto d = DocxDocument::from_reader(pkg.build());
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
    return d ? std::move(*d) : DocxDocument{};
}

std::string body_text(const DocxDocument& d) {
    std::string out;
    append_blocks_text(d.blocks, out);
    return out;
}

std::string sect(std::string_view inner) {
    return "<w:sectPr>" + std::string(inner) + "</w:sectPr>";
}

std::string para_with_section(std::string_view text, std::string_view section_inner) {
    return "<w:p><w:pPr>" + sect(section_inner) + "</w:pPr><w:r><w:t>" + std::string(text) +
           "</w:t></w:r></w:p>";
}

TEST(DocxDocument, BodyBlocksAndWrappers) {
    auto d = read(DocxPackage(
        "<w:document>" + para("before") + "<w:body><w:p/><w:p></w:p>" + "<w:sdt><w:sdtContent>" +
        para("control") + "</w:sdtContent></w:sdt>" + "<mc:AlternateContent><mc:Choice>" +
        para("twice") + "</mc:Choice><mc:Fallback>" + para("twice") +
        "</mc:Fallback></mc:AlternateContent>" + "<w:tbl><w:tr><w:tc>" + para("cell") +
        "</w:tc></w:tr></w:tbl></w:body>" + para("after") + "</w:document>"));
    // Paragraphs outside w:body are skipped, while content controls are looked through and both
    // branches of mc:AlternateContent are kept, so "twice" appears two times. The two empty
    // paragraphs together yield the single leading newline.
    EXPECT_EQ(body_text(d), "\ncontrol\ntwice\ntwice\ncell\n");
    EXPECT_TRUE(d.sections.empty());

    auto empty = read(DocxPackage("<w:document><w:background/></w:document>"));
    EXPECT_TRUE(empty.blocks.empty());
    EXPECT_TRUE(empty.sections.empty());
}

TEST(DocxDocument, SectionsAndSectionBreaks) {
    std::string body;
    for (int i = 0; i < 6; ++i) {
        if (i == 2)
            body += para_with_section("2", R"(<w:pgSz w:w="11906" w:h="16838"/>)");
        else if (i == 5)
            body += para_with_section("5", R"(<w:cols w:num="2" w:space="720"/>)");
        else
            body += para(std::to_string(i));
    }
    // A section inside a table cell stays with its paragraph but starts no section.
    body += "<w:tbl><w:tr><w:tc>" + para_with_section("cell", "<w:cols w:num=\"3\"/>") +
            "</w:tc></w:tr></w:tbl>";
    // The w:sectPr directly in the body describes the last section, which here holds just the
    // table.
    body += sect(R"(<w:pgSz w:orient="landscape"/><w:pgMar w:top="720" w:header="708"/>)");
    auto d = read(DocxPackage(document_xml(body)));
    // A break is the index of the block after the paragraph that closes a section: paragraphs 2
    // and 5 give 3 and 6. The body-level section adds none, so there is one break fewer than
    // sections.
    EXPECT_EQ(d.section_breaks, (std::vector<uint64_t>{3, 6}));
    ASSERT_EQ(d.sections.size(), 3u);
    EXPECT_EQ(d.sections[0].page_size, (DocxPageSize{11906, 16838, std::nullopt}));
    EXPECT_EQ(d.sections[1].columns, 2u);
    // A w:pgSz without sizes falls back to 12240 by 15840, whereas the missing orientation of the
    // first section stays nullopt rather than becoming portrait.
    EXPECT_EQ(d.sections[2].page_size, (DocxPageSize{12240, 15840, Orientation::Landscape}));
    EXPECT_EQ(d.sections[2].margins,
              (DocxPageMargins{720, 1440, 1440, 1440, 708, std::nullopt, std::nullopt}));
    // The paragraph keeps its own copy.
    EXPECT_EQ(d.blocks[2].paragraph()->properties->section, d.sections[0]);
}

TEST(DocxDocument, SectionPropertiesValues) {
    auto d = read(DocxPackage(document_xml(sect(
        R"(<w:headerReference w:type="first" r:id="rId8"/><w:headerReference w:type="odd" r:id="rId9"/>)"
        R"(<w:headerReference w:type="first" r:id="rId10"/><w:headerReference w:type="even"/>)"
        R"(<w:footerReference w:type="even" r:id="rId11"/><w:cols w:num="two"/>)"
        R"(<w:pgSz w:w="12240.0" w:h="12pt" w:orient="Landscape"/><w:pgMar w:top="-720" w:gutter="0"/>)"
        R"(<w:sectPrChange><w:sectPr><w:cols w:num="4"/></w:sectPr></w:sectPrChange>)"
        R"(<w:pgSz w:w="1" w:h="2"/>)"))));
    ASSERT_EQ(d.sections.size(), 1u);
    const DocxSection& s = d.sections[0];
    // Both "first" references are kept in document order, "odd" becomes Default, and the "even"
    // reference is dropped because it has no r:id.
    EXPECT_EQ(s.headers, (std::vector<HeaderFooterRef>{{"rId8", HeaderFooterType::First},
                                                       {"rId9", HeaderFooterType::Default},
                                                       {"rId10", HeaderFooterType::First}}));
    EXPECT_EQ(s.footers, (std::vector<HeaderFooterRef>{{"rId11", HeaderFooterType::Even}}));
    // The former properties inside w:sectPrChange are read, and its inner end tag ends the
    // section: the w:pgSz after it belongs to no section.
    EXPECT_EQ(s.columns, 4u);
    // "12pt" is not a number, so the height takes the default 15840 without failing the read.
    // Orientation is matched by case: "Landscape" is not "landscape" and counts as Portrait.
    EXPECT_EQ(s.page_size, (DocxPageSize{12240, 15840, Orientation::Portrait}));
    EXPECT_EQ(s.margins, (DocxPageMargins{-720, 1440, 1440, 1440, std::nullopt, std::nullopt, 0}));

    // The second w:cols has no w:num and leaves the count of 2 alone instead of resetting it.
    auto no_cols =
        read(DocxPackage(document_xml(sect(R"(<w:cols w:num="2"/><w:cols w:space="1"/>)"))));
    EXPECT_EQ(no_cols.sections.at(0).columns, 2u);
    // Section numbers that do not parse are tolerated, but an unquoted attribute value is
    // malformed XML and fails the whole read.
    auto bad =
        DocxDocument::from_reader(DocxPackage(document_xml(sect(R"(<w:pgMar w:top=1/>)"))).build());
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().core()->kind(), CoreError::Kind::XmlAttribute);
}

TEST(DocxDocument, RelatedParts) {
    // Outline levels count from 0, so 0 here is the top heading level and must not be confused
    // with having no level.
    const std::string styles =
        R"(<w:styles><w:style w:styleId="H"><w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style></w:styles>)";
    const std::string theme =
        R"(<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="T">)"
        R"(<a:themeElements><a:clrScheme name="C"><a:accent1><a:srgbClr val="4472C4"/></a:accent1>)"
        R"(</a:clrScheme><a:fontScheme name="F"><a:majorFont><a:latin typeface="Calibri Light"/></a:majorFont>)"
        R"(<a:minorFont><a:latin typeface="Calibri"/></a:minorFont></a:fontScheme></a:themeElements></a:theme>)";
    auto d = read(DocxPackage(document_xml(para("x")))
                      .rel("rId1", "styles", "styles.xml")
                      .rel("rId2", "theme", "theme/theme1.xml")
                      .rel("rId3", "numbering", "numbering.xml")
                      .part("word/styles.xml", styles)
                      .part("word/theme/theme1.xml", theme));
    ASSERT_TRUE(d.styles);
    EXPECT_EQ(d.styles->heading_level("H"), 0);
    ASSERT_TRUE(d.theme);
    EXPECT_EQ(d.theme->name, "T");
    EXPECT_FALSE(d.numbering.has_value()); // its part is missing: absent, not an error

    auto plain = read(DocxPackage(document_xml(para("x"))));
    EXPECT_FALSE(plain.styles || plain.numbering || plain.theme);

    // Unlike numbering, a styles relationship whose part is missing fails the read.
    auto missing_styles = DocxDocument::from_reader(
        DocxPackage(document_xml(para("x"))).rel("rId1", "styles", "styles.xml").build());
    ASSERT_FALSE(missing_styles.has_value());
    EXPECT_EQ(missing_styles.error().message(), "missing required part: word/styles.xml");

    // The numbering part may be absent, but once it exists it has to be well-formed.
    auto bad_numbering = DocxDocument::from_reader(DocxPackage(document_xml(para("x")))
                                                       .rel("rId1", "numbering", "numbering.xml")
                                                       .part("word/numbering.xml", "<a></b></c>")
                                                       .build());
    ASSERT_FALSE(bad_numbering.has_value());
    EXPECT_EQ(bad_numbering.error().core()->kind(), CoreError::Kind::Xml);
}

TEST(DocxDocument, ReadFailures) {
    EXPECT_EQ(
        DocxDocument::from_reader(std::vector<uint8_t>{'P', 'K', 0, 0}).error().core()->kind(),
        CoreError::Kind::Zip);
    // The body itself is complete; the stray end tag after the root still fails the read, so
    // parsing must run on past the body.
    auto malformed = DocxDocument::from_reader(
        DocxPackage("<w:document><w:body>" + para("a") + "</w:body></w:document></w:x>").build());
    ASSERT_FALSE(malformed.has_value());
    EXPECT_EQ(malformed.error().core()->kind(), CoreError::Kind::Xml);
    // An indent that does not parse is an error, in contrast to the w:pgSz values, which fall back
    // to defaults.
    auto bad_measure = DocxDocument::from_reader(
        DocxPackage(document_xml(R"(<w:p><w:pPr><w:ind w:left="abc"/></w:pPr></w:p>)")).build());
    ASSERT_FALSE(bad_measure.has_value());
    EXPECT_EQ(bad_measure.error().core()->kind(), CoreError::Kind::ParseInt);

    std::string deep;
    // The <= opens 65 tables, one more than the limit of 64. None is closed, so the depth error
    // has to come up before the end of the input reveals the open tags.
    for (size_t i = 0; i <= kMaxTableNesting; ++i) deep += "<w:tbl><w:tr><w:tc>";
    auto too_deep = DocxDocument::from_reader(DocxPackage(document_xml(deep)).build());
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error().core()->kind(), CoreError::Kind::LimitExceeded);
    EXPECT_EQ(too_deep.error().message(),
              "too deeply nested: tables nested more than 64 levels deep");
}

TEST(DocxDocument, HeadersAndFooters) {
    // Of the five references in the first section, two lead to a part. The others name an unknown
    // id, a relationship whose part is missing and an external target; they are dropped without an
    // error.
    const std::string body =
        para_with_section("one", R"(<w:headerReference w:type="default" r:id="rIdH"/>)"
                                 R"(<w:footerReference w:type="default" r:id="rIdF"/>)"
                                 R"(<w:headerReference w:type="first" r:id="rIdNone"/>)"
                                 R"(<w:headerReference w:type="even" r:id="rIdMissing"/>)"
                                 R"(<w:headerReference r:id="rIdExt"/>)") +
        sect(R"(<w:headerReference w:type="first" r:id="rIdH"/>)");
    auto d = read(
        DocxPackage(document_xml(body))
            .rel("rIdH", "header", "header1.xml")
            .rel("rIdF", "footer", "footer1.xml")
            .rel("rIdMissing", "header", "header9.xml")
            .rel("rIdExt", "header", "https://example.org/h.xml", true)
            .part("word/header1.xml", header_xml(para("Head")))
            .part(
                "word/footer1.xml",
                header_xml(
                    R"(<w:p><w:hyperlink r:id="rIdH"><w:r><w:t>f</w:t></w:r></w:hyperlink></w:p>)",
                    "ftr")));
    ASSERT_EQ(d.headers_footers.size(), 3u);
    const auto& h0 = d.headers_footers[0];
    const auto& f0 = d.headers_footers[1];
    const auto& h1 = d.headers_footers[2];
    EXPECT_TRUE(h0.is_header);
    EXPECT_EQ(h0.header_footer_type, HeaderFooterType::Default);
    EXPECT_EQ(h0.section, 0u);
    EXPECT_FALSE(f0.is_header);
    EXPECT_EQ(h1.header_footer_type, HeaderFooterType::First);
    EXPECT_EQ(h1.section, 1u);
    // Two references to one part: two entries, one parsed copy.
    EXPECT_EQ(h0.blocks.get(), h1.blocks.get());
    std::string text;
    append_blocks_text(*h0.blocks, text);
    EXPECT_EQ(text, "Head\n");
    // Hyperlinks of headers and footers keep their relationship id.
    const auto& link = std::get<DocxHyperlink>(f0.blocks->at(0).paragraph()->content.at(0));
    // The document has a relationship rIdH too, a header, yet it must not be used for the footer's
    // link: relationship ids belong to the part that contains them.
    EXPECT_EQ(link.target, (HyperlinkTarget{HyperlinkTarget::Kind::External, "rIdH"}));

    // Missing header parts are skipped, but one that exists and is malformed fails the document.
    auto broken = DocxDocument::from_reader(
        DocxPackage(document_xml(sect(R"(<w:headerReference r:id="rIdH"/>)")))
            .rel("rIdH", "header", "header1.xml")
            .part("word/header1.xml", "<w:hdr><w:p></w:hdr></w:x></w:y>")
            .build());
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().core()->kind(), CoreError::Kind::Xml);
}

TEST(DocxDocument, ManySectionsShareOneHeaderPart) {
    // Every one-line section names the same large header: it is read once and shared, so the
    // document holds one copy of it rather than one per section.
    constexpr int kSections = 2000;
    std::string header;
    for (int i = 0; i < kSections; ++i) header += para("header line");
    std::string body;
    for (int i = 0; i < kSections; ++i)
        body += para_with_section("s", R"(<w:headerReference r:id="rIdH"/>)");
    auto d = read(DocxPackage(document_xml(body))
                      .rel("rIdH", "header", "header1.xml")
                      .part("word/header1.xml", header_xml(header)));
    ASSERT_EQ(d.headers_footers.size(), static_cast<size_t>(kSections));
    for (const auto& hf : d.headers_footers)
        ASSERT_EQ(hf.blocks.get(), d.headers_footers[0].blocks.get());
    // The exact count also shows that no cache or other owner still holds the blocks after the
    // read.
    EXPECT_EQ(d.headers_footers[0].blocks.use_count(), kSections);
    // With 11 characters and two newlines per header line, the sum is 25998 + 2 + 5998 = 31998
    // bytes; a header repeated per section would multiply the first term by about 2000.
    const std::string md = d.to_markdown();
    // The header text once ("header line" paragraphs), a blank line, then one "s" per
    // section, every two paragraphs apart by a blank line.
    EXPECT_EQ(md.size(), (kSections * 13 - 2) + 2 + (kSections * 3 - 2));
}

TEST(DocxDocument, BodyHyperlinksResolveThroughRelationships) {
    auto link = [](std::string_view attrs) {
        return "<w:p><w:hyperlink " + std::string(attrs) +
               "><w:r><w:t>x</w:t></w:r></w:hyperlink></w:p>";
    };
    // The ampersand is escaped because the target goes as it stands into the relationships XML;
    // reading must unescape it to give the plain & expected below.
    auto d = read(DocxPackage(document_xml(link(R"(r:id="rId5")") + link(R"(r:id="rId6")") +
                                           link(R"(r:id="rIdNone")") + link(R"(w:anchor="rId5")") +
                                           "<w:tbl><w:tr><w:tc>" + link(R"(r:id="rId5")") +
                                           "</w:tc></w:tr></w:tbl>"))
                      .rel("rId5", "hyperlink", "https://example.org/?a=1&amp;b=2", true)
                      .rel("rId6", "hyperlink", "other.docx"));
    auto target = [&](size_t block) {
        return std::get<DocxHyperlink>(d.blocks.at(block).paragraph()->content.at(0)).target;
    };
    using K = HyperlinkTarget::Kind;
    EXPECT_EQ(target(0), (HyperlinkTarget{K::External, "https://example.org/?a=1&b=2"}));
    // Internal targets are kept as written in the relationship, not resolved against the word
    // folder.
    EXPECT_EQ(target(1), (HyperlinkTarget{K::Internal, "other.docx"}));
    // An id without a relationship is itself kept as an external target, so the link is not lost.
    EXPECT_EQ(target(2), (HyperlinkTarget{K::External, "rIdNone"}));
    // The anchor text equals a relationship id, yet anchors are not looked up and stay as written.
    EXPECT_EQ(target(3), (HyperlinkTarget{K::Internal, "rId5"}));
    // Links in table cells are resolved as well, so the lookup has to descend into nested blocks.
    const auto& cell = d.blocks.at(4).table()->rows[0].cells[0].blocks[0];
    EXPECT_EQ(std::get<DocxHyperlink>(cell.paragraph()->content.at(0)).target,
              (HyperlinkTarget{K::External, "https://example.org/?a=1&b=2"}));
}

TEST(DocxDocument, EmbeddedFonts) {
    auto d = read(DocxPackage(document_xml(para("x")))
                      .part("word/fonts/font_2_Arial.TTF", "ttf-bytes")
                      .part("Word/fonts/x.ttf", "no")
                      .part("word/fonts/x.odttf", "no")
                      .part("word/fonts/Calibri.otf", "otf-bytes")
                      .part("word/fonts/font_1_.ttf", "empty-name"));
    // The folder is matched by case but the extension is not: "Word/fonts" is skipped and ".TTF"
    // is taken. The .odttf part is left out as well.
    ASSERT_EQ(d.embedded_fonts.size(), 3u);
    EXPECT_EQ(d.embedded_fonts[0].name, "Arial");
    EXPECT_EQ(std::string(d.embedded_fonts[0].data.begin(), d.embedded_fonts[0].data.end()),
              "ttf-bytes");
    EXPECT_EQ(d.embedded_fonts[1].name, "Calibri");
    // Removing the prefix and extension leaves an empty name here, so the file name is used
    // instead; the helper tested below returns the empty string and leaves this choice to its
    // caller.
    EXPECT_EQ(d.embedded_fonts[2].name, "font_1_.ttf");
}

TEST(DocxDocument, FontNamesFromPartNames) {
    // The extension is cut at the last dot, and a prefix of font_, digits and an underscore is
    // removed. The digits may be missing, as in font__Arial, but a letter there or no second
    // underscore keeps the prefix, so font_12.ttf gives font_12.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"font_3_Arial Bold.ttf", "Arial Bold"},
        {"font_12_Courier New.otf", "Courier New"},
        {"Calibri.ttf", "Calibri"},
        {"font_x_Arial.ttf", "font_x_Arial"},
        {"font__Arial.ttf", "Arial"},
        {"font_12.ttf", "font_12"},
        {"font_1_.ttf", ""},
        {".ttf", ""},
        {"noext", "noext"},
        {"font_1_a.b.ttf", "a.b"},
    };
    for (const auto& [file, name] : cases)
        EXPECT_EQ(office_kiln::core::font_name_from_part_name(file), name) << file;
}

TEST(DocxDocument, Images) {
    auto d = read(DocxPackage(document_xml(para("x")))
                      .rel("rId1", "image", "media/image1.PNG")
                      .rel("rId2", "image", "media/image1.PNG")
                      .rel("rId3", "image", "media/missing.png")
                      .rel("rId4", "image", "https://example.org/a.png", true)
                      .rel("rId5", "image", "media/noext")
                      .part("word/media/image1.PNG", "png-bytes")
                      .part("word/media/noext", "raw"));
    // rId3 has no part and rId4 is external, so three of the five relationships give an image.
    ASSERT_EQ(d.images.size(), 3u);
    EXPECT_EQ(d.images.at("rId1").extension, "png");
    EXPECT_EQ(std::string(d.images.at("rId1").data->begin(), d.images.at("rId1").data->end()),
              "png-bytes");
    // Two relationships to one part share a single copy of its bytes.
    EXPECT_EQ(d.images.at("rId1").data.get(), d.images.at("rId2").data.get());
    // With no dot in the name, the whole part name with its leading slash serves as the extension.
    EXPECT_EQ(d.images.at("rId5").extension, "/word/media/noext");
}

TEST(DocxDocument, RelationshipTargetsNeverReachTheFileSystem) {
    kiln_test::TempDir dir;
    const std::filesystem::path secret = dir.path() / "secret.xml";
    // The file holds a well-formed header, so if a target ever led to it, its text would show up
    // as a header instead of failing to parse.
    kiln_test::write_file(secret, header_xml(para("SECRET")));
    const std::string abs = secret.string();
    // The same file spelled as a plain path, a file URL, parent steps with slashes and with
    // backslashes, and percent-encoded parent steps.
    const std::string targets[] = {
        abs,
        "file://" + abs,
        "../../../../../../../../.." + abs,
        "..\\..\\..\\..\\..\\..\\..\\.." + abs,
        "%2E%2E/%2E%2E/%2E%2E/%2E%2E/%2E%2E/%2E%2E/%2E%2E" + abs,
    };
    for (const auto& target : targets) {
        // With external set, the styles relationship, itself still internal, also points at the
        // file. Styles are required once named, so such a read may end in an error, while the
        // other round uses a real styles part.
        for (bool external : {false, true}) {
            auto pkg = DocxPackage(document_xml(sect(R"(<w:headerReference r:id="rIdH"/>)")))
                           .rel("rIdH", "header", target, external)
                           .rel("rIdI", "image", target, external)
                           .rel("rIdS", "styles", external ? target : "styles.xml")
                           .part("word/styles.xml", "<w:styles/>");
            auto d = DocxDocument::from_reader(pkg.build());
            if (!d) continue; // an unresolvable name fails the read: nothing was read either
            EXPECT_TRUE(d->headers_footers.empty()) << target;
            EXPECT_TRUE(d->images.empty()) << target;
            EXPECT_EQ(d->to_markdown().find("SECRET"), std::string::npos) << target;
        }
    }
}

} // namespace
