// Article threads: reading the bead chains, and when they decide the order of a page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/document.hpp"
#include "pipeline/ordered_span.hpp"
#include "structure/tagged_fixture.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::TaggedDoc;

// A bead object on page 0 (object 3) with rectangle `r` and next bead `next` (0: none).
std::string bead(const std::string& r, uint32_t next, const std::string& page = "/P 3 0 R") {
    std::string b = "<< /Type /Bead " + page + " /R [" + r + "]";
    if (next) b += fmt::format(" /N {} 0 R", next);
    return b + " >>";
}

TEST(ArticleThreads, ChainsEndOnRepeatsAndSkipUnusableBeads) {
    TaggedDoc t;
    t.pages = {""};
    t.catalog_extra = "/Threads [20 0 R 30 0 R << >> 5 40 0 R 20 0 R]";
    // Thread 1 loops back to its first bead; its second bead has no /P, its third an /R of
    // five numbers, its fourth a name in /R. Listed twice, it is walked once.
    t.objects[20] = "<< /Type /Thread /F 21 0 R >>";
    t.objects[21] = bead("0 0 100 200", 22);
    t.objects[22] = bead("1 1 2 2", 23, "");
    t.objects[23] = bead("1 1 2 2 3", 24);
    t.objects[24] = bead("1 1 /x 2", 25);
    t.objects[25] = bead("300 400 200 100", 21); // right to left: negative width
    t.objects[30] = "<< /Type /Thread /F 31 0 R >>";
    t.objects[31] = "[1 2 3]"; // not a bead: the thread has none
    t.objects[40] = "<< /Type /Thread /F 41 0 R >>";
    t.objects[41] = bead("10 10 20 20", 0);
    auto doc = t.open();
    ASSERT_TRUE(doc);
    const auto threads = doc->article_threads();
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads[0],
              (std::vector<ArticleBead>{{0, 0, 100, 200, 0}, {300, 400, -100, -300, 0}}));
    EXPECT_EQ(threads[1], (std::vector<ArticleBead>{{10, 10, 10, 10, 0}}));
}

TEST(ArticleThreads, LongChainStopsAtTheBeadLimit) {
    TaggedDoc t;
    t.pages = {""};
    t.catalog_extra = "/Threads [20 0 R]";
    t.objects[20] = "<< /F 100 0 R >>";
    const uint32_t n = kMaxThreadBeads + 500;
    for (uint32_t i = 0; i < n; ++i) t.objects[100 + i] = bead("0 0 10 10", 100 + i + 1);
    auto doc = t.open();
    ASSERT_TRUE(doc);
    const auto threads = doc->article_threads();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0].size(), kMaxThreadBeads);
}

// Eight lines in two columns (x 72 and 320, y 700 to 640); the beads the test threads.
std::vector<std::string> page_order(const std::vector<std::string>& rects) {
    TaggedDoc t;
    const std::string content = kiln_test::two_column_lines();
    t.pages = {content};
    t.catalog_extra = "";
    if (!rects.empty()) {
        t.catalog_extra = "/Threads [20 0 R]";
        t.objects[20] = "<< /F 21 0 R >>";
    }
    for (size_t i = 0; i < rects.size(); ++i)
        t.objects[uint32_t(21 + i)] = bead(rects[i], i + 1 < rects.size() ? uint32_t(22 + i) : 0);
    auto doc = t.open();
    EXPECT_TRUE(doc);
    std::vector<std::string> out;
    if (!doc) return out;
    auto spans = doc->ordered_page_spans(0);
    EXPECT_TRUE(spans);
    if (spans)
        for (const auto& o : *spans) out.push_back(o.span.text);
    return out;
}

TEST(ArticleThreads, DecideTheOrderOnlyWhenTheyAddSomething) {
    const std::string left_top = "60 670 300 720", left_low = "60 630 300 670";
    const std::string right_top = "310 670 560 720", right_low = "310 630 560 670";
    const std::string left = "60 630 300 720", right = "310 630 560 720";
    const std::vector<std::string> by_column = {"L1", "L2", "L3", "L4", "R1", "R2", "R3", "R4"};
    const std::vector<std::string> right_first = {"R1", "R2", "R3", "R4", "L1", "L2", "L3", "L4"};

    // Threaded right column first: the threads decide.
    EXPECT_EQ(page_order({right, left}), right_first);
    // Down the left column, then down the right, both starting at the same height: the
    // top-left-first order would interleave, so the threads decide.
    EXPECT_EQ(page_order({left_top, left_low, right_top, right_low}), by_column);
    // A single bead, or full-width beads stacked in one column and threaded bottom to top,
    // leave the order to the geometry.
    EXPECT_EQ(page_order({right}), page_order({}));
    EXPECT_EQ(page_order({"60 630 560 670", "60 670 560 720"}), page_order({}));
    // Beads covering only the right column (half the text) are ignored.
    EXPECT_EQ(page_order({right_low, right_top}), page_order({}));
}

} // namespace
} // namespace pdf_kiln
