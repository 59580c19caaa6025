// The write side of an OPC package: parts go into the archive as they are added; the content
// types and relationships are collected and written when the package is finished, followed by
// the ZIP directory.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/content_types.hpp"
#include "core/part_name.hpp"
#include "core/relationships.hpp"
#include "core/zip.hpp"
#include "lib/errors.hpp"

namespace office_kiln::core {

// A font program carried in a package.
struct EmbeddedFont {
    std::string name;
    std::vector<uint8_t> data;
};

// At most the first 40 characters of the name, ASCII letters, digits and "-" kept and every
// other character "_".
std::string sanitize_font_file_name(std::string_view name);

class OpcWriter {
public:
    // A writer building the package in memory; finish() hands the bytes over, or
    // finish_to_file() puts them in a file.
    static CoreResult<OpcWriter> create();

    // Records an Override for the part (kept even when the rest fails) and adds its entry.
    // A name already in the archive is refused with a ZIP error.
    CoreResult<void> add_part(const PartName& part, std::string_view content_type,
                              std::vector<uint8_t> data);
    CoreResult<void> add_part(const PartName& part, std::string_view content_type,
                              std::string_view data) {
        return add_part(part, content_type, std::vector<uint8_t>(data.begin(), data.end()));
    }
    // Takes the text over without a copy (a large written part is held once).
    CoreResult<void> add_part(const PartName& part, std::string_view content_type,
                              std::string&& data);
    // The same for a part named by its text, which is validated first.
    CoreResult<void> add_named_part(std::string_view name, std::string_view content_type,
                                    std::vector<uint8_t> data);
    CoreResult<void> add_named_part(std::string_view name, std::string_view content_type,
                                    std::string_view data) {
        return add_named_part(name, content_type, std::vector<uint8_t>(data.begin(), data.end()));
    }
    CoreResult<void> add_named_part(std::string_view name, std::string_view content_type,
                                    std::string&& data);
    // The same for a text deflated as it was written.
    CoreResult<void> add_named_part(std::string_view name, std::string_view content_type,
                                    DeflatedText&& text);
    // Adds an internal relationship whose source is `source` (not validated until finish) and
    // returns its id; ids count per source part from "rId1".
    std::string add_part_relationship(std::string_view source, std::string_view type,
                                      std::string_view target);
    // The same for a target outside the package (a web address), with TargetMode External.
    std::string add_external_part_relationship(std::string_view source, std::string_view type,
                                               std::string_view target);
    // Writes each font as "{dir}font_{i}_{sanitized name}.ttf" with the "ttf" Default.
    CoreResult<void> add_embedded_fonts(std::string_view dir,
                                        const std::vector<EmbeddedFont>& fonts);

    // Writes the part relationship parts (in source-name order), "_rels/.rels",
    // "[Content_Types].xml" and the directory.
    CoreResult<std::vector<uint8_t>> finish();
    CoreResult<void> finish_to_file(const std::filesystem::path& path);

    ContentTypesBuilder content_types;
    RelationshipsBuilder package_rels;

private:
    explicit OpcWriter(ZipWriter zip) : zip_(std::move(zip)) {}
    CoreResult<void> write_collected();

    ZipWriter zip_;
    std::map<std::string, RelationshipsBuilder, std::less<>> part_rels_;
};

} // namespace office_kiln::core
