// A page's Markdown, as the Markdown converter writes it, turned into the page's HTML fragment:
// the same blocks in the same order, so that HTML and Markdown hold the same headings, lists,
// code blocks, tables and words. Headings become h1 to h6, list items li inside ul or ol at
// their depth, fenced code pre and code, the page's tables their table elements (merged cells
// and header scopes kept), thematic breaks hr and everything else paragraphs; a block whose
// text reads right to left carries dir="rtl". Inline, emphasis markers become strong and em,
// links anchors, and backslash escapes the character they escape.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "structure/extracted_table.hpp"

namespace pdf_kiln::pipeline::converters {

// A table of the page and the Markdown written for it.
struct PlacedTable {
    const structure::ExtractedTable* table = nullptr;
    std::string_view markdown;
};

// `tables` are the page's tables in the order their Markdown appears in `markdown` (see
// `MarkdownConverter::convert_page`): lines that read as the next one's Markdown are written as
// that table's element; any other pipe table from its cells. Never fails; every block ends
// with a line feed.
std::string markdown_page_to_html(std::string_view markdown, std::span<const PlacedTable> tables);

// The inline part: escapes, emphasis and links of one block's text, HTML-escaped.
std::string markdown_inline_to_html(std::string_view text);

} // namespace pdf_kiln::pipeline::converters
