// The read side of an OPC package, the ZIP container of DOCX, XLSX and PPTX files. Opening
// reads the ZIP directory, "[Content_Types].xml" and "_rels/.rels"; every other part is read
// on demand, XML parts in UTF-8.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/content_types.hpp"
#include "core/opc_writer.hpp"
#include "core/part_name.hpp"
#include "core/relationships.hpp"
#include "core/zip.hpp"
#include "lib/errors.hpp"

namespace office_kiln::core {

class OpcPackage {
public:
    // Opens a package over its bytes (owned), over bytes the caller keeps alive as long as the
    // package, or over a file.
    static CoreResult<OpcPackage> open(std::vector<uint8_t> bytes);
    static CoreResult<OpcPackage> open_borrowed(std::span<const uint8_t> bytes);
    static CoreResult<OpcPackage> open_file(const std::filesystem::path& path);
    static CoreResult<OpcPackage> open(ZipArchive archive);

    // The bytes of an entry of any open archive: found by its exact name, else by the first
    // entry whose name matches ignoring ASCII case and treating "\" as "/".
    static CoreResult<std::vector<uint8_t>> read_zip_entry(ZipArchive& archive,
                                                           std::string_view name);
    // The index of the entry that read_zip_entry reads for `name`, or nothing: readers that
    // meet one part under several names use it to read and parse the part once.
    static std::optional<size_t> find_zip_entry(ZipArchive& archive, std::string_view name);

    // The part's bytes; ".xml" and ".rels" parts in UTF-8.
    CoreResult<std::vector<uint8_t>> read_part(const PartName& part);
    // The part's relationships; an empty set when it has no relationship part.
    CoreResult<Relationships> read_rels_for(const PartName& part);
    // The target of the officeDocument package relationship, else the part whose override is a
    // main-document content type.
    CoreResult<PartName> main_document_part() const;
    bool has_part(const PartName& part) const;
    // Every entry that names a part, in archive order: no directories, no
    // "[Content_Types].xml", nothing under "_rels/", nothing that is not a valid part name.
    std::vector<PartName> part_names() const;

    const ContentTypes& content_types() const { return content_types_; }
    const Relationships& package_rels() const { return package_rels_; }
    ZipArchive& archive() { return archive_; }

private:
    OpcPackage(ZipArchive a, ContentTypes ct, Relationships rels)
        : archive_(std::move(a)), content_types_(std::move(ct)), package_rels_(std::move(rels)) {}

    ZipArchive archive_;
    ContentTypes content_types_;
    Relationships package_rels_;
};

// Two entry names match when equal after "\" becomes "/" and ASCII letters are folded.
bool entry_names_match(std::string_view a, std::string_view b);

// The extension of an image by its leading bytes ("png" when nothing else fits).
std::string_view detect_image_extension(std::span<const uint8_t> bytes);

} // namespace office_kiln::core
