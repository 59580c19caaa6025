/*
 * Binds marked-content sequences to the ActualText that governs them, then settles page by page
 * which sequence shows that text. build_actual_text_maps walks the structure tree and fills the
 * tables; compute_actual_text_actions reads them for one page's keys, gathers neighbouring keys
 * with the same text into runs and gives each run at most one replacing key. Tree kids, order
 * entries and spans meet only through MarkedContentKey::of, so its overloads must agree on how a
 * key is formed.
 */
#include "structure/actual_text.hpp"

#include "fonts/scalar.hpp"
#include "util/libicuuc.hpp"

namespace pdf_kiln::structure {

namespace {

// The ActualText in force for a subtree. The page is that of the element's first page-content kid,
// and is empty when it has only form or pattern content.
struct Context {
    SharedText text;
    std::optional<uint32_t> first_page;
};

// Depth counts from the element asked about, not from the tree's root; content at or below the
// limit counts as absent, which also bounds the recursion.
bool has_marked_content_at(const StructElement& e, uint32_t depth) {
    if (depth >= kMaxStructDepth) return false;
    for (const StructKid& kid : e.kids) {
        if (std::holds_alternative<MarkedContentKid>(kid)) return true;
        // std::get throws if the kid holds any other alternative, so a further kind of kid would
        // need its own branch before this line.
        const auto& child = std::get<std::unique_ptr<StructElement>>(kid);
        if (child && has_marked_content_at(*child, depth + 1)) return true;
    }
    return false;
}

std::optional<uint32_t> first_page_at(const StructElement& e, uint32_t depth) {
    if (depth >= kMaxStructDepth) return std::nullopt;
    for (const StructKid& kid : e.kids) {
        if (const auto* mc = std::get_if<MarkedContentKid>(&kid)) {
            if (mc->scope.kind == ContentScope::Kind::Page) return mc->page;
            // A form or pattern sequence gives no page, but a later kid still may.
            continue;
        }
        const auto& child = std::get<std::unique_ptr<StructElement>>(kid);
        if (child)
            if (auto p = first_page_at(*child, depth + 1)) return p;
    }
    return std::nullopt;
}

void collect(const StructElement& e, const std::optional<Context>& inherited, ActualTextMaps& maps,
             uint32_t depth) {
    if (depth >= kMaxStructDepth) return;
    std::optional<Context> own;
    // Empty ActualText, or one with no marked content below it, opens no context, so the text of
    // an outer element stays in force. Otherwise the inner text takes over for the whole subtree.
    if (e.actual_text && !e.actual_text->empty() && has_marked_content(e))
        own = Context{std::make_shared<const std::string>(*e.actual_text),
                      first_marked_content_page(e)};
    const std::optional<Context>& ctx = own ? own : inherited;
    for (const StructKid& kid : e.kids) {
        if (const auto* mc = std::get_if<MarkedContentKid>(&kid)) {
            if (!ctx) continue;
            const MarkedContentKey key = MarkedContentKey::of(*mc);
            maps.covered.insert(key);
            // Form and pattern keys take the text wherever they are, page keys only on the
            // element's first page. With kids on pages 4 and 5 met in that order, the page 4 key
            // gets the text and the page 5 key is deferred.
            if (key.kind != 0 || (ctx->first_page && *ctx->first_page == mc->page))
                maps.replacements.insert_or_assign(key, ctx->text);
            else
                maps.deferred.insert(key);
            continue;
        }
        const auto& child = std::get<std::unique_ptr<StructElement>>(kid);
        if (child) collect(*child, ctx, maps, depth + 1);
    }
}

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // Below U+00AA no character outside ASCII is alphabetic, and below U+00B2 none is numeric, so
    // the bounds spare the ICU calls. A superscript two, U+00B2, passes by its numeric type alone.
    if (c >= 0xAA && util::icu().u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC)) return true;
    return c >= 0xB2 &&
           util::icu().u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool has_alphanumeric(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size())
        if (is_alphanumeric(fonts::next_scalar(text, pos))) return true;
    return false;
}

} // namespace

MarkedContentKey MarkedContentKey::of(const MarkedContentKid& kid) {
    switch (kid.scope.kind) {
    case ContentScope::Kind::Page: return page(kid.page, kid.mcid);
    case ContentScope::Kind::Form: return {1, kid.scope.stream.id, kid.scope.stream.gen, kid.mcid};
    case ContentScope::Kind::Pattern:
        return {2, kid.scope.stream.id, kid.scope.stream.gen, kid.mcid};
    }
    // Reached only by a scope kind outside the three named ones, which is then keyed as page
    // content.
    return page(kid.page, kid.mcid);
}

std::optional<MarkedContentKey> MarkedContentKey::of(const StructOrderEntry& entry) {
    if (!entry.mcid) return std::nullopt;
    // Goes through the kid overload so that keys from the reading order equal the keys collected
    // from the tree.
    MarkedContentKid kid{*entry.mcid, entry.page, entry.scope.value_or(ContentScope{})};
    return of(kid);
}

std::optional<MarkedContentKey> MarkedContentKey::of(const extractors::TextSpan& span,
                                                     uint32_t page_index) {
    if (!span.mcid) return std::nullopt;
    // Every origin other than a form gives a page key, so no span yields a pattern key.
    if (span.origin.kind == extractors::SpanOrigin::Kind::Form)
        return MarkedContentKey{1, span.origin.number, uint16_t(span.origin.generation),
                                *span.mcid};
    return page(page_index, *span.mcid);
}

bool has_marked_content(const StructElement& element) {
    return has_marked_content_at(element, 0);
}

std::optional<uint32_t> first_marked_content_page(const StructElement& element) {
    return first_page_at(element, 0);
}

bool loses_alphanumerics(std::string_view replacement, std::string_view source) {
    // A bullet replacing "abc" loses letters; a bullet replacing a dash does not, nor does
    // anything replacing an empty source.
    return has_alphanumeric(source) && !has_alphanumeric(replacement);
}

ActualTextMaps build_actual_text_maps(const StructTree& tree) {
    ActualTextMaps maps;
    for (const auto& root : tree.root_elements)
        if (root) collect(*root, std::nullopt, maps, 0);
    return maps;
}

ActionTable
compute_actual_text_actions(const std::vector<MarkedContentKey>& page_keys,
                            const ActualTextMaps& maps, const KeyMap<std::string>& extracted,
                            const std::function<bool(const MarkedContentKey&)>& has_spans,
                            const std::unordered_set<uint32_t>& content_mcids) {
    ActionTable actions;
    if (maps.covered.empty()) return actions;

    struct Run {
        MarkedContentKey key;
        SharedText text;
    };
    std::vector<Run> runs;
    for (const MarkedContentKey& key : page_keys) {
        // Uncovered keys are left out before runs are formed, so they do not split one: two keys
        // with the same text still join across an uncovered key between them.
        if (!maps.covered.contains(key)) continue;
        SharedText text;
        // Deferral wins when a key is in both tables, as happens when two elements refer to the
        // same sequence. Its run then has null text.
        if (!maps.deferred.contains(key))
            if (const auto it = maps.replacements.find(key); it != maps.replacements.end())
                text = it->second;
        runs.push_back({key, std::move(text)});
    }

    const auto same_group = [](const SharedText& a, const SharedText& b) {
        // Null groups only with null. Otherwise the strings are compared rather than the pointers,
        // so separate copies of one text still form a run.
        if (!a || !b) return !a && !b;
        return *a == *b;
    };
    size_t i = 0;
    while (i < runs.size()) {
        size_t end = i + 1;
        while (end < runs.size() && same_group(runs[i].text, runs[end].text)) ++end;
        // The text of deferred keys belongs to the element's first page, so here they fall silent,
        // except where the content stream already supplied the text.
        if (!runs[i].text) {
            for (size_t k = i; k < end; ++k)
                if (!content_mcids.contains(runs[k].key.mcid))
                    actions.insert_or_assign(runs[k].key, ActualTextAction::suppress());
        } else {
            std::string source;
            for (size_t k = i; k < end; ++k)
                if (const auto it = extracted.find(runs[k].key); it != extracted.end())
                    source += it->second;
            // When the replacement would lose letters or digits, no key of the run gets an action.
            // The test needs the source of the whole run, since one key alone may hold only
            // punctuation.
            if (!loses_alphanumerics(*runs[i].text, source)) {
                std::optional<MarkedContentKey> anchor;
                // The first key that has spans carries the text. For keys 3, 4 and 5 where 3 has
                // no spans, 4 replaces while 3 and 5 are suppressed; with no such key, all are
                // suppressed.
                for (size_t k = i; k < end && !anchor; ++k)
                    if (has_spans(runs[k].key) && !content_mcids.contains(runs[k].key.mcid))
                        anchor = runs[k].key;
                for (size_t k = i; k < end; ++k) {
                    const MarkedContentKey& key = runs[k].key;
                    if (content_mcids.contains(key.mcid)) continue;
                    // Comparing with the anchor by value lets a key repeated within the run store
                    // the same replacement again instead of overwriting it with a suppression.
                    actions.insert_or_assign(key, anchor && key == *anchor
                                                      ? ActualTextAction::replace(runs[i].text)
                                                      : ActualTextAction::suppress());
                }
            }
        }
        i = end;
    }
    return actions;
}

} // namespace pdf_kiln::structure
