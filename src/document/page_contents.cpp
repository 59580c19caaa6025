// The decoded content of a page, shared by every consumer of page content through a small
// per-document cache.
#include "document/document.hpp"
#include "log.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::document";

// A /Contents element: a reference is loaded and decoded under its own number (so encrypted
// streams are decrypted); a direct stream is decoded as it stands.
Result<Bytes> decode_part(const PdfDocument& doc, const Object& part) {
    if (auto r = part.as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return fail(loaded.error());
        return doc.decode_stream(*loaded, r->id, r->gen);
    }
    return part.decode_stream_data({}, 0, 0);
}

Bytes join_parts(const PdfDocument& doc, const Array& parts, uint64_t index) {
    Bytes out;
    for (const Object& part : parts) {
        if (part.is_null()) continue;
        auto bytes = decode_part(doc, part);
        if (!bytes) {
            log::warn(kTarget, "Failed to decode content stream element on page {}: {}, skipping",
                      index, bytes.error());
            continue;
        }
        out.insert(out.end(), bytes->begin(), bytes->end());
        out.push_back('\n');
    }
    return out;
}

} // namespace

Result<Bytes> PdfDocument::decode_page_contents(uint64_t index) const {
    if (auto hit = page_content_cache.lock()->get(index)) return Bytes(**hit);
    if (auto ok = ensure_encryption(); !ok) return fail(ok.error());
    auto page = get_page(index);
    if (!page) return fail(page.error());
    const Dictionary* dict = page->as_dict();
    if (!dict) return fail(PdfError::parse_error(0, "Page is not a dictionary"));
    const Object* contents = dict->get("Contents");
    if (dict->empty() || !contents || contents->is_null()) {
        log::debug(kTarget, "Page {} has no /Contents (blank page)", index);
        return Bytes{};
    }

    Bytes result;
    if (const Array* parts = contents->as_array()) {
        result = join_parts(*this, *parts, index);
    } else if (auto r = contents->as_reference()) {
        auto loaded = load_object(*r);
        if (!loaded) return fail(loaded.error());
        if (const Array* parts = loaded->as_array()) {
            result = join_parts(*this, *parts, index);
        } else {
            auto bytes = decode_stream(*loaded, r->id, r->gen);
            if (!bytes) return fail(bytes.error());
            result = std::move(*bytes);
        }
    } else {
        auto bytes = contents->decode_stream_data({}, 0, 0);
        if (!bytes) return fail(bytes.error());
        result = std::move(*bytes);
    }
    if (log::enabled(log::Level::Debug))
        log::debug(kTarget, "Retrieved {} bytes of content data for page {}: {}", result.size(),
                   index, util::utf8_lossy(result));
    page_content_cache.lock()->insert(index, make_shared_bytes(result));
    return result;
}

} // namespace pdf_kiln
