#include "layout/side_by_side_columns.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "layout/reading_position.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln::layout {

namespace {

// Gutters tried on one page; a page with more distinct gaps is a table or a form.
constexpr size_t kMaxGutters = 16;
// Rows of a page below which nothing is tried.
constexpr size_t kMinBandRows = 3;
// Steps of the right side's baseline against the left's, from one row holding both sides to the
// next, that show two flows drifting apart, and the least step that counts, in points.
constexpr size_t kMinSteadySteps = 5;
constexpr float kMinStep = 0.1f;
// How far apart, in points, the baselines of two lines in neighbouring rows may lie for them to
// stand side by side.
constexpr float kPairedLines = 3.0f;
// Bytes of text a line of each side holds on average: lines of words, not the symbols of a
// formula or the labels of a figure.
constexpr size_t kMinLineChars = 8;

struct Row {
    size_t first = 0, end = 0; // positions in row order
};

bool usable(const TextSpan& s) {
    return std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.width) && s.width > 0 &&
           !util::trim_unicode(s.text).empty();
}

std::vector<Row> rows_of(const std::vector<TextSpan>& spans) {
    std::vector<Row> rows;
    for (size_t i = 0; i < spans.size();) {
        const int32_t key = row_key(spans[i].y);
        size_t j = i + 1;
        while (j < spans.size() && row_key(spans[j].y) == key) ++j;
        rows.push_back({i, j});
        i = j;
    }
    return rows;
}

// The middle of the widest gap between the spans of a row, at least a size and a half wide.
std::optional<float> widest_gap(const std::vector<TextSpan>& spans, const Row& row) {
    std::vector<std::pair<float, float>> boxes;
    float size = 1.0f;
    for (size_t i = row.first; i < row.end; ++i)
        if (usable(spans[i])) {
            boxes.emplace_back(spans[i].x, spans[i].x + spans[i].width);
            if (std::isfinite(spans[i].font_size)) size = std::max(size, spans[i].font_size);
        }
    if (boxes.size() < 2) return std::nullopt;
    std::sort(boxes.begin(), boxes.end());
    float reach = boxes[0].second, best = 0, mid = 0;
    for (size_t k = 1; k < boxes.size(); ++k) {
        if (boxes[k].first - reach > best) {
            best = boxes[k].first - reach;
            mid = 0.5f * (reach + boxes[k].first);
        }
        reach = std::max(reach, boxes[k].second);
    }
    if (!(best >= 1.5f * size)) return std::nullopt;
    return mid;
}

enum class Side { Left, Right, Across, Blank };

Side side_of(const TextSpan& s, float g) {
    if (!usable(s)) return Side::Blank;
    if (s.x + s.width <= g) return Side::Left;
    if (s.x >= g) return Side::Right;
    return Side::Across;
}

struct Band {
    size_t first_row = 0, end_row = 0;
};

// Offsets of the right side's baseline against the left's, row by row. Two flows set at pitches
// of their own drift one way, each row a little further than the last, until the columns meet
// again at their foot; the cells of a table keep one offset or jump about.
bool drifts_steadily(const std::vector<float>& offsets) {
    size_t up = 0, down = 0, flat = 0;
    for (size_t k = 1; k < offsets.size(); ++k) {
        const float step = offsets[k] - offsets[k - 1];
        if (step > kMinStep)
            ++up;
        else if (step < -kMinStep)
            ++down;
        else
            ++flat;
    }
    return std::max(up, down) >= kMinSteadySteps && std::min(up, down) <= 1 && flat <= 1;
}

// The bands of rows that no span crosses at `g` and that read as two columns there. A band runs
// from its first row with a left side to its last row with a right side: rows above it on the
// right alone (a date set flush right) and rows below it on the left alone (the heading of the
// text that follows) are read where they stand.
std::vector<Band> bands_at(const std::vector<TextSpan>& spans, const std::vector<Row>& rows,
                           float g) {
    std::vector<Band> out;
    size_t first_left = SIZE_MAX, last_right = 0;
    size_t left_chars = 0, right_chars = 0;
    std::vector<float> offsets;
    // A row holding one side only, waiting for the other side in the next row.
    Side alone = Side::Blank;
    float alone_y = 0;
    size_t alone_chars = 0;
    const auto close = [&]() {
        const size_t lines = offsets.size();
        if (first_left <= last_right && drifts_steadily(offsets) &&
            left_chars >= kMinLineChars * lines && right_chars >= kMinLineChars * lines)
            out.push_back({first_left, last_right + 1});
        first_left = SIZE_MAX;
        last_right = 0;
        left_chars = right_chars = 0;
        offsets.clear();
        alone = Side::Blank;
    };
    for (size_t r = 0; r < rows.size(); ++r) {
        bool left = false, right = false, across = false;
        float left_y = 0, right_y = 0;
        size_t row_left = 0, row_right = 0;
        for (size_t i = rows[r].first; i < rows[r].end && !across; ++i) {
            switch (side_of(spans[i], g)) {
            case Side::Left:
                if (!left) left_y = spans[i].y;
                left = true;
                row_left += util::trim_unicode(spans[i].text).size();
                break;
            case Side::Right:
                if (!right) right_y = spans[i].y;
                right = true;
                row_right += util::trim_unicode(spans[i].text).size();
                break;
            case Side::Across: across = true; break;
            case Side::Blank: break;
            }
        }
        if (across) {
            close();
            continue;
        }
        if (left && first_left == SIZE_MAX) first_left = r;
        if (first_left == SIZE_MAX) continue; // right alone above the band
        if (right) last_right = r;
        if (left && right) {
            offsets.push_back(right_y - left_y);
            left_chars += row_left;
            right_chars += row_right;
            alone = Side::Blank;
            continue;
        }
        // Two lines a little apart can fall into neighbouring rows, each alone on its side:
        // they pair up as one row holding both sides.
        const Side side = left ? Side::Left : right ? Side::Right : Side::Blank;
        const float y = left ? left_y : right_y;
        if (side != Side::Blank && alone != Side::Blank && alone != side &&
            std::fabs(y - alone_y) <= kPairedLines) {
            offsets.push_back(side == Side::Right ? y - alone_y : alone_y - y);
            (side == Side::Left ? left_chars : right_chars) += row_left + row_right;
            (side == Side::Left ? right_chars : left_chars) += alone_chars;
            alone = Side::Blank;
            continue;
        }
        alone = side;
        alone_y = y;
        alone_chars = row_left + row_right;
    }
    close();
    return out;
}

} // namespace

void read_side_by_side_columns(std::vector<TextSpan>& spans) {
    const std::vector<Row> rows = rows_of(spans);
    if (rows.size() < kMinBandRows) return;
    std::vector<float> gutters;
    for (const Row& row : rows)
        if (const auto g = widest_gap(spans, row)) {
            const bool known = std::any_of(gutters.begin(), gutters.end(),
                                           [&](float k) { return std::fabs(k - *g) < 5.0f; });
            if (!known) gutters.push_back(*g);
            if (gutters.size() > kMaxGutters) return;
        }
    std::vector<uint8_t> taken(rows.size(), 0);
    std::vector<std::pair<Band, float>> chosen;
    for (const float g : gutters)
        for (const Band& b : bands_at(spans, rows, g)) {
            if (std::any_of(taken.begin() + std::ptrdiff_t(b.first_row),
                            taken.begin() + std::ptrdiff_t(b.end_row), [](uint8_t t) { return t; }))
                continue;
            std::fill(taken.begin() + std::ptrdiff_t(b.first_row),
                      taken.begin() + std::ptrdiff_t(b.end_row), 1);
            chosen.emplace_back(b, g);
        }
    for (const auto& [band, g] : chosen) {
        const size_t first = rows[band.first_row].first, end = rows[band.end_row - 1].end;
        std::vector<TextSpan> left, right;
        for (size_t i = first; i < end; ++i) {
            const Side side = side_of(spans[i], g);
            // A blank goes to the side its middle stands on.
            const bool on_right =
                side == Side::Blank ? spans[i].x + 0.5f * spans[i].width >= g : side == Side::Right;
            (on_right ? right : left).push_back(std::move(spans[i]));
        }
        size_t at = first;
        for (TextSpan& s : left) spans[at++] = std::move(s);
        for (TextSpan& s : right) spans[at++] = std::move(s);
    }
}

} // namespace pdf_kiln::layout
