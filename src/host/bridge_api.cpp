/*
 * Opens PDF documents for the host and describes them in the answer. handle_open runs the steps in
 * a fixed order: pick the byte source, open, authenticate, describe, and then take a handle and
 * store the document in the state's `documents` map, from which handle_doc_dispose removes it. The
 * opening and password steps fail with ready-encoded answers that a handler can return unchanged.
 * The two readers of the /Encrypt dictionary accept null, which is what a document without one
 * passes them.
 */
#include "host/bridge_api.hpp"

#include <fmt/format.h>

#include "document/info_string.hpp"
#include "editor/save_trailer.hpp"
#include "encryption/handler.hpp"
#include "host/dispatch.hpp"
#include "host/native/shared_buffer.hpp"
#include "log.hpp"
#include "source.hpp"

namespace pdf_kiln::host {

std::expected<std::vector<uint8_t>, IoError> read_stream_to_end(ReadSeek& stream) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> scratch(native::kReadWindow);
    for (;;) {
        // Reads may come up short, so just the first *n bytes of the window count; a read of 0
        // bytes marks the end. On a failed read the bytes gathered so far are dropped.
        auto n = stream.read(scratch);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return out;
        out.insert(out.end(), scratch.begin(), scratch.begin() + static_cast<ptrdiff_t>(*n));
    }
}

// Code 0 also stands for combinations not recognised here: /V 2 with /Length 128 gives 2, but /V 2
// with /Length 40 or no /Length gives 0. /V 4 needs /R 4, and /V 5 needs /R 5 or 6.
uint8_t encryption_algorithm_code(const Dictionary* encrypt) {
    if (!encrypt || encrypt->empty()) return 0;
    const std::optional<int64_t> v = encrypt->get_integer("V");
    if (!v) return 0;
    const int64_t r = encrypt->get_integer("R").value_or(0);
    const bool length_128 = encrypt->get_integer("Length") == 128;
    switch (*v) {
    case 1: return 1;
    case 2: return length_128 ? 2 : 0;
    case 4: return r == 4 ? 3 : 0;
    case 5: return r == 5 || r == 6 ? 4 : 0;
    default: return 0;
    }
}

// /P may be negative; going through uint64_t keeps its two's complement bits, so -44 gives 0xD4,
// which is 212.
uint8_t permission_bits_of(const Dictionary* encrypt) {
    if (!encrypt || encrypt->empty()) return 255;
    const std::optional<int64_t> p = encrypt->get_integer("P");
    if (!p) return 255;
    return static_cast<uint8_t>(static_cast<uint64_t>(*p) & 0xFF);
}

std::vector<uint8_t> encode_open_answer(uint32_t handle_id, const OpenDocumentInfo& info) {
    ResponseWriter w;
    // The unsigned handle crosses as a signed 32-bit value and handle_id_arg casts it back, so
    // 0x80000001 goes out negative and returns as the same id.
    w.put_i32("handleId", static_cast<int32_t>(handle_id));
    w.put_i32("pageCount", static_cast<int32_t>(static_cast<uint32_t>(info.page_count)));
    w.put_str("version", fmt::format("{}.{}", info.version_major, info.version_minor));
    w.put_bool("isEncrypted", info.is_encrypted);
    w.put_bool("requiresPassword", info.requires_password);
    w.put_bool("isTagged", info.is_tagged);
    w.put_i32("encryptionAlgorithm", info.encryption_algorithm);
    w.put_i32("permissionBits", info.permission_bits);
    w.put_str("title", info.title);
    w.put_str("author", info.author);
    w.put_str("subject", info.subject);
    w.put_str("keywords", info.keywords);
    w.put_str("producer", info.producer);
    w.put_str("creator", info.creator);
    w.put_str("creationDate", info.creation_date);
    w.put_map_list("pages", info.pages.size(), [&](size_t i, ResponseWriter& p) {
        p.put_i32("index", static_cast<int32_t>(i));
        p.put_f64("width", info.pages[i].width);
        p.put_f64("height", info.pages[i].height);
        p.put_i32("rotation", info.pages[i].rotation);
    });
    return std::move(w).finish();
}

std::expected<std::unique_ptr<PdfDocument>, FailureAnswer>
open_document_from_source(std::optional<ByteSpan> inline_input, std::unique_ptr<ReadSeek> stream,
                          std::string_view op) {
    // Past this check inline_input holds a value whenever stream is null, which the dereference
    // below relies on. With both present the stream wins. Inline bytes are copied, so the document
    // does not depend on the job's buffer.
    if (!stream && !inline_input)
        return std::unexpected(encode_error_response(fmt::format("no source for {}", op)));
    // The source reads the stream through its own 8 KiB buffer and stays with the document.
    PdfSource source = stream
                           ? PdfSource::host_stream(std::move(stream))
                           : PdfSource::memory(Bytes(inline_input->begin(), inline_input->end()));
    auto doc = PdfDocument::open(std::move(source));
    if (!doc) return std::unexpected(encode_error_response(doc.error().message()));
    return std::move(*doc);
}

std::expected<void, FailureAnswer> authenticate_for_open(const PdfDocument& doc,
                                                         std::optional<std::string_view> password) {
    auto ok = doc.authenticate(as_bytes(password.value_or(std::string_view())));
    if (!ok) return std::unexpected(encode_error_response(ok.error().message()));
    // The second try below is skipped when both encodings give the same bytes: "abc" is not
    // retried, while "é" is two bytes in UTF-8 and one in PDFDocEncoding.
    if (*ok) return {};
    // Revisions 2 to 4 take passwords in PDFDocEncoding, while the user typed UTF-8: the same
    // characters in that encoding are tried before the password is refused.
    if (password)
        if (auto doc_encoded = encode_password(*password, encryption::Algorithm::Rc4_128);
            doc_encoded && *doc_encoded != Bytes(password->begin(), password->end()))
            if (auto retried = doc.authenticate(*doc_encoded); retried && *retried) return {};
    if (password) return std::unexpected(encode_error_response("wrong password"));
    return std::unexpected(
        encode_error_response("password required: document is encrypted with a user password"));
}

Result<OpenDocumentInfo> describe_document(const PdfDocument& doc) {
    OpenDocumentInfo info;
    auto count = doc.page_count();
    if (!count) return fail(count.error());
    info.page_count = *count;
    info.version_major = doc.version().major;
    info.version_minor = doc.version().minor;

    info.is_encrypted = doc.is_encrypted();
    if (info.is_encrypted) {
        // ensure_encryption comes before the handler is looked at. If it fails, the document is
        // reported as needing a password and the description goes on; otherwise one is needed when
        // a handler exists but holds no key.
        if (!doc.ensure_encryption()) {
            info.requires_password = true;
        } else {
            auto handler = doc.security_handler.lock();
            info.requires_password = *handler && !(*handler)->key.has_value();
        }
    }

    // Tagged means a structure tree that parses; a failed parse counts as untagged.
    info.is_tagged = doc.structure_tree() != nullptr;

    // Keeps the resolved object alive while encrypt_dict points into it. Without an /Encrypt entry
    // that pointer is null and the two calls below give 0 and 255.
    std::optional<Object> encrypt;
    if (const Dictionary* trailer = doc.trailer().as_dict(); trailer && !trailer->empty())
        if (const Object* e = trailer->get("Encrypt")) encrypt = doc.resolve_or_keep(*e);
    const Dictionary* encrypt_dict = encrypt ? encrypt->as_dict() : nullptr;
    info.encryption_algorithm = encryption_algorithm_code(encrypt_dict);
    info.permission_bits = permission_bits_of(encrypt_dict);

    // The up-front reservation stops at 65536 entries, so a huge page count does not claim memory
    // at once; the vector grows as further pages are added.
    info.pages.reserve(static_cast<size_t>(std::min<uint64_t>(info.page_count, 1 << 16)));
    // One walk of the tree gives every page's geometry; pages it cannot reach (a tree that
    // disagrees with its /Count) are looked up one by one.
    std::vector<std::optional<PageGeometry>> walked;
    walked.reserve(info.pages.capacity());
    static constexpr std::string_view kGeometryKeys[] = {"MediaBox", "Rotate"};
    auto walk = doc.walk_pages(kGeometryKeys, [&](uint64_t index, const Dictionary& page,
                                                  const InheritedAttributes& inherited) {
        // walked must not outgrow page_count, and indexes may leave gaps: index 4 arriving first
        // makes five slots, with 0 to 3 empty and left to the lookup below.
        if (index >= info.page_count) return;
        if (walked.size() <= index) walked.resize(static_cast<size_t>(index) + 1);
        PageGeometry g;
        if (auto box = doc.media_box_of(page, inherited)) {
            // Computed in single precision, as the box is stored, and not made absolute.
            g.width = (*box)[2] - (*box)[0];
            g.height = (*box)[3] - (*box)[1];
        }
        g.rotation = doc.rotation_of(page, inherited);
        walked[static_cast<size_t>(index)] = g;
    });
    if (!walk)
        log::debug("pdf_kiln::host", "Page walk failed ({}); pages looked up one by one",
                   walk.error());
    // Pushes exactly one entry per index, in order, because encode_open_answer reports the
    // position in the vector as the page's index.
    for (uint64_t i = 0; i < info.page_count; ++i) {
        if (i < walked.size() && walked[static_cast<size_t>(i)]) {
            info.pages.push_back(*walked[static_cast<size_t>(i)]);
            continue;
        }
        PageGeometry page;
        if (auto box = doc.page_media_box(i)) {
            const float width = (*box)[2] - (*box)[0];
            const float height = (*box)[3] - (*box)[1];
            page.width = width;
            page.height = height;
        }
        page.rotation = doc.page_rotation(i).value_or(0);
        info.pages.push_back(page);
    }

    info.title = info_string(doc, "Title").value_or("");
    info.author = info_string(doc, "Author").value_or("");
    info.subject = info_string(doc, "Subject").value_or("");
    info.keywords = info_string(doc, "Keywords").value_or("");
    info.producer = info_string(doc, "Producer").value_or("");
    info.creator = info_string(doc, "Creator").value_or("");
    info.creation_date = info_string(doc, "CreationDate").value_or("");
    return info;
}

std::vector<uint8_t> handle_open(HandlerContext& ctx) {
    std::unique_ptr<ReadSeek> stream = take_reader(ctx); // the others are not read
    const std::optional<std::string_view> password = ctx.request.reader().get_str("password");
    auto doc = open_document_from_source(ctx.inline_input, std::move(stream), "open");
    if (!doc) return std::move(doc.error());
    if (auto auth = authenticate_for_open(**doc, password); !auth) return std::move(auth.error());
    auto info = describe_document(**doc);
    if (!info) return encode_error_response(info.error().message());
    // The handle is taken after the last step that can fail, so a refused document uses up no id
    // and leaves nothing in the map.
    const uint32_t id = ctx.state.take_handle();
    ctx.state.documents.insert_or_assign(id, std::move(*doc));
    return encode_open_answer(id, *info);
}

std::vector<uint8_t> handle_doc_dispose(HandlerContext& ctx) {
    // Erasing an unknown id does nothing, so disposing twice still answers success.
    ctx.state.documents.erase(handle_id_arg(ctx));
    ResponseWriter w;
    w.put_bool("disposed", true);
    return std::move(w).finish();
}

} // namespace pdf_kiln::host
