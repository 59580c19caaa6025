#include "pipeline/reading_order/simple.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "pipeline/span_order.hpp"

namespace pdf_kiln::pipeline::reading_order {

std::vector<OrderedSpan> emit_simple_order(std::vector<TextSpan>& spans,
                                           const std::vector<size_t>& order) {
    std::vector<OrderedSpan> out;
    out.reserve(order.size());
    for (size_t i : order)
        out.push_back(OrderedSpan::make(std::move(spans[i]), out.size(), OrderingSource::Simple));
    return out;
}

Result<std::vector<OrderedSpan>> SimpleStrategy::apply(std::vector<TextSpan> spans,
                                                       const ReadingOrderContext&) const {
    std::vector<size_t> order(spans.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return reads_before(spans[a], spans[b]); });
    return emit_simple_order(spans, order);
}

Result<std::vector<OrderedSpan>> TategakiStrategy::apply(std::vector<TextSpan> spans) {
    const size_t n = spans.size();
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    if (n < 2) return emit_simple_order(spans, order);

    // The typical column width: the upper median of the widths, each at least one unit.
    std::vector<float> widths;
    widths.reserve(n);
    for (const TextSpan& s : spans) widths.push_back(s.width < 1.0f ? 1.0f : s.width);
    std::nth_element(widths.begin(), widths.begin() + std::ptrdiff_t(n / 2), widths.end(),
                     x_reads_before); // ascending, NaN last
    // A NaN median (most widths unknown) falls back to one unit.
    const float typical = std::fmax(widths[n / 2], 1.0f);

    std::vector<float> centre(n);
    for (size_t i = 0; i < n; ++i) centre[i] = spans[i].x + 0.5f * spans[i].width;

    // Rightmost first; a NaN centre first of all.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return y_reads_before(centre[a], centre[b]); });

    // A column ends where the next centre lies more than a typical width to the left of the
    // previous one; small steps chain, so a drifting column stays one column.
    std::vector<size_t> column(n, 0);
    for (size_t k = 1; k < n; ++k) {
        const float step = centre[order[k - 1]] - centre[order[k]];
        const bool opens = std::isnan(step) || step > typical;
        column[order[k]] = column[order[k - 1]] + (opens ? 1 : 0);
    }

    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (column[a] != column[b]) return column[a] < column[b];
        return y_reads_before(spans[a].y, spans[b].y);
    });
    return emit_simple_order(spans, order);
}

} // namespace pdf_kiln::pipeline::reading_order
