#include "layout/char_positions.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "layout/span_metrics.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::layout {

namespace {

// How many records past the cursor a character may be found at.
constexpr size_t kMatchReach = 6;

} // namespace

void assign_char_positions(std::vector<TextSpan>& spans, std::span<const TextChar> chars) {
    // The records by baseline, so that each span looks only at those near its own.
    std::vector<const TextChar*> by_y;
    by_y.reserve(chars.size());
    for (const TextChar& c : chars)
        if (!std::isnan(c.origin_y)) by_y.push_back(&c);
    std::stable_sort(by_y.begin(), by_y.end(), [](const TextChar* a, const TextChar* b) {
        return a->origin_y < b->origin_y;
    });

    std::vector<const TextChar*> candidates;
    std::u32string text;
    for (TextSpan& span : spans) {
        if (span.rotation != 0.0f) continue;
        span.char_positions.clear();
        text.clear();
        util::for_each_code_point(span.text, [&](char32_t c) { text.push_back(c); });
        const size_t n = text.size();
        if (n == 0) continue;
        const float tol = 0.6f * (span.font_size >= 1.0f ? span.font_size : 1.0f);

        // by_y is ordered by y, so the records within tol form one stretch; back in the
        // records' own order (they are one array), then stably by x.
        candidates.clear();
        const auto lo =
            std::lower_bound(by_y.begin(), by_y.end(), span.y - tol,
                             [](const TextChar* c, float v) { return c->origin_y < v; });
        for (auto it = lo; it != by_y.end() && (*it)->origin_y <= span.y + tol; ++it)
            if (std::fabs((*it)->origin_y - span.y) <= tol) candidates.push_back(*it);
        if (candidates.empty()) continue;
        std::sort(candidates.begin(), candidates.end(), std::less<>());
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const TextChar* a, const TextChar* b) {
                             return detail::less_nan_last(a->origin_x, b->origin_x);
                         });
        size_t cursor = 0;
        while (cursor < candidates.size() && !(candidates[cursor]->origin_x >= span.x - 0.5f))
            ++cursor;
        if (cursor == candidates.size()) cursor = 0;

        std::vector<std::optional<float>> found(n);
        size_t matched = 0;
        for (size_t k = 0; k < n; ++k) {
            const size_t end = std::min(candidates.size(), cursor + kMatchReach);
            for (size_t c = cursor; c < end; ++c) {
                if (candidates[c]->ch != text[k]) continue;
                found[k] = candidates[c]->origin_x;
                cursor = c + 1;
                ++matched;
                break;
            }
        }
        if (5 * matched < 3 * n) continue;

        const bool own_widths = span.char_widths.size() == n;
        const auto advance = [&](size_t k) {
            return own_widths ? span.char_widths[k] : span.width / float(n);
        };
        std::vector<float> positions(n, 0.0f);
        std::optional<size_t> last;
        for (size_t k = 0; k < n; ++k) {
            if (found[k]) {
                positions[k] = *found[k];
                last = k;
            } else if (last) {
                positions[k] = positions[k - 1] + advance(k - 1);
            }
        }
        // Characters before the first match, placed back from it.
        size_t first = 0;
        while (!found[first]) ++first;
        for (size_t k = first; k-- > 0;) positions[k] = positions[k + 1] - advance(k);
        span.char_positions = std::move(positions);
    }
}

} // namespace pdf_kiln::layout
