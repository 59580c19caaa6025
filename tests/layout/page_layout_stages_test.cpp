// The span-level steps of the page post-pass: reading order of the page and of rotated text,
// decimal signs of math fonts, spacing accents, drop capitals, super- and subscripts and
// character positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "extractors/text.hpp"
#include "layout/char_positions.hpp"
#include "layout/glyph_repairs.hpp"
#include "layout/page_order.hpp"
#include "layout/script_spans.hpp"
#include "layout/span_fixture.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::layout {
namespace {

using extractors::TextChar;
using kiln_test::make_span;
using kiln_test::span_texts;
using Texts = std::vector<std::string>;

TEST(OrderPageSpans, VerticalPagesReadInColumnsFromTheRight) {
    // Widths 10 (median 10), centres 300, 290, 100: a drop of 10 stays in the column, 190
    // starts the next; each column reads top to bottom.
    std::vector<TextSpan> spans = {make_span("far", 95, 500, 10), make_span("a-low", 295, 300, 10),
                                   make_span("b-high", 285, 600, 10)};
    for (TextSpan& s : spans) s.wmode = 1;
    EXPECT_EQ(span_texts(order_page_spans(spans)), (Texts{"b-high", "a-low", "far"}));

    // Two spans, one vertical: 2 - 1 < 2, the vertical path. Three with one vertical: rows.
    std::vector<TextSpan> two = {make_span("left", 10, 100, 10), make_span("right", 300, 200, 10)};
    two[1].wmode = 1;
    EXPECT_EQ(span_texts(order_page_spans(two)), (Texts{"right", "left"}));
    std::vector<TextSpan> three = two;
    three.push_back(make_span("top", 10, 700, 10));
    EXPECT_EQ(span_texts(order_page_spans(three)), (Texts{"top", "right", "left"}));
    EXPECT_TRUE(order_page_spans({}).empty());
}

TEST(OrderPageSpans, RowsComeFromTheTopAndLeftToRight) {
    // 100.0 and 101.4 fall in rows 33 and 34; 99.0 and 100.4 share row 33 and read by x.
    std::vector<TextSpan> spans = {make_span("a", 10, 100.0f, 10), make_span("b", 300, 101.4f, 10)};
    EXPECT_EQ(span_texts(order_page_spans(spans)), (Texts{"b", "a"}));
    spans = {make_span("d", 300, 99.0f, 10), make_span("c", 10, 100.4f, 10),
             make_span("nan", 50, NAN, 10)};
    EXPECT_EQ(span_texts(order_page_spans(spans)), (Texts{"nan", "c", "d"}));
}

TEST(OrderRotatedSpans, AnglesGroupedAfterUprightText) {
    std::vector<TextSpan> spans = {make_span("r90-b", 100, 100, 10), make_span("flat", 10, 50, 10),
                                   make_span("rneg", 200, 300, 10),
                                   make_span("r90-a", 100, 200, 10),
                                   make_span("r903", 120, 150, 10)};
    spans[0].rotation = 90.0f;
    spans[2].rotation = -90.0f;
    spans[3].rotation = 90.0f;
    spans[4].rotation = 90.3f;
    // Turned back by 90 degrees, page y reads left to right and page x top to bottom; the
    // near-90 spans form one group read in that frame, the -90 span a group after it.
    EXPECT_EQ(span_texts(order_rotated_spans(spans)),
              (Texts{"flat", "r90-b", "r90-a", "r903", "rneg"}));
    std::vector<TextSpan> upright = {make_span("b", 10, 10, 5), make_span("a", 10, 90, 5)};
    EXPECT_EQ(span_texts(order_rotated_spans(upright)), (Texts{"b", "a"}));
}

TEST(DecimalSigns, NotSignBetweenDigitsInMathFonts) {
    const struct {
        std::string font, text, expected;
    } cases[] = {
        {"ABCDEF+CMMI10", "3\u00AC14", "3.14"},  {"ABCDEF+CMMI10", "3\u00AC 14", "3.14"},
        {"ABCDEF+CMMI10", "\u00AC3", "\u00AC3"}, {"ABCDEF+CMMI10", "3\u00ACx", "3\u00ACx"},
        {"Helvetica", "3\u00AC14", "3\u00AC14"}, {"C", "3\u00AC14", "3\u00AC14"},
        {"MathSymbolFont", "3\u00AC14", "3.14"},
    };
    for (const auto& c : cases) {
        std::vector<TextSpan> spans = {make_span(c.text, 0, 0, 10, 10, c.font)};
        repair_symbol_font_decimal_signs(spans);
        EXPECT_EQ(spans[0].text, c.expected) << c.font << " " << c.text;
    }
}

TEST(SpacingAccents, ComposedInsideASpanAndAcrossSpans) {
    std::vector<TextSpan> spans = {make_span("\u00B4e", 0, 0, 10),
                                   make_span("\u00A8Ouvre", 0, 50, 10), make_span("", 0, 80, 10)};
    compose_spacing_accents(spans);
    EXPECT_EQ(span_texts(spans), (Texts{"\u00E9", "\u00D6uvre"}));

    const struct {
        float dx;
        std::string accent, next;
        Texts expected;
    } pairs[] = {
        {0.0f, "\u00B4", "etter", {"\u00E9tter"}},
        {1.5f, "~", "n", {"\u00F1"}},
        {1.6f, "~", "n", {"~", "n"}},
        {0.0f, "\u00B4", "1st", {"\u00B4", "1st"}},
    };
    for (const auto& p : pairs) {
        std::vector<TextSpan> two = {make_span(p.accent, 100, 200, 4),
                                     make_span(p.next, 100 + p.dx, 198, 20)};
        compose_spacing_accents(two);
        EXPECT_EQ(span_texts(two), p.expected) << p.accent << p.next << " " << p.dx;
    }
}

// TeX's accents inside a word: the accent glyph stands between two letters, or after a blank
// at the start of a word. ^ ` and ~ inside a span are left alone (code, paths, formulas).
TEST(SpacingAccents, ComposedInsideAWord) {
    const struct {
        std::string text, expected;
    } cases[] = {
        {"z\u00A8ahlt", "z\u00E4hlt"},
        {"Kom\u00A8odie und Gl\u00A8uck", "Kom\u00F6die und Gl\u00FCck"},
        {"une \u00B4ecole", "une \u00E9cole"},
        {"x^y a~b", "x^y a~b"},
        {"the \u00B4 sign", "the \u00B4 sign"},
    };
    for (const auto& c : cases) {
        std::vector<TextSpan> spans = {make_span(c.text, 0, 0, 10)};
        compose_spacing_accents(spans);
        EXPECT_EQ(spans[0].text, c.expected) << c.text;
    }
}

std::vector<TextSpan> drop_cap_page(const std::string& cap, float next_x, const std::string& next) {
    std::vector<TextSpan> spans = {
        make_span(cap, 50, 700, 20, 30), make_span(next, next_x, 700, 40),
        make_span("body line one", 50, 688, 200), make_span("body line two", 50, 676, 200)};
    return spans;
}

TEST(DropCapitals, LetterJoinsTheWordBesideIt) {
    auto spans = drop_cap_page("T", 71, "he quick");
    join_drop_capitals(spans);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].text, "The quick");
    EXPECT_FLOAT_EQ(spans[0].x, 50.0f);
    EXPECT_FLOAT_EQ(spans[0].x + spans[0].width, 111.0f); // right edge kept

    const struct {
        std::string cap;
        float x;
        std::string next;
    } refused[] = {{"T", 73, "he quick"},
                   {"t", 71, "he quick"},
                   {"1", 71, "he quick"},
                   {"T", 71, "2nd"},
                   {"T", 71, "\"quoted"}};
    for (const auto& r : refused) {
        auto page = drop_cap_page(r.cap, r.x, r.next);
        join_drop_capitals(page);
        EXPECT_EQ(page.size(), 4u) << r.cap << " " << r.x << " " << r.next;
    }

    // Two capitals with the same best candidate: the first joins, the second stays.
    std::vector<TextSpan> two = {make_span("A", 50, 700, 20, 30), make_span("B", 50, 700, 20, 30),
                                 make_span("nd so", 70, 700, 40),
                                 make_span("more body", 50, 680, 90)};
    join_drop_capitals(two);
    EXPECT_EQ(span_texts(two), (Texts{"B", "And so", "more body"}));

    std::vector<TextSpan> singles = {make_span("A", 0, 0, 5, 30), make_span("b", 6, 0, 5)};
    join_drop_capitals(singles);
    EXPECT_EQ(singles.size(), 2u);
}

// A letter dropped into three lines stands on the baseline of the third and begins the word on
// the first: that word takes it, whatever starts the lines below, and a gap of a tenth of the
// letter's size beside it (as layout programs leave) still joins. When the first line's word
// cannot take it, no lower line does.
TEST(DropCapitals, LetterDroppedIntoSeveralLinesBeginsTheFirst) {
    struct Case {
        const char* name;
        float first_x; // of the first line beside the letter, whose right edge is at 91.7
        std::string first;
        Texts expected;
    };
    const Case cases[] = {
        {"touching", 92, "nce more", {"Once more", "enduring hall", "under review", "body"}},
        {"a tenth of its size away",
         94.5f,
         "nce more",
         {"Once more", "enduring hall", "under review", "body"}},
        {"too far beside it",
         98,
         "nce more",
         {"O", "nce more", "enduring hall", "under review", "body"}},
        {"a digit first", 92, "1 more", {"O", "1 more", "enduring hall", "under review", "body"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The letter is 48.3 units high; the lines beside it stand 11.5 apart.
        std::vector<TextSpan> spans = {
            make_span("O", 56.8f, 697, 34.9f, 48.3f), make_span(c.first, c.first_x, 720, 60),
            make_span("enduring hall", 92, 708.5f, 60), make_span("under review", 92, 697, 60),
            make_span("body", 56.8f, 685.5f, 60)};
        join_drop_capitals(spans);
        EXPECT_EQ(span_texts(spans), c.expected);
    }
}

TEST(ScriptSpans, SubscriptsAndSuperscriptsBetweenWords) {
    const auto formula = [](const std::string& mid, float dy, float size = 7.0f,
                            bool right_base = true) {
        std::vector<TextSpan> spans = {make_span("H", 100, 500, 7),
                                       make_span(mid, 107, 500 + dy, 4, size)};
        if (right_base) spans.push_back(make_span("O", 111, 500, 7));
        convert_script_spans(spans);
        return spans[1].text;
    };
    EXPECT_EQ(formula("2", -2), "\u2082");
    EXPECT_EQ(formula("2", 1), "2");           // not raised enough
    EXPECT_EQ(formula("2", 3, 7, false), "2"); // no word after it
    EXPECT_EQ(formula("-1", 3), "-1");         // a signed exponent stays
    EXPECT_EQ(formula("+", 3), "\u207A");
    EXPECT_EQ(formula("(10)", 3), "\u207D\u00B9\u2070\u207E");
    EXPECT_EQ(formula("a", 3), "a");
    EXPECT_EQ(formula("*", 3), "*");
    EXPECT_EQ(formula("2", -2, 8.6f), "2"); // 8.6 is not below 0.85 x 10

    std::vector<TextSpan> one = {make_span("2", 0, 0, 5, 7)};
    convert_script_spans(one);
    EXPECT_EQ(one[0].text, "2");
}

TextChar glyph(char32_t ch, float x, float y) {
    TextChar c;
    c.ch = ch;
    c.origin_x = x;
    c.origin_y = y;
    return c;
}

TEST(CharPositions, MatchedFromThePageCharacters) {
    std::vector<TextChar> chars = {glyph('H', 100, 500), glyph('e', 105.5f, 500),
                                   glyph('l', 111, 500), glyph('l', 114, 500),
                                   glyph('o', 117, 500), glyph('x', 100, 300)};
    std::vector<TextSpan> spans = {make_span("Hello", 100, 500, 22)};
    assign_char_positions(spans, chars);
    EXPECT_EQ(spans[0].char_positions, (std::vector<float>{100, 105.5f, 111, 114, 117}));

    // A first character without a record is placed back from the first match by its advance.
    spans = {make_span("Zello", 100, 500, 22)};
    spans[0].char_widths = {6, 5, 3, 3, 5};
    chars[0] = glyph('e', 110, 500);
    chars.erase(chars.begin() + 1);
    assign_char_positions(spans, chars);
    EXPECT_EQ(spans[0].char_positions, (std::vector<float>{104, 110, 111, 114, 117}));

    // A rotated span keeps what it had.
    spans = {make_span("Hello", 100, 500, 22)};
    spans[0].rotation = 90;
    spans[0].char_positions = {1, 2};
    assign_char_positions(spans, chars);
    EXPECT_EQ(spans[0].char_positions, (std::vector<float>{1, 2}));
}

TEST(CharPositions, SixtyPercentMatchedAndAReachOfSix) {
    const auto positions_with = [](size_t found) {
        std::vector<TextChar> chars;
        for (size_t i = 0; i < found; ++i)
            chars.push_back(glyph(U'a' + char32_t(i), 10.0f * float(i), 0));
        std::vector<TextSpan> spans = {make_span("abcdefghij", 0, 0, 100)};
        assign_char_positions(spans, chars);
        return spans[0].char_positions.size();
    };
    EXPECT_EQ(positions_with(6), 10u);
    EXPECT_EQ(positions_with(5), 0u);

    // The wanted record sits seven places past the cursor: out of reach, so "b" stays
    // unmatched and only "a" matches (1 of 2).
    std::vector<TextChar> chars = {glyph('a', 0, 0)};
    for (int i = 0; i < 6; ++i) chars.push_back(glyph('z', 1.0f + float(i), 0));
    chars.push_back(glyph('b', 8, 0));
    std::vector<TextSpan> spans = {make_span("ab", 0, 0, 10)};
    assign_char_positions(spans, chars);
    EXPECT_TRUE(spans[0].char_positions.empty());
}

// A word space that the page draws as a gap has no record: it must not take the next space
// further on, which would leave the letters in between unmatched (a link span " Manual is an
// extensive" whose "Manual" and "is" have no space record between them lost its positions and
// its box started at the gap instead of the "M").
TEST(CharPositions, AWordSpaceWithoutARecordTakesNoLaterSpace) {
    std::vector<TextChar> chars;
    float x = 182;
    const std::u32string drawn = U" Manualis an";
    for (const char32_t c : drawn) {
        chars.push_back(glyph(c, x, 500));
        x += c == U' ' ? 2.5f : 5.0f;
    }
    std::vector<TextSpan> spans = {make_span(" Manual is an", 182, 500, 60)};
    assign_char_positions(spans, chars);
    ASSERT_EQ(spans[0].char_positions.size(), 13u);
    EXPECT_EQ(spans[0].char_positions[1], 184.5f);  // "M"
    EXPECT_EQ(spans[0].char_positions[8], 214.5f);  // "i", right after "l"
    EXPECT_EQ(spans[0].char_positions[11], 227.0f); // "a" after the recorded space
}

// The matching written the plain way: every span sorts the records of its baseline band by x
// (a NaN x last, equal x in record order), starts at the first one at or right of its start
// (else the first of all) and finds each character within six places of the cursor, a space
// only at the cursor.
void assign_char_positions_by_sorting(std::vector<TextSpan>& spans,
                                      const std::vector<TextChar>& chars) {
    for (TextSpan& span : spans) {
        if (span.rotation != 0.0f) continue;
        span.char_positions.clear();
        std::u32string text;
        util::for_each_code_point(span.text, [&](char32_t c) { text.push_back(c); });
        const size_t n = text.size();
        if (n == 0) continue;
        const float tol = 0.6f * (span.font_size >= 1.0f ? span.font_size : 1.0f);
        std::vector<size_t> cand;
        for (size_t i = 0; i < chars.size(); ++i)
            if (!std::isnan(chars[i].origin_y) && chars[i].origin_y >= span.y - tol &&
                chars[i].origin_y <= span.y + tol && std::fabs(chars[i].origin_y - span.y) <= tol)
                cand.push_back(i);
        if (cand.empty()) continue;
        std::stable_sort(cand.begin(), cand.end(), [&](size_t a, size_t b) {
            const float xa = chars[a].origin_x, xb = chars[b].origin_x;
            return !std::isnan(xa) && (std::isnan(xb) || xa < xb);
        });
        size_t cursor = 0;
        while (cursor < cand.size() && !(chars[cand[cursor]].origin_x >= span.x - 0.5f)) ++cursor;
        if (cursor == cand.size()) cursor = 0;
        std::vector<std::optional<float>> found(n);
        size_t matched = 0;
        for (size_t k = 0; k < n; ++k)
            for (size_t c = cursor; c < std::min(cand.size(), cursor + (text[k] == U' ' ? 1 : 6));
                 ++c)
                if (chars[cand[c]].ch == text[k]) {
                    found[k] = chars[cand[c]].origin_x;
                    cursor = c + 1;
                    ++matched;
                    break;
                }
        if (5 * matched < 3 * n) continue;
        const auto advance = [&](size_t k) {
            return span.char_widths.size() == n ? span.char_widths[k] : span.width / float(n);
        };
        std::vector<float> positions(n, 0.0f);
        bool any = false;
        for (size_t k = 0; k < n; ++k) {
            if (found[k]) {
                positions[k] = *found[k];
                any = true;
            } else if (any) {
                positions[k] = positions[k - 1] + advance(k - 1);
            }
        }
        size_t first = 0;
        while (!found[first]) ++first;
        for (size_t k = first; k-- > 0;) positions[k] = positions[k + 1] - advance(k);
        span.char_positions = std::move(positions);
    }
}

TEST(CharPositions, SameAsSortingEachSpansBand) {
    // Pages of crowded, overlapping and repeated letters on a few close baselines, with NaN
    // coordinates among them: the indexed matching gives what sorting each band gives.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        size_t spans;
        float y_spread; // baselines drawn from [500, 500 + spread)
        float x_spread;
        bool with_nan;
        bool whole_points = false; // coordinates rounded, so that many records tie
        // Records sorted as the extractor gives them (rows from the top, left to right), and
        // the spans asked line after line in turn, so that neighbouring spans rarely share a
        // band.
        bool extractor_order = false;
        // Spans laid out six to a line, left to right, asked line by line in that order: the
        // spans of a line ask for one band with baselines up to `y_spread` apart and sizes of
        // their own.
        bool in_lines = false;
    };
    const Case cases[] = {
        {"one baseline", 300, 0.0f, 3000.0f, false},
        {"jittered baselines", 300, 4.0f, 3000.0f, false},
        {"lines far apart", 200, 200.0f, 600.0f, false},
        {"piled up in a small square", 200, 12.0f, 20.0f, false},
        {"not-a-number coordinates", 200, 8.0f, 400.0f, true},
        {"records on equal coordinates", 300, 3.0f, 40.0f, false, true},
        {"equal coordinates and not-a-number ones", 300, 3.0f, 40.0f, true, true},
        {"records top down, spans in turn", 400, 300.0f, 500.0f, false, true, true},
        {"records top down on a few long lines", 600, 40.0f, 3000.0f, true, true, true},
        {"lines of spans in several sizes", 600, 0.0f, 0.0f, false, false, true, true},
        {"lines of spans a little raised", 600, 3.0f, 0.0f, false, false, true, true},
        {"lines of raised spans and not-a-number ones", 600, 3.0f, 0.0f, true, false, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<TextSpan> spans;
        std::vector<TextChar> chars;
        for (size_t i = 0; i < k.spans; ++i) {
            std::string word;
            const size_t len = 1 + rng() % 5;
            for (size_t j = 0; j < len; ++j) word.push_back(char('a' + rng() % 3));
            const float x = k.in_lines ? 40.0f * float(i % 6) : unit(rng) * k.x_spread;
            const float y = k.in_lines ? 900.0f - 14.0f * float(i / 6) + unit(rng) * k.y_spread
                                       : 500.0f + unit(rng) * k.y_spread;
            TextSpan s = make_span(word, x, y, 5.0f * float(len), 6.0f + float(rng() % 8));
            if (rng() % 3 == 0) s.char_widths.assign(len, 5.0f);
            if (k.with_nan && rng() % 10 == 0) (rng() % 2 ? s.x : s.y) = nan;
            for (size_t j = 0; j < len; ++j) {
                // Most letters where the span draws them, some moved, some missing.
                if (rng() % 8 == 0) continue;
                float cx = x + 5.0f * float(j) + (rng() % 4 == 0 ? unit(rng) * 20.0f - 10.0f : 0);
                float cy = y + (rng() % 4 == 0 ? unit(rng) * 4.0f - 2.0f : 0);
                if (k.whole_points) {
                    cx = std::round(cx);
                    cy = std::round(cy);
                }
                if (k.with_nan && rng() % 10 == 0) (rng() % 2 ? cx : cy) = nan;
                chars.push_back(glyph(char32_t(word[j]), cx, cy));
            }
            spans.push_back(std::move(s));
        }
        if (k.extractor_order) {
            for (TextChar& c : chars) c.bbox = {c.origin_x, c.origin_y - 2.0f, 5.0f, 8.0f};
            extractors::sort_chars_top_down(chars);
            if (!k.in_lines) std::shuffle(spans.begin(), spans.end(), rng);
        }
        std::vector<TextSpan> expected = spans, got = spans;
        assign_char_positions_by_sorting(expected, chars);
        assign_char_positions(got, chars);
        size_t with_positions = 0;
        for (size_t i = 0; i < spans.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(got[i].char_positions.size(), expected[i].char_positions.size());
            for (size_t j = 0; j < got[i].char_positions.size(); ++j)
                EXPECT_EQ(std::isnan(got[i].char_positions[j]),
                          std::isnan(expected[i].char_positions[j]));
            const bool numbers =
                std::none_of(got[i].char_positions.begin(), got[i].char_positions.end(),
                             [](float v) { return std::isnan(v); });
            if (numbers) {
                EXPECT_EQ(got[i].char_positions, expected[i].char_positions);
            }
            with_positions += !got[i].char_positions.empty();
        }
        EXPECT_GT(with_positions, 0u);
    }
}

// Spans of one line asking, one after another, for bands whose records lie a few units in the
// last place inside or outside their tolerance: a band sorted for one span is the band of the
// next only when the two keep the same records.
TEST(CharPositions, SameAsSortingEachSpansBandAtTheEdgesOfTheBands) {
    const float sizes[] = {6.1f, 7.3f, 9.7f, 10.0f};
    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        std::vector<TextSpan> spans;
        std::vector<TextChar> chars;
        for (int line = 0; line < 6; ++line) {
            const float y0 = 700.0f - 20.0f * float(line) + 0.37f * float(round);
            const auto near = [&](float v) {
                for (int k = int(rng() % 7) - 3; k != 0; k += k > 0 ? -1 : 1)
                    v = std::nextafter(v, k > 0 ? INFINITY : -INFINITY);
                return v;
            };
            // One size to a line, so that the spans' bands differ by their baselines alone.
            const float size = sizes[rng() % 4];
            for (int j = 0; j < 6; ++j) {
                std::string word;
                const size_t len = 2 + rng() % 3;
                for (size_t c = 0; c < len; ++c) word.push_back(char('a' + rng() % 3));
                const float y = near(y0);
                TextSpan s = make_span(word, 30.0f * float(j), y, 5.0f * float(len), size);
                for (size_t c = 0; c < len; ++c)
                    chars.push_back(glyph(char32_t(word[c]), s.x + 5.0f * float(c), y));
                // A letter on each edge of the line's bands, a few units in the last place
                // either side of them.
                const float tol = 0.6f * size;
                chars.push_back(glyph(char32_t('a' + rng() % 3), s.x + 1.0f, near(y0 - tol)));
                chars.push_back(glyph(char32_t('a' + rng() % 3), s.x + 2.0f, near(y0 + tol)));
                spans.push_back(std::move(s));
            }
        }
        for (TextChar& c : chars) c.bbox = {c.origin_x, c.origin_y - 2.0f, 5.0f, 8.0f};
        extractors::sort_chars_top_down(chars);
        std::vector<TextSpan> expected = spans, got = spans;
        assign_char_positions_by_sorting(expected, chars);
        assign_char_positions(got, chars);
        for (size_t i = 0; i < spans.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].char_positions, expected[i].char_positions);
        }
    }
}

} // namespace
} // namespace pdf_kiln::layout
