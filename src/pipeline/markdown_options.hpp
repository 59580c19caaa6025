// The settings of a page's Markdown that the converter and the text pipeline read; the page
// conversion fills them from the caller's conversion options.
#pragma once

#include <optional>
#include <string>

#include "pipeline/ordered_span.hpp"

namespace pdf_kiln::pipeline {

struct MarkdownOptions {
    std::optional<std::string> image_output_dir; // where page images are written, if anywhere
    bool detect_headings = true;                 // headings from font size and section numbers
    bool include_images = false;                 // the page's images follow its text
    bool bold_blank_spans = false;   // a bold span of white space alone still opens a bold run
    bool preserve_layout = false;    // keep the spans' own spacing and indent joined lines
    bool extract_tables = true;      // tables were looked for on the page
    bool embed_images = true;        // images go inline rather than to files
    bool include_form_fields = true; // form-field values take part as text
    bool fix_hyphenation = true;     // rejoin words hyphenated at line ends
    ReadingOrderKind reading_order = ReadingOrderKind::StructureTree;
};

} // namespace pdf_kiln::pipeline
