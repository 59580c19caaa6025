/*
 * Pins down the exact Markdown that convert writes for small pages laid out by hand. A test places
 * spans with ospan, adds a face, link, role or block through wrappers such as bold and in_block,
 * passes the list through numbered and compares the whole returned string, closing newline
 * included. Positions are points with y growing upward, so 700 to 688 is a step of one line down.
 * The cases share no state, which means one can be added or moved without touching the others. The
 * last test skips the page model and calls strip_emphasis_markers on plain strings.
 */
#include "pipeline/converters/markdown_converter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/converters/markdown_fixture.hpp"

namespace pdf_kiln::pipeline::converters {
namespace {

using namespace kiln_test::markdown;

// Changes one option and leaves the rest at their defaults, so a case run with it differs from a
// default run in this setting alone. The text "a   b" appears both ways below: it comes out as "a
// b" by default and keeps its three spaces with this.
MarkdownOptions layout_kept() {
    MarkdownOptions o;
    o.preserve_layout = true;
    return o;
}

// Used by a single case, which repeats the spans of the case before it with the option turned on.
// Both have to give "a b": by default a bold span of blanks opens no run, and with the option the
// run that opens there closes empty and must leave no stars behind.
MarkdownOptions bold_blanks() {
    MarkdownOptions o;
    o.bold_blank_spans = true;
    return o;
}

// Covers when two neighbouring spans join with a space, join directly, or are split by a blank
// line. In the expected strings "\n\n" is a paragraph break, while a wrapped line leaves only a
// space. Neighbouring cases tend to differ in one detail, such as a full stop or a few points of
// y, so that detail is what decides the result; keep the rest equal when changing one of a pair.
TEST(MarkdownBlocks, Paragraphs) {
    struct Case {
        const char* name;
        std::vector<OrderedSpan> spans;
        std::string want;
        // The default lets most cases stop after three values and run with default options; only
        // those that need another setting name a fourth.
        MarkdownOptions options = {};
    };
    // Several results follow from the coordinates. A jump from x 300 to 72 starts a new column
    // when y goes from 700 to 697, 3 points down, but is a wrapped line at 688, 12 points down.
    // With preserve_layout the indent from 72 to 84 gives 12 spaces, while a start at 60 lies left
    // of 72 and gives none, hence "firstsecond". A lone full stop is kept at 112, where the word
    // of width 40 from 72 ends, and at 87.5, half a point after a number ending at 87, but dropped
    // at 150, 53 points after "Intro" ends at 97.
    const Case cases[] = {
        {"a lone bullet opens the item its next span fills",
         numbered({ospan("\u2022", 50, 700), ospan("First item", 60, 700)}), "- First item\n"},
        {"a full line, a lower-case start and a long step keep one paragraph",
         numbered({in_block(ospan("The first line of text that", 72, 700, 10, 300), 1),
                   in_block(ospan("continues here", 72, 670), 1)}),
         "The first line of text that continues here\n"},
        {"a full stop ends it",
         numbered({in_block(ospan("The first line of text that.", 72, 700, 10, 300), 1),
                   in_block(ospan("continues here", 72, 670), 1)}),
         "The first line of text that.\n\ncontinues here\n"},
        {"a jump left to a higher line is the next column",
         numbered({ospan("alpha beta", 300, 700), ospan("gamma", 72, 720)}),
         "alpha beta\n\ngamma\n"},
        {"a jump left by half a size down is the top of the next column too",
         numbered({ospan("alpha beta", 300, 700), ospan("gamma", 72, 697)}),
         "alpha beta\n\ngamma\n"},
        {"a jump left one line down is a wrapped line",
         numbered({ospan("alpha beta", 300, 700), ospan("gamma", 72, 688)}), "alpha beta gamma\n"},
        {"a wrapped line indented 12 points keeps 12 spaces with preserve_layout",
         numbered({ospan("first", 72, 700), ospan("second", 84, 688)}), "first            second\n",
         layout_kept()},
        {"a wrapped line starting further left joins without a space",
         numbered({ospan("first", 72, 700), ospan("second", 60, 688)}), "firstsecond\n",
         layout_kept()},
        {"a word broken at the line end is whole again",
         numbered({ospan("the infor-", 72, 700), ospan("mation is key", 72, 688)}),
         "the information is key\n"},
        {"a bold word hyphenated at the line end stays in one bold run",
         numbered({ospan("read the", 72, 700), bold(ospan("docu-", 117, 700)),
                   bold(ospan("ment first", 72, 688)), ospan("and then the rest", 127, 688)}),
         "read the **document first** and then the rest\n"},
        {"a bold run wrapped over two lines is one run",
         numbered({ospan("some", 72, 700), bold(ospan("bold words that", 97, 700)),
                   bold(ospan("wrap over", 72, 688)), ospan("the line", 122, 688)}),
         "some **bold words that wrap over** the line\n"},
        {"a run whose style changes at the wrap closes before the joining space",
         numbered({ospan("plain words", 72, 700), bold(ospan("then", 132, 700)),
                   ospan("plain again", 72, 688)}),
         "plain words **then** plain again\n"},
        {"contents entries ending in leaders and a page number stay apart",
         numbered({ospan("4.1 Save catcodes . . . . . . . 11", 72, 700),
                   ospan("4.2 Version check . . . . . . . 13", 72, 688),
                   ospan("Preface ........ xi", 72, 676), ospan("Index", 72, 664)}),
         "4.1 Save catcodes . . . . . . . 11\n\n4.2 Version check . . . . . . . 13\n\n"
         "Preface ........ xi\n\nIndex\n"},
        {"an ellipsis before a last word is no leader",
         numbered({ospan("and it went on... mid", 72, 700), ospan("way through", 72, 688)}),
         "and it went on... mid way through\n"},
        {"a wide gap on one line breaks",
         numbered({ospan("left", 72, 700), ospan("right", 300, 700)}), "left\n\nright\n"},
        {"a page number set far right ends its contents line",
         numbered({bold(ospan("1 Documentation", 72, 700, 10, 80)), bold(ospan("1", 500, 700)),
                   ospan("1.1 User interface", 86, 688), ospan("2", 500, 688),
                   ospan("1.2 Requirements", 86, 676), ospan("2", 500, 676)}),
         "**1 Documentation 1**\n\n1.1 User interface 2\n\n1.2 Requirements 2\n"},
        {"a word set far right is no page number",
         numbered({ospan("Total", 72, 700), ospan("due", 500, 700), ospan("next", 72, 688)}),
         "Total\n\ndue next\n"},
        {"the last nested item before a paragraph keeps its indentation",
         numbered({ospan("\u2022 one", 50, 700), ospan("\u2022 deep", 70, 688),
                   ospan("After the list.", 50, 650)}),
         "- one\n  - deep\n\nAfter the list.\n"},
        {"a stray mark is dropped",
         numbered({ospan("Intro", 72, 700), ospan("~", 200, 700), ospan("text", 300, 660)}),
         "Intro\n\ntext\n"},
        {"a full stop in a face of its own right after a word ends that word",
         numbered({ospan("\uae00\uaf34\uc774\ub2e4", 72, 700, 10, 40), ospan(".", 112, 700),
                   ospan("\uadf8", 120, 700)}),
         "\uae00\uaf34\uc774\ub2e4. \uadf8\n"},
        {"a full stop after a number ends it too",
         numbered({ospan("2.0", 72, 700, 10, 15), ospan(".", 87.5f, 700)}), "2.0.\n"},
        {"a dot standing apart from the word before it is still a stray mark",
         numbered({ospan("Intro", 72, 700, 10, 25), ospan(".", 150, 700)}), "Intro\n"},
        {"a span drawn twice over itself is read once",
         numbered({ospan("Bold", 72, 700), ospan("Bold", 72.3f, 700), ospan("word", 100, 700)}),
         "Bold word\n"},
        {"a word in another font right after a word is a word of its own, as in plain text",
         numbered({ospan("aaaa", 72, 700, 10, 20), [] {
                       // Built in a lambda called on the spot, since the font name has to be set
                       // after ospan has made the span. The word before it is 20 wide and ends at
                       // 92, so the gap is only 0.8 points, yet the expected text still has a
                       // space.
                       auto o = ospan("21", 92.8f, 700, 10, 10);
                       o.span.font_name = "Courier";
                       return o;
                   }()}),
         "aaaa 21\n"},
        {"a listing's braces and brackets stay",
         numbered({ospan("config {", 72, 700), ospan("{{", 90, 688), ospan("]", 90, 676),
                   ospan("}", 72, 664)}),
         "config { {{ ] }\n"},
    };
    // The name is streamed into the failure message because all cases share this one line, and
    // EXPECT_EQ lets the remaining cases run after a mismatch. The empty second argument means
    // that no tables are handed in.
    for (const Case& c : cases) EXPECT_EQ(convert(c.spans, {}, c.options), c.want) << c.name;
}

// The expected strings show three outcomes for a hyphen at a line end. A repaired word loses the
// hyphen and the break ("applicable"), a pair that is left alone keeps both, with a single "\n"
// inside the same paragraph ("Docu-\nMent"), and a hyphen next to something other than a letter
// keeps the hyphen but loses the break ("12-mation").
TEST(MarkdownBlocks, WordsHyphenatedAtLineEndsInsideABlock) {
    // A line of a paragraph that ends in a word hyphen reaches the hyphenation repair as a line:
    // a word that plain text rejoins (a lower-case letter on both sides of the break) is whole
    // again, and any other pair stays two lines of the paragraph, as the page broke them.
    const auto lines = [](std::vector<std::string> texts) {
        std::vector<OrderedSpan> spans;
        float y = 700;
        // The subtraction happens before the value is used, so the first line lands at 688 and
        // each later one 12 points lower, all at x 72. The texts can be moved out because the
        // lambda takes its list by value.
        for (std::string& t : texts) spans.push_back(ospan(std::move(t), 72, y -= 12));
        return numbered(std::move(spans));
    };
    // Has no options member, unlike the case type of the Paragraphs test; a case that needs a
    // setting also needs that member and the longer call to convert.
    struct Case {
        const char* name;
        std::vector<OrderedSpan> spans;
        std::string want;
    };
    // The letters right at the break decide, not the rest of the word: in "Möglichkeit-" followed
    // by "über" it is the ü that keeps the pair, as the t before the hyphen is plain ASCII.
    // "self-" and "contained" join without their hyphen because both sides are lower case. "---"
    // needs the next line joined to it, since alone on a line CommonMark would read it as a rule
    // or a heading underline. A soft hyphen after a space is no word break, so it stays and gets
    // the usual space after it.
    const Case cases[] = {
        {"lower-case halves join as in plain text", lines({"the appli-", "cable rule"}),
         "the applicable rule\n"},
        {"a compound prefix joins as in plain text", lines({"a self-", "contained unit"}),
         "a selfcontained unit\n"},
        {"a capital after the break keeps the pair", lines({"the Docu-", "Ment here"}),
         "the Docu-\nMent here\n"},
        {"a capital before the break keeps the pair", lines({"the X-", "ray here"}),
         "the X-\nray here\n"},
        {"a letter outside ASCII keeps the pair", lines({"die Möglichkeit-", "über"}),
         "die Möglichkeit-\nüber\n"},
        {"a soft hyphen after a letter always joins", lines({"the appli\u00AD", "cable rule"}),
         "the applicable rule\n"},
        {"a full stop after the next word joins too", lines({"the govern-", "ment."}),
         "the government.\n"},
        {"a hyphen after a digit meets the next line", lines({"pages 12-", "mation"}),
         "pages 12-mation\n"},
        {"a line starting with no letter meets the hyphen", lines({"the range 1-", "12 here"}),
         "the range 1-12 here\n"},
        {"a rule of dashes starts no heading underline", lines({"---", "minus"}), "---minus\n"},
        {"a soft hyphen after no letter is spaced as any line end",
         lines({"glyph \u00AD", "13 next"}), "glyph \u00AD 13 next\n"},
        {"breaks further down the paragraph are repaired too",
         lines({"Users need the", "infor-", "mation and the", "Docu-", "Mentation."}),
         "Users need the information and the Docu-\nMentation.\n"},
        {"a line merged into the one before goes on to the next",
         lines({"the gov-", "ernment depart-", "ment"}), "the government department\n"},
        {"a list item keeps its marker and nesting",
         numbered({ospan("\u2022 one", 50, 700), ospan("\u2022 the infor-", 70, 688),
                   ospan("mation is key", 80, 676)}),
         "- one\n  - the information is key\n"},
        {"a short first line is no value for the label line before it",
         lines({"5.3 Setting the default font . . . . . 20", "5.4 How to typeset a Por-",
                "Tion of the text . . . . . 20"}),
         "5.3 Setting the default font . . . . . 20\n\n5.4 How to typeset a Por-\nTion of the "
         "text . . . . . 20\n"},
        {"a heading stays one line",
         numbered({role(ospan("Docu-", 72, 700, 14), StructRole::Kind::Heading, 2),
                   role(ospan("mented parts", 72, 684, 14), StructRole::Kind::Heading, 2),
                   ospan("Body text follows here.", 72, 660)}),
         "## Documented parts\n\nBody text follows here.\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.spans), c.want) << c.name;
}

// Numbered items nest where CommonMark nests them: under the text of the item one level up,
// three spaces under "1. ", four under "10. ", two under "- ".
TEST(MarkdownBlocks, NestedNumberedItemsAreIndentedUnderTheirItem) {
    struct Case {
        const char* name;
        std::vector<OrderedSpan> spans;
        std::string want;
    };
    // Depth comes from x (50, 70, 90), and the indentation from the width of the markers above:
    // "1. " takes three columns, so the third level stands at 3 + 3 = 6 spaces, and "10. " takes
    // four. Going back to x 50 returns to the outer list. After a paragraph there is no open item
    // left, so "1. Deep" at x 70 is written at the left edge although it is drawn further right
    // than "1. Top".
    const Case cases[] = {
        {"a numbered list inside a numbered list",
         numbered({ospan("1. Outer one", 50, 700), ospan("1. Inner one", 70, 688),
                   ospan("2. Inner two", 70, 676), ospan("2. Outer two", 50, 664)}),
         "1. Outer one\n   1. Inner one\n   2. Inner two\n2. Outer two\n"},
        {"under a two-figure number",
         numbered({ospan("10. Tenth", 50, 700), ospan("a) sub", 75, 688)}),
         "10. Tenth\n    a) sub\n"},
        {"under a bullet", numbered({ospan("\u2022 first", 50, 700), ospan("1. sub", 70, 688)}),
         "- first\n  1. sub\n"},
        {"three levels",
         numbered({ospan("1. One", 50, 700), ospan("1. Two", 70, 688), ospan("1. Three", 90, 676)}),
         "1. One\n   1. Two\n      1. Three\n"},
        {"numbers drawn apart from their text, as word processors export them",
         numbered({ospan("1.", 50, 700), ospan("Outer step", 68, 700), ospan("1.", 70, 688),
                   ospan("Inner one", 88, 688), ospan("2.", 70, 676), ospan("Inner two", 88, 676),
                   ospan("2.", 50, 664), ospan("Outer two", 68, 664)}),
         "1. Outer step\n   1. Inner one\n   2. Inner two\n2. Outer two\n"},
        {"a paragraph ends the list: a deeper item after it nests under nothing",
         numbered({ospan("1. Top", 50, 700), ospan("Some paragraph here.", 50, 650),
                   ospan("1. Deep", 70, 600)}),
         "1. Top\n\nSome paragraph here.\n\n1. Deep\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.spans), c.want) << c.name;
}

// No span here carries a role, so the heading has to be recognised from how the line is drawn. The
// title is 14 points in every case; the cases vary the number in front of it.
TEST(MarkdownBlocks, ASectionNumberDrawnApartOpensItsHeading) {
    // The number, the space and the title are spans of one size; the number alone is too short
    // for a heading.
    const std::vector<OrderedSpan> body = {
        ospan("dot draws directed graphs. It reads attributed graph text files", 72, 670),
        ospan("and writes drawings, either as graph files or in a graphics format", 72, 658),
        ospan("such as GIF, PNG, SVG, PDF, or PostScript. dot draws graphs in four", 72, 646),
        ospan("main phases.", 72, 634)};
    struct Case {
        const char* name;
        std::vector<OrderedSpan> heading;
        std::string want;
    };
    // In the first two cases the number shares the title's 14 points, and the line becomes a level
    // two heading whether or not it is bold; the bold itself is not written inside the heading. In
    // the last case the number is 10 points, and that takes the heading away from the whole line,
    // title included, not just from the number.
    const Case cases[] = {
        {"a bold number",
         {bold(ospan("1", 72, 700, 14)), ospan(" ", 79, 700, 14),
          bold(ospan("Basic Graph Drawing", 90, 700, 14))},
         "## 1 Basic Graph Drawing\n\n"},
        {"a number with points",
         {ospan("2.1", 72, 700, 14), ospan("Node Shapes", 96, 700, 14)},
         "## 2.1 Node Shapes\n\n"},
        {"a number in a smaller size stays text",
         {ospan("2.1", 72, 700, 10), ospan("Node Shapes", 96, 700, 14)},
         "2.1 Node Shapes\n\n"},
    };
    for (const Case& c : cases) {
        // Copied because the cases are const and the body is shared by all of them. The body goes
        // after the heading to keep the reading order, and numbered is applied only once both are
        // in one list.
        std::vector<OrderedSpan> spans = c.heading;
        spans.insert(spans.end(), body.begin(), body.end());
        // The body lines are 12 points apart and flow into one paragraph, so the expected text has
        // a space at each line end. A failure in that part points to paragraph joining rather than
        // to the heading.
        EXPECT_EQ(convert(numbered(spans)),
                  c.want + "dot draws directed graphs. It reads attributed graph text files and "
                           "writes drawings, either as graph files or in a graphics format such "
                           "as GIF, PNG, SVG, PDF, or PostScript. dot draws graphs in four main "
                           "phases.\n")
            << c.name;
    }
}

// Here the roles decide, not the drawing. The heading is only 10 points high and gets its "##"
// from the level 2 of its role, and the items have no bullet in their text, so their "- " comes
// from the ListItem role alone. The last span has no role and thereby ends the list.
TEST(MarkdownBlocks, StructureListsAndHeadings) {
    const auto spans = numbered({
        role(ospan("Overview", 72, 700, 10), StructRole::Kind::Heading, 2),
        role(ospan("first point", 90, 680), StructRole::Kind::ListItem),
        role(ospan("second point", 90, 668), StructRole::Kind::ListItem),
        ospan("Closing paragraph.", 72, 640),
    });
    // Structure items are written with "- "; spans without a block id each start a line.
    EXPECT_EQ(convert(spans),
              "## Overview\n\n- first point\n- second point\n\nClosing paragraph.\n");
}

// A tagged list gives every item a block of its own; the nested items keep their indentation.
TEST(MarkdownBlocks, StructureListItemsInBlocksOfTheirOwnNest) {
    // All spans have the same role and no level, so x is the only sign of nesting: bullets at 90
    // are top level, the one at 108 is nested, and the return to 90 closes the inner list. Bullet
    // and text are separate spans of one block and must come out as one item, with the drawn
    // bullet replaced by "- ".
    const auto spans = numbered({
        in_block(role(ospan("\u2022", 90, 700), StructRole::Kind::ListBody), 1),
        in_block(role(ospan("Top item", 99, 700), StructRole::Kind::ListBody), 1),
        in_block(role(ospan("\u2022", 108, 686), StructRole::Kind::ListBody), 2),
        in_block(role(ospan("Nested item", 117, 686), StructRole::Kind::ListBody), 2),
        in_block(role(ospan("\u2022", 90, 672), StructRole::Kind::ListBody), 3),
        in_block(role(ospan("Next top item", 99, 672), StructRole::Kind::ListBody), 3),
    });
    EXPECT_EQ(convert(spans), "- Top item\n  - Nested item\n- Next top item\n");
}

// A tagged numbered list draws each number as a label of its own in front of the item's text:
// the item is written with its number, not as a bullet holding a number.
TEST(MarkdownBlocks, StructureListNumberedByLabels) {
    // The labels come with different roles on purpose: "1." and "2." are tagged as ListBody like
    // the text, "iv)" as ListLabel, and both kinds must serve as the marker. "12" has neither a
    // point nor a parenthesis, so it counts as item text and gets a bullet in front.
    const auto spans = numbered({
        role(ospan("1.", 72, 700), StructRole::Kind::ListBody),
        role(ospan("First step", 90, 700), StructRole::Kind::ListBody),
        role(ospan("2.", 72, 686), StructRole::Kind::ListBody),
        role(ospan("Second step", 90, 686), StructRole::Kind::ListBody),
        role(ospan("iv)", 72, 672), StructRole::Kind::ListLabel),
        role(ospan("Roman step", 90, 672), StructRole::Kind::ListBody),
        role(ospan("12", 72, 658), StructRole::Kind::ListBody),
        role(ospan("A bare number is no marker", 90, 658), StructRole::Kind::ListBody),
    });
    EXPECT_EQ(convert(spans), "1. First step\n2. Second step\niv) Roman step\n"
                              "- 12 A bare number is no marker\n");
}

TEST(MarkdownInline, SpanTexts) {
    struct Case {
        const char* name;
        std::vector<OrderedSpan> spans;
        std::string want;
        MarkdownOptions options = {};
    };
    // In CommonMark a bare link destination ends at a space and may hold only balanced
    // parentheses, so "a b)" is written as "a%20b%29"; "<" and control characters are encoded as
    // well, while ">" stays. Brackets and backslashes in the link text get a backslash instead. In
    // the pair with "word." the second span starts at 97, exactly where the first ends (72 plus
    // five characters of 5 points), so the space before "Next" comes from the capital and not from
    // a gap.
    const Case cases[] = {
        {"a web address ending a sentence leaves the full stop outside",
         numbered({ospan("See https://example.com/docs.", 72, 700)}),
         "See [https://example.com/docs](https://example.com/docs).\n"},
        {"an e-mail address alone", numbered({ospan("Mail bob@example.org now", 72, 700)}),
         "Mail [bob@example.org](mailto:bob@example.org) now\n"},
        {"an address inside a web address stays part of that link",
         numbered({ospan("Use https://bob@example.org/x today", 72, 700)}),
         "Use [https://bob@example.org/x](https://bob@example.org/x) today\n"},
        {"a link target with a space and a parenthesis",
         numbered({linked(ospan(" Read more ", 72, 700), "https://x.org/a b)")}),
         "[Read more](https://x.org/a%20b%29)\n"},
        {"link text brackets and destination parentheses stay inside the link",
         numbered({linked(ospan("see [1] \\ here", 72, 700), "https://x.org/f(1)<2>\x01")}),
         "[see \\[1\\] \\\\ here](https://x.org/f%281%29%3C2>%01)\n"},
        {"a javascript target is no link, but the text is still linked",
         numbered({linked(ospan("https://ok.com", 72, 700), "javascript:alert(1)")}),
         "[https://ok.com](https://ok.com)\n"},
        {"parentheses in a bare address are encoded in the destination",
         numbered({ospan("(see https://w.org/Foo_(bar))", 72, 700)}),
         "(see [https://w.org/Foo_(bar))](https://w.org/Foo_%28bar%29%29)\n"},
        {"a bold span of spaces opens no run",
         numbered({ospan("a", 72, 700), bold(ospan("   ", 77, 700)), ospan("b", 92, 700)}),
         "a b\n"},
        {"bold_blank_spans opens a run there, but one that closes empty is not written",
         numbered({ospan("a", 72, 700), bold(ospan("   ", 77, 700)), ospan("b", 92, 700)}), "a b\n",
         bold_blanks()},
        {"a regular space drawn between bold words leaves the run open",
         numbered({bold(ospan("3", 72, 700)), ospan(" ", 78, 700), bold(ospan("Data", 81, 700)),
                   ospan(" ", 106, 700), bold(ospan("types", 109, 700))}),
         "**3 Data types**\n"},
        {"and a run that ends before a space closes ahead of it",
         numbered({bold(ospan("Note", 72, 700)), ospan(" ", 98, 700), ospan("plain", 101, 700)}),
         "**Note** plain\n"},
        {"a capital after a full stop gets a space",
         numbered({ospan("word.", 72, 700), bold(ospan("Next", 97, 700))}), "word. **Next**\n"},
        {"a lower-case word does not",
         numbered({ospan("word.", 72, 700), bold(ospan("next", 97, 700))}), "word.**next**\n"},
        {"a check mark becomes a bullet item", numbered({ospan("  \u274D Option A", 72, 700)}),
         "- Option A\n"},
        {"runs open bold first and close italic first",
         numbered({ospan("plain", 72, 700), bold(italic(ospan("both", 100, 700))),
                   ospan("end", 130, 700)}),
         "plain ***both*** end\n"},
        {"inner spaces collapse", numbered({ospan("a   b", 72, 700)}), "a b\n"},
        {"unless preserve_layout is set", numbered({ospan("a   b", 72, 700)}), "a   b\n",
         layout_kept()},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.spans, {}, c.options), c.want) << c.name;
}

// A mark set in bold against a plain word is written plain: no emphasis of a lone full stop,
// and none that a reader would not open between a letter and a mark ("word**(**" shows its
// stars). Set apart from the word, the mark keeps its face.
TEST(MarkdownBlocks, MarksClosingAWordAreWrittenPlain) {
    // "word" from x 72 ends at 92, four characters of 5 points each. In this loop the mark touches
    // the word and must lose its bold; in the next it starts at 97, one character further on, and
    // must keep both the bold and a space before it.
    for (const char* mark : {".", ",", ";", ":", "!", "?", ")", "]", "}", "(", "&", "%"})
        EXPECT_EQ(convert(numbered({ospan("word", 72, 700), bold(ospan(mark, 92, 700))})),
                  std::string("word") + mark + "\n")
            << mark;
    for (const char* mark : {"(", "&", "%"})
        EXPECT_EQ(convert(numbered({ospan("word", 72, 700), bold(ospan(mark, 97, 700))})),
                  std::string("word **") + mark + "**\n")
            << mark;
}

// Emphasis marks stand where CommonMark reads them as emphasis: a run that would open between a
// letter and a mark opens after the marks, one that would close between a mark and a letter
// closes before them, a run with nowhere to close is not written, and no mark is set where a
// backslash of the text would escape it. The text stays whole.
TEST(MarkdownInline, EmphasisMarksStandWhereTheyAreRead) {
    struct Case {
        const char* name;
        std::vector<OrderedSpan> spans;
        std::string want;
    };
    // CommonMark opens a run before punctuation only if a space, punctuation or the line start
    // comes before the stars, and the rule for closing mirrors this. So "call**(value)**" would
    // show its stars, while "call(**value)**" reads as bold. In "use\cmd" the stars cannot stand
    // before the backslash, would be escaped after it, and may not split "cmd", so the run is
    // dropped. The two link cases differ only in the gap: "site" ends at 92, and a next word at 97
    // leaves room for a space and thus for the closing stars.
    const Case cases[] = {
        {"a bold run starting with a bracket after a word opens inside it",
         numbered({ospan("call", 72, 700), bold(ospan("(value)", 92, 700))}), "call(**value)**\n"},
        {"a bold run ending with a stop before a word closes before the stop",
         numbered({bold(ospan("Note.", 72, 700)), ospan("next", 97, 700)}), "**Note**.next\n"},
        {"an italic run of marks alone between words is written plain",
         numbered({ospan("f", 72, 700), italic(ospan("()", 77, 700)), ospan("g", 87, 700)}),
         "f()g\n"},
        {"a run ending in a bracket before a bold word",
         numbered({italic(ospan("f(x)", 72, 700)), bold(ospan("y", 92, 700))}), "*f(x*)**y**\n"},
        {"a leading space of the text goes before the marks",
         numbered({ospan("plain", 72, 700), bold(ospan(" bold", 97, 700))}), "plain **bold**\n"},
        {"a backslash of the text escapes no mark, and no run opens inside a word",
         numbered({ospan("use", 72, 700), bold(ospan("\\cmd", 87, 700))}), "use\\cmd\n"},
        {"a star of the text is escaped, so it pairs with no mark",
         numbered({ospan("a*b", 72, 700), bold(ospan("c", 87, 700))}), "a\\*b**c**\n"},
        {"also in a text holding an address, whose link keeps its own",
         numbered({ospan("a*b https://x.org/*", 72, 700), bold(ospan("c", 180, 700))}),
         "a\\*b [https://x.org/*](https://x.org/*) **c**\n"},
        {"a run closing after a link before a space",
         numbered({bold(linked(ospan("site", 72, 700), "https://x.org")), ospan("s", 97, 700)}),
         "**[site](https://x.org)** s\n"},
        {"a run that could close only inside a link is not written; the link stays whole",
         numbered({bold(linked(ospan("site", 72, 700), "https://x.org")), ospan("s", 92, 700)}),
         "[site](https://x.org)s\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.spans), c.want) << c.name;
}

// One or two marks drawn as a span of their own right against a word, in another face (a
// bold hyphen after a plain word, a minus before a figure), are text: they are kept, written
// plain, and escaped where Markdown would read them as emphasis, a quote or a list. A mark
// standing apart from every word is still a rule's or leader's stray glyph.
TEST(MarkdownInline, MarksSetAgainstAWord) {
    struct Case {
        const char* name;
        std::vector<OrderedSpan> spans;
        std::string want;
    };
    // Distance decides whether a mark is text. "a" ends at 77 and its mark starts at 80, 3 points
    // away, so it is kept with spaces; "word" ends at 92 and the hyphen at 104 is 12 points away,
    // so it is dropped. Escaping depends on the place: "*", "_" and "~" are escaped inside a line
    // too, but "#", ">" and "-" only where they open the line, which is why "\#1 and -2" has a
    // single backslash. "- " ends in a space, so it does not touch "item" and is dropped.
    const Case cases[] = {
        {"a bold hyphen after a word",
         numbered({ospan("word", 72, 700), bold(ospan("-", 92, 700))}), "word-\n"},
        {"a bold plus between words",
         numbered({ospan("C", 72, 700), bold(ospan("+", 77, 700)), ospan("lang", 82, 700)}),
         "C+lang\n"},
        {"an italic asterisk after a word is escaped",
         numbered({ospan("Author", 72, 700), italic(ospan("*", 102, 700))}), "Author\\*\n"},
        {"a bold underscore and tilde between words",
         numbered({ospan("snake", 72, 700), bold(ospan("_~", 97, 700)), ospan("case", 107, 700)}),
         "snake\\_\\~case\n"},
        {"a quote mark opening the line",
         numbered({bold(ospan(">", 72, 700)), ospan("5", 77, 700)}), "\\>5\n"},
        {"a heading or list mark before a word reads as no heading or list",
         numbered({bold(ospan("#", 72, 700)), ospan("1", 77, 700), ospan("and", 90, 700),
                   bold(ospan("-", 110, 700)), ospan("2", 115, 700)}),
         "\\#1 and -2\n"},
        {"a list mark opening the line before a word is escaped",
         numbered({bold(ospan("-", 72, 700)), ospan("2", 77, 700)}), "\\-2\n"},
        {"a minus sign before a figure",
         numbered({ospan("x =", 72, 700), bold(ospan("\u2212", 92, 700)), ospan("5", 97, 700)}),
         "x = \u22125\n"},
        {"a mark inside a bold run that a word follows ends the run before it",
         numbered({bold(ospan("word", 72, 700)), bold(ospan("=", 92, 700)),
                   bold(ospan("more", 97, 700))}),
         "**word**=**more**\n"},
        {"but not after a bracket, where it could not end",
         numbered({bold(ospan("f (", 72, 700)), bold(ospan("\u2212", 87, 700)),
                   bold(ospan("1)", 92, 700))}),
         "**f (\u22121)**\n"},
        {"no run opens on a bracket right after a kept mark",
         numbered({ospan("x", 72, 700), ospan("\u2192", 77, 700), bold(ospan("(1)", 82, 700))}),
         "x\u2192(1)\n"},
        {"a bold run that closes after a word's mark keeps the mark",
         numbered({bold(ospan("Total", 72, 700)), bold(ospan("--", 97, 700))}), "**Total--**\n"},
        {"an underline mark after a word at a line's end",
         numbered({ospan("Name", 72, 700), bold(ospan("=", 92, 700))}), "Name=\n"},
        {"a mark a word space away from each word stands between them, plain",
         numbered({ospan("a", 72, 700), bold(ospan("\u2212", 80, 700)), ospan("b", 88, 700)}),
         "a \u2212 b\n"},
        {"and escaped where Markdown would read it",
         numbered({ospan("a", 72, 700), italic(ospan("*", 80, 700)), ospan("(b)", 88, 700)}),
         "a \\* (b)\n"},
        {"a mark far from the words on its line is a stray glyph",
         numbered({ospan("word", 72, 700), bold(ospan("-", 104, 700)), ospan("more", 121, 700)}),
         "word more\n"},
        {"a mark followed by a space does not take the next word",
         numbered({bold(ospan("- ", 72, 700)), ospan("item", 82, 700)}), "item\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.spans), c.want) << c.name;
}

} // namespace
} // namespace pdf_kiln::pipeline::converters

// Stands outside the namespaces, so the function is called by its full name.
TEST(MarkdownInline, HeadingTextKeepsItsEscapedStars) {
    // With the C++ escapes resolved, the input is **Total\***. The star after the backslash is
    // text and stays together with its backslash; the pairs around it are emphasis and go.
    EXPECT_EQ(pdf_kiln::pipeline::converters::strip_emphasis_markers("**Total\\***"), "Total\\*");
    EXPECT_EQ(pdf_kiln::pipeline::converters::strip_emphasis_markers("snake\\*case"),
              "snake\\*case");
    // Here the text holds two backslashes, which Markdown reads as one escaped backslash. The
    // stars after them are therefore not escaped and must be removed, so looking only at the
    // character before a star would give the wrong answer.
    EXPECT_EQ(pdf_kiln::pipeline::converters::strip_emphasis_markers("a\\\\**b**"), "a\\\\b");
}
