// Office documents (DOCX, XLSX, PPTX, DOC, XLS, PPT) to PDF: the document is parsed on a worker
// with a large enough stack, turned into the IR, given the fallback fonts its text needs and laid
// out by the flow, floating or positioned layout into a sink.
//
//   auto pdf = convert_office_bytes_to_pdf(bytes, "docx");   // Result<Bytes>
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "converters/office/flow_layout.hpp"
#include "converters/office/layout_options.hpp"
#include "error.hpp"
#include "ir.hpp"
#include "lib/document.hpp"
#include "writer/output_sink.hpp"

namespace pdf_kiln::converters {

enum class OfficeLayoutKind : uint8_t { Flow, Floating, Positioned };

// DOCX: the floating layout from the third framed heading, framed paragraph or shape among the
// sections' top-level elements. PPTX: the positioned layout when a section has a background
// colour or a top-level text box placed at both x and y. XLSX and the rest: the flow layout.
OfficeLayoutKind choose_office_layout(const office_kiln::DocumentIR& ir,
                                      office_kiln::DocumentFormat format);

// Parses `source` as `format` under the parse-thread rule: on a 16 MiB worker whenever the
// calling thread's stack (or the process limit) is smaller than the parse may need.
office_kiln::OfficeResult<office_kiln::Document>
open_office_document_guarded(office_kiln::DocumentSource source,
                             office_kiln::DocumentFormat format);

// The whole conversion of one format into `sink`.
Status convert_docx_to_pdf(const OfficePdfOptions& options, office_kiln::DocumentSource source,
                           writer::OutputSink& sink);
Status convert_pptx_to_pdf(const OfficePdfOptions& options, office_kiln::DocumentSource source,
                           writer::OutputSink& sink);
Status convert_xlsx_to_pdf(const OfficePdfOptions& options, office_kiln::DocumentSource source,
                           writer::OutputSink& sink);
// By format text: "docx", "xlsx", "pptx", "doc", "xls" or "ppt" in either case, the compound
// files laid out as their package siblings; any other is "Unknown conversion format".
Status convert_office_to_pdf(std::string_view format, office_kiln::DocumentSource source,
                             writer::OutputSink& sink);

// The input is copied; the PDF comes back as bytes.
Result<Bytes> convert_office_bytes_to_pdf(std::span<const uint8_t> input, std::string_view format);

// Lays an IR out with the layout chosen for `format` into `sink` (fonts as the document's own
// plus fallbacks).
Status layout_office_document(const office_kiln::DocumentIR& ir, office_kiln::DocumentFormat format,
                              const OfficePdfOptions& options, const OfficeFonts& fonts,
                              writer::OutputSink& sink);

} // namespace pdf_kiln::converters
