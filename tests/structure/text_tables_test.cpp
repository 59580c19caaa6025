// Tables from text alignment alone: span bands (rows, edge-aligned columns, grid placement),
// the candidate filters, page columns, the column detector, and pages that must give no table
// (prose, lists, word lists, CJK paragraphs, two-column text).
#include "structure/text_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "log.hpp"
#include "pipeline/span_fixture.hpp"
#include "structure/ruling_lines.hpp"
#include "structure/span_bands.hpp"
#include "structure/table_filters.hpp"
#include "util/libicuuc.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::structure {
namespace {

using extractors::TextSpan;
using Grid = std::vector<std::vector<std::string>>;

// A word of size 10 whose box starts at (x, y); 5 pt per character unless a width is given.
TextSpan word(std::string text, float x, float y, float width = 0) {
    const float w = width > 0 ? width : 5.0f * float(text.size());
    return kiln_test::span_at(std::move(text), x, y, w);
}

// Spans of a table laid out from `cells`: columns at `xs`, rows 14 pt apart from `top` down.
std::vector<TextSpan> table_spans(const Grid& cells, const std::vector<float>& xs,
                                  float top = 700) {
    std::vector<TextSpan> spans;
    for (size_t r = 0; r < cells.size(); ++r)
        for (size_t c = 0; c < cells[r].size(); ++c)
            if (!cells[r][c].empty())
                spans.push_back(word(cells[r][c], xs[c], top - 14.0f * float(r)));
    return spans;
}

Grid texts(const ExtractedTable& t) {
    Grid out;
    for (const TableRow& r : t.rows) {
        auto& row = out.emplace_back();
        for (const TableCell& c : r.cells) row.push_back(c.text);
    }
    return out;
}

TableRow row_of(std::vector<std::string> cells) {
    TableRow r;
    for (std::string& t : cells) r.cells.emplace_back().text = std::move(t);
    return r;
}

ExtractedTable table_of(const Grid& cells) {
    ExtractedTable t;
    t.column_count = cells.empty() ? 0 : cells[0].size();
    for (const auto& r : cells) t.rows.push_back(row_of(r));
    return t;
}

TEST(SpanBands, RowsColumnsAndPlacement) {
    // Centres 2.7 apart share a row with tolerance 2.8; 2.8 apart they do not. Top row first.
    auto rows = cluster_rows(std::vector<TextSpan>{word("a", 0, 100), word("b", 50, 102.7f)}, 2.8f);
    EXPECT_EQ(rows.size(), 1u);
    rows = cluster_rows(std::vector<TextSpan>{word("a", 0, 100), word("b", 50, 102.8f)}, 2.8f);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_GT(rows[0].centre, rows[1].centre);

    // An edge shared by two lines gives no column; a third line makes it one.
    std::vector<TextSpan> two{word("aa", 100, 700), word("bb", 100, 680)};
    EXPECT_TRUE(edge_aligned_columns(two, 15, 2.8f).empty());
    two.push_back(word("cc", 100, 660));
    const auto cols = edge_aligned_columns(two, 15, 2.8f);
    ASSERT_EQ(cols.size(), 1u);
    EXPECT_EQ(cols[0].members.size(), 3u);
    // Positions 10 apart with tolerance 15 become one at their average: left edges at 100 and
    // right edges at 110 of three lines.
    EXPECT_FLOAT_EQ(cols[0].centre, 105);

    // A span centred halfway between two columns goes to the left one; a far span still lands
    // in the nearest cell.
    const std::vector<GridBand> columns{{{}, 100, 100, 100}, {{}, 200, 200, 200}};
    const std::vector<GridBand> row_bands{{{}, 705, 705, 705}, {{}, 685, 685, 685}};
    const std::vector<TextSpan> spans{word("mid", 140, 700, 20), word("far", 5000, -300, 10)};
    const CellGrid g = assign_spans_to_grid(spans, columns, row_bands);
    EXPECT_EQ(g.cells[0][0], (std::vector<size_t>{0}));
    EXPECT_EQ(g.cells[1][1], (std::vector<size_t>{1}));

    // A number set against the right edge of its column, centred nearer the next column's
    // left edge, is reached only by its own column's text and stays there; a span that both
    // columns reach goes by its centre, as does one that none reaches.
    const std::vector<TextSpan> aligned{word("Price", 100, 700, 30), word("713.53", 155, 680, 40),
                                        word("Owner", 200, 700, 30), word("35.56", 165, 685, 30),
                                        word("wide", 150, 685, 60),  word("past", 260, 685, 20)};
    const std::vector<GridBand> reached{{{0, 1}, 120, 100, 155}, {{2}, 200, 200, 200}};
    const CellGrid a = assign_spans_to_grid(aligned, reached, row_bands);
    EXPECT_EQ(a.cells[0][0], (std::vector<size_t>{0}));
    EXPECT_EQ(a.cells[1][0], (std::vector<size_t>{1, 3}));
    EXPECT_EQ(a.cells[0][1], (std::vector<size_t>{2}));
    EXPECT_EQ(a.cells[1][1], (std::vector<size_t>{4, 5}));
}

TEST(SpanBands, ManyRowsPlaceEverySpanInItsNearestRow) {
    // Two hundred lines 12 pt apart, one word on each plus words between two lines, exactly
    // halfway (the upper line wins), and far above and below the page.
    std::vector<TextSpan> spans;
    for (int r = 0; r < 200; ++r) spans.push_back(word("w", 72, 3000.0f - 12.0f * float(r)));
    const std::vector<GridBand> rows = cluster_rows(spans, 2.8f);
    ASSERT_EQ(rows.size(), 200u);
    const std::vector<GridBand> columns{{{}, 77, 72, 72}};
    std::vector<TextSpan> probes{word("half", 72, 3000.0f - 6.0f), word("near", 72, 1000.0f + 4.0f),
                                 word("top", 72, 1e6f), word("bottom", 72, -1e6f),
                                 word("inf", 72, std::numeric_limits<float>::infinity())};
    const CellGrid g = assign_spans_to_grid(probes, columns, rows);
    auto row_of = [&](size_t i) {
        for (size_t r = 0; r < g.cells.size(); ++r)
            for (const size_t k : g.cells[r][0])
                if (k == i) return r;
        return g.cells.size();
    };
    EXPECT_EQ(row_of(0), 0u);   // halfway between the first two lines: the upper one
    EXPECT_EQ(row_of(1), 166u); // centre 1009: 4 from line 166 (1013), 8 from line 167
    EXPECT_EQ(row_of(2), 0u);
    EXPECT_EQ(row_of(3), 199u);
    EXPECT_EQ(row_of(4), 0u); // every distance saturates: the first row
}

// The first of the bands nearest to `v` by the distance in thousandths of a point, truncated
// and saturated, looked for one by one.
size_t nearest_by_scan(const std::vector<GridBand>& bands, float v) {
    const auto milli = [](float a, float b) {
        const double d = std::fabs(double(a) - double(b)) * 1000.0;
        return d < double(UINT64_MAX) ? uint64_t(d) : UINT64_MAX;
    };
    size_t best = 0;
    for (size_t k = 1; k < bands.size(); ++k)
        if (milli(v, bands[k].centre) < milli(v, bands[best].centre)) best = k;
    return best;
}

// Band centres for the nearest-band tests: some repeated, some within a thousandth of a point of
// another, infinite or not numbers, the rest spread over `spread` thousandths of a point; put in
// ascending order (`order` 0), descending order (1) or left as drawn (2).
std::vector<float> random_centres(std::mt19937& rng, size_t count, size_t odd_one_in,
                                  uint32_t spread, size_t& order) {
    const float inf = std::numeric_limits<float>::infinity();
    const auto pick = [&](size_t n) { return size_t(rng() % n); };
    std::vector<float> centres;
    for (size_t k = 0; k < count; ++k) {
        const size_t kind = pick(odd_one_in);
        if (kind == 0 && !centres.empty())
            centres.push_back(centres[pick(centres.size())]);
        else if (kind == 1 && !centres.empty())
            centres.push_back(centres[pick(centres.size())] + 0.0004f * float(pick(3)));
        else if (kind == 2)
            centres.push_back(pick(2) ? inf : -inf);
        else if (kind == 3)
            centres.push_back(std::numeric_limits<float>::quiet_NaN());
        else
            centres.push_back(float(pick(spread)) / 1000.0f);
    }
    order = pick(3);
    if (order == 0) std::sort(centres.begin(), centres.end(), less_nan_last);
    if (order == 1)
        std::sort(centres.begin(), centres.end(), [](float a, float b) {
            if (a != a) return b == b;
            return b == b && a > b;
        });
    return centres;
}

TEST(SpanBands, EverySpanGoesToTheFirstNearestColumnWhateverTheColumnOrder) {
    // As for rows: columns left to right, right to left and shuffled, with repeated, nearly
    // equal, infinite and NaN centres; words and numbers (which fall back on the nearest column
    // when no column's text reaches them) at and between the centres.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 rng(4747);
    const auto pick = [&](size_t n) { return size_t(rng() % n); };
    for (int round = 0; round < 2000; ++round) {
        size_t order = 0;
        const std::vector<float> centres = random_centres(rng, 2 + pick(30), 30, 600000, order);
        std::vector<GridBand> columns;
        for (const float c : centres) columns.push_back({{}, c, c, c});
        const std::vector<GridBand> rows{{{}, 700, 700, 700}};
        std::vector<TextSpan> spans;
        for (int k = 0; k < 30; ++k) {
            const float c = centres[pick(centres.size())];
            float x = c;
            switch (pick(5)) {
            case 0: x = (c + centres[pick(centres.size())]) / 2; break;
            case 1: x = c + 0.0005f; break;
            case 2: x = float(pick(700000)) / 1000.0f - 50.0f; break;
            case 3: x = pick(3) == 0 ? nan : (pick(2) ? inf : -inf); break;
            default: break;
            }
            TextSpan s = word(pick(2) ? "w" : "12", 0, 700);
            s.width = 0;
            s.x = x;
            spans.push_back(s);
        }
        const CellGrid g = assign_spans_to_grid(spans, columns, rows);
        std::vector<size_t> column_of(spans.size(), SIZE_MAX);
        for (size_t c = 0; c < g.cells[0].size(); ++c)
            for (const size_t i : g.cells[0][c]) column_of[i] = c;
        for (size_t i = 0; i < spans.size(); ++i)
            ASSERT_EQ(column_of[i], nearest_by_scan(columns, spans[i].x))
                << "round " << round << " span " << spans[i].x << " order " << order;
    }
}

TEST(SpanBands, EverySpanGoesToTheFirstNearestRowWhateverTheRowOrder) {
    // Rows top down (as clustering gives them), bottom up and shuffled, with centres that repeat,
    // lie within a thousandth of a point of each other, are infinite or not numbers; spans on
    // centres, halfway between them, just off them, beyond the ends and not numbers.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 rng(2026);
    const auto pick = [&](size_t n) { return size_t(rng() % n); };
    for (int round = 0; round < 3000; ++round) {
        size_t order = 0;
        const std::vector<float> centres = random_centres(rng, 1 + pick(120), 40, 800000, order);
        std::vector<GridBand> rows;
        for (const float c : centres) rows.push_back({{}, c, c, c});

        std::vector<TextSpan> spans;
        for (int k = 0; k < 40; ++k) {
            const float c = centres[pick(centres.size())];
            const float other = centres[pick(centres.size())];
            float y = c;
            switch (pick(6)) {
            case 0: y = (c + other) / 2; break;
            case 1: y = c + 0.0005f; break;
            case 2: y = float(pick(1000000)) / 1000.0f - 100.0f; break;
            case 3: y = pick(3) == 0 ? nan : (pick(2) ? inf : -inf); break;
            case 4: y = std::nextafter(c, inf); break;
            default: break;
            }
            TextSpan s = word("w", 72, 0);
            s.height = 0;
            s.y = y;
            spans.push_back(s);
        }
        const std::vector<GridBand> columns{{{}, 77, 72, 72}};
        const CellGrid g = assign_spans_to_grid(spans, columns, rows);
        std::vector<size_t> row_of(spans.size(), SIZE_MAX);
        for (size_t r = 0; r < g.cells.size(); ++r)
            for (const size_t i : g.cells[r][0]) row_of[i] = r;
        for (size_t i = 0; i < spans.size(); ++i)
            ASSERT_EQ(row_of[i], nearest_by_scan(rows, spans[i].y))
                << "round " << round << " span " << spans[i].y << " order " << order;
    }
}

TEST(SpanBands, SelectedSpansAreTheSpansKeptInOrder) {
    // Runs, gaps at either end, scattered picks and none: the selection is the kept spans in
    // their order, a view into the list exactly when they are one run of it.
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::vector<TextSpan> spans;
        for (size_t i = rng() % 12; i-- > 0;)
            spans.push_back(word(std::to_string(spans.size()), float(rng() % 100), 0));
        const size_t from = spans.empty() ? 0 : rng() % (spans.size() + 1);
        const size_t to = from + (spans.size() > from ? rng() % (spans.size() - from + 1) : 0);
        const bool scatter = rng() % 3 == 0;
        const auto keep = [&](const TextSpan& s) {
            const size_t i = size_t(std::stoul(s.text));
            return scatter ? s.x > 50 : (from <= i && i < to);
        };
        std::vector<TextSpan> expected;
        for (const TextSpan& s : spans)
            if (keep(s)) expected.push_back(s);
        std::vector<TextSpan> copies;
        const std::span<const TextSpan> got = select_spans(spans, keep, copies);
        ASSERT_EQ(std::vector<TextSpan>(got.begin(), got.end()), expected) << round;
        const bool view = got.empty() || (got.data() >= spans.data() &&
                                          got.data() + got.size() <= spans.data() + spans.size());
        const bool one_run = expected.empty() || std::stoul(expected.back().text) -
                                                         std::stoul(expected.front().text) + 1 ==
                                                     expected.size();
        EXPECT_EQ(view, one_run) << round;
    }
}

TEST(TextTables, NumericToken) {
    struct Case {
        const char* text;
        bool numeric;
    };
    const std::vector<Case> cases{{"12", true},          {"5.", true}, {".5", true},
                                  {"\u221212.5%", true}, {"+3", true}, {" 42 ", true},
                                  {"1,234", false},      {".", false}, {"1.2.3", false},
                                  {"123456789", false},  {"%", false}, {"-", false},
                                  {"12a", false}};
    for (const Case& c : cases) EXPECT_EQ(numeric_token(c.text), c.numeric) << c.text;
}

TEST(TableFilters, Plausible) {
    Grid sparse{{"a", "", ""}, {"", "b", ""}, {"", "", "c"}, {"d", "", ""}};
    EXPECT_FALSE(is_plausible_table(table_of(sparse))); // 8 of 12 empty
    sparse[0][1] = "e";
    EXPECT_TRUE(is_plausible_table(table_of(sparse))); // 7 of 12
    EXPECT_FALSE(is_plausible_table(table_of({{"term", "meaning"}, {"", "more meaning"}})));
    EXPECT_TRUE(is_plausible_table(table_of({{"term", "meaning"}, {"other", ""}})));
    EXPECT_FALSE(is_plausible_table(ExtractedTable{}));
}

TEST(TableFilters, WordGridBulletsCjkAndSentences) {
    const Grid words{{"apple", "pear", "plum", "fig", "kiwi"},
                     {"lime", "date", "sloe", "yam", "nut"}};
    EXPECT_TRUE(is_word_grid(table_of(words)));
    Grid half = words;
    for (auto& r : half)
        for (size_t c = 0; c < 3; ++c) r[c] = "1,200";
    EXPECT_FALSE(is_word_grid(table_of(half)));
    Grid four{{"apple", "pear", "plum", "fig"}, {"lime", "date", "sloe", "yam"}};
    EXPECT_FALSE(is_word_grid(table_of(four)));

    struct Case {
        const char* name;
        Grid rows;
        bool bullets, cjk, sentence;
    };
    const std::vector<Case> cases{
        {"a lone asterisk", {{"*", "item"}}, true, false, false},
        {"an asterisk with more", {{"*note", "x"}}, false, false, false},
        {"a bullet", {{"\u2022 first", "x"}}, true, false, false},
        {"eleven CJK characters", {{"東京都中央区銀座一丁目"}}, false, false, false},
        {"twelve CJK characters", {{"東京都中央区銀座一丁目二"}}, false, true, false},
        {"CJK run across blanks", {{"東京都中央 区銀座一丁目二"}}, false, true, false},
        {"CJK run cut by a digit", {{"東京都中央区1銀座一丁目二"}}, false, false, false},
        {"a sentence ends and one begins", {{"it ends.", "Then more"}}, false, false, true},
        {"a digit after the stop", {{"it ends. 5 more"}}, false, false, false},
        {"a stop after a capital", {{"ACME. Then"}}, false, false, false},
        {"a danda between words", {{"\u0915\u0964 \u0916"}}, false, false, true},
    };
    for (const Case& c : cases) {
        const ExtractedTable t = table_of(c.rows);
        EXPECT_EQ(has_bullet_cells(t.rows), c.bullets) << c.name;
        EXPECT_EQ(has_long_cjk_run(t.rows), c.cjk) << c.name;
        EXPECT_EQ(has_sentence_break(t.rows), c.sentence) << c.name;
    }
}

// The filters as they read every text in full, before their byte checks: the new ones must
// give the same verdicts.
namespace full_reading {

std::u32string code_points(std::string_view text) {
    std::u32string out;
    util::for_each_code_point(text, [&](char32_t c) { out.push_back(c); });
    return out;
}

bool is_numeric_text(std::string_view text) {
    bool digit = false;
    for (const char32_t c : code_points(text)) {
        if (c >= '0' && c <= '9') {
            digit = true;
            continue;
        }
        if (c == '$' || c == '%' || c == '+' || c == ',' || c == '-' || c == '.' ||
            c == U'\u00A3' || c == U'\u20AC' || c == U'\u2212')
            continue;
        return false;
    }
    return digit;
}

bool is_word_grid(const ExtractedTable& table) {
    if (table.column_count < 5) return false;
    size_t all = 0, numeric = 0, single = 0;
    for (const TableRow& row : table.rows)
        for (const TableCell& cell : row.cells) {
            const std::string_view t = util::trim_unicode(cell.text);
            if (t.empty()) continue;
            ++all;
            numeric += is_numeric_text(t);
            single += util::split_unicode_whitespace(t).size() < 2;
        }
    if (all == 0 || 2 * numeric >= all) return false;
    return float(single) / float(all) > 0.7f;
}

bool has_long_cjk_run(std::span<const TableRow> rows) {
    const auto cjk = [](char32_t c) {
        return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
               (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
               (c >= 0xFF66 && c <= 0xFF9F) || (c >= 0xAC00 && c <= 0xD7AF);
    };
    for (const TableRow& row : rows)
        for (const TableCell& cell : row.cells) {
            int run = 0;
            for (const char32_t c : code_points(cell.text)) {
                if (cjk(c)) {
                    if (run > 10) return true;
                    ++run;
                } else if (!util::is_unicode_whitespace(c)) {
                    run = 0;
                }
            }
        }
    return false;
}

bool has_sentence_break(std::span<const TableRow> rows) {
    const auto lower = [](char32_t c) { return c >= 'a' && c <= 'z'; };
    const auto upper = [](char32_t c) { return c >= 'A' && c <= 'Z'; };
    const auto digit = [](char32_t c) { return c >= '0' && c <= '9'; };
    const auto letter = [&](char32_t c) { return lower(c) || upper(c); };
    const auto alphabetic = [](char32_t c) {
        return util::icu().u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC);
    };
    const auto numeric = [](char32_t c) {
        const int8_t t = util::icu().u_charType(UChar32(c));
        return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
    };
    for (const TableRow& row : rows) {
        std::string joined;
        for (const TableCell& cell : row.cells) {
            const std::string_view t = util::trim_unicode(cell.text);
            if (t.empty()) continue;
            if (!joined.empty()) joined += ' ';
            joined += t;
        }
        const std::u32string t = code_points(joined);
        for (size_t i = 0; i < t.size(); ++i) {
            const char32_t c = t[i];
            if ((c == '.' || c == '!' || c == '?') && i > 0 && i + 3 < t.size() &&
                (lower(t[i - 1]) || digit(t[i - 1])) && t[i + 1] == U' ' && upper(t[i + 2]) &&
                lower(t[i + 3]))
                return true;
            if (c != U'\u0964' && c != U'\u0965') continue;
            size_t b = i;
            while (b > 0 && t[b - 1] == U' ') --b;
            if (b == 0) continue;
            const char32_t p = t[b - 1];
            if (!(letter(p) || digit(p) || (p > 0xA9 && alphabetic(p)) || (p > 0xB1 && numeric(p))))
                continue;
            size_t a = i + 1;
            while (a < t.size() && t[a] == U' ') ++a;
            if (a == t.size()) continue;
            if (letter(t[a]) || (t[a] > 0xA9 && alphabetic(t[a]))) return true;
        }
    }
    return false;
}

} // namespace full_reading

TEST(TableFilters, ByteChecksGiveTheVerdictsOfTheFullReading) {
    // Texts from pieces that the byte checks must not misjudge: white space in every encoding
    // (overlong ones too), stray lead and continuation bytes, dandas, CJK and Hangul, numbers.
    const std::string pieces[] = {"a",
                                  "Word",
                                  "12",
                                  "3.5",
                                  ".",
                                  "!",
                                  "?",
                                  " ",
                                  "\t",
                                  "\xC2\xA0",
                                  "\xC2\x85",
                                  "\xC0\xA0",
                                  "\xE0\x80\xA0",
                                  "\xF0\x80\x80\xA0",
                                  "\xE2\x80\x83",
                                  "\xE3\x80\x80",
                                  "\xE1\x9A\x80",
                                  "\xA0",
                                  "\x85",
                                  "\xE3",
                                  "\xE0",
                                  "\xC2",
                                  "\xE0\xA5\xA4",
                                  "\xE0\xA5\xA5",
                                  "\xE0\xA4\x95",
                                  "東",
                                  "京",
                                  "한",
                                  "$",
                                  "%",
                                  "\xE2\x88\x92",
                                  "\xE2\x80\xA2",
                                  "*",
                                  "Then",
                                  "x",
                                  "1,200",
                                  "ends. Then",
                                  "\xE0\xA4\x95\xE0\xA5\xA4 \xE0\xA4\x96"};
    std::mt19937 rng(20261216);
    size_t word_grids = 0, cjk = 0, breaks = 0;
    for (int round = 0; round < 4000; ++round) {
        const size_t cols = 1 + rng() % 7, rows = 1 + rng() % 4;
        Grid cells(rows, std::vector<std::string>(cols));
        for (auto& row : cells)
            for (auto& text : row)
                for (size_t k = rng() % 14; k-- > 0;) {
                    // Runs of one piece make long CJK runs and plain words likely.
                    const std::string& piece = pieces[rng() % std::size(pieces)];
                    for (size_t r = rng() % 4 == 0 ? 6 : 1; r-- > 0;) text += piece;
                }
        const ExtractedTable t = table_of(cells);
        const bool word_grid = full_reading::is_word_grid(t);
        word_grids += word_grid;
        EXPECT_EQ(is_word_grid(t), word_grid) << round;
        const bool long_run = full_reading::has_long_cjk_run(t.rows);
        cjk += long_run;
        EXPECT_EQ(has_long_cjk_run(t.rows), long_run) << round;
        const bool sentence = full_reading::has_sentence_break(t.rows);
        breaks += sentence;
        EXPECT_EQ(has_sentence_break(t.rows), sentence) << round;
    }
    EXPECT_GT(word_grids, 20u);
    EXPECT_GT(cjk, 20u);
    EXPECT_GT(breaks, 20u);
}

TEST(TableFilters, RefineColumnsByRows) {
    // Five rows; columns 0 and 1 reach all of them, column 2 only two: it is dropped.
    std::vector<TextSpan> spans;
    std::vector<GridBand> rows, columns(3);
    for (int r = 0; r < 5; ++r) {
        const float y = 700.0f - 14.0f * float(r);
        rows.push_back({{}, y + 5, y + 5, y + 5});
        for (int c = 0; c < 3; ++c) {
            if (c == 2 && r >= 2) continue;
            columns[size_t(c)].members.push_back(spans.size());
            spans.push_back(word("w", 100.0f * float(c), y));
        }
    }
    EXPECT_EQ(refine_columns_by_rows(columns, rows, spans).size(), 2u);
    // With only one surviving column the columns stay as they were.
    columns[1].members.resize(2);
    EXPECT_EQ(refine_columns_by_rows(columns, rows, spans).size(), 3u);
}

TEST(PageColumns, GuttersBesideWideText) {
    // Two columns of prose lines 200 pt wide with a 24 pt gutter.
    std::vector<TextSpan> prose;
    for (int r = 0; r < 10; ++r) {
        prose.push_back(word("left line of prose", 72, 700.0f - 14.0f * float(r), 200));
        prose.push_back(word("right line of prose", 296, 700.0f - 14.0f * float(r), 200));
    }
    const auto cols = detect_page_columns(prose);
    ASSERT_EQ(cols.size(), 2u);
    EXPECT_FLOAT_EQ(cols[0].first, 72);
    EXPECT_FLOAT_EQ(cols[1].first, 296);

    // A table whose columns are 30 pt apart but whose cells are narrow is not split.
    std::vector<TextSpan> narrow;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c)
            narrow.push_back(word("12", 72.0f + 40.0f * float(c), 700.0f - 14.0f * float(r)));
    EXPECT_TRUE(detect_page_columns(narrow).empty());

    // A gap of 9 empty bins (18 pt) never splits; 10 bins (20 pt) can.
    for (const auto& [gap, split] : {std::pair{18.0f, false}, std::pair{20.0f, true}}) {
        const std::vector<TextSpan> pair{word("wide text on the left", 0, 700, 100),
                                         word("wide text on the right", 100 + gap, 700, 100)};
        EXPECT_EQ(detect_page_columns(pair).size(), split ? 2u : 0u) << gap;
    }

    // One span at x 20000 does not widen the page; text over more than 10000 pt warns.
    std::vector<TextSpan> outlier = prose;
    outlier.push_back(word("far", 20000, 700));
    EXPECT_EQ(detect_page_columns(outlier).size(), 2u);
    log::Capture capture;
    // Centres 5, 5005 and 10005: all within 5000 of the median, over 11010 pt.
    const std::vector<TextSpan> spread{word("a", 0, 700, 10), word("b", 5000, 700, 10),
                                       word("c", 9000, 700, 2010)};
    EXPECT_TRUE(detect_page_columns(spread).empty());
    EXPECT_TRUE(capture.contains("still exceeds safe limit after outlier filtering"));
}

const Grid kSheet{{"Region", "Units", "Price", "Total"},
                  {"North", "12", "4.50", "54.00"},
                  {"South", "7", "4.50", "31.50"},
                  {"East", "", "5.00", "0.00"},
                  {"West", "21", "4.00", "84.00"}};

TEST(TextTables, AlignedColumnsBecomeOneTable) {
    const auto spans = table_spans(kSheet, {72, 160, 230, 300});
    const auto tables = detect_tables_in_column(spans, TableDetectionConfig{});
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(texts(tables[0]), kSheet);
    EXPECT_EQ(tables[0].column_count, 4u);
    ASSERT_TRUE(tables[0].bbox);

    // Each text column of a two-column page is searched on its own, left first: the table in
    // the right column comes back beside prose on the left.
    std::vector<TextSpan> page = table_spans(kSheet, {330, 400, 460, 520});
    for (int r = 0; r < 8; ++r)
        page.push_back(word("a line of running text", 72, 700.0f - 14.0f * float(r), 220));
    const auto found = detect_text_only_tables(page, TableDetectionConfig{});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(texts(found[0]), kSheet);

    TableDetectionConfig off;
    off.enabled = false;
    EXPECT_TRUE(detect_text_only_tables(spans, off).empty());
    EXPECT_TRUE(detect_tables_in_column({}, TableDetectionConfig{}).empty());
}

TEST(TextTables, ColumnLimits) {
    // One column band is no table.
    std::vector<TextSpan> one;
    for (int r = 0; r < 5; ++r) one.push_back(word("12", 72, 700.0f - 14.0f * float(r)));
    EXPECT_TRUE(detect_tables_in_column(one, TableDetectionConfig{}).empty());
    // Sixteen columns with the default maximum of 15: no table; the relaxed maximum takes it.
    Grid wide(4, Grid::value_type(16));
    std::vector<float> xs;
    for (int c = 0; c < 16; ++c) {
        xs.push_back(50.0f + 35.0f * float(c));
        for (int r = 0; r < 4; ++r) wide[size_t(r)][size_t(c)] = fmt::format("{}", r * 16 + c);
    }
    const auto spans = table_spans(wide, xs);
    EXPECT_TRUE(detect_tables_in_column(spans, TableDetectionConfig{}).empty());
    EXPECT_EQ(
        detect_tables_in_column(spans, relaxed_for_text_fallback(TableDetectionConfig{})).size(),
        1u);
    // A caller's minimum of 0 columns still needs two.
    TableDetectionConfig zero;
    zero.min_columns = 0;
    EXPECT_TRUE(detect_tables_in_column(one, zero).empty());
}

// Lines of words as a layout analysis gives them: one span per word.
std::vector<TextSpan> word_lines(const std::vector<std::string>& lines, float left, float top,
                                 float indent_step = 0) {
    std::vector<TextSpan> spans;
    for (size_t l = 0; l < lines.size(); ++l) {
        float x = left;
        size_t start = 0;
        const std::string& line = lines[l];
        while (start < line.size()) {
            size_t end = line.find(' ', start);
            if (end == std::string::npos) end = line.size();
            const std::string w = line.substr(start, end - start);
            spans.push_back(word(w, x, top - 14.0f * float(l)));
            x += 5.0f * float(w.size()) + 3.0f;
            start = end + 1;
        }
        (void)indent_step;
    }
    return spans;
}

// A sheet as a spreadsheet prints it without grid lines, one span per word: names set left,
// amounts set right against their cell's edge, one point short of the next column's header set
// left, so that no edge lines up a column and no gap is wide on every line.
TEST(TextTables, ColumnsPartedByGapsBecomeOneTable) {
    const Grid sheet{{"Name 1", "Place 2", "Amount in euros", "Amount in pounds"},
                     {"Delta Echo", "Iris", "89.10", "4,567.00"},
                     {"Quartz", "Violet Willow", "0.75", "89.10"},
                     {"Harbor", "Meadow", "1.23", "0.75"},
                     {"Umber Violet", "Delta", "12.50", "1.23"},
                     {"Lumen", "Quartz Raven", "300.20", "12.50"},
                     {"Kestrel Lumen Iris", "Harbor", "4,567.00", "300.20"},
                     {"Garnet", "Lumen Meadow", "0.75", "89.10"},
                     {"Tundra", "Bravo", "1.23", "0.75"},
                     {"Alpha", "Garnet Harbor", "300.20", "12.50"},
                     {"Sierra", "Alpha", "4,567.00", "300.20"}};
    const std::vector<float> lefts{55, 153, 251, 349};
    std::vector<TextSpan> spans;
    for (size_t r = 0; r < sheet.size(); ++r) {
        const float y = 700.0f - 15.0f * float(r);
        for (size_t c = 0; c < sheet[r].size(); ++c) {
            const std::string& text = sheet[r][c];
            if (r > 0 && c >= 2) { // set right, ending 2 pt before the next column
                const float w = 5.0f * float(text.size());
                spans.push_back(word(text, lefts[c] + 96.0f - w, y));
                continue;
            }
            // Word by word; one long name runs on to within a space of the next column.
            float x = lefts[c];
            for (const std::string_view w : util::split_unicode_whitespace(text)) {
                spans.push_back(word(std::string(w), x, y));
                x += 5.0f * float(w.size()) + 3.0f;
            }
        }
    }
    EXPECT_TRUE(detect_tables_in_column(spans, TableDetectionConfig{}).empty());
    const auto found = detect_text_only_tables(spans, TableDetectionConfig{});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(texts(found[0]), sheet);

    // A word processor's table without rules: rows spaced apart, a caption above and a sentence
    // below that belong to no row.
    const Grid unruled{{"Harbor 1", "Iris 2", "Amount 62"},
                       {"Meadow", "Raven Sierra", "0.75"},
                       {"Delta", "Iris", "1.23"},
                       {"Quartz Raven", "Violet", "12.50"}};
    std::vector<TextSpan> page = word_lines({"Table 6: unruled"}, 72, 740);
    for (size_t r = 0; r < unruled.size(); ++r)
        for (size_t c = 0; c < unruled[r].size(); ++c)
            for (TextSpan s :
                 word_lines({unruled[r][c]}, 72.0f + 110.0f * float(c), 715.0f - 22.0f * float(r)))
                page.push_back(std::move(s));
    for (TextSpan s : word_lines({"End of table six and the notes that follow it."}, 72, 610))
        page.push_back(std::move(s));
    const auto tables = detect_text_only_tables(page, TableDetectionConfig{});
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(texts(tables[0]), unruled);
}

TEST(TextTables, NoTableWhereThereIsNone) {
    const std::vector<std::string> prose{
        "The committee met on Tuesday to review the budget for the coming year.",
        "Several members asked for more detail on travel costs. The chair agreed",
        "to circulate a summary before the next meeting, and the secretary noted",
        "that the figures for the third quarter were still being checked. Other",
        "business was deferred until the spring, when the new members will join.",
        "The meeting closed at five o'clock with thanks to the hosts for the room."};
    std::vector<TextSpan> two_columns = word_lines(prose, 72, 700);
    for (TextSpan s : word_lines(prose, 72, 700)) {
        s.x += 300;
        two_columns.push_back(s);
    }
    const std::vector<std::string> bullets{"\u2022 Apples from the orchard",
                                           "\u2022 Pears in season", "\u2022 Plums and damsons",
                                           "\u2022 Figs when ripe", "\u2022 Quinces for jelly"};
    const std::vector<std::string> numbered{
        "1. Open the lid of the box.", "2. Take out the tray.", "3. Fill the tank with water.",
        "4. Close the lid again.", "5. Press the start button."};
    std::vector<TextSpan> word_list;
    const char* words[] = {"apple", "pear", "plum", "fig", "kiwi", "lime", "date", "sloe",
                           "yam",   "nut",  "bean", "pea", "oat",  "rye",  "corn"};
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 5; ++c)
            word_list.push_back(
                word(words[(r * 5 + c) % 15], 72.0f + 90.0f * float(c), 700.0f - 14.0f * float(r)));
    std::vector<TextSpan> cjk;
    for (int l = 0; l < 6; ++l)
        for (int k = 0; k < 3; ++k)
            cjk.push_back(word("東京都中央区銀座一丁目二番地三号", 72.0f + 170.0f * float(k),
                               700.0f - 14.0f * float(l), 160));

    // Terms and their sense, and a contents page led by dots to its page numbers: lines parted
    // by wide gaps, but no table.
    std::vector<TextSpan> terms, contents;
    const char* options[][2] = {{"-v", "Print every step as it is taken"},
                                {"-q", "Quiet, errors only"},
                                {"-o FILE", "Write the output to FILE"},
                                {"-n", "Dry run: show what would be done"},
                                {"-h", "Help and exit"}};
    for (size_t l = 0; l < 5; ++l) {
        const float y = 700.0f - 14.0f * float(l);
        for (TextSpan s : word_lines({options[l][0]}, 72, y)) terms.push_back(std::move(s));
        for (TextSpan s : word_lines({options[l][1]}, 150, y)) terms.push_back(std::move(s));
        for (TextSpan s :
             word_lines({fmt::format("{} Chapter {} . . . . . . . .", l + 1, l + 1)}, 72, y))
            contents.push_back(std::move(s));
        contents.push_back(word(fmt::format("{}", 3 + 7 * l), 400, y));
    }

    struct Case {
        const char* name;
        std::vector<TextSpan> spans;
    };
    const std::vector<Case> cases{
        {"a contents page", contents},
        {"prose in one column", word_lines(prose, 72, 700)},
        {"prose in two columns", two_columns},
        {"a bulleted list", word_lines(bullets, 72, 700)},
        {"a numbered list", word_lines(numbered, 72, 700)},
        {"a five-column list of single words", word_list},
        {"a paragraph of CJK text", cjk},
    };
    // Two columns of words are terms and their sense unless one holds numbers.
    EXPECT_TRUE(detect_gap_column_tables(terms, TableDetectionConfig{}).empty());
    const TableDetectionConfig relaxed = relaxed_for_text_fallback(TableDetectionConfig{});
    for (const Case& c : cases) {
        for (const TableDetectionConfig& config : {TableDetectionConfig{}, relaxed}) {
            const auto tables = detect_text_only_tables(c.spans, config);
            EXPECT_TRUE(tables.empty())
                << c.name << ": "
                << (tables.empty() ? "" : fmt::format("{}", fmt::join(texts(tables[0])[0], " | ")));
        }
    }
}

} // namespace
} // namespace pdf_kiln::structure
