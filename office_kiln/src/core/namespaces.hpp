// The namespaces and relationship types of the packaging and office standards.
#pragma once

#include <string>
#include <string_view>

namespace office_kiln::core::ns {

// The default namespace that RelationshipsBuilder::to_xml() declares on the root element it
// writes.
inline constexpr std::string_view kPackageRelationships =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kContentTypes =
    "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view kCoreProperties =
    "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
inline constexpr std::string_view kCorePropertiesRelType =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
inline constexpr std::string_view kDublinCore = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view kDublinCoreTerms = "http://purl.org/dc/terms/";
inline constexpr std::string_view kXmlSchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";
// The namespace of attributes such as r:id. It lacks the trailing slash that the type prefix below
// carries, so the two are not interchangeable.
inline constexpr std::string_view kOfficeDocumentRelationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Relationship types: the transitional prefix followed by the type's name.
inline constexpr std::string_view kTransitionalRelPrefix =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// The transitional relationship type of the given name ("image", "styles", ...).
inline std::string rel_type(std::string_view name) {
    // rel_type("image") gives the prefix with "image" appended; the name is not checked against
    // any list.
    std::string t(kTransitionalRelPrefix);
    t += name;
    return t;
}
// Relationships::parse() replaces this prefix with the transitional one, so lookups by type need
// only the transitional spelling. Both prefixes must keep their trailing slash, as only the type's
// name is carried over.
inline constexpr std::string_view kStrictRelPrefix =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/";
// Equal to rel_type("officeDocument"), but usable as a constant without building a string.
inline constexpr std::string_view kOfficeDocumentRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view kRelationshipsContentType =
    "application/vnd.openxmlformats-package.relationships+xml";
inline constexpr std::string_view kCorePropertiesContentType =
    "application/vnd.openxmlformats-package.core-properties+xml";

} // namespace office_kiln::core::ns
