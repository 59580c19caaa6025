/*
 * Looks up eight fixed keys in one dictionary and decodes each string on its own, so a missing or
 * mistyped entry leaves the other fields intact.
 */
#include "converters/info_dict.hpp"

#include "text_string.hpp"

namespace pdf_kiln::converters {

namespace {

std::optional<std::string> text_entry(const Dictionary& d, std::string_view key) {
    const Object* v = d.get(key);
    if (!v) return std::nullopt;
    const Bytes* s = v->as_string();
    if (!s) return std::nullopt;
    return decode_text_string(*s);
}

} // namespace

DocumentMetadata parse_info_dict(const Object& info) {
    DocumentMetadata m;
    const Dictionary* d = info.as_dict();
    // The null test must precede the dereferences below; the empty test only saves eight lookups
    // that would find nothing.
    if (!d || d->empty()) return m;
    m.title = text_entry(*d, "Title");
    m.author = text_entry(*d, "Author");
    m.subject = text_entry(*d, "Subject");
    m.keywords = text_entry(*d, "Keywords");
    m.creator = text_entry(*d, "Creator");
    m.producer = text_entry(*d, "Producer");
    m.creation_date = text_entry(*d, "CreationDate");
    m.mod_date = text_entry(*d, "ModDate");
    return m;
}

} // namespace pdf_kiln::converters
