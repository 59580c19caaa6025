// "[Content_Types].xml": the media type of every part, by extension (Default) or for one part
// name (Override). Read into two maps; new ones are built and serialised.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/part_name.hpp"
#include "lib/errors.hpp"
#include "util/seeded_hash.hpp"

namespace office_kiln::core {

struct ContentTypes {
    // Extension (ASCII lower-cased) to content type.
    std::unordered_map<std::string, std::string, pdf_kiln::util::SeededHash, std::equal_to<>>
        defaults;
    // Part name (compared without ASCII case) to content type.
    std::unordered_map<PartName, std::string, PartNameHash> overrides;
    // The keys of `overrides` in the order they first appeared, so a rewrite keeps the order.
    std::vector<PartName> override_order;

    static CoreResult<ContentTypes> parse(std::string_view xml);
};

class ContentTypesBuilder {
public:
    // Starts with the Defaults for "rels" and "xml".
    ContentTypesBuilder();
    // Sets the content type of a lower-cased extension, replacing an earlier one.
    void add_default(std::string_view extension, std::string_view content_type);
    // Appends an Override; nothing is replaced.
    void add_override(PartName part, std::string_view content_type);
    // Defaults sorted by extension, then Overrides in insertion order.
    std::string to_xml() const;

    const std::map<std::string, std::string, std::less<>>& defaults() const { return defaults_; }
    const std::vector<std::pair<PartName, std::string>>& overrides() const { return overrides_; }

private:
    std::map<std::string, std::string, std::less<>> defaults_;
    std::vector<std::pair<PartName, std::string>> overrides_;
};

} // namespace office_kiln::core
