// The tests page table extraction applies to spatial candidates (a real grid has rows with
// several filled cells and does not read as prose), and the band of spans the text-only
// fallback looks at.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "extractors/paths.hpp"
#include "extractors/text_span.hpp"
#include "structure/extracted_table.hpp"

namespace pdf_kiln {

// Rows with more than one filled cell, and for wide tables rows that fill most columns; the
// share is the measure the decision rested on.
std::pair<bool, float> has_dense_rows(const structure::ExtractedTable& table);
// Many cells starting in lowercase or ending in a comma or semicolon, or leader dots.
bool looks_like_prose(std::span<const structure::TableRow> rows);
bool is_real_grid(const structure::ExtractedTable& table);
// A table drawn without rules whose rows are lines of prose cut into cells: in at least a
// quarter of its rows of several cells, a cell ending in a word (or a comma) and a cell starting
// with a lower-case word stand side by side no further apart than the words of a line (less
// than 0.6 of their size).
bool cuts_lines_of_prose(const structure::ExtractedTable& table);
// Whether one of `rules` lies inside the table's box.
bool has_rule_inside(const structure::ExtractedTable& table,
                     std::span<const extractors::VectorPath> rules);

// Copies of the spans whose vertical centre lies within low − 5 and high + 5.
std::vector<extractors::TextSpan>
spans_in_vertical_band(std::span<const extractors::TextSpan> spans, float low, float high);

// Gives the cell spans of tables detected over a page's table words their font names back (a
// word's sequence is its place in `font_names` while the detectors read it), and the sequence
// every word has otherwise: the tables are then those the detectors give over named words.
void name_table_words(std::vector<structure::ExtractedTable>& tables,
                      std::span<const std::string* const> font_names);

// Whether a path can be a rule of a table: an axis-aligned box, or a straight line thinner than
// 2 pt in one direction.
bool is_rule_candidate(std::span<const extractors::PathSegment> segments,
                       const extractors::PathBox& bbox);

// The paths that can be rules of a table, in their order.
std::vector<extractors::VectorPath> rule_candidate_paths(std::vector<extractors::VectorPath> paths);

// The page's paths that can be rules of a table, with the outlines and boxes that
// rule_candidate_paths(extract_paths(index)) gives them; the others are never built. Table
// detection reads nothing else of a rule, so colours, line styles and optional-content groups
// are not read and keep their defaults.
class PdfDocument;
Result<std::vector<extractors::VectorPath>> table_rule_paths(const PdfDocument& doc,
                                                             uint64_t index);

// Pages with more rule candidates than this are not searched for tables: the detectors' cost
// grows with the square of the rules.
inline constexpr size_t kMaxTableRulePaths = 1500;

} // namespace pdf_kiln
