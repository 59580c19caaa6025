/*
 * Recurses through the structure tree: walk() gets an element's context from derive(), appends
 * entries for the marked content the element holds directly, and descends into its child elements
 * with that context. Each level works on its own copy of the context, so what one element sets
 * does not leak to its siblings. The block counter is shared by reference and only counts up,
 * which gives each block-taking element a new number. Entries keep the order in which kids are
 * met, so a change here must not defer or reorder the appends.
 */
#include "structure/traversal.hpp"

#include <set>

#include "log.hpp"

namespace pdf_kiln::structure {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::structure::traversal";

using K = StructType::Kind;

bool in(K k, std::initializer_list<K> set) {
    for (const K s : set)
        if (s == k) return true;
    return false;
}

bool is_table_type(K k) {
    return in(k, {K::Table, K::TR, K::TH, K::TD, K::THead, K::TBody, K::TFoot});
}

// Types left out, such as Table, THead or Figure, stay in their parent's block: marked content
// held directly by a Figure inside a P groups with that P.
bool takes_new_block(K k) {
    return in(k, {K::Part, K::Art, K::Sect, K::Div,       K::P,        K::H,   K::H1,    K::H2,
                  K::H3,   K::H4,  K::H5,   K::H6,        K::LI,       K::Lbl, K::LBody, K::TR,
                  K::TH,   K::TD,  K::Note, K::Reference, K::BibEntry, K::Code});
}

InheritedContext derive(const StructElement& e, const InheritedContext& parent, uint32_t& counter) {
    InheritedContext c = parent;
    const K k = e.struct_type.kind();
    if (k == K::H) {
        c.is_heading = true;
        // An H nested in another heading takes over its level: inside an H3 it is 3, elsewhere 1.
        c.heading_level = parent.is_heading ? parent.heading_level : 1;
    } else if (k >= K::H1 && k <= K::H6) {
        c.is_heading = true;
        // Relies on H1 to H6 being consecutive in the enum: H3 gives 1 + 2 = 3.
        c.heading_level = uint8_t(1 + (int(k) - int(K::H1)));
    }
    // An LI inside an outer LBody keeps part 2 until its own Lbl or LBody sets a new one; only an
    // LI outside any list part starts at 0.
    if (k == K::LI)
        c.list_part = parent.list_part == kNoListPart ? 0 : parent.list_part;
    else if (k == K::Lbl)
        c.list_part = 1;
    else if (k == K::LBody)
        c.list_part = 2;
    if (takes_new_block(k)) c.block = ++counter;
    // Must follow the block assignment: all three kinds take a new block, so the section is this
    // element's own number.
    if (in(k, {K::Part, K::Art, K::Sect})) c.section = c.block;
    c.in_table = parent.in_table || is_table_type(k);
    c.in_code = parent.in_code || k == K::Code;
    return c;
}

// The pages a subtree refers to, each once.
void collect_pages(const StructElement& e, std::set<uint32_t>& pages, uint32_t depth) {
    // Counts depth on the same scale as walk(), so pages mentioned only beyond the limit get no
    // marker.
    if (depth >= kMaxStructDepth) return;
    if (e.page) pages.insert(*e.page);
    for (const StructKid& kid : e.kids) {
        if (const auto* mc = std::get_if<MarkedContentKid>(&kid))
            pages.insert(mc->page);
        else if (const auto& child = std::get<std::unique_ptr<StructElement>>(kid))
            collect_pages(*child, pages, depth + 1);
    }
}

void walk(const StructElement& e, const InheritedContext& inherited, uint32_t& counter,
          PageOrderMap& map, uint32_t depth) {
    if (depth >= kMaxStructDepth) {
        log::warn(kTarget, "Structure tree nested deeper than {} levels; skipping the rest",
                  kMaxStructDepth);
        return;
    }
    const InheritedContext c = derive(e, inherited, counter);
    const bool block_level = is_block_level(e.struct_type);
    for (const StructKid& kid : e.kids) {
        if (const auto* mc = std::get_if<MarkedContentKid>(&kid)) {
            StructOrderEntry entry;
            entry.struct_type = e.struct_type;
            entry.mcid = mc->mcid;
            entry.page = mc->page;
            entry.block = c.block;
            entry.section = c.section;
            entry.is_heading = c.is_heading;
            entry.heading_level = c.heading_level;
            entry.is_block_level = block_level;
            entry.in_table = c.in_table;
            entry.in_code = c.in_code;
            entry.list_part = c.list_part;
            entry.scope = mc->scope;
            // Filed by the content's own page: an element running over a page break has entries in
            // two lists under one block number.
            map[mc->page].push_back(std::move(entry));
            continue;
        }
        const auto& child = std::get<std::unique_ptr<StructElement>>(kid);
        if (!child) continue;
        if (e.struct_type.kind() == K::WB) {
            std::set<uint32_t> pages;
            collect_pages(*child, pages, depth + 1);
            // The markers go in before the child is walked, so they stand ahead of its entries. A
            // child touching pages 4 and 5 puts one marker in each list.
            for (const uint32_t page : pages) {
                StructOrderEntry marker;
                marker.struct_type = e.struct_type;
                marker.page = page;
                marker.block = c.block;
                marker.section = c.section;
                marker.list_part = c.list_part;
                marker.in_table = c.in_table;
                marker.in_code = c.in_code;
                map[page].push_back(std::move(marker));
            }
        }
        walk(*child, c, counter, map, depth + 1);
    }
}

} // namespace

// Judges the type alone, nothing inherited. The list differs from takes_new_block(): Table and
// Figure are block level without taking a block, LI and TD the reverse.
bool is_block_level(const StructType& type) {
    const K k = type.kind();
    return in(k, {K::Document, K::Part, K::Art, K::Sect, K::Div, K::P, K::H, K::H1, K::H2, K::H3,
                  K::H4, K::H5, K::H6, K::Table, K::Figure, K::Formula});
}

void traverse_structure_tree(const StructElement& element, const InheritedContext& inherited,
                             uint32_t& block_counter, PageOrderMap& page_map) {
    walk(element, inherited, block_counter, page_map, 0);
}

PageOrderMap traverse_whole_tree(const StructTree& tree) {
    PageOrderMap map;
    // The first block taken is 1, which leaves 0 for content outside any block-taking element.
    uint32_t counter = 0;
    for (const auto& root : tree.root_elements)
        if (root) traverse_structure_tree(*root, InheritedContext{}, counter, map);
    return map;
}

} // namespace pdf_kiln::structure
