// Paragraphs and runs of the DOCX writer: properties and their order, text and white space,
// page-number fields, note references, border lines and characters XML cannot hold.
#include "docx/write_runs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "write_fixture.hpp"

using namespace docx_write_test;

namespace {

// Gives the XML that write_run makes for one run. The result can hold several w:r elements, since
// a page-number run is written as three.
std::string run_xml(const DocxTextRun& r) {
    return fragment([&](PartXml& w) { write_run(w, r); });
}

// Same wrapper for a formatted paragraph. Without runs the result shows only the w:p frame and its
// properties.
std::string formatted_xml(const DocxFormattedParagraph& p) {
    return fragment([&](PartXml& w) { write_formatted_paragraph(w, p); });
}

// The same paragraph is written three times with more set each time, so a later expectation
// includes what the earlier steps left in place.
TEST(DocxWriteParagraph, SimpleParagraphPropertiesOnlyWhenSet) {
    DocxSimpleParagraph p;
    p.runs.push_back(DocxTextRun::plain("x"));
    // With no style, numbering or alignment set, w:pPr must be absent altogether, not written
    // empty.
    EXPECT_EQ(fragment([&](PartXml& w) { write_simple_paragraph(w, p); }),
              lines({"<w:p>", "  <w:r>", "    <w:t>x</w:t>", "  </w:r>", "</w:p>"}));
    // The two values come out in the opposite order: 4 is the w:numId and 1 the w:ilvl, which is
    // written first.
    p.numbering = DocxParagraphNumbering{4, 1};
    EXPECT_EQ(fragment([&](PartXml& w) { write_simple_paragraph(w, p); }),
              lines({"<w:p>", "  <w:pPr>", "    <w:numPr>", R"(      <w:ilvl w:val="1"/>)",
                     R"(      <w:numId w:val="4"/>)", "    </w:numPr>", "  </w:pPr>", "  <w:r>",
                     "    <w:t>x</w:t>", "  </w:r>", "</w:p>"}));
    // Style, numbering and alignment in the order of the schema's sequence.
    p.style = "Caption";
    // WordprocessingML names justified text "both", so the enumerator's name and the written value
    // differ.
    p.alignment = ParagraphJustification::Justify;
    // Without runs the paragraph must still be written with its properties.
    p.runs.clear();
    EXPECT_EQ(fragment([&](PartXml& w) { write_simple_paragraph(w, p); }),
              lines({"<w:p>", "  <w:pPr>", R"(    <w:pStyle w:val="Caption"/>)", "    <w:numPr>",
                     R"(      <w:ilvl w:val="1"/>)", R"(      <w:numId w:val="4"/>)",
                     "    </w:numPr>", R"(    <w:jc w:val="both"/>)", "  </w:pPr>", "</w:p>"}));
}

// Sets nearly every property at once, so that a wrong position of any element shows up. The
// assignments below deliberately don't follow the output order: alignment is set early but w:jc
// comes near the end.
TEST(DocxWriteParagraph, FormattedParagraphPropertiesInSchemaOrder) {
    DocxFormattedParagraph p;
    p.style = "Heading2";
    p.keep_next = p.keep_lines = p.page_break_before = true;
    p.alignment = ParagraphJustification::Distribute;
    p.indent_left = 720;
    // A negative right indent keeps its sign, unlike the first-line indent below.
    p.indent_right = -10;
    // A negative first-line indent turns into a hanging one with the sign dropped: -360 gives
    // w:hanging="360" and no w:firstLine.
    p.first_line_indent = -360;
    p.space_before = 120;
    p.space_after = 60;
    p.line_spacing = DocxLineHeight{LineSpacingRule::AtLeast, 300};
    // The border set is optional and has to be created before its members can be reached through
    // the arrow.
    p.borders = DocxParagraphBorders{};
    // The numbers are w:sz 8 and w:space 2, and the colour 255, 0, 128 becomes FF0080. It is set
    // before the top border but must be written after it.
    p.borders->between = DocxBorder{BorderStyle::Dotted, 8, 2, RgbColor{255, 0, 128}};
    // Members left unset fall back to size 4, space 0 and colour 000000; the attributes are not
    // left out.
    p.borders->top = DocxBorder{BorderStyle::Single, std::nullopt, std::nullopt, std::nullopt};
    // Level 0 is a real level and must be written.
    p.numbering = DocxParagraphNumbering{7, 0};
    p.shading = RgbColor{0x12, 0xAB, 0xEF};
    p.outline_level = 3;
    EXPECT_EQ(
        formatted_xml(p),
        lines({"<w:p>",
               "  <w:pPr>",
               R"(    <w:pStyle w:val="Heading2"/>)",
               "    <w:keepNext/>",
               "    <w:keepLines/>",
               "    <w:pageBreakBefore/>",
               "    <w:numPr>",
               R"(      <w:ilvl w:val="0"/>)",
               R"(      <w:numId w:val="7"/>)",
               "    </w:numPr>",
               "    <w:pBdr>",
               R"(      <w:top w:val="single" w:sz="4" w:space="0" w:color="000000"/>)",
               R"(      <w:between w:val="dotted" w:sz="8" w:space="2" w:color="FF0080"/>)",
               "    </w:pBdr>",
               R"(    <w:shd w:val="clear" w:fill="12ABEF" w:color="auto"/>)",
               R"(    <w:spacing w:before="120" w:after="60" w:line="300" w:lineRule="atLeast"/>)",
               R"(    <w:ind w:left="720" w:right="-10" w:hanging="360"/>)",
               R"(    <w:jc w:val="distribute"/>)",
               R"(    <w:outlineLvl w:val="3"/>)",
               "  </w:pPr>",
               "</w:p>"}));
}

// Each case sets one property and expects it as the only content of w:pPr. The cases with 0 check
// that a zero that was set is not taken for an unset value.
TEST(DocxWriteParagraph, SinglePropertyCases) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; a case that
        // needs a capture would not convert.
        void (*set)(DocxFormattedParagraph&);
        // The loop indents only the first line, so an expectation of several lines must carry the
        // indentation of its later lines itself.
        std::string_view inner;
    };
    const Case cases[] = {
        {"keep next", [](DocxFormattedParagraph& p) { p.keep_next = true; }, "<w:keepNext/>"},
        {"first line 0", [](DocxFormattedParagraph& p) { p.first_line_indent = 0; },
         R"(<w:ind w:firstLine="0"/>)"},
        {"multiple spacing",
         [](DocxFormattedParagraph& p) {
             // Multiple is written as the rule "auto", whose unit is 240ths of a line, so 360
             // means one and a half lines. The number itself passes through unchanged.
             p.line_spacing = DocxLineHeight{LineSpacingRule::Multiple, 360};
         },
         R"(<w:spacing w:line="360" w:lineRule="auto"/>)"},
        {"exact spacing",
         [](DocxFormattedParagraph& p) {
             p.line_spacing = DocxLineHeight{LineSpacingRule::Exact, 280};
         },
         R"(<w:spacing w:line="280" w:lineRule="exact"/>)"},
        {"between border only",
         [](DocxFormattedParagraph& p) {
             p.borders = DocxParagraphBorders{};
             // A default border is written as single, size 4, space 0 and black. The next case
             // shows that a set without any border still gives an empty w:pBdr.
             p.borders->between = DocxBorder{};
         },
         "<w:pBdr>\n      <w:between w:val=\"single\" w:sz=\"4\" w:space=\"0\" "
         "w:color=\"000000\"/>\n    </w:pBdr>"},
        {"empty border set", [](DocxFormattedParagraph& p) { p.borders = DocxParagraphBorders{}; },
         "<w:pBdr>\n    </w:pBdr>"},
        {"outline level", [](DocxFormattedParagraph& p) { p.outline_level = 0; },
         R"(<w:outlineLvl w:val="0"/>)"},
    };
    for (const Case& c : cases) {
        // A fresh paragraph for each case keeps one case's property out of the next.
        DocxFormattedParagraph p;
        c.set(p);
        EXPECT_EQ(formatted_xml(p),
                  "<w:p>\n  <w:pPr>\n    " + std::string(c.inner) + "\n  </w:pPr>\n</w:p>")
            << c.name;
    }
    // Nothing set and no runs: neither w:pPr nor w:r appears.
    EXPECT_EQ(formatted_xml(DocxFormattedParagraph{}), "<w:p>\n</w:p>");
}

// Covers when xml:space="preserve" is added, escaping, and the cleaning of characters.
TEST(DocxWriteRun, TextAndWhiteSpace) {
    struct Case {
        // Held as std::string, not a C string, because one case contains a NUL byte.
        std::string text;
        std::string expected_t;
    };
    // A space at either end or two in a row asks for preserve; a tab or line feeds alone do not.
    // The check looks at the cleaned text: "\x02 lead" starts with a space only once \x02 is gone.
    // Field codes are matched in capitals and as the whole text, so {page} and x{PAGE} stay text.
    // The literal is split before "b" because b is a hex digit and would be read into the \x02
    // escape.
    const Case cases[] = {
        {"plain", "<w:t>plain</w:t>"},
        {" lead", R"(<w:t xml:space="preserve"> lead</w:t>)"},
        {"trail ", R"(<w:t xml:space="preserve">trail </w:t>)"},
        {"a  b", R"(<w:t xml:space="preserve">a  b</w:t>)"},
        {"a\tb", "<w:t>a\tb</w:t>"},
        {"x", "<w:t>x</w:t>"},
        {"", "<w:t></w:t>"},
        {"\n\n", "<w:t>\n\n</w:t>"},
        {"a & b < c", "<w:t>a &amp; b &lt; c</w:t>"},
        {"{page}", "<w:t>{page}</w:t>"},
        {"x{PAGE}", "<w:t>x{PAGE}</w:t>"},
        // Characters XML 1.0 forbids are dropped; tab, line feed and carriage return stay.
        {std::string("a\x01\x02") + "b\x0B\x0C\x1F\x7F" + "\r", "<w:t>ab\x7F\r</w:t>"},
        {std::string("n\0ul", 4), "<w:t>nul</w:t>"},
        {"\x02 lead", R"(<w:t xml:space="preserve"> lead</w:t>)"},
        // Bytes that are not UTF-8 become the replacement character.
        {"bad\xFF", "<w:t>bad\xEF\xBF\xBD</w:t>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run_xml(DocxTextRun::plain(c.text)), "<w:r>\n  " + c.expected_t + "\n</w:r>")
            << c.text;
    // A text of exactly one line feed becomes a line break, whereas the two line feeds in the
    // table stay inside w:t.
    EXPECT_EQ(run_xml(DocxTextRun::plain("\n")), "<w:r>\n  <w:br/>\n</w:r>");
}

// Besides the order, this settles which value wins when two fields describe the same property.
TEST(DocxWriteRun, PropertiesInOrder) {
    DocxTextRun r = DocxTextRun::plain("t");
    // The quotes must be escaped, and the name is repeated in all four font attributes.
    r.font_name = "Noto \"Sans\"";
    r.bold = r.italic = r.strike = r.all_caps = r.small_caps = true;
    r.underline = true;
    // The style decides the written value; the plain underline flag alone would give "single".
    r.underline_style = UnderlineStyle::Double;
    r.color_rgb = RgbColor{1, 2, 3};
    // Loses to color_rgb, so 010203 is written and not FFFFFF.
    r.color = "FFFFFF";
    r.font_size_half_points = 24;
    // Loses to the half-point size: 8 points would give 16, but 24 is expected.
    r.font_size_points = 8;
    r.shading_rgb = RgbColor{0xFF, 0xFF, 0};
    r.vertical_align = RunVerticalAlign::Subscript;
    r.char_spacing = -20;
    EXPECT_EQ(
        run_xml(r),
        lines(
            {"<w:r>", "  <w:rPr>",
             R"(    <w:rFonts w:ascii="Noto &quot;Sans&quot;" w:hAnsi="Noto &quot;Sans&quot;" w:cs="Noto &quot;Sans&quot;" w:eastAsia="Noto &quot;Sans&quot;"/>)",
             "    <w:b/>", "    <w:i/>", R"(    <w:u w:val="double"/>)", "    <w:strike/>",
             R"(    <w:color w:val="010203"/>)", R"(    <w:sz w:val="24"/>)",
             R"(    <w:szCs w:val="24"/>)",
             R"(    <w:shd w:val="clear" w:fill="FFFF00" w:color="auto"/>)",
             R"(    <w:vertAlign w:val="subscript"/>)", "    <w:caps/>", "    <w:smallCaps/>",
             R"(    <w:spacing w:val="-20"/>)", "  </w:rPr>", "  <w:t>t</w:t>", "</w:r>"}));
}

TEST(DocxWriteRun, SinglePropertyCases) {
    struct Case {
        const char* name;
        void (*set)(DocxTextRun&);
        std::string_view inner; // the content of w:rPr, or empty for no w:rPr
    };
    // Sizes in points are doubled to half-points: 10.25 gives 20.5, rounded away from zero to 21.
    // Negative values and NaN end at 0, and 1e300 is capped at 4294967295, the largest unsigned
    // 32-bit value. An underline style counts even when the underline flag is not set.
    const Case cases[] = {
        {"plain", [](DocxTextRun&) {}, ""},
        {"underline", [](DocxTextRun& r) { r.underline = true; }, R"(<w:u w:val="single"/>)"},
        {"underline none", [](DocxTextRun& r) { r.underline_style = UnderlineStyle::None; },
         R"(<w:u w:val="none"/>)"},
        {"colour text", [](DocxTextRun& r) { r.color = "auto"; }, R"(<w:color w:val="auto"/>)"},
        {"points round half away", [](DocxTextRun& r) { r.font_size_points = 10.25; },
         "<w:sz w:val=\"21\"/>\n    <w:szCs w:val=\"21\"/>"},
        {"negative points", [](DocxTextRun& r) { r.font_size_points = -3; },
         "<w:sz w:val=\"0\"/>\n    <w:szCs w:val=\"0\"/>"},
        {"not a number",
         [](DocxTextRun& r) { r.font_size_points = std::numeric_limits<double>::quiet_NaN(); },
         "<w:sz w:val=\"0\"/>\n    <w:szCs w:val=\"0\"/>"},
        {"huge points", [](DocxTextRun& r) { r.font_size_points = 1e300; },
         "<w:sz w:val=\"4294967295\"/>\n    <w:szCs w:val=\"4294967295\"/>"},
        {"baseline", [](DocxTextRun& r) { r.vertical_align = RunVerticalAlign::Baseline; },
         R"(<w:vertAlign w:val="baseline"/>)"},
    };
    for (const Case& c : cases) {
        DocxTextRun r = DocxTextRun::plain("t");
        c.set(r);
        // An empty inner text drops the whole w:rPr wrapper, so the plain case expects no
        // properties element.
        const std::string props =
            c.inner.empty() ? "" : "  <w:rPr>\n    " + std::string(c.inner) + "\n  </w:rPr>\n";
        EXPECT_EQ(run_xml(r), "<w:r>\n" + props + "  <w:t>t</w:t>\n</w:r>") << c.name;
    }
}

// A run whose text is a field code is written as three runs: begin mark, instruction and end mark.
TEST(DocxWriteRun, PageNumberFields) {
    EXPECT_EQ(run_xml(DocxTextRun::plain("{PAGE}")),
              lines({"<w:r>", R"(  <w:fldChar w:fldCharType="begin"/>)", "</w:r>", "<w:r>",
                     R"(  <w:instrText xml:space="preserve"> PAGE </w:instrText>)", "</w:r>",
                     "<w:r>", R"(  <w:fldChar w:fldCharType="end"/>)", "</w:r>"}));
    DocxTextRun bold = DocxTextRun::plain("{NUMPAGES}");
    // The properties must be repeated in each of the three runs, as each is a separate w:r that
    // inherits nothing from its neighbours.
    bold.bold = true;
    EXPECT_EQ(run_xml(bold),
              lines({"<w:r>", "  <w:rPr>", "    <w:b/>", "  </w:rPr>",
                     R"(  <w:fldChar w:fldCharType="begin"/>)", "</w:r>", "<w:r>", "  <w:rPr>",
                     "    <w:b/>", "  </w:rPr>",
                     R"(  <w:instrText xml:space="preserve"> NUMPAGES </w:instrText>)", "</w:r>",
                     "<w:r>", "  <w:rPr>", "    <w:b/>", "  </w:rPr>",
                     R"(  <w:fldChar w:fldCharType="end"/>)", "</w:r>"}));
}

// A note reference drops the run's text and its own formatting: neither "ignored" nor bold
// appears, only the reference style.
TEST(DocxWriteRun, NoteReferencesReplaceTheRun) {
    DocxTextRun r = DocxTextRun::plain("ignored");
    r.bold = true;
    r.footnote_ref = 7;
    // With both references set the footnote wins, and the endnote is not written.
    r.endnote_ref = 2;
    EXPECT_EQ(run_xml(r),
              lines({"<w:r>", "  <w:rPr>", R"(    <w:rStyle w:val="FootnoteReference"/>)",
                     "  </w:rPr>", R"(  <w:footnoteReference w:id="7"/>)", "</w:r>"}));
    // Clearing the footnote lets the endnote through, which shows that its value was still held.
    r.footnote_ref.reset();
    EXPECT_EQ(run_xml(r),
              lines({"<w:r>", "  <w:rPr>", R"(    <w:rStyle w:val="EndnoteReference"/>)",
                     "  </w:rPr>", R"(  <w:endnoteReference w:id="2"/>)", "</w:r>"}));
}

TEST(DocxWriteRun, ForbiddenCharactersLeaveAttributeValues) {
    DocxTextRun r = DocxTextRun::plain("t");
    r.font_name = std::string("Fo\x01nt\x1B");
    // Nothing is left of this value after cleaning, yet w:color is still written, with an empty
    // value.
    r.color = std::string("\x08");
    EXPECT_EQ(
        run_xml(r),
        lines({"<w:r>", "  <w:rPr>",
               R"(    <w:rFonts w:ascii="Font" w:hAnsi="Font" w:cs="Font" w:eastAsia="Font"/>)",
               R"(    <w:color w:val=""/>)", "  </w:rPr>", "  <w:t>t</w:t>", "</w:r>"}));
}

TEST(DocxWriteRun, XmlSafeText) {
    std::string scratch;
    EXPECT_EQ(xml_safe("plain é text", scratch), "plain é text");
    // Text that needs no change must not touch the scratch string. This has to be checked before
    // the calls below, which pass the same string.
    EXPECT_TRUE(scratch.empty());
    // The length is given explicitly because the NUL at the start would otherwise end the string
    // at once.
    EXPECT_EQ(xml_safe(std::string("\x00\x1F", 2), scratch), "");
    EXPECT_EQ(xml_safe("\t\n\r", scratch), "\t\n\r");
    // \xC3 opens a two-byte UTF-8 sequence that never ends, so it is replaced by one U+FFFD.
    EXPECT_EQ(xml_safe("\xC3", scratch), "\xEF\xBF\xBD");
}

} // namespace
