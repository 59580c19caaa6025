// Appending a span's text: line-break spans, glued words at the end of the measured glyphs, and
// numbers joined by a full stop that stand apart on the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/span_spacing.hpp"

namespace pdf_kiln::text {
namespace {

TextSpan span_of(std::string text, size_t widths, float each = 5.0f, float size = 10.0f,
                 float box_width = 0.0f) {
    TextSpan s;
    s.text = std::move(text);
    s.char_widths.assign(widths, each);
    s.font_size = size;
    s.width = box_width;
    return s;
}

TEST(AppendSpanText, LineBreakSpans) {
    std::string out = "line\n";
    append_span_text(out, span_of("\r\n", 0));
    EXPECT_EQ(out, "line\n");
    out = "line";
    append_span_text(out, span_of("\r\n", 0));
    EXPECT_EQ(out, "line\n");
}

TEST(AppendSpanText, GluedWordsAndSplitNumbers) {
    const struct {
        TextSpan span;
        std::string expected;
    } cases[] = {
        {span_of("Section12", 7), "Section 12"},
        {span_of("wordWord", 4), "word Word"},
        {span_of("ab 12", 2), "ab 12"},
        {span_of("Section12", 0), "Section12"},
        {span_of("caf\u00E91", 4), "caf\u00E9 1"},
        {span_of("12.50", 3), "12 50"},
        {span_of("12.50", 5, 5.0f, 10.0f, 60.0f), "12 50"},
        {span_of("12.50", 5, 5.0f, 10.0f, 30.0f), "12.50"},
        {span_of("12.50", 0, 5.0f, 10.0f, 40.0f), "12 50"}, // estimate 25, box 40
        {span_of("A1.2", 1), "A 1.2"},
        {span_of("1.2.3", 0, 5.0f, 10.0f, 500.0f), "1.2.3"},
    };
    for (const auto& c : cases) {
        std::string out;
        append_span_text(out, c.span);
        EXPECT_EQ(out, c.expected) << c.span.text << " widths " << c.span.char_widths.size();
    }
    EXPECT_EQ(glued_word_boundary(span_of("Section12", 7)), 7u);
    EXPECT_FALSE(glued_word_boundary(span_of("Section", 7)));
    // Advances for every character, or more advances than bytes: nothing follows the last one.
    // Characters of several bytes count as one advance each.
    EXPECT_FALSE(glued_word_boundary(span_of("Section", 9)));
    EXPECT_FALSE(glued_word_boundary(span_of("caf\u00E9", 4)));
    EXPECT_EQ(glued_word_boundary(span_of("\u00E9t\u00E91", 3)), 5u);
    EXPECT_EQ(glued_word_boundary(span_of("\xC3t\u00E9A", 3)), std::nullopt);
}

} // namespace
} // namespace pdf_kiln::text
