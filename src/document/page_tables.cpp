// The tables of a page: the structure tree's first, then spatial detection over the page's
// rules and words, and for untagged, mostly left-to-right pages without a detected table a
// relaxed detection from text alignment alone.
#include "document/page_tables.hpp"

#include <algorithm>
#include <cmath>

#include "document/conversion_options.hpp"
#include "document/document.hpp"
#include "log.hpp"
#include "structure/ruling_lines.hpp"
#include "structure/spatial_table_detector.hpp"
#include "structure/structure_tables.hpp"
#include "structure/text_tables.hpp"
#include "text/char_classes.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::document";

using extractors::TextSpan;
using extractors::VectorPath;
using structure::ExtractedTable;
using structure::TableRow;

constexpr float kThinRule = 2.0f;      // a line path thinner than this is a rule
constexpr float kBandSlack = 5.0f;     // span centres may stray this far outside the band
constexpr float kMaxRtlShare = 0.3f;   // pages with more right-to-left spans skip the fallback
constexpr float kStackSlack = 2.0f;    // x tolerance of stacked pieces of one table
constexpr float kStackGap = 3.0f;      // gap limit of stacked pieces of one table
constexpr size_t kMinFallbackRows = 3; // the text-only fallback needs this many rows

bool is_filled(const structure::TableCell& c) {
    return !util::trim_unicode(c.text).empty();
}

size_t filled_in_row(const TableRow& row) {
    return size_t(std::count_if(row.cells.begin(), row.cells.end(), is_filled));
}

// The first range is the Hebrew block, the others are Arabic blocks and presentation forms.
bool is_rtl_char(char32_t c) {
    return (c >= 0x0590 && c <= 0x05FF) || (c >= 0x0600 && c <= 0x06FF) ||
           (c >= 0x0750 && c <= 0x077F) || (c >= 0x08A0 && c <= 0x08FF) ||
           (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

bool has_rtl_char(std::string_view text) {
    bool found = false;
    // The callback has no way to end the walk, so found carries the first hit through to the end.
    // One such character marks the whole text.
    util::for_each_code_point(text, [&](char32_t c) { found = found || is_rtl_char(c); });
    return found;
}

// Tables a tagged document states in its structure tree, each with the box of the caller's
// spans that carry its cells' ids.
std::vector<ExtractedTable>
structure_tree_tables(const std::shared_ptr<const structure::StructTree>& tree, uint64_t index,
                      std::span<const TextSpan> spans) {
    // The structure functions take a 32-bit page index. Without this check the cast would wrap and
    // 4294967296 would return the tables of page 0.
    if (index > UINT32_MAX) return {};
    std::vector<ExtractedTable> tables;
    for (const auto& element : structure::page_table_elements(tree, uint32_t(index))) {
        ExtractedTable t = structure::build_structure_table(*element, spans, uint32_t(index));
        if (t.rows.empty()) continue;
        if (!t.bbox) t.bbox = structure::structure_table_box(t, spans);
        tables.push_back(std::move(t));
    }
    return tables;
}

// Last attempt, from text alignment alone. Thin upright rules, when the page has some, still say
// where to look: the spans are cut down to the height those rules cover before detection.
std::vector<ExtractedTable> relaxed_text_fallback(std::span<const TextSpan> spans,
                                                  std::span<const VectorPath> paths,
                                                  const structure::TableDetectionConfig& config,
                                                  uint64_t index) {
    const structure::TableDetectionConfig relaxed = structure::relaxed_for_text_fallback(config);
    // Starting inverted lets the first upright rule set both ends. Rules covering 100 to 400 and
    // 50 to 150 give the band 50 to 400.
    float low = INFINITY, high = -INFINITY;
    bool vertical = false;
    for (const VectorPath& p : paths) {
        if (!(std::fabs(p.bbox.width) < kThinRule)) continue;
        vertical = true;
        low = std::min(low, p.bbox.y);
        high = std::max(high, p.bbox.y + p.bbox.height);
    }
    std::vector<TextSpan> used;
    if (vertical) {
        used = spans_in_vertical_band(spans, low, high);
        log::debug(kTarget,
                   "Text fallback (page {}): V-lines Y=[{:.1f},{:.1f}] — filtered {} spans to {}",
                   index, low, high, spans.size(), used.size());
    } else {
        used.assign(spans.begin(), spans.end());
    }
    std::vector<ExtractedTable> found = structure::detect_text_only_tables(used, relaxed);
    std::erase_if(found, [](const ExtractedTable& t) { return t.rows.size() < kMinFallbackRows; });
    // Counted after the short tables are gone, so the log reports just those the grid and prose
    // tests reject.
    const size_t before = found.size();
    // Stricter than the spatial pass in extract_tables: a rule inside the table does not excuse it
    // from the prose-line test here.
    std::erase_if(
        found, [](const ExtractedTable& t) { return !is_real_grid(t) || cuts_lines_of_prose(t); });
    if (!found.empty())
        log::debug(kTarget,
                   "Text-only relaxed fallback found {} table(s) on page {} ({} filtered by "
                   "is_real_grid)",
                   found.size(), index, before - found.size());
    return found;
}

// Running headers, footers and page numbers are no table's rows: the words of a text taken for
// one are dropped, unless it shares its line with the page's other text (a table's header cell
// that recurs at the top of each page the table runs over stays a cell).
void drop_page_furniture(PdfDocument::TableWords& words) {
    const std::vector<const TextSpan*>& spans = words.order.spans;
    std::vector<const TextSpan*> furniture;
    for (const TextSpan* a : spans) {
        if (a->artifact_kind == extractors::ArtifactKind::None) continue;
        // Half the text's height, and never less than 0.5, so a flat or zero-height box can still
        // find a neighbour. With a height of 10, ordinary text less than 5 away in y keeps the
        // artifact on the page.
        const float reach = 0.5f * std::fmax(a->height, 1.0f);
        if (std::none_of(spans.begin(), spans.end(), [&](const TextSpan* b) {
                return b->artifact_kind == extractors::ArtifactKind::None &&
                       std::fabs(b->y - a->y) < reach;
            }))
            furniture.push_back(a);
    }
    if (furniture.empty()) return;
    // The words are matched to the furniture by position: a word goes when its centre falls in one
    // of the collected boxes, edges included.
    std::erase_if(words.words, [&](const TextSpan& w) {
        const float cx = w.x + 0.5f * w.width, cy = w.y + 0.5f * w.height;
        return std::any_of(furniture.begin(), furniture.end(), [&](const TextSpan* a) {
            return cx >= a->x && cx <= a->x + a->width && cy >= a->y && cy <= a->y + a->height;
        });
    });
}

} // namespace

std::pair<bool, float> has_dense_rows(const ExtractedTable& table) {
    const size_t c = table.column_count, r = table.rows.size();
    if (c < 2 || r < 2) return {false, 0.0f};
    size_t dense = 0;
    for (const TableRow& row : table.rows) dense += filled_in_row(row) > 1;
    const float d = float(dense) / float(r);
    if (c < 8) return {d >= 0.5f, d};
    // Filled cells a row needs to count as wide: 8 columns give 4.8, rounded down to 4.
    const size_t k = std::max<size_t>(size_t(std::floor(double(c) * 0.6)), 2);
    size_t wide = 0;
    for (const TableRow& row : table.rows) wide += filled_in_row(row) >= k;
    const float e = float(wide) / float(r);
    if (r != 2 && d >= 0.7f && e >= 0.7f) return {true, e};
    // The wide rows are also measured against half the column count. With 8 columns, 2 wide rows
    // of 5 reach the 0.4 share but fall short of the 4 rows required. A two-row table this wide
    // therefore fails, since the test above leaves it out and it cannot have 4 wide rows.
    return {e >= 0.4f && wide >= c / 2, e};
}

// Shares are taken over the non-empty cells, so blank cells do not dilute them.
bool looks_like_prose(std::span<const TableRow> rows) {
    size_t n = 0, lower = 0, clause = 0, leaders = 0;
    for (const TableRow& row : rows)
        for (const structure::TableCell& cell : row.cells) {
            const std::string_view t = util::trim_unicode(cell.text);
            if (t.empty()) continue;
            ++n;
            // Compares a single byte, so just a to z count as lower case; a cell starting with a
            // non-ASCII letter does not. The empty check above is what makes front and back valid.
            lower += t.front() >= 'a' && t.front() <= 'z';
            clause += t.back() == ',' || t.back() == ';';
            // True for a cell made up of dots and spaces alone, such as ". . . .", but not for
            // "1.5".
            leaders += t.find_first_not_of(". ") == t.npos;
        }
    // Under ten filled cells a few lower-case entries would swing the shares, so small tables are
    // not judged. With 40 cells, 11 lower-case starts (0.275) mean prose, while 10 (exactly 0.25)
    // do not.
    if (n < 10) return false;
    const float fn = float(n);
    if (float(lower) / fn > 0.25f || float(clause) / fn > 0.12f) return true;
    return float(leaders) / fn > 0.1f;
}

bool is_real_grid(const ExtractedTable& table) {
    return has_dense_rows(table).first && !looks_like_prose(table.rows);
}

// Compares each filled cell with the filled cell before it in the row, using the last span of the
// one and the first span of the other. Empty cells between them are bridged.
bool cuts_lines_of_prose(const ExtractedTable& table) {
    size_t rows = 0, cut = 0;
    for (const TableRow& row : table.rows) {
        const structure::TableCell* prev = nullptr;
        size_t filled = 0;
        bool row_cut = false;
        for (const structure::TableCell& cell : row.cells) {
            // Cells without spans have no position to measure, and back and front below need at
            // least one span.
            if (cell.spans.empty() || !is_filled(cell)) continue;
            ++filled;
            if (prev) {
                const TextSpan& a = prev->spans.back();
                const TextSpan& b = cell.spans.front();
                // The larger font sets the scale, with a floor of 1 for missing sizes. At size 10,
                // a span ending at x 100 and the next starting at 104 leave a gap of 4, below the
                // limit of about 6, and their y may differ by less than 5. Overlapping spans have
                // a negative gap and pass too.
                const float size = std::fmax(std::fmax(a.font_size, b.font_size), 1.0f);
                const float gap = b.x - (a.x + a.width);
                // A number set right against the next column's text is a sheet's, not prose's:
                // the words of a sentence run on from a word into a lower-case word.
                const auto last = text::last_char(util::trim_unicode(a.text));
                const auto first = text::first_char(util::trim_unicode(b.text));
                const bool words = last && first && (text::is_letter(*last) || *last == ',') &&
                                   text::is_lower_case(*first);
                // Once set it stays set, so a row with several cuts counts once.
                row_cut =
                    row_cut || (words && std::fabs(a.y - b.y) < 0.5f * size && gap < 0.6f * size);
            }
            prev = &cell;
        }
        // Rows with fewer than two measured cells have no neighbours to compare and stay out of
        // the quarter.
        if (filled < 2) continue;
        ++rows;
        cut += row_cut;
    }
    // In integers, 2 cut rows of 8 qualify and 2 of 9 do not. Without the first test a table with
    // no comparable rows would pass as 0 >= 0.
    return cut > 0 && 4 * cut >= rows;
}

// Overlap is enough: a rule that crosses the box or merely touches its edge counts. A table
// without a box gets false, which leaves it open to the prose-line test in extract_tables.
bool has_rule_inside(const ExtractedTable& table, std::span<const VectorPath> rules) {
    if (!table.bbox) return false;
    const structure::TableRect& t = *table.bbox;
    for (const VectorPath& p : rules) {
        const extractors::PathBox& b = p.bbox;
        if (b.x <= t.x + t.width && b.x + b.width >= t.x && b.y <= t.y + t.height &&
            b.y + b.height >= t.y)
            return true;
    }
    return false;
}

// Judging by the centre keeps a span that straddles the limit whole: a band of 100 to 400 takes
// centres from 95 to 405.
std::vector<TextSpan> spans_in_vertical_band(std::span<const TextSpan> spans, float low,
                                             float high) {
    std::vector<TextSpan> out;
    for (const TextSpan& s : spans) {
        const float cy = s.y + s.height * 0.5f;
        if (cy >= low - kBandSlack && cy <= high + kBandSlack) out.push_back(s);
    }
    return out;
}

// Call once per set of tables. The sequence is the index into font_names and is reset afterwards,
// so a second call would give every span the first font name.
void name_table_words(std::vector<ExtractedTable>& tables,
                      std::span<const std::string* const> font_names) {
    for (ExtractedTable& t : tables)
        for (TableRow& row : t.rows)
            for (structure::TableCell& cell : row.cells)
                for (TextSpan& s : cell.spans) {
                    // An index past the list or a null entry leaves the span's font name as it
                    // was.
                    if (s.sequence < font_names.size() && font_names[s.sequence])
                        s.font_name = *font_names[s.sequence];
                    s.sequence = 0;
                }
}

bool is_rule_candidate(std::span<const extractors::PathSegment> segments,
                       const extractors::PathBox& bbox) {
    if (structure::is_axis_aligned_box(segments)) return true;
    // Magnitudes are compared because a negative extent would otherwise pass as thin. A slanted
    // line that is 2 or more in both directions is refused, whereas a box passes above at any
    // size.
    return structure::is_line_path(segments) &&
           (std::fabs(bbox.height) < kThinRule || std::fabs(bbox.width) < kThinRule);
}

// Taken by value so that a caller can move its paths in and have them filtered in place.
std::vector<VectorPath> rule_candidate_paths(std::vector<VectorPath> paths) {
    std::erase_if(paths,
                  [](const VectorPath& p) { return !is_rule_candidate(p.segments, p.bbox); });
    return paths;
}

// Each stage runs when the earlier ones have not settled the answer: tagged tables, then rules
// with words, then text alone. The caller's spans serve the tagged tables and stand in later when
// the page yields no words.
std::vector<ExtractedTable> PdfDocument::extract_tables(uint64_t index,
                                                        std::span<const TextSpan> spans,
                                                        const ConversionOptions& options,
                                                        bool text_fallback) const {
    const auto tree = structure_tree();
    // A tree without tables for this page does not end the search; it goes on to the spatial pass
    // and blocks just the relaxed fallback further down.
    if (tree) {
        std::vector<ExtractedTable> tagged = structure_tree_tables(tree, index, spans);
        if (!tagged.empty()) {
            log::debug(kTarget, "Found {} table(s) via structure tree for page {}", tagged.size(),
                       index);
            return tagged;
        }
    }

    structure::TableDetectionConfig config =
        options.table_detection.value_or(structure::TableDetectionConfig{});
    // The argument wins over whatever text_fallback the options carried.
    config.text_fallback = text_fallback;

    std::vector<VectorPath> paths;
    // A failed read is not passed on: the page is then treated as one without rules.
    if (auto rules = table_rule_paths(*this, index)) paths = std::move(*rules);
    if (paths.size() > kMaxTableRulePaths) {
        log::debug(kTarget, "Page {} has {} line/rect paths (> {}) — skipping spatial table sweep",
                   index, paths.size(), kMaxTableRulePaths);
        return {};
    }
    // Without rules the search continues when text is preferred or the fallback was asked for; the
    // branches that continue differ in logging alone.
    if (paths.empty()) {
        if (config.prefer_text == true) {
            if (text_fallback && config.allow_text != true)
                log::debug(kTarget, "No ruling lines on page {} — using text-only spatial fallback",
                           index);
        } else if (text_fallback) {
            log::debug(kTarget, "No ruling lines on page {} — using text-only spatial fallback",
                       index);
        } else {
            return {};
        }
    }

    // Without the text fallback the answer rests on the rules alone when they cannot make a
    // table, and gathering the page's words is most of the cost of looking.
    structure::PageRules rules(paths, config);
    if (!text_fallback && !structure::spatial_tables_possible(rules)) return {};

    TableWords words;
    // An index beyond 32 bits or a failed read leaves words empty, and the caller's spans are used
    // below.
    if (index <= UINT32_MAX)
        if (auto page_words = table_detection_words(uint32_t(index)); page_words)
            words = std::move(*page_words);
    // Must come before used is formed: it erases from the vector that used views, and a span taken
    // earlier would keep the old length. If it removes every word, the caller's spans take over.
    drop_page_furniture(words);
    const std::span<const TextSpan> used =
        words.words.empty() ? spans : std::span<const TextSpan>(words.words);
    // Tables over the page's words take the words' font names back.
    const auto named = [&](std::vector<ExtractedTable> tables) {
        // Skipped for the caller's spans, whose sequence is not an index into font_names and must
        // not be reset.
        if (!words.words.empty()) name_table_words(tables, words.font_names);
        return tables;
    };

    // Merging comes before the filters so that they judge a whole table; a piece on its own could
    // fall under the row and cell counts they need.
    std::vector<ExtractedTable> found = structure::merge_stacked_tables(
        structure::detect_tables_spatial(used, rules), kStackSlack, kStackGap);
    const size_t candidates = found.size();
    // A rule meeting the box excuses a candidate from the prose-line test but not from the grid
    // test.
    std::erase_if(found, [&](const ExtractedTable& t) {
        return !is_real_grid(t) || (!has_rule_inside(t, paths) && cuts_lines_of_prose(t));
    });
    if (found.size() < candidates)
        log::debug(kTarget,
                   "Spatial table detection: filtered {} non-real-grid candidates on page {} ({} "
                   "kept)",
                   candidates - found.size(), index, found.size());
    else if (!found.empty())
        log::debug(kTarget, "Found {} table(s) via hybrid spatial detection for page {}",
                   found.size(), index);

    if (!text_fallback) return named(std::move(found));
    if (tree) {
        log::debug(kTarget,
                   "Text-only spatial fallback skipped for page {} — document has a structure "
                   "tree (tagged PDF)",
                   index);
        return named(std::move(found));
    }
    const size_t rtl = size_t(std::count_if(
        used.begin(), used.end(), [](const TextSpan& s) { return has_rtl_char(s.text); }));
    // The floor of 1 avoids dividing zero by zero on a page without text. 4 right-to-left spans of
    // 10 skip the fallback, 3 of 10 do not.
    const float share = float(rtl) / float(std::max<size_t>(used.size(), 1));
    if (share > kMaxRtlShare) {
        log::debug(kTarget,
                   "Text-only spatial fallback skipped for page {} — {:.0f}% RTL spans (threshold "
                   "30%)",
                   index, share * 100.0f);
        return named(std::move(found));
    }
    if (!found.empty()) return named(std::move(found));
    // Works on the same spans as the spatial pass, so named can restore the fonts of either
    // result.
    std::vector<ExtractedTable> relaxed = relaxed_text_fallback(used, paths, config, index);
    return named(relaxed.empty() ? std::move(found) : std::move(relaxed));
}

} // namespace pdf_kiln
