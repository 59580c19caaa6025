#include "host/bridge_api.hpp"

#include <fmt/format.h>

#include "host/dispatch.hpp"
#include "host/native/shared_buffer.hpp"

namespace pdf_kiln::host {

std::expected<std::vector<uint8_t>, IoError> read_stream_to_end(ReadSeek& stream) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> scratch(native::kReadWindow);
    for (;;) {
        auto n = stream.read(scratch);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return out;
        out.insert(out.end(), scratch.begin(), scratch.begin() + static_cast<ptrdiff_t>(*n));
    }
}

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

uint8_t permission_bits_of(const Dictionary* encrypt) {
    if (!encrypt || encrypt->empty()) return 255;
    const std::optional<int64_t> p = encrypt->get_integer("P");
    if (!p) return 255;
    return static_cast<uint8_t>(static_cast<uint64_t>(*p) & 0xFF);
}

std::vector<uint8_t> encode_open_answer(uint32_t handle_id, const OpenDocumentInfo& info) {
    ResponseWriter w;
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
    std::vector<std::vector<uint8_t>> pages;
    pages.reserve(info.pages.size());
    for (size_t i = 0; i < info.pages.size(); ++i) {
        ResponseWriter p;
        p.put_i32("index", static_cast<int32_t>(i));
        p.put_f64("width", info.pages[i].width);
        p.put_f64("height", info.pages[i].height);
        p.put_i32("rotation", info.pages[i].rotation);
        pages.push_back(std::move(p).into_map_element());
    }
    w.put_map_list("pages", pages);
    return std::move(w).finish();
}

std::vector<uint8_t> handle_open(HandlerContext& ctx) {
    std::unique_ptr<ReadSeek> source = take_reader(ctx);
    if (!source && !ctx.inline_input) return encode_error_response("no source for open");
    return not_available("open");
}

std::vector<uint8_t> handle_doc_dispose(HandlerContext& ctx) {
    ctx.state.documents.erase(handle_id_arg(ctx));
    ResponseWriter w;
    w.put_bool("disposed", true);
    return std::move(w).finish();
}

} // namespace pdf_kiln::host
