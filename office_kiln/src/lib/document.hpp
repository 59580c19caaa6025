// The single way into a parsed office document of any of the six formats: opening by path
// (format from the extension, corrected by the file's first bytes), from a source with a given
// format, and under the parse-thread rule; and reading it out as text, Markdown, HTML or IR.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "core/text_buffer.hpp"
#include "docx/document.hpp"
#include "ir.hpp"
#include "ir_sink.hpp"
#include "lib/errors.hpp"
#include "lib/format.hpp"
#include "lib/legacy.hpp"
#include "lib/source.hpp"
#include "pptx/document.hpp"
#include "xlsx/document.hpp"

namespace office_kiln {

class Document {
public:
    // Alternatives in the order of DocumentFormat. Parsed documents are large; the handle
    // stays small.
    using Payload = std::variant<
        std::shared_ptr<const docx::DocxDocument>, std::shared_ptr<const xlsx::XlsxDocument>,
        std::shared_ptr<const pptx::PptxDocument>, std::shared_ptr<const doc::DocDocument>,
        std::shared_ptr<const xls::XlsDocument>, std::shared_ptr<const ppt::PptDocument>>;

    explicit Document(Payload p) : payload_(std::move(p)) {}

    // Opens and parses a file (on the calling thread).
    static OfficeResult<Document> open(const std::filesystem::path& path);
    // Parses `source` as `format`; the bytes are never looked at to second-guess it.
    static OfficeResult<Document> from_reader(DocumentSource source, DocumentFormat format);

    DocumentFormat format() const { return static_cast<DocumentFormat>(payload_.index()); }
    const Payload& payload() const { return payload_; }

    std::string plain_text() const;
    std::string to_markdown() const;
    // Always the IR rendered: to_ir, then ir_to_html.
    std::string to_html() const;
    DocumentIR to_ir() const;
    // What reading a damaged file left out, one sentence each; empty when it was read whole.
    std::vector<std::string> warnings() const;
    // The IR handed to `sink` piece by piece: a workbook's sheets row by row, so that its IR
    // never exists whole; the other formats' IR whole.
    void write_ir(IrSink& sink) const;
    // The HTML and the IR's JSON form written into `out` as the IR is produced: the same text
    // as to_html and ir_to_json of to_ir.
    void write_html(core::TextBuffer& out) const;
    void write_ir_json(core::TextBuffer& out) const;

private:
    Payload payload_;
};

// The format a file's first four bytes call for: a package format whose file starts like a
// compound file becomes its sibling, and the reverse. Unreadable or short files keep `format`.
DocumentFormat sniff_format(const std::filesystem::path& path, DocumentFormat format);

// ---- The parse-thread rule ------------------------------------------------------------------

using ParseJob = std::function<OfficeResult<Document>()>;

// Whether the process's soft stack limit is below 12 MiB (computed once per process).
bool process_needs_parse_thread();
// Whether a parse started on the calling thread gets a worker: when the process limit is small,
// or when this thread's own stack is (lane threads run on 2 MiB stacks whatever the limit).
bool needs_parse_thread();

// Runs the job on the calling thread, or on a new thread with a 16 MiB stack when
// needs_parse_thread(); the caller waits. A panic on the worker becomes the unsupported-format
// error "parsing panicked".
OfficeResult<Document> run_parse_job(ParseJob job);
// Always on a new 16 MiB thread.
OfficeResult<Document> run_on_parse_thread(ParseJob job);

// Document::open under the parse-thread rule.
OfficeResult<Document> open_document_file(const std::filesystem::path& path);
// Document::from_reader over a copy of `bytes`, under the parse-thread rule.
OfficeResult<Document> open_document_bytes(std::vector<uint8_t> bytes, DocumentFormat format);
// Document::from_reader over bytes the caller keeps alive until it returns.
OfficeResult<Document> open_borrowed_bytes(std::span<const uint8_t> bytes, DocumentFormat format);

} // namespace office_kiln
