#include "layout/table_cover.hpp"

#include <climits>
#include <cmath>

#include "layout/row_snapping.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln::layout {

namespace {

// floor(y / 18), saturated to 32 bits; a y that is not a number gives band 0.
int32_t band_of(float y) {
    const float v = std::floor(y / kCellBandHeight);
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Whether `line` is one of the lines of a cell's text of several lines, both trimmed.
bool is_line_of(std::string_view cell, std::string_view line) {
    if (cell.find('\n') == std::string_view::npos) return false;
    for (size_t at = 0; at <= cell.size();) {
        size_t end = cell.find('\n', at);
        if (end == std::string_view::npos) end = cell.size();
        if (util::trim_unicode(cell.substr(at, end - at)) == line) return true;
        at = end + 1;
    }
    return false;
}

bool centre_in(const TableRect& r, float cx, float cy) {
    return cx >= r.x - 0.1f && cx <= r.x + r.width + 0.1f && cy >= r.y - 0.1f &&
           cy <= r.y + r.height + 0.1f;
}

} // namespace

std::unordered_set<uint32_t> collect_table_cell_mcids(std::span<const ExtractedTable> tables) {
    std::unordered_set<uint32_t> out;
    for (const auto& t : tables)
        for (const auto& r : t.rows)
            for (const auto& c : r.cells) out.insert(c.mcids.begin(), c.mcids.end());
    return out;
}

TableCover::TableCover(std::span<const ExtractedTable> page_tables)
    : cell_mcids(collect_table_cell_mcids(page_tables)), tables(page_tables) {
    // Each rectangle with its cell's text, taken together so the two lists stay in step.
    for (const auto& t : page_tables)
        for (const auto& r : t.rows)
            for (const auto& c : r.cells)
                if (c.bbox) {
                    cell_rects.push_back(*c.bbox);
                    cell_rect_texts.push_back(util::trim_unicode(c.text));
                }
    for (size_t i = 0; i < cell_rects.size(); ++i) {
        const TableRect& r = cell_rects[i];
        const int32_t b1 = band_of(r.y), b2 = band_of(r.y + r.height);
        // A degenerate rectangle (inverted or absurdly tall) is listed under its end bands only,
        // so the index stays proportional to the cells.
        if (b2 < b1 || int64_t(b2) - int64_t(b1) > 4096) {
            cell_band_index[b1].push_back(i);
            if (b2 != b1) cell_band_index[b2].push_back(i);
            continue;
        }
        for (int64_t b = b1; b <= b2; ++b) cell_band_index[static_cast<int32_t>(b)].push_back(i);
    }
    // A row's cells joined by a space too: the page may draw a row as one span across its
    // cells, which no single cell's rectangle contains.
    for (const auto& t : page_tables)
        for (const auto& r : t.rows) {
            std::string line;
            for (const auto& c : r.cells)
                if (auto trimmed = util::trim_unicode(c.text); !trimmed.empty()) {
                    cell_texts.emplace(trimmed);
                    if (!line.empty()) line.push_back(' ');
                    line += trimmed;
                }
            if (!line.empty()) cell_texts.insert(std::move(line));
        }
}

bool band_has_containing_cell(std::span<const TableRect> rects,
                              const std::unordered_map<int32_t, std::vector<size_t>>& index,
                              const TextSpan& span, int32_t band) {
    const auto it = index.find(band);
    if (it == index.end()) return false;
    for (const size_t i : it->second) {
        const TableRect& r = rects[i];
        if (span.x >= r.x - 0.1f && span.x + span.width <= r.x + r.width + 0.1f &&
            span.y >= r.y - 0.1f && span.y + span.height <= r.y + r.height + 0.1f)
            return true;
    }
    return false;
}

namespace {

// A line of a cell that wraps is not the cell's whole text, and its glyphs may reach past the
// cell's rules: its centre in the cell and its text one of the cell's lines make it the cell's.
bool is_line_of_its_cell(const TableCover& cover, const TextSpan& span, std::string_view trimmed) {
    const float cx = span.x + 0.5f * span.width, cy = span.y + 0.5f * span.height;
    const auto it = cover.cell_band_index.find(band_of(cy));
    if (it == cover.cell_band_index.end()) return false;
    for (const size_t i : it->second)
        if (centre_in(cover.cell_rects[i], cx, cy) && is_line_of(cover.cell_rect_texts[i], trimmed))
            return true;
    return false;
}

} // namespace

bool is_covered_by_table(const TableCover& cover, const TextSpan& span) {
    if (!cover.cell_mcids.empty()) return span.mcid && cover.cell_mcids.contains(*span.mcid);

    const int64_t b1 = band_of(span.y), b2 = band_of(span.y + span.height);
    for (int64_t b = b1 - 1; b <= b2 + 1 && b - b1 < 4096; ++b) {
        if (b < INT32_MIN || b > INT32_MAX) continue;
        if (band_has_containing_cell(cover.cell_rects, cover.cell_band_index, span,
                                     static_cast<int32_t>(b)))
            return true;
    }

    const std::string_view trimmed = util::trim_unicode(span.text);
    if (trimmed.empty()) return false;
    if (is_line_of_its_cell(cover, span, trimmed)) return true;
    if (cover.cell_texts.empty() || !cover.cell_texts.contains(std::string(trimmed))) return false;
    const float cx = span.x + 0.5f * span.width, cy = span.y + 0.5f * span.height;
    for (const auto& t : cover.tables)
        if (t.bbox && centre_in(*t.bbox, cx, cy)) return true;
    return false;
}

std::unordered_set<size_t> side_spans_in_reference_band(std::span<const TextSpan> spans) {
    std::unordered_set<size_t> out;
    const auto ref = column_reference_rows(spans);
    if (!ref) return out;
    for (const auto& cluster : ref->clusters) {
        if (cluster.size() < 2 || 2 * cluster.size() >= ref->largest) continue;
        std::vector<size_t> inside;
        for (const size_t i : cluster)
            if (spans[i].y > ref->bottom && spans[i].y < ref->top) inside.push_back(i);
        if (inside.size() >= 2) out.insert(inside.begin(), inside.end());
    }
    return out;
}

std::vector<bool> spans_taken_by_tables(std::span<const TextSpan> spans,
                                        std::span<const ExtractedTable> tables) {
    std::vector<bool> taken(spans.size(), false);
    if (tables.empty()) return taken;
    const TableCover cover(tables);
    std::unordered_set<size_t> keep;
    for (const size_t i : side_spans_in_reference_band(spans)) {
        const std::string_view t = util::trim_unicode(spans[i].text);
        if (t.empty()) continue;
        if (!cover.cell_texts.empty() && cover.cell_texts.contains(std::string(t))) continue;
        if (is_line_of_its_cell(cover, spans[i], t)) continue;
        keep.insert(i);
    }
    for (size_t i = 0; i < spans.size(); ++i)
        taken[i] = !keep.contains(i) && is_covered_by_table(cover, spans[i]);
    return taken;
}

} // namespace pdf_kiln::layout
