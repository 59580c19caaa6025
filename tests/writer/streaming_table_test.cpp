#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "writer/streaming_table.hpp"

using namespace pdf_kiln::writer;

namespace {

StreamingTableConfig two_columns() {
    StreamingTableConfig c;
    c.columns = {{"Name", 150, 0}, {"Value", 100, 2}};
    c.header_background = RgbColor{0.93f, 0.93f, 0.93f};
    return c;
}

std::vector<std::pair<std::string, std::string>> texts_by_page(const DocumentBuilder& doc) {
    std::vector<std::pair<std::string, std::string>> out; // (page, text)
    for (size_t p = 0; p < doc.pages.size(); ++p)
        for (const ContentElement& e : doc.pages[p].elements)
            if (const auto* t = std::get_if<TextContent>(&e.value))
                out.emplace_back(std::to_string(p), t->text + "|" + t->font_name);
    return out;
}

} // namespace

TEST(StreamingTable, RejectsBadConfigurationsAndRows) {
    StreamingTableConfig none;
    EXPECT_THAT(StreamingTable::create(start_layout_page({}, {}), none).error().message(),
                testing::HasSubstr("streaming_table: no columns configured"));
    StreamingTableConfig all = two_columns();
    all.mode.kind = TableMode::Kind::AutoAll;
    EXPECT_FALSE(StreamingTable::create(start_layout_page({}, {}), all));

    auto table = StreamingTable::create(start_layout_page({}, {}), two_columns());
    ASSERT_TRUE(table);
    EXPECT_THAT(table->push_row({{"a", 1}}).error().message(),
                testing::HasSubstr("streaming_table: row has 1 cells, expected 2"));
    EXPECT_THAT(table->push_row({{"a", 2}, {"b", 1}}).error().message(),
                testing::HasSubstr("streaming_table: rowspan 2 exceeds max_rowspan 1; call "
                                   "StreamingTableConfig::max_rowspan(n) to enable"));
    const DocumentBuilder doc = std::move(std::move(*table).finish()).done();
    EXPECT_TRUE(doc.pages.at(0).elements.empty()); // nothing pushed: not even the header
}

TEST(StreamingTable, LongTablesRepeatTheHeaderAndKeepEveryRowOnce) {
    auto table = StreamingTable::create(start_layout_page({}, {}), two_columns());
    ASSERT_TRUE(table);
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(table->push_row({{"row" + std::to_string(i), 1}, {std::to_string(i * 7), 1}}));
    const DocumentBuilder doc = std::move(std::move(*table).finish()).done();
    ASSERT_GT(doc.pages.size(), 30u);
    std::map<std::string, int> seen;
    std::map<std::string, int> headers_per_page;
    for (const auto& [page, text] : texts_by_page(doc)) {
        ++seen[text];
        if (text == "Name|Helvetica-Bold") ++headers_per_page[page];
    }
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(seen["row" + std::to_string(i) + "|Helvetica"], 1);
    EXPECT_EQ(headers_per_page.size(), doc.pages.size());
    for (const auto& [page, n] : headers_per_page) EXPECT_EQ(n, 1) << page;
}

TEST(StreamingTable, SampledWidthsAndRowsTallerThanAPageTerminate) {
    StreamingTableConfig c = two_columns();
    c.mode = StreamingTableConfig::mode_sample(50, 20, 300);
    auto table = StreamingTable::create(start_layout_page({}, {}), c);
    ASSERT_TRUE(table);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(table->push_row({{"x", 1}, {"y", 1}}));
    EXPECT_TRUE(table->push_row({{"x", 1}, {"y", 1}}));
    PageBuilder pb = std::move(*table).finish();
    EXPECT_FALSE(pb.page().elements.empty());

    // A line advance taller than the page: every row overflows once instead of looping.
    pb.font_size = 900;
    auto tall = StreamingTable::create(std::move(pb), two_columns());
    ASSERT_TRUE(tall);
    EXPECT_TRUE(tall->push_row({{"huge", 1}, {"row", 1}}));
    EXPECT_TRUE(tall->push_row({{"second", 1}, {"row", 1}}));
    const DocumentBuilder doc = std::move(std::move(*tall).finish()).done();
    EXPECT_LT(doc.pages.size(), 10u);
    // Words wider than their column are drawn in pieces, each piece once, in order.
    std::string drawn;
    for (const auto& [page, text] : texts_by_page(doc))
        if (text.ends_with("|Helvetica")) drawn += text.substr(0, text.size() - 10);
    std::string before; // the first table's eleven rows
    for (int i = 0; i < 11; ++i) before += "xy";
    EXPECT_EQ(drawn, before + "hugerowsecondrow");
}

// A last row whose lines fit above the page's bottom but whose bottom padding does not is
// finished on its page; no empty page follows it.
TEST(StreamingTable, ARowWhoseLinesFitLeavesNoEmptyPageBehind) {
    PageBuilder pb = start_layout_page({}, {});
    const float advance = pb.line_advance();
    // Room for the row's top padding and its one line, not for its bottom padding.
    pb.y = pb.bottom_limit() + 2 + advance + 1;
    StreamingTableConfig c = two_columns();
    c.show_header = false;
    auto table = StreamingTable::create(std::move(pb), c);
    ASSERT_TRUE(table);
    ASSERT_TRUE(table->push_row({{"last", 1}, {"row", 1}}));
    const DocumentBuilder doc = std::move(std::move(*table).finish()).done();
    EXPECT_EQ(doc.pages.size(), 1u);
    std::string drawn;
    for (const auto& [page, text] : texts_by_page(doc)) drawn += page + ":" + text + " ";
    EXPECT_EQ(drawn, "0:last|Helvetica 0:row|Helvetica ");
}

// A word broken into pieces a page tall each: the blanks after it hang on its last piece, so
// every page the row takes shows a letter and none shows blanks alone.
TEST(StreamingTable, BlanksAfterABrokenWordTakeNoLineOfTheirOwn) {
    const struct {
        const char* text;
        bool break_wide_words;
    } cases[] = {{"WORD ", false}, {"WORD   ", true}, {"WO RD ", false}};
    for (const auto& c : cases) {
        PageBuilder pb = start_layout_page({}, {});
        pb.font_size = 400;
        StreamingTableConfig config;
        config.columns = {{"", 60, 0}};
        config.show_header = false;
        config.break_wide_words = c.break_wide_words;
        auto table = StreamingTable::create(std::move(pb), config);
        ASSERT_TRUE(table);
        ASSERT_TRUE(table->push_row({{c.text, 1}}));
        const DocumentBuilder doc = std::move(std::move(*table).finish()).done();
        std::vector<std::string> pages(doc.pages.size());
        for (size_t p = 0; p < doc.pages.size(); ++p)
            for (const ContentElement& e : doc.pages[p].elements)
                if (const auto* t = std::get_if<TextContent>(&e.value))
                    for (char ch : t->text)
                        if (ch != ' ') pages[p] += ch;
        EXPECT_EQ(pages, (std::vector<std::string>{"W", "O", "R", "D"})) << c.text;
    }
}

TEST(StreamingTable, SampledWidthsStayWithinTheRightMargin) {
    StreamingTableConfig c;
    for (int i = 0; i < 5; ++i) c.columns.push_back({"H" + std::to_string(i), 100, 0});
    c.mode = StreamingTableConfig::mode_sample(50, 20, 300);
    auto table = StreamingTable::create(start_layout_page({}, {}), c);
    ASSERT_TRUE(table);
    const std::string long_text(200, 'w');
    std::vector<TableCell> row(5, TableCell{"short", 1});
    ASSERT_TRUE(table->push_row(row));
    for (auto& cell : row) cell.text = "some words " + long_text.substr(0, 30) + " and more words";
    ASSERT_TRUE(table->push_row(row));
    const DocumentBuilder doc = std::move(std::move(*table).finish()).done();
    // Five columns wanting 300 points each share the 468 between the margins.
    float right = 0;
    for (const ContentElement& e : doc.pages[0].elements)
        if (const auto* p = std::get_if<PathContent>(&e.value))
            for (const PathSegment& seg : p->segments)
                if (const auto* to = std::get_if<op::LineTo>(&seg)) right = std::max(right, to->x);
    EXPECT_LE(right, 612 - 72 + 0.01f);
    EXPECT_GT(right, 612 - 72 - 1.0f);
}

// Every line of a cell stands inside its row and its column: its ascent below the row's top
// rule, a number wider than the column broken rather than run into the next cell. A table
// without a header shows none; a cell's fill, colour and weight are its own.
TEST(StreamingTable, CellTextStaysInsideItsCell) {
    StreamingTableConfig c;
    c.columns = {{"", 60, 0}, {"", 60, 2}};
    c.show_header = false;
    auto table = StreamingTable::create(start_layout_page({}, {}), c);
    ASSERT_TRUE(table);
    TableCell wide;
    wide.text = "-1.959635102345678901";
    TableCell styled;
    styled.text = "done";
    styled.bold = true;
    styled.color = RgbColor{0.8f, 0, 0};
    styled.background = RgbColor{0.9f, 0.9f, 0.5f};
    ASSERT_TRUE(table->push_row({wide, styled}));
    const DocumentBuilder doc = std::move(std::move(*table).finish()).done();
    std::vector<float> rules;
    std::vector<TextContent> lines;
    bool filled = false;
    for (const ContentElement& e : doc.pages[0].elements) {
        if (const auto* t = std::get_if<TextContent>(&e.value)) lines.push_back(*t);
        if (const auto* p = std::get_if<PathContent>(&e.value)) {
            filled = filled || p->fill_color.has_value();
            for (const PathSegment& seg : p->segments)
                if (const auto* to = std::get_if<op::MoveTo>(&seg)) rules.push_back(to->y);
        }
    }
    EXPECT_TRUE(filled);
    ASSERT_GE(lines.size(), 3u) << "the number is broken onto lines of its own";
    const float top = *std::max_element(rules.begin(), rules.end());
    const float bottom = *std::min_element(rules.begin(), rules.end());
    std::string number;
    for (const TextContent& t : lines) {
        EXPECT_LE(t.y + 0.7f * t.font_size, top) << t.text;
        EXPECT_GE(t.y - 0.2f * t.font_size, bottom) << t.text;
        if (t.text == "done") {
            EXPECT_EQ(t.font_name, "Helvetica-Bold");
            EXPECT_FLOAT_EQ(t.color.r, 0.8f);
            EXPECT_LE(t.x + t.width, 72 + 120 - 6 + 0.01f); // right-aligned in its column
            continue;
        }
        number += t.text;
        EXPECT_LE(t.x + t.width, 72 + 60 - 6 + 0.01f) << t.text;
    }
    EXPECT_EQ(number, wide.text);

    // A word only somewhat wider than its column stays whole, set smaller to fit.
    auto narrow = StreamingTable::create(start_layout_page({}, {}), c);
    ASSERT_TRUE(narrow);
    ASSERT_TRUE(narrow->push_row({{"-1.95963510"}, {"ok"}}));
    const DocumentBuilder small = std::move(std::move(*narrow).finish()).done();
    std::vector<TextContent> drawn;
    for (const ContentElement& e : small.pages[0].elements)
        if (const auto* t = std::get_if<TextContent>(&e.value)) drawn.push_back(*t);
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].text, "-1.95963510");
    EXPECT_LT(drawn[0].font_size, drawn[1].font_size);
    EXPECT_LE(drawn[0].x + drawn[0].width, 72 + 60 - 6 + 0.01f);
}

TEST(StreamingTable, RoundDecimalText) {
    struct Case {
        const char* text;
        size_t decimals;
        std::optional<std::string> shown;
    } cases[] = {
        {"-1.959635102", 2, "-1.96"},
        {"-1.959635102", 0, "-2"},
        {"1.25", 1, "1.3"}, // half away from zero
        {"-1.25", 1, "-1.3"},
        {"9.96", 1, "10"}, // the carry runs into the whole part, zeros dropped
        {"99.99", 0, "100"},
        {"0.1004", 3, "0.1"}, // trailing zeros and a bare point go
        {"-0.004", 2, "0"},   // no negative zero
        {"42", 3, "42"},
        {"3.5", 5, "3.5"}, // more decimals than it has: as it is
        {"12,345.68", 1, std::nullopt},
        {"1.5E+10", 0, std::nullopt},
        {"12.3%", 0, std::nullopt},
        {"", 0, std::nullopt},
        {"-", 0, std::nullopt},
        {".5", 0, std::nullopt},
        {"5.", 0, std::nullopt},
        {"1.2.3", 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(round_decimal_text(c.text, c.decimals), c.shown)
            << c.text << " to " << c.decimals;
}

TEST(StreamingTable, ANumberTooWideForItsColumnShowsFewerDecimals) {
    StreamingTableConfig c;
    c.columns = {{"", 40, 2}, {"", 40, 2}, {"", 40, 2}};
    c.show_header = false;
    auto table = StreamingTable::create(start_layout_page({}, {}), c);
    ASSERT_TRUE(table);
    auto number = [](std::string text) {
        TableCell cell;
        cell.text = std::move(text);
        cell.number = true;
        return cell;
    };
    // A long number rounds to what fits; a whole part too wide for the column and a
    // formatted number keep every digit as before (smaller or broken over lines).
    ASSERT_TRUE(table->push_row(
        {number("-1.959635102 "), number("123456789012345"), number("1,234.5678")}));
    const DocumentBuilder doc = std::move(std::move(*table).finish()).done();
    std::map<int, std::string> by_column;
    for (const ContentElement& e : doc.pages[0].elements)
        if (const auto* t = std::get_if<TextContent>(&e.value)) {
            const int column = int((t->x - 72) / 40);
            by_column[column] += t->text;
            EXPECT_LE(t->x + t->width, 72 + 40 * (column + 1) + 0.01f) << t->text;
        }
    ASSERT_EQ(by_column.size(), 3u);
    const std::string first = by_column[0].substr(0, by_column[0].find_last_not_of(' ') + 1);
    EXPECT_EQ(first, "-1.96"); // "-1.959" would pass the column's 33 points at 12 points
    EXPECT_EQ(by_column[1], "123456789012345");
    EXPECT_EQ(by_column[2], "1,234.5678");
}

TEST(StreamingTable, ClippedCellsStayOnTheirLineWithinTheirReach) {
    // Four columns 40 points wide from x = 72, text at 12 points.
    StreamingTableConfig c;
    c.columns = {{"", 40, 0}, {"", 40, 0}, {"", 40, 0}, {"", 40, 0}};
    c.show_header = false;
    auto cell = [](std::string text, uint8_t alignment = 0, uint32_t left = 0, uint32_t right = 0) {
        TableCell out;
        out.text = std::move(text);
        out.alignment = alignment;
        out.clip = true;
        out.spill_left = left;
        out.spill = right;
        return out;
    };
    auto number = [&](std::string text) {
        TableCell out = cell(std::move(text), 2);
        out.number = true;
        return out;
    };
    struct Case {
        const char* what;
        std::vector<TableCell> row;
        // The text the drawn runs show between them, the span they must keep to, and on how
        // many lines (0: more than one).
        std::string shown;
        float from, to;
        size_t lines = 1;
    } cases[] = {
        {"drawn smaller within the column's edge",
         {cell("too wide"), cell("x"), {}, {}},
         "too wide",
         72,
         112},
        {"wrapped where half its size would not fit",
         {cell("a sentence far too long for one column"), cell("x"), {}, {}},
         "a sentence far too long for one column",
         72,
         112,
         0},
        {"running into two empty columns",
         {cell("running on wide", 0, 0, 2), {}, {}, cell("y")},
         "running on wide",
         72,
         192},
        {"right-aligned, running left",
         {cell("z"), {}, {}, cell("runs to the left", 2, 2)},
         "runs to the left",
         112,
         232},
        {"a number too wide keeps its digits, drawn smaller",
         {number("1234567"), {}, {}, {}},
         "1234567",
         72,
         112},
        {"a plain number too wide even whole gives up its decimals first",
         {number("1234567.891"), {}, {}, {}},
         "1234568",
         72,
         112},
        {"a formatted number a little too wide is drawn smaller",
         {number("1,234.5"), {}, {}, {}},
         "1,234.5",
         72,
         112},
    };
    for (const Case& k : cases) {
        auto table = StreamingTable::create(start_layout_page({}, {}), c);
        ASSERT_TRUE(table) << k.what;
        ASSERT_TRUE(table->push_row(k.row)) << k.what;
        const DocumentBuilder doc = std::move(std::move(*table).finish()).done();
        std::string drawn;
        std::set<float> ys;
        for (const ContentElement& e : doc.pages[0].elements) {
            const auto* t = std::get_if<TextContent>(&e.value);
            if (!t || t->text == "x" || t->text == "y" || t->text == "z") continue;
            ys.insert(t->y);
            EXPECT_GE(t->x, k.from - 0.01f) << k.what << ": " << t->text;
            EXPECT_LE(t->x + t->width, k.to + 0.01f) << k.what << ": " << t->text;
            std::string_view text = t->text;
            while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
            drawn += (drawn.empty() ? "" : " ") + std::string(text);
        }
        EXPECT_EQ(drawn, k.shown) << k.what;
        if (k.lines == 0)
            EXPECT_GT(ys.size(), 1u) << k.what;
        else
            EXPECT_EQ(ys.size(), k.lines) << k.what;
    }
}

TEST(StreamingTable, LinePiecesFollowTheRunsThroughWrappedLines) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<size_t> ends; // each run's end
        std::vector<std::string> lines;
        std::vector<std::vector<std::pair<std::string, size_t>>> pieces;
    } cases[] = {
        {"one line, two runs", "Total due", {5, 9}, {"Total due"}, {{{"Total", 0}, {" due", 1}}}},
        {"blanks the wrapping merged and a line break",
         "aa  bb\ncc",
         {4, 9},
         {"aa bb", "cc"},
         {{{"aa ", 0}, {"bb", 1}}, {{"cc", 1}}}},
        {"a word broken inside a run",
         "abcdef",
         {3, 6},
         {"abcd", "ef"},
         {{{"abc", 0}, {"d", 1}}, {{"ef", 1}}}},
        {"runs of one letter each", "xyz", {1, 2, 3}, {"xyz"}, {{{"x", 0}, {"y", 1}, {"z", 2}}}},
        {"two-byte letters",
         "\u00e9t\u00e9",
         {2, 5},
         {"\u00e9t\u00e9"},
         {{{"\u00e9", 0}, {"t\u00e9", 1}}}},
        {"a line that is not the text keeps the run it stands in",
         "abc",
         {1, 3},
         {"###"},
         {{{"###", 0}}}},
    };
    for (const Case& c : cases) {
        TableCell cell;
        cell.text = c.text;
        for (size_t end : c.ends) cell.runs.push_back(CellRun{end});
        std::vector<WrappedLine> lines;
        for (const std::string& l : c.lines) lines.push_back({l, 0});
        std::vector<std::vector<std::pair<std::string, size_t>>> got;
        for (const auto& line : line_pieces(cell, lines)) {
            got.emplace_back();
            for (const RunPiece& p : line) got.back().emplace_back(p.text, p.run);
        }
        EXPECT_EQ(got, c.pieces) << c.what;
    }
}

TEST(StreamingTable, RunsAreDrawnOneAfterAnotherInTheirOwnLooks) {
    // One column 200 points wide from x = 72, text at 12 points.
    StreamingTableConfig c;
    c.columns = {{"", 200, 0}, {"", 40, 0}};
    c.show_header = false;
    c.border_width = 0; // no rules: the only lines drawn are the runs'
    auto rich = [](std::string text, std::vector<CellRun> runs) {
        TableCell out;
        out.text = std::move(text);
        out.clip = true;
        out.runs = std::move(runs);
        return out;
    };
    CellRun bold{5, "Helvetica-Bold"};
    CellRun big{9, "Times-Italic", 2, RgbColor{1, 0, 0}, true, true, true};
    struct Case {
        const char* what;
        TableCell cell;
        // Each drawn text with its face and size.
        std::vector<std::tuple<std::string, std::string, float>> drawn;
        bool shrunk = false;
    } cases[] = {
        {"a bold run, then the cell's face at twice the size",
         rich("Total due", {bold, big}),
         {{"Total", "Helvetica-Bold", 12}, {" due", "Times-Italic", 24}}},
        {"a cell face of its own for the runs that name none",
         [&] {
             TableCell t = rich("Total due", {bold, CellRun{9}});
             t.font = "Courier";
             return t;
         }(),
         {{"Total", "Helvetica-Bold", 12}, {" due", "Courier", 12}}},
        {"too wide for its reach: every run drawn smaller together",
         rich("Totalling due amounts in full", {CellRun{9, "Helvetica-Bold", 2}, CellRun{29}}),
         {},
         true},
    };
    for (const Case& k : cases) {
        auto table = StreamingTable::create(start_layout_page({}, {}), c);
        ASSERT_TRUE(table) << k.what;
        ASSERT_TRUE(table->push_row({k.cell, TableCell{"x"}})) << k.what;
        const DocumentBuilder doc = std::move(std::move(*table).finish()).done();
        std::vector<const TextContent*> texts;
        size_t lines = 0;
        for (const ContentElement& e : doc.pages[0].elements) {
            if (const auto* t = std::get_if<TextContent>(&e.value); t && t->text != "x")
                texts.push_back(t);
            if (std::holds_alternative<PathContent>(e.value)) ++lines;
        }
        ASSERT_FALSE(texts.empty()) << k.what;
        for (size_t i = 1; i < texts.size(); ++i) {
            // On one baseline, each piece starting where the one before ends.
            EXPECT_FLOAT_EQ(texts[i]->y, texts[0]->y) << k.what;
            EXPECT_NEAR(texts[i]->x, texts[i - 1]->x + texts[i - 1]->width, 0.01) << k.what;
        }
        if (k.shrunk) {
            EXPECT_LE(texts.back()->x + texts.back()->width, 72 + 200 + 0.01) << k.what;
            EXPECT_NEAR(texts[0]->font_size / texts[1]->font_size, 2, 0.01) << k.what;
            continue;
        }
        ASSERT_EQ(texts.size(), k.drawn.size()) << k.what;
        for (size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(texts[i]->text, std::get<0>(k.drawn[i])) << k.what;
            EXPECT_EQ(texts[i]->font_name, std::get<1>(k.drawn[i])) << k.what;
            EXPECT_FLOAT_EQ(texts[i]->font_size, std::get<2>(k.drawn[i])) << k.what;
        }
        // The run underlined twice and struck through draws its three lines.
        EXPECT_EQ(lines, k.cell.runs.back().underline ? 3u : 0u) << k.what;
    } // A row holding text at twice the table's size is a line of that text taller.
    auto table = StreamingTable::create(start_layout_page({}, {}), c);
    ASSERT_TRUE(table);
    const float plain = table->row_height({rich("Total due", {}), TableCell{"x"}});
    const float larger = table->row_height({rich("Total due", {bold, big}), TableCell{"x"}});
    EXPECT_NEAR(larger - plain, 12 * 1.2f, 0.01);
}

// A cell with runs keeps the padding of its own, and its larger text takes room on top of it;
// small capitals give way to the runs' looks.
TEST(StreamingTable, RunsKeepTheirCellsOwnPadding) {
    StreamingTableConfig c;
    c.columns = {{"", 200, 0}, {"", 40, 0}};
    c.show_header = false;
    const std::array<float, 4> own{10, 5, 3, 7}; // left, top, right, bottom
    struct Case {
        const char* what;
        std::optional<std::array<float, 4>> padding;
        float scale;             // the second run's size as a share of the table's
        bool small_capitals;     // every letter marked a small capital besides
        float left, top, bottom; // the padding the text and the row keep
    } cases[] = {
        {"the table's padding", std::nullopt, 1, false, 6, 2, 2},
        {"the cell's own padding", own, 1, false, 10, 5, 7},
        {"its own padding and text twice the size", own, 2, false, 10, 5, 7},
        {"small capitals besides the runs", own, 1, true, 10, 5, 7},
    };
    for (const Case& k : cases) {
        PageBuilder pb = start_layout_page({}, {});
        const float advance = pb.line_advance(), size = pb.font_size;
        const FontMetrics& m = pb.fonts.metrics_or_helvetica(pb.font_name);
        const float ascent = std::min(m.ascent > 0 ? m.ascent / 1000 : 0.8f, 1.0f) * size;
        auto table = StreamingTable::create(std::move(pb), c);
        ASSERT_TRUE(table) << k.what;
        TableCell cell;
        cell.text = "TOTAL DUE";
        cell.padding = k.padding;
        cell.runs = {CellRun{5, "Helvetica-Bold"}, CellRun{9, "", k.scale}};
        if (k.small_capitals) cell.small_capitals.assign(8, true);
        const std::vector<TableCell> row{cell, TableCell{"x"}};
        EXPECT_NEAR(table->row_height(row), k.top + k.bottom + advance * k.scale, 0.01) << k.what;
        const float top = table->cursor().y;
        ASSERT_TRUE(table->push_row(row)) << k.what;
        const DocumentBuilder doc = std::move(std::move(*table).finish()).done();
        std::vector<const TextContent*> texts;
        for (const ContentElement& e : doc.pages[0].elements)
            if (const auto* t = std::get_if<TextContent>(&e.value); t && t->text != "x")
                texts.push_back(t);
        ASSERT_EQ(texts.size(), 2u) << k.what;
        EXPECT_NEAR(texts[0]->x, 72 + k.left, 0.01) << k.what;
        EXPECT_NEAR(texts[0]->y, top - k.top - ascent * k.scale, 0.01) << k.what;
        EXPECT_EQ(texts[0]->text, "TOTAL") << k.what;
        EXPECT_FLOAT_EQ(texts[0]->font_size, size) << k.what;
        EXPECT_FLOAT_EQ(texts[1]->font_size, size * k.scale) << k.what;
    }
}

TEST(StreamingTable, CellEdgesAndRowsOfTheirOwnHeight) {
    StreamingTableConfig c;
    c.columns = {{"", 100, 0}, {"", 100, 0}};
    c.show_header = false;
    c.border_width = 0;
    c.padding_top = c.padding_bottom = 1;
    TableCell boxed;
    boxed.text = "boxed";
    CellEdge thick;
    thick.line.width = 2;
    thick.line.color = RgbColor{0, 0, 1};
    CellEdge twin;
    twin.line.width = 0.5f;
    twin.twin = true;
    boxed.edges = {thick, std::nullopt, std::nullopt, twin}; // left, top, right, bottom
    const TableCell plain{"plain"};

    for (const bool exact : {false, true}) {
        c.exact_row_heights = exact;
        PageBuilder pb = start_layout_page({}, {});
        pb.font_size = 10;
        const float top = pb.y;
        auto table = StreamingTable::create(std::move(pb), c);
        ASSERT_TRUE(table);
        // 12.8 points: one line of 10-point text fits without the padding.
        ASSERT_TRUE(table->push_row({boxed, plain}, 12.8f));
        PageBuilder after = std::move(*table).finish();
        const float height = top - after.y;
        const DocumentBuilder doc = std::move(after).done();
        // The page's coordinates are large beside the row: a few hundredths of slack.
        if (exact) {
            EXPECT_NEAR(height, 12.8f, 0.01f);
        } else {
            EXPECT_NEAR(height, 2 + 10 * 1.2f, 0.01f); // the padding on top of the line
        }
        // The left edge once, thick and blue down the row; the bottom one twice, a little
        // apart; nothing on the plain cell or the sides without an edge.
        std::vector<const PathContent*> strokes;
        for (const ContentElement& e : doc.pages[0].elements)
            if (const auto* p = std::get_if<PathContent>(&e.value); p && p->stroke_color)
                strokes.push_back(p);
        ASSERT_EQ(strokes.size(), 3u) << (exact ? "exact" : "padded");
        auto ends = [](const PathContent& p) {
            std::vector<std::pair<float, float>> points;
            for (const PathSegment& seg : p.segments) {
                if (const auto* m = std::get_if<op::MoveTo>(&seg)) points.emplace_back(m->x, m->y);
                if (const auto* l = std::get_if<op::LineTo>(&seg)) points.emplace_back(l->x, l->y);
            }
            return points;
        };
        const auto left = ends(*strokes[0]);
        ASSERT_EQ(left.size(), 2u);
        EXPECT_FLOAT_EQ(left[0].first, 72);
        EXPECT_FLOAT_EQ(left[1].first, 72);
        EXPECT_NEAR(std::abs(left[0].second - left[1].second), height, 0.01f);
        EXPECT_FLOAT_EQ(strokes[0]->line_width, 2);
        EXPECT_FLOAT_EQ(strokes[0]->stroke_color->b, 1);
        std::vector<float> bottoms;
        for (size_t i = 1; i < 3; ++i) {
            const auto bottom = ends(*strokes[i]);
            ASSERT_EQ(bottom.size(), 2u);
            EXPECT_FLOAT_EQ(bottom[0].first, 72);
            EXPECT_FLOAT_EQ(bottom[1].first, 172);
            EXPECT_FLOAT_EQ(bottom[0].second, bottom[1].second);
            bottoms.push_back(bottom[0].second);
        }
        EXPECT_NEAR(std::abs(bottoms[0] - bottoms[1]), 2, 0.01f);
        EXPECT_NEAR((bottoms[0] + bottoms[1]) / 2, top - height, 0.01f);
    }
}

TEST(StreamingTable, LinesSitAtTheTopMiddleOrBottomOfATallRow) {
    StreamingTableConfig c;
    c.columns = {{"", 100, 0}, {"", 100, 0}, {"", 100, 0}};
    c.show_header = false;
    c.padding_top = c.padding_bottom = 1;
    PageBuilder pb = start_layout_page({}, {});
    pb.font_size = 10;
    auto table = StreamingTable::create(std::move(pb), c);
    ASSERT_TRUE(table);
    std::vector<TableCell> row(3);
    for (uint8_t v = 0; v < 3; ++v) {
        row[v].text = "v" + std::to_string(v);
        row[v].vertical = v;
    }
    // A row 40 points tall: 26 points to spare below one line (1 + 12 + 1).
    ASSERT_TRUE(table->push_row(row, 40));
    ASSERT_TRUE(table->push_row(row)); // no room to spare: all three on one baseline
    const DocumentBuilder doc = std::move(std::move(*table).finish()).done();
    std::map<std::string, std::vector<float>> ys;
    for (const ContentElement& e : doc.pages[0].elements)
        if (const auto* t = std::get_if<TextContent>(&e.value)) ys[t->text].push_back(t->y);
    ASSERT_EQ(ys.size(), 3u);
    for (const auto& [text, y] : ys) ASSERT_EQ(y.size(), 2u) << text;
    EXPECT_NEAR(ys["v0"][0] - ys["v1"][0], 13, 0.01f);
    EXPECT_NEAR(ys["v0"][0] - ys["v2"][0], 26, 0.01f);
    EXPECT_NEAR(ys["v0"][1], ys["v2"][1], 0.01f);
    EXPECT_NEAR(ys["v0"][1], ys["v1"][1], 0.01f);
}

// Bottom-set text of a row stands on one baseline whatever its size: in a row with room to
// spare, in one just tall enough for its largest text, and in one given a height too small for
// it, where the largest text hangs from the top and the rest comes down to its baseline.
TEST(StreamingTable, BottomSetTextOfEverySizeSharesOneBaseline) {
    const struct {
        const char* what;
        float min_height;
    } cases[] = {{"room to spare", 60}, {"just tall enough", 0}, {"too short", 20}};
    for (const auto& k : cases) {
        StreamingTableConfig c;
        c.columns = {{"", 100, 0}, {"", 100, 0}, {"", 100, 0}};
        c.show_header = false;
        c.exact_row_heights = true;
        PageBuilder pb = start_layout_page({}, {});
        pb.font_size = 10;
        auto table = StreamingTable::create(std::move(pb), c);
        ASSERT_TRUE(table);
        std::vector<TableCell> row(3);
        const std::array<float, 3> scales{1, 2, 0.8f};
        for (size_t i = 0; i < row.size(); ++i) {
            row[i].text = "s" + std::to_string(i);
            row[i].scale = scales[i];
            row[i].vertical = 2;
        }
        ASSERT_TRUE(table->push_row(row, k.min_height));
        const DocumentBuilder doc = std::move(std::move(*table).finish()).done();
        std::map<std::string, float> ys;
        for (const ContentElement& e : doc.pages[0].elements)
            if (const auto* t = std::get_if<TextContent>(&e.value)) ys[t->text] = t->y;
        ASSERT_EQ(ys.size(), 3u) << k.what;
        EXPECT_NEAR(ys["s0"], ys["s1"], 0.01f) << k.what;
        EXPECT_NEAR(ys["s2"], ys["s1"], 0.01f) << k.what;
    }
}

// A bottom-set cell that only holds a picture shares the row's one baseline too: beside larger
// bottom-set text it stays at the foot of the row, where it stands beside text of its own size,
// and the larger text stands on the same baseline as text of the picture's size does.
TEST(StreamingTable, BottomSetPictureCellsShareTheRowsBaseline) {
    std::map<float, float> picture_tops; // by the size of the text beside it
    std::map<float, float> text_baselines;
    for (const float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        StreamingTableConfig c;
        c.columns = {{"", 100, 0}, {"", 100, 0}};
        c.show_header = false;
        c.exact_row_heights = true;
        PageBuilder pb = start_layout_page({}, {});
        pb.font_size = 10;
        const float advance = pb.line_advance();
        auto table = StreamingTable::create(std::move(pb), c);
        ASSERT_TRUE(table);
        std::vector<TableCell> row(2);
        row[0].text = "s";
        row[0].scale = scale;
        row[0].vertical = 2;
        row[1].vertical = 2;
        std::optional<float> top;
        row[1].blocks.push_back(
            CellBlock{0, 2 * advance, {}, [&](PageBuilder&, float, float t, float, float, float) {
                          top = t;
                      }});
        ASSERT_TRUE(table->push_row(row, 80));
        const PageBuilder out = std::move(*table).finish();
        ASSERT_TRUE(top);
        EXPECT_GE(*top - 2 * advance, out.y) << "inside the row";
        picture_tops[scale] = *top;
        for (const ContentElement& e : out.builder.pages[0].elements)
            if (const auto* t = std::get_if<TextContent>(&e.value); t && t->text == "s")
                text_baselines[scale] = t->y;
    }
    EXPECT_NEAR(picture_tops[2], picture_tops[1], 0.01f);
    EXPECT_NEAR(text_baselines[2], text_baselines[1], 0.01f);
}

// A row of text larger than the table's that a page break splits keeps each of its lines above
// the page's bottom margin, and every word once.
TEST(StreamingTable, LargerTextSplitOverPagesStaysAboveTheBottomMargin) {
    PageBuilder pb = start_layout_page({}, {});
    pb.font_size = 12;
    const float bottom = pb.bottom_limit();
    pb.y = bottom + 100; // room for two lines of three times the size
    StreamingTableConfig c;
    c.columns = {{"", 100, 0}};
    c.show_header = false;
    auto table = StreamingTable::create(std::move(pb), c);
    ASSERT_TRUE(table);
    TableCell cell;
    cell.text = "aa bb cc dd ee ff gg hh ii jj";
    cell.scale = 3;
    ASSERT_TRUE(table->push_row({cell}));
    const DocumentBuilder doc = std::move(std::move(*table).finish()).done();
    EXPECT_GE(doc.pages.size(), 2u);
    std::string drawn;
    for (const BuilderPage& page : doc.pages)
        for (const ContentElement& e : page.elements)
            if (const auto* t = std::get_if<TextContent>(&e.value)) {
                EXPECT_GE(t->y - 0.25f * t->font_size, bottom) << t->text;
                drawn += t->text + " ";
            }
    EXPECT_EQ(drawn, "aa bb cc dd ee ff gg hh ii jj ");
}

// A row whose only cell holds a picture set at three times the table's size, split over pages,
// keeps each piece of the picture above the page's bottom margin and draws all of it once.
TEST(StreamingTable, APictureCellSplitOverPagesStaysAboveTheBottomMargin) {
    PageBuilder pb = start_layout_page({}, {});
    pb.font_size = 12;
    const float bottom = pb.bottom_limit();
    const float step = 3 * pb.line_advance();
    pb.y = bottom + 100; // room for two of the cell's lines
    StreamingTableConfig c;
    c.columns = {{"", 100, 0}};
    c.show_header = false;
    auto table = StreamingTable::create(std::move(pb), c);
    ASSERT_TRUE(table);
    TableCell cell;
    cell.scale = 3;
    std::vector<std::pair<float, float>> pieces; // the foot of each, and the part it draws
    float drawn = 0;
    cell.blocks.push_back(CellBlock{
        0, 8 * step, {}, [&](PageBuilder&, float, float top, float, float from, float to) {
            pieces.emplace_back(top - (to - from), to - from);
            drawn += to - from;
        }});
    ASSERT_TRUE(table->push_row({cell}));
    (void)std::move(*table).finish();
    ASSERT_GE(pieces.size(), 2u);
    for (const auto& [foot, part] : pieces) EXPECT_GE(foot, bottom - 0.01f) << part;
    EXPECT_NEAR(drawn, 8 * step, 0.01f);
}

// A cell's text that holds line ends starts a new line at each, each line wrapping on its own
// (an empty one leaves a blank line), and its small capitals stay on their letters across them.
TEST(StreamingTable, LineEndsInACellStartNewLines) {
    struct Case {
        const char* text;
        std::vector<bool> small_capitals;
        std::vector<std::pair<std::string, float>> drawn; // text, size; top to bottom
        std::vector<int> line_of;                         // each drawn text's line in the cell
    };
    const Case cases[] = {
        {"one\ntwo three", {}, {{"one", 12}, {"two three", 12}}, {0, 1}},
        {"first\n\nthird ", {}, {{"first", 12}, {"third ", 12}}, {0, 2}},
        {"AB\nCD",
         {false, true, true, false},
         {{"A", 12}, {"B", 12 * kSmallCapitalScale}, {"C", 12 * kSmallCapitalScale}, {"D", 12}},
         {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StreamingTableConfig config;
        config.columns = {{"", 200, 0}};
        config.show_header = false;
        auto table = StreamingTable::create(start_layout_page({}, {}), config);
        ASSERT_TRUE(table);
        TableCell cell;
        cell.text = c.text;
        cell.small_capitals = c.small_capitals;
        ASSERT_TRUE(table->push_row({cell}));
        const DocumentBuilder doc = std::move(std::move(*table).finish()).done();
        std::vector<TextContent> drawn;
        for (const ContentElement& e : doc.pages[0].elements)
            if (const auto* t = std::get_if<TextContent>(&e.value)) drawn.push_back(*t);
        ASSERT_EQ(drawn.size(), c.drawn.size());
        for (size_t i = 0; i < drawn.size(); ++i) {
            EXPECT_EQ(drawn[i].text, c.drawn[i].first);
            EXPECT_FLOAT_EQ(drawn[i].font_size, c.drawn[i].second) << drawn[i].text;
            // Each line starts at the cell's left edge.
            if (i > 0 && c.line_of[i] != c.line_of[i - 1]) {
                EXPECT_NEAR(drawn[i].x, drawn[0].x, 0.01) << drawn[i].text;
            }
        }
        // Each drawn text a whole number of lines below the first, as many as the case says.
        const float line = drawn.back().y - drawn.front().y;
        const int lines = c.line_of.back() - c.line_of.front();
        ASSERT_GT(lines, 0);
        for (size_t i = 0; i < drawn.size(); ++i)
            EXPECT_NEAR(drawn[i].y - drawn[0].y, line * float(c.line_of[i]) / float(lines), 0.01)
                << drawn[i].text;
        EXPECT_LT(line, -10.0f * float(lines));
    }
    // A column sized by its sample is as wide as its cells' widest lines.
    auto second_column_x = [](const char* first) {
        StreamingTableConfig config;
        config.columns = {{"", 100, 0}, {"", 100, 0}};
        config.show_header = false;
        config.mode = StreamingTableConfig::mode_sample(50, 20, 300);
        auto table = StreamingTable::create(start_layout_page({}, {}), config);
        EXPECT_TRUE(table);
        EXPECT_TRUE(table->push_row({{first}, {"value"}}));
        const DocumentBuilder doc = std::move(std::move(*table).finish()).done();
        for (const ContentElement& e : doc.pages[0].elements)
            if (const auto* t = std::get_if<TextContent>(&e.value); t && t->text == "value")
                return t->x;
        return -1.0f;
    };
    const float one_line = second_column_x("Address");
    EXPECT_GT(one_line, 0);
    EXPECT_FLOAT_EQ(second_column_x("Address\nAt"), one_line);
}

// A block among a cell's lines takes the room its height needs between the lines around it,
// and where a page break splits that room it is asked for each piece in turn: the pieces
// follow on from one another, the last ends at the block's foot, each piece's top is where its
// part of the row starts on its page, and a block that names where it may break is broken
// only there.
TEST(StreamingTable, CellBlocksTakeTheirRoomAndFollowPageBreaks) {
    struct Piece {
        size_t page;
        float top, from, to;
    };
    struct Case {
        const char* name;
        float room_above_bottom; // where the row starts, above the page's lowest baseline
        float lines;             // the block's height, in lines
        size_t pieces;
        float break_every; // lines between the places it may break; 0: anywhere
    };
    for (const Case& c :
         {Case{"whole on its page", 400, 8, 1, 0}, Case{"split over two pages", 60, 16, 2, 0},
          Case{"split only where it may break", 95, 16, 2, 3},
          Case{"over three pages", 60, 70, 3, 2}}) {
        SCOPED_TRACE(c.name);
        PageBuilder pb = start_layout_page({}, {});
        const float advance = pb.line_advance();
        pb.y = pb.bottom_limit() + c.room_above_bottom;
        const float row_top = pb.y;
        StreamingTableConfig config = two_columns();
        config.show_header = false;
        auto table = StreamingTable::create(std::move(pb), config);
        ASSERT_TRUE(table);
        std::vector<Piece> pieces;
        TableCell cell{"before\n\nafter", 1};
        const float height = c.lines * advance;
        std::vector<float> breaks;
        for (float at = c.break_every; c.break_every > 0 && at < c.lines; at += c.break_every)
            breaks.push_back(at * advance);
        cell.blocks.push_back(CellBlock{
            1, height, breaks,
            [&](PageBuilder& cursor, float left, float top, float width, float from, float to) {
                EXPECT_FLOAT_EQ(left, 72 + config.padding_x);
                EXPECT_FLOAT_EQ(width, 150 - 2 * config.padding_x);
                pieces.push_back({cursor.page_index, top, from, to});
            }});
        ASSERT_TRUE(table->push_row({cell, {"value", 1}}));
        const DocumentBuilder doc = std::move(std::move(*table).finish()).done();
        ASSERT_EQ(pieces.size(), c.pieces);
        EXPECT_FLOAT_EQ(pieces.front().top, row_top - config.padding_top - advance);
        EXPECT_EQ(pieces.front().from, 0);
        EXPECT_EQ(pieces.back().to, height);
        for (size_t i = 1; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].page, pieces[i - 1].page + 1);
            EXPECT_EQ(pieces[i].from, pieces[i - 1].to);
            if (!breaks.empty()) {
                EXPECT_TRUE(std::any_of(breaks.begin(), breaks.end(), [&](float b) {
                    return std::fabs(b - pieces[i].from) < 0.01f;
                })) << pieces[i].from / advance;
            }
        }
        // "after" stands below the block's room, on the page the block ends on.
        std::optional<float> after;
        for (const ContentElement& e : doc.pages.at(pieces.back().page).elements)
            if (const auto* t = std::get_if<TextContent>(&e.value); t && t->text == "after")
                after = t->y + 0.7f * t->font_size; // the top of its letters
        ASSERT_TRUE(after);
        const float block_foot = pieces.back().top - (pieces.back().to - pieces.back().from);
        EXPECT_LE(*after, block_foot);
    }
}

// The rows after one that runs over pages go on right under its end, on the page where it ends,
// as word processors set them: a row's split leaves no page break behind it. With the header
// repeated, every page the table reaches starts with the header, once, and no row is drawn
// over another.
TEST(StreamingTable, RowsAfterARowOverPagesFollowItOnItsLastPage) {
    std::string words;
    for (int i = 0; i < 1500; ++i) words += (i ? " " : "") + std::string(i % 3 ? "word" : "longer");
    for (const bool header : {false, true}) {
        StreamingTableConfig c = two_columns();
        c.show_header = c.repeat_header = header;
        PageBuilder pb = start_layout_page({}, {});
        pb.y -= 200; // the table starts part way down its first page
        const float advance = pb.line_advance();
        auto table = StreamingTable::create(std::move(pb), c);
        ASSERT_TRUE(table);
        ASSERT_TRUE(table->push_row({{"long", 1}, {words, 1}}));
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(table->push_row({{"short" + std::to_string(i), 1}, {"s", 1}}));
        const DocumentBuilder doc = std::move(std::move(*table).finish()).done();
        ASSERT_GT(doc.pages.size(), 2u);
        // Per page: the lowest line of the long row, the short rows' lines, the headers.
        const size_t last = doc.pages.size() - 1;
        std::optional<float> long_bottom;
        std::vector<float> shorts;
        for (size_t p = 0; p < doc.pages.size(); ++p) {
            size_t headers = 0;
            std::optional<float> header_y, highest_row;
            for (const ContentElement& e : doc.pages[p].elements) {
                const auto* t = std::get_if<TextContent>(&e.value);
                if (!t) continue;
                if (t->text == "Name") {
                    ++headers;
                    header_y = t->y;
                    continue;
                }
                if (t->text == "Value") continue;
                highest_row = std::max(highest_row.value_or(t->y), t->y);
                if (t->text.starts_with("short")) {
                    EXPECT_EQ(p, last) << t->text;
                    shorts.push_back(t->y);
                } else if (p == last && (t->text.find("word") != std::string::npos ||
                                         t->text.find("longer") != std::string::npos)) {
                    long_bottom = std::min(long_bottom.value_or(t->y), t->y);
                }
            }
            EXPECT_EQ(headers, header ? 1u : 0u) << p;
            if (header_y && highest_row) {
                EXPECT_GT(*header_y, *highest_row) << p;
            }
        }
        ASSERT_TRUE(long_bottom) << "the long row ends on the page the short rows are on";
        ASSERT_EQ(shorts.size(), 4u);
        // The first short row's line a row below the long row's last line, no further.
        EXPECT_LT(shorts[0], *long_bottom - advance * 0.9f);
        EXPECT_GT(shorts[0], *long_bottom - advance * 2.5f);
        for (size_t i = 1; i < shorts.size(); ++i) EXPECT_LT(shorts[i], shorts[i - 1] - advance);
    }
}
