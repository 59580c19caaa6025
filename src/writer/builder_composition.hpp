// The pieces of turning builder pages into writer pages: the form-field dictionaries of the
// seven field kinds, the running header and footer with their fields, and the footnote block.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "object.hpp"
#include "writer/document_builder.hpp"
#include "writer/pdf_writer.hpp"

namespace pdf_kiln::writer {

// << /S /JavaScript /JS (script) >>
Object javascript_action(std::string_view script);
// Each text as a PDF text string, in order.
Array text_string_objects(const std::vector<std::string>& texts);

// The records of one builder form field (a radio group gives its group and one record per
// option), appended to the writer page in field order. A signature field also sets the
// writer's signature flag.
void add_builder_form_field(PdfWriter& writer, size_t page_index, const BuilderFormField& field,
                            const FieldOptions& options);

// The present parts of a band, in slot order.
std::vector<HeaderFooterPart> collect_header_footer_parts(const HeaderFooterBand& band);
// Replaces {page}, {pages}, {date}, {time}, {title} and {author} in one pass over the
// template: a value that itself holds a field name is printed as written.
std::string substitute_header_footer_fields(std::string_view text,
                                            const HeaderFooterValues& values);

// The header and footer of page `index` of `count`, drawn with the values given.
void draw_header_footer(PdfWriter& writer, size_t index, size_t count,
                        const HeaderFooterSettings& settings, const HeaderFooterValues& values);
// The footnote block above the bottom margin under a short rule; each line inside a Note
// structure element when `tagged`.
void draw_footnotes(PdfWriter& writer, size_t index, const std::vector<PageFootnote>& notes,
                    bool tagged);

} // namespace pdf_kiln::writer
