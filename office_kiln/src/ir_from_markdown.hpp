// A small, line-oriented Markdown as the office IR: ATX headings, thematic breaks (which start
// new sections), pipe tables, flat bullet and ordered lists and paragraphs, with bold, italic,
// strikethrough, code spans and links inside text. Everything else reads as paragraph text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ir.hpp"

namespace office_kiln {

// Never fails: every text gives a document with at least one section.
DocumentIR markdown_to_ir(std::string_view markdown, DocumentFormat format);

// The text runs of one text. Linear in the text's length, however many openers lack a closer.
std::vector<InlineContent> parse_inline_markdown(std::string_view text);

bool is_thematic_break(std::string_view line);
bool is_ordered_list_item(std::string_view line);
// The level (1 to 6) and text of a heading line.
std::optional<std::pair<uint8_t, std::string>> parse_atx_heading(std::string_view line);
// The list starting at lines[pos]; `pos` ends past its last item.
IrList parse_markdown_list(const std::vector<std::string_view>& lines, size_t& pos, bool ordered);

} // namespace office_kiln
