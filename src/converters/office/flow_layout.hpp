// The flow layout: an office document's sections poured from top to bottom onto pages, each
// section on pages of its own size (landscape when a table is wider than the page's column
// budget), column sections through the column layout, and the first text of a section kept
// clear of pictures floating at the top of the page.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "converters/office/font_mapping.hpp"
#include "converters/office/layout_options.hpp"
#include "core/opc_writer.hpp"
#include "error.hpp"
#include "ir.hpp"
#include "writer/document_builder.hpp"
#include "writer/output_sink.hpp"

namespace pdf_kiln::converters {

using OfficeFonts = std::vector<office_kiln::core::EmbeddedFont>;

// Writes one complete PDF file into `sink`; nothing reaches the sink when the layout fails.
Status build_pdf_from_office_flow(const office_kiln::DocumentIR& ir,
                                  const OfficePdfOptions& options, const OfficeFonts& fonts,
                                  writer::OutputSink& sink);

// The page size of a section: its own page setup when it has one, else the options' size,
// turned to landscape when one of its tables (not a sheet's, whose columns go on further
// pages) has more cells in a row than the column budget.
writer::PageSize section_page_size(const office_kiln::IrSection& section,
                                   const OfficePdfOptions& options);

// Adds each font that parses and maps at least one character to the builder; returns the names
// added. Fonts that cannot be used are left out (their text falls back to the standard fonts).
// With `report`, each font left out is reported through the log ("  [font] …" lines).
std::set<std::string> register_office_fonts(writer::DocumentBuilder& builder,
                                            const OfficeFonts& fonts, bool report = false);
// The thread's font scope for a build that registered `names`.
OfficeFontScope font_scope_for(const std::set<std::string>& names);

// The composed builder written into `sink`; a writer failure is "{step}: {error}".
Status write_builder_pdf(writer::DocumentBuilder builder, writer::OutputSink& sink,
                         std::string_view step = "PDF build");

} // namespace pdf_kiln::converters
