// The IR as an HTML fragment: structure only (headings, paragraphs with emphasis and links,
// tables, lists, code, image placeholders, rules); no styles, no image data, no wrapper.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/text_buffer.hpp"
#include "ir.hpp"
#include "ir_sink.hpp"

namespace office_kiln {

std::string ir_to_html(const DocumentIR& doc);
// A sink that writes the HTML of what it is given into `out` as it comes: the same text
// ir_to_html gives for the whole IR.
std::unique_ptr<IrSink> html_writer(core::TextBuffer& out);
// Empty when the section produces nothing.
std::string section_to_html(const IrSection& section);
std::string element_to_html(const Element& element);
std::string list_to_html(const IrList& list);
std::string inline_to_html(const std::vector<InlineContent>& content);

// "&", "<", ">" and the quotation mark as character references.
std::string html_escape_text(std::string_view text);

// Whether a link target may be written into an href: relative references, fragments and the
// web and mail schemes. A target naming any other scheme (javascript:, data:, file:, …) would
// run or open something when the fragment is shown, so its text is written without a link.
bool is_safe_link_target(std::string_view target);

} // namespace office_kiln
