#include "layout/script_spans.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>
#include <string>
#include <unordered_map>
#include <utility>

#include "layout/letters.hpp"
#include "layout/span_metrics.hpp"
#include "util/int_hash.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::layout {

namespace {

constexpr float kLineReach = 4.0f; // baselines this close share a line

int32_t bucket_of(float y) {
    return detail::round_to_i32(y * 0.25f);
}

char32_t first_code_point(std::string_view text) {
    size_t pos = 0;
    return util::next_code_point(text, pos);
}

char32_t last_code_point(std::string_view text) {
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return first_code_point(text.substr(start));
}

// Per span, the largest font size within kLineReach of its baseline and the y of the span
// that has it, from one pass over the spans in y order with a monotone queue.
void line_maxima(const std::vector<TextSpan>& spans, std::vector<float>& size,
                 std::vector<float>& y_of) {
    const size_t n = spans.size();
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return detail::less_nan_last(spans[a].y, spans[b].y);
    });
    size.assign(n, 0.0f);
    y_of.assign(n, 0.0f);
    std::deque<size_t> queue; // positions in `order`, font sizes not increasing
    size_t enter = 0, leave = 0;
    for (size_t p = 0; p < n; ++p) {
        const float y = spans[order[p]].y;
        if (std::isnan(y)) continue; // an empty window: no line maximum, never a script
        while (enter < n && spans[order[enter]].y <= y + kLineReach) {
            const float fs = spans[order[enter]].font_size;
            while (!queue.empty() && spans[order[queue.back()]].font_size < fs) queue.pop_back();
            queue.push_back(enter++);
        }
        while (leave < n && spans[order[leave]].y < y - kLineReach) ++leave;
        while (!queue.empty() && queue.front() < leave) queue.pop_front();
        if (queue.empty()) continue;
        size[order[p]] = spans[order[queue.front()]].font_size;
        y_of[order[p]] = spans[order[queue.front()]].y;
    }
}

bool is_signed_number(std::string_view text) {
    const char32_t first = first_code_point(text);
    const bool minus = first == '-' || first == 0x2010 || first == 0x2011 || first == 0x2212;
    return minus &&
           std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

char32_t superscript_form(char32_t c) {
    switch (c) {
    case '0': return 0x2070;
    case '1': return 0x00B9;
    case '2': return 0x00B2;
    case '3': return 0x00B3;
    case '+': return 0x207A;
    case '-': return 0x207B;
    case '=': return 0x207C;
    case '(': return 0x207D;
    case ')': return 0x207E;
    default: return c >= '4' && c <= '9' ? 0x2074 + (c - '4') : 0;
    }
}

char32_t subscript_form(char32_t c) {
    switch (c) {
    case '+': return 0x208A;
    case '-': return 0x208B;
    case '=': return 0x208C;
    case '(': return 0x208D;
    case ')': return 0x208E;
    default: return c >= '0' && c <= '9' ? 0x2080 + (c - '0') : 0;
    }
}

// The spans of one row bucket that can be a base, each kind sorted by the edge it meets the
// script with: letters ending a span by its right edge (a base on the left of the script),
// letters starting one by its left edge (a base on the right).
struct BucketBases {
    std::vector<std::pair<float, size_t>> by_right, by_left;
};

// Candidates looked at per bucket and side before giving up: a base sits beside its script, so
// more than this many spans ending within a size of one point are stacked copies that cannot
// all be looked at on a line of tens of thousands of spans.
constexpr size_t kMaxBaseCandidates = 64;

void convert_script_spans(std::vector<TextSpan>& spans) {
    const size_t n = spans.size();
    if (n < 2) return;
    std::vector<float> line_size, line_y;
    line_maxima(spans, line_size, line_y);
    // A converted span holds no letter, so the bases are known before any conversion. They are
    // gathered when the first candidate asks for them, before it is converted: most pages have
    // no candidate at all.
    std::unordered_map<int32_t, BucketBases, util::IntHash> buckets;
    const auto by_edge = [](const std::pair<float, size_t>& a, const std::pair<float, size_t>& b) {
        return detail::less_nan_last(a.first, b.first);
    };
    bool gathered = false;
    const auto gather_bases = [&] {
        gathered = true;
        for (size_t i = 0; i < n; ++i) {
            const TextSpan& b = spans[i];
            if (b.text.empty()) continue;
            BucketBases& bases = buckets[bucket_of(b.y)];
            if (is_text_letter(last_code_point(b.text)))
                bases.by_right.emplace_back(b.x + b.width, i);
            if (is_text_letter(first_code_point(b.text))) bases.by_left.emplace_back(b.x, i);
        }
        for (auto& [key, bases] : buckets) {
            std::stable_sort(bases.by_right.begin(), bases.by_right.end(), by_edge);
            std::stable_sort(bases.by_left.begin(), bases.by_left.end(), by_edge);
        }
    };

    for (size_t i = 0; i < n; ++i) {
        TextSpan& s = spans[i];
        const float c = line_size[i];
        if (!(c > 0) || s.font_size >= 0.85f * c) continue;
        const float d = s.y - line_y[i];
        char32_t (*form)(char32_t) = nullptr;
        if (d > 0.15f * c)
            form = superscript_form;
        else if (d < -0.15f * c)
            form = subscript_form;
        else
            continue;
        if (s.text.empty()) continue;
        std::string mapped;
        bool all = true;
        util::for_each_code_point(s.text, [&](char32_t ch) {
            const char32_t f = form(ch);
            if (!f)
                all = false;
            else
                util::append_utf8(mapped, f);
        });
        if (!all || is_signed_number(s.text)) continue;

        // The line maximum is the largest size within the line's reach of this baseline.
        const float big = std::fmax(c, 1.0f);
        const float s_right = s.x + s.width;
        const int32_t home = bucket_of(s.y);
        // A base of `edges` whose edge lies in [lo, hi] and that `fits` the script.
        const auto any_base = [&](const std::vector<std::pair<float, size_t>>& edges, float lo,
                                  float hi, auto&& fits) {
            auto it = std::lower_bound(edges.begin(), edges.end(), std::make_pair(lo, size_t{0}),
                                       by_edge);
            for (size_t looked = 0;
                 it != edges.end() && it->first <= hi && looked < kMaxBaseCandidates;
                 ++it, ++looked) {
                const size_t j = it->second;
                const TextSpan& b = spans[j];
                if (j != i && std::fabs(b.y - s.y) <= kLineReach && b.font_size >= 0.85f * big &&
                    fits(b))
                    return true;
            }
            return false;
        };
        if (!gathered) gather_bases();
        bool left = false, right = false;
        for (int32_t k = home - 2; k <= home + 2 && !(left && right); ++k) {
            const auto it = buckets.find(k);
            if (it == buckets.end()) continue;
            left = left || any_base(it->second.by_right, s.x - big, s.x + 0.5f * big,
                                    [&](const TextSpan& b) { return b.x + b.width < s_right; });
            right = right || any_base(it->second.by_left, s_right - 0.5f * big, s_right + big,
                                      [&](const TextSpan& b) { return b.x > s.x; });
        }
        if (left && right) s.text = std::move(mapped);
    }
}

} // namespace pdf_kiln::layout
