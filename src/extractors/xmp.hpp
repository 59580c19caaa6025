// XMP packets: the Dublin Core, XMP basic, PDF and rights properties known by name, and every
// other simple property by its qualified name, whether written as an element or as an attribute
// of rdf:Description.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pdf_kiln::extractors {

struct XmpMetadata {
    std::optional<std::string> title;
    std::vector<std::string> creators;
    std::optional<std::string> description;
    std::vector<std::string> subjects;
    std::optional<std::string> rights;
    std::optional<std::string> language;
    std::optional<std::string> format;
    std::optional<std::string> creator_tool;
    std::optional<std::string> create_date;
    std::optional<std::string> modify_date;
    std::optional<std::string> metadata_date;
    std::optional<std::string> producer;
    std::optional<std::string> keywords;
    std::optional<std::string> pdf_version;
    std::optional<std::string> trapped;
    std::optional<bool> marked;
    std::optional<std::string> usage_terms;
    std::optional<std::string> web_statement;
    std::map<std::string, std::string> custom;
    std::string raw_xml;
};

// The packet in `text` (from "<x:xmpmeta", else "<rdf:RDF", to the last matching close), read
// as far as it is well formed. Nothing when no packet is found.
std::optional<XmpMetadata> parse_xmp_metadata(std::string_view text);

} // namespace pdf_kiln::extractors
