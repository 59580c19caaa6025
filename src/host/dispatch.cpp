/*
 * Ties the names of the host's operations to the functions that carry them out, and holds the two
 * office conversions itself. A handler gets the request, the state and the job's streams through
 * its HandlerContext; the helpers at the top read the handle id and move streams out of that
 * context, after which the handler owns them. The conversions write to the job's write stream and
 * answer "streamed" when it brings one, and otherwise answer with the file under "data".
 * engine_operations hands out the table.
 */
#include "host/dispatch.hpp"

#include <array>
#include <string>

#include "converters/office/office_to_pdf.hpp"
#include "converters/office_export.hpp"
#include "host/analysis_handlers.hpp"
#include "host/bridge_api.hpp"
#include "host/builder_handlers.hpp"
#include "host/editor_handlers.hpp"
#include "host/render_handlers.hpp"
#include "host/sign.hpp"
#include "host/signature_handlers.hpp"
#include "host/text_handlers.hpp"
#include "pdf_kiln.h"

namespace pdf_kiln::host {

uint32_t handle_id_arg(const HandlerContext& ctx) {
    // A request without a handleId gives 0, which convert_to takes as no handle. The cast undoes
    // the signed form in which ids are sent, so -1 becomes 4294967295.
    return static_cast<uint32_t>(ctx.request.reader().get_i32("handleId").value_or(0));
}

// Removing a stream shifts the later ones down, so an index counts the streams still there: to
// take the first two, ask for index 0 twice, not 0 and then 1. An index past the end gives null;
// otherwise the caller owns what it gets.
std::unique_ptr<ReadSeek> take_reader(HandlerContext& ctx, size_t index) {
    if (index >= ctx.readers.size()) return nullptr;
    auto it = ctx.readers.begin() + static_cast<ptrdiff_t>(index);
    // The pointer is moved out first, since erase destroys the element.
    std::unique_ptr<ReadSeek> out = std::move(*it);
    ctx.readers.erase(it);
    return out;
}

std::unique_ptr<WriteSeek> take_writer(HandlerContext& ctx, size_t index) {
    if (index >= ctx.writers.size()) return nullptr;
    auto it = ctx.writers.begin() + static_cast<ptrdiff_t>(index);
    std::unique_ptr<WriteSeek> out = std::move(*it);
    ctx.writers.erase(it);
    return out;
}

namespace {

std::vector<uint8_t> error(std::string_view message) {
    return encode_error_response(message);
}

constexpr char kConvertTo[] = "convertTo";

// The document converted into the job's write stream, or answered as the file's bytes when the
// job brings none.
std::vector<uint8_t> convert_document_to_office(const PdfDocument& doc, std::string_view format,
                                                std::unique_ptr<WriteSeek> sink) {
    ResponseWriter w;
    if (!sink) {
        auto bytes = converters::convert_to_office_bytes(doc, format);
        if (!bytes) return error(bytes.error().message());
        w.put_bytes("data", *bytes);
        return std::move(w).finish();
    }
    if (auto ok = converters::export_document_via_ir(doc, format, *sink); !ok) {
        const PdfError& e = ok.error();
        // An I/O error is reported with the message of the stream failure itself, other kinds with
        // the message of the PdfError.
        return error(e.kind() == PdfErrorKind::Io ? e.io_error().message : e.message());
    }
    w.put_bool("streamed", true);
    return std::move(w).finish();
}

std::vector<uint8_t> convert_to(HandlerContext& ctx) {
    // Both streams are taken before any return, so they are released even when a stored document
    // is converted and the source goes unread.
    auto source = take_reader(ctx);
    auto sink = take_writer(ctx);
    const auto reader = ctx.request.reader();
    const std::string format(reader.get_str("format").value_or("docx"));
    const uint32_t id = handle_id_arg(ctx);
    // An id that names no document is no failure: the job's own stream is converted instead.
    if (id != 0)
        if (const auto it = ctx.state.documents.find(id); it != ctx.state.documents.end())
            return convert_document_to_office(*it->second, format, std::move(sink));
    // A document stored by handle_open has passed its password check there; one opened here has to
    // pass it now. It gets no handle and is gone when the call returns, after the conversion that
    // borrows it.
    auto doc = open_document_from_source(ctx.inline_input, std::move(source), kConvertTo);
    if (!doc) return std::move(doc.error());
    if (auto auth = authenticate_for_open(**doc, reader.get_str("password")); !auth)
        return std::move(auth.error());
    return convert_document_to_office(**doc, format, std::move(sink));
}

// An office document (DOCX, PPTX or XLSX) laid out as PDF, into the job's write stream or
// answered as bytes.
std::vector<uint8_t> convert_to_pdf(HandlerContext& ctx) {
    auto source = take_reader(ctx);
    auto sink = take_writer(ctx); // released, with its last bytes, on every way out
    // Here format names the type of the input, while in convert_to it names the output; both fall
    // back to "docx".
    const std::string format(ctx.request.reader().get_str("format").value_or("docx"));
    std::vector<uint8_t> input;
    if (source) {
        auto read = read_stream_to_end(*source);
        // The stream is not needed once the read has ended, well or badly, so it is released
        // before the conversion starts.
        source.reset();
        if (!read) return error(read.error().message);
        input = std::move(*read);
    } else if (ctx.inline_input) {
        input.assign(ctx.inline_input->begin(), ctx.inline_input->end());
    } else {
        return error("no source for convertToPdf");
    }
    if (sink) {
        // out works on the stream that sink owns, so sink has to outlive it; being declared
        // earlier, it is destroyed later.
        writer::WriteSeekSink out(*sink);
        if (auto ok = converters::convert_office_to_pdf(format, std::move(input), out); !ok)
            return error(ok.error().message());
        ResponseWriter w;
        w.put_bool("streamed", true);
        return std::move(w).finish();
    }
    auto pdf = converters::convert_office_bytes_to_pdf(input, format);
    if (!pdf) return error(pdf.error().message());
    ResponseWriter w;
    w.put_bytes("data", *pdf);
    return std::move(w).finish();
}

// The array size must follow the rows: with too many rows it does not compile, with too few the
// rest become empty entries. The names are not in sorted order ("convertToPdf" comes before
// "classifyDocument"), so a lookup cannot rely on one. A new operation needs a row here and an
// anchor below.
constexpr std::array<Operation, 34> kOperations{{
    {"builderAddPage", handle_builder_add_page},
    {"builderCreate", handle_builder_create},
    {"builderDispose", handle_builder_dispose},
    {"builderPageDone", handle_builder_page_done},
    {"builderPageOp", handle_builder_page_op},
    {"builderSave", handle_builder_save},
    {"builderSetMetadata", handle_builder_set_metadata},
    {"convertTo", convert_to},
    {"convertToPdf", convert_to_pdf},
    {"classifyDocument", handle_classify_document},
    {"classifyPage", handle_classify_page},
    {"docDispose", handle_doc_dispose},
    {"extract", handle_extract},
    {"open", handle_open},
    {"planSplitByBookmarks", handle_plan_split_by_bookmarks},
    {"search", handle_search},
    {"editorDispose", handle_editor_dispose},
    {"editorExtractPages", handle_editor_extract_pages},
    {"editorGetMetadata", handle_editor_get_metadata},
    {"editorIsModified", handle_editor_is_modified},
    {"editorMergeFrom", handle_editor_merge_from},
    {"editorMutate", handle_editor_mutate},
    {"editorOpen", handle_editor_open},
    {"editorPageMediaBox", handle_editor_page_media_box},
    {"editorRedactionCount", handle_editor_redaction_count},
    {"editorSave", handle_editor_save},
    {"registerFallbackFont", handle_register_fallback_font},
    {"validatePdfA", handle_validate_pdfa},
    {"validatePdfUa", handle_validate_pdf_ua},
    {"extractImages", handle_extract_images},
    {"render", handle_render},
    {"getSignatures", handle_get_signatures},
    {"sign", handle_sign},
    {"verifySignatures", handle_verify_signatures},
}};

} // namespace

OperationTable engine_operations() {
    return kOperations;
}

} // namespace pdf_kiln::host

// ---------------------------------------------------------------------------------------------
// Operation anchors: one empty export per operation, never called by the engine.

extern "C" {
// C linkage keeps these names unmangled. They follow the order of the table, with the operation's
// name in snake case: "builderAddPage" gives pdf_op_builder_add_page_anchor.
PDF_KILN_EXPORT void pdf_op_builder_add_page_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_builder_create_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_builder_dispose_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_builder_page_done_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_builder_page_op_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_builder_save_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_builder_set_metadata_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_convert_to_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_convert_to_pdf_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_classify_document_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_classify_page_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_doc_dispose_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_extract_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_open_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_plan_split_by_bookmarks_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_search_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_editor_dispose_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_editor_extract_pages_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_editor_get_metadata_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_editor_is_modified_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_editor_merge_from_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_editor_mutate_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_editor_open_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_editor_page_media_box_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_editor_redaction_count_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_editor_save_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_register_fallback_font_anchor(void) {}
// The name follows the operation "validatePdfA", not the handler, which is spelled
// handle_validate_pdfa.
PDF_KILN_EXPORT void pdf_op_validate_pdf_a_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_validate_pdf_ua_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_extract_images_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_render_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_get_signatures_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_sign_anchor(void) {}
PDF_KILN_EXPORT void pdf_op_verify_signatures_anchor(void) {}
} // extern "C"
