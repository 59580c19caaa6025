// Markdown as the office IR, after CommonMark and its GitHub tables: ATX and setext headings
// (level 1 and thematic breaks start new sections at the top level), fenced and indented code
// blocks, block quotes, bullet and ordered lists nested by indentation, pipe tables with or
// without leading pipes, paragraphs with hard line breaks; inside text bold, italic (nested,
// "***" for both), strikethrough, code spans, links, autolinks and pictures. A picture found as
// a file beside the Markdown is embedded; any other is a link to it with its text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ir.hpp"

namespace office_kiln {

// Never fails: every text gives a document with at least one section. `base` is the folder of
// the Markdown file, where its pictures are looked for; without one no file is read. With
// `pack`, top-level paragraphs and headings of very many runs hold them packed (for the DOCX
// writer, the one reader of packed runs).
DocumentIR markdown_to_ir(std::string_view markdown, DocumentFormat format,
                          const std::optional<std::filesystem::path>& base = std::nullopt,
                          bool pack = false);

// The text runs of one text. Linear in the text's length, however many openers lack a closer.
std::vector<InlineContent> parse_inline_markdown(std::string_view text);

bool is_thematic_break(std::string_view line);
bool is_ordered_list_item(std::string_view line);
// The level (1 to 6) and text of a heading line.
std::optional<std::pair<uint8_t, std::string>> parse_atx_heading(std::string_view line);
// The list starting at lines[pos] (an empty list when no item of that kind starts there);
// `pos` ends past its last item.
IrList parse_markdown_list(const std::vector<std::string_view>& lines, size_t& pos, bool ordered);

} // namespace office_kiln
