// Text boxes inside runs: the words of a w:txbxContent reach the text, the Markdown and the IR
// once, whichever of the forms Word and LibreOffice write holds them.
#include <gtest/gtest.h>

#include "docx/document.hpp"
#include "docx/text_output.hpp"
#include "docx_fixture.hpp"
#include "ir_json.hpp"
#include "lib/document.hpp"

using namespace office_kiln;
using namespace office_kiln::docx;
using docx_test::document_xml;
using docx_test::DocxPackage;
using docx_test::para;

namespace {

std::string box(std::string_view content) {
    return "<w:txbxContent>" + std::string(content) + "</w:txbxContent>";
}

// A DrawingML shape whose text box holds `content`; `geometry` is its preset.
std::string wps_drawing(std::string_view content, std::string_view geometry = "rect") {
    return R"(<w:drawing><wp:anchor><wp:extent cx="100" cy="100"/><wp:docPr id="1" name="Text Box 1"/>)"
           R"(<a:graphic><a:graphicData><wps:wsp><wps:cNvSpPr txBox="1"/><wps:spPr>)"
           R"(<a:prstGeom prst=")" +
           std::string(geometry) + R"("/></wps:spPr><wps:txbx>)" + box(content) +
           R"(</wps:txbx><wps:bodyPr/></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing>)";
}

// The VML form of the same text box, as the fallback branch holds it.
std::string vml(std::string_view content) {
    return R"(<w:pict><v:shape id="Text Box 1" type="#_x0000_t202"><v:textbox>)" + box(content) +
           "</v:textbox></v:shape></w:pict>";
}

std::string alternate(std::string_view choice, std::string_view fallback) {
    return R"(<mc:AlternateContent><mc:Choice Requires="wps">)" + std::string(choice) +
           "</mc:Choice><mc:Fallback>" + std::string(fallback) +
           "</mc:Fallback></mc:AlternateContent>";
}

std::string anchoring(std::string_view run_content) {
    return "<w:p><w:r><w:t>Before</w:t></w:r><w:r>" + std::string(run_content) +
           "</w:r><w:r><w:t> anchor</w:t></w:r></w:p>";
}

std::string group(std::string_view content) {
    return R"(<w:drawing><wp:anchor><a:graphic><a:graphicData><wpg:wgp><wpg:grpSpPr/>)"
           R"(<wps:wsp><wps:spPr><a:prstGeom prst="ellipse"/></wps:spPr><wps:txbx>)" +
           box(content) +
           R"(</wps:txbx></wps:wsp></wpg:wgp></a:graphicData></a:graphic></wp:anchor></w:drawing>)";
}

TEST(DocxTextBoxes, WordsOfTextBoxesAreReadOnce) {
    const std::string two = para("Boxed words") + para("second line");
    struct Case {
        const char* what;
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {"choice and fallback", anchoring(alternate(wps_drawing(two), vml(two))) + para("After"),
         "Before anchor\nBoxed words\nsecond line\nAfter"},
        {"shape other than a rectangle",
         anchoring(alternate(wps_drawing(two, "ellipse"), vml(two))),
         "Before anchor\nBoxed words\nsecond line"},
        {"fallback only", anchoring(alternate("", vml(para("Old form")))),
         "Before anchor\nOld form"},
        {"drawing without alternate content", anchoring(wps_drawing(para("Plain drawing"))),
         "Before anchor\nPlain drawing"},
        {"VML picture", anchoring(vml(para("Legacy box"))), "Before anchor\nLegacy box"},
        {"group member", anchoring(alternate(group(para("In a group")), vml(para("In a group")))),
         "Before anchor\nIn a group"},
        {"table in a text box",
         anchoring(alternate(wps_drawing("<w:tbl><w:tr><w:tc>" + para("grid") + "</w:tc><w:tc>" +
                                         para("two") + "</w:tc></w:tr></w:tbl>"),
                             "")),
         "Before anchor\ngrid\ttwo"},
        {"text box in a text box",
         anchoring(
             alternate(wps_drawing(anchoring(alternate(wps_drawing(para("inner")), ""))), "")),
         "Before anchor\nBefore anchor\ninner"},
        {"text box in a table cell",
         "<w:tbl><w:tr><w:tc>" + anchoring(alternate(wps_drawing(para("celled")), "")) +
             "</w:tc></w:tr></w:tbl>",
         "Before anchor celled"},
    };
    for (const auto& c : cases) {
        const auto bytes = DocxPackage(document_xml(c.body)).build();
        auto d = DocxDocument::from_reader(bytes);
        ASSERT_TRUE(d.has_value()) << c.what << ": " << d.error().message();
        const Document doc(std::make_shared<const DocxDocument>(std::move(*d)));
        EXPECT_EQ(doc.plain_text(), c.text) << c.what;
        // Every word of the text once in the Markdown and in the IR too.
        const std::string md = doc.to_markdown(), json = ir_to_json(doc.to_ir());
        for (const char* word :
             {"Boxed", "Old", "Plain", "Legacy", "group", "grid", "inner", "celled"}) {
            const bool in_text = c.text.find(word) != std::string::npos;
            auto count = [&](const std::string& s) {
                size_t n = 0;
                for (size_t at = s.find(word); at != std::string::npos; at = s.find(word, at + 1))
                    ++n;
                return n;
            };
            EXPECT_EQ(count(md), in_text ? 1u : 0u) << c.what << ": " << word << "\n" << md;
            EXPECT_EQ(count(json), in_text ? 1u : 0u) << c.what << ": " << word;
        }
    }
}

TEST(DocxTextBoxes, ShapeOfTheChoiceIsKept) {
    const auto bytes =
        DocxPackage(document_xml(anchoring(alternate(wps_drawing(para("x")), vml(para("x"))))))
            .build();
    auto d = DocxDocument::from_reader(bytes);
    ASSERT_TRUE(d.has_value());
    ASSERT_EQ(d->blocks.size(), 2u);
    size_t shapes = 0;
    for (const auto& item : d->blocks[0].paragraph()->content)
        for (const auto& c : std::get<DocxRun>(item).content)
            if (const auto* dr = std::get_if<DocxDrawing>(&c)) shapes += dr->shape.has_value();
    EXPECT_EQ(shapes, 1u);
}

TEST(DocxTextBoxes, NestingIsBounded) {
    std::string body = para("deepest");
    for (int i = 0; i < 80; ++i) body = anchoring(wps_drawing(body));
    const auto bytes = DocxPackage(document_xml(body)).build();
    auto d = DocxDocument::from_reader(bytes);
    EXPECT_FALSE(d.has_value()); // a clear error, not an exhausted stack
}

} // namespace
