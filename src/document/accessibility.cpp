/*
 * Checks a document against accessibility rules that can be decided from the catalog, the
 * trailer's Info dictionary, XMP metadata and the top-level form fields. validate_pdf_ua gathers
 * broken requirements as errors and doubts or unmade checks as warnings, and derives compliance
 * from the errors alone. Values that may be indirect go through resolve_object_deep, mostly with
 * depth 1, so nested structures are opened one step at a time. A part that cannot be loaded is
 * treated as absent; only an unreadable catalog makes the validation itself fail.
 */
#include "document/accessibility.hpp"

#include <fmt/format.h>

#include "document/document.hpp"
#include "extractors/xmp.hpp"
#include "log.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::document";

UaIssue issue(std::string_view message, std::string_view clause,
              std::optional<std::string_view> wcag, UaIssueKind kind) {
    return {std::string(message), std::string(clause),
            wcag ? std::optional<std::string>(std::string(*wcag)) : std::nullopt, kind};
}

// A note that a check was not made. It goes to the warnings, so it has no effect on compliance.
void limitation(UaReport& r, std::string_view message) {
    r.warnings.push_back({std::string(message), UaNoteKind::Limitation});
}

bool is_ascii_letter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The primary subtag of a language tag: two or three ASCII letters.
bool plausible_language_tag(std::string_view tag) {
    // Without a hyphen find gives npos and substr keeps the whole tag. So en-US passes through en,
    // while english (seven letters) and x-custom (primary x) do not pass.
    const std::string_view primary = tag.substr(0, tag.find('-'));
    if (primary.size() < 2 || primary.size() > 3) return false;
    for (const char c : primary)
        if (!is_ascii_letter(uint8_t(c))) return false;
    return true;
}

// A null dictionary or a missing key counts as false.
bool is_true(const Dictionary* d, std::string_view key) {
    const Object* v = d ? d->get(key) : nullptr;
    return v && v->as_bool() == std::optional<bool>(true);
}

// A dc:title in the catalog's XMP metadata stream; the title error names it as an alternative
// to /Info /Title.
bool xmp_has_title(const PdfDocument& doc, const Dictionary& catalog) {
    // The metadata has to be a reference, since a PDF stream is always an indirect object. Each
    // failure on the way, from loading to parsing, answers false, so the caller reports a missing
    // title instead of failing.
    const std::optional<ObjectRef> ref = catalog.get_reference("Metadata");
    if (!ref) return false;
    auto stream = doc.load_object(*ref);
    if (!stream || !stream->is_stream()) return false;
    auto bytes = doc.decode_stream(*stream, ref->id, ref->gen);
    if (!bytes) return false;
    const auto xmp = extractors::parse_xmp_metadata(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    return xmp && xmp->title && !xmp->title->empty();
}

} // namespace

// Each container and each reference uses up one level. With depth 1 a reference yields its target
// with inner references intact; an array of references reached through a reference needs depth 3
// before its elements are replaced. The falling depth also ends the recursion when objects refer
// to each other in a circle. All branches return a value, and the recursive calls rely on that
// when they dereference the result unchecked.
Result<Object> resolve_object_deep(const PdfDocument& doc, const Object& object, uint64_t depth) {
    if (depth == 0) return object.clone();
    switch (object.kind()) {
    case ObjectKind::Array: {
        Array out;
        out.reserve(object.as_array()->size());
        for (const Object& e : *object.as_array())
            out.push_back(*resolve_object_deep(doc, e, depth - 1));
        return Object::array(std::move(out));
    }
    case ObjectKind::Dictionary: {
        Dictionary out;
        for (const auto& [key, value] : *object.as_dict())
            out.insert(key, *resolve_object_deep(doc, value, depth - 1));
        return Object::dictionary(std::move(out));
    }
    case ObjectKind::Reference: {
        const ObjectRef r = *object.as_reference();
        auto loaded = doc.load_object(r);
        if (!loaded) {
            log::warn(kTarget, "Failed to resolve reference {}: {}", r.debug(),
                      loaded.error().message());
            // Keeps the reference itself. Callers then see a value that is not a dictionary, array
            // or string and treat the entry as unusable.
            return object.clone();
        }
        return resolve_object_deep(doc, *loaded, depth - 1);
    }
    default: return object.clone();
    }
}

// The form, its Fields array and each field may be references of their own, so each is resolved
// separately with depth 1. Anything missing or of the wrong kind ends the check without a note,
// and an unusable field is skipped. The test is for the presence of the keys, not for their
// content, and child fields are not visited.
void check_form_field_names(const PdfDocument& doc, UaReport& report) {
    auto catalog = doc.catalog();
    if (!catalog || !catalog->is_dictionary()) return;
    const Object* form_entry = catalog->as_dict()->get("AcroForm");
    if (!form_entry) return;
    const Object form = *resolve_object_deep(doc, *form_entry, 1);
    if (!form.is_dictionary()) return;
    const Object* fields_entry = form.as_dict()->get("Fields");
    if (!fields_entry) return;
    const Object fields = *resolve_object_deep(doc, *fields_entry, 1);
    if (!fields.as_array()) return;
    for (const Object& f : *fields.as_array()) {
        const Object field = *resolve_object_deep(doc, f, 1);
        if (!field.is_dictionary()) continue;
        const Dictionary& d = *field.as_dict();
        if (!d.contains("TU") && !d.contains("T"))
            report.warnings.push_back(
                {"Form field missing TU (tooltip) or T (name)", UaNoteKind::Finding});
    }
}

Result<UaReport> validate_pdf_ua(const PdfDocument& doc, const UaOptions& options, bool strict) {
    UaReport r;
    r.strict = strict;
    auto catalog = doc.catalog();
    if (!catalog) return fail(std::move(catalog.error()));
    // Looks up a catalog entry and follows one reference. It dereferences as_dict() unchecked, so
    // it may be called only once the catalog is known to be a dictionary, as in the else branch
    // below.
    const auto entry = [&](std::string_view key) -> std::optional<Object> {
        const Object* v = catalog->as_dict()->get(key);
        if (!v) return std::nullopt;
        return *resolve_object_deep(doc, *v, 1);
    };

    if (!catalog->is_dictionary()) {
        r.errors.push_back(
            issue("Invalid document catalog", "7.1", std::nullopt, UaIssueKind::Structure));
    } else {
        const Dictionary& cat = *catalog->as_dict();
        const std::optional<Object> mark = entry("MarkInfo");
        // A missing MarkInfo, one that is not a dictionary and a Marked that is not true all lead
        // to the same error.
        if (!mark || !mark->is_dictionary() || !is_true(mark->as_dict(), "Marked"))
            r.errors.push_back(issue("Document must be a Tagged PDF (MarkInfo/Marked = true)",
                                     "7.1", "1.3.1", UaIssueKind::Structure));
        if (!cat.contains("StructTreeRoot"))
            r.errors.push_back(issue("Document must have a structure tree (StructTreeRoot)", "7.1",
                                     "1.3.1", UaIssueKind::Structure));
        if (!cat.contains("Lang"))
            r.errors.push_back(issue("Document must specify a primary language (/Lang in catalog)",
                                     "7.2", "3.1.1", UaIssueKind::Language));
        // An implausible tag is only a warning, while a missing Lang above is an error.
        if (const std::optional<Object> lang = entry("Lang"); lang && lang->as_string()) {
            const std::string tag = util::utf8_lossy(*lang->as_string());
            if (tag.empty() || !plausible_language_tag(tag))
                r.warnings.push_back(
                    {fmt::format("Language tag '{}' may not be a valid BCP 47 tag", tag),
                     UaNoteKind::Finding});
        }
        const std::optional<Object> prefs = entry("ViewerPreferences");
        if (!prefs || !prefs->is_dictionary() || !is_true(prefs->as_dict(), "DisplayDocTitle"))
            r.errors.push_back(issue("ViewerPreferences/DisplayDocTitle must be true", "7.1",
                                     "2.4.2", UaIssueKind::Presentation));
        bool titled = false;
        if (const Dictionary* t = doc.trailer().as_dict())
            if (const Object* info_entry = t->get("Info")) {
                const Object info = *resolve_object_deep(doc, *info_entry, 1);
                if (info.is_dictionary())
                    if (const Object* entry = info.as_dict()->get("Title")) {
                        // A title stored as an object of its own is still the title.
                        const Object title = *resolve_object_deep(doc, *entry, 1);
                        titled = title.as_string() && !title.as_string()->empty();
                    }
            }
        // The XMP stream is loaded, decoded and parsed only when the Info dictionary gave no
        // usable title.
        if (!titled && !xmp_has_title(doc, cat))
            r.errors.push_back(issue("Document must have a title in document info or XMP metadata",
                                     "7.1", "2.4.2", UaIssueKind::Metadata));
        if (cat.contains("StructTreeRoot"))
            if (const std::optional<Object> root = entry("StructTreeRoot");
                root && root->is_dictionary()) {
                if (!root->as_dict()->contains("K"))
                    limitation(r, "Structure tree root has no children");
                // The option adds this note; it does not change any result of the checks.
                if (options.check_heading_order)
                    limitation(r, "Heading sequence validation requires full structure tree "
                                  "traversal");
            }
    }
    // These notes go into each finished report, even when the catalog is not a dictionary.
    limitation(r, "Figure alt text validation requires structure tree traversal");
    limitation(r, "Table header validation requires structure tree traversal");
    check_form_field_names(doc, r);
    limitation(r, "Full annotation validation requires page-level access");
    // Has to come after the last check that can add an error.
    r.compliant = r.errors.empty();
    return r;
}

} // namespace pdf_kiln
