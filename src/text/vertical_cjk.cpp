#include "text/vertical_cjk.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fonts/scalar.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln::text {

namespace {

using extractors::TextSpan;

// The neighbour vote compares every pair among the spans it looks at; this many keep it cheap.
constexpr size_t kVoteSpans = 250;

bool is_cjk(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF66 && c <= 0xFF9F);
}

int32_t column_of(float x, float t) {
    const float v = std::round(x / t);
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

} // namespace

std::optional<std::string> assemble_vertical_cjk_text(std::span<const TextSpan> spans) {
    std::vector<size_t> cjk_spans;
    size_t cjk_chars = 0, total = 0, single = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        const std::string& t = spans[i].text;
        size_t pos = 0, cjk_here = 0;
        while (pos < t.size()) {
            const char32_t c = fonts::next_scalar(t, pos);
            if (!util::is_unicode_whitespace(c)) ++total;
            if (is_cjk(c)) ++cjk_here;
        }
        if (cjk_here == 0) continue;
        cjk_spans.push_back(i);
        cjk_chars += cjk_here;
        const std::string_view trimmed = util::trim_unicode(t);
        size_t p = 0;
        if (!trimmed.empty()) {
            const char32_t c = fonts::next_scalar(trimmed, p);
            if (p == trimmed.size() && is_cjk(c)) ++single;
        }
    }
    if (cjk_spans.size() < 8) return std::nullopt;
    if (single * 2 < cjk_spans.size()) return std::nullopt;
    if (cjk_chars * 2 < total) return std::nullopt;

    std::vector<float> widths;
    for (size_t i : cjk_spans)
        if (spans[i].width > 0) widths.push_back(spans[i].width);
    if (widths.empty()) return std::nullopt;
    std::sort(widths.begin(), widths.end());
    const float t = std::max(0.5f * widths[widths.size() / 2], 1.0f);

    const size_t voters = std::min(cjk_spans.size(), kVoteSpans);
    size_t vertical = 0, horizontal = 0;
    for (size_t a = 0; a < voters; ++a) {
        const TextSpan& s = spans[cjk_spans[a]];
        std::optional<size_t> nearest;
        double best = 0;
        for (size_t b = 0; b < voters; ++b) {
            if (b == a) continue;
            const TextSpan& o = spans[cjk_spans[b]];
            const double dx = double(s.x) - double(o.x), dy = double(s.y) - double(o.y);
            const double d = dx * dx + dy * dy;
            if (!nearest || d < best) {
                nearest = b;
                best = d;
            }
        }
        if (!nearest) continue;
        const TextSpan& o = spans[cjk_spans[*nearest]];
        const float dx = std::fabs(s.x - o.x), dy = std::fabs(s.y - o.y);
        if (dx < dy)
            ++vertical;
        else if (dy < dx)
            ++horizontal;
    }
    if (!(vertical > 0 && vertical > 2 * horizontal)) return std::nullopt;

    std::vector<size_t> order(spans.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<int32_t> column(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) column[i] = column_of(spans[i].x, t);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (column[a] != column[b]) return column[a] > column[b];
        // Top to bottom; a y that is not a number sorts last.
        const float ya = spans[a].y, yb = spans[b].y;
        if (std::isnan(ya)) return false;
        return std::isnan(yb) || ya > yb;
    });
    std::string out;
    for (size_t i : order) out += spans[i].text;
    return out;
}

} // namespace pdf_kiln::text
