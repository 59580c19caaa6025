// The passes over a finished Markdown page, in their fixed order: blank paragraphs dropped,
// labels joined to their values, stray pipes escaped, bold runs broken inside a word repaired,
// code paragraphs fenced, lists tightened, runs of number-only headings listed, headings split
// over lines merged, false headings demoted, hyphenated line ends rejoined, right-to-left lines
// isolated, and text that CommonMark would read as raw HTML escaped.
#pragma once

#include <string>
#include <string_view>

#include "pipeline/markdown_options.hpp"

namespace pdf_kiln::pipeline::converters {

// Stands in a paragraph where a line ends in a word hyphen and the next line begins with a
// letter. The finishing passes read the paragraph as the one line it is; the hyphenation
// repair reads the two lines, to rejoin the word there or keep them as the page broke them.
inline constexpr char kHyphenLineBreak = '\x01';
// Stands in the text of a code paragraph where the page broke its lines; the fenced block shows
// a line break there. No pass before the fencing reads it as a line.
inline constexpr char kCodeLineBreak = '\x02';
// Rejoins the words broken at a line feed or a hyphen line break mark that plain text rejoins
// (`text::hyphen_break_joins`), and those broken at a soft hyphen between two letters; every
// other line pair keeps the line feed or mark between them. Markdown and plain text thus read
// the same words.
std::string repair_marked_hyphenation(std::string_view text);
// Each hyphen line break mark becomes a line feed (spaces before it dropped) when `as_lines`,
// and goes otherwise, so that the halves meet.
std::string open_hyphen_line_breaks(std::string_view text, bool as_lines);

// Every pass below in order; the number-only and split-heading passes and the demotion run only
// on a page without structure roles.
std::string finish_markdown(std::string text, const MarkdownOptions& options,
                            bool has_struct_roles);

std::string drop_blank_paragraphs(std::string_view text);
std::string join_label_value_lines(std::string_view text);
bool is_label_line(std::string_view line);
bool is_value_line(std::string_view line);
std::string repair_split_bold(std::string text);
// Consecutive code paragraphs (wrapped in NUL characters) become one fenced block; every other
// NUL goes.
std::string fence_code_paragraphs(std::string_view text);
std::string tighten_lists(std::string_view text);
bool is_markdown_list_line(std::string_view line);
std::string list_numeric_heading_runs(std::string_view text);
std::string merge_split_headings(std::string_view text);
std::string demote_false_headings(std::string_view text);
// "<" before a letter, "/", "!" or "?" outside fenced code is written "\<", so document text
// never becomes a tag, comment, declaration or autolink.
std::string escape_html_starts(std::string_view text);

} // namespace pdf_kiln::pipeline::converters
