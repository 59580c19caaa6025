/*
 * Finds footnotes on a page of positioned text spans and turns them into Markdown footnote syntax.
 * The spans at the foot of the page are grouped into lines, and small lines that open with a
 * marker become definitions. The spans above are then searched for raised marks that match one.
 * The result refers to spans by their index in the input: which to replace with a reference and
 * which to leave out, along with the definition lines to append. A note is converted only when
 * both its definition and its reference are found; otherwise its text stays in place.
 */
#include "pipeline/converters/markdown_footnotes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "text/char_classes.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::pipeline::converters {

namespace {

constexpr float kFootBand = 0.18f;       // share of the text height that is the foot of the page
constexpr float kSmallPrint = 0.92f;     // a definition is set below this share of body size
constexpr float kLineReach = 0.6f;       // spans within this many sizes share a footnote line
constexpr float kRaisedMarkSize = 0.75f; // a reference mark is smaller than this share
// This and the next are shares of the neighbouring text's size: beside text of size 10 a mark must
// sit more than 1 and at most 12 above it.
constexpr float kMarkRise = 0.1f;
constexpr float kMarkReach = 1.2f;
constexpr float kExponentReach = 1.5f;

// Besides the asterisk these are the section sign, the pilcrow, the dagger and the double dagger.
bool is_footnote_symbol(char32_t c) {
    return c == '*' || c == 0x00A7 || c == 0x00B6 || c == 0x2020 || c == 0x2021;
}

bool contains_letter(std::string_view text) {
    bool found = false;
    util::for_each_code_point(text, [&](char32_t c) { found = found || text::is_letter(c); });
    return found;
}

size_t letter_count(std::string_view text) {
    size_t n = 0;
    util::for_each_code_point(text, [&](char32_t c) { n += text::is_letter(c) ? 1 : 0; });
    return n;
}

// x ascending, not-a-number last.
bool x_before(const OrderedSpan* a, const OrderedSpan* b) {
    // Comparing with not-a-number is false both ways, which would break the consistent order a
    // sort requires; hence the two explicit tests.
    const float xa = a->span.x, xb = b->span.x;
    if (std::isnan(xa)) return false;
    if (std::isnan(xb)) return true;
    return xa < xb;
}

// The definition a footnote line makes, if it makes one.
std::optional<FootnoteDefinition> read_definition(std::vector<size_t> line,
                                                  std::span<const OrderedSpan* const> spans,
                                                  float body_size) {
    // The line arrives sorted by height first, where a raised marker can come ahead of text to its
    // left. It must hold at least one span.
    std::stable_sort(line.begin(), line.end(),
                     [&](size_t a, size_t b) { return x_before(spans[a], spans[b]); });
    // Only the leftmost span's size is tested. The negated form also turns away a size that is not
    // a number.
    if (!(spans[line.front()]->span.font_size < body_size * kSmallPrint)) return std::nullopt;
    std::string joined;
    for (size_t i : line) {
        const std::string_view t = text::trim_white_space(spans[i]->span.text);
        if (t.empty()) continue;
        // The added space lets a marker in a span of its own pass the test for what follows a
        // marker.
        if (!joined.empty() && joined.back() != ' ') joined += ' ';
        joined += t;
    }
    const std::string_view s = text::trim_white_space_start(joined);
    const auto first = text::first_char(s);
    if (!first) return std::nullopt;

    FootnoteMarker marker;
    size_t marker_len = 0;
    if (is_footnote_symbol(*first)) {
        marker.kind = FootnoteMarker::Kind::Symbol;
        size_t pos = 0;
        util::next_code_point(s, pos);
        marker_len = pos;
    } else if (text::is_ascii_digit(*first)) {
        while (marker_len < s.size() && s[marker_len] >= '0' && s[marker_len] <= '9') ++marker_len;
        // Four digits or more are more likely a year or a quantity than a note number.
        if (marker_len > 3) return std::nullopt;
    } else {
        return std::nullopt;
    }
    marker.text = std::string(s.substr(0, marker_len));

    std::string_view rest = s.substr(marker_len);
    const auto after = text::first_char(rest);
    if (!after) return std::nullopt;
    // One delimiter is dropped, or white space must follow: "12) See" and "12 See" define note 12,
    // "1st" defines nothing.
    if (*after == ':' || *after == ')' || *after == '.')
        rest.remove_prefix(1);
    else if (!text::is_white_space(*after))
        return std::nullopt;
    const std::string_view body = text::trim_white_space(rest);
    // Three letters are required so that page numbers and bare figures at the foot are not taken
    // for notes.
    if (letter_count(body) < 3) return std::nullopt;
    return FootnoteDefinition{std::move(line), std::move(marker), std::string(body)};
}

// The whole trimmed span must be the mark: one symbol or one to three digits. A digit at the end
// of a word's span is not found.
std::optional<FootnoteMarker> reference_marker(std::string_view text) {
    const std::string_view t = text::trim_white_space(text);
    if (t.empty()) return std::nullopt;
    if (text::char_count(t) == 1 && is_footnote_symbol(*text::first_char(t)))
        return FootnoteMarker{FootnoteMarker::Kind::Symbol, std::string(t)};
    if (t.size() < 4 &&
        std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return FootnoteMarker{FootnoteMarker::Kind::Digits, std::string(t)};
    return std::nullopt;
}

// The reference whose mark is span `k`, if it is one.
std::optional<FootnoteReference> read_reference(size_t k,
                                                std::span<const OrderedSpan* const> spans) {
    // A mark is judged against the span before or after it in the input order, and that neighbour
    // must contain a letter.
    const TextSpan& m = spans[k]->span;
    auto marker = reference_marker(m.text);
    if (!marker) return std::nullopt;
    const TextSpan* prev = k > 0 ? &spans[k - 1]->span : nullptr;
    const TextSpan* next = k + 1 < spans.size() ? &spans[k + 1]->span : nullptr;
    const bool prev_ok = prev && contains_letter(prev->text);
    const bool next_ok = next && contains_letter(next->text);
    const TextSpan* n = nullptr;
    // With text on both sides the larger size is the measure, and a tie goes to the span before.
    if (prev_ok && next_ok)
        n = prev->font_size < next->font_size ? next : prev;
    else if (prev_ok)
        n = prev;
    else if (next_ok)
        n = next;
    else
        return std::nullopt;

    // An unknown size counts as small and leaves the decision to the position tests, which fail
    // when the neighbour's size is unknown.
    const bool small = std::isnan(m.font_size) || std::isnan(n->font_size) ||
                       m.font_size < kRaisedMarkSize * n->font_size;
    if (!small) return std::nullopt;
    if (!(m.y > n->y + kMarkRise * n->font_size)) return std::nullopt;
    if (!(std::fabs(m.y - n->y) <= kMarkReach * n->font_size)) return std::nullopt;
    // A raised digit after a number on its line is an exponent (the 2 of 10²).
    if (prev && std::fabs(prev->y - m.y) <= std::fmax(m.font_size, 1.0f) * kExponentReach) {
        const std::string_view tail = text::trim_white_space_end(prev->text);
        if (!tail.empty() && tail.back() >= '0' && tail.back() <= '9') return std::nullopt;
    }
    return FootnoteReference{k, std::move(*marker)};
}

} // namespace

FootnoteData prepare_footnotes(std::span<const OrderedSpan* const> spans, float body_size) {
    FootnoteData data;
    // Also rejects a body size that is not a number. A single span cannot hold both a reference
    // and its definition.
    if (!(body_size > 0.0f) || spans.size() < 2) return data;

    float ymin = INFINITY, ymax = -INFINITY;
    for (const OrderedSpan* o : spans) {
        ymin = std::fmin(ymin, o->span.y);
        ymax = std::fmax(ymax, o->span.y);
    }
    // With all spans at one height there is no foot to tell from the rest.
    if (!(ymax - ymin > 0.0f)) return data;
    // Heights grow upwards, so the foot has the smallest values. With text from 50 to 750 the cut
    // is at 176.
    const float cut = ymin + kFootBand * (ymax - ymin);

    std::vector<size_t> band;
    for (size_t i = 0; i < spans.size(); ++i)
        if (spans[i]->span.y <= cut) band.push_back(i);
    if (band.empty()) return data;
    // From top to bottom, then left to right, so the spans of one line end up together for the
    // grouping below.
    std::stable_sort(band.begin(), band.end(), [&](size_t a, size_t b) {
        const float ya = spans[a]->span.y, yb = spans[b]->span.y;
        if (ya != yb) return ya > yb;
        return x_before(spans[a], spans[b]);
    });

    std::vector<std::vector<size_t>> lines;
    for (size_t i : band) {
        const TextSpan& s = spans[i]->span;
        // Compares with the line's first span, not its latest, so a line cannot drift downwards
        // span by span. At size 8 the reach is 4.8.
        if (!lines.empty() && std::fabs(spans[lines.back().front()]->span.y - s.y) <=
                                  std::fmax(s.font_size, 1.0f) * kLineReach)
            lines.back().push_back(i);
        else
            lines.push_back({i});
    }

    std::vector<FootnoteDefinition> definitions;
    for (std::vector<size_t>& line : lines)
        if (auto d = read_definition(std::move(line), spans, body_size))
            definitions.push_back(std::move(*d));
    if (definitions.empty()) return data;

    std::unordered_set<std::string> defined;
    for (const FootnoteDefinition& d : definitions) defined.insert(d.marker.to_text());

    std::unordered_map<std::string, std::string> labels;
    unsigned symbol_count = 0;
    for (size_t k = 0; k < spans.size(); ++k) {
        // The foot is left out so that the markers opening the definitions are not read as
        // references.
        if (!(spans[k]->span.y > cut)) continue;
        const auto ref = read_reference(k, spans);
        if (!ref || !defined.contains(ref->marker.to_text())) continue;
        // The first reference settles the label and later ones with the same marker reuse it.
        // Symbols are numbered by first appearance, so a dagger met first becomes 1; digits keep
        // their own text.
        auto [it, added] = labels.try_emplace(ref->marker.to_text());
        if (added)
            it->second = ref->marker.kind == FootnoteMarker::Kind::Symbol
                             ? std::to_string(++symbol_count)
                             : ref->marker.to_text();
        data.replacements[k] = "[^" + it->second + "]";
    }

    std::unordered_set<std::string> emitted;
    std::vector<std::pair<uint32_t, std::string>> keyed;
    for (const FootnoteDefinition& d : definitions) {
        const auto label = labels.find(d.marker.to_text());
        // Definitions without a reference are passed over. Of several with the same marker the
        // first in page order is used, and the spans of the others are not skipped.
        if (label == labels.end() || !emitted.insert(d.marker.to_text()).second) continue;
        data.skipped.insert(d.spans.begin(), d.spans.end());
        uint32_t key = UINT32_MAX;
        // A label that is no valid number sorts last.
        if (!util::parse_u32(label->second, key)) key = UINT32_MAX;
        keyed.emplace_back(key, "[^" + label->second + "]: " + d.text);
    }
    // Sorting by number puts 10 after 9, and equal keys keep their page order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [key, line] : keyed) data.definition_lines.push_back(std::move(line));
    return data;
}

void append_footnote_definitions(std::string& text, std::span<const std::string> lines) {
    if (lines.empty()) return;
    size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n') ++trailing;
    // Ensures one blank line between the page and the definitions: a text with one closing line
    // feed gets one more, and a text with two or more gets none.
    for (; trailing < 2; ++trailing) text += '\n';
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
}

} // namespace pdf_kiln::pipeline::converters
