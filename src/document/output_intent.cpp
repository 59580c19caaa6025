// The document's CMYK output intent: the profile DeviceCMYK colours and images convert through.
#include <fmt/format.h>

#include "document/document.hpp"
#include "document/icc.hpp"
#include "log.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::document";

std::string ref_text(ObjectRef r) {
    return fmt::format("{} {} R", r.id, r.gen);
}

// Returns the first entry, in array order, whose profile loads, declares four components, decodes
// and parses. A bad entry only moves the search on, and a catalog or array that cannot be read
// gives nothing, so callers never see an error from here.
std::optional<SharedIccProfile> find_output_intent(const PdfDocument& doc) {
    auto catalog = doc.catalog();
    if (!catalog || !catalog->as_dict()) return std::nullopt;
    const Object* entry = catalog->as_dict()->get("OutputIntents");
    if (!entry) return std::nullopt;
    Object intents = *entry;
    if (auto r = entry->as_reference()) {
        auto loaded = doc.load_object(*r);
        if (!loaded) return std::nullopt;
        intents = std::move(*loaded);
    }
    const Array* list = intents.as_array();
    if (!list) return std::nullopt;
    for (const Object& element : *list) {
        Object intent = element;
        if (auto r = element.as_reference()) {
            auto loaded = doc.load_object(*r);
            if (!loaded) {
                log::warn(kTarget, "OutputIntents entry {} could not be loaded ({}); skipping",
                          ref_text(*r), loaded.error().debug());
                continue;
            }
            intent = std::move(*loaded);
        }
        const Dictionary* d = intent.as_dict();
        const Object* dest = d ? d->get("DestOutputProfile") : nullptr;
        if (!dest) continue;
        const std::optional<ObjectRef> dest_ref = dest->as_reference();
        // Used only in the warnings below, to tell which profile was skipped.
        const std::string name = dest_ref ? fmt::format("DestOutputProfile {}", ref_text(*dest_ref))
                                          : std::string("inline DestOutputProfile");
        Object profile = *dest;
        if (dest_ref) {
            auto loaded = doc.load_object(*dest_ref);
            if (!loaded) {
                log::warn(kTarget, "OutputIntent {} could not be loaded ({}); skipping", name,
                          loaded.error().debug());
                continue;
            }
            profile = std::move(*loaded);
        }
        // A plain dictionary is refused even if it has a matching /N, since only a stream carries
        // profile data.
        const Dictionary* pd = profile.is_stream() ? profile.as_dict() : nullptr;
        // A missing /N compares unequal to 4, so it is passed over like a 3, without a warning.
        if (!pd || pd->empty() || pd->get_integer("N") != std::optional<int64_t>(4)) continue;
        // Decrypted under its own reference, like every other stream of the document.
        auto data = dest_ref ? doc.decode_stream(profile, dest_ref->id, dest_ref->gen)
                             : profile.decode_stream_data(nullptr, 0, 0);
        if (!data) {
            log::warn(kTarget, "OutputIntent {} stream failed to decode ({}); skipping", name,
                      data.error().debug());
            continue;
        }
        // The component count is passed to the parser as well, so the data itself has to be
        // accepted as a four-component profile, whatever /N says.
        auto parsed = IccProfile::parse(make_shared_bytes(std::move(*data)), 4);
        if (!parsed) {
            log::warn(kTarget, "OutputIntent {} is not a valid N=4 ICC profile; skipping", name);
            continue;
        }
        return parsed;
    }
    return std::nullopt;
}

} // namespace

// The cache has two layers: the outer optional tells whether a search has been made, the inner one
// whether it found a profile. A search that finds nothing is stored too, so later calls neither
// repeat it nor log its warnings again.
std::optional<std::shared_ptr<const IccProfile>> PdfDocument::output_intent_cmyk_profile() const {
    // The lock lasts only for this if statement, so the search below runs without holding it. Two
    // threads that both find the cache unset may each search, and the later store replaces the
    // earlier one.
    if (auto cached = output_intent_profile.lock(); cached->has_value()) return **cached;
    auto found = find_output_intent(*this);
    *output_intent_profile.lock() = found;
    return found;
}

} // namespace pdf_kiln
