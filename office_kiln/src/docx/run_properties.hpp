// Run properties (w:rPr): emphasis, underline, size, colour, font, highlight, vertical
// alignment, as written.
#pragma once

#include <optional>

#include "docx/model.hpp"
#include "docx/reading.hpp"

namespace office_kiln::docx {

// Called just after the start tag of w:rPr; reads through its end tag.
DocxResult<DocxRunProperties> parse_run_properties(Reader& reader);
DocxResult<std::optional<DocxColor>> parse_color(const StartTag& tag);
DocxUnderline parse_underline(const StartTag& tag);
DocxResult<std::optional<uint32_t>> parse_font_size(const StartTag& tag);

} // namespace office_kiln::docx
