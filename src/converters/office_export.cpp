/*
 * Turns a PDF into DOCX, PPTX or XLSX bytes along one of two routes. The in-memory entry points
 * pick a positional layout for short documents and the export through the IR for longer ones; the
 * stream entry point goes through the IR at any length. Each IR export converts the document,
 * hands the result to a format writer, builds the whole package in memory and only then touches
 * the sink. Failures on the way come back as errors that name the format or pass on the cause.
 */
#include "converters/office_export.hpp"

#include <fmt/format.h>

#include "converters/docx_layout.hpp"
#include "converters/page_fonts.hpp"
#include "converters/pdf_to_ir.hpp"
#include "converters/pptx_layout.hpp"
#include "converters/xlsx_layout.hpp"
#include "core/opc_writer.hpp"
#include "ir_to_xlsx.hpp"

namespace pdf_kiln::converters {

namespace oi = office_kiln;

namespace {

// A failing stream is reported as the stream's own error.
Status write_to_sink(const std::vector<uint8_t>& bytes, WriteSeek& sink) {
    if (auto ok = sink.write_all(bytes); !ok) return fail(PdfError::io(std::move(ok.error())));
    // The flush counts as part of the write: success is returned only after both steps, so an
    // error that shows up late still reaches the caller.
    if (auto ok = sink.flush(); !ok) return fail(PdfError::io(std::move(ok.error())));
    return {};
}

// A template because the package and format writers have error types of their own; all it asks of
// them is `message()`. A DOCX failure reads "DOCX export: " and then that message.
template <class Error> PdfError writer_failure(std::string_view label, const Error& e) {
    return PdfError::invalid_operation(fmt::format("{} export: {}", label, e.message()));
}

// The in-memory sink of an export through the IR: the package is only ever appended.
class MemorySink final : public WriteSeek {
public:
    std::expected<size_t, IoError> write(std::span<const uint8_t> data) override {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return data.size();
    }
    std::expected<void, IoError> flush() override { return {}; }
    // The position asked for is ignored and the end reported, so an exporter that sought back to
    // patch earlier bytes would append them instead.
    std::expected<uint64_t, IoError> seek(SeekPos) override { return bytes.size(); }
    Bytes bytes;
};

// Runs the same exporter a stream caller would use. On failure the sink goes out of scope with
// whatever it had received, so no partial package gets out.
Result<Bytes> export_to_memory(const PdfDocument& doc,
                               Status (*exporter)(const PdfDocument&, WriteSeek&)) {
    MemorySink sink;
    if (auto ok = exporter(doc, sink); !ok) return fail(std::move(ok.error()));
    // The move is needed: a member of a local is not moved implicitly on return, and the whole
    // package would be copied.
    return std::move(sink.bytes);
}

// A count that cannot be taken counts as short: the positional layout asks again and reports it.
bool longer_than(const PdfDocument& doc, uint64_t pages) {
    const auto count = doc.page_count();
    // Strictly more: with a limit of 30, a document of 30 pages gives false and one of 31 true.
    return count && *count > pages;
}

} // namespace

Result<Bytes> convert_to_docx_bytes(const PdfDocument& doc) {
    if (longer_than(doc, 30)) return export_to_memory(doc, export_docx_via_ir);
    return convert_to_positional_docx(doc);
}

Result<Bytes> convert_to_office_bytes(const PdfDocument& doc, std::string_view format) {
    auto target = parse_conversion_format(format);
    if (!target) return fail(std::move(target.error()));
    switch (*target) {
    case oi::DocumentFormat::Pptx:
        if (longer_than(doc, 30)) return export_to_memory(doc, export_pptx_via_ir);
        return pdf_to_pptx_layout(doc);
    case oi::DocumentFormat::Xlsx:
        if (longer_than(doc, 200)) return export_to_memory(doc, export_xlsx_via_ir);
        return pdf_to_xlsx_layout(doc);
    // Only DOCX gets here, since parsing yields no format but these three.
    default: return convert_to_docx_bytes(doc);
    }
}

Result<oi::DocumentFormat> parse_conversion_format(std::string_view format) {
    if (format == "docx") return oi::DocumentFormat::Docx;
    if (format == "pptx") return oi::DocumentFormat::Pptx;
    if (format == "xlsx") return oi::DocumentFormat::Xlsx;
    return fail(PdfError::invalid_pdf(fmt::format("Unknown conversion format: {}", format)));
}

Status export_document_via_ir(const PdfDocument& doc, std::string_view format, WriteSeek& sink) {
    auto target = parse_conversion_format(format);
    if (!target) return fail(std::move(target.error()));
    switch (*target) {
    case oi::DocumentFormat::Pptx: return export_pptx_via_ir(doc, sink);
    case oi::DocumentFormat::Xlsx: return export_xlsx_via_ir(doc, sink);
    default: return export_docx_via_ir(doc, sink);
    }
}

namespace {

// Takes the list by value so that names and font data can be moved out of it. This writer's call
// consumes it and returns it, hence the reassignment on every round.
void embed_programs(std::vector<std::pair<std::string, Bytes>> programs,
                    oi::docx::DocxWriter& writer) {
    for (auto& [name, data] : programs)
        writer = std::move(writer).add_embedded_font(std::move(name), std::move(data));
}

} // namespace

void embed_document_fonts(const PdfDocument& doc, oi::docx::DocxWriter& writer) {
    embed_programs(office_font_programs(doc), writer);
}

void embed_document_fonts(const PdfDocument& doc, oi::pptx::PptxWriter& writer) {
    // Unlike the DOCX writer, this one is changed in place.
    for (auto& [name, data] : office_font_programs(doc))
        writer.add_embedded_font(std::move(name), std::move(data));
}

Status export_docx_via_ir(const PdfDocument& doc, WriteSeek& sink) {
    // The fonts come first: a run in a standard face whose own program the package carries
    // names that program, which the reader can use, instead of the standard family.
    auto fonts = office_font_programs(doc);
    PdfToIrOptions options;
    // Only the programs that pass this test are announced to the conversion, yet all of them are
    // embedded below. Names are copied here because the list is still needed then.
    for (const auto& [name, data] : fonts)
        if (program_serves_editing(data)) {
            options.carried_fonts.insert(name);
            options.carried_characters.emplace(name, program_characters(data));
        }
    auto ir = pdf_to_ir(doc, oi::DocumentFormat::Docx, options);
    if (!ir) return fail(std::move(ir.error()));
    // The IR is emptied right after this, before the package is built, so nothing below may read
    // it.
    oi::docx::DocxWriter writer = oi::docx_from_ir(*ir);
    *ir = {};
    // Gives the font list away, so it has to follow the loop that fills the options.
    embed_programs(std::move(fonts), writer);
    auto opc = oi::core::OpcWriter::create();
    if (!opc) return fail(writer_failure("DOCX", opc.error()));
    auto bytes = writer.write_package(std::move(*opc));
    if (!bytes) return fail(writer_failure("DOCX", bytes.error()));
    return write_to_sink(*bytes, sink);
}

Status export_pptx_via_ir(const PdfDocument& doc, WriteSeek& sink) {
    // Default options: no carried fonts are announced to this conversion, although the programs
    // are embedded further down.
    auto ir = pdf_to_ir(doc, oi::DocumentFormat::Pptx, PdfToIrOptions{});
    if (!ir) return fail(std::move(ir.error()));
    oi::pptx::PptxWriter writer = oi::pptx_from_ir(*ir);
    *ir = {};
    embed_document_fonts(doc, writer);
    auto opc = oi::core::OpcWriter::create();
    if (!opc) return fail(writer_failure("PPTX", opc.error()));
    auto bytes = writer.write_package(std::move(*opc));
    if (!bytes) return fail(writer_failure("PPTX", bytes.error()));
    return write_to_sink(*bytes, sink);
}

Status export_xlsx_via_ir(const PdfDocument& doc, WriteSeek& sink) {
    auto ir = pdf_to_ir(doc, oi::DocumentFormat::Xlsx, PdfToIrOptions{});
    if (!ir) return fail(std::move(ir.error()));
    oi::xlsx::XlsxWriter writer = oi::xlsx_from_ir(*ir);
    *ir = {};
    // No fonts are embedded for a workbook, and this writer makes its package without being handed
    // an `OpcWriter`.
    auto bytes = writer.write_to();
    if (!bytes) return fail(writer_failure("XLSX", bytes.error()));
    return write_to_sink(*bytes, sink);
}

} // namespace pdf_kiln::converters
