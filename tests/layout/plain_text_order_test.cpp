#include "layout/plain_text_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <random>

#include <fmt/format.h>

#include "layout/span_fixture.hpp"
#include "layout/two_column_order.hpp"

namespace {

using kiln_test::make_span;
using kiln_test::span_texts;
using namespace pdf_kiln::layout;
using Texts = std::vector<std::string>;

void order(std::vector<TextSpan>& spans) {
    order_plain_text_spans(spans, {});
}

// Body lines "body N" at x 100, 400 wide, 12 apart from y 700, with line numbers at x 60.
std::vector<TextSpan> numbered_page(int lines, float number_x = 60.0f,
                                    const std::string& label = "") {
    std::vector<TextSpan> spans;
    for (int i = 0; i < lines; ++i) {
        const float y = 700.0f - 12.0f * float(i);
        spans.push_back(make_span(label.empty() ? std::to_string(i + 1) : label, number_x, y, 6));
        spans.push_back(make_span(fmt::format("body {}", i + 1), 100, y, 400));
    }
    return spans;
}

TEST(PlainTextOrderTest, MarginLineNumbersFollowTheBody) {
    auto spans = numbered_page(20);
    order(spans);
    Texts expected;
    for (int i = 1; i <= 20; ++i) expected.push_back(fmt::format("body {}", i));
    for (int i = 1; i <= 20; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(span_texts(spans), expected);
}

TEST(PlainTextOrderTest, NoMarginColumnWhenTheTestsFail) {
    // Eleven valid spans are too few.
    auto few = numbered_page(6);
    few.pop_back();
    EXPECT_FALSE(detect_margin_number_column(few));
    // Labels of four characters a line are no line numbers.
    auto labels = numbered_page(20, 60.0f, "Item");
    EXPECT_FALSE(detect_margin_number_column(labels));
    // Numbers 9 units from the body are part of it.
    auto close = numbered_page(20, 85.0f);
    EXPECT_FALSE(detect_margin_number_column(close));
    EXPECT_EQ(close.size(), 40u);
}

std::vector<TextSpan> two_column_article(bool heading) {
    std::vector<TextSpan> spans;
    if (heading) spans.push_back(make_span("Title across both columns", 72, 740, 448));
    for (int i = 0; i < 10; ++i) {
        const float y = 700.0f - 12.0f * float(i);
        spans.push_back(make_span(fmt::format("left line {} of running prose", i), 72, y, 200));
        spans.push_back(make_span(fmt::format("right line {} of running prose", i), 320, y, 200));
    }
    return spans;
}

TEST(PlainTextOrderTest, TwoColumnProseIsReadColumnByColumn) {
    for (const bool heading : {false, true}) {
        auto spans = two_column_article(heading);
        order(spans);
        Texts expected;
        if (heading) expected.push_back("Title across both columns");
        for (int i = 0; i < 10; ++i)
            expected.push_back(fmt::format("left line {} of running prose", i));
        for (int i = 0; i < 10; ++i)
            expected.push_back(fmt::format("right line {} of running prose", i));
        EXPECT_EQ(span_texts(spans), expected) << heading;
    }
}

TEST(PlainTextOrderTest, SingleColumnAndSmallPagesReadByRows) {
    for (const int n : {7, 30}) {
        std::vector<TextSpan> spans;
        Texts expected;
        for (int i = 0; i < n; ++i) {
            expected.push_back(fmt::format("line {} of a single column of ordinary text", i));
            spans.push_back(make_span(expected.back(), 72, 700.0f - 14.0f * float(i), 400));
        }
        std::shuffle(spans.begin(), spans.end(), std::mt19937(7));
        order(spans);
        EXPECT_EQ(span_texts(spans), expected) << n;
    }
}

TEST(TwoColumnOrderTest, BandsAroundFullWidthRows) {
    std::vector<TextSpan> spans{make_span("title", 72, 740, 448), make_span("L1", 72, 700, 200),
                                make_span("R1", 320, 700, 200),   make_span("L2", 72, 688, 200),
                                make_span("R2", 320, 688, 200),   make_span("footer", 72, 40, 448)};
    reorder_two_column_spans(spans, 296);
    EXPECT_EQ(span_texts(spans), (Texts{"title", "L1", "L2", "R1", "R2", "footer"}));

    // A left-column footnote below the right column's end comes after the right column.
    std::vector<TextSpan> band{make_span("L1", 72, 700, 200), make_span("L2", 72, 688, 200),
                               make_span("note", 72, 600, 200), make_span("R1", 320, 700, 200),
                               make_span("R2", 320, 688, 200)};
    std::vector<TextSpan> out;
    order_column_buffer(296, band, out);
    EXPECT_TRUE(band.empty());
    EXPECT_EQ(span_texts(out), (Texts{"L1", "L2", "R1", "R2", "note"}));
}

TEST(PlainTextOrderTest, BlocksAreTheSameWhenTheSearchStopsBelowTheLine) {
    // Pages of lines whose spans stand in columns, with headings and boxes far taller than a
    // line, spans of no height, equal tops, a gutter or none; some pages carry a negative,
    // infinite or NaN height or baseline, which leaves the whole window to be searched.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float base_y;
        float pitch;
        bool odd_numbers;
        std::optional<float> gutter;
    };
    const Case cases[] = {
        {"prose lines", 700, 12, false, std::nullopt},
        {"two columns with a gutter", 700, 12, false, 300.0f},
        {"lines packed closer than their height", 700, 3, false, std::nullopt},
        {"far from the origin", 3.0e6f, 12, false, std::nullopt},
        {"odd heights and baselines", 700, 12, true, std::nullopt},
    };
    const char* const words[] = {"word", "", " ", "1.", "Heading", "x"};
    for (const Case& k : cases) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(fmt::format("{} {}", k.name, seed));
            std::mt19937 rng(seed);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            std::vector<TextSpan> spans;
            float y = k.base_y;
            for (size_t i = 0; i < 600; ++i) {
                if (rng() % 4 == 0) y -= k.pitch * float(1 + rng() % 3);
                const float size = rng() % 15 == 0 ? 30.0f : 6.0f + float(rng() % 6);
                TextSpan s = make_span(words[rng() % 6], 40.0f + 520.0f * unit(rng),
                                       y + float(rng() % 3), 5.0f + 80.0f * unit(rng), size);
                switch (rng() % 20) {
                case 0: s.height = 0; break;
                case 1: s.height = 150.0f + 200.0f * unit(rng); break;
                default: break;
                }
                if (k.odd_numbers && rng() % 40 == 0) {
                    const float odd[] = {-s.height, nan, inf};
                    (rng() % 2 ? s.height : s.y) = odd[rng() % 3];
                }
                spans.push_back(std::move(s));
            }
            std::shuffle(spans.begin(), spans.end(), rng);
            for (const float h : {1.0f, 9.0f, 40.0f}) {
                const auto stopped = detail::cluster_text_blocks(spans, h, k.gutter, true);
                const auto searched = detail::cluster_text_blocks(spans, h, k.gutter, false);
                ASSERT_EQ(stopped.size(), searched.size());
                for (size_t b = 0; b < stopped.size(); ++b) {
                    EXPECT_EQ(stopped[b].members, searched[b].members);
                    EXPECT_EQ(stopped[b].left, searched[b].left);
                    EXPECT_EQ(stopped[b].top, searched[b].top);
                }
            }
        }
    }
}

} // namespace
