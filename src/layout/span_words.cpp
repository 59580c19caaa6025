#include "layout/span_words.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>

#include "layout/span_metrics.hpp"
#include "layout/text_block.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::layout {

namespace {

// Characters of one span closer than this share of the page's median character width stay in
// one cluster; a wider jump inside a span is a cell boundary.
constexpr float kClusterDistanceFactor = 0.3f;
// Two words join when their lower edges differ by at most this share of the taller one and the
// second starts no further than this share of the larger font size after the first ends.
constexpr float kMergeVerticalFactor = 0.5f;
constexpr float kMergeGapFactor = 0.15f;

float union_lo(float a, float b) {
    return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
}
float union_hi(float a, float b) {
    return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
}

// White space as `util::is_unicode_whitespace` reads it, ASCII answered in place.
bool is_white(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return util::is_unicode_whitespace(c);
}

// One character of a span as the grouping reads it: its character and the horizontal extent
// of its box. Every character of a span shares the span's baseline, height, size and style.
struct Cell {
    char32_t ch;
    float x;
    float width;
};

bool merges_into(const SpanWord& p, const SpanWord& c) {
    const float height = detail::max_ignoring_nan(p.bbox.height, c.bbox.height);
    if (!(std::fabs(c.bbox.y - p.bbox.y) <= kMergeVerticalFactor * height)) return false;
    const float size =
        detail::max_ignoring_nan(detail::max_ignoring_nan(p.font_size, c.font_size), 1.0f);
    return c.bbox.x - (p.bbox.x + p.bbox.width) <= kMergeGapFactor * size;
}

void merge(SpanWord& p, SpanWord&& c) {
    const float x0 = union_lo(p.bbox.x, c.bbox.x), y0 = union_lo(p.bbox.y, c.bbox.y);
    const float x1 = union_hi(p.bbox.x + p.bbox.width, c.bbox.x + c.bbox.width);
    const float y1 = union_hi(p.bbox.y + p.bbox.height, c.bbox.y + c.bbox.height);
    p.bbox = {x0, y0, x1 - x0, y1 - y0};
    const float pn = float(p.count), cn = float(c.count);
    p.font_size = (p.font_size * pn + c.font_size * cn) / (pn + cn);
    if (c.count > p.count) p.font_name = c.font_name;
    p.is_bold = p.is_bold || c.is_bold;
    p.is_italic = p.is_italic || c.is_italic;
    if (!(p.mcid && c.mcid && *p.mcid == *c.mcid)) p.mcid.reset();
    p.text += c.text;
    p.count += c.count;
    p.chars.insert(p.chars.end(), std::make_move_iterator(c.chars.begin()),
                   std::make_move_iterator(c.chars.end()));
}

// The element at index n / 2 in ascending order, NaN ordered last.
float upper_median_of(std::vector<float>& values) {
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(mid), values.end(),
                     detail::less_nan_last);
    return values[mid];
}

// The words of one span's characters `cells` (records `records` when kept), appended to `out`.
// The characters are grouped as proximity clustering groups them: in order of their box
// centres, a new group wherever the gap from the previous one exceeds `distance`, or for every
// character when the span's boxes have no usable centre or size; each group is read by box
// left edge and split at white space.
class SpanWords {
public:
    SpanWords(float distance, bool keep_chars) : distance_(distance), keep_chars_(keep_chars) {}

    void add(const TextSpan& span, std::span<const Cell> cells, std::span<const TextChar> records,
             std::vector<SpanWord>& out) {
        span_ = &span;
        cells_ = cells;
        records_ = records;
        out_ = &out;
        const CharBox box = normalised_box(0, span.y, 0, span.height);
        y_ = box.y;
        height_ = box.height;
        const size_t m = cells.size();
        order_.resize(m);
        std::iota(order_.begin(), order_.end(), size_t{0});
        centres_.resize(m);
        for (size_t i = 0; i < m; ++i) centres_[i] = cells[i].x + 0.5f * cells[i].width;
        const auto by_centre = [&](size_t a, size_t b) {
            return detail::less_nan_last(centres_[a], centres_[b]);
        };
        if (!std::is_sorted(order_.begin(), order_.end(), by_centre))
            std::stable_sort(order_.begin(), order_.end(), by_centre);

        // Every box of the span has the same centre height and size, so the row test gives
        // the same answer for every character: all in one row, or each in its own.
        const float centre = y_ + 0.5f * height_;
        const float reach = std::fmax(0.5f * span.font_size, 0.5f * span.font_size);
        const bool each_alone = !(reach > std::fabs(centre - centre));

        group_.clear();
        group_.push_back(order_[0]);
        for (size_t k = 1; k < m; ++k) {
            const size_t i = order_[k];
            if (each_alone) {
                close();
            } else {
                const Cell& last = cells[group_.back()];
                const float d = cells[i].x - (last.x + last.width);
                const float gap = d > 0 ? d : 0.0f; // overlap and NaN count as touching
                if (!(distance_ >= gap)) close();
            }
            group_.push_back(i);
        }
        close();
    }

private:
    void close() {
        const auto by_left = [&](size_t a, size_t b) {
            return detail::less_nan_last(cells_[a].x, cells_[b].x);
        };
        if (!std::is_sorted(group_.begin(), group_.end(), by_left))
            std::stable_sort(group_.begin(), group_.end(), by_left);
        size_t from = 0;
        for (size_t k = 0; k < group_.size(); ++k) {
            if (!is_white(cells_[group_[k]].ch)) continue;
            flush(from, k);
            from = k + 1;
        }
        flush(from, group_.size());
        group_.clear();
    }

    // The word of group members [from, to), when there are any.
    void flush(size_t from, size_t to) {
        if (from == to) return;
        const TextSpan& span = *span_;
        SpanWord& w = out_->emplace_back();
        const Cell& first = cells_[group_[from]];
        // Every character of the span has the span's bottom and top, so only x varies.
        float x0 = first.x, x1 = first.x + first.width;
        const float y0 = y_, y1 = y_ + height_;
        float sum = 0;
        for (size_t k = from; k < to; ++k) {
            const Cell& c = cells_[group_[k]];
            if (c.ch < 0x80)
                w.text.push_back(char(c.ch));
            else
                util::append_utf8(w.text, c.ch);
            if (k > from) {
                x0 = std::fmin(x0, c.x);
                x1 = std::fmax(x1, c.x + c.width);
            }
            sum += span.font_size;
            if (keep_chars_) w.chars.push_back(records_[group_[k]]);
        }
        w.count = to - from;
        w.bbox = {x0, y0, x1 - x0, y1 - y0};
        w.font_size = sum / float(w.count);
        w.font_name = &span.font_name;
        w.mcid = span.mcid;
        w.sequence = span.sequence;
        w.is_bold = span.font_weight >= 600;
        w.is_italic = span.is_italic;
        w.rotated = span.rotation != 0.0f;
    }

    float distance_;
    bool keep_chars_;
    const TextSpan* span_ = nullptr;
    std::span<const Cell> cells_;
    std::span<const TextChar> records_;
    std::vector<SpanWord>* out_ = nullptr;
    float y_ = 0, height_ = 0;
    std::vector<size_t> order_, group_;
    std::vector<float> centres_;
};

} // namespace

std::vector<SpanWord> span_words(std::span<const TextSpan* const> ordered, bool keep_chars) {
    // Every span's characters in one vector; span i owns [starts[i], starts[i + 1]).
    std::vector<Cell> cells;
    std::vector<size_t> starts;
    starts.reserve(ordered.size() + 1);
    for (const TextSpan* const s : ordered) {
        starts.push_back(cells.size());
        const TextSpan& span = *s;
        for_each_span_char(span, [&](char32_t c, float x, float w) {
            const CharBox box = normalised_box(x, span.y, w, span.height);
            cells.push_back({c, box.x, box.width});
        });
    }
    starts.push_back(cells.size());
    if (cells.empty()) return {};
    // Characters of one span closer than a share of the page's median character width stay
    // in one word.
    std::vector<float> widths;
    widths.reserve(cells.size());
    for (const Cell& c : cells) widths.push_back(c.width);
    const float distance = kClusterDistanceFactor * upper_median_of(widths);

    std::vector<SpanWord> words;
    SpanWords span_words(distance, keep_chars);
    std::vector<TextChar> records;
    for (size_t i = 0; i < ordered.size(); ++i) {
        const std::span<const Cell> span_cells(cells.data() + starts[i], starts[i + 1] - starts[i]);
        if (span_cells.empty()) continue;
        if (keep_chars) records = span_to_chars(*ordered[i]);
        span_words.add(*ordered[i], span_cells, records, words);
    }

    // Joined in place: words[0, kept) are the words so far, the last of them open to a join.
    size_t kept = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        if (kept == 0 || words[i].rotated || !merges_into(words[kept - 1], words[i])) {
            if (kept != i) words[kept] = std::move(words[i]);
            ++kept;
        } else {
            merge(words[kept - 1], std::move(words[i]));
        }
    }
    words.resize(kept);
    return words;
}

std::vector<SpanWord> span_words(std::span<const pipeline::OrderedSpan> ordered, bool keep_chars) {
    std::vector<const TextSpan*> spans;
    spans.reserve(ordered.size());
    for (const pipeline::OrderedSpan& o : ordered) spans.push_back(&o.span);
    return span_words(spans, keep_chars);
}

} // namespace pdf_kiln::layout
