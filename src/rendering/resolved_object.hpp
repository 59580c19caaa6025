// Small helpers for reading definitions that may hold references: loading with or without a
// fallback, and decoding a stream under the identity it was loaded from, so that streams of
// encrypted documents (ICC profiles, functions) are decrypted like every other stream.
#pragma once

#include <optional>

#include "decoders/filter_chain.hpp"
#include "document/document.hpp"
#include "document/security.hpp"
#include "object.hpp"

namespace pdf_kiln::rendering {

// A Reference loaded (a failed load gives the Reference itself); anything else copied.
inline Object load_or_keep(const PdfDocument& doc, const Object& object) {
    if (auto r = object.as_reference()) {
        auto loaded = doc.load_object(*r);
        return loaded ? std::move(*loaded) : object;
    }
    return object;
}

// A Reference loaded (a failed load gives nothing); anything else copied.
inline std::optional<Object> resolve_object_owned(const PdfDocument& doc, const Object& object) {
    if (auto r = object.as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return std::nullopt;
        return std::move(*loaded);
    }
    return object;
}

// The data of `resolved`, which was loaded from `original`: decrypted under the reference's
// identity when `original` is one, decoded as stored otherwise. With `want`, only the first
// `want` bytes (decode_filter_chain stops early where it can).
inline Result<Bytes> decode_owned_stream(const PdfDocument& doc, const Object& original,
                                         const Object& resolved,
                                         uint64_t want = decoders::kWholeStream) {
    if (auto r = original.as_reference())
        return decode_stream_prefix(doc, resolved, r->id, r->gen, want);
    return decoders::decode_stream_prefix(resolved, {}, 0, 0, want);
}

} // namespace pdf_kiln::rendering
