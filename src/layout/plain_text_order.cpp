#include "layout/plain_text_order.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <string_view>

#include "layout/beside_tables.hpp"
#include "layout/column_bands.hpp"
#include "layout/column_gap_reorder.hpp"
#include "layout/column_gutter.hpp"
#include "layout/interleaved_lines.hpp"
#include "layout/late_line_ends.hpp"
#include "layout/multi_column.hpp"
#include "layout/reading_position.hpp"
#include "layout/row_snapping.hpp"
#include "layout/side_by_side_columns.hpp"
#include "layout/span_metrics.hpp"
#include "layout/two_column_order.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln::layout {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// How many following spans (in block order) a span is compared with when blocks are formed.
constexpr size_t kLinkWindow = 40;
// The block order compares every pair of blocks; beyond this many it is not tried and the
// page takes the other orderings.
constexpr size_t kMaxOrderedBlocks = 4096;
// Candidate positions of the gutter sweep; a page wide enough to need more is not prose.
constexpr size_t kMaxSweepCandidates = 200000;

float right_of(const TextSpan& s) {
    return s.x + s.width;
}
float top_of(const TextSpan& s) {
    return s.y + s.height;
}

size_t trimmed_chars(const TextSpan& s) {
    return detail::trimmed_char_count(s.text);
}

bool is_valid(const TextSpan& s) {
    return std::isfinite(s.x) && s.width > 0 && std::isfinite(s.width) &&
           !util::trim_unicode(s.text).empty();
}

// The element at index n / 2 in ascending order, of values that hold no NaN: the one a whole
// sort would put there.
float upper_median(std::vector<float> v) {
    const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// Median |height| over the spans with a finite, non-zero height, at least 1; nothing when none.
std::optional<float> median_height(std::span<const TextSpan> spans) {
    std::vector<float> hs;
    for (const TextSpan& s : spans)
        if (std::isfinite(s.height) && s.height != 0) hs.push_back(std::fabs(s.height));
    if (hs.empty()) return std::nullopt;
    return std::max(upper_median(std::move(hs)), 1.0f);
}

// The same over the spans at positions `valid`.
std::optional<float> median_height_of(std::span<const TextSpan> spans,
                                      std::span<const size_t> valid) {
    std::vector<float> hs;
    for (const size_t i : valid)
        if (std::isfinite(spans[i].height) && spans[i].height != 0)
            hs.push_back(std::fabs(spans[i].height));
    if (hs.empty()) return std::nullopt;
    return std::max(upper_median(std::move(hs)), 1.0f);
}

// The median font size of the spans at positions `valid` with two characters or more.
std::optional<float> body_font_size(std::span<const TextSpan> spans,
                                    std::span<const size_t> valid) {
    std::vector<float> sizes;
    for (const size_t i : valid)
        if (spans[i].font_size > 0 && trimmed_chars(spans[i]) >= 2)
            sizes.push_back(spans[i].font_size);
    if (sizes.empty()) return std::nullopt;
    return std::max(upper_median(std::move(sizes)), 1.0f);
}

uint64_t line_count_of_tops(std::vector<float> tops, float h) {
    if (tops.size() <= 1) return 1;
    std::sort(tops.begin(), tops.end(), detail::less_nan_last);
    uint64_t lines = 1;
    for (size_t i = 1; i < tops.size(); ++i)
        if (std::fabs(tops[i] - tops[i - 1]) > 0.6f * h) ++lines;
    return lines;
}

// Top descending, a top that is not a number first; equal tops left to right.
bool block_key_before(float top_a, float left_a, float top_b, float left_b) {
    const bool na = std::isnan(top_a), nb = std::isnan(top_b);
    if (na != nb) return na;
    if (!na && top_a != top_b) return top_a > top_b;
    return detail::less_nan_last(left_a, left_b);
}

struct Extent {
    float minx = kInf, maxr = -kInf;
};

Extent extent_of(std::span<const TextSpan> spans, std::span<const size_t> idx) {
    Extent e;
    for (size_t i : idx) {
        e.minx = std::fmin(e.minx, spans[i].x);
        e.maxr = std::fmax(e.maxr, right_of(spans[i]));
    }
    return e;
}

std::vector<size_t> valid_positions(std::span<const TextSpan> spans) {
    std::vector<size_t> v;
    for (size_t i = 0; i < spans.size(); ++i)
        if (is_valid(spans[i])) v.push_back(i);
    return v;
}

struct Interval {
    float start, end;
};

std::optional<float> interval_gap_test(std::span<const TextSpan> spans,
                                       std::span<const size_t> valid, Extent e, float W) {
    std::vector<Interval> iv;
    for (size_t i : valid)
        if (spans[i].width <= 0.6f * W) iv.push_back({spans[i].x, right_of(spans[i])});
    if (iv.size() < 8) return std::nullopt;
    std::stable_sort(iv.begin(), iv.end(),
                     [](const Interval& a, const Interval& b) { return a.start < b.start; });
    float reach = iv[0].end;
    size_t gaps = 0;
    float g = 0;
    for (size_t k = 1; k < iv.size(); ++k) {
        if (iv[k].start >= reach + 18.0f) {
            ++gaps;
            g = 0.5f * (reach + iv[k].start);
        }
        reach = std::max(reach, iv[k].end);
    }
    if (gaps != 1) return std::nullopt;
    const float share = (g - e.minx) / W;
    if (share >= 0.3f && share <= 0.7f) return g;
    return std::nullopt;
}

std::optional<float> sweep_gap_test(std::span<const TextSpan> spans, std::span<const size_t> valid,
                                    Extent e, float W) {
    if (valid.size() < 12 || !std::isfinite(W) || W < 100.0f) return std::nullopt;
    std::vector<Interval> iv;
    for (size_t i : valid)
        if (spans[i].width <= 0.6f * W) iv.push_back({spans[i].x, right_of(spans[i])});
    if (iv.size() < 12) return std::nullopt;
    const size_t tolerance = (iv.size() + 99) / 100;
    const double step = std::clamp(double(W) / 400.0, 0.5, 3.0);
    const double first = double(e.minx) + 0.3 * double(W);
    const double last = double(e.minx) + 0.7 * double(W);
    const double span_count = std::floor((last - first) / step) + 1;
    if (!(span_count >= 1) || span_count > double(kMaxSweepCandidates)) return std::nullopt;
    const size_t n = static_cast<size_t>(span_count);

    // Each interval blocks a contiguous range of candidates; a difference array counts them in
    // one pass instead of testing every interval at every candidate.
    std::vector<int64_t> diff(n + 1, 0);
    for (const Interval& v : iv) {
        const double lo = double(v.start) + 2.0, hi = double(v.end) - 2.0;
        if (!(hi > lo)) continue;
        // candidates x_k = first + k·step with lo < x_k < hi
        double k_lo = std::floor((lo - first) / step) + 1;
        double k_hi = std::ceil((hi - first) / step) - 1;
        k_lo = std::max(k_lo, 0.0);
        k_hi = std::min(k_hi, double(n) - 1);
        if (!(k_lo <= k_hi)) continue;
        ++diff[static_cast<size_t>(k_lo)];
        --diff[static_cast<size_t>(k_hi) + 1];
    }
    bool in_run = false;
    double run_start = 0;
    double best_start = 0, best_end = 0, best_len = -1;
    size_t counted = 0;
    int64_t blocked = 0;
    auto close_run = [&](double end) {
        if (!in_run) return;
        const double len = end - run_start;
        if (len >= 6.0) {
            ++counted;
            if (len > best_len) {
                best_len = len;
                best_start = run_start;
                best_end = end;
            }
        }
        in_run = false;
    };
    for (size_t k = 0; k < n; ++k) {
        blocked += diff[k];
        const double x = first + double(k) * step;
        if (blocked <= int64_t(tolerance)) {
            if (!in_run) {
                in_run = true;
                run_start = x;
            }
        } else {
            close_run(x);
        }
    }
    close_run(last);
    if (counted != 1) return std::nullopt;
    const float gutter = static_cast<float>(0.5 * (best_start + best_end));
    if (!std::isfinite(gutter)) return std::nullopt;
    size_t left = 0, right = 0;
    for (const Interval& v : iv) (0.5f * (v.start + v.end) < gutter ? left : right)++;
    const size_t total = iv.size();
    if (4 * left >= total && 4 * right >= total) return gutter;
    return std::nullopt;
}

struct UnionFind {
    std::vector<size_t> parent;
    explicit UnionFind(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    size_t find(size_t x) {
        size_t root = x;
        while (parent[root] != root) root = parent[root];
        while (parent[x] != root) {
            const size_t next = parent[x];
            parent[x] = root;
            x = next;
        }
        return root;
    }
    // The smaller position becomes the root, so a set is named by its first span.
    void unite(size_t a, size_t b) {
        a = find(a);
        b = find(b);
        if (a == b) return;
        if (b < a) std::swap(a, b);
        parent[b] = a;
    }
};

// What block linking reads of a span, kept together so that the window of spans compared
// with each one stays in a few cache lines; the sums are those the spans' own fields give.
struct LinkBox {
    float x, y, width, height, font_size;
    float right;  // x + width
    float top;    // y + height
    float centre; // y + height / 2
    bool blank;   // the text is empty once trimmed

    static LinkBox of(const TextSpan& s) {
        return {s.x,
                s.y,
                s.width,
                s.height,
                s.font_size,
                right_of(s),
                top_of(s),
                s.y + 0.5f * s.height,
                util::trim_unicode(s.text).empty()};
    }
};

// Lines one above the other in sizes of their own belong to one text (a heading and its
// paragraph) when they share a left edge, a right edge or a centre, or when one covers most of
// the other. The last line of a box set into a column (a sidebar, in a size of its own) sits
// inside the width of the column's line below it, aligned with neither of its edges. Lines of
// one size are the lines of one paragraph however they are indented.
bool lines_of_one_text(const LinkBox& a, const LinkBox& b, float overlap, float h) {
    if (!(std::fabs(a.font_size - b.font_size) > 0.1f * std::fmax(a.font_size, b.font_size)))
        return true;
    const float ra = a.right, rb = b.right;
    if (std::fabs(a.x - b.x) <= h || std::fabs(ra - rb) <= h ||
        std::fabs((a.x + ra) - (b.x + rb)) <= 2.0f * h)
        return true;
    return overlap >= 0.5f * std::max(a.width, b.width);
}

// Whether two spans belong to one block.
bool link_spans(const LinkBox& a, const LinkBox& b, float h, std::optional<float> gutter) {
    const float ca = a.centre, cb = b.centre;
    const float ra = a.right, rb = b.right;
    if (std::fabs(ca - cb) < 0.5f * h) {
        if (gutter) {
            const float g = *gutter;
            if ((b.x >= g && g >= ra) || (rb <= g && g <= a.x)) return false;
        }
        // A word space drawn as a span of its own sits as far from its words as a justified
        // line spreads them, and the number of a heading stands an em of its size from the title.
        const bool space = a.blank || b.blank;
        const float reach = std::max(h, std::fmin(a.font_size, b.font_size));
        return std::max(a.x, b.x) - std::min(ra, rb) < (space ? 3.0f * reach : reach);
    }
    const float overlap = std::max(std::min(ra, rb) - std::max(a.x, b.x), 0.0f);
    const float ta = a.top, tb = b.top;
    const float vgap = std::min(std::fabs(a.y - tb), std::fabs(b.y - ta));
    const float union_height = std::max(ta, tb) - std::min(a.y, b.y);
    if (!(overlap > 0.3f * h && vgap < 1.5f * h && union_height < 6.0f * h)) return false;
    // Two long lines that only graze at their ends are not lines of one text: a heading that
    // runs a few points past a narrow gutter would otherwise join both columns under it.
    if (!(overlap > 0.1f * std::min(a.width, b.width))) return false;
    // A line across the gutter (a title over both columns) stacks with neither column.
    if (gutter) {
        const float g = *gutter;
        const auto straddles = [&](const LinkBox& s) { return s.x < g && g < s.right; };
        if (straddles(a) != straddles(b)) return false;
    }
    return lines_of_one_text(a, b, overlap, h);
}

bool block_precedes(const SpanBlock& k, const SpanBlock& b, float h) {
    const float hover = std::min(k.right, b.right) - std::max(k.left, b.left);
    if (hover > 0.3f * h && k.top > b.top && k.bottom > b.bottom) return true;
    const float vover = std::min(k.top, b.top) - std::max(k.bottom, b.bottom);
    return k.right <= b.left && vover > 0.5f * h;
}

bool block_column_test(std::span<const TextSpan> spans, const std::vector<SpanBlock>& blocks,
                       float h, std::optional<float> gutter) {
    if (blocks.size() < 2) return false;
    // Mostly small blocks make a page of scattered bits (a table, an index, a form), not
    // columns; unless none of them stands among the blocks of eight spans or more: all above
    // or below them, they are the labels of a figure over the columns, a running head.
    float low = std::numeric_limits<float>::max(), high = -std::numeric_limits<float>::max();
    for (const SpanBlock& b : blocks)
        if (b.members.size() >= 8) {
            low = std::fmin(low, b.bottom);
            high = std::fmax(high, b.top);
        }
    // A line of its own at the very foot or head of the page, clear of the columns above or
    // below it, is a running foot or head, even where the line beside it in the other column
    // joined that column's block.
    float page_low = std::numeric_limits<float>::max(), page_high = -page_low;
    for (const SpanBlock& b : blocks) {
        page_low = std::fmin(page_low, b.bottom);
        page_high = std::fmax(page_high, b.top);
    }
    const auto running_line = [&](const SpanBlock& b) {
        const bool foot = b.bottom <= page_low + 0.5f * h, head = b.top >= page_high - 0.5f * h;
        if (!(foot || head) || block_line_count(spans, b.members, h) != 1) return false;
        return std::all_of(blocks.begin(), blocks.end(), [&](const SpanBlock& c) {
            if (c.members.size() < 8 || !(std::min(c.right, b.right) > std::max(c.left, b.left)))
                return true;
            return foot ? c.bottom > b.top : c.top < b.bottom;
        });
    };
    size_t small = 0, among = 0;
    for (const SpanBlock& b : blocks)
        if (b.members.size() < 4) {
            ++small;
            among += !(b.bottom > high || b.top < low) && !running_line(b);
        }
    if (small > blocks.size() - small && among > 0) return false;
    if (gutter) {
        const float g = *gutter;
        for (const SpanBlock& b : blocks) {
            if (!(b.left < g - h && b.right > g + h)) continue;
            size_t l = 0, r = 0;
            for (size_t i : b.members) {
                l += right_of(spans[i]) <= g;
                r += spans[i].x >= g;
            }
            if (l >= 4 && r >= 4) return false;
        }
    }
    // A qualifying pair holds at least half the spans, so one of them holds a quarter.
    struct Measure {
        size_t index;
        bool prose;
    };
    std::vector<Measure> candidates;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const SpanBlock& b = blocks[i];
        if (b.members.size() < 8) continue;
        const bool prose = block_line_count(spans, b.members, h) >= 4 &&
                           block_chars_per_line(spans, b.members, h) >= 12.0f;
        if (prose) candidates.push_back({i, true});
    }
    for (const Measure& ma : candidates) {
        const SpanBlock& A = blocks[ma.index];
        if (4 * A.members.size() < spans.size()) continue;
        for (const Measure& mb : candidates) {
            if (mb.index == ma.index) continue;
            const SpanBlock& B = blocks[mb.index];
            const bool side = B.left >= A.right || A.left >= B.right;
            const float vover = std::min(A.top, B.top) - std::max(A.bottom, B.bottom);
            if (side && vover > 3.0f * h &&
                2 * (A.members.size() + B.members.size()) >= spans.size())
                return true;
        }
    }
    return false;
}

// Members in block order regrouped into lines: spans whose tops lie within half a line of the
// first top of a line (a word space drawn half a point off its words, a letter a little
// raised) are read with it from left to right.
void in_lines_left_to_right(std::span<const TextSpan> spans, std::vector<size_t>& members,
                            float h) {
    for (size_t start = 0; start < members.size();) {
        const float first = top_of(spans[members[start]]);
        size_t end = start + 1;
        while (end < members.size() && std::fabs(first - top_of(spans[members[end]])) <= 0.5f * h)
            ++end;
        std::stable_sort(
            members.begin() + std::ptrdiff_t(start), members.begin() + std::ptrdiff_t(end),
            [&](size_t x, size_t y) { return detail::less_nan_last(spans[x].x, spans[y].x); });
        start = end;
    }
}

std::vector<TextSpan> order_text_blocks(std::vector<TextSpan>& spans,
                                        std::vector<SpanBlock>& blocks, float h) {
    std::stable_sort(blocks.begin(), blocks.end(), [](const SpanBlock& a, const SpanBlock& b) {
        return block_key_before(a.top, a.left, b.top, b.left);
    });
    const size_t n = blocks.size();
    std::vector<uint8_t> emitted(n, 0), expanding(n, 0);
    std::vector<size_t> order;
    order.reserve(n);
    std::vector<std::pair<size_t, bool>> stack;
    for (size_t start = 0; start < n; ++start) {
        if (emitted[start]) continue;
        stack.emplace_back(start, false);
        while (!stack.empty()) {
            const auto [b, expanded] = stack.back();
            stack.pop_back();
            if (emitted[b]) continue;
            if (expanded) {
                emitted[b] = 1;
                order.push_back(b);
                continue;
            }
            // A block met again while its predecessors are still open waits for its own
            // expansion to finish; precedence loops cannot recurse for ever.
            if (expanding[b]) continue;
            expanding[b] = 1;
            stack.emplace_back(b, true);
            for (size_t k = 0; k < n; ++k)
                if (k != b && !emitted[k] && block_precedes(blocks[k], blocks[b], h))
                    stack.emplace_back(k, false);
        }
    }
    std::vector<TextSpan> out;
    out.reserve(spans.size());
    for (size_t b : order) {
        std::vector<size_t> members = blocks[b].members;
        std::stable_sort(members.begin(), members.end(), [&](size_t x, size_t y) {
            return block_key_before(top_of(spans[x]), spans[x].x, top_of(spans[y]), spans[y].x);
        });
        in_lines_left_to_right(spans, members, h);
        for (size_t i : members) out.push_back(std::move(spans[i]));
    }
    return out;
}

// A full stop, comma or other closing mark alone in its span.
bool is_lone_closing_mark(std::string_view text) {
    const std::string_view t = util::trim_unicode(text);
    return t.size() == 1 && std::string_view(".,;:!?").find(t.front()) != std::string_view::npos;
}

// On a page read in the order its content draws it, a closing mark set in a face of its own may
// be drawn after the rest of its line: it goes back after the word it touches on that line, a
// run of spans read left to right on its baseline. Any other span stays where it is drawn.
void put_back_late_closing_marks(std::vector<TextSpan>& spans) {
    for (size_t i = 1; i < spans.size(); ++i) {
        const TextSpan& mark = spans[i];
        if (!is_lone_closing_mark(mark.text) || !std::isfinite(mark.x)) continue;
        size_t start = i - 1;
        while (start > 0 && on_same_line(spans[start - 1], mark) &&
               spans[start - 1].x < spans[start].x)
            --start;
        if (!on_same_line(spans[start], mark) || !(mark.x < spans[i - 1].x)) continue;
        size_t at = start;
        while (at < i && !(spans[at].x > mark.x)) ++at;
        if (at == start || at == i) continue;
        const float touch = 0.1f * std::max(mark.font_size, 1.0f);
        if (!(std::fabs(right_of(spans[at - 1]) - mark.x) <= touch)) continue;
        // Beside a mark of its own kind it may be that mark drawn twice, which the line writer
        // then drops as a copy: a mark met in a row of marks stays where it is drawn.
        if (is_lone_closing_mark(spans[at - 1].text) || is_lone_closing_mark(spans[at].text))
            continue;
        // A mark touches a word, not the blank after one.
        const std::string_view before = spans[at - 1].text;
        const std::string_view word = util::trim_unicode(before);
        if (word.empty() || word.data() + word.size() != before.data() + before.size()) continue;
        std::rotate(spans.begin() + std::ptrdiff_t(at), spans.begin() + std::ptrdiff_t(i),
                    spans.begin() + std::ptrdiff_t(i + 1));
    }
}

// The least number of lines a listing numbers before its numbers count as such.
constexpr size_t kLeastNumberedLines = 3;

// The value of a line number: a whole number of one to five ASCII digits.
std::optional<uint32_t> line_number_value(std::string_view text) {
    const std::string_view t = util::trim_unicode(text);
    if (t.empty() || t.size() > 5) return std::nullopt;
    uint32_t v = 0;
    for (const char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + uint32_t(c - '0');
    }
    return v;
}

// For every span that numbers a line (a whole number, the first span of its row), the
// positions of the rest of its line, left to right, or whether the line is empty.
struct NumberedLines {
    std::vector<std::vector<size_t>> rest;
    std::vector<uint8_t> empty_line; // a number alone on its row: the number of an empty line
};

NumberedLines numbered_lines(std::span<const TextSpan> spans) {
    NumberedLines lines{std::vector<std::vector<size_t>>(spans.size()),
                        std::vector<uint8_t>(spans.size(), 0)};
    std::vector<std::vector<size_t>>& rest = lines.rest;
    std::vector<size_t> order(spans.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return compare_reading_position(spans[a], spans[b]);
    });
    for (size_t i = 0; i < order.size();) {
        const int32_t key = row_key(spans[order[i]].y);
        size_t end = i + 1;
        while (end < order.size() && row_key(spans[order[end]].y) == key) ++end;
        if (std::isfinite(spans[order[i]].y) && line_number_value(spans[order[i]].text)) {
            if (end - i >= 2)
                rest[order[i]].assign(order.begin() + std::ptrdiff_t(i + 1),
                                      order.begin() + std::ptrdiff_t(end));
            else
                lines.empty_line[order[i]] = 1;
        }
        i = end;
    }
    return lines;
}

// On a page kept in the order its columns give, a column cut can read the numbers of a code
// listing's lines apart from their code: a run of at least three numbers of numbered lines, one
// after the other, each one more than the last. The lines of such a run are read whole where
// its numbers stand, each number before the rest of its line, when that rest is read in one
// stretch elsewhere (the code beside the numbers); otherwise each number goes back before the
// rest of its own line. Numbers read anywhere else stay (the first cells of a table, the
// labels of a figure).
void put_back_line_numbers(std::vector<TextSpan>& spans) {
    const NumberedLines lines = numbered_lines(spans);
    const std::vector<std::vector<size_t>>& rest = lines.rest;
    // A number read just before its own line is in place already, and ends a run.
    const auto apart = [&](size_t k) {
        return !rest[k].empty() &&
               std::find(rest[k].begin(), rest[k].end(), k + 1) == rest[k].end();
    };
    std::vector<std::vector<size_t>> before(spans.size()), after(spans.size());
    std::vector<uint8_t> moved(spans.size(), 0);
    bool any = false;
    for (size_t i = 0; i < spans.size();) {
        size_t end = i, numbered = 0;
        std::optional<uint32_t> last;
        while (end < spans.size() && (apart(end) || lines.empty_line[end])) {
            const uint32_t v = *line_number_value(spans[end].text);
            if (last && v != *last + 1) break;
            last = v;
            numbered += !rest[end].empty();
            ++end;
        }
        if (numbered < kLeastNumberedLines) {
            i = std::max(end, i + 1);
            continue;
        }
        std::vector<size_t> stretch;
        for (size_t k = i; k < end; ++k)
            stretch.insert(stretch.end(), rest[k].begin(), rest[k].end());
        std::sort(stretch.begin(), stretch.end());
        if (stretch.back() - stretch.front() + 1 == stretch.size()) {
            for (size_t k = i; k < end; ++k) {
                after[k] = rest[k];
                for (size_t p : rest[k]) moved[p] = 1;
            }
        } else {
            for (size_t k = i; k < end; ++k) {
                if (rest[k].empty()) continue;
                before[rest[k].front()].push_back(k);
                moved[k] = 1;
            }
        }
        any = true;
        i = end;
    }
    if (!any) return;
    std::vector<TextSpan> out;
    out.reserve(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        if (moved[i]) continue;
        for (size_t p : before[i]) out.push_back(std::move(spans[p]));
        out.push_back(std::move(spans[i]));
        for (size_t p : after[i]) out.push_back(std::move(spans[p]));
    }
    spans = std::move(out);
}

template <class Tables> void ordering_choice(std::vector<TextSpan>& spans, const Tables& tables) {
    if (auto reordered = reorder_spans_by_column_gaps(spans)) {
        spans = std::move(*reordered);
        return;
    }
    if (auto split = find_two_column_split(detect_column_gutter(spans), spans)) {
        reorder_two_column_spans(spans, *split);
        return;
    }
    if (is_multi_column_page(spans) &&
        !(!tables.empty() &&
          is_single_column_beside_tables(std::span<const TextSpan>(spans), tables))) {
        put_back_late_line_ends(spans);
        put_back_late_closing_marks(spans);
        put_back_line_numbers(spans);
        return;
    }
    sort_by_reading_position(spans);
    snap_side_spans_to_rows(spans);
    repair_interleaved_lines(spans);
    read_side_by_side_columns(spans);
}

} // namespace

std::optional<std::vector<TextSpan>> detect_margin_number_column(std::vector<TextSpan>& spans) {
    // Each span's validity read once: the sizes and heights are those of the valid spans.
    const std::vector<size_t> valid = valid_positions(spans);
    if (valid.size() < 12) return std::nullopt;
    const std::optional<float> body_of_page = body_font_size(spans, valid);
    if (!body_of_page) return std::nullopt;
    const float body = *body_of_page;
    const auto mh = median_height_of(spans, valid);
    if (!mh) return std::nullopt;
    const Extent e = extent_of(spans, valid);
    if (!(e.maxr - e.minx >= 100.0f)) return std::nullopt;

    const float limit = e.minx + 3.0f * body;
    std::vector<size_t> left, other;
    for (size_t i : valid) (right_of(spans[i]) <= limit ? left : other).push_back(i);
    if (left.size() < 3 || other.size() < 8) return std::nullopt;

    std::vector<float> tops;
    size_t chars = 0;
    for (size_t i : left) {
        tops.push_back(top_of(spans[i]));
        chars += trimmed_chars(spans[i]);
    }
    const uint64_t lines = line_count_of_tops(tops, *mh);
    if (static_cast<float>(chars) / static_cast<float>(lines) >= 4.0f) return std::nullopt;
    if (lines - 1 < 2) return std::nullopt;

    size_t numeric = 0;
    for (size_t i : left) {
        const std::string_view t = util::trim_unicode(spans[i].text);
        const bool digits =
            std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
        numeric += digits || trimmed_chars(spans[i]) < 4;
    }
    if (static_cast<float>(numeric) < 0.7f * static_cast<float>(left.size())) return std::nullopt;

    float other_minx = kInf, left_maxr = -kInf;
    float l_lo = kInf, l_hi = -kInf, o_lo = kInf, o_hi = -kInf;
    for (size_t i : left) {
        left_maxr = std::fmax(left_maxr, right_of(spans[i]));
        l_lo = std::fmin(l_lo, spans[i].y);
        l_hi = std::fmax(l_hi, top_of(spans[i]));
    }
    for (size_t i : other) {
        other_minx = std::fmin(other_minx, spans[i].x);
        o_lo = std::fmin(o_lo, spans[i].y);
        o_hi = std::fmax(o_hi, top_of(spans[i]));
    }
    if (!(other_minx - left_maxr >= 18.0f)) return std::nullopt;
    const float overlap = std::min(l_hi, o_hi) - std::max(l_lo, o_lo);
    if (!(overlap > 0.5f * std::max(l_hi - l_lo, 1.0f))) return std::nullopt;

    std::vector<uint8_t> is_left(spans.size(), 0);
    for (size_t i : left) is_left[i] = 1;
    std::vector<TextSpan> margin, rest;
    margin.reserve(left.size());
    rest.reserve(spans.size() - left.size());
    for (size_t i = 0; i < spans.size(); ++i)
        (is_left[i] ? margin : rest).push_back(std::move(spans[i]));
    spans = std::move(rest);
    std::stable_sort(margin.begin(), margin.end(), compare_reading_position);
    return margin;
}

std::optional<float> detect_prose_gutter(std::span<const TextSpan> spans) {
    const std::vector<size_t> valid = valid_positions(spans);
    const Extent e = extent_of(spans, valid);
    const float W = e.maxr - e.minx;
    if (valid.size() >= 8 && W >= 100.0f)
        if (auto g = interval_gap_test(spans, valid, e, W)) return g;
    return sweep_gap_test(spans, valid, e, W);
}

namespace detail {

std::vector<SpanBlock> cluster_text_blocks(std::span<const TextSpan> spans, float h,
                                           std::optional<float> gutter, bool stop_below) {
    // Each span's boxes and blankness worked out once, not once for every pair it is tried in
    // nor at every step of the sort.
    std::vector<LinkBox> boxes;
    boxes.reserve(spans.size());
    for (const TextSpan& s : spans) boxes.push_back(LinkBox::of(s));
    std::vector<size_t> order(spans.size());
    std::iota(order.begin(), order.end(), 0);
    const auto before = [&](size_t a, size_t b) {
        return block_key_before(boxes[a].top, boxes[a].x, boxes[b].top, boxes[b].x);
    };
    // Spans often come in this order already; the stable sort would leave them as they are.
    if (!std::is_sorted(order.begin(), order.end(), before))
        std::stable_sort(order.begin(), order.end(), before);
    // With every box upright and finite, a span's centre and bottom lie at or below its top. A
    // span whose top is more than half a line below another's centre is not on its line; one
    // whose top is more than a line and a half below the other's bottom, or six lines below its
    // top, is not stacked with it either. The spans come top down, so the first such span ends
    // the search for all that follow.
    const bool upright = stop_below && h > 0 && std::isfinite(h) &&
                         std::all_of(spans.begin(), spans.end(), [](const TextSpan& s) {
                             return std::isfinite(s.y) && std::isfinite(s.height) &&
                                    s.height >= 0 && std::isfinite(top_of(s));
                         });
    UnionFind sets(spans.size());
    for (size_t oi = 0; oi < order.size(); ++oi) {
        const size_t a = order[oi];
        double floor = -std::numeric_limits<double>::infinity();
        if (upright) {
            const double centre = double(boxes[a].centre);
            const double top = double(boxes[a].top);
            const double bottom = double(boxes[a].y);
            // A margin far wider than any rounding of the float sums compared in link_spans.
            const double margin = 1e-3 * (1.0 + std::fabs(top) + std::fabs(bottom) + double(h));
            const double not_stacked = std::max(bottom - 1.5 * double(h), top - 6.0 * double(h));
            floor = std::min(centre - 0.5 * double(h), not_stacked) - margin;
        }
        // A pair already in one block is not tested: a link could only join them again.
        size_t root = sets.find(a);
        for (size_t oj = oi + 1; oj < order.size() && oj - oi <= kLinkWindow; ++oj) {
            const size_t b = order[oj];
            if (double(boxes[b].top) < floor) break;
            if (sets.find(b) == root || !link_spans(boxes[a], boxes[b], h, gutter)) continue;
            sets.unite(a, b);
            root = sets.find(a);
        }
    }

    std::vector<SpanBlock> blocks;
    std::vector<size_t> block_of_root(spans.size(), SIZE_MAX);
    for (size_t i = 0; i < spans.size(); ++i) {
        const size_t root = sets.find(i);
        if (block_of_root[root] == SIZE_MAX) {
            block_of_root[root] = blocks.size();
            SpanBlock b;
            b.left = b.bottom = std::numeric_limits<float>::max();
            b.right = b.top = -std::numeric_limits<float>::max();
            blocks.push_back(b);
        }
        SpanBlock& b = blocks[block_of_root[root]];
        b.members.push_back(i);
        b.left = std::fmin(b.left, spans[i].x);
        b.right = std::fmax(b.right, right_of(spans[i]));
        b.top = std::fmax(b.top, top_of(spans[i]));
        b.bottom = std::fmin(b.bottom, spans[i].y);
    }
    return blocks;
}

} // namespace detail

std::vector<SpanBlock> cluster_text_blocks(std::span<const TextSpan> spans, float h,
                                           std::optional<float> gutter) {
    return detail::cluster_text_blocks(spans, h, gutter, true);
}

uint64_t block_line_count(std::span<const TextSpan> spans, std::span<const size_t> positions,
                          float h) {
    std::vector<float> tops;
    tops.reserve(positions.size());
    for (size_t i : positions) tops.push_back(top_of(spans[i]));
    return line_count_of_tops(std::move(tops), h);
}

float block_chars_per_line(std::span<const TextSpan> spans, std::span<const size_t> positions,
                           float h) {
    if (positions.empty()) return 0.0f;
    size_t chars = 0;
    for (size_t i : positions) chars += trimmed_chars(spans[i]);
    return static_cast<float>(chars) / static_cast<float>(block_line_count(spans, positions, h));
}

namespace {

// The page (or one region of it) in the order the blocks, the column tools or the rows give.
void order_region(std::vector<TextSpan>& spans, std::span<const structure::ExtractedTable> tables) {
    bool ordered = false;
    const std::optional<float> h = median_height(spans);
    if (spans.size() >= 8 && h) {
        const std::optional<float> gutter = detect_prose_gutter(spans);
        std::vector<SpanBlock> blocks = cluster_text_blocks(spans, *h, gutter);
        if (blocks.size() <= kMaxOrderedBlocks && block_column_test(spans, blocks, *h, gutter)) {
            spans = order_text_blocks(spans, blocks, *h);
            ordered = true;
        }
    }
    if (!ordered) {
        std::vector<TextSpan> watermarks = take_out_diagonal_watermarks(spans);
        ordering_choice(spans, tables);
        for (TextSpan& s : watermarks) spans.push_back(std::move(s));
    }
}

} // namespace

void order_plain_text_spans(std::vector<TextSpan>& spans,
                            std::span<const structure::ExtractedTable> tables) {
    std::optional<std::vector<TextSpan>> margin = detect_margin_number_column(spans);

    // Bands of columns read down are placed first; the rest of the page between them (titles,
    // text in fewer columns, notes) is ordered region by region.
    if (auto regions = find_column_bands(spans, tables)) {
#ifndef NDEBUG
        std::vector<int> taken(spans.size(), 0);
        for (const ColumnBandRegion& region : *regions)
            for (size_t i : region.positions) ++taken.at(i);
        assert(std::all_of(taken.begin(), taken.end(), [](int n) { return n == 1; }));
#endif
        std::vector<TextSpan> out;
        out.reserve(spans.size());
        for (const ColumnBandRegion& region : *regions) {
            if (region.ordered) {
                for (size_t i : region.positions) out.push_back(std::move(spans[i]));
                continue;
            }
            std::vector<size_t> positions = region.positions;
            std::sort(positions.begin(), positions.end());
            std::vector<TextSpan> part;
            part.reserve(positions.size());
            for (size_t i : positions) part.push_back(std::move(spans[i]));
            order_region(part, tables);
            for (TextSpan& s : part) out.push_back(std::move(s));
        }
        spans = std::move(out);
    } else {
        order_region(spans, tables);
    }
    if (margin)
        for (TextSpan& s : *margin) spans.push_back(std::move(s));
}

} // namespace pdf_kiln::layout
