/*
 * Derives a page's typical text measures from its spans: body size, main font, line height and
 * character width. Sizes and font names are tallied by character count, so a long paragraph
 * outweighs many short labels. The winners then select the spans from which line height and
 * character width are measured, which is why they must be settled first. Where too little text
 * matches, fixed multiples of the body size stand in.
 */
#include "layout/font_stats.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "extractors/shown_text.hpp"
#include "layout/span_metrics.hpp"

namespace pdf_kiln::layout {

namespace {

// Character counts by key, remembering the order keys were first seen so that ties go to the
// first one and the result does not depend on hash order.
template <class Key> class Tally {
public:
    // `try_emplace` stores the next free slot only for a new key, so the entry must be appended
    // right after it to keep the index and the list in step.
    void add(const Key& key, uint64_t count) {
        auto [it, fresh] = index_.try_emplace(key, entries_.size());
        if (fresh) entries_.emplace_back(key, 0);
        entries_[it->second].second += count;
    }
    bool empty() const { return entries_.empty(); }
    // Must not be called on an empty tally. The strict comparison leaves a tie with the key seen
    // first.
    const Key& top() const {
        size_t best = 0;
        for (size_t i = 1; i < entries_.size(); ++i)
            if (entries_[i].second > entries_[best].second) best = i;
        return entries_[best].first;
    }

private:
    std::unordered_map<Key, size_t> index_;
    std::vector<std::pair<Key, uint64_t>> entries_;
};

float line_height_of(std::span<const TextSpan> spans, std::string_view font, float body) {
    std::vector<float> ys;
    for (const TextSpan& s : spans)
        if (s.font_name == font && std::fabs(s.font_size - body) < 0.5f && std::isfinite(s.y))
            ys.push_back(s.y);
    const float fallback = 1.2f * body;
    if (ys.size() < 4) return fallback;

    std::sort(ys.begin(), ys.end(), std::greater<float>());
    // The first of each run of near-equal baselines stands for the run.
    size_t kept = 1;
    // Compacts in place, comparing with the last kept baseline: 700, 699.8 and 688 become 700 and
    // 688, a step of 12.
    for (size_t i = 1; i < ys.size(); ++i)
        if (!(ys[kept - 1] - ys[i] < 0.5f)) ys[kept++] = ys[i];
    ys.resize(kept);

    std::vector<float> steps;
    for (size_t i = 0; i + 1 < ys.size(); ++i) {
        const float d = ys[i] - ys[i + 1];
        // For a body size of 10 this keeps steps of 5 to 30, leaving out small baseline shifts and
        // large jumps between blocks.
        if (d >= 0.5f * body && d <= 3.0f * body) steps.push_back(d);
    }
    if (steps.empty()) return fallback;
    return detail::upper_median(steps);
}

// Total width divided by total characters, so long spans weigh more than short ones.
float avg_char_width_of(std::span<const TextSpan> spans, std::string_view font, float body) {
    double sum = 0;
    uint64_t count = 0;
    for (const TextSpan& s : spans) {
        // A width that is not finite would poison the mean; such a span is skipped.
        if (s.font_name != font || s.text.empty() || !(s.width > 0) || !std::isfinite(s.width))
            continue;
        if (s.font_size < body - 0.25f || s.font_size > body + 0.25f) continue;
        sum += s.width;
        count += extractors::count_chars(s.text);
    }
    if (count == 0) return 0.5f * body;
    return static_cast<float>(sum / static_cast<double>(count));
}

} // namespace

float FontStats::body_size_of(std::span<const TextSpan> spans) {
    Tally<uint32_t> sizes;
    for (const TextSpan& s : spans) {
        if (s.text.empty() || !(s.font_size > 0) || !std::isfinite(s.font_size)) continue;
        // Sizes are keyed in quarter units so that near-equal ones share a tally: 9.96 becomes 40,
        // read back as 10.
        sizes.add(detail::round_to_u32(4.0f * s.font_size), extractors::count_chars(s.text));
    }
    if (sizes.empty()) return FontStats{}.body_size;
    return 0.25f * static_cast<float>(sizes.top());
}

FontStats FontStats::from_spans(std::span<const TextSpan> spans) {
    FontStats stats;
    Tally<uint32_t> sizes;
    Tally<std::string> fonts;
    for (const TextSpan& s : spans) {
        if (s.text.empty() || !(s.font_size > 0) || !std::isfinite(s.font_size)) continue;
        const uint64_t chars = extractors::count_chars(s.text);
        sizes.add(detail::round_to_u32(4.0f * s.font_size), chars);
        fonts.add(s.font_name, chars);
    }
    if (sizes.empty()) return stats;

    stats.body_size = 0.25f * static_cast<float>(sizes.top());
    // Font and size win separately, so the main font may hardly occur at the body size; the two
    // helpers below then use their fallbacks.
    stats.primary_font = fonts.top();
    stats.line_height = line_height_of(spans, stats.primary_font, stats.body_size);
    stats.avg_char_width = avg_char_width_of(spans, stats.primary_font, stats.body_size);
    return stats;
}

} // namespace pdf_kiln::layout
