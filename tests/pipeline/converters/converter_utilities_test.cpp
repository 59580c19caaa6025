#include "pipeline/converters/converter_utilities.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace pdf_kiln::pipeline::converters {
namespace {

using structure::ExtractedTable;
using structure::TableCell;
using structure::TableRect;
using structure::TableRow;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

ExtractedTable table_with(std::optional<TableRect> box, std::vector<std::optional<TableRect>> cells,
                          bool rows = true) {
    ExtractedTable t;
    t.bbox = box;
    if (rows) {
        TableRow row;
        for (const auto& c : cells) {
            TableCell cell;
            cell.text = "x";
            cell.bbox = c;
            row.cells.push_back(std::move(cell));
        }
        t.rows.push_back(row);
    }
    return t;
}

TEST(FindTableAtPoint, WidenedBoxesAndCells) {
    // Table 0: box 100..200 x 100..150 with one cell 100..150; table 1 covers the same area with
    // no cell boxes; table 2 has no box at all.
    const std::vector<ExtractedTable> tables = {
        table_with(TableRect{100, 100, 100, 50}, {TableRect{100, 100, 50, 50}}),
        table_with(TableRect{100, 100, 100, 50}, {std::nullopt}),
        table_with(std::nullopt, {}),
    };
    struct Case {
        float x, y;
        std::optional<size_t> want;
    };
    const Case cases[] = {
        {98.5f, 120, 0}, // 1.5 left of the box, inside the widened cell
        {98.0f, 120, 0}, // exactly on the widened edge: inclusive
        {97.9f, 120, std::nullopt},
        {180, 120, 1}, // inside table 0's box but in no cell: table 1 claims it
        {202, 152, 1}, // the far corner of the widened box
        {kNaN, 120, std::nullopt},
        {120, kNaN, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(find_table_at_point(tables, c.x, c.y), c.want) << c.x << "," << c.y;

    // A table with no rows, or with rows but no cell box, claims its whole widened box.
    const std::vector<ExtractedTable> bare = {table_with(TableRect{0, 0, 10, 10}, {}, false)};
    EXPECT_EQ(find_table_at_point(bare, 11, 11), 0u);
    const std::vector<ExtractedTable> only_gap = {
        table_with(TableRect{100, 100, 100, 50}, {TableRect{100, 100, 50, 50}})};
    EXPECT_EQ(find_table_at_point(only_gap, 180, 120), std::nullopt);
    EXPECT_EQ(find_table_at_point({}, 0, 0), std::nullopt);
}

TEST(FindTableAtPoint, LocatorGivesTheSameAnswers) {
    // Grids of many cells, overlapping tables, cells outside their table, degenerate boxes.
    std::mt19937 rng(3);
    auto coin = [&](int n) { return int(rng() % unsigned(n)); };
    for (int round = 0; round < 30; ++round) {
        std::vector<ExtractedTable> tables;
        const int count = 1 + coin(3);
        for (int t = 0; t < count; ++t) {
            const float x = float(coin(100)), y = float(coin(100));
            const int rows = coin(12), cols = 1 + coin(6);
            ExtractedTable table;
            if (coin(6) != 0) table.bbox = TableRect{x, y, float(cols * 20), float(rows * 10 + 5)};
            for (int r = 0; r < rows; ++r) {
                TableRow row;
                for (int c = 0; c < cols; ++c) {
                    TableCell cell;
                    switch (coin(12)) {
                    case 0: break; // no box
                    case 1: cell.bbox = TableRect{kNaN, y, 20, 10}; break;
                    case 2: cell.bbox = TableRect{x, y, -30, 10}; break; // inverted
                    case 3: cell.bbox = TableRect{x - 50, y - 50, 500, 500}; break;
                    case 4: cell.bbox = TableRect{x + 300, y, 20, 10}; break; // outside
                    default: cell.bbox = TableRect{x + float(c * 20), y + float(r * 10), 20, 10};
                    }
                    row.cells.push_back(cell);
                }
                table.rows.push_back(row);
            }
            tables.push_back(table);
        }
        const TableLocator locator(tables);
        for (int k = 0; k < 400; ++k) {
            const float px = float(coin(4000)) / 10.0f - 50, py = float(coin(2500)) / 10.0f - 50;
            ASSERT_EQ(locator.find(px, py), find_table_at_point(tables, px, py))
                << "round " << round << " at " << px << "," << py;
        }
        EXPECT_EQ(locator.find(kNaN, 10), std::nullopt);
    }
}

TEST(ListMarkers, BulletsAndOrderedMarkers) {
    struct Case {
        std::string text;
        bool bullet_only, bullet_start, ordered;
    };
    const Case cases[] = {
        {" \u2022 ", true, true, false},
        {"\u2022  Apples", false, true, false},
        {"\u2022Apples", false, true, false},
        {"\x7f", true, true, false},
        {"\u25E6", true, true, false},
        {"- item", false, false, false},
        {"* item", false, false, false},
        {"", false, false, false},
        {"   ", false, false, false},
        {"\u2022\u2022", false, true, false},
        {"  3) Apples", false, false, true},
        {"3)Apples", false, false, false},
        {"1. x", false, false, true},
        {"12) x", false, false, true},
        {"345. x", false, false, true},
        {"1234. x", false, false, false},
        {"1.5", false, false, false},
        {"1.", false, false, false},
        {"7", false, false, false},
        {"IV. Results", false, false, true},
        {"VIII. x", false, false, true},
        {"XVIII. x", false, false, false},
        {"iv) x", false, false, true},
        {"a) b", false, false, true},
        {"B. c", false, false, true},
        {"Ab. c", false, false, false},
        {"I.x", false, false, false},
        {"a", false, false, false},
        {"\u00E9. x", false, false, false},
        {"\uF0B7", true, true, false},
        {"\uF0B7 Apples", false, true, false},
        {"\u25C7 Pears", false, true, false},
        {" \u25C7", true, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_bullet_glyph_only(c.text), c.bullet_only) << c.text;
        EXPECT_EQ(starts_with_bullet_glyph(c.text), c.bullet_start) << c.text;
        EXPECT_EQ(starts_with_ordered_marker(c.text), c.ordered) << c.text;
    }
}

TEST(LinkTargets, SchemesInAnyCase) {
    struct Case {
        std::string text;
        bool want;
    };
    const Case cases[] = {
        {"HTTPS://example.com", true},
        {"  mailto:a@b.org", true},
        {"http://", true},
        {"tel:+4412", true},
        {"ftp://host/f", true},
        {"FtPs://h", true},
        {"example.com", false},
        {"http:/example.com", false},
        {"javascript:alert(1)", false},
        {"", false},
        {"file:///etc/passwd", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_link_target(c.text), c.want) << c.text;
}

extractors::TextSpan span(std::string text, float x, float width, float size) {
    extractors::TextSpan s;
    s.text = std::move(text);
    s.x = x;
    s.width = width;
    s.font_size = size;
    return s;
}

TEST(SpaceBetweenSpans, GapThresholdAndCjkRules) {
    struct Case {
        std::string a;
        float gap;
        std::string b;
        float size;
        bool want;
    };
    const Case cases[] = {
        {"word", 1.5f, "next", 10, false}, // exactly 0.15 of the size: no space
        {"word", 1.6f, "next", 10, true},
        {"a", 0.14f, "b", 0.5f, false}, // sizes below 1 count as 1
        {"a", 0.16f, "b", 0.5f, true},
        {"a", 0.16f, "b", kNaN, true},
        {"a", kNaN, "b", 10, true}, // a gap that is not a number does not stop the test
        {"", 5, "b", 10, true},
        {"\u4E2D", 50, "\u6587", 10, false}, // ideographs run together
        {"\u3042", 50, "\u00B1", 10, false}, // a math sign hugs CJK
        {"\u00B1", 50, "\u4E2D", 10, false},
        {"\u00B1", 50, "\u00D7", 10, true}, // two math signs are separated
        {"\u4E2D", 50, "A", 10, true},      // CJK then Latin
        {"\u4E2D", 50, "=", 10, true},      // "=" is not one of the math signs
        {"\u4E2D", 50, "\uFF1D", 10, false},
        {"\u00B1", 50, "5", 10, true},
        {"\uAC00", 50, "\uAC01", 10, true}, // Korean words are spaced: the gap decides
        {"\uAC00", 1.5f, "\uAC01", 10, false},
        {"\uAC00", 2, "\u4E2D", 10, false}, // Hangul beside an ideograph still runs on
    };
    for (const Case& c : cases) {
        const auto prev = span(c.a, 0, 10, c.size);
        const auto cur = span(c.b, 10 + c.gap, 10, c.size);
        EXPECT_EQ(needs_space_between_spans(prev, cur), c.want)
            << c.a << "|" << c.b << " gap " << c.gap;
    }
    // The larger of the two sizes sets the threshold.
    EXPECT_FALSE(needs_space_between_spans(span("a", 0, 10, 5), span("b", 12.9f, 1, 20)));
}

TEST(BodyFontSize, MostCommonHalfPointSizeCappedAtTwelve) {
    auto sizes = [](std::vector<float> list, bool enabled = true) {
        std::vector<OrderedSpan> spans;
        for (float s : list) {
            OrderedSpan o;
            o.span.font_size = s;
            spans.push_back(o);
        }
        std::vector<const OrderedSpan*> refs;
        for (const OrderedSpan& o : spans) refs.push_back(&o);
        return body_font_size(refs, enabled);
    };
    std::vector<float> ten_and_eleven(10, 10.0f);
    ten_and_eleven.insert(ten_and_eleven.end(), 10, 11.0f);
    EXPECT_EQ(sizes(ten_and_eleven), 10.0f); // a tie goes to the smaller size
    EXPECT_EQ(sizes({14, 14, 14}), 12.0f);
    EXPECT_EQ(sizes({8, 8.9f, 5}), 12.0f);
    EXPECT_EQ(sizes({}), 12.0f);
    EXPECT_EQ(sizes({10, 10, 10}, false), 12.0f);
    EXPECT_EQ(sizes({9.2f, 9.3f, 9.4f, 11}),
              9.5f);                            // half-point keys: 18.4, 18.6, 18.8 -> 18, 19, 19
    EXPECT_EQ(sizes({9.25f, 9.25f, 10}), 9.5f); // 18.5 rounds away from zero
    EXPECT_EQ(sizes({kNaN, kNaN, 10}), 0.0f);   // not-a-number counts under key 0
    EXPECT_EQ(sizes({3e9f, 3e9f, 10}), 12.0f);  // a saturated key is still capped
}

} // namespace
} // namespace pdf_kiln::pipeline::converters
