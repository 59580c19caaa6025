// The decoded content of a page, shared by every consumer of page content through a small
// per-document cache.
#include <optional>
#include <unordered_map>
#include <vector>

#include "decoders/filter_chain.hpp"
#include "document/document.hpp"
#include "document/load_scope.hpp"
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
// small file naming one large stream many times cannot make a page of gigabytes. The parts are
// decoded first and the page put together once, at its final size: appending part by part moved
// the bytes each time the buffer grew, and once more to trim it for the cache.
Bytes join_parts(const PdfDocument& doc, const Array& parts, uint64_t index) {
    const uint64_t cap = decoders::max_decompress_bytes();
    std::vector<Bytes> decoded;
    std::vector<size_t> joined; // the decoded part each piece of the page repeats, in order
    // A reference's decoded part, or nothing when it failed to decode.
    std::unordered_map<ObjectRef, std::optional<size_t>, util::RefHash> seen;
    uint64_t total = 0;
    auto over_cap = [&](size_t length) {
        if (total + length + 1 <= cap) return false;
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
                if (!it->second) continue;
                const size_t length = decoded[*it->second].size();
                if (over_cap(length)) break;
                joined.push_back(*it->second);
                total += length + 1;
                continue;
            }
        auto bytes = decode_part(doc, part);
        if (!bytes) {
            log::warn(kTarget, "Failed to decode content stream element on page {}: {}, skipping",
                      index, bytes.error());
            if (ref) seen.emplace(*ref, std::nullopt);
            continue;
        }
        if (over_cap(bytes->size())) break;
        if (ref) seen.emplace(*ref, decoded.size());
        joined.push_back(decoded.size());
        total += bytes->size() + 1;
        decoded.push_back(std::move(*bytes));
    }
    Bytes out;
    out.reserve(static_cast<size_t>(total));
    for (size_t k : joined) {
        out.insert(out.end(), decoded[k].begin(), decoded[k].end());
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

    // The decoded content is what is kept (above); the streams it came from are read once, and
    // kept in the object cache they would hold every page's compressed bytes to the end.
    const ObjectCacheBypass read_once;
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
    // The cache keeps several pages: a decoder's spare room would be kept with each. Room
    // within an eighth of the size stays: trimming it moved the whole page into a second buffer
    // while the first was still held.
    if (result.capacity() - result.size() > result.size() / 8) result.shrink_to_fit();
    SharedBytes shared = make_shared_bytes(std::move(result));
    if (size <= kPageContentCacheBytes) page_content_cache.lock()->insert(index, shared, size);
    return shared;
}

} // namespace pdf_kiln
