/*
 * Answers host requests about open PDF documents by running them on DocumentEditor objects and
 * encoding each outcome as response bytes. Opening a document stores its editor in
 * ctx.state.editors under a new handle id; later requests name that id in "handleId", and the
 * entry lives until it is disposed of. Changes go through one handler that picks an edit by its
 * "editOp" name and runs it on the editor in memory, while saving and extracting write PDF bytes
 * to a job stream or, for a save without one, into the answer. Streams are taken out of the job at
 * the start of a handler, so they are released on return, failures included. A save of a document
 * with a PDF/A target is also read back and validated.
 */
#include "host/editor_handlers.hpp"

#include <fmt/format.h>

#include "compliance/pdfa_conversion.hpp"
#include "compliance/pdfa_validation.hpp"
#include "document/annotations.hpp"
#include "document/open_from_bytes.hpp"
#include "editor/document_editor.hpp"
#include "editor/full_rewrite_save.hpp"
#include "editor/image_edits.hpp"
#include "editor/page_edit.hpp"
#include "editor/redaction_marks.hpp"
#include "redaction/sanitize.hpp"
#include "editor/watermark.hpp"
#include "host/bridge_api.hpp"
#include "host/dispatch.hpp"
#include "host/font_optimizer.hpp"
#include "decoders/filter_chain.hpp"
#include "writer/output_sink.hpp"

namespace pdf_kiln::host {

namespace {

std::vector<uint8_t> error(std::string_view message) {
    return encode_error_response(message);
}
std::vector<uint8_t> error(const PdfError& e) {
    return encode_error_response(e.message());
}

std::vector<uint8_t> ok_answer() {
    ResponseWriter w;
    w.put_bool("ok", true);
    return std::move(w).finish();
}

// The pointer leads into the map's own entry, so it must not be used once that entry is erased. A
// request without a usable "handleId" looks up 0, which no handle has, and ends in the same null
// as an unknown id.
DocumentEditor* find_editor(HandlerContext& ctx) {
    auto it = ctx.state.editors.find(handle_id_arg(ctx));
    return it == ctx.state.editors.end() ? nullptr : &it->second;
}

// A signed 32-bit argument widened with its sign, so a negative page is a huge index.
uint64_t index_arg(const FieldReader& r, std::string_view key, int32_t fallback) {
    // For example, -1 becomes 18446744073709551615, which is beyond any page count and so cannot
    // be taken for a real page.
    return static_cast<uint64_t>(static_cast<int64_t>(r.get_i32(key).value_or(fallback)));
}

float number_arg(const FieldReader& r, std::string_view key, double fallback) {
    return static_cast<float>(r.get_number(key).value_or(fallback));
}

std::string text_arg(const FieldReader& r, std::string_view key) {
    // The copy gives the caller a string of its own. An absent key and an empty text look the same
    // afterwards, so this suits only arguments where that difference does not matter.
    return std::string(r.get_str(key).value_or(""));
}

// Compression and garbage collection are on unless the request turns them off. The encryption
// fields count only when "encryptMode" is 2.
SaveOptions save_options(const FieldReader& r) {
    SaveOptions o;
    o.compress = r.get_bool("compress").value_or(true);
    o.garbage_collect = r.get_bool("garbageCollect").value_or(true);
    // Comparing optionals makes an absent field simply unequal to 1, so an absent or any other
    // "saveMode" gives a save that is not incremental.
    o.incremental = r.get_i32("saveMode") == std::optional<int32_t>(1);
    // Absent: an encrypted source keeps its protection. 1 writes the document in the clear, 2
    // under the settings that follow.
    const std::optional<int32_t> mode = r.get_i32("encryptMode");
    o.drop_source_encryption = mode == std::optional<int32_t>(1);
    // Leaving here keeps o.encryption as SaveOptions builds it, and the algorithm, permissions and
    // passwords in the request are ignored.
    if (mode != std::optional<int32_t>(2)) return o;
    EncryptionSettings e;
    // An absent, zero or unlisted number falls through to AES-256, so an unknown choice gets the
    // strongest of the four and not an error.
    switch (r.get_i32("encryptAlgo").value_or(0)) {
    case 1: e.algorithm = Algorithm::RC4_40; break;
    case 2: e.algorithm = Algorithm::Rc4_128; break;
    case 3: e.algorithm = Algorithm::Aes128; break;
    default: e.algorithm = Algorithm::Aes256; break;
    }
    // The masks below are the permission bits of the PDF encryption dictionary. The default of
    // 65535 sets all sixteen bits and so grants everything; -1 gives the same after the mask. A
    // value of 20 is 4 + 16, which allows printing and copying and denies the rest.
    const uint32_t bits =
        static_cast<uint32_t>(r.get_i32("encryptPermissions").value_or(65535)) & 0xFFFFu;
    e.permissions.allow_print = bits & 4;
    e.permissions.allow_print_high_quality = bits & 2048;
    e.permissions.allow_modify = bits & 8;
    e.permissions.allow_copy = bits & 16;
    e.permissions.allow_annotate = bits & 32;
    e.permissions.allow_fill_forms = bits & 256;
    e.permissions.allow_accessibility = bits & 512;
    e.permissions.allow_assemble = bits & 1024;
    e.user_password = text_arg(r, "encryptUserPw");
    e.owner_password = text_arg(r, "encryptOwnerPw");
    o.encryption = std::move(e);
    return o;
}

// A host stream read whole, up to the decompression cap: an input beyond it fails with a
// message naming the limit before anything changes.
std::expected<Bytes, std::string> read_capped(ReadSeek& stream, std::string_view op) {
    // The limit is read once, so the whole stream is measured against the same number even though
    // it arrives in pieces of at most 64 KiB.
    const uint64_t cap = decoders::max_decompress_bytes();
    Bytes out;
    std::vector<uint8_t> scratch(size_t(64) << 10);
    for (;;) {
        auto n = stream.read(scratch);
        if (!n) return std::unexpected(fmt::format("{}: {}", op, n.error().message));
        // A read of zero bytes marks the end of the stream, so an empty stream yields empty bytes
        // and not an error.
        if (*n == 0) return out;
        // Tested before the piece is appended, so the buffer never holds more than the cap. With a
        // cap of 1 MiB, sixteen full pieces make exactly 1048576 bytes and pass; one byte more
        // fails.
        if (out.size() + *n > cap)
            return std::unexpected(fmt::format("{}: input is larger than the {} MiB limit", op,
                                               decoders::cap_in_mb(cap)));
        // A read may fill only part of the scratch buffer; what lies after the first *n bytes is
        // left over from earlier pieces and must not be copied.
        out.insert(out.end(), scratch.begin(), scratch.begin() + static_cast<ptrdiff_t>(*n));
    }
}

// The bytes of a save as they go on to the host, kept so that the saved file can be checked.
class KeepingSink final : public writer::OutputSink {
public:
    // Only a reference is held, so the inner sink must outlive this one.
    explicit KeepingSink(writer::OutputSink& inner) : inner_(inner) {}
    std::expected<void, IoError> write_all(ByteView bytes) override {
        auto written = inner_.write_all(bytes);
        // Bytes are kept only once the inner sink has accepted them, so the copy does not run
        // ahead of what was handed on.
        if (written) kept_.insert(kept_.end(), bytes.begin(), bytes.end());
        return written;
    }
    std::expected<uint64_t, IoError> position() override { return inner_.position(); }
    // Moves the copy out and leaves none behind, so it is to be called once, after the last write.
    Bytes take() { return std::move(kept_); }

private:
    writer::OutputSink& inner_;
    Bytes kept_;
};

// "compliant" and the messages of the errors that remain, each with its clause.
void put_pdfa_findings(ResponseWriter& w, std::string_view compliant_key,
                       std::string_view errors_key, const compliance::PdfAValidationReport& r) {
    // The two keys are parameters because the answers name them differently: "pdfaCompliant" and
    // "pdfaErrors" after a save, "compliant" and "remainingErrors" after a conversion. An error
    // without a clause goes out as its bare message.
    std::vector<std::string> errors;
    for (const compliance::PdfAIssue& e : r.errors)
        errors.push_back(e.clause ? fmt::format("{} (clause {})", e.message, *e.clause)
                                  : e.message);
    w.put_bool(compliant_key, r.compliant);
    w.put_str_list(errors_key, errors);
}

// After a PDF/A conversion, what the saved file still lacks at its level: the answer must not
// let a caller take a file that does not conform for one that does.
void put_saved_pdfa_findings(ResponseWriter& w, const DocumentEditor& editor, Bytes saved) {
    // Without a target nothing is added, so a caller finds the two PDF/A fields only in answers
    // for documents that have one.
    if (!editor.pdfa_target) return;
    const auto level = static_cast<compliance::PdfALevel>(*editor.pdfa_target);
    auto doc = open_document_from_bytes(std::move(saved));
    // A copy that cannot be opened and one that cannot be validated both end up as an error in the
    // same result, so the branch below handles them together.
    Result<compliance::PdfAValidationReport> report =
        doc ? compliance::validate_pdfa(**doc, level, {}) : fail(std::move(doc.error()));
    // The save itself has succeeded by now, so a failed check must not turn the answer into an
    // error response. It becomes a report whose single entry says why the file could not be
    // checked.
    if (!report) {
        compliance::PdfAValidationReport failed;
        failed.errors.push_back(compliance::PdfAIssue::make(
            0, fmt::format("The saved file could not be validated: {}", report.error().text())));
        report = std::move(failed);
    }
    put_pdfa_findings(w, "pdfaCompliant", "pdfaErrors",
                      compliance::lower_symbolic_font_errors(std::move(*report)));
}

} // namespace

std::vector<uint8_t> handle_editor_open(HandlerContext& ctx) {
    std::unique_ptr<ReadSeek> stream = take_reader(ctx);
    const std::optional<std::string_view> password = ctx.request.reader().get_str("password");
    auto doc = open_document_from_source(ctx.inline_input, std::move(stream), "editorOpen");
    // This error, like the one from authentication, is already an encoded response and is returned
    // as it is. The editor's own error below is a PdfError and still has to be encoded.
    if (!doc) return std::move(doc.error());
    if (auto auth = authenticate_for_open(**doc, password); !auth) return std::move(auth.error());
    auto editor = DocumentEditor::open(std::move(*doc));
    if (!editor) return error(editor.error());
    // The handle is drawn only after opening, authentication and editor creation have all
    // succeeded, so a failed open uses up no id and leaves no entry behind.
    const uint32_t id = ctx.state.take_handle();
    ctx.state.editors.insert_or_assign(id, std::move(*editor));
    ResponseWriter w;
    // The answer format carries a signed integer. The cast keeps all 32 bits, so an id above
    // 2147483647 goes out negative and still names the same entry when it comes back.
    w.put_i32("handleId", static_cast<int32_t>(id));
    return std::move(w).finish();
}

std::vector<uint8_t> handle_editor_save(HandlerContext& ctx) {
    // Taken before the editor is looked up, so the sink is closed with this call even when the
    // handle turns out to be unknown.
    std::unique_ptr<WriteSeek> sink = take_writer(ctx);
    DocumentEditor* editor = find_editor(ctx);
    if (!editor) return error("editor not found");
    const SaveOptions options = save_options(ctx.request.reader());
    ResponseWriter w;
    // The protection and the warnings are worked out from the source and the options before
    // anything is written, and are added to the answer only once the save has succeeded.
    const std::string_view protection = saved_encryption(*editor->source, options);
    const std::vector<std::string> warnings = save_warnings(*editor->source, options);
    if (sink) {
        writer::CountingWriter out(*sink);
        KeepingSink keeping(out);
        // Keeping a copy holds the whole saved file in memory, so the writes pass through the
        // keeping sink only when there is a PDF/A target to check. The casts give both branches
        // one common type, which the conditional needs.
        writer::OutputSink& target = editor->pdfa_target ? static_cast<writer::OutputSink&>(keeping)
                                                         : static_cast<writer::OutputSink&>(out);
        // A failed write returns before the flush and before "streamed" is set, but the host may
        // already have received part of the file.
        if (auto ok = write_full_to_writer(*editor, target, options); !ok) return error(ok.error());
        (void)sink->flush(); // a failure of this last hand-over does not change the answer
        w.put_bool("streamed", true);
        // With no target the keeping sink was bypassed; the empty copy taken here is then dropped
        // by the early return in the callee.
        put_saved_pdfa_findings(w, *editor, keeping.take());
    } else {
        // With no sink in the job, the finished file travels inside the answer under "data", and a
        // copy is made for the check only when there is a PDF/A target.
        auto bytes = save_to_bytes(*editor, options);
        if (!bytes) return error(bytes.error());
        w.put_bytes("data", *bytes);
        if (editor->pdfa_target) put_saved_pdfa_findings(w, *editor, *bytes);
    }
    w.put_str("encryption", protection);
    if (!warnings.empty()) w.put_str_list("warnings", warnings);
    return std::move(w).finish();
}

std::vector<uint8_t> handle_editor_extract_pages(HandlerContext& ctx) {
    std::unique_ptr<WriteSeek> sink = take_writer(ctx);
    DocumentEditor* editor = find_editor(ctx);
    if (!editor) return error("editor not found");
    std::vector<uint64_t> pages;
    if (const std::vector<int32_t>* list = ctx.request.reader().get_i32_list("pages"))
        for (const int32_t p : *list) pages.push_back(static_cast<uint64_t>(int64_t{p}));
    // An absent "pages" field and an empty list both end here.
    if (pages.empty()) return error(PdfError::invalid_pdf("pages list must not be empty"));
    // The page checks answer before the missing sink does.
    const uint64_t count = editor->page_count();
    // The whole list is checked before any output, so one bad index means nothing is written. Page
    // 3 of a three-page document fails, as indexes start at 0, and a negative page fails because
    // it was widened to a huge number.
    for (const uint64_t p : pages)
        if (p >= count)
            return error(PdfError::invalid_pdf(
                fmt::format("page index {} out of range (document has {} pages)", p, count)));
    if (!sink) return error(PdfError::invalid_pdf("editorExtractPages requires a sink"));
    writer::CountingWriter out(*sink);
    if (auto ok = editor->extract_pages(pages, out); !ok) return error(ok.error());
    (void)sink->flush();
    ResponseWriter w;
    w.put_bool("streamed", true);
    return std::move(w).finish();
}

std::vector<uint8_t> handle_editor_merge_from(HandlerContext& ctx) {
    // The second stream when the job brings two or more, else the only one.
    auto source = take_reader(ctx, ctx.readers.size() >= 2 ? 1 : 0);
    DocumentEditor* editor = find_editor(ctx);
    if (!editor) return error("editor not found");
    // The zero is only a starting value; both branches that go on replace it with the result of
    // the merge, and the third returns.
    Result<uint64_t> merged = 0;
    // A stream takes precedence over "otherBytes", which is looked at only when the job brought no
    // stream. The stream is read to its end before the editor is touched, so a failed read merges
    // nothing.
    if (source) {
        auto bytes = read_capped(*source, "editorMergeFrom");
        if (!bytes) return error(bytes.error());
        merged = editor->merge_from_bytes(*bytes);
    } else if (const auto other = ctx.request.reader().get_bytes("otherBytes")) {
        merged = editor->merge_from_bytes(*other);
    } else {
        return error("editorMergeFrom: no source");
    }
    if (!merged) return error(merged.error());
    ResponseWriter w;
    w.put_bool("merged", true);
    return std::move(w).finish();
}

std::vector<uint8_t> handle_editor_get_metadata(HandlerContext& ctx) {
    DocumentEditor* editor = find_editor(ctx);
    if (!editor) return error("editor not found");
    const auto metadata = editor->current_metadata();
    // Taking a pointer to member lets one fallback serve every text field: a document without
    // metadata and a single missing entry both give an empty string, so the keys are present in
    // each successful answer.
    auto field = [&](std::optional<std::string> DocumentMetadata::*member) {
        return metadata ? ((*metadata).*member).value_or("") : std::string();
    };
    const PdfVersion v = editor->source->version();
    ResponseWriter w;
    w.put_i32("pageCount", static_cast<int32_t>(static_cast<uint32_t>(editor->page_count())));
    w.put_str("version", fmt::format("{}.{}", v.major, v.minor));
    w.put_str("title", field(&DocumentMetadata::title));
    w.put_str("author", field(&DocumentMetadata::author));
    w.put_str("subject", field(&DocumentMetadata::subject));
    w.put_str("keywords", field(&DocumentMetadata::keywords));
    w.put_str("producer", field(&DocumentMetadata::producer));
    w.put_str("creationDate", field(&DocumentMetadata::creation_date));
    return std::move(w).finish();
}

std::vector<uint8_t> handle_editor_page_media_box(HandlerContext& ctx) {
    DocumentEditor* editor = find_editor(ctx);
    if (!editor) return error("editor not found");
    auto box = editor->page_media_box(index_arg(ctx.request.reader(), "page", 0));
    if (!box) return error(box.error());
    ResponseWriter w;
    w.put_f64("x", (*box)[0]);
    w.put_f64("y", (*box)[1]);
    w.put_f64("width", (*box)[2]);
    w.put_f64("height", (*box)[3]);
    return std::move(w).finish();
}

std::vector<uint8_t> handle_editor_redaction_count(HandlerContext& ctx) {
    DocumentEditor* editor = find_editor(ctx);
    if (!editor) return error("editor not found");
    auto count = editor->redaction_count(index_arg(ctx.request.reader(), "page", 0));
    if (!count) return error(count.error());
    ResponseWriter w;
    w.put_i32("count", static_cast<int32_t>(static_cast<uint32_t>(*count)));
    return std::move(w).finish();
}

std::vector<uint8_t> handle_editor_is_modified(HandlerContext& ctx) {
    DocumentEditor* editor = find_editor(ctx);
    if (!editor) return error("editor not found");
    ResponseWriter w;
    w.put_bool("modified", editor->is_modified());
    return std::move(w).finish();
}

std::vector<uint8_t> handle_editor_dispose(HandlerContext& ctx) {
    // Erasing an id that is not in the map does nothing, so disposing twice, or without a handle,
    // still answers "disposed". Any pointer to this editor is invalid afterwards.
    ctx.state.editors.erase(handle_id_arg(ctx));
    ResponseWriter w;
    w.put_bool("disposed", true);
    return std::move(w).finish();
}

// ---- editorMutate ----------------------------------------------------------------------------

namespace {

// The answer of an edit that has no result of its own.
std::vector<uint8_t> status_answer(const Status& status) {
    return status ? ok_answer() : error(status.error());
}

// The count keeps its low 32 bits in a signed field, so a value above 2147483647 would read as
// negative.
std::vector<uint8_t> count_answer(const Result<uint64_t>& count) {
    if (!count) return error(count.error());
    ResponseWriter w;
    w.put_i32("count", static_cast<int32_t>(static_cast<uint32_t>(*count)));
    return std::move(w).finish();
}

using Edit = std::vector<uint8_t> (*)(DocumentEditor&, const FieldReader&);

std::vector<uint8_t> edit_move_page(DocumentEditor& e, const FieldReader& r) {
    return status_answer(e.move_page(index_arg(r, "from", 0), index_arg(r, "to", 0)));
}
std::vector<uint8_t> edit_delete_page(DocumentEditor& e, const FieldReader& r) {
    return status_answer(e.delete_pages({index_arg(r, "page", 0)}));
}
std::vector<uint8_t> edit_select_pages(DocumentEditor& e, const FieldReader& r) {
    std::vector<uint64_t> pages;
    if (const std::vector<int32_t>* list = r.get_i32_list("pages"))
        for (const int32_t p : *list) pages.push_back(static_cast<uint64_t>(int64_t{p}));
    // An absent list is passed on as an empty one; unlike page extraction, nothing is refused
    // here, and the editor decides what an empty selection means.
    return status_answer(e.select_pages(pages));
}
std::vector<uint8_t> edit_rotate_page(DocumentEditor& e, const FieldReader& r) {
    return status_answer(e.rotate_pages(
        {RotationRequest{index_arg(r, "page", 0), r.get_i32("degrees").value_or(0)}}));
}
std::vector<uint8_t> edit_rotate_all(DocumentEditor& e, const FieldReader& r) {
    return status_answer(e.rotate_all_pages(r.get_i32("degrees").value_or(0)));
}
std::vector<uint8_t> edit_crop_margins(DocumentEditor& e, const FieldReader& r) {
    return status_answer(e.crop_margins(number_arg(r, "left", 0), number_arg(r, "right", 0),
                                        number_arg(r, "top", 0), number_arg(r, "bottom", 0)));
}
std::vector<uint8_t> edit_compress(DocumentEditor&, const FieldReader& r) {
    (void)r.get_i32("quality"); // read and not used: compression is chosen at save
    return ok_answer();
}

// Each pair of setter and key becomes a function of its own with the plain signature the table
// needs. The setters return nothing, so the answer is "ok" in every case, and an absent key hands
// the setter an empty string.
template <void (DocumentEditor::*Setter)(std::string), const char* Key>
std::vector<uint8_t> edit_metadata(DocumentEditor& e, const FieldReader& r) {
    (e.*Setter)(text_arg(r, Key));
    return ok_answer();
}

std::vector<uint8_t> edit_set_form_field_value(DocumentEditor& e, const FieldReader& r) {
    return status_answer(e.set_form_field_value(text_arg(r, "fieldName"), text_arg(r, "value")));
}

// The contents come from the job's stream when it has one, else from "data".
std::vector<uint8_t> edit_embed_file(DocumentEditor& e, const FieldReader& r, ReadSeek* stream) {
    std::string name(r.get_str("name").value_or("file"));
    Bytes data;
    // The stream wins over "data", and with neither an empty file is embedded. Reading finishes
    // before the editor is called, so a stream that fails or exceeds the cap attaches nothing.
    if (stream) {
        auto read = read_capped(*stream, "embedFile");
        if (!read) return error(read.error());
        data = std::move(*read);
    } else if (const auto bytes = r.get_bytes("data")) {
        data.assign(bytes->begin(), bytes->end());
    }
    e.embed_file(std::move(name), std::move(data));
    return ok_answer();
}

std::vector<uint8_t> edit_unembed_standard_fonts(DocumentEditor& e, const FieldReader&) {
    return count_answer(e.unembed_standard_fonts(&unembed_standard_fonts));
}

// ---- Stamps, watermarks and images ----

std::vector<uint8_t> edit_add_stamp(DocumentEditor& e, const FieldReader& r) {
    return status_answer(add_stamp(e, index_arg(r, "page", 0),
                                   static_cast<uint32_t>(r.get_i32("stampType").value_or(12)),
                                   number_arg(r, "x", 0), number_arg(r, "y", 0),
                                   number_arg(r, "width", 100), number_arg(r, "height", 50),
                                   number_arg(r, "opacity", 1.0)));
}

std::vector<uint8_t> edit_watermark(DocumentEditor& e, const FieldReader& r) {
    WatermarkRequest q;
    if (auto numbers = r.get_f64_list("posFields"))
        for (const double v : *numbers) q.numbers.push_back(static_cast<float>(v));
    // The page stays signed here, unlike in the other page edits, so an absent page reaches the
    // watermark code as -1 and not as a huge index.
    q.page = r.get_i32("page").value_or(-1);
    q.text = std::string(r.get_str("text").value_or("WATERMARK"));
    q.font_size = number_arg(r, "fontSize", 48);
    q.rotation = number_arg(r, "rotation", 45);
    q.opacity = number_arg(r, "opacity", 0.3);
    q.r = number_arg(r, "r", 0.5);
    q.g = number_arg(r, "g", 0.5);
    q.b = number_arg(r, "b", 0.5);
    q.layer = r.get_i32("layer").value_or(0);
    q.placement = static_cast<uint32_t>(r.get_i32("posType").value_or(0));
    return status_answer(apply_watermark_edit(e, q));
}

std::vector<uint8_t> edit_resize_image(DocumentEditor& e, const FieldReader& r) {
    return status_answer(resize_image(e, index_arg(r, "page", 0), text_arg(r, "imageName"),
                                      number_arg(r, "width", 100), number_arg(r, "height", 100)));
}

std::vector<uint8_t> edit_optimize_images(DocumentEditor& e, const FieldReader& r) {
    // Only the low eight bits count and nothing is clamped: 300 becomes 44 and -1 becomes 255.
    const auto quality = static_cast<uint8_t>(r.get_i32("quality").value_or(75) & 0xFF);
    // The cast wraps a negative size into a very large one; -1 becomes 4294967295.
    const auto min_size = static_cast<uint32_t>(r.get_i32("minSize").value_or(128));
    return count_answer(optimize_images(e, quality, min_size));
}

// The picture comes from the mutate stream when the job has one, read no further than the
// decompression cap: a picture cannot be larger than what the engine would decode anyway.
std::vector<uint8_t> edit_add_image_stamp(DocumentEditor& e, const FieldReader& r,
                                          ReadSeek* stream) {
    Bytes image;
    if (stream) {
        const uint64_t cap = decoders::max_decompress_bytes();
        Bytes piece(64 * 1024);
        for (;;) {
            auto n = stream->read(piece);
            if (!n) return error(PdfError::invalid_pdf(n.error().message));
            if (*n == 0) break;
            // As in read_capped, the test comes before the append, so the picture in memory stays
            // within the cap. The loop is separate because its failures go out as PdfError
            // messages with a wording of their own.
            if (image.size() + *n > cap)
                return error(PdfError::invalid_pdf(fmt::format(
                    "image larger than the {} MiB limit", decoders::cap_in_mb(cap))));
            image.insert(image.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(*n));
        }
    } else if (auto bytes = r.get_bytes("imageData")) {
        image.assign(bytes->begin(), bytes->end());
    }
    // With neither a stream nor "imageData" the image is empty at this point, and it is left to
    // add_image_stamp to judge it.
    return status_answer(add_image_stamp(e, index_arg(r, "page", 0), image, number_arg(r, "x", 0),
                                         number_arg(r, "y", 0), number_arg(r, "width", 100),
                                         number_arg(r, "height", 50),
                                         number_arg(r, "opacity", 1.0)));
}

// Converts the document toward PDF/A at "level" (1, 2 or 3; PDF/A-2b otherwise). The answer
// says whether the result conforms and lists the errors that remain.
std::vector<uint8_t> edit_convert_to_pdfa(DocumentEditor& e, const FieldReader& r) {
    const auto config = compliance::edit_conversion_config(r.get_i32("level"));
    auto result = compliance::run_pdfa_conversion(config, e);
    if (!result) return error(result.error());
    ResponseWriter w;
    // "ok" says only that the conversion ran to its end. Whether the document conforms is in
    // "compliant", so a caller has to read both.
    w.put_bool("ok", true);
    put_pdfa_findings(w, "compliant", "remainingErrors", result->validation);
    return std::move(w).finish();
}

// The flattening edits only record the pages; the save does the work.
std::vector<uint8_t> edit_flatten_forms(DocumentEditor& e, const FieldReader&) {
    // Pages are recorded by their key and not by their position. The fields are written directly
    // here, so the modified flag has to be set by hand as well.
    for (uint64_t i = 0; i < e.page_count(); ++i) e.flattened_pages.insert(e.page_key(i));
    e.forms_flattened = true;
    e.modified = true;
    return ok_answer();
}

std::vector<uint8_t> edit_flatten_all_annotations(DocumentEditor& e, const FieldReader&) {
    // Same recording as for forms, but in a set of its own and with no document-wide flag beside
    // it.
    for (uint64_t i = 0; i < e.page_count(); ++i) e.annotation_flatten_pages.insert(e.page_key(i));
    e.modified = true;
    return ok_answer();
}

// Both take their numbers as corner points: "width" and "height" are the opposite corner.
std::vector<uint8_t> edit_add_redaction(DocumentEditor& e, const FieldReader& r) {
    // With x 50 and "width" 100 the area runs from 50 to 100 and is 50 wide, not 100.
    auto ok = e.add_redaction(index_arg(r, "page", 0), number_arg(r, "x", 0), number_arg(r, "y", 0),
                              number_arg(r, "width", 100), number_arg(r, "height", 50));
    return ok ? ok_answer() : error(ok.error());
}

std::vector<uint8_t> edit_erase_regions(DocumentEditor& e, const FieldReader& r) {
    std::vector<std::array<float, 4>> rects;
    // Four numbers make one rectangle, and an incomplete group at the end is dropped: ten numbers
    // give two rectangles and the last two are ignored. An absent list passes on no rectangles.
    if (auto numbers = r.get_f64_list("regions"))
        for (size_t i = 0; i + 4 <= numbers->size(); i += 4)
            rects.push_back({static_cast<float>((*numbers)[i]), static_cast<float>((*numbers)[i + 1]),
                             static_cast<float>((*numbers)[i + 2]),
                             static_cast<float>((*numbers)[i + 3])});
    auto ok = e.erase_regions(index_arg(r, "page", 0), rects);
    return ok ? ok_answer() : error(ok.error());
}

std::vector<uint8_t> edit_scrub_metadata(DocumentEditor& e, const FieldReader&) {
    // The default scrub options are used whatever the request holds, and the report serves only to
    // tell success from failure; its contents do not reach the host.
    auto report = sanitize_document(e, ScrubOptions{});
    return report ? ok_answer() : error(report.error());
}

std::vector<uint8_t> edit_apply_redactions(DocumentEditor& e, const FieldReader&) {
    auto report = e.apply_redactions(ScrubOptions{});
    return report ? ok_answer() : error(report.error());
}

// These are named arrays because a string literal cannot be a template argument; edit_metadata
// needs an object with a fixed address for its key.
constexpr char kTitle[] = "title";
constexpr char kAuthor[] = "author";
constexpr char kSubject[] = "subject";
constexpr char kKeywords[] = "keywords";
constexpr char kProducer[] = "producer";
constexpr char kCreationDate[] = "creationDate";

// An entry's function gets only the editor and the request fields, so an edit that needs the job's
// stream cannot be run from the table.
struct EditEntry {
    std::string_view name;
    Edit run;
};

// The edits that read no stream, by name length and then by name; embedFile and addImageStamp,
// which may read the job's stream, are dispatched before this table.
constexpr EditEntry kEdits[] = {
    {"movePage", edit_move_page},
    {"compress", edit_compress},
    {"addStamp", edit_add_stamp},
    {"setTitle", edit_metadata<&DocumentEditor::set_title, kTitle>},
    {"rotateAll", edit_rotate_all},
    {"watermark", edit_watermark},
    {"setAuthor", edit_metadata<&DocumentEditor::set_author, kAuthor>},
    {"deletePage", edit_delete_page},
    {"rotatePage", edit_rotate_page},
    {"setSubject", edit_metadata<&DocumentEditor::set_subject, kSubject>},
    {"selectPages", edit_select_pages},
    {"setKeywords", edit_metadata<&DocumentEditor::set_keywords, kKeywords>},
    {"setProducer", edit_metadata<&DocumentEditor::set_producer, kProducer>},
    {"cropMargins", edit_crop_margins},
    {"resizeImage", edit_resize_image},
    {"flattenForms", edit_flatten_forms},
    {"eraseRegions", edit_erase_regions},
    {"addRedaction", edit_add_redaction},
    {"convertToPdfA", edit_convert_to_pdfa},
    {"scrubMetadata", edit_scrub_metadata},
    {"optimizeImages", edit_optimize_images},
    {"setCreationDate", edit_metadata<&DocumentEditor::set_creation_date, kCreationDate>},
    {"setFormFieldValue", edit_set_form_field_value},
    {"unembedStandardFonts", edit_unembed_standard_fonts},
    {"flattenAllAnnotations", edit_flatten_all_annotations},
    {"applyRedactionsDestructive", edit_apply_redactions},
};

} // namespace

std::vector<uint8_t> handle_editor_mutate(HandlerContext& ctx) {
    // The mutate stream: only the edits that embed bytes read it; it is released on every path.
    auto stream = take_reader(ctx, ctx.readers.size() >= 2 ? 1 : 0);
    const FieldReader r = ctx.request.reader();
    const std::optional<std::string_view> op = r.get_str("editOp");
    if (!op) return error("missing editOp");
    DocumentEditor* editor = find_editor(ctx);
    if (!editor) return error("editor not found");
    // Edits of pages reach merged pages as they reach the document's own once the merged pages
    // are part of the source; the document information and attachments need no pages.
    const bool information = op->starts_with("set") && *op != "setFormFieldValue";
    // Setting the title, for example, skips this step, while "setFormFieldValue" shares the prefix
    // but works on pages and so is excluded from the shortcut. A new edit gets its merged pages
    // absorbed unless it is exempted here or its name starts with "set", so a new "set" edit that
    // touches pages has to be excluded as well.
    if (!editor->merged_pages.empty() && !information && *op != "embedFile" && *op != "compress")
        if (auto ok = editor->absorb_merged_pages(); !ok) return error(ok.error());
    // The edits that read the stream.
    if (*op == "embedFile") return edit_embed_file(*editor, r, stream.get());
    // Both stream edits must be matched before the search below, as the table has no entry for
    // them and they would end as unknown.
    if (*op == "addImageStamp") return edit_add_image_stamp(*editor, r, stream.get());
    for (const EditEntry& e : kEdits) {
        // Names of equal length are common, such as "movePage", "compress" and "addStamp" with
        // eight letters each, so the length only filters and the text decides. No name occurs
        // twice, so the order of the table does not affect which edit runs.
        if (e.name.size() != op->size() || e.name != *op) continue;
        return e.run(*editor, r);
    }
    return error(PdfError::invalid_pdf(fmt::format("unknown editOp: {}", *op)));
}

} // namespace pdf_kiln::host
