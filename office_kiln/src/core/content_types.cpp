/*
 * Reads a package's content type list into lookup maps, and writes a new list from entries
 * collected one by one. Reading is a single pass over XML events that fills two maps and a list of
 * part names in file order; the first error ends it and nothing read so far is returned. Writing
 * shares no state with reading: a builder gathers its own entries, and serialising leaves them in
 * place, so more can be added and the text produced again.
 */
#include "core/content_types.hpp"

#include "core/namespaces.hpp"
#include "core/xml.hpp"

namespace office_kiln::core {

CoreResult<ContentTypes> ContentTypes::parse(std::string_view text) {
    ContentTypes ct;
    xml::Reader reader(text, xml::office_reader_settings());
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == xml::EventKind::Eof) break;
        if (ev->kind != xml::EventKind::Start && ev->kind != xml::EventKind::Empty) continue;
        const std::string_view local = ev->local_name();
        const xml::StartTag tag = ev->tag();
        if (local == "Default") {
            auto ext = xml::required_attr(tag, "Extension");
            if (!ext) return core_fail(std::move(ext.error()));
            auto type = xml::required_attr(tag, "ContentType");
            if (!type) return core_fail(std::move(type.error()));
            // The last entry for an extension wins, and the key is folded: "PNG" and then "png"
            // leave one entry under "png". Lookups must use the lower-cased form.
            ct.defaults.insert_or_assign(ascii_lowercase(*ext), std::string(*type));
        } else if (local == "Override") {
            auto part = xml::required_attr(tag, "PartName");
            if (!part) return core_fail(std::move(part.error()));
            auto type = xml::required_attr(tag, "ContentType");
            if (!type) return core_fail(std::move(type.error()));
            auto name = PartName::create(*part);
            if (!name) return core_fail(std::move(name.error()));
            // A repeated part name takes the newer type but keeps its first place: A, B, A gives
            // the order A, B. The key is copied from the map because the name has been moved from
            // by then.
            auto [it, inserted] =
                ct.overrides.insert_or_assign(std::move(*name), std::string(*type));
            if (inserted) ct.override_order.push_back(it->first);
        }
    }
    return ct;
}

ContentTypesBuilder::ContentTypesBuilder() {
    defaults_.emplace("rels", ns::kRelationshipsContentType);
    defaults_.emplace("xml", "application/xml");
}

void ContentTypesBuilder::add_default(std::string_view extension, std::string_view content_type) {
    defaults_.insert_or_assign(ascii_lowercase(extension), std::string(content_type));
}

void ContentTypesBuilder::add_override(PartName part, std::string_view content_type) {
    overrides_.emplace_back(std::move(part), std::string(content_type));
}

std::string ContentTypesBuilder::to_xml() const {
    xml::Writer w;
    w.declaration();
    w.start("Types", {{"xmlns", ns::kContentTypes}});
    for (const auto& [ext, type] : defaults_)
        w.empty("Default", {{"Extension", ext}, {"ContentType", type}});
    for (const auto& [part, type] : overrides_)
        w.empty("Override", {{"PartName", part.view()}, {"ContentType", type}});
    w.end("Types");
    return w.take();
}

} // namespace office_kiln::core
