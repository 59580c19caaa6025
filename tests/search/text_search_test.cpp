#include "search/text_search.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "document/conversion_options.hpp"
#include "layout/span_fixture.hpp"
#include "support/page_fixture.hpp"

namespace {

using kiln_test::make_span;
using namespace pdf_kiln::search;

// Each string shown on its own line, so that each stays a span of its own.
std::string lines(std::initializer_list<const char*> texts) {
    std::string content = "BT /F1 12 Tf 72 700 Td";
    for (const char* t : texts) content += fmt::format(" ({}) Tj 0 -20 Td", t);
    return content + " ET";
}

class TextSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        kiln_test::PageDoc d;
        const uint32_t font = d.add(kiln_test::helvetica());
        const std::string res = fmt::format("<< /Font << /F1 {} 0 R >> >>", font);
        d.page(lines({"abc foo", "bar aaa"}), res);
        d.page("", "");
        d.page(lines({"Foo foo"}), res);
        doc = d.open();
        ASSERT_TRUE(doc);
    }
    std::vector<SearchHit> find(std::string_view query, SearchOptions options = {}) {
        auto hits = search_document(*doc, query, options);
        EXPECT_TRUE(hits) << (hits ? "" : hits.error().message());
        return hits ? *hits : std::vector<SearchHit>{};
    }
    std::unique_ptr<pdf_kiln::PdfDocument> doc;
};

TEST_F(TextSearchTest, MatchesAcrossSpansWithTheirUnionBox) {
    const auto hits = find("foo bar");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].page, 0u);
    EXPECT_EQ(hits[0].text, "foo bar");
    ASSERT_EQ(hits[0].span_boxes.size(), 2u);
    const HitBox& a = hits[0].span_boxes[0];
    const HitBox& b = hits[0].span_boxes[1];
    EXPECT_FLOAT_EQ(hits[0].bbox.x, std::min(a.x, b.x));
    EXPECT_FLOAT_EQ(hits[0].bbox.y, std::min(a.y, b.y));
    EXPECT_FLOAT_EQ(hits[0].bbox.y + hits[0].bbox.height, std::max(a.y + a.height, b.y + b.height));
    // Inside one span: the whole span's box.
    const auto inside = find("bc");
    ASSERT_EQ(inside.size(), 1u);
    ASSERT_EQ(inside[0].span_boxes.size(), 1u);
    EXPECT_EQ(inside[0].bbox, inside[0].span_boxes[0]);
}

TEST_F(TextSearchTest, RegularExpressionCaseAndOverlap) {
    EXPECT_EQ(find("a.c").size(), 1u);
    EXPECT_EQ(find("aa").size(), 1u); // "aaa" holds one non-overlapping hit
    const auto foo = find("Foo");
    ASSERT_EQ(foo.size(), 1u);
    EXPECT_EQ(foo[0].page, 2u);
    SearchOptions folded;
    folded.case_insensitive = true;
    EXPECT_EQ(find("foo", folded).size(), 3u);
    SearchOptions literal;
    literal.literal = true;
    EXPECT_TRUE(find("a.c", literal).empty());
    SearchOptions word;
    word.whole_word = true;
    EXPECT_EQ(find("fo", word).size(), 0u);
    SearchOptions capped;
    capped.max_hits = 2;
    EXPECT_EQ(find("o", capped).size(), 2u);
    SearchOptions range;
    range.has_page_range = true;
    range.first_page = 1;
    range.last_page = 99;
    EXPECT_EQ(find("foo", range).size(), 1u);
    range.first_page = 5;
    EXPECT_TRUE(find("foo", range).empty());
}

TEST_F(TextSearchTest, EmptyQueryAndInvalidPattern) {
    // Every character boundary of every page; the empty page gives one hit with a zero box.
    const auto all = find("");
    const size_t first_page = std::string("abc foo bar aaa").size() + 1;
    const size_t third_page = std::string("Foo foo").size() + 1;
    ASSERT_EQ(all.size(), first_page + 1 + third_page);
    EXPECT_EQ(all[first_page].page, 1u);
    EXPECT_EQ(all[first_page].bbox, HitBox{});

    auto bad = search_document(*doc, "(unclosed", {});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("Invalid PDF: Invalid regex pattern: "))
        << bad.error().message();
}

// Words placed one by one with Tm on one baseline read and search as separate words.
TEST(TextSearchPages, WordsPlacedByTextMatrix) {
    kiln_test::PageDoc d;
    const uint32_t font = d.add(kiln_test::helvetica());
    d.page("BT /F1 12 Tf 1 0 0 1 72 700 Tm (Total) Tj 1 0 0 1 150 700 Tm (amount) Tj "
           "1 0 0 1 250 700 Tm (due) Tj ET",
           fmt::format("<< /Font << /F1 {} 0 R >> >>", font));
    const auto doc = d.open();
    ASSERT_TRUE(doc);
    const auto text = doc->page_plain_text(0, pdf_kiln::ConversionOptions{});
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, "Total amount due");
    const auto hits = search_document(*doc, "amount due", {});
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0].text, "amount due");
}

TEST(JoinSpanTextsTest, OneSpaceBetweenSpans) {
    const std::vector<pdf_kiln::extractors::TextSpan> spans{
        make_span("foo ", 0, 0, 10), make_span("bar", 20, 0, 10), make_span("", 40, 0, 10),
        make_span("baz", 60, 0, 10)};
    const JoinedPageText j = join_span_texts(spans);
    EXPECT_EQ(j.text, "foo bar  baz");
    EXPECT_EQ(j.ranges[1], (std::pair<size_t, size_t>{4, 7}));
    EXPECT_EQ(j.ranges[3], (std::pair<size_t, size_t>{9, 12}));
}

} // namespace
