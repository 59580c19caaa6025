#include "converters/inset_letters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "extractors/script_classes.hpp"
#include "fonts/scalar.hpp"
#include "fonts/unicode_support.hpp"
#include "text/bidi.hpp"
#include "util/libicuuc.hpp"

namespace pdf_kiln::converters {

using extractors::TextSpan;

namespace {

float span_middle(const TextSpan& s) {
    return s.y + s.height / 2;
}

// The byte offsets where the scalars of `text` start, and its size last.
std::vector<size_t> letter_starts(std::string_view text) {
    std::vector<size_t> out;
    size_t pos = 0;
    while (pos < text.size()) {
        out.push_back(pos);
        fonts::next_scalar(text, pos);
    }
    out.push_back(text.size());
    return out;
}

// How many scalars `text` holds, counting no further than `most`.
size_t scalar_count_to(std::string_view text, size_t most) {
    size_t pos = 0, count = 0;
    while (pos < text.size() && count < most) {
        fonts::next_scalar(text, pos);
        ++count;
    }
    return count;
}

// One or two letters or digits of a left-to-right script: a piece of a logo, never an accent,
// a modifier letter or a mark drawn over a letter, which belong with the letter whatever their
// place, nor a piece of right-to-left text, whose characters run the other way.
bool is_letter_piece(const TextSpan& s) {
    const size_t count = scalar_count_to(s.text, 3);
    if (count < 1 || count > 2) return false;
    size_t pos = 0;
    while (pos < s.text.size()) {
        const uint32_t c = fonts::next_scalar(s.text, pos);
        switch (util::icu().u_charType(static_cast<UChar32>(c))) {
        case U_UPPERCASE_LETTER:
        case U_LOWERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_OTHER_LETTER:
        case U_DECIMAL_DIGIT_NUMBER: break;
        default: return false;
        }
        if (extractors::is_rtl_block_char(c)) return false;
    }
    return std::isfinite(s.x) && std::isfinite(s.width) && std::isfinite(span_middle(s));
}

bool can_hold_letters(const TextSpan& s) {
    return s.color_changes.empty() && std::isfinite(s.x) && std::isfinite(s.width) && s.width > 0 &&
           std::isfinite(span_middle(s)) && std::isfinite(s.font_size) && s.font_size > 0 &&
           scalar_count_to(s.text, 3) >= 3 && !text::has_rtl_char(s.text);
}

// A holder's scalar starts and how far along it each scalar boundary stands, made once per
// holder: a holder is looked at by every letter of its line.
struct HolderPlaces {
    std::vector<size_t> starts; // letter_starts of its text
    std::vector<float> runs;    // runs[j]: the widths of its first j scalars (1 each unmeasured)
    float total = 0;            // what the runs are parts of
    bool ordered = true;        // the runs never fall back (no negative or unbounded width)
};

HolderPlaces holder_places(const TextSpan& holder) {
    HolderPlaces out;
    out.starts = letter_starts(holder.text);
    const size_t n = out.starts.size() - 1;
    float total = 0;
    for (const float w : holder.char_widths) total += w;
    const bool measured = holder.char_widths.size() == n && total > 0;
    out.total = measured ? total : float(n);
    out.ordered = !measured || std::isfinite(total);
    out.runs.resize(n + 1);
    float run = 0;
    for (size_t j = 1; j <= n; ++j) {
        const float w = measured ? holder.char_widths[j - 1] : 1.0f;
        if (!(std::isfinite(w) && w >= 0)) out.ordered = false;
        run += w;
        out.runs[j] = run;
    }
    return out;
}

// Where `letter` goes in `holder`, whose scalars stand at `places`: the scalar boundary, as a
// byte offset, nearest the letter's centre, when that lies within the letter's width of it.
std::optional<size_t> boundary_for(const TextSpan& holder, const HolderPlaces& places,
                                   const TextSpan& letter) {
    if (!(std::fabs(span_middle(letter) - span_middle(holder)) <= 0.4f * holder.font_size))
        return {};
    // Set smaller, as the raised letter of a logo is: a letter of the span's size inside it is
    // text drawn over text (a shadow, a pattern of repeated words).
    if (!(letter.font_size <= 0.9f * holder.font_size)) return {};
    const float at = letter.x + letter.width / 2;
    if (!(holder.x < at && at < holder.x + holder.width)) return {};
    const size_t n = places.starts.size() - 1;
    auto x_of = [&](size_t j) { return holder.x + holder.width * places.runs[j] / places.total; };
    // The first boundary nearest the centre.
    float best = std::numeric_limits<float>::infinity();
    size_t chosen = 0;
    auto consider = [&](size_t j) {
        if (const float d = std::fabs(x_of(j) - at); d < best) {
            best = d;
            chosen = j;
        }
    };
    if (places.ordered && n > 1) {
        // The boundaries stand left to right: the nearest is the first at or right of the
        // centre, or the first of those level with the last one left of it.
        auto first_from = [&](float x) {
            size_t lo = 1, hi = n;
            while (lo < hi) {
                const size_t mid = lo + (hi - lo) / 2;
                if (x_of(mid) < x)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            return lo;
        };
        const size_t right = first_from(at);
        if (right > 1) consider(first_from(x_of(right - 1)));
        if (right < n) consider(right);
    } else {
        for (size_t j = 1; j < n; ++j) consider(j);
    }
    if (chosen == 0 || !(best <= std::max(letter.width, 1.0f))) return {};
    return places.starts[chosen];
}

// The part of `holder` from byte `from` to `to`, with its fonts.
TextSpan part_of(const TextSpan& holder, const std::vector<size_t>& starts, size_t from, size_t to,
                 const std::vector<SpanFontPiece>* fonts, SpanFontPieces& pieces) {
    const size_t first =
        size_t(std::lower_bound(starts.begin(), starts.end(), from) - starts.begin());
    const size_t last = size_t(std::lower_bound(starts.begin(), starts.end(), to) - starts.begin());
    const size_t n = starts.size() - 1;
    float total = 0, before = 0, within = 0;
    const bool measured = holder.char_widths.size() == n;
    for (size_t j = 0; j < n; ++j) {
        const float w = measured ? holder.char_widths[j] : 1.0f;
        total += w;
        if (j < first) before += w;
        if (j >= first && j < last) within += w;
    }
    TextSpan part = holder;
    part.text = holder.text.substr(from, to - from);
    part.x = holder.x + (total > 0 ? holder.width * before / total : 0.0f);
    part.width = total > 0 ? holder.width * within / total : 0.0f;
    if (measured)
        part.char_widths.assign(holder.char_widths.begin() + std::ptrdiff_t(first),
                                holder.char_widths.begin() + std::ptrdiff_t(last));
    // The places of the part's own characters only, or none where they were not kept per
    // character.
    if (holder.char_positions.size() == n)
        part.char_positions.assign(holder.char_positions.begin() + std::ptrdiff_t(first),
                                   holder.char_positions.begin() + std::ptrdiff_t(last));
    else
        part.char_positions.clear();
    if (!fonts) return part;
    std::vector<SpanFontPiece> own;
    for (size_t k = 0; k < fonts->size(); ++k) {
        const size_t start = (*fonts)[k].start;
        const size_t end = k + 1 < fonts->size() ? (*fonts)[k + 1].start : holder.text.size();
        if (end <= from || start >= to) continue;
        SpanFontPiece p = (*fonts)[k];
        p.start = start <= from ? 0 : start - from;
        own.push_back(std::move(p));
    }
    if (own.size() == 1) {
        part.font_name = own.front().font_name;
        part.font_weight = own.front().font_weight;
        part.is_italic = own.front().is_italic;
    } else if (own.size() > 1) {
        pieces.add(part, std::move(own));
    }
    return part;
}

} // namespace

// How many spans of its line a letter is checked against.
constexpr size_t kMostSpansLookedAt = 1024;
// The most loose marks one span takes in.
constexpr uint16_t kMostMarksAHolderTakes = 64;

void set_inset_letters_in_place(std::vector<TextSpan>& spans, SpanFontPieces& pieces) {
    // Spans that may hold letters, by the centres of their lines, so that each letter looks
    // only at the spans of its own line.
    std::vector<size_t> holders;
    for (size_t i = 0; i < spans.size(); ++i)
        if (can_hold_letters(spans[i])) holders.push_back(i);
    if (holders.empty()) return;
    std::sort(holders.begin(), holders.end(),
              [&](size_t a, size_t b) { return span_middle(spans[a]) < span_middle(spans[b]); });
    float reach = 0;
    for (const size_t h : holders) reach = std::fmax(reach, 0.4f * spans[h].font_size);
    struct Cut {
        size_t at;     // byte offset in the holder's text
        size_t letter; // index in `spans`
    };
    std::vector<std::vector<Cut>> cuts(spans.size());
    std::vector<bool> moved(spans.size());
    // Each holder's places, made when a letter first reaches it (its starts never empty once
    // made).
    std::vector<HolderPlaces> places(spans.size());
    auto places_of = [&](size_t h) -> const HolderPlaces& {
        if (places[h].starts.empty()) places[h] = holder_places(spans[h]);
        return places[h];
    };
    for (size_t i = 0; i < spans.size(); ++i) {
        const TextSpan& letter = spans[i];
        if (!is_letter_piece(letter)) continue;
        const float c = span_middle(letter);
        size_t covering = 0;
        std::optional<std::pair<size_t, size_t>> found; // the holder and the byte offset
        // The holders are sorted by their middles alone, so the window is as wide as the
        // largest holder's reach; `boundary_for` checks each one's own.
        auto it = std::lower_bound(holders.begin(), holders.end(), c - reach,
                                   [&](size_t h, float v) { return span_middle(spans[h]) < v; });
        // A line holds a few hundred spans at most; a page of many thousands on one line (a
        // hostile or machine-made one) is not looked through for each letter.
        size_t looked = 0;
        bool capped = false;
        for (; it != holders.end() && span_middle(spans[*it]) <= c + reach; ++it, ++looked) {
            if (looked == kMostSpansLookedAt) {
                capped = true;
                break;
            }
            if (*it == i) continue;
            const TextSpan& h = spans[*it];
            if (!(std::fabs(span_middle(h) - c) <= 0.4f * h.font_size)) continue;
            const float at = letter.x + letter.width / 2;
            if (!(h.x < at && at < h.x + h.width)) continue;
            // Inside two spans of its line at once: text drawn over text, no logo.
            if (++covering > 1) break;
            if (const auto cut = boundary_for(h, places_of(*it), letter)) found = {*it, *cut};
        }
        if (!capped && covering == 1 && found) {
            cuts[found->first].push_back({found->second, i});
            moved[i] = true;
        }
    }
    if (std::none_of(moved.begin(), moved.end(), [](bool m) { return m; })) return;
    std::vector<TextSpan> out;
    out.reserve(spans.size() + spans.size() / 4);
    for (size_t i = 0; i < spans.size(); ++i) {
        if (moved[i] && cuts[i].empty()) continue;
        if (cuts[i].empty()) {
            out.push_back(std::move(spans[i]));
            continue;
        }
        std::vector<Cut>& here = cuts[i];
        std::stable_sort(here.begin(), here.end(),
                         [](const Cut& a, const Cut& b) { return a.at < b.at; });
        const TextSpan& holder = spans[i];
        const std::vector<size_t>& holder_starts = places_of(i).starts;
        std::optional<std::vector<SpanFontPiece>> fonts;
        if (const auto* found = pieces.find(holder)) fonts = *found;
        size_t from = 0;
        std::vector<TextSpan> parts;
        for (const Cut& cut : here) {
            if (cut.at > from)
                parts.push_back(part_of(holder, holder_starts, from, cut.at,
                                        fonts ? &*fonts : nullptr, pieces));
            parts.push_back(spans[cut.letter]);
            from = cut.at;
        }
        parts.push_back(part_of(holder, holder_starts, from, holder.text.size(),
                                fonts ? &*fonts : nullptr, pieces));
        std::move(parts.begin(), parts.end(), std::back_inserter(out));
    }
    spans = std::move(out);
}

namespace {

bool is_marks_only(const TextSpan& s) {
    if (s.text.empty() || !std::isfinite(s.x) || !std::isfinite(s.width) ||
        !std::isfinite(span_middle(s)))
        return false;
    size_t pos = 0;
    while (pos < s.text.size())
        if (!fonts::is_nonspacing_or_enclosing_mark(fonts::next_scalar(s.text, pos)))
            return false;
    return true;
}

// A span whose characters' widths are known, one for each, in the order the page drew them.
bool can_hold_marks(const TextSpan& s) {
    return s.color_changes.empty() && std::isfinite(s.x) && std::isfinite(s.width) &&
           s.width > 0 && std::isfinite(span_middle(s)) && std::isfinite(s.font_size) &&
           s.font_size > 0 && !s.char_widths.empty() && !is_marks_only(s) &&
           s.char_widths.size() == letter_starts(s.text).size() - 1;
}

// Where a mark drawn at `at` goes in `holder`: the index of the scalar it goes before, and the
// index in the holder's widths its own width takes. The widths run in the order the page drew
// the characters: left to right, which for right-to-left text is its reading order reversed.
struct MarkPlace {
    size_t scalar = 0;
    size_t width_index = 0;
};

std::optional<MarkPlace> mark_place(const TextSpan& holder, float at) {
    const size_t n = holder.char_widths.size();
    float total = 0;
    for (const float w : holder.char_widths) {
        if (!(std::isfinite(w) && w >= 0)) return {};
        total += w;
    }
    if (!(total > 0)) return {};
    const bool reversed = text::has_rtl_char(holder.text);
    // Boundary j of the drawn order stands after the first j widths.
    float best = std::numeric_limits<float>::infinity(), run = 0;
    size_t chosen = 0;
    for (size_t j = 1; j < n; ++j) {
        run += holder.char_widths[j - 1];
        const float d = std::fabs(holder.x + holder.width * run / total - at);
        if (d < best) {
            best = d;
            chosen = j;
        }
    }
    // An accent centred over its letter stands well inside it, and has no boundary to go to;
    // over a narrow letter it is as near one edge as the other, so it must also stand within a
    // quarter of the letters on both sides of the boundary.
    if (chosen == 0 || !(best <= 0.1f * holder.font_size)) return {};
    // Marks already set in (no width of their own) are passed over to reach the letters.
    float before = 0, after = 0;
    for (size_t j = chosen; j-- > 0 && !(before > 0);) before = holder.char_widths[j];
    for (size_t j = chosen; j < n && !(after > 0); ++j) after = holder.char_widths[j];
    const float narrower = std::fmin(before > 0 ? before : after, after > 0 ? after : before);
    if (!(best <= 0.25f * narrower * holder.width / total)) return {};
    return MarkPlace{reversed ? n - chosen : chosen, chosen};
}

} // namespace

void set_loose_marks_in_place(std::vector<TextSpan>& spans, SpanFontPieces& pieces) {
    std::vector<size_t> marks, holders;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (is_marks_only(spans[i]))
            marks.push_back(i);
        else if (can_hold_marks(spans[i]))
            holders.push_back(i);
    }
    if (marks.empty() || holders.empty()) return;
    // Holders by the middles of their lines, so that each mark looks only at its own line.
    std::sort(holders.begin(), holders.end(),
              [&](size_t a, size_t b) { return span_middle(spans[a]) < span_middle(spans[b]); });
    float reach = 0;
    for (const size_t h : holders) reach = std::fmax(reach, 0.4f * spans[h].font_size);
    std::vector<bool> placed(spans.size());
    // Each mark set into a holder moves the holder's text and widths after it: a holder takes a
    // bounded number, so a page of many marks over one long span stays linear in its text.
    std::vector<uint16_t> taken(spans.size());
    for (const size_t m : marks) {
        const TextSpan& mark = spans[m];
        const float c = span_middle(mark), at = mark.x + mark.width / 2;
        auto it = std::lower_bound(holders.begin(), holders.end(), c - reach,
                                   [&](size_t h, float v) { return span_middle(spans[h]) < v; });
        std::optional<size_t> holder;
        size_t covering = 0, looked = 0;
        for (; it != holders.end() && span_middle(spans[*it]) <= c + reach; ++it) {
            if (++looked > kMostSpansLookedAt) {
                covering = 0;
                break;
            }
            const TextSpan& s = spans[*it];
            if (!(std::fabs(span_middle(s) - c) <= 0.4f * s.font_size)) continue;
            if (!(s.x < at && at < s.x + s.width)) continue;
            // Inside two spans of its line at once: text drawn over text, no place to choose.
            if (++covering > 1) break;
            holder = *it;
        }
        if (covering != 1) continue;
        if (taken[*holder] == kMostMarksAHolderTakes) continue;
        TextSpan& h = spans[*holder];
        const auto place = mark_place(h, at);
        if (!place) continue;
        const std::vector<size_t> starts = letter_starts(h.text);
        const size_t byte = starts[place->scalar];
        const size_t added = scalar_count_to(mark.text, mark.text.size());
        std::optional<std::vector<SpanFontPiece>> fonts;
        if (const auto* found = pieces.find(h)) fonts = *found;
        if (h.char_positions.size() == h.char_widths.size())
            h.char_positions.insert(h.char_positions.begin() + std::ptrdiff_t(place->width_index),
                                    added, at);
        else
            h.char_positions.clear();
        h.text.insert(byte, mark.text);
        h.char_widths.insert(h.char_widths.begin() + std::ptrdiff_t(place->width_index), added,
                             0.0f);
        if (fonts) {
            for (SpanFontPiece& p : *fonts)
                // A piece starting at the letter after the mark starts after the mark: the
                // mark is set in its own letter's face.
                if (p.start >= byte) p.start += mark.text.size();
            pieces.add(h, std::move(*fonts));
        }
        placed[m] = true;
        ++taken[*holder];
    }
    std::vector<TextSpan> out;
    out.reserve(spans.size());
    for (size_t i = 0; i < spans.size(); ++i)
        if (!placed[i]) out.push_back(std::move(spans[i]));
    spans = std::move(out);
}

} // namespace pdf_kiln::converters
