/*
 * Finds the areas of a page where rules and boxes lie close enough together to form a grid.
 * Candidate paths are sorted by x, joined into sets wherever their grown boxes overlap, and each
 * set becomes a region with its bounding box. A region is then cut into bands where its vertical
 * rules leave a large gap. Regions hold indices into the caller's paths, so they mean something
 * only beside that same span.
 */
#include "structure/grid_regions.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "structure/ruling_lines.hpp"

namespace pdf_kiln::structure {

namespace {

using extractors::VectorPath;

constexpr float kThin = 2.0f;      // thinner than this: a rule
constexpr float kLong = 5.0f;      // longer than this: a rule or box side that counts
constexpr float kMaxBox = 1000.0f; // boxes this large are page frames
constexpr float kReach = 3.0f;     // boxes grown by this much on every side must overlap

struct Box {
    float x0, y0, x1, y1;
};

// The path's box grown by `d` on every side, corners ordered.
Box grown(const VectorPath& p, float d) {
    const float ax = p.bbox.x, bx = p.bbox.x + p.bbox.width;
    const float ay = p.bbox.y, by = p.bbox.y + p.bbox.height;
    return {std::min(ax, bx) - d, std::min(ay, by) - d, std::max(ax, bx) + d, std::max(ay, by) + d};
}

// A 0.5 by 40 path counts as a vertical rule and a 30 by 12 path as a box, while 3 by 40 is
// neither. The size cap applies to boxes only, so a rule 1200 long still counts. A NaN width or
// height fails every test.
bool is_candidate(const VectorPath& p) {
    const float w = std::fabs(p.bbox.width), h = std::fabs(p.bbox.height);
    const bool vertical = w <= kLong && w < kThin && h > kLong;
    const bool horizontal = w > kLong && h < kThin;
    const bool box = w > kLong && h > kLong && w < kMaxBox && h < kMaxBox;
    return vertical || horizontal || box;
}

size_t find_root(std::vector<size_t>& parent, size_t i) {
    while (parent[i] != i) {
        // Points each visited entry at its grandparent, which shortens the chain for later
        // lookups. The loop ends because a root is its own parent.
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// The smaller of two values, a value that is not a number never replacing a number.
float min_num(float a, float b) {
    return a != a ? b : (b != b ? a : std::min(a, b));
}
float max_num(float a, float b) {
    return a != a ? b : (b != b ? a : std::max(a, b));
}

void extend(GridRegion& r, const VectorPath& p, bool first) {
    // The first path sets the box outright, since a fresh region has no extent of its own to
    // widen.
    if (first) {
        r.x = p.bbox.x;
        r.y = p.bbox.y;
        r.width = p.bbox.width;
        r.height = p.bbox.height;
        return;
    }
    const float x0 = min_num(r.x, p.bbox.x), y0 = min_num(r.y, p.bbox.y);
    const float x1 = max_num(r.x + r.width, p.bbox.x + p.bbox.width);
    const float y1 = max_num(r.y + r.height, p.bbox.y + p.bbox.height);
    // The whole record is rebuilt, so the path list has to be moved across with it.
    r = GridRegion{std::move(r.paths), x0, y0, x1 - x0, y1 - y0};
}

GridRegion region_of(std::span<const size_t> members, std::span<const VectorPath> paths) {
    GridRegion r;
    for (const size_t i : members) {
        // The emptiness test marks the first member, so it must run before the push below.
        extend(r, paths[i], r.paths.empty());
        r.paths.push_back(i);
    }
    return r;
}

// A group whose vertical rules leave gaps larger than `gap` becomes one region per stretch of
// rules, every member going to the stretch nearest its centre.
void split_into_bands(const GridRegion& group, std::span<const VectorPath> paths, float gap,
                      std::vector<GridRegion>& out) {
    std::vector<std::pair<float, float>> intervals;
    for (const size_t i : group.paths) {
        const VectorPath& p = paths[i];
        // The size tests are negated comparisons so that a NaN width or height is skipped too.
        if (!is_rule_shaped(p) || !(std::fabs(p.bbox.width) < kThin) ||
            !(std::fabs(p.bbox.height) > kLong))
            continue;
        const float a = p.bbox.y, b = p.bbox.y + p.bbox.height;
        intervals.push_back({std::min(a, b), std::max(a, b)});
    }
    // Fewer than two vertical rules leave no gap to measure, so the group stays whole.
    if (intervals.size() < 2) {
        out.push_back(group);
        return;
    }
    std::stable_sort(intervals.begin(), intervals.end(),
                     [](const auto& a, const auto& b) { return less_nan_last(a.first, b.first); });
    std::vector<std::pair<float, float>> bands{intervals.front()};
    for (size_t k = 1; k < intervals.size(); ++k) {
        // Ordered by lower edge, the stretches merge in one pass. With a gap of 20, rules at
        // 100–200, 210–300 and 340–400 give the bands 100–300 and 340–400, since 210 is within 220
        // but 340 is past 320.
        if (intervals[k].first > bands.back().second + gap)
            bands.push_back(intervals[k]);
        else
            bands.back().second = std::max(bands.back().second, intervals[k].second);
    }
    if (bands.size() == 1) {
        out.push_back(group);
        return;
    }
    std::vector<std::vector<size_t>> members(bands.size());
    for (const size_t i : group.paths) {
        const float cy = paths[i].bbox.y + paths[i].bbox.height * 0.5f;
        size_t best = 0;
        float best_d = INFINITY;
        for (size_t b = 0; b < bands.size(); ++b) {
            const auto [lo, hi] = bands[b];
            const float d =
                (lo <= cy && cy <= hi) ? 0.0f : std::min(std::fabs(cy - lo), std::fabs(cy - hi));
            // The strict comparison gives a tie to the lower band: a centre at 320 lies 20 from
            // both 100–300 and 340–400 and goes to the first. A NaN centre never compares as
            // nearer and also ends there.
            if (d < best_d) {
                best = b;
                best_d = d;
            }
        }
        members[best].push_back(i);
    }
    for (const auto& m : members)
        if (!m.empty()) out.push_back(region_of(m, paths));
}

} // namespace

bool is_rule_shaped(const VectorPath& path) {
    return is_line_path(path) || is_axis_aligned_box(path);
}

std::vector<GridRegion> find_grid_regions(std::span<const VectorPath> paths, float gap) {
    std::vector<size_t> candidates;
    for (size_t i = 0; i < paths.size(); ++i)
        if (is_candidate(paths[i])) candidates.push_back(i);
    if (candidates.empty()) return {};
    std::stable_sort(candidates.begin(), candidates.end(), [&](size_t a, size_t b) {
        return less_nan_last(paths[a].bbox.x, paths[b].bbox.x);
    });

    // Sized for all paths, not just the candidates, so that path indices serve directly as set
    // entries.
    std::vector<size_t> parent(paths.size());
    std::iota(parent.begin(), parent.end(), 0);
    for (size_t k = 0; k < candidates.size(); ++k) {
        const Box a = grown(paths[candidates[k]], kReach);
        for (size_t j = k + 1; j < candidates.size(); ++j) {
            const VectorPath& pb = paths[candidates[j]];
            // Sorted by x: once one starts beyond reach, every later one does.
            if (pb.bbox.x - kReach >= a.x1) break;
            const Box b = grown(pb, kReach);
            // Both boxes are grown by 3, so edges less than 6 apart join. A rule ending at x 100
            // meets one starting at 105, as 102 < 103, but not one starting at 106.
            if (a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1) {
                const size_t ra = find_root(parent, candidates[k]);
                const size_t rb = find_root(parent, candidates[j]);
                if (ra != rb) parent[ra] = rb;
            }
        }
    }

    std::unordered_map<size_t, GridRegion> by_root;
    std::vector<size_t> roots; // in order of first appearance
    for (const size_t i : candidates) {
        // Roots are final only once the pair loop is over; grouping during it could split one set
        // across two roots.
        const size_t root = find_root(parent, i);
        auto [it, fresh] = by_root.try_emplace(root);
        if (fresh) roots.push_back(root);
        extend(it->second, paths[i], fresh);
        it->second.paths.push_back(i);
    }
    std::vector<GridRegion> groups;
    for (const size_t root : roots) groups.push_back(std::move(by_root[root]));
    // The front entry is the group's leftmost path, so groups are ordered by that path's index in
    // the input, not by position on the page.
    std::stable_sort(groups.begin(), groups.end(), [](const GridRegion& a, const GridRegion& b) {
        return a.paths.front() < b.paths.front();
    });

    std::vector<GridRegion> regions;
    for (const GridRegion& g : groups) split_into_bands(g, paths, gap, regions);
    return regions;
}

} // namespace pdf_kiln::structure
