#include "search/text_search.hpp"

#include <cmath>
#include <memory>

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
            if (s < end) hit.span_boxes.push_back(box_of((*spans)[i]));
        }
        if (!hit.span_boxes.empty()) {
            hit.bbox = hit.span_boxes.front();
            for (size_t i = 1; i < hit.span_boxes.size(); ++i)
                hit.bbox = union_of(hit.bbox, hit.span_boxes[i]);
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
