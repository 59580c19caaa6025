/*
 * Checks how parse_text_body turns the XML inside a p:txBody into paragraphs and runs. body_of
 * wraps a fragment in that element and parses it from just after the start tag; run_of and
 * run_with_props narrow the result to the first run, so a table row has to supply only its a:rPr
 * part. The tests go from structure and plain text through paragraph, run, colour and link
 * properties to damaged input, where some faults are tolerated and others end the parse with an
 * error.
 */
#include "pptx/text_body.hpp"

#include <gtest/gtest.h>

#include "office_kiln/pptx/deck_builder.hpp"

using namespace office_kiln;
using namespace office_kiln::pptx;
using kiln_test::pptx::Rel;

namespace {

// parse_text_body starts inside the element, so the reader must already have consumed the p:txBody
// start tag. The wrapper also carries the namespace declarations for the prefixes used in the
// fragments.
CoreResult<TextBody> body_of(std::string_view inner, const core::Relationships& rels = {}) {
    // A named local, so the text outlives the reader that is built from it below.
    const std::string xml = fmt::format("<p:txBody {}>{}</p:txBody>", kiln_test::pptx::kNs, inner);
    auto reader = kiln_test::pptx::reader_after_first_start(xml);
    return parse_text_body(reader, rels);
}

// The only text run of a one-paragraph body.
PptxRun::Text run_of(std::string_view paragraph, const core::Relationships& rels = {}) {
    auto body = body_of(paragraph, rels);
    // A failed parse is recorded but does not stop the test, so the next line must guard every
    // access before it looks at the first run.
    EXPECT_TRUE(body) << body.error().message();
    if (!body || body->empty() || (*body)[0].runs.empty()) return {};
    const auto* t = std::get_if<PptxRun::Text>(&(*body)[0].runs[0].value);
    // A first run that is a break or a field comes back as a default Text, the same as no run at
    // all.
    return t ? *t : PptxRun::Text{};
}

PptxRun::Text run_with_props(std::string_view rpr, const core::Relationships& rels = {}) {
    // The properties stand before a:t and the text is always x, so a caller can also check that
    // reading the properties did not swallow the text after them.
    return run_of(fmt::format("<a:p><a:r>{}<a:t>x</a:t></a:r></a:p>", rpr), rels);
}

} // namespace

TEST(PptxTextBody, ParagraphsRunsBreaksAndFields) {
    // The a:bodyPr holds a complete paragraph on purpose: if only its start tag were skipped,
    // "hidden" would turn up as a paragraph of its own.
    auto body =
        body_of(R"(<a:bodyPr wrap="square"><a:p><a:r><a:t>hidden</a:t></a:r></a:p></a:bodyPr>)"
                R"(<a:lstStyle><a:lvl1pPr/></a:lstStyle>)"
                R"(<a:p><a:r><a:t> One </a:t></a:r><a:br><a:rPr b="1"/></a:br>)"
                R"(<a:r><a:t>T&amp;J &#x263A;</a:t><a:t>second wins</a:t></a:r></a:p><a:p/>)"
                R"(<a:p><a:fld id="{1}" type="slidenum"><a:rPr lang="en"/><a:t>3</a:t></a:fld>)"
                R"(<a:br/><a:r><a:rPr/></a:r><a:fld type="x"/><a:endParaRPr lang="en"/></a:p>)");
    ASSERT_TRUE(body) << body.error().message();
    ASSERT_EQ(body->size(), 2u); // bodyPr and lstStyle skipped whole, the empty a:p adds nothing
    const auto& first = (*body)[0].runs;
    // Text, break, text. The a:rPr inside the a:br belongs to the break and adds no run.
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(std::get<PptxRun::Text>(first[0].value).text, " One ");
    EXPECT_TRUE(std::holds_alternative<PptxRun::LineBreak>(first[1].value));
    // A later a:t in the same run replaces the earlier text and is not appended to it, so the
    // decoded "T&J" part is gone.
    EXPECT_EQ(std::get<PptxRun::Text>(first[2].value).text, "second wins");
    const auto& second = (*body)[1].runs;
    ASSERT_EQ(second.size(), 3u); // the empty a:fld is passed over
    // A field keeps its cached text and its type; the id attribute and the a:rPr leave no trace in
    // the comparison.
    EXPECT_EQ(std::get<PptxRun::Field>(second[0].value),
              (PptxRun::Field{"3", std::string("slidenum")}));
    EXPECT_TRUE(std::holds_alternative<PptxRun::LineBreak>(second[1].value));
    // An a:r without a:t still counts as a run with empty text, unlike the a:fld without text that
    // follows it.
    EXPECT_EQ(std::get<PptxRun::Text>(second[2].value).text, "");
    // A break gives one newline and paragraphs are joined by one newline. The final newline here
    // is the break after "3", followed by the empty run.
    EXPECT_EQ(text_body_plain_text(*body), " One \nsecond wins\n3\n");

    auto refs = body_of("<a:p><a:r><a:t>Tom &amp; Jerry &#65;&#x42;</a:t></a:r></a:p>");
    ASSERT_TRUE(refs);
    // Named, decimal and hexadecimal references are all resolved: 65 is A and hexadecimal 42 is B.
    EXPECT_EQ(text_body_plain_text(*refs), "Tom & Jerry AB");
    auto spaces = body_of("<a:p><a:r><a:t> </a:t></a:r><a:r><a:t>\n a \n</a:t></a:r></a:p>");
    ASSERT_TRUE(spaces);
    // White space is text here. The single space of the first run and the newlines around "a" in
    // the second both survive, with nothing put between the runs.
    EXPECT_EQ(text_body_plain_text(*spaces), " \n a \n");
    // A self-closed a:p adds no paragraph, but a start and end tag with nothing between them adds
    // an empty one. Two empty paragraphs joined by one newline give the single newline expected.
    EXPECT_EQ(text_body_plain_text(*body_of("<a:p/><a:p></a:p><a:p></a:p>")), "\n");
}

TEST(PptxTextBody, ParagraphProperties) {
    struct Case {
        std::string_view ppr;
        uint32_t level;
        std::optional<SlideAlignment> alignment;
        // The number as written in a:spcPts, not converted: 1200 stays 1200.
        std::optional<uint32_t> space_before;
    };
    // Unreadable values fall back instead of failing: lvl="-1" gives level 0, and algn="center"
    // gives no alignment because the recognised word is ctr. A leading plus sign is accepted. Only
    // a:spcPts within a:spcBef sets the space before, so percentages, the space after and the
    // fraction 12.5 all leave it empty.
    const Case cases[] = {
        {R"(<a:pPr lvl="2" algn="ctr"/>)", 2, SlideAlignment::Center, {}},
        {R"(<a:pPr algn="justLow"/>)", 0, SlideAlignment::Justify, {}},
        {R"(<a:pPr algn="thaiDist" lvl="+3"/>)", 3, SlideAlignment::Distributed, {}},
        {R"(<a:pPr algn="l"/>)", 0, SlideAlignment::Left, {}},
        {R"(<a:pPr algn="r"/>)", 0, SlideAlignment::Right, {}},
        {R"(<a:pPr algn="center" lvl="-1"/>)", 0, {}, {}},
        {R"(<a:pPr><a:spcBef><a:spcPts val="1200"/></a:spcBef></a:pPr>)", 0, {}, 1200},
        {R"(<a:pPr><a:spcBef><a:spcPct val="50000"/></a:spcBef></a:pPr>)", 0, {}, {}},
        {R"(<a:pPr><a:spcAft><a:spcPts val="600"/></a:spcAft></a:pPr>)", 0, {}, {}},
        {R"(<a:pPr><a:spcBef><a:spcPts val="12.5"/></a:spcBef><a:buChar char="-"/></a:pPr>)",
         0,
         {},
         {}},
        // A later a:pPr resets level and alignment but keeps the space before.
        {R"(<a:pPr lvl="4" algn="r"><a:spcBef><a:spcPts val="300"/></a:spcBef></a:pPr><a:pPr/>)",
         0,
         {},
         300},
    };
    for (const Case& c : cases) {
        auto body = body_of(fmt::format("<a:p>{}<a:r><a:t>x</a:t></a:r></a:p>", c.ppr));
        ASSERT_TRUE(body) << c.ppr << ": " << body.error().message();
        ASSERT_EQ(body->size(), 1u);
        const PptxParagraph& p = (*body)[0];
        EXPECT_EQ(p.level, c.level) << c.ppr;
        EXPECT_EQ(p.alignment, c.alignment) << c.ppr;
        EXPECT_EQ(p.space_before, c.space_before) << c.ppr;
        // Children of a:pPr such as a:buChar must not be counted as runs.
        EXPECT_EQ(p.runs.size(), 1u) << c.ppr;
    }
}

TEST(PptxTextBody, RunProperties) {
    struct Case {
        std::string_view rpr;
        // Optional, because an explicit b="0" must stay distinct from a missing attribute: the
        // first gives false, the second no value.
        std::optional<bool> bold, italic;
        // A plain bool, so noStrike and a missing attribute look the same, while single and double
        // strike both give true.
        bool strike;
        std::optional<uint32_t> size;
    };
    // The word on counts as true. Sizes must be whole numbers: "18.5" is dropped, "+900" is read
    // as 900. In the last row the second a:rPr leaves neither bold nor size behind from the first.
    const Case cases[] = {
        {R"(<a:rPr b="1" i="true"/>)", true, true, false, {}},
        {R"(<a:rPr b="0" i="false"/>)", false, false, false, {}},
        {R"(<a:rPr lang="en-US"/>)", {}, {}, false, {}},
        {R"(<a:rPr b="on" strike="sngStrike" sz="1800"/>)", true, {}, true, 1800},
        {R"(<a:rPr strike="dblStrike" sz="18.5"/>)", {}, {}, true, {}},
        {R"(<a:rPr strike="noStrike" sz="+900"/>)", {}, {}, false, 900},
        // A second a:rPr of the same run overwrites the first.
        {R"(<a:rPr b="1" sz="1000"/><a:rPr i="1"/>)", {}, true, false, {}},
    };
    for (const Case& c : cases) {
        const PptxRun::Text run = run_with_props(c.rpr);
        EXPECT_EQ(run.bold, c.bold) << c.rpr;
        EXPECT_EQ(run.italic, c.italic) << c.rpr;
        EXPECT_EQ(run.strike, c.strike) << c.rpr;
        EXPECT_EQ(run.size, c.size) << c.rpr;
        EXPECT_EQ(run.text, "x") << c.rpr;
    }
}

TEST(PptxTextBody, RunColour) {
    // The first readable a:srgbClr directly in the solid fill wins: GG0000 is passed over, 00ff00
    // is taken and 0000FF after it is ignored. Each pair of characters is read as a number that
    // may have a plus sign, so "+F+A+1" gives 15, 10 and 1. A lumMod of 50000 halves the
    // lightness, and 255 becomes 127.5, rounded to 128. Scheme colours and highlights give no text
    // colour.
    const std::pair<std::string_view, std::optional<Rgb>> cases[] = {
        {R"(<a:rPr><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></a:rPr>)", Rgb{255, 0, 0}},
        {R"(<a:rPr><a:solidFill><a:schemeClr val="accent1"/></a:solidFill></a:rPr>)", {}},
        {R"(<a:rPr><a:highlight><a:srgbClr val="FFFF00"/></a:highlight></a:rPr>)", {}},
        // The outline's fill is not the text's, though it comes first.
        {R"(<a:rPr><a:ln><a:solidFill><a:srgbClr val="000000"/></a:solidFill></a:ln>)"
         R"(<a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></a:rPr>)",
         Rgb{255, 0, 0}},
        {R"(<a:rPr><a:solidFill><a:srgbClr val="GG0000"/><a:srgbClr val="00ff00"/>)"
         R"(<a:srgbClr val="0000FF"/></a:solidFill></a:rPr>)",
         Rgb{0, 255, 0}},
        // Six bytes holding a multi-byte character are not three hexadecimal pairs.
        {"<a:rPr><a:solidFill><a:srgbClr val=\"\xC3\xA9\x30\x30\x30\x30\"/></a:solidFill></a:rPr>",
         {}},
        {R"(<a:rPr><a:solidFill><a:srgbClr val="+F+A+1"/></a:solidFill></a:rPr>)", Rgb{15, 10, 1}},
        {R"(<a:rPr><a:solidFill><a:srgbClr val="FF00"/></a:solidFill></a:rPr>)", {}},
        // A colour's modifiers apply (alpha is not drawn); one outside the solid fill is not
        // read.
        {R"(<a:rPr><a:solidFill><a:srgbClr val="FF0000"><a:alpha val="1"/></a:srgbClr>)"
         R"(</a:solidFill><a:srgbClr val="00FF00"/></a:rPr>)",
         Rgb{255, 0, 0}},
        {R"(<a:rPr><a:solidFill><a:srgbClr val="FF0000"><a:lumMod val="50000"/></a:srgbClr>)"
         R"(</a:solidFill></a:rPr>)",
         Rgb{128, 0, 0}},
        // An empty a:rPr has no colour; an unreadable value is dropped, not an error.
        {R"(<a:rPr/>)", {}},
        {R"(<a:rPr><a:solidFill><a:srgbClr val=FF0000/><a:srgbClr val="0000FF"/></a:solidFill></a:rPr>)",
         Rgb{0, 0, 255}},
    };
    for (const auto& [rpr, want] : cases) EXPECT_EQ(run_with_props(rpr).color, want) << rpr;
}

TEST(PptxTextBody, Hyperlinks) {
    // The entry with true as its fourth value yields an External link below, the one without it an
    // Internal link.
    const auto rels = kiln_test::pptx::parse_rels({
        {"rId1", std::string(kiln_test::pptx::kRelHyperlink), "https://example.org/a?b=1", true},
        {"rId2", std::string(kiln_test::pptx::kRelSlide), "slide3.xml"},
    });
    using K = PptxHyperlink::Kind;
    // The presence of r:id decides the path. If it resolves, the relationship's target is used and
    // the action is ignored; if it is empty or unknown, there is no link, even with an action.
    // Only a link without any r:id falls back to the action as an internal target. A tooltip alone
    // makes no link.
    const std::pair<std::string_view, std::optional<PptxHyperlink>> cases[] = {
        {R"(<a:hlinkClick r:id="rId1" tooltip="Go &amp; see"/>)",
         PptxHyperlink{K::External, "https://example.org/a?b=1", "Go & see"}},
        {R"(<a:hlinkClick r:id="rId2" action="ppaction://hlinksldjump"/>)",
         PptxHyperlink{K::Internal, "slide3.xml", {}}},
        {R"(<a:hlinkClick r:id="" action="ppaction://hlinkshowjump?jump=nextslide"/>)", {}},
        {R"(<a:hlinkClick action="ppaction://hlinkshowjump?jump=nextslide"/>)",
         PptxHyperlink{K::Internal, "ppaction://hlinkshowjump?jump=nextslide", {}}},
        {R"(<a:hlinkClick r:id="rId9" action="ppaction://hlinkshowjump?jump=nextslide"/>)", {}},
        {R"(<a:hlinkClick tooltip="only"/>)", {}},
        {R"(<a:hlinkClick r:id="rId1"><a:snd r:embed="rId5"/></a:hlinkClick>)",
         PptxHyperlink{K::External, "https://example.org/a?b=1", {}}},
    };
    for (const auto& [link, want] : cases)
        EXPECT_EQ(run_with_props(fmt::format("<a:rPr>{}</a:rPr>", link), rels).hyperlink, want)
            << link;
    // Without relationships (the notes reader's case) an r:id resolves to nothing.
    EXPECT_FALSE(run_with_props(R"(<a:rPr><a:hlinkClick r:id="rId1"/></a:rPr>)").hyperlink);
}

TEST(PptxTextBody, LenientStructureAndErrors) {
    // A run closed by an end tag of another name goes on until an end tag named r.
    // (The body's own end tag is left out so that the element depth still balances.)
    const std::string unmatched = fmt::format(
        "<p:txBody {}><a:p><a:r><a:t>a</a:t></a:x><a:t>b</a:t></a:r></a:p>", kiln_test::pptx::kNs);
    auto unmatched_reader = kiln_test::pptx::reader_after_first_start(unmatched);
    auto mismatched = parse_text_body(unmatched_reader, {});
    ASSERT_TRUE(mismatched) << mismatched.error().message();
    // The second a:t replaced the first, which shows that both were read as part of one run.
    EXPECT_EQ(text_body_plain_text(*mismatched), "b");

    // Input cut short keeps what was read, the run in progress included.
    const std::string cut =
        fmt::format("<p:txBody {}><a:p><a:r><a:t>kept</a:t><a:rPr b=\"1\">", kiln_test::pptx::kNs);
    // Run properties, run, paragraph and body are all still open where this input ends.
    auto reader = kiln_test::pptx::reader_after_first_start(cut);
    auto partial = parse_text_body(reader, {});
    ASSERT_TRUE(partial) << partial.error().message();
    EXPECT_EQ(text_body_plain_text(*partial), "kept");

    // Each fragment is paired with the start of its error message; an empty prefix marks the one
    // that must parse. An unquoted value on these elements fails the whole parse, whereas an
    // unquoted a:srgbClr value in RunColour is merely dropped.
    const std::pair<std::string_view, std::string_view> errors[] = {
        {R"(<a:p><a:pPr lvl=2/></a:p>)", "XML attribute error: "},
        {R"(<a:p><a:pPr algn="l" algn="r"/></a:p>)", ""},
        {R"(<a:p><a:r><a:rPr sz="1" sz/></a:r></a:p>)", "XML attribute error: "},
        {"<a:p><a:r><a:rPr b=\"\xFF\"/></a:r></a:p>", "UTF-8 error: "},
        {R"(<a:p><a:fld type=x></a:fld></a:p>)", "XML attribute error: "},
        {R"(<a:p><a:r><a:rPr><a:hlinkClick r:id=x/></a:rPr></a:r></a:p>)", "XML attribute error: "},
        {R"(<a:p><a:r><a:t>a &bogus; b</a:t></a:r></a:p>)", "XML error: "},
        {R"(<a:p><a:r><a:t>a <!-- b</a:t></a:r></a:p>)", "XML error: "},
    };
    for (const auto& [inner, prefix] : errors) {
        auto body = body_of(inner);
        if (prefix.empty()) {
            // A repeated attribute is not checked: the first one is taken.
            ASSERT_TRUE(body) << inner;
            EXPECT_EQ((*body)[0].alignment, SlideAlignment::Left);
            continue;
        }
        ASSERT_FALSE(body) << inner;
        // Only the prefix is compared, so the detail after it may change without breaking the
        // test.
        EXPECT_TRUE(body.error().message().starts_with(prefix)) << body.error().message();
    }
}
