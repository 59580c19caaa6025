/*
 * Edits a page's span vector in place, so that neighbouring spans can later be written out as
 * running text. The main entry point removes artifacts, reorders right-to-left runs, merges tiny
 * right-to-left pieces, drops spans with unusable boxes and finally folds small or raised markers
 * into the span they follow. The steps share nothing but the vector, and each relies on the order
 * of its elements, since runs are consecutive spans and anchors are looked for only before their
 * marker. Texts are UTF-8 and are judged by code point.
 */
#include "text/span_preparation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "fonts/scalar.hpp"
#include "text/bidi.hpp"
#include "text/lead_bytes.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln::text {

namespace {

bool in(char32_t c, char32_t lo, char32_t hi) {
    return c >= lo && c <= hi;
}

bool is_presentation_form(char32_t c) {
    return in(c, 0xFB50, 0xFDFF) || in(c, 0xFE70, 0xFEFF);
}

bool is_ascii_letter(char32_t c) {
    return in(c, 'A', 'Z') || in(c, 'a', 'z');
}

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    size_t pos = 0;
    while (pos < text.size()) out.push_back(fonts::next_scalar(text, pos));
    return out;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts
// once.
size_t char_count(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// A right-to-left letter and no ASCII letter.
bool is_rtl_only(std::string_view text) {
    // Digits, blanks and punctuation neither disqualify a text nor suffice: "123" alone gives
    // false.
    bool rtl = false;
    size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = fonts::next_scalar(text, pos);
        if (is_ascii_letter(c)) return false;
        rtl = rtl || is_rtl_char(c);
    }
    return rtl;
}

bool trims_empty(std::string_view text) {
    return util::trim_unicode(text).empty();
}

bool box_is_finite(const TextSpan& s) {
    return std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.width) &&
           std::isfinite(s.height);
}

// The absolute value lets lowered text count as well as lifted text.
bool is_raised(const TextSpan& s) {
    return std::fabs(s.rise_ratio) >= 0.1f;
}

bool is_marker_char(char32_t c) {
    return in(c, '0', '9') || is_ascii_letter(c) || c == 0xB2 || c == 0xB3 || c == 0xB9 ||
           in(c, 0x2070, 0x209F);
}

// Length is tested first: four characters or more pass only as comma-separated digits, such as
// "12,13". A raised span then needs no further test, whereas one on the baseline must be smaller
// than 0.8 of the page's largest size and hold marker characters only. With a largest size of 10,
// a "2" at size 7 passes and one at size 9 does not.
bool is_marker_candidate(const TextSpan& m, float maxsize) {
    if (m.text.empty()) return false;
    const bool comma_digits = is_comma_separated_digits(m.text);
    if (char_count(m.text) >= 4 && !comma_digits) return false;
    if (is_raised(m)) return true;
    if (!(m.font_size < 0.8f * maxsize)) return false;
    bool all_marker = true;
    size_t pos = 0;
    while (pos < m.text.size() && all_marker)
        all_marker = is_marker_char(fonts::next_scalar(m.text, pos));
    // `is_marker_char` refuses the comma, so lists like "1,2" need the second test.
    return all_marker || comma_digits;
}

// One character; two not both lowercase ASCII; or three or more ending in two uppercase ASCII.
bool is_acceptable_anchor_text(std::string_view text) {
    // "x", "Of" and "DNA" pass; "of" and "word" do not.
    const std::vector<char32_t> cs = code_points(text);
    if (cs.empty()) return false;
    if (cs.size() == 1) return true;
    auto lower = [](char32_t c) { return in(c, 'a', 'z'); };
    auto upper = [](char32_t c) { return in(c, 'A', 'Z'); };
    if (cs.size() == 2) return !(lower(cs[0]) && lower(cs[1]));
    return upper(cs[cs.size() - 1]) && upper(cs[cs.size() - 2]);
}

} // namespace

// Counting bytes is enough here, because a text with any non-ASCII byte fails the last test.
// Commas may be adjacent: "1,,2" passes.
bool is_comma_separated_digits(std::string_view text) {
    if (text.size() < 3 || text.find(',') == text.npos) return false;
    if (text.front() == ',' || text.back() == ',') return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ',' || (c >= '0' && c <= '9'); });
}

void reverse_visual_arabic_spans(std::vector<TextSpan>& spans) {
    for (TextSpan& s : spans) {
        size_t n = 0, r = 0;
        bool form = false;
        std::vector<char32_t> cs = code_points(s.text);
        for (char32_t c : cs) {
            if (util::is_unicode_whitespace(c)) continue;
            ++n;
            if (is_rtl_char(c)) ++r;
            form = form || is_presentation_form(c);
        }
        // Right-to-left characters must be more than half of the non-blank ones: with n = 10, r =
        // 5 is skipped and r = 6 goes on.
        if (!form || n < 4 || n >= 2 * r) continue;
        const std::string_view inner = util::trim_unicode(s.text);
        bool inner_space = false;
        size_t pos = 0;
        while (pos < inner.size() && !inner_space)
            inner_space = util::is_unicode_whitespace(fonts::next_scalar(inner, pos));
        if (!inner_space) continue;
        std::string out;
        out.reserve(s.text.size());
        // Reversing code points rather than bytes keeps each UTF-8 sequence whole. Outer blanks
        // change sides too.
        for (auto it = cs.rbegin(); it != cs.rend(); ++it) fonts::append_scalar(out, *it);
        s.text = std::move(out);
    }
}

// A run starts at a right-to-left span and takes in following right-to-left or blank spans whose y
// is within 2 units of the first one's, so small shifts cannot add up along the run.
void reverse_rtl_span_runs(std::vector<TextSpan>& spans) {
    size_t i = 0;
    while (i < spans.size()) {
        if (spans[i].text.empty() || !is_rtl_only(spans[i].text)) {
            ++i;
            continue;
        }
        size_t end = i + 1; // one past the extended run
        while (end < spans.size() && std::fabs(spans[end].y - spans[i].y) < 2.0f &&
               (is_rtl_only(spans[end].text) || trims_empty(spans[end].text)))
            ++end;
        // Trailing blank spans stay behind the run, while blanks between words turn with them: A,
        // blank, B, blank becomes B, blank, A, blank.
        size_t last = end - 1;
        while (last > i && trims_empty(spans[last].text)) --last;
        if (last > i)
            std::reverse(spans.begin() + static_cast<std::ptrdiff_t>(i),
                         spans.begin() + static_cast<std::ptrdiff_t>(last + 1));
        i = end;
    }
}

void merge_split_arabic_letters(std::vector<TextSpan>& spans) {
    if (spans.size() < 4) return;
    auto starts_run = [](const TextSpan& s) {
        if (char_count(s.text) >= 3) return false;
        size_t pos = 0;
        while (pos < s.text.size())
            if (is_rtl_char(fonts::next_scalar(s.text, pos))) return true;
        return false;
    };
    // Blank or empty spans can continue a run though they cannot start one. The height is compared
    // with the run's first span, not with the previous one.
    auto continues_run = [](const TextSpan& s, const TextSpan& first) {
        if (char_count(s.text) >= 3 || !(std::fabs(s.y - first.y) <= 2.0f)) return false;
        size_t pos = 0;
        while (pos < s.text.size()) {
            const char32_t c = fonts::next_scalar(s.text, pos);
            if (!(is_rtl_char(c) || in(c, 0x0600, 0x06FF) || c == ' ')) return false;
        }
        return true;
    };
    // A run starts at a right-to-left letter, which an ASCII text cannot hold: a page where no
    // span starts one keeps its spans as they are.
    if (std::none_of(spans.begin(), spans.end(), [&](const TextSpan& s) {
            return has_byte_from(s.text, 0x80) && starts_run(s);
        }))
        return;
    std::vector<TextSpan> out;
    out.reserve(spans.size());
    size_t i = 0;
    while (i < spans.size()) {
        if (!starts_run(spans[i])) {
            out.push_back(std::move(spans[i++]));
            continue;
        }
        size_t end = i + 1;
        while (end < spans.size() && continues_run(spans[end], spans[i])) ++end;
        // Fewer than four pieces are passed on unmerged.
        if (end - i < 4) {
            for (size_t k = i; k < end; ++k) out.push_back(std::move(spans[k]));
            i = end;
            continue;
        }
        TextSpan merged = std::move(spans[i]);
        std::string text;
        // Joins the texts from last to first, so pieces a, b, c, d give "dcba". The first piece
        // comes from `merged`, as `spans[i]` has already been moved from.
        for (size_t k = end - 1; k > i; --k) text += spans[k].text;
        text += merged.text;
        const TextSpan& last = spans[end - 1];
        merged.width = (last.x + last.width) - merged.x;
        merged.text = std::move(text);
        out.push_back(std::move(merged));
        i = end;
    }
    spans = std::move(out);
}

void attach_script_markers(std::vector<TextSpan>& spans) {
    float maxsize = -INFINITY;
    for (const TextSpan& s : spans) maxsize = std::fmax(maxsize, s.font_size);
    // Stops for an empty vector and when no size is a positive number; `fmax` passes over NaN
    // sizes.
    if (!(maxsize > 0)) return;

    std::unordered_set<size_t> markers;
    std::vector<std::pair<size_t, size_t>> pairs; // (anchor, marker)
    for (size_t m = 0; m < spans.size(); ++m) {
        const TextSpan& ms = spans[m];
        if (!is_marker_candidate(ms, maxsize)) continue;
        const bool raised = is_raised(ms);
        // Digits and commas that are not raised may sit level with their anchor; other markers
        // need a vertical offset.
        const bool tight = !raised && std::all_of(ms.text.begin(), ms.text.end(), [](char c) {
            return c == ',' || (c >= '0' && c <= '9');
        });
        std::optional<size_t> best;
        float best_gap = 0;
        // Looks back over at most 30 spans: for m = 40, indices 39 down to 10.
        const size_t lo = m > 30 ? m - 30 : 0;
        for (size_t a = m; a-- > lo;) {
            // A span already taken as a marker cannot be an anchor. As anchors precede their
            // markers, an anchor's own turn as a marker has passed, so no pair appends to a span
            // that will be erased.
            if (markers.contains(a)) continue;
            const TextSpan& as = spans[a];
            if (!raised && !(as.font_size >= 1.25f * ms.font_size)) continue;
            if (!is_acceptable_anchor_text(as.text)) continue;
            const float s = std::max(as.font_size, 1.0f);
            const float gap = ms.x - (as.x + as.width);
            // For an anchor of size 10 the gap may run from -1 to 2.5. The negated form also
            // rejects NaN.
            if (!(gap >= -0.1f * s && gap <= 0.25f * s)) continue;
            const float dy = std::fabs(as.y - ms.y);
            const float min_dy = tight ? 0.0f : 0.12f * as.font_size;
            if (!(dy >= min_dy && dy <= 0.75f * as.font_size)) continue;
            // On equal gaps the span closest before the marker wins, since the search runs
            // backwards.
            if (!best || std::fabs(gap) < best_gap) {
                best = a;
                best_gap = std::fabs(gap);
            }
        }
        if (best) {
            pairs.emplace_back(*best, m);
            markers.insert(m);
        }
    }
    if (pairs.empty()) return;
    // Boxes change only now, so every gap above was measured against the unextended anchor.
    // Several markers on one anchor are appended in span order.
    for (const auto& [a, m] : pairs) {
        TextSpan& anchor = spans[a];
        const TextSpan& marker = spans[m];
        anchor.text += marker.text;
        const float right = marker.x + marker.width;
        if (right > anchor.x + anchor.width) anchor.width = right - anchor.x;
        // Keeps advances in step with characters. Without the half-size estimates, "NASA" with
        // four advances plus "1" would look to `glued_word_boundary` like a glued word and be
        // written "NASA 1". An anchor without advances stays without.
        if (!anchor.char_widths.empty()) {
            if (!marker.char_widths.empty())
                anchor.char_widths.insert(anchor.char_widths.end(), marker.char_widths.begin(),
                                          marker.char_widths.end());
            else
                anchor.char_widths.insert(anchor.char_widths.end(), char_count(marker.text),
                                          0.5f * marker.font_size);
        }
    }
    // The stored indices refer to positions before erasure, so `k` counts the visited elements.
    size_t k = 0;
    std::erase_if(spans, [&](const TextSpan&) { return markers.contains(k++); });
}

void prepare_spans_for_assembly(std::vector<TextSpan>& spans) {
    // Artifacts go first, so that one lying between two right-to-left spans cannot break their
    // run.
    std::erase_if(
        spans, [](const TextSpan& s) { return s.artifact_kind != extractors::ArtifactKind::None; });
    // No `reverse_visual_arabic_spans` here: the extractor hands over every right-to-left span
    // in logical order, presentation forms included (it turns round what was drawn left to
    // right), so turning such a span round again would put it back into visual order.
    reverse_rtl_span_runs(spans);
    merge_split_arabic_letters(spans);
    // Marker matching computes gaps and widths from these boxes, so it must run after this.
    std::erase_if(spans, [](const TextSpan& s) { return !box_is_finite(s); });
    if (spans.size() < 2) return;
    attach_script_markers(spans);
}

} // namespace pdf_kiln::text
