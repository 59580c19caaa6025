/*
 * Finds staves by geometry alone, but only on pages where a span's font name marks music, so ruled
 * tables elsewhere are not considered. Control runs from the font test through path extraction and
 * conversion to the displayed frame into the grouping of thin rules. That grouping depends on
 * ascending y: rules are sorted before being chained, and padded rectangles before being merged.
 * No state is kept between calls.
 */
#include "converters/music_region_finder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "converters/nan_bounds.hpp"

namespace pdf_kiln::converters {

namespace {

// Matched as substrings of a lowercased name, so an entry with a capital would never match.
constexpr std::array<std::string_view, 9> kMusicFontMarkers{
    "maestro",    "bravura",        "petrucci",     "opus",         "sonata",
    "emmentaler", "musicalsymbols", "engravertext", "noteheadgroup"};

struct StaffLine {
    float x0 = 0, x1 = 0, y = 0;
};

// Here left and right bound the extent common to all the group's rules, not their union.
struct StaffGroup {
    size_t count = 0;
    float first_y = 0, last_y = 0, left = 0, right = 0;
};

// Ascending y, NaN after every number.
bool y_before(float a, float b) {
    // A plain a < b would make NaN equivalent to every number, which breaks the strict weak
    // ordering the sorts require.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

} // namespace

bool is_music_font_name(std::string_view name) {
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string_view key = lower;
    // Cuts the subset tag so that its letters cannot match a marker, as they would in
    // SONATA+Arial.
    if (const size_t plus = key.find('+'); plus != std::string_view::npos)
        key = key.substr(plus + 1);
    return std::any_of(kMusicFontMarkers.begin(), kMusicFontMarkers.end(),
                       [&](std::string_view m) { return key.find(m) != std::string_view::npos; });
}

bool page_uses_music_font(std::span<const extractors::TextSpan> spans, const PageFontNames& names) {
    return std::any_of(spans.begin(), spans.end(), [&](const extractors::TextSpan& s) {
        const auto it = names.find(s.font_name);
        return is_music_font_name(it != names.end() ? std::string_view(it->second)
                                                    : std::string_view(s.font_name));
    });
}

std::vector<RegionRect> staff_regions(std::span<const extractors::VectorPath> paths) {
    std::vector<StaffLine> lines;
    for (const extractors::VectorPath& p : paths)
        if (p.bbox.height <= 1.0f && p.bbox.width > 50.0f)
            lines.push_back({p.bbox.x, p.bbox.x + p.bbox.width, p.bbox.y + p.bbox.height / 2});
    if (lines.size() < 5) return {};
    std::stable_sort(lines.begin(), lines.end(),
                     [](const StaffLine& a, const StaffLine& b) { return y_before(a.y, b.y); });

    std::vector<StaffGroup> groups;
    for (const StaffLine& l : lines) {
        // The gap is measured from the latest rule, so evenly ruled tables chain into one tall
        // group, which the height limit below then drops. A NaN y fails the test and starts its
        // own group.
        if (!groups.empty() && l.y - groups.back().last_y <= 6.0f) {
            StaffGroup& g = groups.back();
            g.last_y = l.y;
            g.left = std::max(g.left, l.x0);
            g.right = std::min(g.right, l.x1);
            ++g.count;
            continue;
        }
        groups.push_back({1, l.y, l.y, l.x0, l.x1});
    }

    std::vector<RegionRect> rects;
    for (const StaffGroup& g : groups) {
        if (!(g.count >= 5 && g.last_y - g.first_y <= 25.0f && g.right > g.left)) continue;
        // Rules at y 100, 105, 110, 115 and 120 give a box from 75 to 145.
        rects.push_back(normalised(
            {g.left, g.first_y - 25.0f, g.right - g.left, (g.last_y - g.first_y) + 50.0f}));
    }
    if (rects.empty()) return {};
    std::stable_sort(rects.begin(), rects.end(),
                     [](const RegionRect& a, const RegionRect& b) { return y_before(a.y, b.y); });

    std::vector<RegionRect> merged{rects.front()};
    for (size_t i = 1; i < rects.size(); ++i) {
        const RegionRect& r = rects[i];
        RegionRect& p = merged.back();
        // With the padding, staves merge when the gap between their facing rules is at most 55,
        // wherever they lie horizontally.
        if (p.y + p.height + 5.0f >= r.y) {
            const float x0 = nan_min(p.x, r.x), y0 = nan_min(p.y, r.y);
            const float x1 = nan_max(p.x + p.width, r.x + r.width);
            const float y1 = nan_max(p.y + p.height, r.y + r.height);
            p = {x0, y0, x1 - x0, y1 - y0};
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

std::vector<RegionRect> find_music_regions(const PdfDocument& doc, uint64_t page,
                                           const PageFrame& frame,
                                           std::span<const extractors::TextSpan> spans,
                                           const PageFontNames& names) {
    if (!page_uses_music_font(spans, names)) return {};
    auto paths = doc.extract_paths(page);
    if (!paths) return {};
    // Must precede the search, whose limits are in displayed units.
    paths_to_display_frame(*paths, frame);
    return staff_regions(*paths);
}

} // namespace pdf_kiln::converters
