// The document information fields an edit sets, written into the document's XMP packet too, so
// readers that prefer XMP show the new values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pdf_kiln {

// The XMP properties the information fields correspond to.
enum class XmpField {
    Title,        // dc:title, a language alternative
    Author,       // dc:creator, an ordered list
    Subject,      // dc:description, a language alternative
    Keywords,     // pdf:Keywords
    Producer,     // pdf:Producer
    CreationDate, // xmp:CreateDate, the PDF date converted
};

// `packet` with `field` set to `value`: the property's element or attribute replaced where the
// packet has one, else added to its first rdf:Description (or a new one, with the namespace it
// needs). Nothing when the packet has no rdf:RDF element, or for a creation date that is not a
// PDF date.
std::optional<std::string> xmp_with_field(std::string_view packet, XmpField field,
                                          std::string_view value);

} // namespace pdf_kiln
