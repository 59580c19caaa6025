// Tables stated by a structure tree: rows and cells from TR/TH/TD (also inside THead, TBody and
// TFoot), cell texts from the page's spans by marked-content id with the blank rules between
// pieces, the per-page listing of tables that run over several pages, and the table box.
#include "pipeline/span_fixture.hpp"
#include "structure/structure_tables.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pdf_kiln::structure {
namespace {

using extractors::TextSpan;
using Kind = StructType::Kind;

template <class... K> std::vector<StructKid> kid_list(K&&... k) {
    std::vector<StructKid> out;
    (out.push_back(std::forward<K>(k)), ...);
    return out;
}

std::unique_ptr<StructElement> element(Kind kind, std::vector<StructKid> children = {}) {
    auto e = std::make_unique<StructElement>();
    e->struct_type = StructType(kind);
    e->kids = std::move(children);
    return e;
}

StructKid mc(uint32_t mcid, uint32_t page = 0) {
    return MarkedContentKid{mcid, page, {}};
}

StructKid kid(std::unique_ptr<StructElement> e) {
    return StructKid(std::move(e));
}

// A cell holding the given marked-content ids.
StructKid cell(Kind kind, std::vector<uint32_t> ids, uint32_t page = 0) {
    std::vector<StructKid> children;
    for (const uint32_t id : ids) children.push_back(mc(id, page));
    return kid(element(kind, std::move(children)));
}

template <class... K> StructKid row(K&&... cells) {
    return kid(element(Kind::TR, kid_list(std::forward<K>(cells)...)));
}

TextSpan span(std::string text, uint32_t mcid, float x, float y, float width = 30,
              float size = 12) {
    TextSpan s = kiln_test::span_at(std::move(text), x, y, width, size);
    s.mcid = mcid;
    return s;
}

std::vector<std::vector<std::string>> texts(const ExtractedTable& t) {
    std::vector<std::vector<std::string>> out;
    for (const TableRow& r : t.rows) {
        auto& o = out.emplace_back();
        for (const TableCell& c : r.cells) o.push_back(c.text);
    }
    return out;
}

TEST(StructureTables, SectionsRowsAndCells) {
    std::vector<StructKid> head_rows;
    head_rows.push_back(row(cell(Kind::TH, {0}), cell(Kind::TH, {1})));
    head_rows.push_back(row(cell(Kind::TD, {2}), cell(Kind::TH, {3})));
    std::vector<StructKid> body_rows;
    body_rows.push_back(row(cell(Kind::TD, {4}), cell(Kind::TD, {5}), cell(Kind::TD, {6}),
                            kid(element(Kind::Span, kid_list(mc(7))))));
    std::vector<StructKid> kids;
    kids.push_back(kid(element(Kind::THead, std::move(head_rows))));
    kids.push_back(kid(element(Kind::TBody, std::move(body_rows))));
    kids.push_back(mc(8)); // content directly in the table is no row
    const auto table = element(Kind::Table, std::move(kids));

    std::vector<TextSpan> spans;
    const char* words[] = {"Name", "Qty", "unit", "each", "Pen", "2", "1.50", "x", "y"};
    for (uint32_t i = 0; i < 9; ++i) spans.push_back(span(words[i], i, 50.0f * float(i), 700));
    const ExtractedTable t = build_structure_table(*table, spans);

    EXPECT_TRUE(t.has_header);
    EXPECT_EQ(texts(t), (std::vector<std::vector<std::string>>{
                            {"Name", "Qty"}, {"unit", "each"}, {"Pen", "2", "1.50"}}));
    EXPECT_EQ(t.column_count, 2u);
    EXPECT_TRUE(t.rows[0].is_header && t.rows[1].is_header && !t.rows[2].is_header);
    // TH and TD decide the cell flag, whatever the row's section.
    EXPECT_TRUE(t.rows[0].cells[0].is_header);
    EXPECT_FALSE(t.rows[1].cells[0].is_header);
    EXPECT_TRUE(t.rows[1].cells[1].is_header);
    EXPECT_FALSE(t.bbox);
    EXPECT_EQ(t.rows[2].cells[2].mcids, (std::vector<uint32_t>{6}));
    EXPECT_FALSE(t.rows[2].cells[2].bbox);
}

TEST(StructureTables, ColumnCountFromTheFirstRowWithCells) {
    std::vector<StructKid> kids;
    kids.push_back(row());
    kids.push_back(
        row(cell(Kind::TD, {0}), cell(Kind::TD, {1}), cell(Kind::TD, {2}), cell(Kind::TD, {3})));
    const ExtractedTable t = build_structure_table(*element(Kind::Table, std::move(kids)), {});
    EXPECT_EQ(t.column_count, 4u);
    EXPECT_FALSE(t.has_header);
    // Cells without spans keep their ids and have empty text.
    EXPECT_EQ(t.rows[1].cells[3].mcids, (std::vector<uint32_t>{3}));
    EXPECT_EQ(t.rows[1].cells[3].text, "");

    std::vector<StructKid> empty_rows;
    empty_rows.push_back(row());
    const ExtractedTable e =
        build_structure_table(*element(Kind::Table, std::move(empty_rows)), {});
    EXPECT_EQ(e.column_count, 0u);
    EXPECT_EQ(e.rows.size(), 1u);
}

TEST(StructureTables, BlanksBetweenPiecesOfACell) {
    struct Case {
        const char* name;
        std::vector<TextSpan> spans;
        const char* text;
    };
    const std::vector<Case> cases{
        {"gap of 1 pt at size 12 joins",
         {span("Tot", 0, 10, 700, 30), span("al", 1, 41, 700)},
         "Total"},
        {"gap of 2 pt gets a blank",
         {span("Tot", 0, 10, 700, 30), span("al", 1, 42, 700)},
         "Tot al"},
        {"another line gets a blank",
         {span("Tot", 0, 10, 700, 30), span("al", 1, 41, 680)},
         "Tot al"},
        {"CJK pieces join", {span("東京", 0, 10, 700, 30), span("大阪", 1, 100, 700)}, "東京大阪"},
        {"CJK before a full-width sign joins",
         {span("東京", 0, 10, 700, 30), span("＝1", 1, 100, 700)},
         "東京＝1"},
        {"CJK before an ASCII sign gets a blank",
         {span("東京", 0, 10, 700, 30), span("=1", 1, 100, 700)},
         "東京 =1"},
        {"a sign before CJK joins", {span("±", 0, 10, 700, 30), span("東", 1, 100, 700)}, "±東"},
        {"a sign before a digit gets a blank",
         {span("±", 0, 10, 700, 30), span("5", 1, 100, 700)},
         "± 5"},
        {"ids in the cell's order, not the page's",
         {span("second", 1, 10, 680), span("first", 0, 10, 700)},
         "first second"},
        {"outer white space is trimmed", {span(" padded ", 0, 10, 700)}, "padded"},
    };
    for (const Case& c : cases) {
        std::vector<StructKid> kids;
        kids.push_back(row(cell(Kind::TD, {0, 1})));
        const ExtractedTable t =
            build_structure_table(*element(Kind::Table, std::move(kids)), c.spans);
        ASSERT_EQ(t.rows.size(), 1u) << c.name;
        EXPECT_EQ(t.rows[0].cells[0].text, c.text) << c.name;
    }

    // Every piece becomes a span of the cell; one after an inserted blank starts with it.
    std::vector<StructKid> kids;
    kids.push_back(row(cell(Kind::TD, {0, 1})));
    TextSpan bold = span("al", 1, 42, 700);
    bold.font_weight = 700;
    const ExtractedTable t =
        build_structure_table(*element(Kind::Table, std::move(kids)),
                              std::vector<TextSpan>{span("Tot", 0, 10, 700, 30), bold});
    const auto& s = t.rows[0].cells[0].spans;
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].text, "Tot");
    EXPECT_EQ(s[1].text, " al");
    EXPECT_EQ(s[1].font_weight, 700);
    EXPECT_EQ(s[1].mcid, 1u);
}

TEST(StructureTables, TablesListedOnEveryPageTheyReachAndShared) {
    auto tree = std::make_shared<StructTree>();
    // A table on pages 3 and 4, and a table nested in a cell of another table on page 0.
    std::vector<StructKid> kids;
    kids.push_back(row(cell(Kind::TD, {0}, 3)));
    kids.push_back(row(cell(Kind::TD, {0}, 4)));
    auto split = element(Kind::Table, std::move(kids));
    std::vector<StructKid> inner_rows;
    inner_rows.push_back(row(cell(Kind::TD, {5})));
    std::vector<StructKid> inner_cell;
    inner_cell.push_back(kid(element(Kind::Table, std::move(inner_rows))));
    std::vector<StructKid> outer_rows;
    outer_rows.push_back(row(kid(element(Kind::TD, std::move(inner_cell)))));
    auto outer = element(Kind::Table, std::move(outer_rows));
    std::vector<StructKid> sect;
    sect.push_back(kid(std::move(outer)));
    sect.push_back(kid(std::move(split)));
    tree->root_elements.push_back(element(Kind::Document, std::move(sect)));

    const std::shared_ptr<const StructTree> shared = tree;
    const TablesByPage map = collect_tables_by_page(*shared);
    ASSERT_EQ(map.pages.size(), 3u);
    ASSERT_EQ(map.pages.at(0).size(), 1u); // the nested table is not listed by itself
    ASSERT_EQ(map.pages.at(3).size(), 1u);
    ASSERT_EQ(map.pages.at(4).size(), 1u);
    // Both pages refer to the one element of the tree.
    EXPECT_EQ(map.pages.at(3)[0], map.pages.at(4)[0]);
    EXPECT_EQ(element_pages(*map.pages.at(3)[0]), (std::set<uint32_t>{3, 4}));

    // Through the tree's own map: the same element, which keeps the tree alive.
    const auto on3 = page_table_elements(shared, 3), on4 = page_table_elements(shared, 4);
    ASSERT_EQ(on3.size(), 1u);
    ASSERT_EQ(on4.size(), 1u);
    EXPECT_EQ(on3[0].get(), on4[0].get());
    EXPECT_EQ(on3[0].get(), map.pages.at(3)[0]);
    EXPECT_TRUE(page_table_elements(shared, 1).empty());
    const std::weak_ptr<const StructTree> watch = shared;
    {
        const auto keep = on3[0];
        tree.reset();
        EXPECT_FALSE(watch.expired());
    }

    // Without a page every id is matched against the spans given; with one, only the kids the
    // tree places on that page fill cells, and rows wholly on other pages are left out.
    const std::vector<TextSpan> here{span("here", 0, 10, 700)};
    EXPECT_EQ(texts(build_structure_table(*map.pages.at(3)[0], here)),
              (std::vector<std::vector<std::string>>{{"here"}, {"here"}}));
    const ExtractedTable page3 = build_structure_table(*map.pages.at(3)[0], here, 3);
    EXPECT_EQ(texts(page3), (std::vector<std::vector<std::string>>{{"here"}}));
    const ExtractedTable page4 = build_structure_table(*map.pages.at(4)[0], here, 4);
    EXPECT_EQ(texts(page4), (std::vector<std::vector<std::string>>{{"here"}}));
    EXPECT_EQ(page4.rows[0].cells[0].mcids, (std::vector<uint32_t>{0}));
    // A row without any content is kept on every page.
    std::vector<StructKid> with_empty;
    with_empty.push_back(row(cell(Kind::TD, {0}, 3)));
    with_empty.push_back(row(kid(element(Kind::TD))));
    EXPECT_EQ(
        build_structure_table(*element(Kind::Table, std::move(with_empty)), here, 4).rows.size(),
        1u);
    // The nested table's text belongs to the cell that holds it.
    const ExtractedTable page0 = build_structure_table(
        *map.pages.at(0)[0], std::vector<TextSpan>{span("inner", 5, 10, 700)});
    EXPECT_EQ(texts(page0), (std::vector<std::vector<std::string>>{{"inner"}}));
}

TEST(StructureTables, TableBoxFromTheSpansOfItsIds) {
    std::vector<StructKid> kids;
    kids.push_back(row(cell(Kind::TD, {0}), cell(Kind::TD, {1})));
    const auto table = element(Kind::Table, std::move(kids));
    const std::vector<TextSpan> spans{span("a", 0, 10, 700, 20), span("b", 1, 100, 680, 30),
                                      span("other", 9, 0, 0, 500)};
    const ExtractedTable t = build_structure_table(*table, spans);
    EXPECT_EQ(structure_table_box(t, spans), (TableRect{10, 680, 120, 32}));
    // No span carries the ids: no box.
    EXPECT_FALSE(structure_table_box(t, std::vector<TextSpan>{span("other", 9, 0, 0)}));
    EXPECT_FALSE(structure_table_box(t, {}));
}

} // namespace
} // namespace pdf_kiln::structure
