// ActualText of structure elements: the identity of one marked-content sequence, the tables of
// sequences that an element's ActualText stands for, and the per-page decision of which
// sequence carries the replacement and which ones fall silent, so that the replacement is
// written exactly once and never trades real letters or digits for punctuation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extractors/text_span.hpp"
#include "structure/parser.hpp"
#include "structure/traversal.hpp"
#include "util/int_hash.hpp"

namespace pdf_kiln::structure {

// One marked-content sequence: scope kind (0 page content, 1 form stream, 2 pattern stream),
// owner (the page index, or the stream's object number), the stream's generation and the MCID.
// Page-content keys ignore the generation.
struct MarkedContentKey {
    uint32_t kind = 0;
    uint32_t owner = 0;
    uint16_t generation = 0;
    uint32_t mcid = 0;

    bool operator==(const MarkedContentKey& o) const {
        return kind == o.kind && owner == o.owner && mcid == o.mcid &&
               (kind == 0 || generation == o.generation);
    }

    static MarkedContentKey page(uint32_t page_index, uint32_t mcid) {
        return {0, page_index, 0, mcid};
    }
    static MarkedContentKey of(const MarkedContentKid& kid);
    // Nothing for a word-break marker.
    static std::optional<MarkedContentKey> of(const StructOrderEntry& entry);
    // The sequence a span was drawn in, by where it was drawn: the page's own content or a form.
    // Nothing for a span without MCID.
    static std::optional<MarkedContentKey> of(const extractors::TextSpan& span,
                                              uint32_t page_index);
};

struct MarkedContentKeyHash {
    size_t operator()(const MarkedContentKey& k) const noexcept {
        uint64_t h = util::mix64((uint64_t(k.kind) << 32) | k.owner);
        if (k.kind != 0) h = util::mix64(h ^ k.generation);
        return size_t(util::mix64(h ^ k.mcid));
    }
};

using KeySet = std::unordered_set<MarkedContentKey, MarkedContentKeyHash>;
template <class V> using KeyMap = std::unordered_map<MarkedContentKey, V, MarkedContentKeyHash>;
using SharedText = std::shared_ptr<const std::string>;

struct ActualTextMaps {
    KeyMap<SharedText> replacements; // the text that replaces a sequence
    KeySet covered;                  // every sequence under an element with ActualText
    KeySet deferred; // page-content sequences on a later page than the element's first
};

struct ActualTextAction {
    enum class Kind : uint8_t { Replace, Suppress };
    Kind kind = Kind::Suppress;
    SharedText text; // Replace only

    static ActualTextAction replace(SharedText t) { return {Kind::Replace, std::move(t)}; }
    static ActualTextAction suppress() { return {Kind::Suppress, nullptr}; }
};

using ActionTable = KeyMap<ActualTextAction>;

ActualTextMaps build_actual_text_maps(const StructTree& tree);
// True when the subtree holds a marked-content kid.
bool has_marked_content(const StructElement& element);
// The page of the first page-content kid, depth first.
std::optional<uint32_t> first_marked_content_page(const StructElement& element);
// True when `source` holds a letter or digit and `replacement` holds none.
bool loses_alphanumerics(std::string_view replacement, std::string_view source);

// The page's actions. `page_keys` in structure order; `extracted` the concatenated span text of
// each key; `has_spans` whether a key has spans on the page; `content_mcids` the MCIDs whose
// ActualText the content stream already put into the spans.
ActionTable
compute_actual_text_actions(const std::vector<MarkedContentKey>& page_keys,
                            const ActualTextMaps& maps, const KeyMap<std::string>& extracted,
                            const std::function<bool(const MarkedContentKey&)>& has_spans,
                            const std::unordered_set<uint32_t>& content_mcids);

} // namespace pdf_kiln::structure
