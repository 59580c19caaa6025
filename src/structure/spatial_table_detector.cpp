/*
 * Finds a page's tables by trying detectors in turn and falling back when one yields nothing.
 * Grids of ruled cells come first; tables built from rule regions are tried when there are none,
 * and text between long horizontal rules after that. Survivors of the plausibility filter may then
 * be joined by tables found from text alignment alone, where these do not clash. PageRules carries
 * the paths, the config and the rule shapes through all of this, so a caller that first asks
 * whether tables are possible and then detects them with the same object works the shapes out
 * once.
 */
#include "structure/spatial_table_detector.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "structure/grid_regions.hpp"
#include "structure/ruled_tables.hpp"
#include "structure/ruling_lines.hpp"
#include "structure/span_bands.hpp"
#include "structure/table_filters.hpp"
#include "structure/text_tables.hpp"

namespace pdf_kiln::structure {

namespace {

using extractors::TextSpan;
using extractors::VectorPath;

constexpr float kLongRule = 100.0f;  // rules at least this long bound a band
constexpr float kSameRule = 4.0f;    // band positions this close are one
constexpr float kBandSlack = 2.0f;   // span centres may stray this far outside a band
constexpr float kStackSlack = 2.0f;  // x tolerance of stacked band pieces
constexpr float kMinStackGap = 3.0f; // the least gap limit of stacked band pieces
constexpr size_t kMinBandRows = 3;   // band tables need this many rows
constexpr size_t kMinTextRows = 3;   // text-only tables added beside others need this many

// Descending, with every NaN after every number.
bool greater_nan_last(float a, float b) {
    // Two NaNs compare as equivalent, which keeps this a strict weak order, as the standard sorts
    // require.
    if (a != a) return false;
    if (b != b) return true;
    return a > b;
}

bool overlaps(const TableRect& a, const TableRect& b) {
    // Boxes that merely touch give a width or height of 0 and do not overlap.
    const float w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const float h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0;
}

bool contains(const TableRect& outer, const TableRect& inner) {
    // Shared edges count as contained, so a box of zero height inside another is caught here
    // although overlaps() rejects it.
    return outer.x <= inner.x && outer.y <= inner.y &&
           outer.x + outer.width >= inner.x + inner.width &&
           outer.y + outer.height >= inner.y + inner.height;
}

// The bands a page with horizontal rules only draws; none when it has a vertical rule.
std::vector<RuleBand> rule_bands(std::span<const VectorPath> paths) {
    RulingLines rules = collect_ruling_lines(paths);
    // The sides of a box at least 2 pt wide and high count as vertical rules too, so one framed
    // box is enough to rule out bands.
    if (rules.horizontal.empty() || !rules.vertical.empty()) return {};
    // Joining comes before the length test so that a rule drawn as two touching 60 pt pieces
    // counts as one of 120 pt.
    merge_collinear_lines(rules.horizontal);
    std::vector<RulingLine> longs;
    for (const RulingLine& h : rules.horizontal)
        if (h.end - h.start >= kLongRule) longs.push_back(h);
    if (longs.size() < 2) return {};

    std::vector<float> positions;
    // Merging leaves rules more than 3 pt apart separate, so a double rule at 100 and 103.5 still
    // has two coordinates here; the wider 4 pt limit makes it one position, 100.
    for (const RulingLine& h : longs)
        if (std::none_of(positions.begin(), positions.end(),
                         [&](float p) { return std::fabs(p - h.coord) <= kSameRule; }))
            positions.push_back(h.coord);
    if (positions.size() < 2) return {};
    // Descending order makes `a` the upper and `b` the lower rule of each band, which the test in
    // band_tables relies on.
    std::sort(positions.begin(), positions.end(), greater_nan_last);

    // The joint extent of the long rules near `y`, gaps between them included. A NaN position
    // matches no rule and keeps lo above hi, so it forms no band.
    auto reach_at = [&](float y) {
        float lo = std::numeric_limits<float>::infinity();
        float hi = -std::numeric_limits<float>::infinity();
        for (const RulingLine& h : longs)
            if (std::fabs(h.coord - y) <= kSameRule) {
                lo = std::min(lo, h.start);
                hi = std::max(hi, h.end);
            }
        return std::pair{lo, hi};
    };
    std::vector<RuleBand> bands;
    for (size_t k = 0; k + 1 < positions.size(); ++k) {
        const float a = positions[k], b = positions[k + 1];
        const auto [lo_a, hi_a] = reach_at(a);
        const auto [lo_b, hi_b] = reach_at(b);
        // A band spans just the stretch both rules cover: 50 to 300 over 150 to 400 gives 150 to
        // 300, wide enough at 150 pt, while 50 to 300 over 250 to 400 shares 50 pt and gives none.
        const float left = std::max(lo_a, lo_b), right = std::min(hi_a, hi_b);
        if (right - left >= kLongRule) bands.push_back({a, b, left, right});
    }
    return bands;
}

// Tables between pairs of long horizontal rules, for pages that separate rows or sections
// with horizontal rules only.
std::vector<ExtractedTable> band_tables(std::span<const TextSpan> spans, PageRules& rules) {
    const TableDetectionConfig& config = rules.config();
    std::vector<ExtractedTable> found;
    std::vector<TextSpan> copies;
    for (const auto& [a, b, left, right] : rules.bands()) {
        // A span belongs by its centre, so text sticking out past a rule's end still counts. With
        // the slack, a span centred within 2 pt of a rule between two bands can enter both.
        const auto inside = [&](const TextSpan& s) {
            const float cx = s.x + s.width * 0.5f, cy = s.y + s.height * 0.5f;
            return left - kBandSlack <= cx && cx <= right + kBandSlack && b - kBandSlack <= cy &&
                   cy <= a + kBandSlack;
        };
        // The result may be a view into `copies`, which a later round can overwrite, so it must be
        // used up within this round.
        const std::span<const TextSpan> band = select_spans(spans, inside, copies);
        if (band.empty()) continue;
        for (ExtractedTable& t : detect_tables_in_column(band, config))
            found.push_back(std::move(t));
    }

    std::vector<float> heights;
    for (const ExtractedTable& t : found)
        if (t.bbox && t.bbox->height > 0 && !t.rows.empty())
            heights.push_back(t.bbox->height / float(t.rows.size()));
    // The gap limit follows the typical row height: average heights of 10, 12 and 14 have the
    // median 12 and allow gaps of 18 pt. An even count takes the upper middle value; without
    // usable heights the 3 pt minimum applies.
    std::sort(heights.begin(), heights.end());
    const float v = heights.empty() ? 0.0f : 1.5f * heights[heights.size() / 2];
    found = merge_stacked_tables(std::move(found), kStackSlack, std::max(v, kMinStackGap));
    // Rows are counted after stacking, so pieces from neighbouring bands that are too short alone
    // can pass together.
    std::erase_if(found, [](const ExtractedTable& t) { return t.rows.size() < kMinBandRows; });
    return found;
}

void add_text_only_supplement(std::vector<ExtractedTable>& tables, std::span<const TextSpan> spans,
                              const TableDetectionConfig& config) {
    for (ExtractedTable& t : detect_text_only_tables(spans, config)) {
        // Without a box a table cannot be tested for clashes, so it is left out.
        if (is_word_grid(t) || t.rows.size() < kMinTextRows || !t.bbox) continue;
        const TableRect& box = *t.bbox;
        // `tables` grows during the loop, so a text table is also tested against those added
        // before it.
        const bool clashes =
            std::any_of(tables.begin(), tables.end(), [&](const ExtractedTable& o) {
                return o.bbox &&
                       (overlaps(box, *o.bbox) || contains(box, *o.bbox) || contains(*o.bbox, box));
            });
        if (!clashes) tables.push_back(std::move(t));
    }
}

bool has_merged_cell(const ExtractedTable& t) {
    for (const TableRow& r : t.rows)
        for (const TableCell& c : r.cells)
            if (c.colspan > 1 || c.rowspan > 1) return true;
    return false;
}

size_t cell_count(const ExtractedTable& t) {
    size_t n = 0;
    for (const TableRow& r : t.rows) n += r.cells.size();
    return n;
}

// Spaces and line breaks are left out so that two builders joining the same words differently
// still compare equal.
size_t text_bytes(const ExtractedTable& t) {
    size_t n = 0;
    for (const TableRow& r : t.rows)
        for (const TableCell& c : r.cells)
            for (const char ch : c.text) n += ch != ' ' && ch != '\n';
    return n;
}

// Measured against the smaller box, so one lying wholly inside the other scores 1: areas of 5000
// and 4000 sharing 3600 give 0.9. Empty or NaN areas give 0 instead of a division by zero.
float shared_share(const TableRect& a, const TableRect& b) {
    const float w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const float h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    const float smaller = std::min(a.width * a.height, b.width * b.height);
    if (!(w > 0 && h > 0 && smaller > 0)) return 0;
    return w * h / smaller;
}

// The ruled-cell detector sees a rule that stops at a row or column edge as a full one, so a
// cell a missing rule piece merges comes out as two. The region builder reads merges off the
// rules themselves: where it finds the same table with merged cells and no less text, its
// table replaces the ruled one. Only for grids of modest size: the region builder's rule tests
// scan the region's paths for every cell edge.
constexpr size_t kMergeCheckCells = 2000;

void prefer_region_merges(std::vector<ExtractedTable>& tables, std::span<const TextSpan> spans,
                          PageRules& rules) {
    const std::span<const VectorPath> paths = rules.paths();
    const TableDetectionConfig& config = rules.config();
    size_t cells = 0;
    for (const ExtractedTable& t : tables) cells += cell_count(t);
    // The limit is on the cells of all the tables together, not on each table.
    if (cells > kMergeCheckCells) return;
    for (const GridRegion& region : rules.regions())
        for (ExtractedTable& r : build_table_in_region(spans, paths, region, config)) {
            if (!r.bbox || !has_merged_cell(r)) continue;
            for (ExtractedTable& t : tables) {
                if (!t.bbox || t.column_count != r.column_count) continue;
                if (shared_share(*t.bbox, *r.bbox) < 0.8f) continue;
                if (text_bytes(r) < text_bytes(t)) continue;
                // `r` is emptied by the move, so the search must stop here; one region table
                // replaces at most one ruled table.
                t = std::move(r);
                break;
            }
        }
}

} // namespace

// Joins pieces greedily from the top down. Each table is compared with the last one put out, so a
// table whose top sorts between two pieces and joins neither keeps them apart.
std::vector<ExtractedTable> merge_stacked_tables(std::vector<ExtractedTable> tables,
                                                 float x_tolerance, float gap_limit) {
    if (tables.size() < 2) return tables;
    std::stable_sort(tables.begin(), tables.end(),
                     [](const ExtractedTable& a, const ExtractedTable& b) {
                         // Tables without a box go last, where they cannot come between pieces
                         // that could join.
                         if (!a.bbox || !b.bbox) return a.bbox.has_value() && !b.bbox;
                         // Highest top first; a top that is not a number after all others.
                         const float ta = a.bbox->y + a.bbox->height;
                         const float tb = b.bbox->y + b.bbox->height;
                         return greater_nan_last(ta, tb);
                     });
    std::vector<ExtractedTable> out;
    for (ExtractedTable& t : tables) {
        if (!out.empty()) {
            ExtractedTable& p = out.back();
            if (p.bbox && t.bbox && p.column_count != 0 && p.column_count == t.column_count) {
                const TableRect& a = *p.bbox;
                const TableRect& b = *t.bbox;
                // Positive for clear space, negative for overlap. An overlap of up to half the
                // lower height is accepted: 20 pt for heights of 40 and 60.
                const float gap = a.y - (b.y + b.height);
                if (std::fabs(a.x - b.x) <= x_tolerance &&
                    std::fabs(a.width - b.width) <= x_tolerance && gap <= gap_limit &&
                    -gap <= 0.5f * std::min(a.height, b.height)) {
                    for (TableRow& row : t.rows) p.rows.push_back(std::move(row));
                    // `a` refers to the box about to be replaced, so the corners are worked out
                    // first. The next piece is then compared with this joint box.
                    const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
                    const float x1 = std::max(a.x + a.width, b.x + b.width);
                    const float y1 = std::max(a.y + a.height, b.y + b.height);
                    p.bbox = TableRect{x0, y0, x1 - x0, y1 - y0};
                    continue;
                }
            }
        }
        out.push_back(std::move(t));
    }
    return out;
}

std::vector<ExtractedTable> keep_plausible_tables(std::vector<ExtractedTable> tables) {
    std::erase_if(tables, [](const ExtractedTable& t) { return !is_plausible_table(t); });
    return tables;
}

// Computed on the first call and kept, even when empty, so a page without grids is not searched
// again. regions() and bands() work the same way.
const std::vector<RuledGrid>& PageRules::grids() {
    if (!grids_) grids_ = ruled_grids(paths_, config_);
    return *grids_;
}

const std::vector<GridRegion>& PageRules::regions() {
    if (!regions_) regions_ = find_grid_regions(paths_, config_.region_gap);
    return *regions_;
}

const std::vector<RuleBand>& PageRules::bands() {
    if (!bands_) bands_ = rule_bands(paths_);
    return *bands_;
}

// The shapes worked out here are discarded on return; a caller that goes on to detect tables
// should keep a PageRules and use the other overload.
bool spatial_tables_possible(std::span<const VectorPath> paths,
                             const TableDetectionConfig& config) {
    PageRules rules(paths, config);
    return spatial_tables_possible(rules);
}

// True means a table may exist, not that one does. The conditions mirror detect_tables_spatial,
// and a table source added there needs its test here, or this could answer false for a page with
// tables.
bool spatial_tables_possible(PageRules& rules) {
    const std::span<const VectorPath> paths = rules.paths();
    const TableDetectionConfig& config = rules.config();
    if (!config.enabled) return false;
    // The text detectors read nothing but the words, so nothing short of running them can
    // tell; the rule detectors below find tables only in the shapes their rules make.
    if (config.prefer_text == true && config.allow_text == true) return true;
    // An unset option equals neither true nor false: rules_only needs both switched off
    // explicitly, while with both unset the supplement depends on text_fallback alone.
    const bool rules_only = config.prefer_text == false && config.allow_text == false;
    const bool supplement = !rules_only && config.allow_text != false &&
                            config.prefer_text != false && config.text_fallback;
    if (supplement) return true;
    if (!rules.grids().empty()) return true;
    for (const GridRegion& region : rules.regions())
        if (region_rules(paths, region, config).can_hold_table(config)) return true;
    return !rules_only && !rules.bands().empty();
}

std::vector<ExtractedTable> detect_tables_spatial(std::span<const TextSpan> spans,
                                                  std::span<const VectorPath> paths,
                                                  const TableDetectionConfig& config) {
    PageRules rules(paths, config);
    return detect_tables_spatial(spans, rules);
}

std::vector<ExtractedTable> detect_tables_spatial(std::span<const TextSpan> spans,
                                                  PageRules& rules) {
    const std::span<const VectorPath> paths = rules.paths();
    const TableDetectionConfig& config = rules.config();
    if (spans.empty() || !config.enabled) return {};
    const bool prefer_text = config.prefer_text == true;
    const bool allow_text = config.allow_text == true;
    if (prefer_text && allow_text) return detect_text_only_tables(spans, config);
    const bool rules_only = config.prefer_text == false && config.allow_text == false;

    std::vector<ExtractedTable> candidates =
        detect_hybrid_tables(spans, paths, rules.grids(), config);
    if (!candidates.empty()) prefer_region_merges(candidates, spans, rules);
    // Tested before the plausibility filter, so a ruled candidate that the filter later drops
    // still keeps the fallbacks from running.
    if (candidates.empty()) {
        for (const GridRegion& region : rules.regions())
            for (ExtractedTable& t : build_table_in_region(spans, paths, region, config))
                candidates.push_back(std::move(t));
        if (candidates.empty() && !rules_only) candidates = band_tables(spans, rules);
    }
    // Filtering before the supplement frees the area of a dropped table for a text-only one.
    std::vector<ExtractedTable> tables = keep_plausible_tables(std::move(candidates));
    // With allow_text off and prefer_text unset, band tables may still have been found above, but
    // no text-only tables are added.
    if (rules_only || config.allow_text == false) return tables;
    if (config.prefer_text != false && config.text_fallback)
        add_text_only_supplement(tables, spans, config);
    return tables;
}

} // namespace pdf_kiln::structure
