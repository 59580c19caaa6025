// One page as Markdown: its spans in reading order and the tables found on it become headings,
// nested list items, paragraphs joined across line breaks and split at real breaks, bold and
// italic runs, links, footnotes, pipe tables and fenced code, with right-to-left lines isolated
// so that they display in order.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "pipeline/markdown_options.hpp"
#include "pipeline/ordered_span.hpp"
#include "structure/extracted_table.hpp"

namespace pdf_kiln::pipeline::converters {

// A page's Markdown with the Markdown of its tables, listed in the order they appear in it.
struct MarkdownPage {
    std::string text;
    std::vector<size_t> table_order;      // indices into the tables given
    std::vector<std::string> table_texts; // by the same indices
};

class MarkdownConverter {
public:
    // A line step up to this many font sizes may still continue a paragraph.
    float paragraph_gap_ratio = 1.5f;

    // The page's Markdown; empty for a page with neither spans nor tables. Holds no state
    // between calls, so one converter serves any number of threads.
    std::string convert(std::span<const OrderedSpan> spans,
                        std::span<const structure::ExtractedTable> tables,
                        const MarkdownOptions& options) const;
    // The same Markdown, with where its tables went.
    MarkdownPage convert_page(std::span<const OrderedSpan> spans,
                              std::span<const structure::ExtractedTable> tables,
                              const MarkdownOptions& options) const;
};

// Appends `text` and a blank line; a non-empty code paragraph is wrapped in NUL characters, which
// the finishing passes turn into a fenced block.
void push_paragraph(std::string& output, std::string_view text, bool code);
// The text without any "*".
std::string strip_emphasis_markers(std::string_view text);

} // namespace pdf_kiln::pipeline::converters
