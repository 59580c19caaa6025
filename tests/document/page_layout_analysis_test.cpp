// Words of a page for table detection: a span drawn across several cells falls apart into one
// block per cell, words of neighbouring spans that touch are joined, and pages without words
// give none. The words of a table page are checked against pdftotext's own word boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "document/document.hpp"
#include "layout/span_words.hpp"
#include "layout/text_block.hpp"
#include "pipeline/ordered_span.hpp"
#include "structure/tagged_fixture.hpp"
#include "support/page_fixture.hpp"
#include "support/render_fixture.hpp"
#include "support/tools.hpp"

namespace pdf_kiln {
namespace {

using layout::TextBlock;

constexpr std::string_view kFonts =
    "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
    "/F2 << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >> >>";

std::vector<TextBlock> words_of(const std::string& pdf) {
    auto doc = kiln_test::open_pdf(pdf);
    auto blocks = doc->analyze_page_layout(0);
    EXPECT_TRUE(blocks);
    return blocks ? std::move(*blocks) : std::vector<TextBlock>{};
}

std::vector<std::string> texts(const std::vector<TextBlock>& blocks) {
    std::vector<std::string> out;
    for (const TextBlock& b : blocks) out.push_back(b.text);
    return out;
}

// Three rows of a price list, each row one text-showing operation whose cells are set apart by
// large jumps inside the array, without any space character.
std::string table_page() {
    std::string content = "BT /F1 10 Tf\n";
    const char* rows[][3] = {
        {"Item", "Qty", "Price"}, {"Apple", "3", "1.20"}, {"Pear", "12", "0.85"}};
    float y = 700;
    for (const auto& row : rows) {
        content += fmt::format("1 0 0 1 72 {} Tm [({}) -8000 ({}) -6000 ({})] TJ\n", y, row[0],
                               row[1], row[2]);
        y -= 14;
    }
    content += "ET\n";
    return kiln_test::one_page_pdf(content, kFonts, "/MediaBox [0 0 612 792]");
}

TEST(PageLayoutAnalysis, TablePageFallsApartIntoOneWordPerCell) {
    const std::string pdf = table_page();
    const std::vector<TextBlock> blocks = words_of(pdf);
    ASSERT_EQ(texts(blocks), (std::vector<std::string>{"Item", "Qty", "Price", "Apple", "3", "1.20",
                                                       "Pear", "12", "0.85"}));
    // The jump inside the array opens the gap between the cells.
    EXPECT_GT(blocks[1].bbox.x, blocks[0].bbox.x + blocks[0].bbox.width + 50);
    for (const TextBlock& b : blocks) {
        EXPECT_EQ(b.font_size, 10.0f);
        EXPECT_FALSE(b.is_bold);
    }

    // pdftotext finds the same words at the same places.
    if (!kiln_test::have_tool("pdftotext")) return;
    kiln_test::TempDir dir;
    const auto path = dir.path() / "table.pdf";
    kiln_test::write_file(path, pdf);
    const std::string html =
        kiln_test::run_command("pdftotext -bbox " + kiln_test::shell_quote(path.string()) + " -")
            .output;
    // Each word is <word xMin="X" ...>TEXT</word>.
    std::vector<std::pair<std::string, float>> theirs;
    for (size_t at = html.find("<word xMin=\""); at != std::string::npos;
         at = html.find("<word xMin=\"", at + 1)) {
        const size_t open = html.find('>', at), close = html.find("</word>", at);
        if (open == std::string::npos || close == std::string::npos) break;
        theirs.emplace_back(html.substr(open + 1, close - open - 1),
                            std::stof(html.substr(at + 12)));
    }
    // pdftotext reads the table column by column: compare the words wherever they come.
    ASSERT_EQ(theirs.size(), blocks.size());
    std::map<std::string, float> their_x(theirs.begin(), theirs.end());
    for (const TextBlock& b : blocks) {
        ASSERT_TRUE(their_x.contains(b.text)) << b.text;
        EXPECT_NEAR(b.bbox.x, their_x[b.text], 1.0f) << b.text;
    }
}

TEST(PageLayoutAnalysis, WordsSplitAtSpacesAndJoinedAcrossTouchingSpans) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> words;
    };
    // "Hel" in Helvetica is 15 units wide at size 10: "lo" in Times starts where it ends.
    const Case cases[] = {
        {"a word, a space and a number",
         "BT /F1 10 Tf 72 700 Td (Total 42) Tj ET",
         {"Total", "42"}},
        {"two halves of one word in two fonts",
         "BT /F1 10 Tf 72 700 Td (Hel) Tj ET BT /F2 14 Tf 87 700 Td (lo) Tj ET",
         {"Hello"}},
        {"the halves too far apart",
         "BT /F1 10 Tf 72 700 Td (Hel) Tj ET BT /F2 14 Tf 95 700 Td (lo) Tj ET",
         {"Hel", "lo"}},
        {"only white space", "BT /F1 10 Tf 72 700 Td (   ) Tj ET", {}},
        {"no text at all", "0 0 m 10 10 l S", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TextBlock> blocks =
            words_of(kiln_test::one_page_pdf(c.content, kFonts, "/MediaBox [0 0 612 792]"));
        EXPECT_EQ(texts(blocks), c.words);
    }
}

TEST(PageLayoutAnalysis, JoinedWordTakesTheUnionAndTheWeightedSize) {
    const std::vector<TextBlock> blocks = words_of(kiln_test::one_page_pdf(
        "BT /F1 10 Tf 72 700 Td (Hel) Tj ET BT /F2 14 Tf 87 700 Td (lo) Tj ET", kFonts,
        "/MediaBox [0 0 612 792]"));
    ASSERT_EQ(blocks.size(), 1u);
    const TextBlock& b = blocks[0];
    EXPECT_EQ(b.chars.size(), 5u);
    EXPECT_NEAR(b.font_size, (3 * 10.0f + 2 * 14.0f) / 5, 1e-4f);
    EXPECT_NEAR(b.bbox.x, 72.0f, 0.01f);
    EXPECT_NEAR(b.bbox.x + b.bbox.width, 87.0f + 14.0f * (0.278f + 0.5f), 0.1f);
    EXPECT_NE(b.font_name.find("Helvetica"), std::string::npos); // three characters against two
}

TEST(PageLayoutAnalysis, UnreadableMediaBoxStillGivesWords) {
    const std::vector<TextBlock> blocks = words_of(kiln_test::one_page_pdf(
        "BT /F1 10 Tf 72 700 Td (Total 42) Tj ET", kFonts, "/MediaBox (broken)"));
    EXPECT_EQ(texts(blocks), (std::vector<std::string>{"Total", "42"}));
}

// A page of random text: rows of words in one to three columns, in three fonts and several
// sizes, some cells set apart by jumps inside an array, some lines in Hebrew (right to left),
// some words in two touching pieces, and a few strays at random places.
std::string random_page(std::mt19937& rng) {
    const auto pick = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    const char* words[] = {"Total", "Apple", "3", "1.20", "of", "the", "Pear", "Qty", "and", "12"};
    std::string content;
    const int columns = pick(1, 3);
    for (int col = 0; col < columns; ++col) {
        const int x = 60 + col * 180;
        for (int row = 0, y = 740 - pick(0, 30); row < pick(3, 12) && y > 60; ++row) {
            const int size = pick(7, 14);
            const int font = pick(1, 4);
            if (font == 4) {
                // Codes A to D are Hebrew letters and E a space: words drawn apart on one line.
                for (int k = pick(2, 4), at = x; k > 0; --k, at += size * pick(3, 5))
                    content += fmt::format("BT /F4 {} Tf {} {} Td ({}) Tj ET\n", size, at, y,
                                           pick(0, 1) ? "AB" : "CDE");
            } else if (pick(0, 3) == 0) {
                content +=
                    fmt::format("BT /F{} {} Tf 1 0 0 1 {} {} Tm [({}) -{} ({}) -{} ({})] TJ ET\n",
                                font, size, x, y, words[pick(0, 9)], pick(100, 6000),
                                words[pick(0, 9)], pick(100, 6000), words[pick(0, 9)]);
            } else if (pick(0, 3) == 0) {
                content += fmt::format("BT /F1 {0} Tf {1} {2} Td (Hel) Tj ET BT /F2 {0} Tf {3} {2} "
                                       "Td (lo) Tj ET\n",
                                       size, x, y, x + int(std::lround(1.5 * size)) + pick(0, 3));
            } else {
                content += fmt::format("BT /F{} {} Tf {} {} Td ({} {} {}) Tj ET\n", font, size, x,
                                       y, words[pick(0, 9)], words[pick(0, 9)], words[pick(0, 9)]);
            }
            y -= size + pick(1, 8);
        }
    }
    for (int k = pick(0, 3); k > 0; --k)
        content += fmt::format("BT /F3 {} Tf {} {} Td ({}) Tj ET\n", pick(6, 20), pick(20, 560),
                               pick(20, 770), words[pick(0, 9)]);
    return content;
}

void expect_same_words(const std::vector<layout::SpanWord>& want,
                       const std::vector<TextBlock>& blocks, const PdfDocument::TableWords& table) {
    ASSERT_EQ(blocks.size(), want.size());
    ASSERT_EQ(table.words.size(), want.size());
    ASSERT_EQ(table.font_names.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        const layout::SpanWord& w = want[i];
        const TextBlock& b = blocks[i];
        EXPECT_EQ(b.text, w.text);
        EXPECT_EQ(b.chars.size(), w.count);
        EXPECT_EQ(b.bbox.x, w.bbox.x);
        EXPECT_EQ(b.bbox.y, w.bbox.y);
        EXPECT_EQ(b.bbox.width, w.bbox.width);
        EXPECT_EQ(b.bbox.height, w.bbox.height);
        EXPECT_EQ(b.font_size, w.font_size);
        EXPECT_EQ(b.font_name, *w.font_name);
        EXPECT_EQ(b.sequence, w.sequence);
        EXPECT_EQ(b.mcid, w.mcid);
        EXPECT_EQ(b.is_bold, w.is_bold);
        const extractors::TextSpan& s = table.words[i];
        EXPECT_EQ(s.text, w.text);
        EXPECT_EQ(s.x, w.bbox.x);
        EXPECT_EQ(s.width, w.bbox.width);
        EXPECT_EQ(s.font_size, w.font_size);
        EXPECT_EQ(s.mcid, w.mcid);
        EXPECT_EQ(*table.font_names[i], *w.font_name);
    }
}

// The words are made from the cached spans in the order the cut gives them, not from copies of
// the spans in reading order: they must be the words of the ordered spans, and the table words
// must keep their font names after the page has left the span cache.
TEST(PageLayoutAnalysis, WordsOfTheCachedSpansAreThoseOfTheOrderedSpans) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        kiln_test::PageDoc d;
        const uint32_t f1 = d.add(kiln_test::helvetica());
        const uint32_t f2 = d.add(kiln_test::helvetica("Times-Roman"));
        const uint32_t f3 = d.add(kiln_test::helvetica("Helvetica-Bold"));
        const uint32_t f4 = kiln_test::add_mapped_font(d, {"05D0", "05D1", "05D2", "05D3", "0020"});
        const std::string resources = fmt::format(
            "<< /Font << /F1 {} 0 R /F2 {} 0 R /F3 {} 0 R /F4 {} 0 R >> >>", f1, f2, f3, f4);
        // More pages than the span cache keeps.
        constexpr uint32_t kPages = 12;
        for (uint32_t p = 0; p < kPages; ++p) d.page(random_page(rng), resources);
        auto doc = d.open();
        ASSERT_TRUE(doc);

        std::vector<PdfDocument::TableWords> held;
        std::vector<std::vector<std::string>> names;
        for (uint32_t p = 0; p < kPages; ++p) {
            auto table = doc->table_detection_words(p);
            auto blocks = doc->analyze_page_layout(p);
            auto ordered = doc->ordered_page_spans(p);
            ASSERT_TRUE(table && blocks && ordered);
            const std::vector<layout::SpanWord> want = layout::span_words(*ordered, false);
            expect_same_words(want, *blocks, *table);
            std::vector<std::string>& n = names.emplace_back();
            for (const layout::SpanWord& w : want) n.push_back(*w.font_name);
            held.push_back(std::move(*table));
        }
        for (uint32_t p = 0; p < kPages; ++p) {
            ASSERT_EQ(held[p].font_names.size(), names[p].size());
            for (size_t i = 0; i < names[p].size(); ++i)
                EXPECT_EQ(*held[p].font_names[i], names[p][i]) << p << " " << i;
        }
    }
}

// A tagged page is read in structure order: its words follow that order, not the geometry.
TEST(PageLayoutAnalysis, TaggedPageWordsFollowTheStructure) {
    kiln_test::TaggedDoc t;
    t.pages = {kiln_test::marked_line(0, 72, 720, "Alpha") +
               kiln_test::marked_line(1, 72, 700, "Beta")};
    t.objects[9] = "<< /Type /StructTreeRoot /K [10 0 R 11 0 R] >>";
    t.objects[10] = "<< /Type /StructElem /S /P /Pg 3 0 R /K 1 >>";
    t.objects[11] = "<< /Type /StructElem /S /P /Pg 3 0 R /K 0 >>";
    auto doc = t.open();
    ASSERT_TRUE(doc);
    auto table = doc->table_detection_words(0);
    auto blocks = doc->analyze_page_layout(0);
    auto ordered = doc->ordered_page_spans(0);
    ASSERT_TRUE(table && blocks && ordered);
    EXPECT_EQ(texts(*blocks), (std::vector<std::string>{"Beta", "Alpha"}));
    expect_same_words(layout::span_words(*ordered, false), *blocks, *table);
}

TEST(PageLayoutAnalysis, PageOutOfRangeIsAnError) {
    auto doc = kiln_test::open_pdf(kiln_test::one_page_pdf("", kFonts));
    EXPECT_FALSE(doc->analyze_page_layout(3));
}

} // namespace
} // namespace pdf_kiln
