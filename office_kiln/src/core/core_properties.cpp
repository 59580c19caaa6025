/*
 * Writes document metadata as one XML element, with a child for each property that has text. The
 * order of the children is fixed by the calls in the serialiser, and the two helpers decide
 * whether a child appears at all, so an absent property and an empty one give the same output.
 */
#include "core/core_properties.hpp"

#include "core/namespaces.hpp"

namespace office_kiln::core {

void write_text_property(xml::Writer& w, std::string_view element,
                         const std::optional<std::string>& text) {
    if (!text || text->empty()) return;
    w.text_element(element, *text);
}

void write_w3cdtf_property(xml::Writer& w, std::string_view element,
                           const std::optional<std::string>& text) {
    if (!text || text->empty()) return;
    w.text_element(element, *text, {{"xsi:type", "dcterms:W3CDTF"}});
}

std::string CoreProperties::to_xml() const {
    // Titles and authors copied from PDFs and legacy files may hold control characters.
    xml::Writer w(2, true);
    w.declaration();
    // The children are written with literal prefixes, so each prefix they use must be declared
    // here, including the one inside the date type's value.
    w.start("cp:coreProperties", {{"xmlns:cp", ns::kCoreProperties},
                                  {"xmlns:dc", ns::kDublinCore},
                                  {"xmlns:dcterms", ns::kDublinCoreTerms},
                                  {"xmlns:xsi", ns::kXmlSchemaInstance}});
    write_text_property(w, "dc:title", title);
    write_text_property(w, "dc:subject", subject);
    write_text_property(w, "dc:creator", creator);
    write_text_property(w, "dc:description", description);
    if (keywords && !keywords->empty()) {
        std::string joined;
        for (size_t i = 0; i < keywords->size(); ++i) {
            // The separator goes before every keyword but the first: "a" and "b" give "a, b". A
            // list holding one empty keyword joins to nothing and is dropped by the helper.
            if (i) joined += ", ";
            joined += (*keywords)[i];
        }
        write_text_property(w, "cp:keywords", joined);
    }
    write_w3cdtf_property(w, "dcterms:created", created);
    write_w3cdtf_property(w, "dcterms:modified", modified);
    w.end("cp:coreProperties");
    return w.take();
}

} // namespace office_kiln::core
