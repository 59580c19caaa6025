// Deep resolution of an object's references, for checks that inspect catalog entries and want
// the values behind references without walking them by hand.
#include "document/document.hpp"
#include "log.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::document";

Object resolve_at(const PdfDocument& doc, const Object& object, uint64_t depth) {
    if (depth == 0) return object.clone();
    switch (object.kind()) {
    case ObjectKind::Array: {
        Array out;
        out.reserve(object.as_array()->size());
        for (const Object& element : *object.as_array())
            out.push_back(resolve_at(doc, element, depth - 1));
        return Object::array(std::move(out));
    }
    case ObjectKind::Dictionary: {
        Dictionary out;
        const Dictionary& in = *object.as_dict();
        out.reserve(in.size());
        for (const auto& [key, value] : in) out.insert(key, resolve_at(doc, value, depth - 1));
        return Object::dictionary(std::move(out));
    }
    case ObjectKind::Reference: {
        const ObjectRef ref = *object.as_reference();
        Result<Object> loaded = doc.load_object(ref);
        // Following a reference uses up no level: depth 1 gives the target with its own
        // references in place, depth 2 resolves those as well.
        if (loaded) return resolve_at(doc, *loaded, depth);
        if (log::enabled(log::Level::Warn))
            log::warn(kTarget, "Failed to resolve reference {}: {}", ref.debug(),
                      loaded.error().message());
        return object.clone();
    }
    default:
        return object.clone();
    }
}

} // namespace

Result<Object> PdfDocument::resolve_object_deep(const Object& object, uint64_t depth) const {
    return resolve_at(*this, object, std::min(depth, kMaxResolveDepth));
}

} // namespace pdf_kiln
