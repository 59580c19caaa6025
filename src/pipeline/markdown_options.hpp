// The settings of a page's Markdown that the converter reads; the page conversion fills them
// from the caller's conversion options.
#pragma once

namespace pdf_kiln::pipeline {

struct MarkdownOptions {
    bool detect_headings = true;   // headings from font size and section numbers
    bool bold_blank_spans = false; // a bold span of white space alone still opens a bold run
    bool preserve_layout = false;  // keep the spans' own spacing and indent joined lines
    bool fix_hyphenation = true;   // rejoin words hyphenated at line ends
};

} // namespace pdf_kiln::pipeline
