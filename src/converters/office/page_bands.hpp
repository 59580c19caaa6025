// What an office document prints around its flowing text: the header and footer bands of a
// section on each of its pages (the first page's and the even pages' own where the section has
// them), and the endnotes after the last section.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <utility>

#include "converters/office/layout_options.hpp"
#include "converters/office_layout.hpp"
#include "ir.hpp"
#include "writer/document_builder.hpp"

namespace pdf_kiln::converters {

// What a band's field shows on page `page` of `pages` printed at `when`: the page number, the
// page count, or the local date ("12/7/2026") or time ("09:05:30") of printing.
std::string band_field_text(office_kiln::PageField field, size_t page, size_t pages,
                            std::time_t when);

// Draws `section`'s header and footer on the builder pages [first_page, end_page): the band's
// paragraphs one under the other, the header from its distance below the top edge down, the
// footer up to its distance above the bottom edge; a tab splits a line into its left, centred
// and right parts. The page builder ends on the page it stood on.
void draw_section_bands(writer::PageBuilder& pb, const office_kiln::IrSection& section,
                        size_t first_page, size_t end_page, const OfficePdfOptions& options);

// How far into the page from its top (`header`) or bottom edge the section's header or footer
// bands reach on any page: the band's distance and its height as drawn between `options`'
// side margins (every row of a wrapping line, the paragraphs' room above and below); 0
// without such a band.
float section_band_reach(const writer::PageBuilder& pb, const office_kiln::IrSection& section,
                         bool header, const OfficePdfOptions& options);

// The room a paragraph of a band or a column section asks for above and below it, in points,
// each at most an inch: a band is a few lines at the page's edge, and a column no taller than
// a page would otherwise push its text off the page.
std::pair<float, float> boxed_paragraph_spacing(const office_kiln::IrParagraph& p);

// The endnotes the text referred to, each as its mark and text, under a short rule after the
// content at the cursor.
void draw_endnotes(writer::PageBuilder& pb, const OfficeNotes& notes,
                   const OfficePdfOptions& options);

} // namespace pdf_kiln::converters
