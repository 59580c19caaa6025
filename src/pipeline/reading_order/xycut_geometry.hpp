// What the XY-cut reads of a span, measured once per page: its box, font size and the number
// of characters that are not white space, with the quantities every stage of the cut derives
// from them (row key, estimated right edge, region box, profile bins).
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "extractors/text_span.hpp"

namespace pdf_kiln::pipeline::reading_order {

struct CutSpan {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    float font_size = 0;
    uint64_t non_whitespace = 0; // characters of the text that are not white space
    // The text is a page reference of a list of contents: a number of up to four digits or a
    // lower-case roman numeral, perhaps after leader dots.
    bool page_reference = false;
    // The text is a whole number of up to five digits, such as the number of a code line.
    bool line_number = false;

    float right() const { return x + width; }
    float top() const { return y + height; }
    // Where the text really ends when the box width is unreliable (empty text counts as one
    // character).
    float estimated_right() const {
        const float chars = float(non_whitespace > 0 ? non_whitespace : 1);
        return x + chars * std::fmax(0.45f * font_size, 2.5f);
    }
};

CutSpan cut_span_of(const extractors::TextSpan& span);
// Whether a text is a page reference (see `CutSpan::page_reference`).
bool is_page_reference(std::string_view text);
// Whether a text is a line number (see `CutSpan::line_number`).
bool is_line_number(std::string_view text);
std::vector<CutSpan> cut_spans_of(std::span<const extractors::TextSpan> spans);

// The least x and the greatest right edge of a region, NaN skipped; both start from the
// largest finite float, so a region without a number has a negative width.
struct RegionBox {
    float left = FLT_MAX;
    float right = -FLT_MAX;
    float width() const { return right - left; }
};
RegionBox region_box(std::span<const CutSpan> spans, std::span<const size_t> indices);

// The number of one-unit bins an extent needs: its ceiling, saturated; 0 for a negative or NaN
// extent.
uint64_t profile_bins(float extent);

// The bin at which an offset from the profile origin starts (its ceiling), clamped to
// [0, bins]; 0 for NaN.
size_t bin_at(float offset, size_t bins);

// One span of a row: its left and right edges, its estimated right edge, its count of
// characters that are not white space and whether it is a line number.
struct RowEntry {
    float x = 0;
    float right = 0;
    float est = 0;
    uint64_t count = 0;
    bool line_number = false;

    // The space after this entry, when it is the first of its row, is the one between a code
    // line's number and its code, never a gutter.
    bool leads_numbered_line(size_t position) const { return position == 0 && line_number; }
};

// A region's spans grouped by row key: rows in ascending key order, the entries of each row
// sorted by x (NaN last; stable, so equal x keep region order).
class RowTable {
public:
    RowTable(std::span<const CutSpan> spans, std::span<const size_t> indices);

    size_t size() const { return starts_.size() - 1; }
    std::span<const RowEntry> row(size_t r) const {
        return std::span<const RowEntry>(entries_).subspan(starts_[r], starts_[r + 1] - starts_[r]);
    }

private:
    std::vector<RowEntry> entries_;
    std::vector<size_t> starts_; // row r is entries_[starts_[r], starts_[r + 1])
};

// One region as the cut sees it: the spans, its indices, its box and its rows.
struct Region {
    Region(std::span<const CutSpan> spans_, std::span<const size_t> indices_)
        : spans(spans_), indices(indices_), box(region_box(spans_, indices_)),
          rows(spans_, indices_) {}
    // The region only views its indices: a temporary list would be gone before it is read.
    Region(std::span<const CutSpan>, const std::vector<size_t>&&) = delete;

    std::span<const CutSpan> spans;
    std::span<const size_t> indices;
    RegionBox box;
    RowTable rows;
};

} // namespace pdf_kiln::pipeline::reading_order
