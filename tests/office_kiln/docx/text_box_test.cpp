// Text boxes inside runs: the words of a w:txbxContent reach the text, the Markdown and the IR
// once, whichever of the forms Word and LibreOffice write holds them.
#include <gtest/gtest.h>

#include "docx/document.hpp"
#include "docx/text_box.hpp"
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

// The element that both the DrawingML and the VML builders below put around their content.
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
    // The shape has no style attribute, so nothing places it on the page. That is what sets it
    // apart from placed_vml.
    return R"(<w:pict><v:shape id="Text Box 1" type="#_x0000_t202"><v:textbox>)" + box(content) +
           "</v:textbox></v:shape></w:pict>";
}

// A VML text box its style places on the page.
std::string placed_vml(std::string_view content, std::string_view attributes = "") {
    // In EMU the style gives a left offset of 914400 (1in), a top offset of 254000 (20pt), a width
    // of 1270000 (100pt) and a height of 457200 (0.5in). The extra attributes go into the v:shape
    // start tag, where fill and outline are set.
    return R"(<w:pict><v:shape id="Box" style="position:absolute;margin-left:1in;)"
           R"(margin-top:20pt;width:100pt;height:0.5in;mso-position-horizontal-relative:page;)"
           R"(mso-position-vertical-relative:margin" )" +
           std::string(attributes) + "><v:textbox>" + box(content) +
           "</v:textbox></v:shape></w:pict>";
}

// An empty choice tests that the fallback is read when the preferred branch has nothing to give;
// an empty fallback tests the reverse.
std::string alternate(std::string_view choice, std::string_view fallback) {
    return R"(<mc:AlternateContent><mc:Choice Requires="wps">)" + std::string(choice) +
           "</mc:Choice><mc:Fallback>" + std::string(fallback) +
           "</mc:Fallback></mc:AlternateContent>";
}

// Puts the run content between two runs of one paragraph. The expected texts start with "Before
// anchor" on one line, which shows that a box does not split the paragraph it is anchored in.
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

// The same box words can stand in both branches of an alternate, so a reader that took both would
// print them twice and one that took neither would lose them.
TEST(DocxTextBoxes, WordsOfTextBoxesAreReadOnce) {
    const std::string two = para("Boxed words") + para("second line");
    struct Case {
        const char* what;
        std::string body;
        std::string text;
    };
    // Box content follows the anchoring paragraph on lines of its own. Inside a table cell the
    // line ends become spaces, which gives "Before anchor celled".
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
        {"placed VML picture", anchoring(placed_vml(para("Placed box"))),
         "Before anchor\nPlaced box"},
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
        // The document is moved into shared ownership here, so d must not be read after this line.
        const Document doc(std::make_shared<const DocxDocument>(std::move(*d)));
        EXPECT_EQ(doc.plain_text(), c.text) << c.what;
        // Every word of the text once in the Markdown and in the IR too.
        const std::string md = doc.to_markdown(), json = ir_to_json(doc.to_ir());
        for (const char* word :
             {"Boxed", "Old", "Plain", "Legacy", "Placed", "group", "grid", "inner", "celled"}) {
            // The expected plain text decides whether the word belongs to this case. Where it does
            // not, the count has to be 0, which also catches a word leaking in from names or keys.
            const bool in_text = c.text.find(word) != std::string::npos;
            auto count = [&](const std::string& s) {
                size_t n = 0;
                // The search resumes one character after the last hit, so a repeated word is found
                // wherever it stands.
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
    // The anchoring paragraph and the one paragraph of the box. A third block would mean that the
    // fallback had been read as well.
    ASSERT_EQ(d->blocks.size(), 2u);
    size_t shapes = 0;
    // The paragraph is built from plain runs only, so std::get finds a DocxRun in each item; it
    // would throw on another kind.
    for (const auto& item : d->blocks[0].paragraph()->content)
        for (const auto& c : std::get<DocxRun>(item).content)
            if (const auto* dr = std::get_if<DocxDrawing>(&c)) shapes += dr->shape.has_value();
    EXPECT_EQ(shapes, 1u);
}

TEST(DocxTextBoxes, NestingIsBounded) {
    std::string body = para("deepest");
    // Each pass wraps the body so far in a further text box, 80 deep in the end. The whole read
    // must fail; dropping the inner boxes silently would not pass.
    for (int i = 0; i < 80; ++i) body = anchoring(wps_drawing(body));
    const auto bytes = DocxPackage(document_xml(body)).build();
    auto d = DocxDocument::from_reader(bytes);
    EXPECT_FALSE(d.has_value()); // a clear error, not an exhausted stack
}

} // namespace

// A VML shape placed by its style becomes a floating drawing holding its text boxes, at the
// place, size, fill and outline it gives (VML's white fill and black outline where it names
// none); one in the flow, or a group of shapes, stays as it was.
TEST(DocxTextBoxes, PlacedVmlShapesFloat) {
    // Collects copies, as the document ends with the lambda. A failed read also gives an empty
    // list, and the EXPECT_TRUE keeps that from passing for "no drawings" in the checks for
    // emptiness below.
    auto drawings_of = [](const std::string& body) {
        auto d = DocxDocument::from_reader(DocxPackage(document_xml(body)).build());
        EXPECT_TRUE(d.has_value());
        std::vector<DocxDrawing> out;
        if (!d) return out;
        for (const auto& item : d->blocks[0].paragraph()->content)
            for (const auto& c : std::get<DocxRun>(item).content)
                if (const auto* dr = std::get_if<DocxDrawing>(&c)) out.push_back(*dr);
        return out;
    };
    auto placed = drawings_of(anchoring(placed_vml(
        para("a") + para("b"), R"(fillcolor="#fc0" strokecolor="#336699" strokeweight="2pt")")));
    ASSERT_EQ(placed.size(), 1u);
    const DocxDrawing& d = placed[0];
    ASSERT_TRUE(d.position && d.shape);
    EXPECT_EQ(d.position->h_offset, 914400);
    // One point is 12700 EMU, so 20pt gives 254000.
    EXPECT_EQ(d.position->v_offset, 20 * 12700);
    EXPECT_EQ(d.position->h_relative_from, DocxRelativeFrom::Page);
    EXPECT_EQ(d.position->v_relative_from, DocxRelativeFrom::Margin);
    EXPECT_EQ(d.cx, 100 * 12700);
    EXPECT_EQ(d.cy, 457200);
    // The box holds the two paragraphs a and b, numbered from 0.
    EXPECT_EQ(d.text_box_blocks, (std::pair<size_t, size_t>{0, 2}));
    // In the short form each digit is doubled: #fc0 is read as #ffcc00.
    EXPECT_EQ(d.shape->fill, (core::Rgb{0xFF, 0xCC, 0x00}));
    EXPECT_EQ(d.shape->line_color, (core::Rgb{0x33, 0x66, 0x99}));
    EXPECT_EQ(d.shape->line_width, 2 * 12700);

    // Both spellings of false, "f" and "false", switch the fill and the outline off, and the white
    // and black defaults must not come back in their place.
    auto plain = drawings_of(anchoring(placed_vml(para("a"), R"(filled="f" stroked="false")")));
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_FALSE(plain[0].shape->fill);
    EXPECT_FALSE(plain[0].shape->line_color);
    const auto defaults = drawings_of(anchoring(placed_vml(para("a"))));
    ASSERT_EQ(defaults.size(), 1u);
    EXPECT_EQ(defaults[0].shape->fill, (core::Rgb{255, 255, 255}));
    EXPECT_EQ(defaults[0].shape->line_color, (core::Rgb{0, 0, 0}));

    EXPECT_TRUE(drawings_of(anchoring(vml(para("flowing")))).empty());
    std::string shape = placed_vml(para("member"));
    // Cuts off the 8 characters of <w:pict> and the 9 of </w:pict>, leaving the bare v:shape to be
    // put inside a group.
    shape = shape.substr(8, shape.size() - 8 - 9); // without its w:pict
    EXPECT_TRUE(
        drawings_of(anchoring("<w:pict><v:group>" + shape + "</v:group></w:pict>")).empty());
    // Positioned, but with a width of 0: such a shape makes no floating drawing.
    EXPECT_TRUE(drawings_of(anchoring(R"(<w:pict><v:shape style="position:absolute;width:0;)"
                                      R"(height:10pt"><v:textbox>)" +
                                      box(para("flat")) + "</v:textbox></v:shape></w:pict>"))
                    .empty());

    // The text box prints in the IR's box, once.
    const auto bytes = DocxPackage(document_xml(anchoring(placed_vml(para("Boxed"))))).build();
    auto doc = DocxDocument::from_reader(bytes);
    ASSERT_TRUE(doc.has_value());
    const DocumentIR ir = Document(std::make_shared<const DocxDocument>(std::move(*doc))).to_ir();
    const Elements& e = ir.sections.at(0).elements;
    // The anchoring paragraph comes first and the box second, which is why the box is taken from
    // index 1.
    ASSERT_EQ(e.size(), 2u);
    const IrTextBox* tb = e[1].get<IrTextBox>();
    ASSERT_TRUE(tb);
    EXPECT_EQ(tb->x_emu, 914400);
    EXPECT_EQ(tb->h_anchor, AnchorRelativeTo::Page);
    EXPECT_EQ(tb->v_anchor, AnchorRelativeTo::Margin);
    ASSERT_EQ(tb->content.size(), 1u);
}

TEST(DocxTextBoxes, VmlLengths) {
    // A number without a unit counts as pixels, at 9525 EMU each (914400 per inch divided by 96),
    // so "4" gives 38100. Spaces around the value are ignored and a minus sign is kept. "1e9in"
    // and "nan", which common floating-point parsers accept, give no length, and neither does a
    // unit without a number.
    const std::pair<std::string_view, std::optional<int64_t>> cases[] = {
        {"12pt", 12 * 12700},  {" 1.5in ", 1371600}, {"2cm", 720000},      {"10mm", 360000},
        {"8px", 8 * 9525},     {"4", 4 * 9525},      {"-3pt", -3 * 12700}, {"0", 0},
        {"1em", std::nullopt}, {"pt", std::nullopt}, {"", std::nullopt},   {"1e9in", std::nullopt},
        {"nan", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(vml_length_emu(text), want) << text;
}
