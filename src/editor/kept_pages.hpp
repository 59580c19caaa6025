// A save that leaves some of the source's pages out (an extraction, a selection, a deletion)
// writes only what the pages it keeps reach: outline items, named destinations, the open action
// and article threads that lead to a page left out go, links to such pages do nothing, and
// the structure elements and form fields of those pages are taken out of their trees.
#pragma once

#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "object.hpp"

namespace pdf_kiln {

class KeptPages {
public:
    using Loader = std::function<Object(ObjectRef)>;
    using Replacements = std::unordered_map<uint32_t, Object>;

    // `pages`: the source's leaf pages; `kept`: the numbers of those the save writes. `load`
    // gives an object as the save holds it (null when it cannot be read).
    KeptPages(const std::vector<ObjectRef>& pages, std::unordered_set<uint32_t> kept, Loader load);

    // Whether some source page is left out; when none is, nothing changes.
    bool leaves_pages_out() const { return leaves_out_; }

    // Takes out of `catalog` what leads to a page left out: outline items, named destinations,
    // the open action, article threads, structure elements, form fields. Indirect objects it
    // changes go to `replaced` under their numbers.
    void prune_catalog(Dictionary& catalog, Replacements& replaced);

    // A copy of the annotation without its destination or GoTo action when that leads to a page
    // left out, so the link does nothing; nothing when the annotation stays as it is.
    std::optional<Object> without_dead_link(const Object& annotation);

    // Whether prune_catalog dropped the article threads: the pages' /B bead lists go with them.
    bool threads_dropped() const { return threads_dropped_; }

private:
    enum class Target { None, Kept, Gone };

    Object held(const Object& value);
    Target destination_target(const Object& dest, int depth = 0);
    Target action_target(const Object& action);
    Target item_target(const Dictionary& item);
    bool is_gone(std::optional<ObjectRef> page) const;
    void read_named_destinations(const Dictionary& catalog);

    void prune_outlines(Dictionary& catalog, Replacements& replaced);
    void prune_named_destinations(Dictionary& catalog, Replacements& replaced);
    void prune_threads(Dictionary& catalog);
    void prune_structure(Dictionary& catalog, Replacements& replaced);
    void prune_form(Dictionary& catalog, Replacements& replaced);

    std::unordered_set<uint32_t> pages_;
    std::unordered_set<uint32_t> kept_;
    Loader load_;
    bool leaves_out_ = false;
    bool threads_dropped_ = false;
    // Named destinations by name (name-tree strings and /Dests names alike), read once.
    std::optional<std::unordered_map<std::string, Object>> named_;
};

} // namespace pdf_kiln
