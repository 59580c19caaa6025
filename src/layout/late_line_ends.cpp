#include "layout/late_line_ends.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>

#include "util/text_lines.hpp"

namespace pdf_kiln::layout {

namespace {

// Runs of one baseline compared with a late run; a page with more lines than this on one
// baseline is not prose, and the search stays short on any page.
constexpr size_t kMaxLinesOnABaseline = 16;

float right_of(const TextSpan& s) {
    return s.x + s.width;
}

bool finite_box(const TextSpan& s) {
    return std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.width) && s.width >= 0 &&
           std::isfinite(s.font_size);
}

// How far apart two baselines of one line may be: a quarter of the size, so that the next line
// of text never counts.
float baseline_tolerance(float size) {
    return 0.25f * std::max(size, 1.0f);
}

// A run of spans one after another on one baseline, left to right.
struct Run {
    size_t first = 0, end = 0; // positions in the order given
    float y = 0, left = 0, right = 0, size = 0;
    size_t chain_end = 0;   // the last run read with this one, itself when none follows it
    bool attached = false;  // read after another run, not in its own place
    size_t next = SIZE_MAX; // the run read straight after this one
};

// The next span of a line: on its baseline, to the right and no further than an em from it. A
// gutter is wider, so a run never takes a line of the next column along with it.
bool continues_run(const TextSpan& prev, const TextSpan& s) {
    const float size = std::fmax(std::fmax(prev.font_size, s.font_size), 1.0f);
    return finite_box(s) && std::fabs(s.y - prev.y) <= baseline_tolerance(prev.font_size) &&
           s.x > prev.x && s.x - right_of(prev) <= size;
}

std::vector<Run> line_runs(const std::vector<TextSpan>& spans) {
    std::vector<Run> runs;
    for (size_t i = 0; i < spans.size();) {
        size_t j = i + 1;
        if (finite_box(spans[i]))
            while (j < spans.size() && continues_run(spans[j - 1], spans[j])) ++j;
        Run r;
        r.first = i;
        r.end = j;
        r.y = spans[i].y;
        r.left = spans[i].x;
        r.right = right_of(spans[i]);
        r.size = spans[i].font_size;
        for (size_t k = i; k < j; ++k) {
            r.right = std::fmax(r.right, right_of(spans[k]));
            r.size = std::fmax(r.size, spans[k].font_size);
        }
        r.chain_end = runs.size();
        runs.push_back(r);
        i = j;
    }
    return runs;
}

} // namespace

void put_back_late_line_ends(std::vector<TextSpan>& spans) {
    std::vector<Run> runs = line_runs(spans);
    if (runs.size() < 2) return;
    // The runs met so far by baseline; a chain of runs is found through its first run, whose
    // right end is that of the chain's last.
    std::multimap<float, size_t> by_baseline;
    bool moved = false;
    for (size_t r = 0; r < runs.size(); ++r) {
        Run& late = runs[r];
        const TextSpan& first = spans[late.first];
        if (!finite_box(first) || util::trim_unicode(first.text).empty()) {
            if (finite_box(first)) by_baseline.emplace(late.y, r);
            continue;
        }
        const float tol = baseline_tolerance(late.size);
        auto lo = by_baseline.lower_bound(late.y - tol);
        const auto hi = by_baseline.upper_bound(late.y + tol);
        size_t target = SIZE_MAX, seen = 0;
        bool blocked = false;
        for (; lo != hi && !blocked; ++lo) {
            if (++seen > kMaxLinesOnABaseline) {
                blocked = true;
                break;
            }
            const Run& head = runs[lo->second];
            const Run& tail = runs[head.chain_end];
            // A word space of the larger size, or a mark that touches the word before it. A
            // smaller run is a note's mark set above the baseline; one set below it is an index
            // that may belong to a raised symbol drawn apart from the line.
            const float size = std::fmax(std::fmax(tail.size, late.size), 1.0f);
            const float gap = late.left - tail.right;
            const bool own_size = std::fabs(tail.size - late.size) <= 0.2f * size;
            const bool joins =
                (own_size || late.y >= tail.y) && gap >= -0.1f * size && gap <= 0.6f * size &&
                std::fabs(tail.y - late.y) <= baseline_tolerance(size) && late.left >= head.left;
            // Another line on this baseline reaching into the space between: the late run is
            // not simply the end of the line before it.
            const bool between = head.left < late.left && tail.right > late.left + 0.1f * size;
            if (joins && target == SIZE_MAX)
                target = lo->second;
            else if (joins || between)
                blocked = true;
        }
        if (blocked || target == SIZE_MAX) {
            by_baseline.emplace(late.y, r);
            continue;
        }
        Run& head = runs[target];
        runs[head.chain_end].next = r;
        head.chain_end = r;
        late.attached = true;
        moved = true;
    }
    if (!moved) return;
    std::vector<TextSpan> out;
    out.reserve(spans.size());
    for (size_t r = 0; r < runs.size(); ++r) {
        if (runs[r].attached) continue;
        for (size_t c = r; c != SIZE_MAX; c = runs[c].next)
            for (size_t k = runs[c].first; k < runs[c].end; ++k) out.push_back(std::move(spans[k]));
    }
    spans = std::move(out);
}

} // namespace pdf_kiln::layout
