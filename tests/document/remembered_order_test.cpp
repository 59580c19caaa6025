// The reading order table detection gives a page, remembered only for the very same spans of
// that page with nothing else deciding.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "pipeline/ordered_span.hpp"
#include "pipeline/reading_order/structure_tree.hpp"
#include "pipeline/reading_order/xycut.hpp"
#include "pipeline/text_pipeline.hpp"
#include "structure/tagged_fixture.hpp"

namespace pdf_kiln {
namespace {

using kiln_test::TaggedDoc;

// Eight lines in two columns (x 72 and 320, y 700 to 640), and on a second page two more.
TaggedDoc two_columns() {
    TaggedDoc t;
    const std::string content = kiln_test::two_column_lines();
    t.pages = {content, "BT /F1 12 Tf 72 700 Td (Second) Tj ET\nBT /F1 12 Tf 72 680 Td (page) "
                        "Tj ET\n"};
    t.catalog_extra = "";
    return t;
}

std::vector<std::string> texts(const std::vector<pipeline::OrderedSpan>& ordered) {
    std::vector<std::string> out;
    for (const auto& o : ordered) out.push_back(o.span.text);
    return out;
}

TEST(RememberedPageOrder, OnlyForTheSamePageAndTheSameSpans) {
    auto doc = two_columns().open();
    ASSERT_TRUE(doc);
    auto spans = doc->extract_spans_cached(0);
    ASSERT_TRUE(spans);
    // Nothing ordered yet.
    EXPECT_FALSE(doc->remembered_page_order(0, *spans));

    const auto ordered = doc->ordered_page_spans(0);
    ASSERT_TRUE(ordered);
    const auto remembered = doc->remembered_page_order(0, *spans);
    ASSERT_TRUE(remembered);
    EXPECT_EQ(texts(*remembered), texts(*ordered));
    ASSERT_EQ(remembered->size(), ordered->size());
    for (size_t i = 0; i < ordered->size(); ++i) {
        EXPECT_EQ((*remembered)[i].order, (*ordered)[i].order) << i;
        EXPECT_EQ((*remembered)[i].span, (*ordered)[i].span) << i;
    }

    struct Case {
        const char* name;
        uint64_t page;
        std::vector<extractors::TextSpan> spans;
    };
    std::vector<extractors::TextSpan> moved = *spans, fewer = *spans, renamed = *spans;
    moved[0].x += 0.5f;
    fewer.pop_back();
    renamed[1].text = "L2x";
    const std::vector<Case> cases = {
        {"another page", 1, *spans},    {"a span moved", 0, moved}, {"a span left out", 0, fewer},
        {"a text changed", 0, renamed}, {"no spans", 0, {}},
    };
    for (const Case& c : cases) EXPECT_FALSE(doc->remembered_page_order(c.page, c.spans)) << c.name;

    // Ordering the next page replaces what was kept.
    ASSERT_TRUE(doc->ordered_page_spans(1));
    EXPECT_FALSE(doc->remembered_page_order(0, *spans));
}

TEST(RememberedPageOrder, ArticleThreadsKeepTheirOrderToThemselves) {
    // The threads put the right column first when table detection orders the page; the
    // Markdown conversion reads no threads, so its order is the one without them.
    TaggedDoc threaded = two_columns();
    threaded.catalog_extra = "/Threads [20 0 R]";
    threaded.objects[20] = "<< /F 21 0 R >>";
    threaded.objects[21] = "<< /Type /Bead /P 3 0 R /R [310 630 560 720] /N 22 0 R >>";
    threaded.objects[22] = "<< /Type /Bead /P 3 0 R /R [60 630 300 720] >>";
    auto with = threaded.open();
    auto without = two_columns().open();
    ASSERT_TRUE(with && without);
    const auto ordered = with->ordered_page_spans(0);
    ASSERT_TRUE(ordered);
    ASSERT_FALSE(ordered->empty());
    EXPECT_EQ(ordered->front().span.text, "R1");
    auto spans = with->extract_spans_cached(0);
    ASSERT_TRUE(spans);
    EXPECT_FALSE(with->remembered_page_order(0, *spans));

    const auto a = with->to_markdown(0, ConversionOptions{});
    const auto b = without->to_markdown(0, ConversionOptions{});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_LT(a->find("L1"), a->find("R1"));
}

TEST(RememberedPageOrder, MarkdownIsTheSameWhicheverOrderPagesAreConverted) {
    // Converted in turn, each page reads the order its table detection just gave; converted
    // in reverse, after the other page's detection, and once more after it, likewise. The
    // Markdown is the same every way.
    auto first = two_columns().open();
    auto second = two_columns().open();
    ASSERT_TRUE(first && second);
    const auto a0 = first->to_markdown(0, ConversionOptions{});
    const auto a1 = first->to_markdown(1, ConversionOptions{});
    const auto b1 = second->to_markdown(1, ConversionOptions{});
    const auto b0 = second->to_markdown(0, ConversionOptions{});
    ASSERT_TRUE(second->ordered_page_spans(1));
    const auto c0 = second->to_markdown(0, ConversionOptions{});
    ASSERT_TRUE(a0 && a1 && b0 && b1 && c0);
    EXPECT_EQ(*a0, *b0);
    EXPECT_EQ(*a0, *c0);
    EXPECT_EQ(*a1, *b1);
    EXPECT_NE(a0->find("L1"), std::string::npos);
}

// The order the text pipeline gives the page's spans with the cut table detection reads by.
std::vector<pipeline::OrderedSpan> pipeline_order(const PdfDocument& doc, uint32_t page) {
    auto spans = doc.extract_spans_cached(page);
    if (!spans) return {};
    pipeline::reading_order::XYCutStrategy xycut(5, 0.3f, 15.0f, true);
    xycut.careful_columns = false;
    const pipeline::TextPipeline text_pipeline(
        std::make_unique<pipeline::reading_order::StructureTreeStrategy>(xycut));
    auto ordered = text_pipeline.process(std::move(*spans), doc.reading_order_context(page));
    return ordered ? std::move(*ordered) : std::vector<pipeline::OrderedSpan>{};
}

// Pages of words in columns, rows, runs across columns and overlaps, generated; a tagged
// page's structure order and an untagged page are both read as the text pipeline reads them,
// whether the cut reads the spans where they are cached or as they are laid out.
TEST(TableWordOrder, CutInPlaceIsTheTextPipelinesOrder) {
    static constexpr const char* kWords[] = {"Name", "1.5", "value", "x",  "total:",          "--",
                                             "A",    "(b)", "12",    "ok", "long run of text"};
    size_t compared = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        const auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
        std::string content;
        const int columns = 1 + pick(4), lines = 2 + pick(12);
        for (int i = 0; i < lines * columns; ++i) {
            const int x = 60 + (i % columns) * (40 + pick(140)) + pick(6);
            const int y = 720 - (i / columns) * (10 + pick(16)) + pick(3);
            content += fmt::format("BT /F1 {} Tf {} {} Td ({}) Tj ET\n", 8 + pick(8), x, y,
                                   kWords[pick(11)]);
        }
        for (const bool tagged : {false, true}) {
            TaggedDoc t;
            t.pages = {tagged ? "/P << /MCID 0 >> BDC " + content + "EMC\n" : content};
            if (tagged) {
                t.objects[9] = "<< /Type /StructTreeRoot /K [10 0 R] /ParentTree 11 0 R >>";
                t.objects[10] = "<< /Type /StructElem /S /P /P 9 0 R /Pg 3 0 R /K 0 >>";
                t.objects[11] = "<< /Nums [0 [10 0 R]] >>";
            } else {
                t.catalog_extra = "";
            }
            for (const bool warm : {false, true}) {
                auto doc = t.open();
                ASSERT_TRUE(doc);
                // Warm: the spans are in the page cache before the order is asked for.
                if (warm) {
                    ASSERT_TRUE(doc->extract_spans_cached(0));
                }
                const auto ordered = doc->ordered_page_spans(0);
                ASSERT_TRUE(ordered);
                const auto expected = pipeline_order(*doc, 0);
                ASSERT_EQ(ordered->size(), expected.size()) << seed;
                for (size_t i = 0; i < expected.size(); ++i) {
                    const pipeline::OrderedSpan& a = (*ordered)[i];
                    const pipeline::OrderedSpan& b = expected[i];
                    EXPECT_EQ(a.span, b.span) << seed << " " << i;
                    EXPECT_EQ(a.order, b.order) << seed << " " << i;
                    EXPECT_EQ(a.block_id, b.block_id) << seed << " " << i;
                    EXPECT_EQ(a.source, b.source) << seed << " " << i;
                    EXPECT_EQ(a.confidence, b.confidence) << seed << " " << i;
                }
                compared += expected.size();
            }
        }
    }
    EXPECT_GT(compared, 1000u);
}

} // namespace
} // namespace pdf_kiln
