// A page's spans in reading order for layout analysis: the structure order of a tagged page,
// the article threads of a threaded multi-column page, or XY-cut; and the reading of the
// article threads themselves.
#include <algorithm>
#include <cmath>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "document/document.hpp"
#include "document/page_refs.hpp"
#include "extractors/text_span.hpp"
#include "layout/span_metrics.hpp"
#include "pipeline/ordered_span.hpp"
#include "pipeline/reading_order/structure_tree.hpp"
#include "pipeline/reading_order/xycut.hpp"
#include "pipeline/text_pipeline.hpp"
#include "structure/actual_text.hpp"
#include "util/int_hash.hpp"

namespace pdf_kiln {

using extractors::TextSpan;
using pipeline::PageRect;

namespace {

// Beads must hold this share of the page's visible spans before they decide the order.
constexpr float kBeadCoverage = 0.8f;

bool centre_in(const TextSpan& s, const ArticleBead& b) {
    const float cx = s.x + 0.5f * s.width, cy = s.y + 0.5f * s.height;
    return b.x <= cx && cx <= b.x + b.width && b.y <= cy && cy <= b.y + b.height;
}

// The number of column groups the bead x-intervals form.
size_t column_groups(const std::vector<ArticleBead>& beads) {
    std::vector<std::pair<float, float>> spans;
    for (const ArticleBead& b : beads) spans.emplace_back(b.x, b.x + b.width);
    std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) {
        return layout::detail::less_nan_last(a.first, b.first);
    });
    size_t groups = 0;
    float end = NAN;
    for (const auto& [start, stop] : spans) {
        if (groups == 0 || start > end) ++groups;
        end = layout::detail::max_ignoring_nan(end, stop);
    }
    return groups;
}

// Article regions for a page without structure order: only when the beads cover the text, lie
// in more than one column and are threaded otherwise than top-left first.
std::optional<std::vector<PageRect>> article_regions_for(std::span<const TextSpan> spans,
                                                         std::vector<ArticleBead> beads) {
    if (beads.size() < 2) return std::nullopt;
    size_t considered = 0, inside = 0;
    for (const TextSpan& s : spans) {
        if (!layout::detail::has_visible_text(s.text)) continue;
        ++considered;
        if (std::any_of(beads.begin(), beads.end(),
                        [&](const ArticleBead& b) { return centre_in(s, b); }))
            ++inside;
    }
    if (considered == 0 || float(inside) < kBeadCoverage * float(considered)) return std::nullopt;
    if (column_groups(beads) < 2) return std::nullopt;
    std::vector<ArticleBead> sorted = beads;
    std::stable_sort(sorted.begin(), sorted.end(), [](const ArticleBead& a, const ArticleBead& b) {
        if (a.y != b.y) return a.y > b.y;
        return a.x < b.x;
    });
    bool same = true;
    for (size_t i = 0; i < beads.size() && same; ++i)
        same = beads[i].x == sorted[i].x && beads[i].y == sorted[i].y;
    if (same) return std::nullopt;
    std::vector<PageRect> regions;
    regions.reserve(beads.size());
    for (const ArticleBead& b : beads) regions.push_back({b.x, b.y, b.width, b.height});
    return regions;
}

std::optional<ArticleBead>
bead_of(const Dictionary& bead,
        const std::unordered_map<ObjectRef, uint64_t, util::RefHash>& pages) {
    const auto page = bead.get_reference("P");
    const Array* r = bead.get_array("R");
    if (!page || !r || r->size() != 4) return std::nullopt;
    const auto it = pages.find(*page);
    if (it == pages.end()) return std::nullopt;
    float v[4];
    for (size_t i = 0; i < 4; ++i) {
        const auto n = (*r)[i].as_number();
        if (!n) return std::nullopt;
        v[i] = float(*n);
    }
    return ArticleBead{v[0], v[1], v[2] - v[0], v[3] - v[1], it->second};
}

// The order the text pipeline gives a page whose order the cut alone decides (no structure
// order, no article regions, horizontal writing in the majority), before right-to-left runs are
// reversed: the index of each span once, in the order of the cut's leaves, with its leaf.
std::vector<std::pair<size_t, size_t>>
cut_positions(std::span<const TextSpan> spans,
              const pipeline::reading_order::XYCutStrategy& xycut) {
    const pipeline::reading_order::Leaves leaves = xycut.page_leaves(spans);
    std::vector<std::pair<size_t, size_t>> out;
    out.reserve(spans.size());
    std::vector<bool> taken(spans.size(), false);
    for (size_t k = 0; k < leaves.size(); ++k)
        for (const size_t i : leaves[k]) {
            if (taken[i]) continue;
            taken[i] = true;
            out.emplace_back(i, k);
        }
    return out;
}

// That order as ordered spans, right-to-left runs reversed; the cut reads the spans where they
// are, so each is copied only into its place.
std::vector<pipeline::OrderedSpan> cut_order(std::span<const TextSpan> spans,
                                             const pipeline::reading_order::XYCutStrategy& xycut) {
    std::vector<pipeline::OrderedSpan> out;
    out.reserve(spans.size());
    for (const auto& [i, leaf] : cut_positions(spans, xycut)) {
        pipeline::OrderedSpan o =
            pipeline::OrderedSpan::make(spans[i], out.size(), pipeline::OrderingSource::XYCut);
        o.block_id = leaf;
        out.push_back(std::move(o));
    }
    pipeline::reverse_right_to_left_runs(out);
    return out;
}

// Whether the text pipeline routes these spans by their writing direction rather than by its
// strategy: vertical writing in at least half of them.
bool mostly_vertical(std::span<const TextSpan> spans) {
    const size_t vertical = size_t(
        std::count_if(spans.begin(), spans.end(), [](const TextSpan& s) { return s.wmode == 1; }));
    return !spans.empty() && 2 * vertical >= spans.size();
}

// Table detection reads its words in this order, and plain text's tables were tuned on the
// looser column rule: it keeps that rule (the Markdown reading order cuts its own).
pipeline::reading_order::XYCutStrategy table_word_cut() {
    pipeline::reading_order::XYCutStrategy xycut(5, 0.3f, 15.0f, true);
    xycut.careful_columns = false;
    return xycut;
}

// How a page's laid-out spans `page` (not empty) are put into reading order: the context the
// strategy reads, whether nothing but the spans decides the order, and whether the cut alone
// does.
struct OrderPlan {
    pipeline::ReadingOrderContext context;
    bool plain = false;
    bool cut_only = false;
};

OrderPlan plan_order(const PdfDocument& doc, uint32_t page_index, std::span<const TextSpan> page) {
    OrderPlan plan;
    plan.context = doc.reading_order_context(page_index);
    pipeline::ReadingOrderContext& context = plan.context;
    if (!context.has_structure_order) {
        std::vector<ArticleBead> beads;
        for (const std::vector<ArticleBead>& thread : doc.article_threads())
            for (const ArticleBead& b : thread)
                if (b.page_index == page_index) beads.push_back(b);
        context.article_regions = article_regions_for(page, std::move(beads));
    }
    plan.plain = !context.has_structure_order &&
                 (!context.mcid_order || context.mcid_order->empty()) &&
                 (!context.article_regions || context.article_regions->empty());
    plan.cut_only = plan.plain && !context.preserve_order && !mostly_vertical(page);
    return plan;
}

// The page's laid-out spans `laid_out` (not empty) in reading order as `plan` decides it; an
// order that nothing but the spans decides is kept for a later reader.
Result<std::shared_ptr<const std::vector<pipeline::OrderedSpan>>>
order_page(const PdfDocument& doc, uint32_t page_index, const SharedSpans& laid_out,
           OrderPlan plan) {
    const pipeline::reading_order::XYCutStrategy xycut = table_word_cut();
    std::vector<pipeline::OrderedSpan> ordered;
    if (plan.cut_only) {
        ordered = cut_order(*laid_out, xycut);
    } else {
        const pipeline::TextPipeline pipeline(
            std::make_unique<pipeline::reading_order::StructureTreeStrategy>(xycut));
        auto r = pipeline.process(*laid_out, std::move(plan.context));
        if (!r) return std::unexpected(std::move(r.error()));
        ordered = std::move(*r);
    }
    auto shared = std::make_shared<const std::vector<pipeline::OrderedSpan>>(std::move(ordered));
    if (plan.plain)
        *doc.page_caches.ordered_spans_memo.lock() = OrderedSpansMemo{page_index, laid_out, shared};
    return shared;
}

} // namespace

pipeline::ReadingOrderContext PdfDocument::reading_order_context(uint32_t page_index) const {
    pipeline::ReadingOrderContext context;
    context.page_index = page_index;
    if (auto mb = page_media_box(page_index))
        context.page_bbox = PageRect{(*mb)[0], (*mb)[1], (*mb)[2] - (*mb)[0], (*mb)[3] - (*mb)[1]};
    else
        context.page_bbox = PageRect{0, 0, 612, 792};
    if (const auto tree = trusted_structure_tree()) {
        std::vector<uint32_t> mcids;
        for (const structure::MarkedContentKey& k : page_structure_order(*tree, page_index))
            mcids.push_back(k.mcid);
        if (!mcids.empty()) context.set_mcid_order(std::move(mcids));
    }
    return context;
}

std::vector<std::vector<ArticleBead>> PdfDocument::article_threads() const {
    std::vector<std::vector<ArticleBead>> threads;
    Result<Object> cat = catalog();
    if (!cat) return threads;
    const Dictionary* c = cat->as_dict();
    if (!c || c->empty()) return threads;
    const Object* entry = c->get("Threads");
    if (!entry) return threads;
    Object list = entry->clone();
    if (const auto r = entry->as_reference()) {
        Result<Object> loaded = load_object(*r);
        if (!loaded) return threads;
        list = std::move(*loaded);
    }
    const Array* items = list.as_array();
    if (!items) return threads;

    std::unordered_map<ObjectRef, uint64_t, util::RefHash> pages;
    if (auto refs = collect_page_refs_by_type(*this))
        for (size_t i = 0; i < refs->size(); ++i) pages.insert_or_assign((*refs)[i], uint64_t(i));

    // Beads seen by any thread: a bead belongs to one thread, and a Threads array that lists one
    // chain many times must not cost a walk per listing.
    std::unordered_set<ObjectRef, util::RefHash> seen;
    for (const Object& item : *items) {
        Object thread = item.clone();
        if (const auto r = item.as_reference()) {
            Result<Object> loaded = load_object(*r);
            if (!loaded) continue;
            thread = std::move(*loaded);
        }
        const Dictionary* t = thread.as_dict();
        if (!t || t->empty()) continue;
        std::optional<ObjectRef> next = t->get_reference("F");
        std::vector<ArticleBead> beads;
        // Every object of the chain counts towards the limit, bead or not, so a long chain of
        // unusable objects ends as surely as a long chain of beads.
        uint32_t steps = 0;
        while (next && beads.size() < kMaxThreadBeads && steps < kMaxThreadBeads) {
            if (!seen.insert(*next).second) break;
            ++steps;
            Result<Object> bead = load_object(*next);
            if (!bead) break;
            const Dictionary* b = bead->as_dict();
            if (!b || !bead->is_dictionary() || b->empty()) break;
            if (auto parsed = bead_of(*b, pages)) beads.push_back(*parsed);
            next = b->get_reference("N");
        }
        if (!beads.empty()) threads.push_back(std::move(beads));
    }
    return threads;
}

Result<std::vector<pipeline::OrderedSpan>>
PdfDocument::ordered_page_spans(uint32_t page_index) const {
    auto ordered = shared_ordered_page_spans(page_index);
    if (!ordered) return std::unexpected(std::move(ordered.error()));
    return **ordered;
}

Result<std::shared_ptr<const std::vector<pipeline::OrderedSpan>>>
PdfDocument::shared_ordered_page_spans(uint32_t page_index) const {
    auto laid_out = shared_spans_cached(page_index);
    if (!laid_out) return std::unexpected(std::move(laid_out.error()));
    if ((*laid_out)->empty()) return std::make_shared<const std::vector<pipeline::OrderedSpan>>();
    return order_page(*this, page_index, *laid_out, plan_order(*this, page_index, **laid_out));
}

Result<PdfDocument::PageSpanOrder> PdfDocument::page_span_order(uint32_t page_index) const {
    auto laid_out = shared_spans_cached(page_index);
    if (!laid_out) return std::unexpected(std::move(laid_out.error()));
    PageSpanOrder out;
    const std::span<const TextSpan> page(**laid_out);
    if (page.empty()) return out;
    OrderPlan plan = plan_order(*this, page_index, page);
    if (plan.cut_only) {
        // The cached spans themselves, in the cut's order: nothing is copied.
        const std::vector<std::pair<size_t, size_t>> positions =
            cut_positions(page, table_word_cut());
        out.spans.reserve(positions.size());
        for (const auto& [i, leaf] : positions) out.spans.push_back(&page[i]);
        pipeline::reverse_right_to_left_runs(std::span<const TextSpan*>(out.spans));
        out.laid_out = std::move(*laid_out);
        return out;
    }
    auto ordered = order_page(*this, page_index, *laid_out, std::move(plan));
    if (!ordered) return std::unexpected(std::move(ordered.error()));
    out.ordered = std::move(*ordered);
    out.spans.reserve(out.ordered->size());
    for (const pipeline::OrderedSpan& o : *out.ordered) out.spans.push_back(&o.span);
    return out;
}

std::optional<std::vector<pipeline::OrderedSpan>>
PdfDocument::remembered_page_order(uint64_t page_index, const std::vector<TextSpan>& spans) const {
    SharedSpans input;
    std::shared_ptr<const std::vector<pipeline::OrderedSpan>> output;
    {
        auto memo = page_caches.ordered_spans_memo.lock();
        if (memo->page != page_index || !memo->input || !memo->output) return std::nullopt;
        input = memo->input;
        output = memo->output;
    }
    if (*input != spans) return std::nullopt;
    return *output;
}

} // namespace pdf_kiln
