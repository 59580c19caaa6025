/*
 * Rebuilds the page label tree for pages written in a new order. The old ranges are read into a
 * sorted list, each written page's label is worked out from the range covering its source index,
 * and a new range opens wherever a label does not follow from the one before. The result is a
 * single root node holding all ranges.
 */
#include "editor/page_labels.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "editor/embedded_files.hpp"

namespace pdf_kiln {

namespace {

// One page's label: numbering style (absent: no number), prefix, and number.
struct Label {
    std::optional<std::string> style;
    std::optional<Object> prefix;
    int64_t number = 1;
};

// A range's numbers may start anywhere from 1 on; a page beyond what 64 bits count keeps the
// last number rather than wrapping.
int64_t advanced(int64_t start, int64_t by) {
    int64_t out = 0;
    return __builtin_add_overflow(start, by, &out) ? INT64_MAX : out;
}

} // namespace

Object page_labels_for_order(const Object& labels, const std::function<Object(ObjectRef)>& load,
                             std::span<const int64_t> sources) {
    auto ranges = read_number_tree(labels, load);
    // The search below needs sorted keys; a stable sort also makes the last of several ranges with
    // the same start win.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    auto label_of = [&](int64_t index) {
        Label label;
        label.style = "D";
        label.number = advanced(index, 1); // a page before every range reads as its number
        if (index < 0) return label;
        // Finds the first range past the index, then steps back. With ranges at 0 and 4, index 6
        // falls in the second; if that starts at 3, the page's number is 3 + 2 = 5.
        auto it = std::upper_bound(ranges.begin(), ranges.end(), index,
                                   [](int64_t i, const auto& r) { return i < r.first; });
        if (it == ranges.begin()) return label;
        --it;
        Object held = it->second.is_reference() ? load(*it->second.as_reference()) : it->second;
        // Clears the decimal default: a range without /S shows no number, only its prefix.
        label = Label{};
        if (const Dictionary* d = held.as_dict()) {
            if (const std::string* s = d->get_name("S")) label.style = *s;
            if (const Object* p = d->get("P")) {
                Object prefix = p->is_reference() ? load(*p->as_reference()) : *p;
                if (prefix.as_string()) label.prefix = std::move(prefix);
            }
            // A missing /St, or one below 1, leaves the start at 1.
            if (const auto st = d->get_integer("St"); st && *st >= 1) label.number = *st;
        }
        label.number = advanced(label.number, index - it->first);
        return label;
    };

    Array nums;
    std::optional<Label> previous;
    for (size_t i = 0; i < sources.size(); ++i) {
        Label label = label_of(sources[i]);
        if (sources[i] < 0) label.number = static_cast<int64_t>(i) + 1;
        // The first page has no predecessor, so a range always opens at index 0. Source pages 0,
        // 1, 5 with plain decimal labels 1, 2, 6 give ranges at 0 and 2, the second with /St 6.
        const bool continues = previous && previous->style == label.style &&
                               previous->prefix == label.prefix &&
                               label.number == advanced(previous->number, 1);
        if (!continues) {
            Dictionary range;
            if (label.style) range.insert("S", Object::name(*label.style));
            if (label.prefix) range.insert("P", *label.prefix);
            // A start of 1 is the default and is left out.
            if (label.number != 1) range.insert("St", Object::integer(label.number));
            nums.push_back(Object::integer(static_cast<int64_t>(i)));
            nums.push_back(Object::dictionary(std::move(range)));
        }
        previous = std::move(label);
    }
    Dictionary tree;
    tree.insert("Nums", Object::array(std::move(nums)));
    return Object::dictionary(std::move(tree));
}

} // namespace pdf_kiln
