#include "pipeline/converters/markdown_footnotes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/converters/markdown_fixture.hpp"

namespace pdf_kiln::pipeline::converters {
namespace {

using namespace kiln_test::markdown;

// A body of ten lines of 10 pt from y 700 down, the given marks raised 2 points after the words
// of the first lines, and footnote lines of 8 pt at the foot of the page.
std::vector<OrderedSpan> page_with(std::vector<std::string> marks, std::vector<std::string> notes,
                                   float note_size = 8.0f) {
    std::vector<OrderedSpan> spans;
    float y = 700;
    for (const std::string& m : marks) {
        spans.push_back(ospan("The results were good", 72, y, 10, 100));
        spans.push_back(ospan(m, 172, y + 2, 6));
        spans.push_back(ospan("and the text goes on.", 185, y, 10, 100));
        y -= 14;
    }
    for (; y > 400; y -= 14) spans.push_back(ospan("Filler line of the body text.", 72, y));
    float ny = 80;
    for (const std::string& n : notes) {
        spans.push_back(ospan(n, 72, ny, note_size));
        ny -= 10;
    }
    return numbered(spans);
}

TEST(MarkdownFootnotes, ReferencesAndDefinitionsInLabelOrder) {
    const std::string md = convert(
        page_with({"*", "\u2020", "12"}, {"* Source: annual report", "\u2020 Second note here",
                                          "12. Details follow here"}));
    EXPECT_NE(md.find("The results were good[^1] and the text goes on."), std::string::npos) << md;
    EXPECT_NE(md.find("good[^2] and"), std::string::npos) << md;
    EXPECT_NE(md.find("good[^12] and"), std::string::npos) << md;
    EXPECT_TRUE(md.ends_with("Filler line of the body text.\n\n"
                             "[^1]: Source: annual report\n"
                             "[^2]: Second note here\n"
                             "[^12]: Details follow here\n"))
        << md;
}

// A reference mark set in bold against its word: no emphasis mark goes inside the reference,
// which stays one a reader follows to its note.
TEST(MarkdownFootnotes, ABoldMarkStaysAReference) {
    std::vector<OrderedSpan> spans = page_with({"1"}, {"1 Source: annual report"});
    for (OrderedSpan& s : spans)
        if (s.span.text == "1") s = bold(s);
    const std::string md = convert(spans);
    EXPECT_NE(md.find("The results were good[^1] and the text goes on."), std::string::npos) << md;
    EXPECT_NE(md.find("[^1]: Source: annual report"), std::string::npos) << md;
}

TEST(MarkdownFootnotes, WhatStaysOrdinaryText) {
    struct Case {
        const char* name;
        std::vector<std::string> marks, notes;
        float note_size = 8.0f;
    };
    const Case cases[] = {
        {"no raised mark in the body", {}, {"1 Source: annual report"}},
        {"two letters after the marker", {"1"}, {"1 ab"}},
        {"set at body size", {"1"}, {"1 Source: annual report"}, 10.0f},
        {"a four-digit marker", {"1234"}, {"1234 Source: annual report"}},
        {"a mark with no definition", {"7"}, {"1 Source: annual report"}},
        {"a letter right after the marker", {"1"}, {"1a Source: annual report"}},
    };
    for (const Case& c : cases) {
        const std::string md = convert(page_with(c.marks, c.notes, c.note_size));
        EXPECT_EQ(md.find("[^"), std::string::npos) << c.name << "\n" << md;
        EXPECT_NE(md.find(c.notes[0]), std::string::npos) << c.name << "\n" << md;
    }
}

TEST(MarkdownFootnotes, PreparationDetails) {
    // A raised 2 right after "10" on its line is a power, not a reference.
    std::vector<OrderedSpan> spans = page_with({}, {"2 A note about powers"});
    spans.insert(spans.begin(), ospan("grew by 10", 72, 720, 10, 50));
    spans.insert(spans.begin() + 1, ospan("2", 122, 723, 6));
    spans.insert(spans.begin() + 2, ospan("times over", 130, 720, 10, 50));
    spans = numbered(spans);
    std::vector<const OrderedSpan*> refs;
    for (const OrderedSpan& o : spans) refs.push_back(&o);
    const FootnoteData powers = prepare_footnotes(refs, 10.0f);
    EXPECT_TRUE(powers.replacements.empty());
    EXPECT_TRUE(powers.definition_lines.empty());
    EXPECT_TRUE(powers.skipped.empty());

    // A symbol footnote labelled 1 and a digit footnote 1 share the key and keep their order;
    // label 2 comes before label 10.
    const auto mixed =
        page_with({"10", "*", "1", "2"}, {"10 Tenth note text", "* Starred note text",
                                          "1 First note text", "2 Second note text"});
    refs.clear();
    for (const OrderedSpan& o : mixed) refs.push_back(&o);
    const FootnoteData data = prepare_footnotes(refs, 10.0f);
    EXPECT_EQ(data.definition_lines,
              (std::vector<std::string>{"[^1]: Starred note text", "[^1]: First note text",
                                        "[^2]: Second note text", "[^10]: Tenth note text"}));
    EXPECT_EQ(data.replacements.size(), 4u);
    EXPECT_EQ(data.skipped.size(), 4u);
    // Nothing without a body size or with fewer than two spans.
    EXPECT_TRUE(prepare_footnotes(refs, 0.0f).definition_lines.empty());
    EXPECT_TRUE(prepare_footnotes(std::span(refs).first(1), 10.0f).definition_lines.empty());

    std::string text = "Body\n";
    append_footnote_definitions(text, data.definition_lines);
    EXPECT_TRUE(text.starts_with("Body\n\n[^1]: Starred note text\n")) << text;
    std::string empty;
    append_footnote_definitions(empty, std::vector<std::string>{"[^1]: x"});
    EXPECT_EQ(empty, "\n\n[^1]: x\n");
}

} // namespace
} // namespace pdf_kiln::pipeline::converters
