// The document-handle operations `open` and `docDispose`, the opening steps they share with
// the other openers, and reading a whole host stream into memory.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "document/document.hpp"
#include "host/native/lane.hpp"
#include "object.hpp"
#include "read_seek.hpp"

namespace pdf_kiln::host {

// Every byte of a stream, read in 64 KiB pieces; the first failing read fails the whole call.
std::expected<std::vector<uint8_t>, IoError> read_stream_to_end(ReadSeek& stream);

struct PageGeometry {
    double width = 612;
    double height = 792;
    int32_t rotation = 0; // degrees, 0 to 359
};

// The description of an opened document that `open` answers with.
struct OpenDocumentInfo {
    std::vector<PageGeometry> pages;
    std::string title, author, subject, keywords, producer, creator, creation_date;
    uint64_t page_count = 0;
    bool is_encrypted = false;
    bool requires_password = false;
    bool is_tagged = false;
    uint8_t version_major = 1;
    uint8_t version_minor = 4;
    uint8_t encryption_algorithm = 0; // 0 none, 1 RC4-40, 2 RC4-128, 3 AES-128, 4 AES-256
    uint8_t permission_bits = 255;
};

// The algorithm code of an /Encrypt dictionary (none: 0).
uint8_t encryption_algorithm_code(const Dictionary* encrypt);
// The low eight bits of /P; 255 without a dictionary or an integer /P.
uint8_t permission_bits_of(const Dictionary* encrypt);

// A failure answer, ready to be returned by a handler.
using FailureAnswer = std::vector<uint8_t>;

// Opens the document of an operation: from the job's stream (which the document keeps as its
// byte source), else from the job's inline bytes, else "no source for {op}".
std::expected<std::unique_ptr<PdfDocument>, FailureAnswer>
open_document_from_source(std::optional<ByteSpan> inline_input, std::unique_ptr<ReadSeek> stream,
                          std::string_view op);
// Applies the request's password (none: the empty one); the failure answers "wrong password"
// and "password required: document is encrypted with a user password".
std::expected<void, FailureAnswer> authenticate_for_open(const PdfDocument& doc,
                                                         std::optional<std::string_view> password);
// Describes an opened document; only a failing page count fails it.
Result<OpenDocumentInfo> describe_document(const PdfDocument& doc);

// The success answer of `open` for a document stored under `handle_id`.
std::vector<uint8_t> encode_open_answer(uint32_t handle_id, const OpenDocumentInfo& info);

std::vector<uint8_t> handle_open(HandlerContext& ctx);
std::vector<uint8_t> handle_doc_dispose(HandlerContext& ctx);

} // namespace pdf_kiln::host
