/*
 * Looks up one entry of the trailer's /Info dictionary and returns it as trimmed text, giving up
 * with nothing at the first step that fails.
 */
#include "document/info_string.hpp"

#include "document/document.hpp"
#include "text_string.hpp"
#include "util/text_lines.hpp"

namespace pdf_kiln {

std::optional<std::string> info_string(const PdfDocument& doc, std::string_view key) {
    const Dictionary* trailer = doc.trailer().as_dict();
    if (!trailer || trailer->empty()) return std::nullopt;
    const Object* info_entry = trailer->get("Info");
    if (!info_entry) return std::nullopt;
    // Kept in a local because `dict` points into it; `value` does the same for `bytes`.
    const Object info = doc.resolve_or_keep(*info_entry);
    const Dictionary* dict = info.as_dict();
    if (!dict || dict->empty()) return std::nullopt;
    const Object* entry = dict->get(key);
    if (!entry) return std::nullopt;
    const Object value = doc.resolve_or_keep(*entry);
    const Bytes* bytes = value.as_string();
    if (!bytes) return std::nullopt;
    const std::string decoded = decode_text_string(*bytes);
    const std::string_view trimmed = util::trim_unicode(decoded);
    if (trimmed.empty()) return std::nullopt;
    // Copied, since `trimmed` is a view into the local `decoded`.
    return std::string(trimmed);
}

} // namespace pdf_kiln
