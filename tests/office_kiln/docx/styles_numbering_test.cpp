// The style sheet and numbering parts, with the heading-level and list-level lookups.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "docx/numbering.hpp"
#include "docx/styles.hpp"

using namespace office_kiln;
using namespace office_kiln::docx;

namespace {

// Goes on the root element the two helpers build. One case in the Failures test parses without it,
// so reading does not depend on the declaration.
constexpr std::string_view kW =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";

// Wraps the fragment in a w:styles root and parses it. EXPECT records a failure but lets the test
// run on, so an empty sheet is returned in that case; ASSERT cannot be used in a function that
// returns a value.
DocxStyles styles_of(std::string_view inner) {
    auto s = DocxStyles::parse("<w:styles " + std::string(kW) + ">" + std::string(inner) +
                               "</w:styles>");
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
    return s ? std::move(*s) : DocxStyles{};
}

DocxNumbering numbering_of(std::string_view inner) {
    auto n = DocxNumbering::parse("<w:numbering " + std::string(kW) + ">" + std::string(inner) +
                                  "</w:numbering>");
    EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().message());
    return n ? std::move(*n) : DocxNumbering{};
}

// Writes a start and an end tag even for an empty body, because a self-closing w:style defines
// nothing, as style E below shows. An empty type leaves w:type out altogether.
std::string style(std::string_view id, std::string_view body, std::string_view type = "") {
    std::string s = R"(<w:style w:styleId=")" + std::string(id) + "\"";
    if (!type.empty()) s += R"( w:type=")" + std::string(type) + "\"";
    return s + ">" + std::string(body) + "</w:style>";
}

TEST(DocxStyles, StylesAndDefaults) {
    auto s = styles_of(
        R"(<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val="22"/></w:rPr></w:rPrDefault>)"
        R"(<w:pPrDefault><w:pPr/></w:pPrDefault></w:docDefaults>)" +
        style("A", "") +
        style("Heading1",
              R"(<w:name w:val="heading 1"/><w:basedOn w:val="Normal"/><w:basedOn w:val="A"/>)"
              R"(<w:pPr><w:outlineLvl w:val="0"/></w:pPr><w:rPr><w:b/></w:rPr>)",
              "paragraph") +
        style(
            "T",
            R"(<w:tblStylePr w:type="firstRow"><w:pPr><w:jc w:val="center"/></w:pPr></w:tblStylePr>)",
            "table") +
        style("t", "", "Table") + style("C", "", "character") + R"(<w:style w:styleId="E"/>)" +
        R"(<w:style w:type="paragraph"><w:name w:val="no id"/></w:style>)" + "<w:latentStyles>" +
        style("Nested", "", "numbering") + "</w:latentStyles>");
    ASSERT_TRUE(s.doc_defaults);
    // The number stays as written in w:val, which WordprocessingML counts in half-points: 22
    // stands for 11 pt and is not halved.
    EXPECT_EQ(s.doc_defaults->run_properties->size, 22u);
    // A self-closing w:pPr leaves the optional unset; it does not become an empty set of
    // properties.
    EXPECT_FALSE(s.doc_defaults->paragraph_properties.has_value());

    // E is missing because it is self-closing, and the style named "no id" because it has no
    // w:styleId. Nested counts although it sits inside w:latentStyles.
    EXPECT_EQ(s.styles.size(), 6u); // A, Heading1, T, t, C, Nested
    const DocxStyle* a = s.find("A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->style_type, DocxStyleType::Paragraph);
    EXPECT_FALSE(a->name || a->based_on || a->paragraph_properties || a->run_properties);
    const DocxStyle* h = s.find("Heading1");
    EXPECT_EQ(h->name, "heading 1");
    // Heading1 names two bases, Normal and then A; the later one stands.
    EXPECT_EQ(h->based_on, "A");
    // Levels count from 0, so 0 is the top heading level and must stay distinct from an unset
    // optional.
    EXPECT_EQ(h->paragraph_properties->outline_level, 0);
    EXPECT_EQ(h->run_properties->bold, true);
    EXPECT_EQ(s.find("T")->style_type, DocxStyleType::Table);
    // The centring inside w:tblStylePr must not leak into the table style's own paragraph
    // properties.
    EXPECT_FALSE(s.find("T")->paragraph_properties.has_value());
    // A region keeps its own paragraph format.
    ASSERT_EQ(s.find("T")->regions.size(), 1u);
    const auto& region = s.find("T")->regions[0];
    ASSERT_TRUE(region.paragraph_properties);
    EXPECT_EQ(region.paragraph_properties->alignment, Alignment::Center);
    // Type names match by exact case: "Table" is not "table" and falls back to Paragraph. The ids
    // T and t also stay two styles.
    EXPECT_EQ(s.find("t")->style_type, DocxStyleType::Paragraph);
    EXPECT_EQ(s.find("C")->style_type, DocxStyleType::Character);
    EXPECT_EQ(s.find("Nested")->style_type, DocxStyleType::Numbering);
    EXPECT_EQ(s.find("heading1"), nullptr);
    EXPECT_EQ(s.find("E"), nullptr);
}

TEST(DocxStyles, LaterDefinitionsWin) {
    auto s = styles_of(
        style("A", R"(<w:name w:val="first"/>)") + style("A", R"(<w:name w:val="second"/>)") +
        R"(<w:docDefaults><w:rPrDefault><w:rPr><w:b/></w:rPr></w:rPrDefault></w:docDefaults>)"
        R"(<w:docDefaults/><w:docDefaults></w:docDefaults>)");
    EXPECT_EQ(s.find("A")->name, "second");
    ASSERT_TRUE(s.doc_defaults);
    // The bold came from the first w:docDefaults. A later empty one replaces that block as a whole
    // and is not merged into it.
    EXPECT_FALSE(s.doc_defaults->run_properties.has_value());
}

TEST(DocxStyles, HeadingLevelFollowsBasedOn) {
    auto s = styles_of(
        style("A", R"(<w:pPr><w:outlineLvl w:val="1"/></w:pPr>)") +
        style("B", R"(<w:basedOn w:val="A"/>)") +
        style("Own", R"(<w:basedOn w:val="A"/><w:pPr><w:outlineLvl w:val="4"/></w:pPr>)") +
        style("Orphan", R"(<w:basedOn w:val="Missing"/>)") +
        style("Self", R"(<w:basedOn w:val="Self"/>)") + style("X", R"(<w:basedOn w:val="Y"/>)") +
        style("Y", R"(<w:basedOn w:val="X"/>)") + style("Empty", R"(<w:pPr/>)"));
    EXPECT_EQ(s.heading_level("A"), 1);
    EXPECT_EQ(s.heading_level("B"), 1);
    EXPECT_EQ(s.heading_level("Own"), 4);
    EXPECT_EQ(s.heading_level("Orphan"), std::nullopt);
    EXPECT_EQ(s.heading_level("Self"), std::nullopt);
    // X leads to Y and back to X without meeting a level, so the walk has to notice the loop or a
    // limit and answer with no level.
    EXPECT_EQ(s.heading_level("X"), std::nullopt);
    EXPECT_EQ(s.heading_level("Empty"), std::nullopt);
    EXPECT_EQ(s.heading_level("a"), std::nullopt);
    EXPECT_EQ(DocxStyles{}.heading_level("A"), std::nullopt);
}

TEST(DocxStyles, ChainLengthIsBounded) {
    // S0 -> S1 -> ... -> S21; only S21 carries a level. From S1 the level is 20 steps away
    // (21 styles visited), from S0 it is one step too far.
    std::string xml;
    // Writes S0 to S20, each based on the next id. A base is thus defined later in the file than
    // the style naming it, so it can be resolved only once the sheet is read.
    for (int i = 0; i < 21; ++i)
        xml += style(fmt::format("S{}", i), fmt::format(R"(<w:basedOn w:val="S{}"/>)", i + 1));
    xml += style("S21", R"(<w:pPr><w:outlineLvl w:val="2"/></w:pPr>)");
    auto s = styles_of(xml);
    EXPECT_EQ(s.heading_level("S1"), 2);
    EXPECT_EQ(s.heading_level("S0"), std::nullopt);
}

TEST(DocxStyles, Failures) {
    EXPECT_FALSE(
        DocxStyles::parse("<w:styles><w:style w:styleId=A></w:style></w:styles>").has_value());
    // A number that cannot be read inside paragraph properties fails the whole sheet, unlike the
    // unreadable w:basedOn further down, which costs only that one value.
    EXPECT_FALSE(DocxStyles::parse("<w:styles><w:style w:styleId=\"A\"><w:pPr><w:ind w:left=\"x\"/>"
                                   "</w:pPr></w:style></w:styles>")
                     .has_value());
    EXPECT_FALSE(DocxStyles::parse("<w:styles/></w:styles>").has_value());
    // Unreadable basedOn values are dropped.
    auto s = DocxStyles::parse(
        R"(<w:styles><w:style w:styleId="A"><w:basedOn w:val=bad/></w:style></w:styles>)");
    ASSERT_TRUE(s.has_value());
    EXPECT_FALSE(s->find("A")->based_on.has_value());
    EXPECT_TRUE(DocxStyles::parse("").has_value());
}

TEST(DocxNumbering, LevelsAndInstances) {
    // Definition 0 tries odd values of w:start: "+3" reads as 3 and "0" stays 0, while "-1" and
    // "1.5" both give 1. The w:num entries then try a missing child, a repeated id and an id that
    // is no number.
    auto n = numbering_of(
        R"(<w:abstractNum w:abstractNumId="0"><w:multiLevelType w:val="hybrid"/>)"
        R"(<w:lvl w:ilvl="0"><w:start w:val="+3"/><w:numFmt w:val="upperRoman"/><w:lvlText w:val="%1."/>)"
        R"(<w:lvlJc w:val="left"/><w:pPr><w:ind w:left="720"/></w:pPr></w:lvl>)"
        R"(<w:lvl w:ilvl="9"><w:numFmt w:val="bullet"/></w:lvl><w:lvl w:ilvl="2"></w:lvl><w:lvl w:ilvl="6"/>)"
        R"(<w:lvl w:ilvl="3"><w:start w:val="0"/><w:numFmt w:val="Decimal"/></w:lvl>)"
        R"(<w:lvl w:ilvl="4"><w:start w:val="-1"/><w:numFmt w:val=""/></w:lvl>)"
        R"(<w:lvl w:ilvl="5"><w:start w:val="1.5"/><w:numFmt w:val="none"/></w:lvl></w:abstractNum>)"
        R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/><w:lvlOverride w:ilvl="0">)"
        R"(<w:startOverride w:val="7"/><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/></w:lvl></w:lvlOverride></w:num>)"
        R"(<w:num w:numId="2"/><w:num w:numId="2"><w:abstractNumId w:val="5"/></w:num>)"
        R"(<w:num w:numId="abc"><w:abstractNumId w:val="0"/></w:num><w:num><w:abstractNumId w:val="0"/></w:num>)"
        R"(<w:num w:numId="4"></w:num>)"
        R"(<w:wrapper><w:abstractNum w:abstractNumId="5"><w:lvl w:ilvl="0"><w:numFmt w:val="lowerLetter"/></w:lvl>)"
        R"(<w:lvl w:ilvl="256"><w:numFmt w:val="upperLetter"/></w:lvl></w:abstractNum></w:wrapper>)"
        R"(<w:abstractNum><w:lvl w:ilvl="0"/></w:abstractNum>)");
    // These are definitions 0 and 5. The last w:abstractNum has no id; it adds no third entry and
    // leaves definition 0 as it was.
    ASSERT_EQ(n.abstract_nums.size(), 2u);
    // The lookup goes from w:num 1 through its w:abstractNumId 0 to the level with w:ilvl 0, and
    // gives null when a step finds nothing.
    const DocxLevel* l0 = n.level(1, 0);
    ASSERT_NE(l0, nullptr);
    // The instance's override changes nothing: the abstract level applies.
    EXPECT_EQ(l0->start, 3u);
    EXPECT_EQ(l0->num_fmt.kind, DocxNumFmt::Kind::UpperRoman);
    EXPECT_EQ(l0->lvl_text, "%1.");
    EXPECT_EQ(l0->alignment, Alignment::Left);
    for (uint8_t i : {2, 3, 4, 5, 9}) ASSERT_NE(n.level(1, i), nullptr) << int(i);
    EXPECT_EQ(n.level(1, 6), nullptr); // a self-closing w:lvl defines nothing
    EXPECT_EQ(n.level(1, 9)->num_fmt.kind, DocxNumFmt::Kind::Bullet);
    // A start and end tag with nothing between them do define a level, with the default values.
    EXPECT_EQ(*n.level(1, 2), DocxLevel{});
    EXPECT_EQ(n.level(1, 3)->start, 0u);
    // A format name that is not recognised, here because of its capital, keeps its text beside the
    // kind Other.
    EXPECT_EQ(n.level(1, 3)->num_fmt, (DocxNumFmt{DocxNumFmt::Kind::Other, "Decimal"}));
    EXPECT_EQ(n.level(1, 4)->start, 1u);
    EXPECT_EQ(n.level(1, 4)->num_fmt, (DocxNumFmt{DocxNumFmt::Kind::Other, ""}));
    EXPECT_EQ(n.level(1, 5)->start, 1u);
    EXPECT_EQ(n.level(1, 5)->num_fmt.kind, DocxNumFmt::Kind::None);
    EXPECT_EQ(n.level(1, 1), nullptr);
    // The second w:num 2 wins; abstract 5 lives inside an unknown element, and its level 256
    // was stored as level 0, replacing the lowerLetter one.
    ASSERT_NE(n.level(2, 0), nullptr);
    EXPECT_EQ(n.level(2, 0)->num_fmt.kind, DocxNumFmt::Kind::UpperLetter);
    EXPECT_EQ(n.nums.at(0).abstract_num_id, 0u); // "abc" is stored under 0
    EXPECT_EQ(n.nums.at(4).abstract_num_id, 0u); // no abstractNumId child: definition 0
    EXPECT_EQ(n.level(99, 0), nullptr);
    EXPECT_EQ(DocxNumbering{}.level(1, 0), nullptr);
}

TEST(DocxNumbering, Failures) {
    EXPECT_FALSE(
        DocxNumbering::parse("<w:numbering><w:num w:numId=1></w:num></w:numbering>").has_value());
    EXPECT_FALSE(DocxNumbering::parse("<w:numbering><w:abstractNum w:abstractNumId=\"1\">"
                                      "<w:lvl w:ilvl=0></w:lvl></w:abstractNum></w:numbering>")
                     .has_value());
    EXPECT_FALSE(DocxNumbering::parse("<w:numbering/></w:numbering>").has_value());
    auto empty = DocxNumbering::parse("<w:numbering/>");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->nums.empty() && empty->abstract_nums.empty());
}

} // namespace
