#include "pipeline/reading_order/xycut_geometry.hpp"

#include <algorithm>
#include <utility>

#include "extractors/span_order.hpp"
#include "fonts/scalar.hpp"
#include "pipeline/span_order.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln::pipeline::reading_order {

namespace {

// The page-reference and line-number tests of a text already trimmed: a span's text is trimmed
// once for both.
bool trimmed_is_page_reference(std::string_view t) {
    // Leader dots and the spaces between them.
    while (!t.empty() && (t.front() == '.' || t.front() == ' ')) t.remove_prefix(1);
    while (t.starts_with("\u2026")) t = util::trim_unicode(t.substr(3));
    if (t.empty() || t.size() > 7) return false;
    if (std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return t.size() <= 4;
    return std::all_of(t.begin(), t.end(), [](char c) {
        return c == 'i' || c == 'v' || c == 'x' || c == 'l' || c == 'c' || c == 'd' || c == 'm';
    });
}

bool trimmed_is_line_number(std::string_view t) {
    return !t.empty() && t.size() <= 5 &&
           std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

bool is_page_reference(std::string_view text) {
    return trimmed_is_page_reference(util::trim_unicode(text));
}

bool is_line_number(std::string_view text) {
    return trimmed_is_line_number(util::trim_unicode(text));
}

CutSpan cut_span_of(const extractors::TextSpan& s) {
    const std::string_view trimmed = util::trim_unicode(s.text);
    return CutSpan{s.x,
                   s.y,
                   s.width,
                   s.height,
                   s.font_size,
                   util::non_whitespace_count(s.text),
                   trimmed_is_page_reference(trimmed),
                   trimmed_is_line_number(trimmed)};
}

std::vector<CutSpan> cut_spans_of(std::span<const extractors::TextSpan> spans) {
    std::vector<CutSpan> out;
    out.reserve(spans.size());
    for (const extractors::TextSpan& s : spans) out.push_back(cut_span_of(s));
    return out;
}

RegionBox region_box(std::span<const CutSpan> spans, std::span<const size_t> indices) {
    RegionBox box;
    for (size_t i : indices) {
        const CutSpan& s = spans[i];
        if (s.x < box.left) box.left = s.x; // false for NaN
        const float r = s.right();
        if (r > box.right) box.right = r;
    }
    return box;
}

uint64_t profile_bins(float extent) {
    if (!(extent > 0)) return 0;
    const double c = std::ceil(double(extent));
    if (c >= 18446744073709551616.0) return UINT64_MAX;
    return uint64_t(c);
}

RowTable::RowTable(std::span<const CutSpan> spans, std::span<const size_t> indices) {
    // The places of the region's spans by row key, the region's order kept within a row, as
    // a stable sort of (row key, place) gives them. (row key, place) packed in one integer
    // sorts as distinct integers, with no stable sort; a region too large to number its places
    // in 32 bits takes the stable sort.
    const size_t n = indices.size();
    const bool packed = n <= UINT32_MAX;
    std::vector<uint64_t> keyed;
    std::vector<std::pair<int32_t, size_t>> pairs;
    if (packed) {
        keyed.resize(n);
        for (size_t k = 0; k < n; ++k) {
            const int32_t row = extractors::row_key(spans[indices[k]].y);
            keyed[k] = uint64_t(uint32_t(row) ^ 0x80000000u) << 32 | uint64_t(k);
        }
        if (!std::is_sorted(keyed.begin(), keyed.end())) std::sort(keyed.begin(), keyed.end());
    } else {
        pairs.reserve(n);
        for (size_t k = 0; k < n; ++k)
            pairs.emplace_back(extractors::row_key(spans[indices[k]].y), k);
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    const auto row_at = [&](size_t k) {
        return packed ? int32_t(uint32_t(keyed[k] >> 32) ^ 0x80000000u) : pairs[k].first;
    };
    const auto place_at = [&](size_t k) {
        return packed ? size_t(uint32_t(keyed[k])) : pairs[k].second;
    };

    const auto by_x = [](const RowEntry& a, const RowEntry& b) { return x_reads_before(a.x, b.x); };
    entries_.reserve(n);
    starts_.push_back(0);
    for (size_t k = 0; k < n; ++k) {
        const CutSpan& s = spans[indices[place_at(k)]];
        entries_.push_back(
            RowEntry{s.x, s.right(), s.estimated_right(), s.non_whitespace, s.line_number});
        if (k + 1 == n || row_at(k + 1) != row_at(k)) {
            const auto first = entries_.begin() + std::ptrdiff_t(starts_.back());
            // A stable sort leaves a row already read left to right as it is.
            if (!std::is_sorted(first, entries_.end(), by_x))
                std::stable_sort(first, entries_.end(), by_x);
            starts_.push_back(entries_.size());
        }
    }
}

size_t bin_at(float offset, size_t bins) {
    if (!(offset > 0)) return 0;
    const double d = double(offset);
    if (d >= double(bins)) return bins;
    // The ceiling of 0 < d < bins from its whole part: the library call it replaces ran twice
    // for every span of every region cut.
    const auto whole = static_cast<uint64_t>(d);
    return size_t(whole + (double(whole) < d ? 1 : 0));
}

} // namespace pdf_kiln::pipeline::reading_order
