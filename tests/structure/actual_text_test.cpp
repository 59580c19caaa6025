// ActualText of structure elements: which sequences an element's text covers, and the per-page
// choice of the one sequence that carries it.
#include <gtest/gtest.h>

#include "structure/actual_text.hpp"

namespace pdf_kiln::structure {
namespace {

using K = StructType::Kind;
using Action = ActualTextAction::Kind;

// Leaving out actual gives an element without ActualText, while an empty string gives one whose
// ActualText is present but empty.
std::unique_ptr<StructElement> el(K kind, std::vector<StructKid> kids,
                                  std::optional<std::string> actual = std::nullopt) {
    auto e = std::make_unique<StructElement>();
    e->struct_type = StructType(kind);
    e->kids = std::move(kids);
    e->actual_text = std::move(actual);
    return e;
}

StructKid mc(uint32_t mcid, uint32_t page = 0) {
    return MarkedContentKid{mcid, page, {}};
}

// The kid carries page 0, but a form sequence is identified by its stream: form_mc(3, 40) is found
// under the key {1, 40, 0, 3}, where 1 marks a form, 40 is the stream, 0 its generation and 3 the
// mcid.
StructKid form_mc(uint32_t mcid, uint32_t stream) {
    return MarkedContentKid{mcid, 0, {ContentScope::Kind::Form, {stream, 0}}};
}

// Uses push_back because el returns a unique_ptr, which can only be moved, and a braced list would
// copy its elements. The comma fold keeps the arguments in order.
template <class... T> std::vector<StructKid> kids(T&&... k) {
    std::vector<StructKid> v;
    (v.push_back(std::forward<T>(k)), ...);
    return v;
}

MarkedContentKey pk(uint32_t mcid, uint32_t page = 0) {
    return MarkedContentKey::page(page, mcid);
}

TEST(MarkedContentKey, ScopeIsPartOfTheIdentity) {
    const MarkedContentKey page = pk(3), form{1, 12, 0, 3}, form_other_gen{1, 12, 1, 3};
    EXPECT_NE(page, form);
    EXPECT_NE(form, form_other_gen);
    EXPECT_EQ((MarkedContentKey{0, 0, 7, 3}), page); // generation means nothing for pages
    // Equal keys must hash equally, or a hashed lookup could miss them, so the generation of a
    // page key must not affect the hash either.
    EXPECT_EQ(MarkedContentKeyHash{}(MarkedContentKey{0, 0, 7, 3}), MarkedContentKeyHash{}(page));
    KeySet set{page, form};
    EXPECT_EQ(set.size(), 2u);
}

TEST(ActualTextMaps, CoverageReplacementAndDeferral) {
    // Outer text over pages 0 and 1 with an inner element of its own; an empty ActualText
    // and one without marked content change nothing; a form sequence is always replaced.
    StructTree tree;
    // The nearest non-empty ActualText wins: mcid 1 takes "inner", while mcid 4 sits under an
    // empty text and so keeps "outer".
    tree.root_elements.push_back(
        el(K::Div,
           kids(mc(0), el(K::Span, kids(mc(1)), "inner"), mc(2, 1), form_mc(3, 40),
                el(K::Span, kids(mc(4)), ""), el(K::Span, {}, "nothing")),
           "outer"));
    tree.root_elements.push_back(el(K::P, kids(mc(9))));
    const ActualTextMaps maps = build_actual_text_maps(tree);
    // The five are mcids 0, 1 and 4 on page 0, mcid 2 on page 1 and form mcid 3.
    EXPECT_EQ(maps.covered.size(), 5u);
    EXPECT_FALSE(maps.covered.contains(pk(9)));
    EXPECT_EQ(*maps.replacements.at(pk(0)), "outer");
    EXPECT_EQ(*maps.replacements.at(pk(1)), "inner");
    EXPECT_EQ(*maps.replacements.at(pk(4)), "outer");
    EXPECT_EQ(*maps.replacements.at((MarkedContentKey{1, 40, 0, 3})), "outer");
    // The outer text goes to page 0, where its element starts, so its sequence on page 1 is
    // covered but has no replacement.
    EXPECT_TRUE(maps.deferred.contains(pk(2, 1)));
    EXPECT_FALSE(maps.replacements.contains(pk(2, 1)));
}

// The result is true only when the source has a letter or digit and the replacement has none. The
// superscript two counts as alphanumeric and the middle dot does not; an empty source has nothing
// to lose.
TEST(ActualTextMaps, LosesAlphanumerics) {
    const struct {
        std::string_view replacement, source;
        bool loses;
    } cases[] = {
        {".", "a1", true}, {"fi", "f", false}, {".", ".", false}, {"", "x", true},
        {"é", "x", false}, {"²", "x", false},  {"·", "Ж", true},  {"-", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loses_alphanumerics(c.replacement, c.source), c.loses)
            << c.replacement << " / " << c.source;
}

// One page's input and the actions wanted for it. Keys in expected must have an entry, and keys in
// untouched must have none, so they are neither replaced nor suppressed. The content_mcids are
// bare numbers without page or stream.
struct ActionCase {
    const char* name;
    std::vector<MarkedContentKey> page_keys;
    std::vector<std::pair<MarkedContentKey, std::string>> extracted; // keys with spans
    std::unordered_set<uint32_t> content_mcids;
    std::vector<std::pair<MarkedContentKey, std::optional<std::string>>> expected; // none: Suppress
    std::vector<MarkedContentKey> untouched;
};

// In a group of neighbouring keys with the same text, one anchor gets Replace and the others
// Suppress, so the text appears once. The anchor is the first key that has spans and is not in
// content_mcids: for "fi" over 0 and 1 that is 0, or 1 when 0 lacks spans or is listed. A 0
// without spans is still suppressed, but a listed 0 gets no action.
TEST(ActualTextActions, OneAnchorPerGroup) {
    // The tree: fi over 0 and 1; "." over 2 and 3; fl over 4 and, in a second element, 5;
    // page 1 content of an element that starts on page 0 (deferred).
    StructTree tree;
    tree.root_elements.push_back(el(K::Span, kids(mc(0), mc(1)), "fi"));
    tree.root_elements.push_back(el(K::Span, kids(mc(2), mc(3)), "."));
    tree.root_elements.push_back(el(K::Span, kids(mc(4)), "fl"));
    tree.root_elements.push_back(el(K::Span, kids(mc(5)), "fl"));
    tree.root_elements.push_back(el(K::Span, kids(mc(6, 0), mc(7, 1)), "xy"));
    const ActualTextMaps maps = build_actual_text_maps(tree);

    // Keys 4 and 5 come from two elements but share "fl", so 4 is replaced and 5 suppressed. The
    // "." over "a" and "1" would lose both characters, so that group gets no action.
    const ActionCase cases[] = {
        {"replaced once",
         {pk(0), pk(1)},
         {{pk(0), "f"}, {pk(1), "i"}},
         {},
         {{pk(0), "fi"}, {pk(1), std::nullopt}},
         {}},
        {"punctuation never replaces letters",
         {pk(2), pk(3)},
         {{pk(2), "a"}, {pk(3), "1"}},
         {},
         {},
         {pk(2), pk(3)}},
        {"anchor moves past content ActualText",
         {pk(0), pk(1)},
         {{pk(0), "f"}, {pk(1), "i"}},
         {0},
         {{pk(1), "fi"}},
         {pk(0)}},
        {"anchor needs spans",
         {pk(0), pk(1)},
         {{pk(1), "i"}},
         {},
         {{pk(1), "fi"}, {pk(0), std::nullopt}},
         {}},
        {"equal neighbours form one group",
         {pk(4), pk(5)},
         {{pk(4), "f"}, {pk(5), "l"}},
         {},
         {{pk(4), "fl"}, {pk(5), std::nullopt}},
         {}},
        {"deferred is suppressed",
         {pk(7, 1)},
         {{pk(7, 1), "y"}},
         {},
         {{pk(7, 1), std::nullopt}},
         {}},
        {"uncovered keys are left alone", {pk(9)}, {{pk(9), "z"}}, {}, {}, {pk(9)}},
    };
    for (const ActionCase& c : cases) {
        KeyMap<std::string> extracted;
        for (const auto& [k, t] : c.extracted) extracted[k] = t;
        // The predicate says a key has spans exactly when the case lists extracted text for it.
        const ActionTable actions = compute_actual_text_actions(
            c.page_keys, maps, extracted,
            [&](const MarkedContentKey& k) { return extracted.contains(k); }, c.content_mcids);
        for (const auto& [key, text] : c.expected) {
            const auto it = actions.find(key);
            // Fatal on a missing key, because the iterator is dereferenced next.
            ASSERT_NE(it, actions.end()) << c.name << " mcid " << key.mcid;
            if (text) {
                EXPECT_EQ(it->second.kind, Action::Replace) << c.name;
                EXPECT_EQ(*it->second.text, *text) << c.name;
            } else {
                EXPECT_EQ(it->second.kind, Action::Suppress) << c.name;
            }
        }
        for (const MarkedContentKey& key : c.untouched)
            EXPECT_FALSE(actions.contains(key)) << c.name << " mcid " << key.mcid;
    }
}

// Both sequences have mcid 0 and both report spans, but only the form key is covered. Matching by
// mcid alone would put "X" over the page's own text.
TEST(ActualTextActions, PageAndFormSequencesWithEqualMcidStayApart) {
    StructTree tree;
    tree.root_elements.push_back(el(K::Span, kids(form_mc(0, 40)), "X"));
    const ActualTextMaps maps = build_actual_text_maps(tree);
    const MarkedContentKey form{1, 40, 0, 0};
    KeyMap<std::string> extracted{{form, "x"}, {pk(0), "page"}};
    const ActionTable actions = compute_actual_text_actions(
        {pk(0), form}, maps, extracted, [](const MarkedContentKey&) { return true; }, {});
    EXPECT_FALSE(actions.contains(pk(0)));
    ASSERT_TRUE(actions.contains(form));
    EXPECT_EQ(*actions.at(form).text, "X");
}

} // namespace
} // namespace pdf_kiln::structure
