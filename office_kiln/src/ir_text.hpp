// Plain text of IR content as the office writers put it into cells, slides and titles.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_properties.hpp"
#include "ir.hpp"

namespace office_kiln {

// The text of every text run, and one line feed for every line break; note references give
// nothing. Not trimmed.
std::string inline_text_with_breaks(const std::vector<InlineContent>& content);

// Each element's text joined with one space: a paragraph gives its inline text, every other
// element the empty text (which still takes its place between the spaces).
std::string elements_plain_text(const Elements& elements);

// Calls `visit(item)` for every item of `list` in reading order: an item, then the lists its
// content holds, then its nested list. Walks with a stack of its own, so the depth of the nesting
// costs no calls.
template <class Visit> void for_each_list_item(const IrList& list, Visit&& visit) {
    std::vector<std::pair<const IrList*, size_t>> stack{{&list, 0}}; // a list, its next item
    while (!stack.empty()) {
        const IrList* l = stack.back().first;
        const size_t i = stack.back().second++;
        if (i >= l->items.size()) {
            stack.pop_back();
            continue;
        }
        const IrListItem& item = l->items[i];
        visit(item);
        if (item.nested) stack.push_back({&*item.nested, 0});
        for (auto it = item.content.rbegin(); it != item.content.rend(); ++it)
            if (const auto* inner = it->get<IrList>()) stack.push_back({inner, 0});
    }
}

// The IR metadata as a written package's core properties.
core::CoreProperties core_properties_of(const IrMetadata& m);

// `s` without leading and trailing Unicode white space.
std::string_view trim_unicode_space(std::string_view s);
// `s` without leading Unicode white space.
std::string_view trim_unicode_space_start(std::string_view s);

// An IR colour as six upper-case hex digits, RRGGBB.
std::string hex_rgb(const RgbColor& c);

// The number of Unicode scalar values of UTF-8 text.
size_t utf8_length(std::string_view s);

} // namespace office_kiln
