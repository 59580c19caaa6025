#include "layout/document_analyzer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "layout/span_metrics.hpp"

namespace pdf_kiln::layout {

namespace {

// The element at index n / 2 in ascending order, NaN ordered last so selection stays sound.
float upper_median_of(std::vector<float>& values) {
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(mid), values.end(),
                     detail::less_nan_last);
    return values[mid];
}

// floor(x / 10) as a bucket number; a negative or NaN position falls into bucket 0.
uint64_t bucket_of(float x) {
    const double b = std::floor(double(x) / 10.0);
    if (!(b > 0)) return 0;
    if (b >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return uint64_t(b);
}

// Column gaps are runs of three or more sparse 10-point buckets between two dense ones. Only
// buckets that hold characters are stored, so a huge page width costs nothing: the empty
// buckets between them are sparse and simply lengthen the run.
uint64_t count_columns(std::span<const TextChar> chars, float page_width) {
    const uint64_t buckets = detail::ceil_to_count(double(page_width) / 10.0);
    if (buckets == 0) return 1;
    std::unordered_map<uint64_t, uint64_t> counts;
    for (const TextChar& c : chars) {
        const uint64_t b = bucket_of(c.bbox.x);
        if (b < buckets) ++counts[b];
    }
    std::vector<std::pair<uint64_t, uint64_t>> filled(counts.begin(), counts.end());
    std::sort(filled.begin(), filled.end());
    uint64_t largest = 0;
    for (const auto& [b, n] : filled) largest = std::max(largest, n);
    const uint64_t dense_above = uint64_t(0.1 * double(largest));

    uint64_t gaps = 0, run = 0, expected = 0;
    bool seen_dense = false;
    for (const auto& [b, n] : filled) {
        run += b - expected; // the empty buckets before this one
        expected = b + 1;
        if (n > dense_above) {
            if (run >= 3 && seen_dense) ++gaps;
            seen_dense = true;
            run = 0;
        } else {
            ++run;
        }
    }
    return std::min<uint64_t>(gaps + 1, 4);
}

} // namespace

std::expected<PageAnalysis, std::string> DocumentAnalyzer::analyze(std::span<const TextChar> chars,
                                                                   const PageRect& page) {
    if (chars.empty()) return std::unexpected(std::string("Cannot analyze empty page"));
    PageAnalysis a;

    std::vector<float> values;
    values.reserve(chars.size());
    for (const TextChar& c : chars) values.push_back(c.font_size);
    a.median_font_size = upper_median_of(values);
    values.clear();
    for (const TextChar& c : chars) values.push_back(c.bbox.width);
    a.median_char_width = upper_median_of(values);

    std::unordered_set<int32_t> keys;
    for (const TextChar& c : chars) keys.insert(detail::round_to_i32(c.bbox.y / 5.0f));
    std::vector<float> rows;
    rows.reserve(keys.size());
    for (int32_t k : keys) rows.push_back(float(k) * 5.0f);
    std::sort(rows.begin(), rows.end(), std::greater<float>());

    std::vector<float> gaps;
    for (size_t i = 1; i < rows.size(); ++i) {
        const float d = std::fabs(rows[i - 1] - rows[i]);
        if (d > 0.1f) gaps.push_back(d);
    }
    a.line_spacing = gaps.empty() ? 12.0f : upper_median_of(gaps);

    if (rows.empty()) {
        a.chars_per_line = 50.0f;
        a.line_position_variance = 0;
    } else {
        a.chars_per_line = float(chars.size()) / float(rows.size());
        float sum = 0;
        for (float r : rows) sum += r;
        const float mean = sum / float(rows.size());
        float squares = 0;
        for (float r : rows) squares += (r - mean) * (r - mean);
        a.line_position_variance = squares / float(rows.size());
    }

    a.page_width = page.width;
    a.page_height = page.height;
    a.column_count = count_columns(chars, page.width);
    return a;
}

} // namespace pdf_kiln::layout
