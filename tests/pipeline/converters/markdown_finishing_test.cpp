/*
 * Checks the text passes that clean up generated Markdown, first one function at a time on literal
 * strings, then through finish_markdown and the full converter. The single-pass tests walk tables
 * of input and expected output and compare the whole string, so line feeds at the end count too.
 * The finish_markdown tests add the hyphen mark and the options, where the order of the passes
 * shows in the result. The last tests build positioned spans with the shared fixture and call
 * convert, so span style, gaps and structure roles also take part.
 */
#include "pipeline/converters/markdown_finishing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pipeline/converters/markdown_fixture.hpp"

namespace pdf_kiln::pipeline::converters {
namespace {

using namespace kiln_test::markdown;
using namespace std::string_literals;

// The fields are std::string and not const char* because the code fence cases carry NUL characters
// inside the text. The input doubles as the failure message.
struct Pass {
    std::string in, out;
};

TEST(MarkdownFinishing, BlankParagraphs) {
    // A paragraph of nothing but spaces goes together with its separator, so one blank line is
    // left between a and b. Line feeds at the end shrink to one, but none is added: "a" stays "a".
    const Pass cases[] = {
        {"a\n\n  \n\nb\n", "a\n\nb\n"},
        {"\n\n a \n\n\n\n", "a\n"},
        {"a", "a"},
        {"", ""},
        // A nested item keeps its indentation; a paragraph does not.
        {"- top\n\n  - nested\n\n  text\n", "- top\n\n  - nested\n\ntext\n"},
    };
    for (const Pass& p : cases) EXPECT_EQ(drop_blank_paragraphs(p.in), p.out) << p.in;
}

TEST(MarkdownFinishing, LabelValueJoins) {
    // A blank line between label and value does not stop the join, and the line feeds after the
    // value survive. A minus sign counts only directly before its number: "-5" joins, while "-
    // item" is a list line and stays. The long value has 31 digits and is refused for its length.
    const Pass cases[] = {
        {"Revenue\n$1,200", "Revenue $1,200"},
        {"Revenue\n\n(3)\n", "Revenue (3)\n"},
        {"Revenue\n- item", "Revenue\n- item"},
        {"Total:\n-5", "Total: -5"},
        {"Ratio\n.75", "Ratio .75"},
        {"Total\n1. First", "Total\n1. First"}, // an ordered marker is no value
        {"Total\n\u2022 5", "Total\n\u2022 5"},
        {"Price\n\u20AC12\n\n\n", "Price \u20AC12\n\n\n"},
        {"Area m\u00B2\n12", "Area m\u00B2 12"},
        {"Note.\n12", "Note.\n12"}, // a full stop is no label end
        {"Long\n1234567890123456789012345678901", "Long\n1234567890123456789012345678901"},
        {"single", "single"},
        {"$5\n$6", "$5\n$6"}, // a value is no label
    };
    for (const Pass& p : cases) EXPECT_EQ(join_label_value_lines(p.in), p.out) << p.in;
}

TEST(MarkdownFinishing, BoldRepairCodeFencesAndTightLists) {
    // Once a split word is found, more than the first gap closes: "T itleCase word" loses both
    // spaces, and in the next case the "gh" behind the closing marker is drawn inside the bold
    // run. "Two words" has no such split and keeps its space.
    EXPECT_EQ(repair_split_bold("**T itleCase word**"), "**TitleCaseword**");
    EXPECT_EQ(repair_split_bold("**A bcDef** gh"), "**AbcDefgh**");
    EXPECT_EQ(repair_split_bold("**Two words**"), "**Two words**");

    // A pair of NUL characters encloses a code paragraph. The s suffix is needed here, since a
    // string built from a plain literal would end at the first NUL. Neighbouring code paragraphs
    // share one fence, a stray NUL is removed and leaves both spaces around it, and a pair around
    // blank text gives no fence at all.
    const Pass fences[] = {
        {"\0a = 1\0\n\n\0b = 2\0\n\n\0c = 3\0\n"s, "```\na = 1\nb = 2\nc = 3\n```"},
        {"text\n\n\0x\0\n\nmore\n"s, "text\n\n```\nx\n```\n\nmore\n"},
        {"plain \0 nul\n"s, "plain  nul\n"},
        {"\0 \0\n\nafter"s, "after"},
        {"no code", "no code"},
    };
    for (const Pass& p : fences) EXPECT_EQ(fence_code_paragraphs(p.in), p.out) << p.in;

    // Blank lines go only when there is a list line on both sides, so those after the last item
    // stay. The marker needs a space behind it: "- " with no text counts as an item, a bare "-"
    // does not.
    const Pass lists[] = {
        {"- a\n\n- b", "- a\n- b"},
        {"- a\n\ntext", "- a\n\ntext"},
        {"1. a\n\n\n2) b\n\n", "1. a\n2) b\n\n"},
        {"text\n\n- a", "text\n\n- a"},
        {"- \n\n- b", "- \n- b"},
        {"-\n\n- b", "-\n\n- b"},
    };
    for (const Pass& p : lists) EXPECT_EQ(tighten_lists(p.in), p.out) << p.in;
    // Indentation before the marker is allowed, and one space after it is enough even with no
    // text. Several spaces and nothing else are refused, and "1.5 x" fails because a digit follows
    // the point.
    EXPECT_TRUE(is_markdown_list_line("  * item"));
    EXPECT_TRUE(is_markdown_list_line("+ "));
    EXPECT_FALSE(is_markdown_list_line("-   "));
    EXPECT_FALSE(is_markdown_list_line("1.5 x"));
    EXPECT_FALSE(is_markdown_list_line(""));
}

TEST(MarkdownFinishing, NumberHeadingsSplitHeadingsAndDemotion) {
    // It takes at least two numeric headings of the same level in a row to make a list. Blank
    // lines inside the run are dropped, and one is written before following text so that it does
    // not continue the last item. The 21-digit number is too long to count, which leaves "# 2"
    // alone and unchanged as well.
    const Pass numbers[] = {
        {"# 45%\n# $1,200\nafter", "- 45%\n- $1,200\n\nafter"},
        {"## 3 days\n\n## 12 hrs", "- 3 days\n- 12 hrs\n"},
        {"# 45%\nafter", "# 45%\nafter"},
        {"# 45%\n## 12", "# 45%\n## 12"}, // different levels
        {"### 1\n### 2", "### 1\n### 2"}, // only one or two "#"
        {"# 123456789012345678901\n# 2", "# 123456789012345678901\n# 2"},
    };
    for (const Pass& p : numbers) EXPECT_EQ(list_numeric_heading_runs(p.in), p.out) << p.in;

    // Two headings merge when the second starts in lower case or the first ends in a comma; a full
    // stop prevents it. Capitalised single words merge in the run of three but not in the pair. An
    // empty "##" between them or a different level keeps them apart, and a merge also takes the
    // blank line before the body.
    const Pass splits[] = {
        {"## Annual\n## report", "## Annual report"},
        {"## Annual\n## Report", "## Annual\n## Report"},
        {"## Annual,\n## Report", "## Annual, Report"},
        {"## Annual.\n## report", "## Annual.\n## report"},
        {"# One\n# Two\n# Three", "# One Two Three"},
        {"# One\n# Two words here\n# Three", "# One\n# Two words here\n# Three"},
        {"## Annual\n\n## report\n\nBody", "## Annual report\nBody"},
        {"## Annual\n## report\n", "## Annual report\n"},
        {"## Annual\n##\n## report", "## Annual\n##\n## report"},
        {"## Annual\n### report", "## Annual\n### report"},
    };
    for (const Pass& p : splits) EXPECT_EQ(merge_split_headings(p.in), p.out) << p.in;

    // Only the "#" marks and their space are removed, never the text. A line with a leading space
    // or seven marks is not treated as a heading and passes through unchanged.
    const Pass demotions[] = {
        {"# 45%", "45%"},
        {"## Results", "## Results"},
        {"# the end of a sentence. And more", "the end of a sentence. And more"},
        {" # indented", " # indented"},
        {"####### seven", "####### seven"},
        {"### 1 Basic Graph Drawing", "### 1 Basic Graph Drawing"},
        {"## 1 45%", "1 45%"},
    };
    for (const Pass& p : demotions) EXPECT_EQ(demote_false_headings(p.in), p.out) << p.in;
}

TEST(MarkdownFinishing, HyphenLineBreaksInsideParagraphs) {
    // The mark stands where a line ended in a hyphen; it is held as a one-character string so that
    // it can be concatenated with the literals.
    const std::string mark(1, kHyphenLineBreak);
    const MarkdownOptions options;
    MarkdownOptions no_repair;
    no_repair.fix_hyphenation = false;
    // The options member is a reference, so the objects it names must outlive the table; both are
    // locals declared before it.
    struct Case {
        const char* name;
        std::string in, out;
        const MarkdownOptions& options;
    };
    // Both pairs that stay broken, "Appli-Cable" and "Por-Tion", have a capital after the hyphen;
    // the joined ones go on in lower case. With the repair off the mark just disappears and the
    // hyphen stays.
    const Case cases[] = {
        {"a broken word is whole again", "the infor-" + mark + "mation is key\n",
         "the information is key\n", options},
        {"a kept pair becomes two lines of the paragraph", "the Appli-" + mark + "Cable rule\n",
         "the Appli-\nCable rule\n", options},
        {"spaces before the kept break go", "the Appli- " + mark + "Cable rule\n",
         "the Appli-\nCable rule\n", options},
        {"spaces around a joined break go", "the appli- " + mark + "  cable rule\n",
         "the applicable rule\n", options},
        {"without the repair the halves meet", "the infor-" + mark + "mation\n",
         "the infor-mation\n", no_repair},
        {"a line feed and a mark are lines alike", "the gov-\nernment depart-" + mark + "ment\n",
         "the government department\n", options},
        {"a blank line between two paragraphs is no line end of a word", "the gov-\n\nernment\n",
         "the gov-\n\nernment\n", options},
        {"the passes before the repair read one line: no label joins the short first line",
         "Total . . . . 20\n\n5.4 A Por-" + mark + "Tion of the text set here\n",
         "Total . . . . 20\n\n5.4 A Por-\nTion of the text set here\n", options},
    };
    for (const Case& c : cases) EXPECT_EQ(finish_markdown(c.in, c.options, false), c.out) << c.name;

    // Emphasis around right-to-left words is taken off line by line: a run that goes on across
    // a kept break must still be seen whole, or its markers pair up wrongly.
    const std::string rtl = "*alif mah\u1E0F\u016B-" + mark +
                            "fah* and defective *\u016B, \u012B* 14 Silent \u0648 \u064A 14 "
                            "*\u02BFAmrun*, and\n";
    const std::string done = finish_markdown(rtl, options, false);
    EXPECT_NE(done.find("*alif mah\u1E0F\u016B-\nfah*"), std::string::npos) << done;
    EXPECT_NE(done.find("*\u016B, \u012B*"), std::string::npos) << done;
    // The input has three emphasised runs, so six asterisks must remain; a lost or doubled marker
    // changes the count even where the two searches above succeed.
    EXPECT_EQ(std::count(done.begin(), done.end(), '*'), 6) << done;
}

TEST(MarkdownFinishing, RawHtmlIsEscapedOutsideCode) {
    // A "<" is escaped only before a letter, "/", "!" or "?", so comparisons stay readable. In the
    // backslash case the second tag follows two backslashes, which escape each other, and so it
    // gets a third. Three tildes do not close a fence opened with four.
    const Pass cases[] = {
        {"<b>bold</b>", "\\<b>bold\\</b>"},
        {"a <!-- c --> <?php ?> <!DOCTYPE x>", "a \\<!-- c --> \\<?php ?> \\<!DOCTYPE x>"},
        {"<https://example.com>", "\\<https://example.com>"},
        {"1 < 2 and 3 <= 4 and <5", "1 < 2 and 3 <= 4 and <5"},
        {"\\<b> \\\\<i>", "\\<b> \\\\\\<i>"}, // an odd run of backslashes already escapes
        {"```\n<b>\n```\n<b>", "```\n<b>\n```\n\\<b>"},
        {"~~~~\n<b>\n~~~\n</b>\n~~~~\n<i>", "~~~~\n<b>\n~~~\n</b>\n~~~~\n\\<i>"},
        {"``` <b>\n<b>", "``` <b>\n<b>"}, // an info string is no inline text
        {"trailing <", "trailing <"},
    };
    for (const Pass& p : cases) EXPECT_EQ(escape_html_starts(p.in), p.out) << p.in;
}

TEST(MarkdownFinishing, ThroughTheConverter) {
    // At half the size per character, "int x" ends at 72 + 25 = 97 and the next span starts at
    // 102; that gap of 5 becomes the space in the output.
    const auto code = numbered(
        {mono(ospan("int x", 72, 700)), ospan("= 1;", 102, 700), mono(ospan("y", 130, 700))});
    // Monospace, proportional, monospace: still a code paragraph, fenced.
    EXPECT_EQ(convert(code), "```\nint x = 1; y\n```");
    // Prose that ends in a monospace word stays prose, with its links.
    const auto prose = numbered({ospan("See https://x.org/a and the group", 72, 700, 10, 160),
                                 mono(ospan("comp.os.minix", 236, 700))});
    EXPECT_EQ(convert(prose),
              "See [https://x.org/a](https://x.org/a) and the group comp.os.minix\n");
    // A paragraph is code by its inked text: a proportional title ending in a space drawn
    // apart (as a contents entry's is) stays a paragraph, and so does one that opens with it.
    const auto entry = numbered({bold(ospan("1 Introduction", 72, 700)), ospan(" ", 142, 700),
                                 ospan("2 Options", 72, 670), mono(ospan(" ", 117, 670))});
    EXPECT_EQ(convert(entry), "**1 Introduction**\n\n2 Options\n");
    const auto spaced_code = numbered({ospan(" ", 60, 700), mono(ospan("int x;", 72, 700))});
    EXPECT_EQ(convert(spaced_code), "```\nint x;\n```");
    const auto html = numbered({ospan("<script>alert(1)</script> and <!-- c --> a < b", 72, 700)});
    EXPECT_EQ(convert(html), "\\<script>alert(1)\\</script> and \\<!-- c --> a < b\n");
    // A fenced block shows its text as it is: no escapes, links or emphasis markers.
    const auto code_tag = numbered({mono(ospan("<b>x</b>", 72, 700))});
    EXPECT_EQ(convert(code_tag), "```\n<b>x</b>\n```");
    // The first span is 19 characters wide and ends at 167, so "now" at 172 follows after one
    // space, and its bold weight leaves no markers in the block.
    const auto code_link =
        numbered({mono(ospan("see https://x.org/a", 72, 700)), bold(mono(ospan("now", 172, 700)))});
    EXPECT_EQ(convert(code_link), "```\nsee https://x.org/a now\n```");
}

TEST(MarkdownFinishing, StructureRolesKeepHeadingsAsWritten) {
    // Two heading lines a long step apart: merged on a page without structure roles.
    const auto plain =
        numbered({bold(ospan("Annual", 72, 700, 20)), bold(ospan("report", 72, 660, 20)),
                  ospan("Body text follows here.", 72, 620)});
    EXPECT_EQ(convert(plain), "## Annual report\nBody text follows here.\n");
    auto tagged = plain;
    // Only the body span gets a role, yet the two headings above it now stay apart: one role on
    // the page is enough to turn the merging off.
    tagged[2] = role(tagged[2], StructRole::Kind::ListItem);
    EXPECT_EQ(convert(tagged), "## Annual\n\n## report\n\n- Body text follows here.\n");
}

} // namespace
} // namespace pdf_kiln::pipeline::converters
