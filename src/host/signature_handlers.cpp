/*
 * Turns signature and fallback-font requests into encoded response bytes. The two signature
 * handlers look up an open document by the handle id in the request, while the font handler needs
 * no document and gathers font bytes instead. Unknown documents, and failures in listing, reading
 * or registering, come back as encoded error responses.
 */
#include "host/signature_handlers.hpp"

#include <fmt/format.h>

#include "fonts/fallback_fonts.hpp"
#include "host/bridge_api.hpp"
#include "host/dispatch.hpp"
#include "signatures/listing.hpp"
#include "signatures/verification.hpp"

namespace pdf_kiln::host {

namespace {

// The pointer is borrowed from the entry in the state's map, so it must not outlive that entry;
// null means the id has none.
const PdfDocument* find_document(const HandlerContext& ctx) {
    const auto it = ctx.state.documents.find(handle_id_arg(ctx));
    return it == ctx.state.documents.end() ? nullptr : it->second.get();
}

} // namespace

std::vector<uint8_t> handle_get_signatures(HandlerContext& ctx) {
    const PdfDocument* doc = find_document(ctx);
    if (!doc) return encode_error_response("document not found");
    auto list = signatures::summarize_signatures(*doc);
    if (!list) return encode_error_response(list.error().message());
    ResponseWriter w;
    w.put_map_list("signatures", list->size(), [&](size_t i, ResponseWriter& m) {
        m.put_str("signerName", (*list)[i].signer);
        m.put_str("reason", (*list)[i].reason);
        m.put_str("location", (*list)[i].location);
    });
    return std::move(w).finish();
}

std::vector<uint8_t> handle_verify_signatures(HandlerContext& ctx) {
    const PdfDocument* doc = find_document(ctx);
    if (!doc) return encode_error_response("document not found");
    ResponseWriter w;
    w.put_bool("valid", signatures::verify_signatures(*doc));
    return std::move(w).finish();
}

std::vector<uint8_t> handle_register_fallback_font(HandlerContext& ctx) {
    // Taken before the source is chosen, so the reader is owned here and destroyed on return even
    // when inline bytes win over it.
    std::unique_ptr<ReadSeek> source = take_reader(ctx);
    const std::string_view kind = ctx.request.reader().get_str("kind").value_or("");
    Bytes bytes;
    if (ctx.inline_input) {
        bytes.assign(ctx.inline_input->begin(), ctx.inline_input->end());
    } else if (source) {
        auto read = read_stream_to_end(*source);
        if (!read)
            return encode_error_response(
                fmt::format("reading fallback font source: {}", read.error().message));
        bytes = std::move(*read);
    } else {
        return encode_error_response("no source for registerFallbackFont");
    }
    if (auto s = fonts::register_fallback_font(kind, std::move(bytes)); !s)
        return encode_error_response(s.error().message());
    // Success carries no fields; an answer that is not an error is the whole message.
    return ResponseWriter().finish();
}

} // namespace pdf_kiln::host
