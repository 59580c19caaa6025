#include "text/vertical_cjk.hpp"

#include <gtest/gtest.h>

#include "layout/span_fixture.hpp"

namespace {

using kiln_test::make_span;
using pdf_kiln::extractors::TextSpan;
using pdf_kiln::text::assemble_vertical_cjk_text;
using pdf_kiln::text::assemble_vertical_writing_text;

const char* const kKanji[] = {"日", "本", "語", "の", "縦", "書", "き", "文", "章",
                              "で", "す", "ね", "今", "日", "は", "晴", "れ", "雨"};

// `columns` columns of `per_column` single kanji, 12 wide, 14 apart vertically, columns 30 apart
// from x 500 leftwards.
std::vector<TextSpan> vertical_page(int columns, int per_column) {
    std::vector<TextSpan> spans;
    int k = 0;
    // Drawn left column first, so the right-to-left order has to come from the sort.
    for (int c = columns - 1; c >= 0; --c)
        for (int r = 0; r < per_column; ++r)
            spans.push_back(make_span(kKanji[k++ % 18], 500.0f - 30.0f * float(c),
                                      700.0f - 14.0f * float(r), 12, 12));
    return spans;
}

TEST(VerticalCjkTextTest, ReadsColumnsRightToLeftTopToBottom) {
    const auto text = assemble_vertical_cjk_text(vertical_page(2, 4));
    ASSERT_TRUE(text);
    // The right column (x 500) was drawn second: its four characters come first.
    EXPECT_EQ(*text, "縦書き文日本語の");

    // Latin page numbers are placed by the same column and y key.
    auto spans = vertical_page(3, 4);
    spans.push_back(make_span("12", 500, 20, 12, 12));
    const auto with_number = assemble_vertical_cjk_text(spans);
    ASSERT_TRUE(with_number);
    EXPECT_TRUE(with_number->ends_with("12") == false);
    EXPECT_NE(with_number->find("12"), std::string::npos);
}

// Characters placed one by one in columns: a column whose characters stand a tenth of a point
// apart across the page reads whole, and the small characters of a reading beside a column
// follow it on a line of their own instead of reading as a column before it.
TEST(VerticalCjkTextTest, ColumnsStayWholeAndRubyFollowsItsColumn) {
    std::vector<TextSpan> spans;
    const auto column = [&](float x, const std::vector<const char*>& chars, float jitter = 0) {
        for (size_t r = 0; r < chars.size(); ++r)
            spans.push_back(make_span(chars[r], x + (r % 2 ? jitter : 0.0f),
                                      700.0f - 14.0f * float(r), 12, 12));
    };
    column(440.9f, {"今", "日", "は", "雨"}, 0.1f);
    column(500, {"漢", "字", "を", "読"});
    column(470, {"日", "本", "語", "の"});
    // かん beside 漢, じ beside 字, drawn last.
    spans.push_back(make_span("か", 512, 703, 6, 6));
    spans.push_back(make_span("ん", 512, 697, 6, 6));
    spans.push_back(make_span("じ", 512, 689, 6, 6));
    const auto text = assemble_vertical_cjk_text(spans);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "漢字を読\nかんじ\n日本語の今日は雨");
}

TEST(VerticalCjkTextTest, DeclinesOtherPages) {
    EXPECT_FALSE(assemble_vertical_cjk_text(vertical_page(1, 7))); // seven CJK spans
    // Horizontal lines of Japanese: whole lines per span.
    std::vector<TextSpan> lines;
    for (int i = 0; i < 10; ++i)
        lines.push_back(
            make_span("日本語の横書きの文章です", 72, 700.0f - 14.0f * float(i), 200, 12));
    EXPECT_FALSE(assemble_vertical_cjk_text(lines));
    // Single characters laid out in a row read horizontally.
    std::vector<TextSpan> row;
    for (int i = 0; i < 10; ++i)
        row.push_back(make_span(kKanji[i], 72.0f + 13.0f * float(i), 700, 12, 12));
    EXPECT_FALSE(assemble_vertical_cjk_text(row));
    // No positive width: no column width to key on.
    auto flat = vertical_page(2, 4);
    for (auto& s : flat) s.width = 0;
    EXPECT_FALSE(assemble_vertical_cjk_text(flat));
}

// A span of vertical writing: drawn down from (x, top) on the centre line x, `chars` characters
// of `size`.
TextSpan vertical_span(const std::string& text, float x, float top, int chars, float size = 10) {
    TextSpan s = make_span(text, x, top, -size * float(chars), size);
    s.wmode = 1;
    return s;
}

TEST(VerticalWritingTextTest, ColumnsRubyAndOtherPages) {
    struct Case {
        const char* name;
        std::vector<TextSpan> spans;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"one character a span, drawn left column first",
         {vertical_span("日", 480, 700, 1), vertical_span("本", 480, 690, 1),
          vertical_span("縦", 500, 700, 1), vertical_span("書", 500, 690, 1)},
         "縦書\n日本"},
        {"ruby beside the second and third characters of its column",
         {vertical_span("漢字を読む", 500, 700, 5), vertical_span("かんじ", 507.5f, 690, 3, 5)},
         "漢字を読む\nかんじ"},
        {"two readings beside one column, lower one drawn first",
         {vertical_span("今日と明日", 500, 700, 5), vertical_span("あす", 507.5f, 670, 2, 5),
          vertical_span("きょう", 507.5f, 700, 3, 5)},
         "今日と明日\nきょう あす"},
        {"a reading drawn a character at a time",
         {vertical_span("漢字を書く", 500, 700, 5), vertical_span("か", 507.5f, 700, 1, 5),
          vertical_span("ん", 507.5f, 695, 1, 5), vertical_span("じ", 507.5f, 690, 1, 5)},
         "漢字を書く\nかんじ"},
        {"small text beside no column is a column of its own",
         {vertical_span("漢字", 500, 700, 2), vertical_span("注", 440, 700, 1, 5)},
         "漢字\n注"},
        {"ruby below the end of the column is not its ruby",
         {vertical_span("漢字", 500, 700, 2), vertical_span("かな", 507.5f, 600, 2, 5)},
         "かな\n漢字"},
        {"a horizontal page",
         {make_span("横書き", 72, 700, 30), make_span("です", 72, 686, 20)},
         std::nullopt},
        {"no spans", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(assemble_vertical_writing_text(c.spans), c.expected);
    }
}

} // namespace
