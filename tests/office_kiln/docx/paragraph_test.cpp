// Paragraphs, runs, hyperlinks, and the paragraph and run properties read with them.
#include "docx/paragraph.hpp"

#include <gtest/gtest.h>

#include "docx/document.hpp"
#include "docx_fixture.hpp"

using namespace office_kiln;
using namespace office_kiln::docx;

namespace {

// A failed parse is recorded without stopping the test, and an empty block list is returned so
// that callers need no error path of their own.
DocxBlocks blocks_of(std::string_view xml) {
    auto b = parse_blocks(docx_test::header_xml(xml));
    EXPECT_TRUE(b.has_value()) << (b ? "" : b.error().message());
    return b ? std::move(*b) : DocxBlocks{};
}

// Looks at the first block alone and returns a copy, because the blocks are destroyed when this
// function returns. If there is no paragraph, the failure is recorded and an empty one is
// returned.
DocxParagraph paragraph_of(std::string_view xml) {
    auto b = blocks_of(xml);
    if (b.empty() || !b[0].paragraph()) {
        ADD_FAILURE() << "no paragraph in " << xml;
        return {};
    }
    return *b[0].paragraph();
}

// Writes w:pPr with separate start and end tags, and expects properties to be set even when the
// element inside gives no value. A self-closing w:pPr behaves differently, as
// PropertiesMayFollowRunsAndTheLastOneWins shows.
DocxParagraphProperties ppr(std::string_view inner) {
    auto p = paragraph_of("<w:p><w:pPr>" + std::string(inner) + "</w:pPr></w:p>");
    EXPECT_TRUE(p.properties.has_value());
    return p.properties.value_or(DocxParagraphProperties{});
}

// The run holds properties and no text, so this also relies on such a run being kept. If the
// paragraph has no content, default properties are returned without a further failure.
DocxRunProperties rpr(std::string_view inner) {
    auto p = paragraph_of("<w:p><w:r><w:rPr>" + std::string(inner) + "</w:rPr></w:r></w:p>");
    if (p.content.empty()) return {};
    const auto& run = std::get<DocxRun>(p.content[0]);
    EXPECT_TRUE(run.properties.has_value());
    return run.properties.value_or(DocxRunProperties{});
}

// The reverse of blocks_of(): a successful parse is the failure. In that case an error with the
// message "parsed" is returned, so the caller's comparison can still run and will not match the
// expected text.
DocxError error_of(std::string_view xml) {
    auto b = parse_blocks(docx_test::header_xml(xml));
    EXPECT_FALSE(b.has_value()) << xml;
    return b ? DocxError(CoreError::malformed_xml("parsed")) : b.error();
}

// The reference points into p, so p must outlive it. A bad index, or an item that is a hyperlink
// and not a run, throws.
const DocxRun& run_at(const DocxParagraph& p, size_t i) {
    return std::get<DocxRun>(p.content.at(i));
}

TEST(DocxParagraph, RunContentKeepsTextBreaksAndTabsInOrder) {
    auto p = paragraph_of(R"(<w:p><w:r><w:t>a</w:t><w:t>b</w:t></w:r>)"
                          R"(<w:r><w:t xml:space="preserve">  x  </w:t><w:t>  y  </w:t>)"
                          R"(<w:t>a &amp; b</w:t><w:t></w:t><w:t/></w:r>)"
                          R"(<w:r><w:br/><w:br w:type="page"/><w:br w:type="column"/>)"
                          R"(<w:br w:type="Page"/><w:br w:type="textWrapping"></w:br><w:tab/>)"
                          R"(<w:tab></w:tab><w:cr/><w:noBreakHyphen/></w:r><w:r/></w:p>)");
    // Four w:r elements give three runs, because the self-closing one at the end is dropped.
    ASSERT_EQ(p.content.size(), 3u);
    // Neighbouring w:t elements stay separate items and are not joined.
    EXPECT_EQ(run_at(p, 0).content, (std::vector<DocxRunContent>{DocxText{"a"}, DocxText{"b"}}));
    // Spaces survive with or without xml:space="preserve", entities are decoded, and the two empty
    // w:t elements add nothing.
    EXPECT_EQ(run_at(p, 1).content, (std::vector<DocxRunContent>{
                                        DocxText{"  x  "}, DocxText{"  y  "}, DocxText{"a & b"}}));
    // Nine elements give seven items. The break type is case-sensitive, so "Page" falls back to a
    // line break, as does textWrapping, and w:cr also reads as one. The two spellings of w:tab
    // give a single DocxTab between them, and w:noBreakHyphen gives nothing.
    EXPECT_EQ(run_at(p, 2).content,
              (std::vector<DocxRunContent>{DocxBreak{BreakType::Line}, DocxBreak{BreakType::Page},
                                           DocxBreak{BreakType::Column}, DocxBreak{BreakType::Line},
                                           DocxBreak{BreakType::Line}, DocxTab{},
                                           DocxBreak{BreakType::Line}}));
}

// The text of a paragraph's runs and hyperlinks, in order.
static std::string paragraph_text(const DocxParagraph& p) {
    // Breaks, tabs and drawings are skipped, so two paragraphs that differ just in those give the
    // same string.
    std::string text;
    auto add_run = [&](const DocxRun& r) {
        for (const auto& c : r.content)
            if (auto* t = std::get_if<DocxText>(&c)) text += t->text;
    };
    for (const auto& item : p.content) {
        if (const auto* r = std::get_if<DocxRun>(&item)) add_run(*r);
        // A variant holds one alternative at a time, so at most one of these two branches adds
        // text for an item.
        if (const auto* h = std::get_if<DocxHyperlink>(&item))
            for (const auto& r : h->runs) add_run(r);
    }
    return text;
}

TEST(DocxParagraph, RunsInsideWrappersAreRead) {
    // Tracked insertions, simple fields, content controls, smart tags and custom XML wrap runs
    // that are the paragraph's text; field results between the separate and end characters
    // are read, instruction text is not; deleted and moved-away text stays out; of alternate
    // content only the first branch counts, its drawing included.
    auto p = paragraph_of(
        R"(<w:p><w:ins w:id="1"><w:r><w:t>inserted </w:t></w:r></w:ins>)"
        R"(<w:del w:id="2"><w:r><w:delText>deleted</w:delText><w:t>gone</w:t></w:r></w:del>)"
        R"(<w:moveFrom w:id="3"><w:r><w:t>moved away</w:t></w:r></w:moveFrom>)"
        R"(<w:fldSimple w:instr="PAGE"><w:r><w:t>1 </w:t></w:r></w:fldSimple>)"
        R"(<w:sdt><w:sdtPr><w:alias w:val="c"/></w:sdtPr><w:sdtContent><w:r><w:t>control </w:t></w:r></w:sdtContent></w:sdt>)"
        R"(<w:smartTag><w:customXml><w:hyperlink w:anchor="a"><w:r><w:t>linked </w:t></w:r></w:hyperlink></w:customXml></w:smartTag>)"
        R"(<mc:AlternateContent><mc:Choice><w:r><w:t>choice </w:t></w:r></mc:Choice>)"
        R"(<mc:Fallback><w:r><w:t>fallback </w:t></w:r></mc:Fallback></mc:AlternateContent>)"
        R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText>DATE</w:instrText></w:r>)"
        R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>today</w:t></w:r>)"
        R"(<w:r><mc:AlternateContent><mc:Choice><w:drawing><wp:inline><wp:docPr descr="alt"/>)"
        R"(<a:graphic><a:graphicData><pic:pic><a:blip r:embed="rId9"/></pic:pic></a:graphicData>)"
        R"(</a:graphic></wp:inline></w:drawing></mc:Choice></mc:AlternateContent></w:r></w:p>)");
    // Each piece kept ends in a space except the last, so a lost or extra piece shows up in the
    // joined string. The field's instruction "DATE" is absent while its result "today" is there.
    EXPECT_EQ(paragraph_text(p), "inserted 1 control linked choice today");
    // The alternate content sits inside a run this time, not around it, so the drawing must arrive
    // as that run's single item.
    const auto& last = std::get<DocxRun>(p.content.back()).content;
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(std::get<DocxDrawing>(last[0]).image_rel_id, "rId9");

    // However deep the wrappers, the text is kept and the paragraph ends at its own end tag.
    std::string deep = "<w:p>";
    // Two elements per pass make 200,000 open levels, far more than a reader that called itself
    // for each level could be expected to handle on a normal stack.
    for (int i = 0; i < 100000; ++i) deep += "<w:sdt><w:sdtContent>";
    deep += "<w:hyperlink><w:r><w:t>deep</w:t></w:r></w:hyperlink>";
    for (int i = 0; i < 100000; ++i) deep += "</w:sdtContent></w:sdt>";
    // The run after the wrappers shows that closing them does not end the paragraph, and the
    // second paragraph shows that the first does end at its own tag. The root has no namespace
    // declarations, so the reader has to accept undeclared prefixes.
    auto blocks = parse_blocks("<w:hdr>" + deep + "<w:r><w:t> after</w:t></w:r></w:p>" +
                               "<w:p><w:r><w:t>next</w:t></w:r></w:p></w:hdr>");
    ASSERT_TRUE(blocks) << blocks.error().message();
    ASSERT_EQ(blocks->size(), 2u);
    EXPECT_EQ(paragraph_text(*(*blocks)[0].paragraph()), "deep after");
    EXPECT_EQ(paragraph_text(*(*blocks)[1].paragraph()), "next");
}

TEST(DocxParagraph, HyperlinkTargets) {
    auto p = paragraph_of(
        R"(<w:p><w:hyperlink r:id="rId5" w:anchor="intro" w:tooltip="Tip &amp; more"><w:r><w:t>both</w:t></w:r></w:hyperlink>)"
        R"(<w:hyperlink><w:r><w:t>none</w:t></w:r></w:hyperlink>)"
        R"(<w:hyperlink r:id="rId5"><w:r><w:t>id</w:t></w:r>)"
        R"(<w:hyperlink w:anchor="x"><w:r><w:t>kept</w:t></w:r></w:hyperlink></w:hyperlink></w:p>)");
    // The markup has four hyperlinks but gives three items, since the nested one does not become
    // an item of its own.
    ASSERT_EQ(p.content.size(), 3u);
    const auto& both = std::get<DocxHyperlink>(p.content[0]);
    // When both are present the anchor wins over the relationship id.
    EXPECT_EQ(both.target, (HyperlinkTarget{HyperlinkTarget::Kind::Internal, "intro"}));
    EXPECT_EQ(both.tooltip, "Tip & more");
    // With neither attribute the link is still kept, as an internal one with an empty anchor.
    EXPECT_EQ(std::get<DocxHyperlink>(p.content[1]).target,
              (HyperlinkTarget{HyperlinkTarget::Kind::Internal, ""}));
    const auto& id = std::get<DocxHyperlink>(p.content[2]);
    // The external target holds the relationship id as written, not an address; the fragment is
    // parsed without any relationships to look it up in.
    EXPECT_EQ(id.target, (HyperlinkTarget{HyperlinkTarget::Kind::External, "rId5"}));
    EXPECT_EQ(id.runs.size(), 2u); // the nested hyperlink's runs are the outer one's
}

TEST(DocxParagraph, PropertiesMayFollowRunsAndTheLastOneWins) {
    auto p = paragraph_of(R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:t>x</w:t></w:r>)"
                          R"(<w:pPr><w:pStyle w:val="Heading1"/></w:pPr></w:p>)");
    ASSERT_TRUE(p.properties);
    EXPECT_EQ(p.properties->style_id, "Heading1");
    // The second w:pPr replaces the first as a whole. If the two were merged, the centring from
    // the first would still be here.
    EXPECT_EQ(p.properties->alignment, std::nullopt);
    // A self-closing w:pPr counts as no properties, not as an empty set of them.
    EXPECT_FALSE(paragraph_of("<w:p><w:pPr/></w:p>").properties.has_value());
}

TEST(DocxParagraph, EndOfInputInsideAParagraphKeepsWhatWasRead) {
    // All four elements are still open when the input stops, and the read must succeed with the
    // text so far instead of reporting malformed XML.
    auto b = parse_blocks("<w:hdr><w:p><w:r><w:t>cut");
    ASSERT_TRUE(b.has_value());
    ASSERT_EQ(b->size(), 1u);
    EXPECT_EQ(std::get<DocxText>(run_at(*(*b)[0].paragraph(), 0).content.at(0)).text, "cut");
}

TEST(DocxParagraphProperties, ValuesAsWritten) {
    auto pp =
        ppr(R"(<w:pStyle w:val="Title"/><w:jc w:val="both"/>)"
            R"(<w:ind w:start="720" w:hanging="360"/>)"
            R"(<w:spacing w:after="200" w:line="276" w:lineRule="auto"/>)"
            R"(<w:numPr><w:ilvl w:val="1"/><w:numId w:val="3"/></w:numPr>)"
            R"(<w:framePr w:x="1" w:y="-2" w:w="3000" w:h="+40"/><w:outlineLvl w:val="0"/>)"
            R"(<w:pBdr><w:bottom w:val="single"/></w:pBdr><w:keepNext/><w:rPr><w:b/></w:rPr>)");
    EXPECT_EQ(pp.style_id, "Title");
    EXPECT_EQ(pp.alignment, Alignment::Justify);
    // w:start fills the left indent, and w:hanging keeps a field of its own instead of becoming a
    // negative first-line value.
    EXPECT_EQ(pp.indentation, (DocxIndentation{720, std::nullopt, std::nullopt, 360}));
    // The missing w:before stays unset and is not read as 0. The line value is kept as written,
    // without applying the rule.
    EXPECT_EQ(pp.spacing, (DocxSpacing{std::nullopt, 200, DocxLineSpacing{276, LineRule::Auto}}));
    // The reference lists the number id first and the level second, the reverse of the order in
    // the markup.
    EXPECT_EQ(pp.numbering, (DocxNumberingRef{3, 1}));
    // Signs are accepted on frame values: "-2" is kept and "+40" reads as 40.
    EXPECT_EQ(pp.frame, (DocxFramePosition{1, -2, 3000, 40}));
    // Level 0 is a real value here and must stay distinct from an unset one.
    EXPECT_EQ(pp.outline_level, 0);
    EXPECT_TRUE(pp.bottom_border());
    // The w:rPr inside w:pPr is stored with the paragraph's properties, and this paragraph has no
    // run that could hold it.
    ASSERT_TRUE(pp.run_properties);
    EXPECT_EQ(pp.run_properties->bold, true);
}

TEST(DocxParagraphProperties, LenientAndAbsentValues) {
    EXPECT_EQ(ppr(R"(<w:jc/>)").alignment, std::nullopt);
    // w:left wins when w:start is given as well, so the result is 1 and not 2, while w:end
    // supplies the right indent.
    EXPECT_EQ(ppr(R"(<w:ind w:left="1" w:start="2" w:end="5"/>)").indentation,
              (DocxIndentation{1, 5, std::nullopt, std::nullopt}));
    // A line rule without a line value gives no line spacing, yet the spacing itself is present
    // with its fields unset.
    EXPECT_EQ(ppr(R"(<w:spacing w:lineRule="exact"/>)").spacing,
              (DocxSpacing{std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(ppr(R"(<w:spacing w:line="240"/>)").spacing->line,
              (DocxLineSpacing{240, std::nullopt}));
    // A frame needs all four measures; here the height is missing.
    EXPECT_EQ(ppr(R"(<w:framePr w:x="100" w:y="200" w:w="3000"/>)").frame, std::nullopt);
    // A fraction makes the frame unset but does not fail the read, unlike the bad indents in
    // UnreadableMeasuresFailTheRead.
    EXPECT_EQ(ppr(R"(<w:framePr w:x="1.5" w:y="200" w:w="3000" w:h="1"/>)").frame, std::nullopt);
    // The later, empty w:framePr clears the complete one before it.
    EXPECT_EQ(ppr(R"(<w:framePr w:x="1" w:y="1" w:w="1" w:h="1"/><w:framePr/>)").frame,
              std::nullopt);
    // One child is enough to create a reference: the missing id becomes 0, and the level 300 also
    // reads as 0. An empty w:numPr creates none.
    EXPECT_EQ(ppr(R"(<w:numPr><w:ilvl w:val="300"/></w:numPr>)").numbering,
              (DocxNumberingRef{0, 0}));
    EXPECT_EQ(ppr(R"(<w:numPr/>)").numbering, std::nullopt);
    EXPECT_EQ(ppr(R"(<w:outlineLvl w:val="x"/>)").outline_level, std::nullopt);
    EXPECT_FALSE(ppr(R"(<w:pBdr><w:top/></w:pBdr>)").bottom_border());
    // A later w:pBdr without a bottom keeps the earlier one's, and what follows a w:pBdr is read.
    auto pp = ppr(R"(<w:pBdr><w:bottom></w:bottom></w:pBdr><w:pBdr><w:top/></w:pBdr>)"
                  R"(<w:jc w:val="end"/>)");
    EXPECT_TRUE(pp.bottom_border());
    EXPECT_EQ(pp.alignment, Alignment::Right);
    EXPECT_EQ(ppr(R"(<w:sectPr/>)").section, std::nullopt);
    // The w:pPrChange element holds the properties from before a tracked change, so the centring
    // nested in it must not reach the current ones.
    EXPECT_EQ(ppr(R"(<w:pPrChange><w:pPr><w:jc w:val="center"/></w:pPr></w:pPrChange>)").alignment,
              std::nullopt);
}

TEST(DocxParagraphProperties, UnreadableMeasuresFailTheRead) {
    // The messages fit a trailing unit being cut off before the number is read. "pt" and "abc" are
    // all letters and leave an empty string, while "1e3" and "1a2" end in a digit and fail on the
    // letter inside. 3000000000 is above the signed 32-bit limit of 2147483647.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"(<w:ind w:left=""/>)", "integer parse error: cannot parse integer from empty string"},
        {R"(<w:ind w:left="pt"/>)", "integer parse error: cannot parse integer from empty string"},
        {R"(<w:ind w:left="1e3"/>)", "integer parse error: invalid digit found in string"},
        {R"(<w:ind w:left="3000000000"/>)",
         "integer parse error: number too large to fit in target type"},
        {R"(<w:spacing w:before="abc"/>)",
         "integer parse error: cannot parse integer from empty string"},
        {R"(<w:spacing w:line="1a2"/>)", "integer parse error: invalid digit found in string"},
    };
    for (const auto& [xml, message] : cases) {
        auto e = error_of("<w:p><w:pPr>" + std::string(xml) + "</w:pPr></w:p>");
        EXPECT_EQ(e.message(), message) << xml;
    }
    // The attribute value has no quotes, so the failure comes from reading the attribute and not
    // from converting a number. Its kind is checked instead of its message.
    EXPECT_EQ(error_of(R"(<w:p><w:pPr><w:ind w:left=1/></w:pPr></w:p>)").core()->kind(),
              CoreError::Kind::XmlAttribute);
}

TEST(DocxRunProperties, FlagsUnderlineAndSize) {
    auto rp = rpr(R"(<w:b/><w:i w:val="0"/><w:strike w:val="false"/><w:dstrike w:val="FALSE"/>)"
                  R"(<w:u/><w:sz w:val="23.5"/><w:rFonts w:ascii="Arial" w:hAnsi="Courier New"/>)"
                  R"(<w:rStyle w:val="Strong"/><w:highlight w:val="yellow"/>)"
                  R"(<w:vertAlign w:val="superscript"/><w:lang w:val="en-US"/>)");
    EXPECT_EQ(rp.bold, true);
    // "0" and "false" switch a flag off, which is distinct from leaving it unset. The comparison
    // is case-sensitive, so "FALSE" below counts as on, and w:b with no value is on as well.
    EXPECT_EQ(rp.italic, false);
    EXPECT_EQ(rp.strike, false);
    EXPECT_EQ(rp.double_strike, true);
    // A w:u with no value means a single underline, not an absent one.
    EXPECT_EQ(rp.underline, (DocxUnderline{DocxUnderline::Kind::Single, {}}));
    // The size is in half-points and rounded to a whole number, so 23.5 becomes 24, that is 12
    // points.
    EXPECT_EQ(rp.size, 24u);
    // The ascii font is the one taken; a w:rFonts with just w:hAnsi, tested below, leaves the font
    // unset.
    EXPECT_EQ(rp.font, "Arial");
    EXPECT_EQ(rp.style_id, "Strong");
    EXPECT_EQ(rp.highlight, "yellow");
    EXPECT_EQ(rp.vertical_align, DocxVerticalAlign::Superscript);

    // An explicit "none" is kept as its own kind, so it can be told apart from a run that says
    // nothing about underlining.
    EXPECT_EQ(rpr(R"(<w:u w:val="none"/>)").underline->kind, DocxUnderline::Kind::None);
    // A style without a kind of its own keeps its name as written, so it is not lost.
    EXPECT_EQ(rpr(R"(<w:u w:val="dashLong"/>)").underline,
              (DocxUnderline{DocxUnderline::Kind::Other, "dashLong"}));
    // An unrecognised spelling reads as baseline and not as unset.
    EXPECT_EQ(rpr(R"(<w:vertAlign w:val="SUPERSCRIPT"/>)").vertical_align,
              DocxVerticalAlign::Baseline);
    EXPECT_EQ(rpr(R"(<w:rFonts w:hAnsi="Arial"/>)").font, std::nullopt);
    EXPECT_EQ(rpr(R"(<w:sz w:val="24pt"/>)").size, 24u);
    // Bold inside w:rPrChange belongs to the run's former properties and must not leak into the
    // current ones.
    EXPECT_EQ(rpr(R"(<w:rPrChange><w:rPr><w:b/></w:rPr></w:rPrChange>)").bold, std::nullopt);
    // The minus sign itself is the invalid digit, as a size cannot be negative. A bad size fails
    // the whole read, and the word "big" does so too.
    EXPECT_EQ(error_of(R"(<w:p><w:r><w:rPr><w:sz w:val="-2"/></w:rPr></w:r></w:p>)").message(),
              "integer parse error: invalid digit found in string");
    EXPECT_FALSE(parse_blocks(docx_test::header_xml(
                                  R"(<w:p><w:r><w:rPr><w:sz w:val="big"/></w:rPr></w:r></w:p>)"))
                     .has_value());
}

TEST(DocxRunProperties, Colours) {
    // An empty want means that the run's colour must be unset, not that the parse fails, because
    // rpr() expects a successful read in every case.
    struct Case {
        std::string_view xml;
        std::optional<DocxColor> want;
    };
    // A theme shade is a hex byte divided by 255, so "BF" is 191 and gives about 0.749, with w:val
    // kept beside the slot. The name text1 gives no theme colour here: its w:val is used if
    // present, otherwise the colour is unset. The tint "1FF" is 511, too large for a byte, and
    // "x9" is not hex, so both are dropped while the accent2 slot stays.
    const Case cases[] = {
        {R"(<w:color w:val="FF0000"/>)", DocxColor(core::Rgb{255, 0, 0})},
        {R"(<w:color w:val="ff0000"/>)", DocxColor(core::Rgb{255, 0, 0})},
        {R"(<w:color w:val="GG0000"/>)", std::nullopt},
        {R"(<w:color w:val="FF00"/>)", std::nullopt},
        {R"(<w:color w:val="auto"/>)", DocxColor(DocxAutoColor{})},
        {R"(<w:color w:val="4472C4" w:themeColor="accent1" w:themeShade="BF"/>)",
         DocxColor(DocxThemeColor{core::ThemeColorSlot::Accent1, std::nullopt, 191.0 / 255.0,
                                  core::Rgb{0x44, 0x72, 0xC4}})},
        {R"(<w:color w:val="000000" w:themeColor="text1"/>)", DocxColor(core::Rgb{0, 0, 0})},
        {R"(<w:color w:themeColor="text1"/>)", std::nullopt},
        {R"(<w:color w:themeColor="accent2" w:themeTint="1FF" w:themeShade="x9"/>)",
         DocxColor(DocxThemeColor{core::ThemeColorSlot::Accent2, std::nullopt, std::nullopt,
                                  std::nullopt})},
        // An unreadable colour clears an earlier one.
        {R"(<w:color w:val="FF0000"/><w:color w:val="nope"/>)", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(rpr(c.xml).color, c.want) << c.xml;
}

} // namespace
