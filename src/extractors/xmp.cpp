/*
 * Turns an XMP packet into an XmpMetadata by streaming XML events, without building a tree. The
 * parser cuts out the packet, keeps a stack of open element names and gathers character data until
 * the next tag. That text is filed under the nearest open element that is not RDF or wrapper
 * markup, while attributes of rdf:Description are filed under their own names. Both paths end in
 * one routine that picks the field by its prefixed name and decides what a repeat does. A parse
 * error ends the reading but keeps what was found.
 */
#include "extractors/xmp.hpp"

#include "core/xml.hpp"
#include "log.hpp"

namespace pdf_kiln::extractors {

namespace {

namespace xml = office_kiln::core::xml;

constexpr std::string_view kTarget = "pdf_kiln::extractors::xmp";
// Elements nested deeper than this are read as text of the last one kept.
constexpr size_t kMaxDepth = 256;

std::string_view trim(std::string_view s) {
    while (!s.empty() && xml::is_xml_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && xml::is_xml_space(s.back())) s.remove_suffix(1);
    return s;
}

void store(XmpMetadata& m, std::string_view owner, std::string text) {
    auto first = [&](std::optional<std::string>& f) {
        // Only the first value is kept, so of several rdf:li alternatives under dc:title the
        // earliest in the packet wins.
        if (!f) f = std::move(text);
    };
    auto last = [&](std::optional<std::string>& f) { f = std::move(text); };
    if (owner == "dc:title") return first(m.title);
    if (owner == "dc:creator") return m.creators.push_back(std::move(text));
    if (owner == "dc:description") return first(m.description);
    if (owner == "dc:subject") return m.subjects.push_back(std::move(text));
    if (owner == "dc:rights") return first(m.rights);
    if (owner == "dc:language") return last(m.language);
    if (owner == "dc:format") return last(m.format);
    if (owner == "xmp:CreatorTool") return last(m.creator_tool);
    if (owner == "xmp:CreateDate") return last(m.create_date);
    if (owner == "xmp:ModifyDate") return last(m.modify_date);
    if (owner == "xmp:MetadataDate") return last(m.metadata_date);
    if (owner == "pdf:Producer") return last(m.producer);
    if (owner == "pdf:Keywords") return last(m.keywords);
    if (owner == "pdf:PDFVersion") return last(m.pdf_version);
    if (owner == "pdf:Trapped") return last(m.trapped);
    if (owner == "xmpRights:Marked") {
        m.marked = text == "true";
        return;
    }
    if (owner == "xmpRights:UsageTerms") return first(m.usage_terms);
    if (owner == "xmpRights:WebStatement") return last(m.web_statement);
    // Names not matched above keep their prefix as the key; a repeat replaces the earlier value,
    // so a list under such a property leaves only its last item.
    m.custom.insert_or_assign(std::string(owner), std::move(text));
}

// Properties written as attributes of rdf:Description, the abbreviated form that many writers
// use for simple values (pdfaid:part="2"). Namespace declarations and the RDF and XML
// attributes are no properties. An attribute that cannot be read is passed over.
void store_attributes(XmpMetadata& m, const xml::StartTag& tag) {
    auto attributes = tag.attributes(false);
    while (auto next = attributes.next()) {
        if (!*next) continue;
        const std::string_view key = (*next)->key;
        if (key.starts_with("xmlns") || key.starts_with("rdf:") || key.starts_with("x:") ||
            key.starts_with("xml:") || key.find(':') == std::string_view::npos)
            continue;
        auto value = xml::unescape_text((*next)->value);
        if (!value) continue;
        std::string_view text = trim(*value);
        if (!text.empty()) store(m, key, std::string(text));
    }
}

} // namespace

std::optional<XmpMetadata> parse_xmp_metadata(std::string_view text) {
    size_t start = text.find("<x:xmpmeta");
    if (start == std::string_view::npos) start = text.find("<rdf:RDF");
    size_t end = std::string_view::npos;
    // 12 and 10 are the lengths of the closing tags, so the slice ends just past the close.
    if (size_t e = text.rfind("</x:xmpmeta>"); e != std::string_view::npos)
        end = e + 12;
    else if (size_t r = text.rfind("</rdf:RDF>"); r != std::string_view::npos)
        end = r + 10;
    if (start == std::string_view::npos || end == std::string_view::npos || end < start)
        return std::nullopt;

    XmpMetadata m;
    m.raw_xml = std::string(text);
    xml::ReaderConfig config;
    config.check_end_names = true;
    xml::Reader reader(text.substr(start, end - start), config);
    std::vector<std::string_view> open;
    std::string run; // character data since the last tag, references decoded
    auto flush = [&] {
        const std::string_view t = trim(run);
        if (!t.empty()) {
            // Walks outward from the innermost element: text in dc:creator/rdf:Seq/rdf:li passes
            // both rdf: names and is stored as dc:creator, once per rdf:li. With no other element
            // open it is dropped.
            for (auto it = open.rbegin(); it != open.rend(); ++it) {
                if (it->starts_with("rdf:") || it->starts_with("x:")) continue;
                store(m, *it, std::string(t));
                break;
            }
        }
        run.clear();
    };
    for (;;) {
        auto ev = reader.next();
        if (!ev) {
            log::warn(kTarget, "XMP parsing error: {}", ev.error().message);
            break;
        }
        using K = xml::EventKind;
        if (ev->kind == K::Text) {
            run.append(ev->data);
            continue;
        }
        if (ev->kind == K::GeneralRef) {
            // An entity that is neither predefined nor numeric contributes nothing.
            (void)xml::append_reference(run, ev->data);
            continue;
        }
        // Must run before the stack changes, so that the text goes to the element it was read in.
        flush();
        if (ev->kind == K::Eof) break;
        if ((ev->kind == K::Start || ev->kind == K::Empty) && ev->name() == "rdf:Description")
            store_attributes(m, ev->tag());
        if (ev->kind == K::Start) {
            if (open.size() < kMaxDepth) open.push_back(ev->name());
        } else if (ev->kind == K::End) {
            // Elements past the cap were never pushed, so their closes must not pop: with 258 open
            // and 256 kept, the first two closes leave depths 257 and 256, and the third, at 255,
            // pops.
            if (!open.empty() && reader.depth() < open.size()) open.pop_back();
        }
    }
    // After an error this files the text still pending; after a normal end the run is already
    // empty.
    flush();
    return m;
}

} // namespace pdf_kiln::extractors
