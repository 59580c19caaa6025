#include "pipeline/reading_order/xycut_headings.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "extractors/span_order.hpp"
#include "pipeline/span_order.hpp"

namespace pdf_kiln::pipeline::reading_order {

namespace {

constexpr uint16_t kBoldWeight = 600;
constexpr float kHeadingSizeRatio = 1.15f;
constexpr float kSameSizeTolerance = 0.5f;
constexpr float kSameLineTolerance = 1.0f;
constexpr float kLeftEdgeTolerance = 6.0f;
constexpr float kLineStepFactor = 1.5f;

bool is_bold(const TextSpan& s) {
    return s.font_weight >= kBoldWeight;
}

// The upper median of the body font sizes (regular weight first, any weight when the page has
// none), or none when no span has a positive size.
std::optional<float> median_body_font_size(std::span<const TextSpan> spans) {
    std::vector<float> sizes;
    // Bold spans stay out of the first pass so that headings do not raise the body size. A NaN
    // size fails the test as well, so the selection below compares only ordered numbers.
    for (const TextSpan& s : spans)
        if (!is_bold(s) && s.font_size > 0) sizes.push_back(s.font_size);
    if (sizes.empty())
        for (const TextSpan& s : spans)
            if (s.font_size > 0) sizes.push_back(s.font_size);
    if (sizes.empty()) return std::nullopt;
    // Only the middle element has to be in place: for 9, 10, 11, 12 it is index 2, giving 11.
    std::nth_element(sizes.begin(), sizes.begin() + std::ptrdiff_t(sizes.size() / 2), sizes.end());
    return sizes[sizes.size() / 2];
}

bool same_style(const TextSpan& a, const TextSpan& b) {
    return is_bold(a) == is_bold(b) && std::fabs(a.font_size - b.font_size) <= kSameSizeTolerance;
}

// Whether `next` continues the heading whose last line so far is `last`: the same line, or the
// next line starting at the same left edge.
bool continues_heading(const TextSpan& last, const TextSpan& next) {
    if (!same_style(last, next)) return false;
    const float dy = std::fabs(last.y - next.y);
    // Spans of one line start at different x, so the left-edge test applies only to a following
    // line.
    if (dy <= kSameLineTolerance) return true;
    const bool aligned =
        next.x >= last.x - kLeftEdgeTolerance && next.x <= last.x + kLeftEdgeTolerance;
    const float step = kLineStepFactor * std::fmax(std::fmax(last.height, next.height),
                                                   std::fmax(last.font_size, 1.0f));
    return aligned && dy <= step;
}

// Where each span of the collapsed page comes from: the input span it copies and, for a
// stand-in, its block.
struct Slot {
    size_t span = 0;
    std::optional<size_t> block;
};

std::vector<Slot> collapse_slots(size_t n, const std::vector<HeadingBlock>& blocks) {
    // Inverts the blocks into a lookup by span. Every member must be below `n`.
    std::vector<std::optional<size_t>> block_of(n);
    for (size_t b = 0; b < blocks.size(); ++b)
        for (size_t m : blocks[b].members) block_of[m] = b;
    std::vector<Slot> slots;
    std::vector<bool> emitted(blocks.size(), false);
    for (size_t i = 0; i < n; ++i) {
        if (!block_of[i]) {
            slots.push_back({i, std::nullopt});
        } else if (!emitted[*block_of[i]]) {
            emitted[*block_of[i]] = true;
            slots.push_back({i, block_of[i]}); // the member with the lowest index lends its fields
        }
    }
    return slots;
}

// Both lists grow together, so `mapping[c]` always describes `spans[c]`. A block's members keep
// their grouped reading order, which may differ from index order.
template <class Span, class MakeStandIn>
CollapsedPage<Span> collapse_with(std::span<const Span> spans,
                                  const std::vector<HeadingBlock>& blocks, MakeStandIn stand_in) {
    CollapsedPage<Span> page;
    for (const Slot& slot : collapse_slots(spans.size(), blocks)) {
        if (slot.block) {
            page.spans.push_back(stand_in(spans[slot.span], blocks[*slot.block]));
            page.mapping.push_back(blocks[*slot.block].members);
        } else {
            page.spans.push_back(spans[slot.span]);
            page.mapping.push_back({slot.span});
        }
    }
    return page;
}

} // namespace

std::optional<HeadingBlock> finish_heading_block(std::vector<size_t> group,
                                                 std::span<const TextSpan> spans) {
    if (group.size() < 2) return std::nullopt;
    const int32_t first_row = extractors::row_key(spans[group.front()].y);
    const bool several_rows = std::any_of(group.begin(), group.end(), [&](size_t i) {
        return extractors::row_key(spans[i].y) != first_row;
    });
    if (!several_rows) return std::nullopt; // a single-row heading needs no protection

    // `fmin` and `fmax` pass over a NaN, so one bad coordinate does not spoil the box. Lines at y
    // 700 and 680, each 18 high, give a bottom of 680 and a height of 38.
    float left = FLT_MAX, bottom = FLT_MAX, right = -FLT_MAX, top = -FLT_MAX;
    for (size_t i : group) {
        const TextSpan& s = spans[i];
        left = std::fmin(left, s.x);
        bottom = std::fmin(bottom, s.y);
        right = std::fmax(right, s.x + s.width);
        top = std::fmax(top, s.y + s.height);
    }
    return HeadingBlock{std::move(group), PageRect{left, bottom, right - left, top - bottom}};
}

std::vector<HeadingBlock> group_heading_blocks(std::span<const TextSpan> spans) {
    std::vector<HeadingBlock> blocks;
    if (spans.size() < 2) return blocks;
    const std::optional<float> body = median_body_font_size(spans);
    // Without a positive font size there is no limit to compare with, so even bold spans form no
    // block.
    if (!body) return blocks;
    // A body size of 10 puts the limit near 11.5: regular text at 12 counts as a heading, at 11 it
    // does not. Bold text counts at any size.
    const float body_limit = *body * kHeadingSizeRatio;

    // Read like a leaf: top of the page first, then left to right.
    std::vector<size_t> order(spans.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return reads_before(spans[a], spans[b]); });

    std::vector<size_t> group;
    auto close = [&] {
        if (group.empty()) return;
        if (std::optional<HeadingBlock> b = finish_heading_block(std::move(group), spans))
            blocks.push_back(std::move(*b));
        // The group may have been moved from, which leaves its contents unspecified; clearing
        // makes it usable for the next heading.
        group.clear();
    };
    for (size_t i : order) {
        const TextSpan& s = spans[i];
        const bool heading_like = is_bold(s) || s.font_size > body_limit;
        if (!heading_like) {
            // Any body span read between two heading lines ends the group, even one that stands
            // beside the heading.
            close();
        } else if (group.empty() || continues_heading(spans[group.back()], s)) {
            group.push_back(i);
        } else {
            close();
            group.push_back(i);
        }
    }
    // No later span closes a heading that ends the page.
    close();
    return blocks;
}

CollapsedPage<TextSpan> collapse_heading_blocks(std::span<const TextSpan> spans,
                                                const std::vector<HeadingBlock>& blocks) {
    // Fields not set here, such as the font size and weight, stay those of the lender.
    return collapse_with(spans, blocks, [&](const TextSpan& lender, const HeadingBlock& b) {
        TextSpan s = lender;
        s.x = b.bbox.x;
        s.y = b.bbox.y;
        s.width = b.bbox.width;
        s.height = b.bbox.height;
        s.text.clear();
        for (size_t k = 0; k < b.members.size(); ++k) {
            if (k > 0) s.text += ' ';
            s.text += spans[b.members[k]].text;
        }
        return s;
    });
}

// The members index this list too, so entry i must be measured from the same text span i that the
// blocks were grouped from.
CollapsedPage<CutSpan> collapse_heading_blocks(std::span<const CutSpan> spans,
                                               const std::vector<HeadingBlock>& blocks) {
    return collapse_with(spans, blocks, [&](const CutSpan& lender, const HeadingBlock& b) {
        CutSpan s = lender;
        s.x = b.bbox.x;
        s.y = b.bbox.y;
        s.width = b.bbox.width;
        s.height = b.bbox.height;
        // The joining spaces are white space: the count is the members' sum.
        s.non_whitespace = 0;
        for (size_t m : b.members) s.non_whitespace += spans[m].non_whitespace;
        return s;
    });
}

} // namespace pdf_kiln::pipeline::reading_order
