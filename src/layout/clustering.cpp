/*
 * Groups characters in one greedy pass over sorted indices: sorting brings the characters of a row
 * together, and the pass then cuts wherever the row or the horizontal gap breaks. The clusters
 * hold positions into the input, which stays unchanged.
 */
#include "layout/clustering.hpp"

#include <algorithm>
#include <cmath>

#include "layout/span_metrics.hpp"

namespace pdf_kiln::layout {

namespace {

float centre_y(const TextChar& c) {
    return c.bbox.y + 0.5f * c.bbox.height;
}

float centre_x(const TextChar& c) {
    return c.bbox.x + 0.5f * c.bbox.width;
}

} // namespace

std::vector<std::vector<size_t>> cluster_by_proximity(std::span<const TextChar> chars,
                                                      float threshold) {
    std::vector<std::vector<size_t>> out;
    if (chars.empty()) return out;
    if (chars.size() == 1) {
        out.push_back({0});
        return out;
    }

    std::vector<size_t> order(chars.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const float ya = centre_y(chars[a]), yb = centre_y(chars[b]);
        if (detail::greater_nan_first(ya, yb)) return true;
        if (detail::greater_nan_first(yb, ya)) return false;
        return detail::less_nan_last(centre_x(chars[a]), centre_x(chars[b]));
    });

    const auto by_x = [&](size_t a, size_t b) {
        return detail::less_nan_last(chars[a].bbox.x, chars[b].bbox.x);
    };
    std::vector<size_t> cluster;
    const auto close = [&] {
        // The pass goes by height before x, so a row with uneven heights may be gathered out of
        // left-to-right order.
        std::stable_sort(cluster.begin(), cluster.end(), by_x);
        out.push_back(std::move(cluster));
        cluster.clear();
    };

    size_t row_first = order[0];
    float reference = centre_y(chars[row_first]);
    cluster.push_back(row_first);
    for (size_t k = 1; k < order.size(); ++k) {
        const size_t i = order[k];
        const TextChar& c = chars[i];
        const float reach = std::fmax(0.5f * c.font_size, 0.5f * chars[row_first].font_size);
        // The reference stays with the row's first character, so a sloping line splits: at size
        // 10, centres 100 and 96 share a row, but 92 starts another. Negating the test makes a NaN
        // centre start a row too.
        if (!(reach > std::fabs(centre_y(c) - reference))) {
            close();
            row_first = i;
            reference = centre_y(c);
            cluster.push_back(i);
            continue;
        }
        const TextChar& last = chars[cluster.back()];
        const float d = c.bbox.x - (last.bbox.x + last.bbox.width);
        const float gap = d > 0 ? d : 0.0f; // overlap and NaN count as touching
        // With a threshold of 3, a character at x 53 joins one ending at 50; one at 54 does not.
        if (!(threshold >= gap)) close();
        cluster.push_back(i);
    }
    close();
    return out;
}

} // namespace pdf_kiln::layout
