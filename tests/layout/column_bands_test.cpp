#include "layout/column_bands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "layout/span_fixture.hpp"

namespace {

using kiln_test::make_span;
using pdf_kiln::layout::ColumnBandRegion;
using pdf_kiln::layout::find_column_bands;
using pdf_kiln::layout::TextSpan;
using pdf_kiln::structure::ExtractedTable;
using pdf_kiln::structure::TableRect;

constexpr float kColumnX[3] = {72, 232, 392};
constexpr float kColumnWidth = 140;

// Three columns of `rows` lines of prose from baseline `top` down, 12 apart, each line one span
// filling its column. `words` gives the text of column c, row r.
template <class Words>
void add_three_columns(std::vector<TextSpan>& out, float top, int rows, Words words) {
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < rows; ++r)
            out.push_back(
                make_span(words(c, r), kColumnX[c], top - 12.0f * float(r), kColumnWidth));
}

std::vector<TextSpan> three_column_page(int rows = 10) {
    std::vector<TextSpan> spans;
    spans.push_back(make_span("A title set across the three columns", 72, 740, 460, 14));
    add_three_columns(spans, 700, rows, [](int c, int r) {
        return fmt::format("column {} line {} of running text", c + 1, r);
    });
    return spans;
}

// Every span index in exactly one region.
void expect_partition(const std::vector<ColumnBandRegion>& regions, size_t n,
                      const std::string& what) {
    std::vector<int> taken(n, 0);
    for (const ColumnBandRegion& region : regions)
        for (size_t i : region.positions) {
            ASSERT_LT(i, n) << what;
            ++taken[i];
        }
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(taken[i], 1) << what << ": span " << i;
}

bool has_ordered_region(const std::vector<ColumnBandRegion>& regions) {
    return std::any_of(regions.begin(), regions.end(),
                       [](const ColumnBandRegion& r) { return r.ordered; });
}

// Generated pages of bands cut by headings and lone lines, with blank spans strewn over them
// (zero wide, between rows, off the page's text) and stray short spans: whatever the finder
// makes of them, its regions hold every span once.
TEST(ColumnBands, RegionsHoldEverySpanOnce) {
    std::mt19937 rng(7);
    const auto uniform = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    int with_bands = 0;
    for (int page = 0; page < 60; ++page) {
        std::vector<TextSpan> spans;
        float top = 740;
        const int parts = 1 + int(rng() % 4);
        for (int p = 0; p < parts; ++p) {
            switch (rng() % 3) {
            case 0: // a heading across the page
                spans.push_back(make_span("A heading across the page", 72, top, 460, 12));
                top -= 30;
                break;
            case 1: // a line alone in one column
                spans.push_back(make_span("Heading of one column", kColumnX[rng() % 3], top, 100));
                top -= 24;
                break;
            default: {
                const int rows = 3 + int(rng() % 12);
                add_three_columns(spans, top, rows, [&](int c, int r) {
                    return fmt::format("column {} line {} of part {} runs", c + 1, r, p);
                });
                top -= 12.0f * float(rows) + 18.0f;
            }
            }
        }
        const int blanks = int(rng() % 40);
        for (int b = 0; b < blanks; ++b)
            spans.push_back(make_span(b % 2 ? " " : "\u00a0", uniform(0, 612),
                                      uniform(top - 60, 800), b % 3 ? uniform(0, 6) : 0.0f));
        const int strays = int(rng() % 4);
        for (int s = 0; s < strays; ++s)
            spans.push_back(make_span("7", uniform(40, 560), uniform(top, 760), 6));
        std::shuffle(spans.begin(), spans.end(), rng);
        const auto regions = find_column_bands(spans);
        if (!regions) continue;
        ++with_bands;
        expect_partition(*regions, spans.size(), fmt::format("page {}", page));
    }
    EXPECT_GT(with_bands, 10);
}

// A band of prose above a long table of figures in aligned columns: every row of the table may
// start a band, and the search stops when its budget of rows runs out. The band above is found
// and the rest of the page still lands in regions, every span once.
TEST(ColumnBands, RegionsHoldEverySpanOnceWhenTheSearchRunsOut) {
    std::vector<TextSpan> spans = three_column_page();
    for (int r = 0; r < 1200; ++r)
        for (int c = 0; c < 4; ++c)
            spans.push_back(make_span(fmt::format("{}.{}", r, c), 72.0f + 130.0f * float(c),
                                      560.0f - 12.0f * float(r), 30));
    const auto regions = find_column_bands(spans);
    ASSERT_TRUE(regions);
    ASSERT_TRUE(has_ordered_region(*regions));
    expect_partition(*regions, spans.size(), "long table");
}

// Three columns of prose inside the box of a detected table are its cells and read across its
// rows; the box over part of the page breaks the band there, and the prose above it is still
// read down.
TEST(ColumnBands, DetectedTablesKeepTheirRows) {
    struct Case {
        const char* name;
        TableRect box;
        bool bands;
    };
    const Case cases[] = {
        {"no table", {0, 0, 0, 0}, true},
        {"table over the columns", {60, 580, 500, 140}, false},
        {"table over the lower rows", {60, 580, 500, 70}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TextSpan> spans = three_column_page();
        std::vector<ExtractedTable> tables;
        if (c.box.width > 0) {
            tables.emplace_back();
            tables.back().column_count = 3;
            tables.back().bbox = c.box;
        }
        const auto regions = find_column_bands(spans, tables);
        ASSERT_EQ(regions.has_value(), c.bands);
        if (!regions) continue;
        expect_partition(*regions, spans.size(), c.name);
        // No span inside the table's box is read down with a band.
        for (const ColumnBandRegion& region : *regions) {
            if (!region.ordered) continue;
            for (size_t i : region.positions) {
                const float cy = spans[i].y + 0.5f * spans[i].height;
                EXPECT_FALSE(c.box.width > 0 && cy >= c.box.y && cy <= c.box.y + c.box.height)
                    << spans[i].text;
            }
        }
    }
}

// Columns of Arabic, in its letters or in their presentation forms, read from the right and
// are left to the orderings that know the direction; Armenian and Greek read from the left.
TEST(ColumnBands, RightToLeftColumnsAreLeftAlone) {
    struct Case {
        const char* name;
        const char* words;
        bool bands;
    };
    const Case cases[] = {
        {"Arabic letters",
         "\u0627\u0644\u0643\u062a\u0627\u0628 \u0627\u0644\u0643\u0628\u064a\u0631 \u0641\u064a "
         "\u0627\u0644\u0628\u064a\u062a",
         false},
        {"presentation forms A",
         "\ufb56\ufb57\ufb58 \ufb8a\ufb8b\ufb8c \ufbfc\ufbfd\ufbfe \ufb50\ufb51", false},
        {"presentation forms B",
         "\ufe8d\ufedf\ufecc\ufeae\ufe91 \ufef3\ufe94\ufe8e \ufee3\ufeae\ufea3 \ufe91\ufe8e",
         false},
        {"Arabic extended", "\u08a0\u08a1\u08a2 \u08a3\u08a4\u08a5 \u08a6\u08a7\u08a8 \u08a9\u08aa",
         false},
        {"Hebrew",
         "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd \u05d8\u05d5\u05d1 \u05de\u05d0\u05d3",
         false},
        {"Armenian",
         "\u0561\u0580\u0565\u0582 \u0584\u0580\u056b \u0585\u0580\u0568 \u0562\u0580\u0561", true},
        {"Greek",
         "\u03bb\u03cc\u03b3\u03bf\u03c2 \u03ba\u03b1\u03b9 \u03ad\u03c1\u03b3\u03bf "
         "\u03bc\u03b1\u03b6\u03af",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TextSpan> spans;
        add_three_columns(spans, 700, 10, [&](int, int) { return std::string(c.words); });
        EXPECT_EQ(find_column_bands(spans).has_value(), c.bands);
    }
}

// A stamp turned up the margin, or a span whose rotation is no number, is set aside in a last
// region of its own and leaves the bands found, although its box, read as level, would run
// across the band's gutters; a page with many turned spans is not searched.
TEST(ColumnBands, TurnedSpansStandAside) {
    struct Case {
        const char* name;
        float rotation;
        bool upside_down;
        int count;
        bool bands;
    };
    const Case cases[] = {
        {"stamp up the margin", 90, false, 1, true},
        {"slight turn", 3, false, 1, true},
        {"upside down", 0, true, 1, true},
        {"rotation no number", std::numeric_limits<float>::quiet_NaN(), false, 1, true},
        {"many turned", 90, false, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TextSpan> spans = three_column_page();
        std::vector<size_t> turned;
        for (int k = 0; k < c.count; ++k) {
            TextSpan s = make_span("arXiv:2101.00001v1 [cs.CL] 1 Jan 2021", 30,
                                   640.0f - 12.0f * float(k), 300);
            s.rotation = c.rotation;
            s.upside_down = c.upside_down;
            turned.push_back(spans.size());
            spans.push_back(s);
        }
        const auto regions = find_column_bands(spans);
        ASSERT_EQ(regions.has_value(), c.bands);
        if (!regions) continue;
        expect_partition(*regions, spans.size(), c.name);
        EXPECT_TRUE(has_ordered_region(*regions));
        EXPECT_FALSE(regions->back().ordered);
        EXPECT_EQ(regions->back().positions, turned);
    }
}

} // namespace
