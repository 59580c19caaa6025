#include "document/repeated_headers.hpp"

#include <cmath>
#include <unordered_map>

#include "text/char_classes.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln {

using extractors::TextSpan;

namespace {

// Keys this short ("p.", "-") are too common to mean a running header.
constexpr size_t kMinKeyBytes = 4;
constexpr float kRepeatShare = 0.6f;
constexpr float kTopBand = 0.85f;
constexpr float kBottomBand = 0.15f;

float page_height(const PdfDocument& doc, uint64_t index) {
    const auto box = doc.page_media_box(index);
    return box ? (*box)[3] : 792.0f;
}

bool in_band(const TextSpan& s, float h) {
    return s.y > kTopBand * h || s.y + s.height < kBottomBand * h;
}

// The marks that set a page number apart from a running title ("12 | Manual", "Manual · 12",
// "– 12 –"). Odd and even pages put the number on opposite sides, so the marks are left out of
// the key together with the digits.
bool is_separator(char32_t c) {
    switch (c) {
    case U'|': case U'\u00A6': case U'\u2016': case U'\u00B7': case U'\u2022': case U'\u2219':
    case U'-': case U'\u2012': case U'\u2013': case U'\u2014': case U'\u2015': case U'/':
    case U'\\': case U'~':
        return true;
    default:
        return false;
    }
}

bool is_separator_only(std::string_view piece) {
    bool only = true;
    util::for_each_code_point(piece, [&](char32_t c) { only = only && is_separator(c); });
    return only;
}

size_t leading_separator_bytes(std::string_view piece) {
    size_t pos = 0;
    while (pos < piece.size()) {
        size_t next = pos;
        if (!is_separator(util::next_code_point(piece, next))) break;
        pos = next;
    }
    return pos;
}

size_t trailing_separator_bytes(std::string_view piece) {
    // Back over whole code points: each step finds the lead byte of the one before `end`.
    size_t end = piece.size();
    while (end > 0) {
        size_t start = end - 1;
        while (start > 0 && (uint8_t(piece[start]) & 0xC0) == 0x80) --start;
        size_t next = start;
        if (!is_separator(util::next_code_point(piece, next)) || next != end) break;
        end = start;
    }
    return piece.size() - end;
}

} // namespace

std::string normalize_header_text(std::string_view text) {
    std::string no_digits;
    no_digits.reserve(text.size());
    for (const char c : text)
        if (c < '0' || c > '9') no_digits.push_back(c);
    std::vector<std::string_view> pieces;
    for (const std::string_view piece : util::split_unicode_whitespace(no_digits))
        if (!piece.empty() && !is_separator_only(piece)) pieces.push_back(piece);
    // A separator that touches the text at either end ("|Manual", "Manual –") is the
    // page number's neighbour as well.
    if (!pieces.empty()) pieces.front().remove_prefix(leading_separator_bytes(pieces.front()));
    if (!pieces.empty()) pieces.back().remove_suffix(trailing_separator_bytes(pieces.back()));
    std::string joined;
    for (const std::string_view piece : pieces) {
        if (piece.empty()) continue;
        if (!joined.empty()) joined.push_back(' ');
        joined += piece;
    }
    return text::to_lower_full(joined);
}

RepeatedHeaderSet compute_repeated_headers(const PdfDocument& doc) {
    RepeatedHeaderSet repeated;
    const auto count = doc.page_count();
    if (!count || *count < 3) return repeated;
    const uint64_t n = *count;
    const float product = std::ceil(float(n) * kRepeatShare);
    // Saturating: a float beyond the range of a size reads as the largest size.
    const uint64_t threshold =
        std::max<uint64_t>(2, product >= 18446744073709551616.0f ? UINT64_MAX : uint64_t(product));

    std::unordered_map<std::string, uint64_t> counts;
    RepeatedHeaderSet seen_on_page;
    for (uint64_t i = 0; i < n; ++i) {
        const float h = page_height(doc, i);
        const auto spans = doc.extract_spans_cached(i);
        if (!spans) continue;
        seen_on_page.clear();
        for (const TextSpan& s : *spans) {
            if (!in_band(s, h)) continue;
            std::string key = normalize_header_text(s.text);
            if (key.size() < kMinKeyBytes) continue;
            if (!seen_on_page.insert(key).second) continue;
            ++counts[std::move(key)];
        }
    }
    for (auto& [key, pages] : counts)
        if (pages >= threshold) repeated.insert(key);
    return repeated;
}

bool is_not_repeated_header(float page_height, const RepeatedHeaderSet& repeated,
                            const TextSpan& span) {
    return !in_band(span, page_height) || !repeated.contains(normalize_header_text(span.text));
}

void remove_repeated_headers(const PdfDocument& doc, uint64_t page_index,
                             std::vector<TextSpan>& spans) {
    std::shared_ptr<const RepeatedHeaderSet> repeated = *doc.page_caches.repeated_headers.lock();
    if (!repeated) {
        // Computed unlocked; two conversions racing here compute equal sets.
        repeated = std::make_shared<const RepeatedHeaderSet>(compute_repeated_headers(doc));
        *doc.page_caches.repeated_headers.lock() = repeated;
    }
    if (repeated->empty()) return;
    const float h = page_height(doc, page_index);
    std::erase_if(spans,
                  [&](const TextSpan& s) { return !is_not_repeated_header(h, *repeated, s); });
}

} // namespace pdf_kiln
