// Words of a page for table detection: a span drawn across several cells falls apart into one
// block per cell, words of neighbouring spans that touch are joined, and pages without words
// give none. The words of a table page are checked against pdftotext's own word boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "document/document.hpp"
#include "layout/text_block.hpp"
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

TEST(PageLayoutAnalysis, PageOutOfRangeIsAnError) {
    auto doc = kiln_test::open_pdf(kiln_test::one_page_pdf("", kFonts));
    EXPECT_FALSE(doc->analyze_page_layout(3));
}

} // namespace
} // namespace pdf_kiln
