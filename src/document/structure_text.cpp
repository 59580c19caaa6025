// The plain text of a tagged page in the order of its logical structure: the page's spans are
// grouped by marked-content sequence and each sequence is written where the structure first
// refers to it; sequences the structure never names, then spans outside any sequence, follow.
#include <algorithm>
#include <cmath>
#include <span>
#include <tuple>

#include "document/document.hpp"
#include "extractors/text_span.hpp"
#include "fonts/scalar.hpp"
#include "layout/reading_position.hpp"
#include "layout/rtl_lines.hpp"
#include "layout/rtl_resegment.hpp"
#include "layout/span_metrics.hpp"
#include "log.hpp"
#include "structure/actual_text.hpp"
#include "structure/traversal.hpp"
#include "text/bidi.hpp"
#include "text/span_spacing.hpp"

namespace pdf_kiln {

using extractors::TextSpan;
using structure::ActualTextAction;
using structure::MarkedContentKey;
using text::is_hangul_continuation;
using text::needs_space_between;

namespace {

constexpr std::string_view kTarget = "pdf_kiln::document";

bool is_ascii_letter(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Testing single bytes is enough: a byte above 127 falls outside both letter ranges whether char
// is signed or not, so parts of multi-byte characters do not match.
bool has_ascii_letter(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return is_ascii_letter(char32_t(c)); });
}

// Right-to-left letters and no ASCII letter in any of the spans.
bool is_pure_rtl_spans(std::span<const TextSpan> spans) {
    // One ASCII letter in any span settles the answer as false. No spans, or only digits and
    // punctuation, also give false, since at least one right-to-left character is required.
    bool rtl = false;
    for (const TextSpan& s : spans) {
        if (has_ascii_letter(s.text)) return false;
        rtl = rtl || text::has_rtl_char(s.text);
    }
    return rtl;
}

// Does nothing at the start of the output or after an existing space or line feed, so calls in a
// row leave a single break.
void append_break_if_needed(std::string& out, char c) {
    if (!out.empty() && out.back() != '\n' && out.back() != ' ') out.push_back(c);
}

// Upper line first; each line from its rightmost span to its leftmost.
void order_rtl_lines(std::vector<TextSpan>& spans) {
    std::stable_sort(spans.begin(), spans.end(), [](const TextSpan& a, const TextSpan& b) {
        return layout::detail::greater_nan_first(a.y, b.y);
    });
    std::vector<TextSpan> out;
    out.reserve(spans.size());
    size_t i = 0;
    while (i < spans.size()) {
        // Each span is measured against the first of its line, not its neighbour, so small steps
        // cannot add up. At size 12 the tolerance is 6: after a span at y 700, one at 695 joins
        // (5) and one at 693 starts a new line (7).
        const float line_y = spans[i].y;
        const float size = spans[i].font_size;
        // Sizes of 1 or less, infinite or NaN say nothing useful about line height, so a fixed
        // tolerance of 5 is used for them.
        const float tol = (size > 1 && size < INFINITY) ? 0.5f * size : 5.0f;
        size_t j = i + 1;
        while (j < spans.size()) {
            const float y = spans[j].y;
            // An infinite line_y takes in all remaining spans, while a NaN line_y takes in none
            // and leaves its span on a line of its own.
            const bool joins = std::isinf(line_y) ||
                               (std::isfinite(line_y) && std::isfinite(y) && line_y - y <= tol);
            if (!joins) break;
            ++j;
        }
        std::stable_sort(spans.begin() + std::ptrdiff_t(i), spans.begin() + std::ptrdiff_t(j),
                         [](const TextSpan& a, const TextSpan& b) {
                             return layout::detail::greater_nan_first(a.x, b.x);
                         });
        for (size_t k = i; k < j; ++k) out.push_back(std::move(spans[k]));
        i = j;
    }
    spans = std::move(out);
}

// Turns a vertical gap into one to three line feeds. For font size 12 the unit is 14.4, so a gap
// of 30 gives 2 and a gap of 100 is capped at 3. The size is raised to at least 10, and NaN is
// treated the same way, so the division is by 12 or more.
uint32_t line_feeds_for(float dy, float large) {
    const float unit = std::max(std::isnan(large) ? 1.0f : large, 10.0f) * 1.2f;
    uint32_t k = layout::detail::round_to_u32(std::fabs(dy) / unit);
    return std::clamp<uint32_t>(k, 1, 3);
}

// Writes the spans of one sequence in structure order.
class StructureTextWriter {
public:
    // The string is held by reference and must outlive the writer. The caller may append to it
    // between calls; such text does not change prev_.
    explicit StructureTextWriter(std::string& out) : out_(out) {}

    void write_group(std::vector<TextSpan> spans, bool in_table) {
        // Taken from the spans as they were passed in, before they may be rebuilt from their
        // characters.
        const bool rtl = is_pure_rtl_spans(spans);
        if (auto rebuilt = layout::resegment_spans_by_chars(spans)) spans = std::move(*rebuilt);
        if (spans.size() > 1) {
            bool any_rtl = false, any_latin = false;
            for (const TextSpan& s : spans) {
                any_rtl = any_rtl || text::has_rtl_char(s.text);
                any_latin = any_latin || has_ascii_letter(s.text);
            }
            // Right-to-left text without ASCII letters is ordered line by line from the right, and
            // text with no right-to-left character by reading position. A mix of both keeps the
            // order it came in, as neither sort would suit it.
            if (any_rtl && !any_latin)
                order_rtl_lines(spans);
            else if (!any_rtl)
                std::stable_sort(spans.begin(), spans.end(), layout::compare_reading_position);
        }
        for (TextSpan& n : spans) {
            if (!prev_) {
                // Only an ActualText replacement can precede the first span: keep the two
                // apart, as the replacement itself starts on a line of its own.
                append_break_if_needed(out_, '\n');
            } else {
                const float dy = prev_->y - n.y;
                if (!layout::on_same_line(*prev_, n)) {
                    // When the text counts as a Hangul continuation nothing is written, so the two
                    // parts join directly across the line change.
                    if (!is_hangul_continuation(out_, prev_->text, n.text)) {
                        // Between two table spans a line change is one line feed whatever the gap.
                        // Entering or leaving a table uses the measured gap.
                        if (in_table && prev_in_table_) {
                            out_.push_back('\n');
                        } else {
                            const float large =
                                layout::detail::max_ignoring_nan(prev_->font_size, n.font_size);
                            out_.append(line_feeds_for(dy, large), '\n');
                        }
                    }
                } else if (needs_space_between(*prev_, n)) {
                    out_.push_back(' ');
                }
            }
            append(n, rtl);
            // The span must be appended before this move empties it. As prev_ outlives the call,
            // the first span of the next sequence is separated by its distance from the last one
            // written here.
            prev_ = std::move(n);
            prev_in_table_ = in_table;
        }
    }

    // Spans outside the structure: one line feed per line change, otherwise word spacing.
    void write_plain(const std::vector<TextSpan>& spans, bool rtl) {
        // Shares prev_ with write_group, so the first span here is set off from the last
        // structured one by the same line and spacing tests.
        for (const TextSpan& n : spans) {
            if (!prev_) {
                append_break_if_needed(out_, '\n');
            } else {
                if (!layout::on_same_line(*prev_, n))
                    out_.push_back('\n');
                else if (needs_space_between(*prev_, n))
                    out_.push_back(' ');
            }
            append(n, rtl);
            prev_ = n;
        }
    }

private:
    void append(const TextSpan& span, bool rtl_page) {
        layout::append_span_text_rtl(out_, span, rtl_page, text::append_span_text);
    }

    std::string& out_;
    // A copy rather than a pointer, because the vectors the spans came from are gone by the time
    // the next group is written. It is empty until a span has been written.
    std::optional<TextSpan> prev_;
    bool prev_in_table_ = false;
};

} // namespace

std::string PdfDocument::extract_structure_order_text(uint32_t page_index,
                                                      std::vector<TextSpan> spans) const {
    log::debug(kTarget, "Extracting text using cached structure order for page {}", page_index);
    if (spans.empty()) {
        std::string text;
        append_annotation_text(page_index, text);
        return text;
    }

    // Artifacts go before the grouping, so they reach neither the output nor the text that the
    // ActualText actions are computed from.
    std::erase_if(
        spans, [](const TextSpan& s) { return s.artifact_kind != extractors::ArtifactKind::None; });

    // This only reads the cached walk. If it has not been built, the list is empty and all
    // sequences are written below as unreferenced ones, by MCID.
    const std::vector<structure::StructOrderEntry> entries = page_structure_entries(page_index);
    std::vector<MarkedContentKey> page_keys;
    page_keys.reserve(entries.size());
    for (const structure::StructOrderEntry& e : entries)
        if (auto k = MarkedContentKey::of(e)) page_keys.push_back(*k);
    const structure::KeySet known(page_keys.begin(), page_keys.end());

    // Sequences keyed by scope as well as MCID: equal MCIDs of the page and of a form are two
    // different sequences.
    structure::KeyMap<std::vector<TextSpan>> groups;
    // Keeps the keys in order of first appearance, so the output does not depend on the iteration
    // order of the map.
    std::vector<MarkedContentKey> group_order;
    std::vector<TextSpan> loose;
    for (TextSpan& s : spans) {
        const auto drawn = MarkedContentKey::of(s, page_index);
        if (!drawn) {
            loose.push_back(std::move(s));
            continue;
        }
        MarkedContentKey key = *drawn;
        // The same rule as resolve_span_key in structure_order.cpp. Change both together, or the
        // two ways of applying ActualText will assign a form's spans to different sequences.
        if (key.kind != 0 && !known.contains(key)) {
            const MarkedContentKey on_page = MarkedContentKey::page(page_index, key.mcid);
            if (known.contains(on_page)) key = on_page;
        }
        auto [it, fresh] = groups.try_emplace(key);
        if (fresh) group_order.push_back(key);
        it->second.push_back(std::move(s));
    }

    structure::KeyMap<std::string> extracted;
    for (const MarkedContentKey& k : page_keys) {
        const auto g = groups.find(k);
        // The second test matters when the structure lists a key twice: without it the text "ab"
        // would be collected as "abab".
        if (g == groups.end() || extracted.contains(k)) continue;
        std::string& text = extracted[k];
        for (const TextSpan& s : g->second) text += s.text;
    }
    structure::ActionTable actions;
    if (const auto maps = actual_text_maps()) {
        std::unordered_set<uint32_t> content_mcids;
        {
            auto map = page_caches.page_actual_text_mcids.lock();
            if (const auto it = map->find(page_index); it != map->end()) content_mcids = it->second;
        }
        actions = structure::compute_actual_text_actions(
            page_keys, *maps, extracted,
            [&](const MarkedContentKey& k) { return groups.contains(k); }, content_mcids);
    }
    log::debug(kTarget,
               "Cached structure content: {} items for page {}, {} MCIDs with spans, {} "
               "ActualText actions on this page",
               entries.size(), page_index, groups.size(), actions.size());

    std::string out;
    // A rough guess of 50 bytes per sequence; it only saves reallocations and sets no limit.
    out.reserve(50 * groups.size());
    StructureTextWriter writer(out);
    // Holds each key the structure reached, including suppressed ones and those without spans, so
    // none of them returns as unreferenced.
    structure::KeySet visited;
    for (const structure::StructOrderEntry& e : entries) {
        const auto key = MarkedContentKey::of(e);
        if (!key) {
            append_break_if_needed(out, ' ');
            continue;
        }
        // A sequence is written at its first reference only; by a second one its spans may already
        // have been moved into the writer.
        if (!visited.insert(*key).second) continue;
        if (const auto a = actions.find(*key); a != actions.end()) {
            if (a->second.kind == ActualTextAction::Kind::Suppress) continue;
            // The replacement bypasses the writer, so prev_ still describes the last drawn span
            // and the next group is spaced from that one.
            append_break_if_needed(out, '\n');
            out += *a->second.text;
            continue;
        }
        if (const auto g = groups.find(*key); g != groups.end())
            writer.write_group(std::move(g->second), e.in_table);
    }

    std::vector<MarkedContentKey> unreferenced;
    for (const MarkedContentKey& k : group_order)
        if (!visited.contains(k)) unreferenced.push_back(k);
    if (!unreferenced.empty()) {
        log::debug(kTarget,
                   "Appending {} unreferenced MCIDs (e.g., from Form XObjects without "
                   "StructParents)",
                   unreferenced.size());
        // MCID comes first, and the other fields break ties between scopes. Keys (2, kind 1), (0,
        // kind 1) and (2, kind 0) come out as 0, then 2 of kind 0, then 2 of kind 1.
        std::stable_sort(unreferenced.begin(), unreferenced.end(),
                         [](const MarkedContentKey& a, const MarkedContentKey& b) {
                             return std::tie(a.mcid, a.kind, a.owner, a.generation) <
                                    std::tie(b.mcid, b.kind, b.owner, b.generation);
                         });
        for (const MarkedContentKey& k : unreferenced) {
            // The key comes from group_order, so the group exists, and its spans are still in
            // place because only visited groups were moved out.
            const std::vector<TextSpan>& g = groups[k];
            writer.write_plain(g, is_pure_rtl_spans(g));
        }
    }
    if (!loose.empty()) {
        log::debug(kTarget,
                   "Found {} text spans without MCID (including form field widgets) - appending "
                   "sorted by position",
                   loose.size());
        std::stable_sort(loose.begin(), loose.end(), layout::compare_reading_position);
        writer.write_plain(loose, false);
    }
    return out;
}

} // namespace pdf_kiln
