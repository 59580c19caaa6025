#include "search/text_search.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

#include <re2/re2.h>

#include "extractors/text_span.hpp"

namespace pdf_kiln::search {

namespace {

using extractors::TextSpan;

HitBox box_of(const TextSpan& s) {
    return {s.x, s.y, s.width, s.height};
}

// The union of two boxes; a NaN operand of a minimum or maximum gives way to the other.
HitBox union_of(const HitBox& a, const HitBox& b) {
    const float x0 = std::fmin(a.x, b.x), y0 = std::fmin(a.y, b.y);
    const float x1 = std::fmax(a.x + a.width, b.x + b.width);
    const float y1 = std::fmax(a.y + a.height, b.y + b.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

// The byte length of the UTF-8 sequence that starts at `pos` (1 for a stray byte).
size_t char_length_at(std::string_view s, size_t pos) {
    const auto c = static_cast<unsigned char>(s[pos]);
    size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return std::min(len, s.size() - pos);
}

// Where each character of a horizontal span lies along x, for narrowing a hit to the
// characters it covers: the laid-out positions when the span has one per character, else the
// advances from the span's start, else its width shared evenly.
struct SpanCharacters {
    std::vector<size_t> starts;             // byte offset of each character in the span's text
    std::vector<std::pair<float, float>> x; // left and right of each character

    explicit SpanCharacters(const TextSpan& s) {
        const std::string_view text = s.text;
        for (size_t pos = 0; pos < text.size(); pos += char_length_at(text, pos))
            starts.push_back(pos);
        const size_t n = starts.size();
        x.reserve(n);
        const bool positioned = s.char_positions.size() == n;
        const bool widths = s.char_widths.size() == n;
        float pen = s.x;
        for (size_t k = 0; k < n; ++k) {
            float left, w;
            if (positioned) {
                left = s.char_positions[k];
                if (widths)
                    w = s.char_widths[k];
                else
                    w = (k + 1 < n ? s.char_positions[k + 1] : s.x + s.width) - left;
            } else if (widths) {
                left = pen;
                w = s.char_widths[k];
            } else {
                left = s.x + float(k) * (s.width / float(n));
                w = s.width / float(n);
            }
            pen = left + w;
            x.emplace_back(std::fmin(left, left + w), std::fmax(left, left + w));
        }
    }

    // The characters whose bytes meet [from, to) of the span's text.
    std::pair<size_t, size_t> covering(size_t from, size_t to) const {
        const auto first = std::upper_bound(starts.begin(), starts.end(), from) - starts.begin();
        const auto last = std::lower_bound(starts.begin(), starts.end(), to) - starts.begin();
        return {first > 0 ? size_t(first) - 1 : 0, size_t(last)};
    }
};

// The box of the characters of span `s` whose bytes meet [from, to) of its text. Text at an
// angle keeps the span's box: its characters are not placed along x.
HitBox characters_box(const TextSpan& s, const SpanCharacters& chars, size_t from, size_t to) {
    const HitBox whole = box_of(s);
    if (s.rotation != 0.0f || chars.x.empty()) return whole;
    const auto [first, last] = chars.covering(from, to);
    if (first >= last) return whole;
    float x0 = chars.x[first].first, x1 = chars.x[first].second;
    for (size_t k = first + 1; k < last; ++k) {
        x0 = std::fmin(x0, chars.x[k].first);
        x1 = std::fmax(x1, chars.x[k].second);
    }
    if (!std::isfinite(x0) || !std::isfinite(x1)) return whole;
    return {x0, s.y, x1 - x0, s.height};
}

} // namespace

JoinedPageText join_span_texts(std::span<const TextSpan> spans) {
    JoinedPageText out;
    size_t total = 0;
    for (const TextSpan& s : spans) total += s.text.size() + 1;
    out.text.reserve(total);
    out.ranges.reserve(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        const size_t start = out.text.size();
        out.text += spans[i].text;
        out.ranges.emplace_back(start, out.text.size());
        if (i + 1 < spans.size() && !spans[i].text.ends_with(' ')) out.text.push_back(' ');
    }
    return out;
}

Result<std::vector<SearchHit>> search_page(const PdfDocument& doc, uint64_t page,
                                           const re2::RE2& pattern, const SearchOptions& options) {
    auto spans = doc.extract_spans_cached(page);
    if (!spans) return fail(std::move(spans.error()));
    const JoinedPageText joined = join_span_texts(*spans);
    const std::string_view text = joined.text;

    std::vector<SearchHit> hits;
    // The characters of each span a hit has touched, worked out once per span.
    std::unordered_map<size_t, SpanCharacters> characters;
    size_t pos = 0;
    size_t first_span = 0; // spans ending at or before earlier matches are never touched again
    while (pos <= text.size()) {
        re2::StringPiece m;
        if (!pattern.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(),
                           re2::RE2::UNANCHORED, &m, 1))
            break;
        const size_t s = static_cast<size_t>(m.data() - text.data());
        const size_t e = s + m.size();

        SearchHit hit;
        hit.text.assign(text.substr(s, e - s));
        hit.page = page;
        hit.start = s;
        hit.end = e;
        while (first_span < joined.ranges.size() && joined.ranges[first_span].second <= s)
            ++first_span;
        for (size_t i = first_span; i < joined.ranges.size(); ++i) {
            const auto [start, end] = joined.ranges[i];
            if (start >= e) break;
            if (!(s < end)) continue;
            const TextSpan& span = (*spans)[i];
            hit.span_boxes.push_back(box_of(span));
            const SpanCharacters& chars = characters.try_emplace(i, span).first->second;
            const HitBox own =
                characters_box(span, chars, std::max(s, start) - start, std::min(e, end) - start);
            hit.bbox = hit.span_boxes.size() == 1 ? own : union_of(hit.bbox, own);
        }
        hits.push_back(std::move(hit));
        if (options.max_hits != 0 && hits.size() >= options.max_hits) break;

        if (e > s)
            pos = e;
        else if (e < text.size())
            pos = e + char_length_at(text, e); // an empty match moves on by one character
        else
            break;
    }
    return hits;
}

Result<std::vector<SearchHit>> search_document(const PdfDocument& doc, std::string_view query,
                                               const SearchOptions& options) {
    std::string pattern = options.literal
                              ? RE2::QuoteMeta(re2::StringPiece(query.data(), query.size()))
                              : std::string(query);
    if (options.whole_word) pattern = "\\b" + pattern + "\\b";
    RE2::Options re_options;
    re_options.set_case_sensitive(!options.case_insensitive);
    re_options.set_log_errors(false);
    const RE2 re(pattern, re_options);
    if (!re.ok()) return fail(PdfError::invalid_pdf("Invalid regex pattern: " + re.error()));

    auto count = doc.page_count();
    if (!count) return fail(std::move(count.error()));
    const uint64_t doc_last = *count == 0 ? 0 : *count - 1;
    uint64_t first = 0, last = doc_last;
    if (options.has_page_range) {
        first = options.first_page;
        last = std::min(options.last_page, doc_last);
    }
    std::vector<SearchHit> hits;
    if (first > last) return hits;
    for (uint64_t page = first;; ++page) {
        auto page_hits = search_page(doc, page, re, options);
        if (!page_hits) return fail(std::move(page_hits.error()));
        for (SearchHit& h : *page_hits) {
            hits.push_back(std::move(h));
            if (options.max_hits != 0 && hits.size() >= options.max_hits) return hits;
        }
        if (page == last) break;
    }
    return hits;
}

} // namespace pdf_kiln::search
