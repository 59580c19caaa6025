// A PDF exported as DOCX, PPTX or XLSX through the office IR, written into a byte stream: the
// door of the `convertTo` operation when the job brings a write stream.
#pragma once

#include <string_view>

#include "document/document.hpp"
#include "error.hpp"
#include "ir_to_docx.hpp"
#include "ir_to_pptx.hpp"
#include "lib/format.hpp"
#include "write_seek.hpp"

namespace pdf_kiln::converters {

// "docx", "pptx" or "xlsx", byte for byte; anything else fails with InvalidPdf
// "Unknown conversion format: {format}".
Result<office_kiln::DocumentFormat> parse_conversion_format(std::string_view format);

// Checks the format before anything is read or written, then exports through the IR whatever
// the page count. The package goes into `sink`.
Status export_document_via_ir(const PdfDocument& doc, std::string_view format, WriteSeek& sink);

// The office file in memory, for `convertTo` without a write stream: documents of up to 30
// pages (200 for XLSX), or whose page count cannot be taken, take the positional layouts; longer
// ones the export through the IR.
Result<Bytes> convert_to_office_bytes(const PdfDocument& doc, std::string_view format);
Result<Bytes> convert_to_docx_bytes(const PdfDocument& doc);

Status export_docx_via_ir(const PdfDocument& doc, WriteSeek& sink);
Status export_pptx_via_ir(const PdfDocument& doc, WriteSeek& sink);
Status export_xlsx_via_ir(const PdfDocument& doc, WriteSeek& sink);

// Carries the document's embedded TrueType and OpenType programs, with rebuilt cmap and hmtx
// tables where the maps allow, into the writer. Never fails: what cannot be read is left out.
void embed_document_fonts(const PdfDocument& doc, office_kiln::docx::DocxWriter& writer);
void embed_document_fonts(const PdfDocument& doc, office_kiln::pptx::PptxWriter& writer);

} // namespace pdf_kiln::converters
