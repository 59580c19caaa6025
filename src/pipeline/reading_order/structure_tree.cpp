/*
 * Puts a page's spans into the order of its marked-content ids, and turns to geometry where that
 * order is absent or jumps between columns. The structure tree strategy tests the id order first;
 * if it holds, spans with a listed id come first and the rest follow in XY-cut order. Otherwise
 * article regions, when there are any, group the spans, and without them XY-cut orders the whole
 * page. Spans are moved into their records, so tests and sorts that read a span run before it is
 * moved.
 */
#include "pipeline/reading_order/structure_tree.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "log.hpp"
#include "pipeline/reading_order/simple.hpp"
#include "pipeline/span_order.hpp"

namespace pdf_kiln::pipeline::reading_order {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::pipeline::reading_order::structure_tree";

// Fewer placed centres than this say nothing about columns.
constexpr size_t kZigzagMinEntries = 10;
constexpr float kZigzagMinRange = 50.0f;
constexpr float kZigzagMinGap = 30.0f;
// Reading one column to its end and then the other changes sides once; left, right, left, right,
// left makes four changes and reaches this limit.
constexpr uint32_t kZigzagMaxChanges = 4;

float centre_x(const TextSpan& s) {
    return s.x + 0.5f * s.width;
}

// Records from XY-cut with a new source and confidence, `order` numbered from `first`.
void append_relabelled(std::vector<OrderedSpan>& out, std::vector<OrderedSpan> records,
                       OrderingSource source, uint64_t first) {
    // A strategy may return its records unsorted, so they are sorted by their old `order` before
    // new numbers replace it.
    std::stable_sort(records.begin(), records.end(),
                     [](const OrderedSpan& a, const OrderedSpan& b) { return a.order < b.order; });
    for (OrderedSpan& r : records) {
        r.source = source;
        r.confidence = ordering_confidence(source);
        r.order = first++;
        out.push_back(std::move(r));
    }
}

} // namespace

// Splits the span centres at their widest horizontal gap and counts how often the id order crosses
// it. An id carried by several spans counts once, at its last span; ids without a span are
// skipped.
bool mcid_order_zigzags(const std::vector<TextSpan>& spans, const std::vector<uint32_t>& order) {
    std::unordered_map<uint32_t, size_t> last_span;
    for (size_t i = 0; i < spans.size(); ++i)
        if (spans[i].mcid) last_span[*spans[i].mcid] = i;
    std::vector<float> xs;
    for (const uint32_t m : order)
        if (const auto it = last_span.find(m); it != last_span.end())
            xs.push_back(centre_x(spans[it->second]));
    if (xs.size() < kZigzagMinEntries) return false;

    std::vector<float> sorted = xs;
    // NaN goes last, which keeps the comparison a valid ordering and puts any NaN into `range`.
    std::sort(sorted.begin(), sorted.end(), [](float a, float b) {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
    });
    const float range = sorted.back() - sorted.front();
    // Written as a negated test so that a NaN range also ends here; past this point no centre is
    // NaN.
    if (!(range >= kZigzagMinRange)) return false;
    float best = -1.0f;
    size_t at = 0;
    for (size_t i = 1; i < sorted.size(); ++i) {
        const float d = sorted[i] - sorted[i - 1];
        if (d > best) {
            best = d;
            at = i;
        }
    }
    // The gap must pass both limits: with a range of 200 the 30 units decide, with a range of 400
    // a tenth of it, 40.
    if (!(best >= 0.1f * range) || !(best >= kZigzagMinGap)) return false;
    const float split = 0.5f * (sorted[at - 1] + sorted[at]);
    uint32_t changes = 0;
    // Centres 100, 400, 100, 400, 100 have their split at 250 and add four changes.
    for (size_t i = 1; i < xs.size(); ++i)
        if ((xs[i] >= split) != (xs[i - 1] >= split)) ++changes;
    return changes >= kZigzagMaxChanges;
}

Result<std::vector<OrderedSpan>>
StructureTreeStrategy::apply(std::vector<TextSpan> spans,
                             const ReadingOrderContext& context) const {
    const bool has_order = context.mcid_order && !context.mcid_order->empty();
    bool use_structure = has_order;
    if (has_order && mcid_order_zigzags(spans, *context.mcid_order)) {
        log::debug(kTarget,
                   "MCID order zigzags across columns, falling back to geometric ordering");
        use_structure = false;
    }
    // Article regions are consulted only once the id order is ruled out.
    if (!use_structure) {
        if (context.article_regions && !context.article_regions->empty())
            return order_by_article_threads(std::move(spans), XYCutStrategy(5, 0.3f, 15.0f, true),
                                            context);
        return xycut_.apply(std::move(spans), context);
    }

    std::unordered_map<uint32_t, uint64_t> position;
    // For an id listed twice the later position wins: in 7, 3, 7 the id 3 gets position 1 and 7
    // gets 2, so 3 reads first.
    for (size_t i = 0; i < context.mcid_order->size(); ++i) position[(*context.mcid_order)[i]] = i;
    std::vector<std::pair<uint64_t, TextSpan>> matched;
    std::vector<TextSpan> unmatched;
    for (TextSpan& s : spans) {
        const auto it = s.mcid ? position.find(*s.mcid) : position.end();
        if (it != position.end())
            matched.emplace_back(it->second, std::move(s));
        else
            unmatched.push_back(std::move(s));
    }
    // Stable, so that spans sharing an id keep their input order.
    std::stable_sort(matched.begin(), matched.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<OrderedSpan> out;
    out.reserve(matched.size() + unmatched.size());
    for (auto& [key, s] : matched)
        out.push_back(OrderedSpan::make(std::move(s), out.size(), OrderingSource::StructureTree));
    if (!unmatched.empty()) {
        auto rest = xycut_.apply(std::move(unmatched), context);
        if (rest)
            append_relabelled(out, std::move(*rest), OrderingSource::StructureFallback, out.size());
    }
    return out;
}

// Requires `article_regions` to be set, as it is dereferenced unchecked. Leftover spans keep the
// source and confidence XY-cut gave them; only their `order` changes, to continue after the
// regions.
std::vector<OrderedSpan> order_by_article_threads(std::vector<TextSpan> spans,
                                                  const XYCutStrategy& xycut,
                                                  const ReadingOrderContext& context) {
    const std::vector<PageRect>& regions = *context.article_regions;
    std::vector<std::vector<size_t>> buckets(regions.size());
    std::vector<size_t> unassigned;
    for (size_t i = 0; i < spans.size(); ++i) {
        const float cx = spans[i].x + 0.5f * spans[i].width;
        const float cy = spans[i].y + 0.5f * spans[i].height;
        bool placed = false;
        for (size_t r = 0; r < regions.size() && !placed; ++r) {
            const PageRect& g = regions[r];
            // Edges count as inside, and the first region in thread order takes a centre lying in
            // several. A NaN centre fails every comparison and stays unassigned.
            if (cx >= g.x && cx <= g.x + g.width && cy >= g.y && cy <= g.y + g.height) {
                buckets[r].push_back(i);
                placed = true;
            }
        }
        if (!placed) unassigned.push_back(i);
    }
    std::vector<OrderedSpan> out;
    out.reserve(spans.size());
    for (std::vector<size_t>& bucket : buckets) {
        // Each index sits in one bucket, so this sort never reads a span already moved out for an
        // earlier bucket.
        std::stable_sort(bucket.begin(), bucket.end(), [&](size_t a, size_t b) {
            if (y_reads_before(spans[a].y, spans[b].y)) return true;
            if (y_reads_before(spans[b].y, spans[a].y)) return false;
            return x_reads_before(spans[a].x, spans[b].x);
        });
        for (const size_t i : bucket)
            out.push_back(
                OrderedSpan::make(std::move(spans[i]), out.size(), OrderingSource::ArticleThread));
    }
    if (!unassigned.empty()) {
        std::vector<TextSpan> rest;
        rest.reserve(unassigned.size());
        for (const size_t i : unassigned) rest.push_back(std::move(spans[i]));
        auto records = xycut.apply(std::move(rest), context);
        if (records) {
            std::stable_sort(
                records->begin(), records->end(),
                [](const OrderedSpan& a, const OrderedSpan& b) { return a.order < b.order; });
            uint64_t next = out.size();
            for (OrderedSpan& r : *records) {
                r.order = next++;
                out.push_back(std::move(r));
            }
        }
    }
    return out;
}

std::unique_ptr<const ReadingOrderStrategy> create_reading_order_strategy(ReadingOrderKind kind) {
    switch (kind) {
    case ReadingOrderKind::XYCut: return std::make_unique<XYCutStrategy>(5, 0.3f, 15.0f, true);
    case ReadingOrderKind::Simple: return std::make_unique<SimpleStrategy>();
    case ReadingOrderKind::StructureTree: break;
    }
    // Reached for `StructureTree` and also for a value outside the enumerators, so the result is
    // never null.
    return std::make_unique<StructureTreeStrategy>();
}

} // namespace pdf_kiln::pipeline::reading_order
