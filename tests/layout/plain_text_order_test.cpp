#include "layout/plain_text_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include <fmt/format.h>

#include "layout/span_fixture.hpp"
#include "layout/two_column_order.hpp"
#include "util/text_lines.hpp"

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

// The linking rule as it read the spans' own fields for every pair it tried.
bool spans_link_the_old_way(const TextSpan& a, const TextSpan& b, float h,
                            std::optional<float> gutter) {
    const auto right = [](const TextSpan& s) { return s.x + s.width; };
    const auto top = [](const TextSpan& s) { return s.y + s.height; };
    const bool a_blank = pdf_kiln::util::trim_unicode(a.text).empty();
    const bool b_blank = pdf_kiln::util::trim_unicode(b.text).empty();
    const float ca = a.y + 0.5f * a.height, cb = b.y + 0.5f * b.height;
    const float ra = right(a), rb = right(b);
    if (std::fabs(ca - cb) < 0.5f * h) {
        if (gutter) {
            const float g = *gutter;
            if ((b.x >= g && g >= ra) || (rb <= g && g <= a.x)) return false;
        }
        const bool space = a_blank || b_blank;
        const float reach = std::max(h, std::fmin(a.font_size, b.font_size));
        return std::max(a.x, b.x) - std::min(ra, rb) < (space ? 3.0f * reach : reach);
    }
    const float overlap = std::max(std::min(ra, rb) - std::max(a.x, b.x), 0.0f);
    const float ta = top(a), tb = top(b);
    const float vgap = std::min(std::fabs(a.y - tb), std::fabs(b.y - ta));
    const float union_height = std::max(ta, tb) - std::min(a.y, b.y);
    if (!(overlap > 0.3f * h && vgap < 1.5f * h && union_height < 6.0f * h)) return false;
    if (gutter) {
        const float g = *gutter;
        const auto straddles = [&](const TextSpan& s) { return s.x < g && g < right(s); };
        if (straddles(a) != straddles(b)) return false;
    }
    if (!(std::fabs(a.font_size - b.font_size) > 0.1f * std::fmax(a.font_size, b.font_size)))
        return true;
    if (std::fabs(a.x - b.x) <= h || std::fabs(ra - rb) <= h ||
        std::fabs((a.x + ra) - (b.x + rb)) <= 2.0f * h)
        return true;
    return overlap >= 0.5f * std::max(a.width, b.width);
}

TEST(PlainTextOrderTest, BlocksLinkAsTheSpansOwnFieldsLinkThem) {
    // Every pair within the window, in the blocks' order, linked by the rule read straight from
    // the spans; odd values in every field the rule reads.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const char* const words[] = {"word", "", " ", "1.", "Heading", "x", "\xc2\xa0"};
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<TextSpan> spans;
        float y = 700;
        for (size_t i = 0; i < 300; ++i) {
            if (rng() % 4 == 0) y -= 12.0f * float(1 + rng() % 3);
            const float size = rng() % 15 == 0 ? 30.0f : 6.0f + float(rng() % 6);
            TextSpan s = make_span(words[rng() % 7], 40.0f + 520.0f * unit(rng),
                                   y + float(rng() % 3), 5.0f + 80.0f * unit(rng), size);
            if (rng() % 20 == 0) s.height = 150.0f * unit(rng);
            if (seed % 3 == 0 && rng() % 25 == 0) {
                const float odd[] = {-5.0f, nan, inf, -inf, 0.0f, -0.0f};
                float* fields[] = {&s.x, &s.y, &s.width, &s.height, &s.font_size};
                *fields[rng() % 5] = odd[rng() % 6];
            }
            spans.push_back(std::move(s));
        }
        // The block order: top down (a top that is no number first), then left to right.
        const auto reads_before = [](const TextSpan& a, const TextSpan& b) {
            const float ta = a.y + a.height, tb = b.y + b.height;
            const bool na = std::isnan(ta), nb = std::isnan(tb);
            if (na != nb) return na;
            if (!na && ta != tb) return ta > tb;
            return !std::isnan(a.x) && (std::isnan(b.x) || a.x < b.x);
        };
        std::shuffle(spans.begin(), spans.end(), rng);
        // Every other page comes in that order already, as most pages do.
        if (seed % 4 < 2) std::stable_sort(spans.begin(), spans.end(), reads_before);
        const std::optional<float> gutter =
            seed % 2 ? std::optional<float>(300.0f) : std::optional<float>();
        for (const float h : {1.0f, 9.0f, 40.0f}) {
            const auto blocks = detail::cluster_text_blocks(spans, h, gutter, false);
            // Each span's block, and every linked pair in the window within one block.
            std::vector<size_t> block_of(spans.size());
            for (size_t b = 0; b < blocks.size(); ++b)
                for (size_t m : blocks[b].members) block_of[m] = b;
            std::vector<size_t> order(spans.size());
            for (size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(),
                             [&](size_t a, size_t b) { return reads_before(spans[a], spans[b]); });
            // Blocks are the sets the linked pairs join: join them here and compare.
            std::vector<size_t> parent(spans.size());
            for (size_t i = 0; i < parent.size(); ++i) parent[i] = i;
            const auto find = [&](size_t x) {
                while (parent[x] != x) x = parent[x];
                return x;
            };
            for (size_t oi = 0; oi < order.size(); ++oi)
                for (size_t oj = oi + 1; oj < order.size() && oj - oi <= 40; ++oj)
                    if (spans_link_the_old_way(spans[order[oi]], spans[order[oj]], h, gutter)) {
                        const size_t ra = find(order[oi]), rb = find(order[oj]);
                        if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
                    }
            for (size_t i = 0; i < spans.size(); ++i)
                for (size_t j = i + 1; j < spans.size(); ++j)
                    ASSERT_EQ(block_of[i] == block_of[j], find(i) == find(j)) << i << " " << j;
        }
    }
}

} // namespace
