#include "structure/ruling_lines.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>

namespace pdf_kiln::structure {

namespace {

using extractors::PathSegment;
using extractors::VectorPath;
using Kind = PathSegment::Kind;

constexpr float kThin = 2.0f;       // below this a path is a rule rather than a box
constexpr float kSnap = 3.0f;       // coordinates this close are one
constexpr float kSideSlack = 0.1f;  // a box side may lean this much
constexpr float kShortPiece = 5.0f; // shorter pieces may be dashes
constexpr float kDashedReach = 50.0f;
constexpr size_t kDashedPieces = 3;

bool is_straight_side(const PathSegment& a, const PathSegment& b) {
    return std::fabs(a.v[0] - b.v[0]) < kSideSlack || std::fabs(a.v[1] - b.v[1]) < kSideSlack;
}

// The key that groups short pieces by their coordinate to a tenth of a point; saturates, and a
// coordinate that is not a number gets 0.
int32_t tenth_key(float coord) {
    const float scaled = coord * 10.0f;
    if (scaled != scaled) return 0;
    const double rounded = std::round(double(scaled));
    if (rounded >= double(INT32_MAX)) return INT32_MAX;
    if (rounded <= double(INT32_MIN)) return INT32_MIN;
    return int32_t(rounded);
}

} // namespace

bool is_line_path(std::span<const PathSegment> s) {
    if (s.size() != 2 && s.size() != 3) return false;
    if (s[0].kind != Kind::MoveTo || s[1].kind != Kind::LineTo) return false;
    return s.size() == 2 || s[2].kind == Kind::ClosePath;
}

bool is_axis_aligned_box(std::span<const PathSegment> s) {
    if (s.size() == 1) return s[0].kind == Kind::Rect;
    if (s.size() == 5 && s[4].kind != Kind::ClosePath) return false;
    if (s.size() != 4 && s.size() != 5) return false;
    if (s[0].kind != Kind::MoveTo || s[1].kind != Kind::LineTo || s[2].kind != Kind::LineTo ||
        s[3].kind != Kind::LineTo)
        return false;
    // The closing side is left unexamined: a box drawn with its last side implied is common.
    return is_straight_side(s[0], s[1]) && is_straight_side(s[1], s[2]) &&
           is_straight_side(s[2], s[3]);
}

RulingLines collect_ruling_lines(std::span<const VectorPath> paths) {
    RulingLines out;
    for (const VectorPath& p : paths) {
        const bool box = is_axis_aligned_box(p);
        const bool shaped = box || is_line_path(p);
        const auto& b = p.bbox;
        if (shaped && std::fabs(b.height) < kThin) {
            out.horizontal.push_back({b.y + b.height * 0.5f, b.x, b.x + b.width});
        } else if (shaped && std::fabs(b.width) < kThin) {
            out.vertical.push_back({b.x + b.width * 0.5f, b.y, b.y + b.height});
        } else if (box) {
            out.horizontal.push_back({b.y, b.x, b.x + b.width});
            out.horizontal.push_back({b.y + b.height, b.x, b.x + b.width});
            out.vertical.push_back({b.x, b.y, b.y + b.height});
            out.vertical.push_back({b.x + b.width, b.y, b.y + b.height});
        }
    }
    return out;
}

namespace {

// The values without repeats of the same bit pattern (every NaN stays), in no particular order.
// A dense grid repeats each of a few hundred coordinates thousands of times; sorting only the
// distinct ones keeps the sort, and the memory it walks, to the size of the answer. The table
// grows with the distinct values, so it stays small when they are few.
void drop_exact_repeats(std::vector<float>& values) {
    std::vector<uint32_t> table(1024);
    std::vector<uint8_t> used(table.size());
    size_t count = 0, out = 0;
    auto slot_of = [&](uint32_t bits) {
        const size_t mask = table.size() - 1;
        size_t i = size_t((uint64_t(bits) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
        while (used[i] && table[i] != bits) i = (i + 1) & mask;
        return i;
    };
    for (size_t k = 0; k < values.size(); ++k) {
        const float v = values[k];
        if (v != v) {
            values[out++] = v;
            continue;
        }
        const uint32_t bits = std::bit_cast<uint32_t>(v);
        size_t i = slot_of(bits);
        if (used[i]) continue;
        if (2 * (count + 1) > table.size()) {
            std::vector<uint32_t> old_table(table.size() * 2);
            std::vector<uint8_t> old_used(old_table.size());
            old_table.swap(table);
            old_used.swap(used);
            for (size_t j = 0; j < old_table.size(); ++j)
                if (old_used[j]) {
                    const size_t at = slot_of(old_table[j]);
                    table[at] = old_table[j];
                    used[at] = 1;
                }
            i = slot_of(bits);
        }
        table[i] = bits;
        used[i] = 1;
        ++count;
        values[out++] = v;
    }
    values.resize(out);
}

} // namespace

std::vector<float> unique_sorted_coords(std::vector<float> values) {
    // An exact repeat always lies within the snap distance of the value last kept before it, so
    // dropping repeats first leaves the answer as it is.
    if (values.size() > 256) drop_exact_repeats(values);
    // Values that compare equal are equal (or both NaN), so an unstable sort gives the same list.
    std::sort(values.begin(), values.end(), [](float a, float b) { return less_nan_last(a, b); });
    std::vector<float> kept;
    kept.reserve(values.size());
    for (const float v : values)
        if (kept.empty() || !(std::fabs(v - kept.back()) <= kSnap)) kept.push_back(v);
    return kept;
}

std::vector<CellBox> grid_cells_from_lines(std::span<const RulingLine> horizontal,
                                           std::span<const RulingLine> vertical) {
    std::vector<float> ys, xs;
    ys.reserve(horizontal.size());
    xs.reserve(vertical.size());
    for (const RulingLine& h : horizontal) ys.push_back(h.coord);
    for (const RulingLine& v : vertical) xs.push_back(v.coord);
    ys = unique_sorted_coords(std::move(ys));
    xs = unique_sorted_coords(std::move(xs));
    std::vector<CellBox> cells;
    if (ys.size() < 2 || xs.size() < 2) return cells;
    cells.reserve((ys.size() - 1) * (xs.size() - 1));
    for (size_t i = 0; i + 1 < ys.size(); ++i)
        for (size_t j = 0; j + 1 < xs.size(); ++j)
            cells.push_back({xs[j], ys[i], xs[j + 1], ys[i + 1]});
    return cells;
}

void merge_collinear_lines(std::vector<RulingLine>& lines) {
    if (lines.empty()) return;
    std::stable_sort(lines.begin(), lines.end(), [](const RulingLine& a, const RulingLine& b) {
        return less_nan_last(a.coord, b.coord);
    });
    // Measured to the run's first rule, so a run cannot creep across a wide span of coordinates.
    float anchor = lines.front().coord;
    for (RulingLine& l : lines) {
        if (std::fabs(l.coord - anchor) <= kSnap)
            l.coord = anchor;
        else
            anchor = l.coord;
    }
    std::stable_sort(lines.begin(), lines.end(), [](const RulingLine& a, const RulingLine& b) {
        if (less_nan_last(a.coord, b.coord)) return true;
        if (less_nan_last(b.coord, a.coord)) return false;
        return less_nan_last(a.start, b.start);
    });

    std::vector<RulingLine> merged;
    merged.reserve(lines.size());
    for (const RulingLine& l : lines) {
        if (!merged.empty()) {
            RulingLine& last = merged.back();
            if (std::fabs(last.coord - l.coord) <= kSnap && l.start <= last.end + kSnap) {
                if (l.end == l.end) last.end = std::max(last.end, l.end);
                continue;
            }
        }
        merged.push_back(l);
    }

    std::vector<RulingLine> result;
    std::map<int32_t, std::vector<RulingLine>> short_pieces;
    for (const RulingLine& l : merged) {
        if (l.end - l.start >= kShortPiece)
            result.push_back(l);
        else
            short_pieces[tenth_key(l.coord)].push_back(l);
    }
    for (const auto& [key, group] : short_pieces) {
        if (group.size() < kDashedPieces) continue;
        float lo = group.front().start, hi = group.front().end;
        for (const RulingLine& l : group) {
            lo = std::min(lo, l.start);
            hi = std::max(hi, l.end);
        }
        if (hi - lo >= kDashedReach) result.push_back({group.front().coord, lo, hi});
    }
    lines = std::move(result);
}

} // namespace pdf_kiln::structure
