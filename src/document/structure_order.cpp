// The document's logical structure as the text stages use it: the parsed tree and its trusted
// form, the per-page structure order of one walk over it, and the ActualText tables with their
// application to a page's spans.
#include <algorithm>

#include "document/document.hpp"
#include "extractors/text_span.hpp"
#include "log.hpp"
#include "pipeline/ordered_span.hpp"
#include "structure/actual_text.hpp"
#include "structure/parser.hpp"
#include "structure/traversal.hpp"

namespace pdf_kiln {

using structure::ActualTextAction;
using structure::ActualTextMaps;
using structure::MarkedContentKey;

namespace {

constexpr std::string_view kTarget = "pdf_kiln::document";

// The set is copied out, so the cache lock ends with this function instead of being held while the
// caller computes its actions. A page without an entry gives an empty set, the same answer as a
// page recorded with no MCIDs.
std::unordered_set<uint32_t> content_actual_text_mcids(const PdfDocument& doc, uint32_t page) {
    auto map = doc.page_caches.page_actual_text_mcids.lock();
    const auto it = map->find(page);
    return it == map->end() ? std::unordered_set<uint32_t>{} : it->second;
}

// A span's sequence. A span drawn inside a form whose MCID the structure knows only on the
// page was marked by the page around the form's Do (the form has no marked content of its
// own), so it belongs to the page's sequence.
MarkedContentKey resolve_span_key(const MarkedContentKey& drawn, uint32_t page,
                                  const structure::KeySet& page_keys) {
    // A key of kind 0, or one the structure lists exactly as drawn, stays as it is. If a form
    // draws MCID 3 and the structure knows only the page's MCID 3, the page's key is returned; if
    // it knows both, the form's key wins.
    if (drawn.kind == 0 || page_keys.contains(drawn)) return drawn;
    const MarkedContentKey on_page = MarkedContentKey::page(page, drawn.mcid);
    // With neither key known the drawn one is kept, so a form's sequence does not merge with a
    // page sequence that merely has the same MCID.
    return page_keys.contains(on_page) ? on_page : drawn;
}

// Both vectors have one slot per span position. An action is set only where a key is set, so a
// caller that has tested actions[i] may dereference keys[i].
struct SpanActions {
    std::vector<std::optional<ActualTextAction>> actions; // nothing: untouched
    std::vector<std::optional<MarkedContentKey>> keys;    // the sequence of each span
};

// The action of every span position, shared by both span forms.
template <class GetSpan>
SpanActions span_actions(const PdfDocument& doc, uint32_t page, size_t count, GetSpan span_at) {
    SpanActions out;
    out.actions.resize(count);
    out.keys.resize(count);
    const auto maps = doc.actual_text_maps();
    // The vectors are sized before this return, so callers can index them by span position even
    // when nothing is to be done.
    if (!maps || maps->covered.empty()) return out;
    const std::unordered_set<uint32_t> content_mcids = content_actual_text_mcids(doc, page);

    std::vector<MarkedContentKey> page_keys;
    if (const auto tree = doc.structure_tree()) page_keys = doc.page_structure_order(*tree, page);
    const structure::KeySet known(page_keys.begin(), page_keys.end());

    std::vector<std::optional<MarkedContentKey>>& keys = out.keys;
    structure::KeyMap<std::string> texts;
    structure::KeySet with_spans;
    // One sequence may be split over several spans, so its whole text is collected, in span order,
    // before any action is decided. Spans outside marked content keep an empty key and take no
    // part.
    for (size_t i = 0; i < count; ++i) {
        const extractors::TextSpan& s = span_at(i);
        const auto drawn = MarkedContentKey::of(s, page);
        if (!drawn) continue;
        keys[i] = resolve_span_key(*drawn, page, known);
        with_spans.insert(*keys[i]);
        texts[*keys[i]] += s.text;
    }
    const structure::ActionTable actions = structure::compute_actual_text_actions(
        page_keys, *maps, texts, [&](const MarkedContentKey& k) { return with_spans.contains(k); },
        content_mcids);
    // All spans of a sequence receive the same action here. Writing a replacement just once is
    // left to the callers.
    for (size_t i = 0; i < count; ++i) {
        if (!keys[i]) continue;
        if (const auto it = actions.find(*keys[i]); it != actions.end())
            out.actions[i] = it->second;
    }
    return out;
}

} // namespace

namespace {

// The result points into `object`, so it must not outlive it. Callers keep the loaded object in a
// local for that reason.
const Dictionary* dictionary_of(const Object& object) {
    if (const Dictionary* d = object.as_dict()) return d;
    if (const Stream* s = object.as_stream()) return &s->dict;
    return nullptr;
}

bool catalog_has_struct_tree_root(const PdfDocument& doc) {
    const Result<Object> cat = doc.catalog();
    if (!cat) return false;
    const Dictionary* d = dictionary_of(*cat);
    // Only the presence of the key is tested; its value is neither loaded nor checked, and a
    // catalog that cannot be read counts as having no tree.
    return d && d->get("StructTreeRoot");
}

// The cached tree, computing and storing it when the slot is empty. The parse runs unlocked:
// two threads that find the slot empty both parse, and the later store wins.
std::shared_ptr<const structure::StructTree> cached_structure_tree(const PdfDocument& doc,
                                                                   bool marked) {
    // The lock lives as long as this if statement, so it is released before the parse below. A
    // stored null is a hit as well, which keeps a document without a usable tree from being parsed
    // on each call.
    if (auto cached = doc.structure_caches.tree.lock(); cached->has_value()) return **cached;
    std::shared_ptr<const structure::StructTree> tree;
    // A document marked as tagged goes straight to the parser; an unmarked one is parsed only if
    // its catalog names a structure tree root.
    if (marked || catalog_has_struct_tree_root(doc)) {
        // A tree that cannot be read is no tree: readers fall back to the page geometry.
        if (auto parsed = structure::parse_structure_tree(doc); parsed && *parsed)
            tree = std::make_shared<const structure::StructTree>(std::move(**parsed));
    }
    *doc.structure_caches.tree.lock() = tree;
    // After a race this may be a different object from the one left in the slot, but both come
    // from parsing the same document.
    return tree;
}

} // namespace

// Fails only when the catalog or a referenced MarkInfo cannot be loaded. A missing entry, or one
// that is not a dictionary, gives a default MarkInfo instead of an error.
Result<MarkInfo> PdfDocument::read_mark_info() const {
    Result<Object> cat = catalog();
    if (!cat) return fail(std::move(cat.error()));
    MarkInfo info;
    const Dictionary* c = dictionary_of(*cat);
    const Object* entry = c ? c->get("MarkInfo") : nullptr;
    if (!entry) return info;
    Object value = entry->clone();
    if (const auto r = entry->as_reference()) {
        Result<Object> loaded = load_object(*r);
        if (!loaded) return fail(std::move(loaded.error()));
        value = std::move(*loaded);
    }
    const Dictionary* m = dictionary_of(value);
    if (!m) return info;
    // Only a direct boolean true counts; a reference is not followed.
    const auto flag = [&](std::string_view key) {
        const Object* v = m->get(key);
        return v && v->as_bool() == true;
    };
    info.marked = flag("Marked");
    info.suspects = flag("Suspects");
    info.user_properties = flag("UserProperties");
    return info;
}

std::shared_ptr<const structure::StructTree> PdfDocument::structure_tree() const {
    // Looking in the slot first spares a hit the catalog and MarkInfo reads, which only the
    // computing path needs.
    if (auto cached = structure_caches.tree.lock(); cached->has_value()) return **cached;
    const Result<MarkInfo> info = read_mark_info();
    // Unreadable mark information counts as unmarked, so the catalog test then decides whether to
    // parse.
    return cached_structure_tree(*this, info && info->marked);
}

std::shared_ptr<const structure::StructTree> PdfDocument::trusted_structure_tree() const {
    const Result<MarkInfo> info = read_mark_info();
    // This test comes before the cache because structure_tree() may already have stored the tree
    // of a suspect document. Mark information that cannot be read does not count as suspect.
    if (info && info->suspects) {
        log::debug(kTarget, "Structure tree marked /Suspects true; not trusted");
        return nullptr;
    }
    return cached_structure_tree(*this, info && info->marked);
}

// The walk is cached for the document, not for `tree`: once the slot is filled the argument is
// ignored, so pass only this document's own tree.
std::vector<MarkedContentKey> PdfDocument::page_structure_order(const structure::StructTree& tree,
                                                                uint32_t page_index) const {
    std::shared_ptr<const structure::PageStructureOrder> order =
        *structure_caches.page_order.lock();
    if (!order) {
        auto built = std::make_shared<structure::PageStructureOrder>();
        built->pages = structure::traverse_whole_tree(tree);
        order = built;
        *structure_caches.page_order.lock() = order;
    }
    std::vector<MarkedContentKey> keys;
    const auto it = order->pages.find(page_index);
    if (it == order->pages.end()) return keys;
    keys.reserve(it->second.size());
    // Entries that yield no key are dropped, and a sequence listed twice appears twice, so the
    // result is not a set.
    for (const structure::StructOrderEntry& e : it->second)
        if (auto k = MarkedContentKey::of(e)) keys.push_back(*k);
    return keys;
}

// Reads the cache and does not start the walk. An empty result means either that the page has no
// entries or that page_structure_order() has not yet filled the slot.
std::vector<structure::StructOrderEntry>
PdfDocument::page_structure_entries(uint32_t page_index) const {
    const std::shared_ptr<const structure::PageStructureOrder> order =
        *structure_caches.page_order.lock();
    if (!order) return {};
    const auto it = order->pages.find(page_index);
    return it == order->pages.end() ? std::vector<structure::StructOrderEntry>{} : it->second;
}

std::shared_ptr<const ActualTextMaps> PdfDocument::actual_text_maps() const {
    if (auto cached = structure_caches.actual_text.lock(); cached->has_value()) return **cached;
    std::shared_ptr<const ActualTextMaps> value;
    if (const auto tree = structure_tree()) {
        auto maps = std::make_shared<ActualTextMaps>(structure::build_actual_text_maps(*tree));
        // Tables that cover no sequence are stored as null, so later callers skip the work with
        // one pointer test.
        if (!maps->covered.empty()) value = std::move(maps);
    }
    *structure_caches.actual_text.lock() = value;
    return value;
}

// Edits the spans in place. If one sequence has the spans "Of", "fi" and "ce" and the replacement
// "Office", the first span becomes "Office" and the other two are removed; the spans of a
// suppressed sequence are all removed.
void PdfDocument::marked_content_texts(uint32_t page_index,
                                       std::vector<extractors::TextSpan>& spans) const {
    const auto [actions, keys] =
        span_actions(*this, page_index, spans.size(),
                     [&](size_t i) -> const extractors::TextSpan& { return spans[i]; });
    structure::KeySet replaced;
    std::vector<uint8_t> remove(spans.size(), 0);
    bool any = false;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (!actions[i]) continue;
        // The insertion succeeds only for the first span of a sequence. Later spans of it fall
        // through to removal, which keeps the replacement from being repeated.
        if (actions[i]->kind == ActualTextAction::Kind::Replace &&
            replaced.insert(*keys[i]).second) {
            spans[i].text = *actions[i]->text;
            continue;
        }
        spans[i].text.clear();
        remove[i] = 1;
        any = true;
    }
    if (!any) return;
    // Closes the gaps while keeping the order: with remove = {0, 1, 0} span 2 moves to place 1 and
    // two spans remain. The w != i test avoids moving a span onto itself.
    size_t w = 0;
    for (size_t i = 0; i < spans.size(); ++i)
        if (!remove[i]) {
            if (w != i) spans[w] = std::move(spans[i]);
            ++w;
        }
    spans.resize(w);
}

// Works as the other overload does, but also sets aux_text, which then serves as the removal mark.
void PdfDocument::marked_content_texts(uint32_t page_index,
                                       std::vector<pipeline::OrderedSpan>& spans) const {
    const auto [actions, keys] =
        span_actions(*this, page_index, spans.size(),
                     [&](size_t i) -> const extractors::TextSpan& { return spans[i].span; });
    const auto empty = std::make_shared<const std::string>();
    structure::KeySet replaced;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (!actions[i]) continue;
        pipeline::OrderedSpan& o = spans[i];
        if (actions[i]->kind == ActualTextAction::Kind::Replace &&
            replaced.insert(*keys[i]).second) {
            o.span.text = *actions[i]->text;
            o.aux_text = actions[i]->text;
            continue;
        }
        o.span.text.clear();
        o.aux_text = empty;
    }
    // An empty aux_text marks a span for removal, so a sequence whose replacement text is empty
    // loses its first span too, whereas the other overload keeps that span with empty text.
    std::erase_if(spans,
                  [](const pipeline::OrderedSpan& o) { return o.aux_text && o.aux_text->empty(); });
}

} // namespace pdf_kiln
