// The decoded content of a page, shared by every consumer of page content through a small
// per-document cache.
#include <cstring>
#include <unordered_map>

#include "decoders/filter_chain.hpp"
#include "document/document.hpp"
#include "log.hpp"
#include "util/int_hash.hpp"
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

// The parts of an array joined, one newline after each. A stream named more than once is
// decoded once and its bytes repeated; the joined content is held to the decompression cap, so a
// small file naming one large stream many times cannot make a page of gigabytes.
Bytes join_parts(const PdfDocument& doc, const Array& parts, uint64_t index) {
    const uint64_t cap = decoders::max_decompress_bytes();
    struct Span {
        size_t offset = 0;
        size_t length = 0;
        bool failed = false;
    };
    std::unordered_map<ObjectRef, Span, util::RefHash> seen;
    Bytes out;
    auto over_cap = [&](size_t length) {
        if (uint64_t(out.size()) + length + 1 <= cap) return false;
        log::warn(kTarget,
                  "Content streams of page {} pass the decompression cap of {} MiB; the rest of "
                  "the page's content is left out",
                  index, decoders::cap_in_mb(cap));
        return true;
    };
    for (const Object& part : parts) {
        if (part.is_null()) continue;
        const auto ref = part.as_reference();
        if (ref)
            if (auto it = seen.find(*ref); it != seen.end()) {
                if (it->second.failed) continue;
                if (over_cap(it->second.length)) break;
                const size_t at = out.size();
                out.resize(at + it->second.length);
                std::memcpy(out.data() + at, out.data() + it->second.offset, it->second.length);
                out.push_back('\n');
                continue;
            }
        auto bytes = decode_part(doc, part);
        if (!bytes) {
            log::warn(kTarget, "Failed to decode content stream element on page {}: {}, skipping",
                      index, bytes.error());
            if (ref) seen.emplace(*ref, Span{0, 0, true});
            continue;
        }
        if (over_cap(bytes->size())) break;
        if (ref) seen.emplace(*ref, Span{out.size(), bytes->size(), false});
        out.insert(out.end(), bytes->begin(), bytes->end());
        out.push_back('\n');
    }
    return out;
}

} // namespace

Result<Bytes> PdfDocument::decode_page_contents(uint64_t index) const {
    auto shared = shared_page_contents(index);
    if (!shared) return fail(std::move(shared.error()));
    return Bytes(**shared);
}

Result<SharedBytes> PdfDocument::shared_page_contents(uint64_t index) const {
    if (auto hit = page_content_cache.lock()->get(index)) return *hit;
    if (auto ok = ensure_encryption(); !ok) return fail(ok.error());
    auto page = get_page(index);
    if (!page) return fail(page.error());
    const Dictionary* dict = page->as_dict();
    if (!dict) return fail(PdfError::parse_error(0, "Page is not a dictionary"));
    const Object* contents = dict->get("Contents");
    if (dict->empty() || !contents || contents->is_null()) {
        log::debug(kTarget, "Page {} has no /Contents (blank page)", index);
        return make_shared_bytes({});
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
    const size_t size = result.size();
    // The cache keeps up to 64 pages: a decoder's spare room would be kept with each.
    result.shrink_to_fit();
    SharedBytes shared = make_shared_bytes(std::move(result));
    if (size <= kPageContentCacheBytes) page_content_cache.lock()->insert(index, shared, size);
    return shared;
}

} // namespace pdf_kiln
