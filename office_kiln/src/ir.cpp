/*
 * Joins block lists, extracts plain text and turns flat, levelled list items into a tree. For the
 * tree, build_nested_list owns the items and nest recurses over index ranges of that one vector,
 * moving each item's content out through list_item_content. A nested range is consumed whole
 * before the walk goes on behind it.
 */
#include "ir.hpp"

#include <iterator>

namespace office_kiln {

void append_elements(Elements& to, Elements& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    from.clear();
}

Elements list_item_content(std::vector<InlineContent> content) {
    Elements out;
    if (content.empty()) return out;
    IrParagraph p;
    p.content = std::move(content);
    out.push_back(make_element(std::move(p)));
    return out;
}

namespace {

// Handles items [begin, end) at level base. Levels 0, 1, 1, 0 with base 0 give two items, the
// first holding a nested list of two. A level 2 directly after level 0 becomes a plain item of the
// list made for level 1, so skipped levels add no empty lists.
IrList nest(std::vector<FlatListItem>& items, size_t begin, size_t end, bool ordered, uint32_t base,
            uint32_t depth) {
    IrList list;
    list.ordered = ordered;
    size_t g = begin;
    while (g < end) {
        const size_t h = g + 1;
        size_t i = h;
        while (i < end && items[i].level > base) ++i;
        IrListItem item;
        // Empties the item it reads, so each index may be passed only once.
        const auto content = [&items](size_t k) {
            Elements out = list_item_content(std::move(items[k].content));
            if (!out.empty()) {
                // Never null: list_item_content makes nothing but a paragraph.
                IrParagraph& p = *out.front().get<IrParagraph>();
                p.right_to_left = items[k].right_to_left;
                // The start side is the right for a right-to-left paragraph.
                (p.right_to_left ? p.indent_right_twips : p.indent_left_twips) =
                    items[k].indent_start_twips;
                p.first_line_indent_twips = items[k].first_line_indent_twips;
                p.alignment = items[k].alignment;
            }
            return out;
        };
        // Past the depth bound deeper items stay siblings instead of nesting further.
        if (items[g].level <= base && i > h && depth < kMaxIrDepth) {
            item.nested = Box<IrList>(nest(items, h, i, ordered, base + 1, depth + 1));
            item.content = content(g);
            list.items.push_back(std::move(item));
            g = i;
        } else {
            item.content = content(g);
            list.items.push_back(std::move(item));
            g = h;
        }
    }
    return list;
}

} // namespace

IrList build_nested_list(std::vector<FlatListItem> items, bool ordered, uint8_t base_level) {
    return nest(items, 0, items.size(), ordered, base_level, 1);
}

// Line breaks and note references add nothing: "a", a break and "b" give "ab".
std::string inline_plain_text(const std::vector<InlineContent>& content) {
    std::string out;
    for (const auto& c : content)
        if (const auto* t = c.text()) out += t->text;
    return out;
}

} // namespace office_kiln
