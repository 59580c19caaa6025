#include "layout/plain_text_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "layout/reading_position.hpp"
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

// The margin column as it was found with every span's validity read again for the body size
// and the line height, and each median taken from a whole sort.
std::optional<Texts> margin_column_as_before(std::vector<TextSpan> spans) {
    const auto trimmed = [](const TextSpan& s) { return pdf_kiln::util::trim_unicode(s.text); };
    const auto chars_of = [&](const TextSpan& s) {
        size_t n = 0;
        for (unsigned char c : trimmed(s)) n += (c & 0xC0) != 0x80;
        return n;
    };
    const auto valid_span = [&](const TextSpan& s) {
        return std::isfinite(s.x) && s.width > 0 && std::isfinite(s.width) && !trimmed(s).empty();
    };
    const auto sorted_median = [](std::vector<float> v) {
        std::sort(v.begin(), v.end());
        return std::max(v[v.size() / 2], 1.0f);
    };
    std::vector<size_t> valid;
    for (size_t i = 0; i < spans.size(); ++i)
        if (valid_span(spans[i])) valid.push_back(i);
    if (valid.size() < 12) return std::nullopt;
    std::vector<float> sizes, heights;
    for (const TextSpan& s : spans)
        if (valid_span(s) && chars_of(s) >= 2 && s.font_size > 0) sizes.push_back(s.font_size);
    for (const TextSpan& s : spans)
        if (valid_span(s) && std::isfinite(s.height) && s.height != 0)
            heights.push_back(std::fabs(s.height));
    if (sizes.empty() || heights.empty()) return std::nullopt;
    const float body = sorted_median(sizes), mh = sorted_median(heights);
    float minx = std::numeric_limits<float>::infinity(), maxr = -minx;
    for (const size_t i : valid) {
        minx = std::fmin(minx, spans[i].x);
        maxr = std::fmax(maxr, spans[i].x + spans[i].width);
    }
    if (!(maxr - minx >= 100.0f)) return std::nullopt;
    std::vector<size_t> left, other;
    for (const size_t i : valid)
        (spans[i].x + spans[i].width <= minx + 3.0f * body ? left : other).push_back(i);
    if (left.size() < 3 || other.size() < 8) return std::nullopt;
    std::vector<float> tops;
    size_t chars = 0, numeric = 0;
    for (const size_t i : left) {
        tops.push_back(spans[i].y + spans[i].height);
        chars += chars_of(spans[i]);
        const std::string_view t = trimmed(spans[i]);
        numeric += std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
                   chars_of(spans[i]) < 4;
    }
    std::sort(tops.begin(), tops.end(),
              [](float a, float b) { return !std::isnan(a) && (std::isnan(b) || a < b); });
    uint64_t lines = 1;
    for (size_t i = 1; i < tops.size(); ++i) lines += std::fabs(tops[i] - tops[i - 1]) > 0.6f * mh;
    if (float(chars) / float(lines) >= 4.0f || lines - 1 < 2) return std::nullopt;
    if (float(numeric) < 0.7f * float(left.size())) return std::nullopt;
    float other_minx = std::numeric_limits<float>::infinity(), left_maxr = -other_minx;
    float l_lo = other_minx, l_hi = -other_minx, o_lo = other_minx, o_hi = -other_minx;
    for (const size_t i : left) {
        left_maxr = std::fmax(left_maxr, spans[i].x + spans[i].width);
        l_lo = std::fmin(l_lo, spans[i].y);
        l_hi = std::fmax(l_hi, spans[i].y + spans[i].height);
    }
    for (const size_t i : other) {
        other_minx = std::fmin(other_minx, spans[i].x);
        o_lo = std::fmin(o_lo, spans[i].y);
        o_hi = std::fmax(o_hi, spans[i].y + spans[i].height);
    }
    if (!(other_minx - left_maxr >= 18.0f)) return std::nullopt;
    if (!(std::min(l_hi, o_hi) - std::max(l_lo, o_lo) > 0.5f * std::max(l_hi - l_lo, 1.0f)))
        return std::nullopt;
    std::vector<TextSpan> margin;
    for (const size_t i : left) margin.push_back(spans[i]);
    std::stable_sort(margin.begin(), margin.end(), compare_reading_position);
    return span_texts(margin);
}

TEST(PlainTextOrderTest, MarginColumnAsReadingEachSpanAgainGives) {
    // Numbered pages with body lines of mixed sizes and heights, blank and invalid spans,
    // numbers of one to five characters and margins at several distances.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::mt19937 rng(41);
    size_t found = 0, refused = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        std::vector<TextSpan> spans;
        const int lines = 4 + int(rng() % 24);
        const float number_x = std::array{40.0f, 60.0f, 70.0f, 85.0f}[rng() % 4];
        for (int i = 0; i < lines; ++i) {
            const float y = 700.0f - 12.0f * float(i);
            if (rng() % 5 != 0) {
                const std::string number = rng() % 6 == 0 ? "12345" : std::to_string(i + 1);
                spans.push_back(make_span(number, number_x, y, 6, float(6 + rng() % 5)));
            }
            TextSpan body = make_span(fmt::format("body {}", i), 100, y, float(100 + rng() % 300),
                                      float(8 + rng() % 6));
            switch (rng() % 30) {
            case 0: body.height = 0; break;
            case 1: body.height = -body.height; break;
            case 2: body.text = " "; break;
            case 3: body.width = nan; break;
            case 4: body.font_size = inf; break;
            case 5: body.height = inf; break;
            default: break;
            }
            spans.push_back(std::move(body));
        }
        const std::optional<Texts> want = margin_column_as_before(spans);
        std::vector<TextSpan> got_spans = spans;
        const auto got = detect_margin_number_column(got_spans);
        ASSERT_EQ(got.has_value(), want.has_value());
        (got ? found : refused)++;
        if (got) {
            EXPECT_EQ(span_texts(*got), *want);
        }
    }
    EXPECT_GT(found, 100u);
    EXPECT_GT(refused, 100u);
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

// A large "draft" set diagonally across two columns: its box, measured along its slanted
// baseline, runs across the gutter below the columns' first lines, but it is no line across
// them that the columns are read around. Notes in the right margin leave the page too scattered
// for its blocks to order it.
TEST(PlainTextOrderTest, ADiagonalWatermarkLeavesTheColumnsWhole) {
    for (const float rotation : {55.0f, -45.0f, 0.0f}) {
        auto spans = two_column_article(false);
        for (const float y : {690.0f, 654.0f, 618.0f})
            spans.push_back(make_span(fmt::format("note {}", y), 560, y, 20));
        TextSpan mark = make_span("draft", 212, 630, 492, 199);
        mark.rotation = rotation;
        spans.insert(spans.begin() + 6, mark);
        order(spans);
        Texts texts = span_texts(spans);
        std::erase_if(texts, [](const std::string& t) { return t.starts_with("note"); });
        Texts expected;
        for (int i = 0; i < 10; ++i)
            expected.push_back(fmt::format("left line {} of running prose", i));
        for (int i = 0; i < 10; ++i)
            expected.push_back(fmt::format("right line {} of running prose", i));
        expected.push_back("draft");
        if (rotation != 0.0f)
            EXPECT_EQ(texts, expected) << rotation;
        else // upright, it is a line across both columns, read where it stands
            EXPECT_NE(texts, expected);
    }
}

// Three narrow columns of justified prose 20 points apart. The chapter heading over the first
// runs 7 points into the second: it grazes the second column's first line, which must not
// join the two columns into one block read line by line across both.
TEST(PlainTextOrderTest, AHeadingGrazingTheNextColumnLeavesTheColumnsWhole) {
    std::vector<TextSpan> spans{make_span("Chapter 2 : THE PROS AND CONS", 31, 740, 191)};
    Texts expected{spans.front().text};
    for (const float x : {31.0f, 215.0f, 399.0f})
        for (int i = 0; i < 12; ++i) {
            expected.push_back(fmt::format("column at {} line {} of justified prose", x, i));
            spans.push_back(make_span(expected.back(), x, 724.0f - 12.0f * float(i), 164));
        }
    std::shuffle(spans.begin(), spans.end(), std::mt19937(3));
    order(spans);
    EXPECT_EQ(span_texts(spans), expected);
}

// A figure over two columns leaves many small blocks (its labels, one letter each) but all of
// them above the columns; the columns are still read one after the other.
TEST(PlainTextOrderTest, FigureLabelsOverTheColumnsDoNotMakeThePageScattered) {
    std::vector<TextSpan> spans;
    Texts expected;
    const std::array<std::array<float, 2>, 10> labels{{{130, 800},
                                                       {180, 790},
                                                       {250, 770},
                                                       {300, 812},
                                                       {345, 760},
                                                       {380, 805},
                                                       {420, 780},
                                                       {470, 795},
                                                       {200, 750},
                                                       {440, 752}}};
    for (size_t i = 0; i < labels.size(); ++i) {
        expected.push_back(std::string(1, char('a' + i)));
        spans.push_back(make_span(expected.back(), labels[i][0], labels[i][1], 6));
    }
    spans.push_back(make_span("Figure 2: Vector rotation", 240, 730, 110));
    expected.push_back(spans.back().text);
    // Each line in two pieces (a word in a font of its own), the right column's code lines
    // set in a smaller size and indented.
    for (const float x : {72.0f, 320.0f})
        for (int i = 0; i < 12; ++i) {
            const bool code = x > 300 && i % 4 != 0;
            const float at = code ? x + 10 : x, size = code ? 9.0f : 10.0f;
            const float y = 700.0f - 12.0f * float(i);
            expected.push_back(fmt::format("column {} line {}", x, i));
            spans.push_back(make_span(expected.back(), at, y, 90, size));
            expected.push_back(fmt::format("and its words {}", i));
            spans.push_back(make_span(expected.back(), at + 93, y, code ? 60 : 107, size));
        }
    order(spans);
    const Texts got = span_texts(spans);
    // The labels are read with the figure, before the columns; each column comes whole.
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(Texts(got.end() - 48, got.end()), Texts(expected.end() - 48, expected.end()));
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
    if (!(overlap > 0.1f * std::min(a.width, b.width))) return false;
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

// Two columns of short words 133 apart, as a page of Korean set in two columns gives: lines
// too short for prose blocks, read in the order the content draws them. Every third line has
// `mark`, drawn after the line's words in a face of its own, `drop` below their baseline, at `x`
// into its column. The third word is `third`.
std::vector<TextSpan> columns_with_late_marks(const std::string& mark, float x, float drop,
                                              const char* third = "ef") {
    std::vector<TextSpan> spans;
    const char* words[] = {"ab", "cd", third, "gh", "ij"};
    for (const float column : {72.0f, 214.0f})
        for (int i = 0; i < 17; ++i) {
            const float y = 700 - 19.25f * float(i);
            for (int w = 0; w < 5; ++w)
                spans.push_back(make_span(words[w], column + 25.0f * float(w), y, 22, 11.96f));
            if (i % 3 == 1)
                spans.push_back(make_span(mark, column + x, y - drop, 3.25f, 11.96f, "Marks"));
        }
    return spans;
}

TEST(PlainTextOrderTest, AClosingMarkDrawnAfterItsLineFollowsTheWordItTouches) {
    struct Case {
        const char* mark;
        float x;    // into the column; the third word ends at 72
        float drop; // below the words' baseline
        const char* after;
        const char* third = "ef";
    } cases[] = {
        {".", 72, 0.78f, "ef"}, // a full stop set a little low, touching its word
        {",", 72, 0, "ef"},
        {".", 47, 0.78f, "cd"},
        {".", 74, 0.78f, "ij"}, // apart from every word: stays where it is drawn
        {"x", 72, 0.78f, "ij"}, // a letter is no closing mark
        // Touching a blank, not a word, or beside a mark that may be its own copy: it stays.
        {".", 72, 0.78f, "ij", "ef "},
        {",", 72, 0.78f, "ij", ","},
    };
    for (const Case& c : cases) {
        std::vector<TextSpan> spans = columns_with_late_marks(c.mark, c.x, c.drop, c.third);
        order(spans);
        const auto at = std::find_if(spans.begin(), spans.end(),
                                     [&](const TextSpan& s) { return s.font_name == "Marks"; });
        ASSERT_NE(at, spans.end());
        ASSERT_NE(at, spans.begin());
        EXPECT_EQ(std::prev(at)->text, c.after) << c.mark << " at " << c.x;
        EXPECT_NEAR(std::prev(at)->y, at->y + c.drop, 0.01f) << c.mark << " at " << c.x;
    }
}

// A journal page as its spans come: a running head, a figure's labels, its caption across the
// page, then a short band of two columns with a running foot under each. The right column runs
// two lines lower than the left, so its foot stacks with it, and the left foot stands alone at
// the bottom of the page: a running foot, not a scattered bit among the columns. Each column
// reads whole, the left one first.
TEST(PlainTextOrderTest, AShortTwoColumnBandAboveRunningFeetReadsColumnByColumn) {
    struct Piece {
        float x, y, width, size;
        const char* text;
    };
    static const Piece pieces[] = {
        {72.0f, 737.9f, 81.7f, 10, "TUGboat, Volume"},
        {152.9f, 737.9f, 68.9f, 10, " 0 (2001), No. 0"},
        {241.7f, 737.9f, 176.4f, 10, "preliminary draft, October 25, 2002 1:43"},
        {518.3f, 737.9f, 19.9f, 10, "1007"},
        {184.7f, 612.1f, 41.6f, 10, "Trimetric"},
        {284.6f, 612.1f, 40.6f, 10, "Dimetric "},
        {383.6f, 612.1f, 40.2f, 10, "Isometric"},
        {188.1f, 520.8f, 36.5f, 10, "Oblique "},
        {285.9f, 520.8f, 36.3f, 10, "Cavalier"},
        {386.5f, 520.8f, 34.3f, 10, "Cabinet"},
        {72.0f, 496.4f, 32.5f, 10, "Figure"},
        {107.8f, 496.4f, 5.7f, 10, "9"},
        {113.5f, 496.4f, 397.8f, 10,
         ": Parallel or perspective projections. The projections in the first row are projections "
         "where"},
        {72.0f, 484.4f, 419.1f, 10,
         "the projection plane is orthogonal to the projection direction. These projections are "
         "also named"},
        {72.0f, 472.5f, 415.6f, 10,
         "axonometric by certain authors (Gourret, 1994). The projections in the second row are "
         "oblique"},
        {72.0f, 460.5f, 432.9f, 10,
         "projections, where the projection plane is not orthogonal to the projection direction. "
         "The trimetric"},
        {72.0f, 448.6f, 376.7f, 10,
         "projection is the usual case of axonometric projection. In the dimetric projection, two"},
        {448.1f, 448.6f, 67.1f, 10, " of the axes are"},
        {72.0f, 436.6f, 430.9f, 10,
         "at the same scale and in the isometric projection, the three axes are represented at the "
         "same scale."},
        {72.0f, 424.6f, 439.2f, 10,
         "In the oblique projections, one of the faces of the object is in general parallel to the "
         "projection plane"},
        {72.0f, 412.7f, 447.9f, 10,
         "and appears therefore without deformation. In the three cases shown, one of the faces of "
         "the projected"},
        {72.0f, 400.7f, 225.5f, 10, "cube is indeed a square. The angle of the vanishing"},
        {296.9f, 400.7f, 54.1f, 10, " lines varies."},
        {350.5f, 400.7f, 68.1f, 10, " In the cavalier"},
        {417.7f, 400.7f, 111.9f, 10, " projection, the vanishing"},
        {72.0f, 388.8f, 449.4f, 10,
         "lines are represented at the same scale as the lines in the projection plane, which "
         "confers a non-natural"},
        {72.0f, 376.8f, 454.4f, 10,
         "aspect to that projection (even though it is a genuine oblique projection with no "
         "deformation). In order"},
        {72.0f, 364.9f, 444.2f, 10,
         "to get a natural feeling, one should observe the drawing from the right. In the cabinet "
         "projection, the"},
        {72.0f, 352.9f, 41.3f, 10, "vanishing"},
        {112.7f, 352.9f, 112.8f, 10, " lines are represented at 1"},
        {225.6f, 352.9f, 5.0f, 10, "/"},
        {230.5f, 352.9f, 299.7f, 10,
         "2 scale which gives a more natural representation, even though there"},
        {72.0f, 341.0f, 65.2f, 10, "is no vanishing"},
        {136.6f, 341.0f, 372.0f, 10,
         " point. Certain oblique projections are also called planometric, for instance when the"},
        {72.0f, 329.0f, 456.7f, 10,
         "face parallel to the projection plane represents a floor plan and when the vertical "
         "lines appear vertical in"},
        {72.0f, 317.0f, 46.3f, 10, "projection."},
        {72.0f, 272.9f, 24.6f, 10, "in his"},
        {100.6f, 272.9f, 55.5f, 10, "Geometrie"},
        {145.8f, 272.9f, 50.4f, 10, " descriptive"},
        {201.0f, 272.9f, 95.1f, 10, "(1799). His construc-"},
        {314.1f, 272.9f, 224.4f, 10, "stack. The local index of a point is that point's num-"},
        {72.0f, 260.9f, 224.2f, 10, "tion method is sometimes called Monge construction"},
        {314.1f, 260.9f, 224.2f, 10, "ber as it appears in the object definition, if it has"},
        {72.0f, 249.0f, 172.1f, 10, "or Monge projection. The developments"},
        {243.6f, 249.0f, 52.8f, 10, " of this tech-"},
        {314.1f, 249.0f, 224.2f, 10, "been defined as an object point. When we defined"},
        {72.0f, 237.0f, 224.4f, 10, "nique led to the standard representation in technical"},
        {314.1f, 237.0f, 124.9f, 10, "the point 2 of our cube with"},
        {442.5f, 237.0f, 47.1f, 10, "set_point"},
        {489.6f, 237.0f, 48.7f, 10, ", 2 was not"},
        {72.0f, 225.1f, 84.4f, 10, "drawings in France,"},
        {155.6f, 225.1f, 140.6f, 10, " where a front face of an object is"},
        {314.1f, 225.1f, 224.4f, 10, "this point's index in the stack, but an index relative"},
        {72.0f, 213.1f, 43.5f, 10, "displayed,"},
        {115.0f, 213.1f, 181.5f, 10, " to its left the view on the right, to its right"},
        {314.1f, 213.1f, 192.1f, 10, "to the beginning of that object in the stack."},
        {72.0f, 201.1f, 224.2f, 10, "the view on the left, below the view seen from the"},
        {334.0f, 201.1f, 204.2f, 10, "In certain cases, it is necessary to know the ab-"},
        {72.0f, 189.2f, 224.2f, 10, "top, etc. (In the U.S, the order is reversed, and the"},
        {314.1f, 189.2f, 224.2f, 10, "solute index of a point, for instance because certain"},
        {72.0f, 177.2f, 224.2f, 10, "left-side view is on the left, the right-side view is on"},
        {314.1f, 177.2f, 224.4f, 10, "functions need it. This absolute index is obtained by"},
        {72.0f, 165.3f, 87.8f, 10, "the right, etc.) The"},
        {163.6f, 165.3f, 10.5f, 10, "3d"},
        {177.9f, 165.3f, 34.6f, 10, "package"},
        {211.7f, 165.3f, 84.5f, 10, " currently does not"},
        {314.1f, 165.3f, 13.8f, 10, "the"},
        {331.1f, 165.3f, 15.7f, 10, "pnt"},
        {349.9f, 165.3f, 58.2f, 10, "function. For"},
        {407.3f, 165.3f, 131.0f, 10, " instance, in order to compute"},
        {72.0f, 153.3f, 224.2f, 10, "provide an automatic means of representing these"},
        {314.1f, 153.3f, 79.6f, 10, "the middle of two"},
        {393.1f, 153.3f, 145.7f, 10, " points 1 and 2 et put the value"},
        {72.0f, 141.4f, 203.4f, 10, "perspectives, but they can be simulated easily."},
        {314.1f, 141.4f, 224.2f, 10, "in point 3, all these points being local points of an"},
        {314.1f, 129.4f, 68.6f, 10, "object, one way"},
        {382.2f, 129.4f, 50.5f, 10, " is to write:"},
        {72.0f, 121.4f, 14.6f, 10, "4.4"},
        {98.1f, 121.4f, 26.5f, 10, "Local"},
        {128.7f, 121.4f, 18.3f, 10, "and"},
        {150.8f, 121.4f, 41.4f, 10, "absolute"},
        {196.1f, 121.4f, 26.1f, 10, "point"},
        {226.0f, 121.4f, 34.0f, 10, "indices"},
        {72.0f, 105.5f, 14.7f, 10, "We"},
        {85.8f, 105.5f, 23.2f, 10, " have"},
        {108.4f, 105.5f, 187.7f, 10, " seen that each point or vector defined with"},
        {322.6f, 112.9f, 131.2f, 8, "vec_sum_(pnt(3),pnt(1),pnt(2));"},
        {322.6f, 103.4f, 118.5f, 8, "vec_mult_(pnt(3),pnt(3),.5);"},
        {334.0f, 84.4f, 66.0f, 10, "This is because"},
        {403.6f, 84.4f, 41.8f, 10, "vec_sum_"},
        {72.0f, 93.5f, 47.1f, 10, "new_point"},
        {123.3f, 93.5f, 8.9f, 10, "or"},
        {136.3f, 93.5f, 36.6f, 10, "new_vec"},
        {177.1f, 93.5f, 119.0f, 10, "corresponds to a stack ele-"},
        {448.8f, 84.4f, 52.3f, 10, "(sum of two"},
        {500.5f, 84.4f, 38.0f, 10, " vectors)"},
        {72.0f, 81.6f, 27.1f, 10, "ment. "},
        {104.8f, 81.6f, 191.3f, 10, "A point is then given by its index in that"},
        {334.8f, 72.4f, 47.1f, 10, "vec_mult_"},
        {386.6f, 72.4f, 151.9f, 10, "(scalar multiplication of a vector)"},
        {72.0f, 49.6f, 178.9f, 10, "preliminary draft, October 25, 2002 1:43 "},
        {314.1f, 72.4f, 16.1f, 10, "and"},
        {361.1f, 49.6f, 176.4f, 10, "preliminary draft, October 25, 2002 1:43"}};
    std::vector<TextSpan> spans;
    for (const Piece& p : pieces) spans.push_back(make_span(p.text, p.x, p.y, p.width, p.size));
    order(spans);
    const auto column = [](const TextSpan& s) {
        if (!(s.y < 280 && s.y > 60) || s.font_size != 10) return 0;
        return s.x < 100 ? 1 : s.x > 300 ? 2 : 0;
    };
    // The left column's lines (its heading too) as one run, then the right column's.
    std::vector<int> columns;
    for (const TextSpan& s : spans)
        if (const int c = column(s); c != 0 && (columns.empty() || columns.back() != c))
            columns.push_back(c);
    EXPECT_EQ(columns, (std::vector<int>{1, 2}));
}

} // namespace
