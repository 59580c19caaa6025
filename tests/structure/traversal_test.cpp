// The structure walk: inherited headings, lists, blocks, sections, table and code flags, and
// the word-break markers of WB elements.
#include <gtest/gtest.h>

#include "structure/traversal.hpp"
#include "support/lane_stack.hpp"

namespace pdf_kiln::structure {
namespace {

using K = StructType::Kind;

std::unique_ptr<StructElement> el(K kind, std::vector<StructKid> kids = {},
                                  std::optional<uint32_t> page = std::nullopt) {
    auto e = std::make_unique<StructElement>();
    e->struct_type = StructType(kind);
    e->kids = std::move(kids);
    e->page = page;
    return e;
}

StructKid mc(uint32_t mcid, uint32_t page = 0) {
    return MarkedContentKid{mcid, page, {}};
}

template <class... T> std::vector<StructKid> kids(T&&... k) {
    std::vector<StructKid> v;
    (v.push_back(std::forward<T>(k)), ...);
    return v;
}

PageOrderMap walk(std::unique_ptr<StructElement> root) {
    StructTree tree;
    tree.root_elements.push_back(std::move(root));
    return traverse_whole_tree(tree);
}

const StructOrderEntry& entry(const PageOrderMap& m, uint32_t mcid, uint32_t page = 0) {
    for (const StructOrderEntry& e : m.at(page))
        if (e.mcid == mcid) return e;
    throw std::runtime_error("no entry");
}

TEST(StructureTraversal, InheritedContext) {
    // Sect[ H3[0], L[ LI[ P[1], P[2] ] ], P[ Span[3] ], H2[ H[4] ], Table[ TR[ TD[ Code[5] ] ] ] ]
    const PageOrderMap m = walk(
        el(K::Sect,
           kids(el(K::H3, kids(mc(0))),
                el(K::L, kids(el(K::LI, kids(el(K::P, kids(mc(1))), el(K::P, kids(mc(2))))))),
                el(K::P, kids(el(K::Span, kids(mc(3))))), el(K::H2, kids(el(K::H, kids(mc(4))))),
                el(K::Table, kids(el(K::TR, kids(el(K::TD, kids(el(K::Code, kids(mc(5))))))))))));
    const StructOrderEntry &h3 = entry(m, 0), &p1 = entry(m, 1), &p2 = entry(m, 2),
                           &span = entry(m, 3), &h = entry(m, 4), &code = entry(m, 5);
    const uint32_t sect_block = 1;
    EXPECT_TRUE(h3.is_heading);
    EXPECT_EQ(h3.heading_level, 3);
    EXPECT_EQ(h3.section, sect_block);
    EXPECT_TRUE(h3.is_block_level);

    EXPECT_EQ(p1.list_part, 0);
    EXPECT_NE(p1.block, p2.block); // each P of the item takes its own block
    EXPECT_FALSE(p1.is_heading);

    EXPECT_EQ(span.struct_type.kind(), K::Span);
    EXPECT_FALSE(span.is_block_level);
    EXPECT_EQ(span.list_part, kNoListPart);

    EXPECT_TRUE(h.is_heading);
    EXPECT_EQ(h.heading_level, 2); // an H under an H2 keeps the level

    EXPECT_TRUE(code.in_table);
    EXPECT_TRUE(code.in_code);
    EXPECT_FALSE(span.in_table);
    EXPECT_EQ(code.section, sect_block);

    // Blocks are numbered in walk order and never repeat.
    EXPECT_LT(h3.block, p1.block);
    EXPECT_LT(p2.block, span.block);
    EXPECT_LT(h.block, code.block);
}

TEST(StructureTraversal, SpanKeepsItsParagraphBlock) {
    const PageOrderMap m =
        walk(el(K::P, kids(mc(0), el(K::Span, kids(mc(1))), el(K::Link, kids(mc(2))))));
    EXPECT_EQ(entry(m, 0).block, entry(m, 1).block);
    EXPECT_EQ(entry(m, 0).block, entry(m, 2).block);
}

TEST(StructureTraversal, WordBreakMarkersPerPageOfTheKid) {
    // WB[ P[0 on page 0, 1 on page 2] ] then P[2]: markers on pages 0 and 2, before the kid.
    const PageOrderMap m = walk(el(
        K::Div, kids(el(K::WB, kids(el(K::P, kids(mc(0, 0), mc(1, 2))))), el(K::P, kids(mc(2))))));
    ASSERT_EQ(m.at(0).size(), 3u);
    EXPECT_FALSE(m.at(0)[0].mcid);
    EXPECT_EQ(m.at(0)[0].struct_type.kind(), K::WB);
    EXPECT_FALSE(m.at(0)[0].scope);
    EXPECT_EQ(m.at(0)[1].mcid, 0u);
    EXPECT_EQ(m.at(0)[2].mcid, 2u);
    ASSERT_EQ(m.at(2).size(), 2u);
    EXPECT_FALSE(m.at(2)[0].mcid);
    EXPECT_EQ(m.at(2)[1].mcid, 1u);
}

TEST(StructureTraversal, DeepTreeOnALaneSizedStack) {
    // Built by hand past the parser's limit: the walk stops at the limit instead of recursing.
    std::unique_ptr<StructElement> root = el(K::P, kids(mc(0)));
    for (int i = 0; i < 20000; ++i) {
        std::vector<StructKid> k;
        k.push_back(std::move(root));
        root = el(K::Div, std::move(k));
    }
    kiln_test::on_lane_sized_stack([&] {
        StructTree tree;
        tree.root_elements.push_back(std::move(root));
        const PageOrderMap m = traverse_whole_tree(tree);
        EXPECT_TRUE(m.empty()); // the marked content lies below the limit
        // Tear the chain down iteratively: a recursive destructor would overflow here.
        std::unique_ptr<StructElement> e = std::move(tree.root_elements[0]);
        while (e && !e->kids.empty()) {
            auto* next = std::get_if<std::unique_ptr<StructElement>>(&e->kids[0]);
            std::unique_ptr<StructElement> n = next ? std::move(*next) : nullptr;
            e = std::move(n);
        }
    });
}

} // namespace
} // namespace pdf_kiln::structure
