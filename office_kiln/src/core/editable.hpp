// A package held in memory for in-place editing: every part's bytes, the content types and
// all relationship sets. Editors replace the bytes of single parts; a save writes a complete
// new package from what is held, so it may go over the file the package came from.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/content_types.hpp"
#include "core/part_name.hpp"
#include "core/relationships.hpp"
#include "lib/errors.hpp"

namespace office_kiln::core {

class EditablePackage {
public:
    // Reads every part, "[Content_Types].xml" and every relationship part. A file that cannot
    // be opened gives an I/O error; any later failure is the package reader's.
    static CoreResult<EditablePackage> open(const std::filesystem::path& path);
    static CoreResult<EditablePackage> open_from_bytes(std::vector<uint8_t> bytes);

    // The part's bytes (names compared without ASCII case), or null.
    const std::vector<uint8_t>* get_part(const PartName& part) const;
    // Replaces the part's bytes; a new name is added at the end.
    void set_part(const PartName& part, std::vector<uint8_t> bytes);
    // Takes a part out of the package: its bytes, its relationships, its Override and every
    // relationship of the package or of a part that points at it.
    void remove_part(const PartName& part);

    // The part's content type: its Override, else the Default of its extension; empty when
    // neither names one.
    std::string content_type_of(const PartName& part) const;
    // Gives the part an Override with this content type (replacing the one it had).
    void set_content_type(const PartName& part, std::string content_type);

    // Writes every part, each part's relationships, "_rels/.rels" and a rebuilt
    // "[Content_Types].xml". The file is replaced only once the new package is complete.
    CoreResult<void> save(const std::filesystem::path& path) const;
    CoreResult<std::vector<uint8_t>> save_to_bytes() const;

    const ContentTypes& content_types() const { return content_types_; }
    const Relationships& package_rels() const { return package_rels_; }
    // Part names in the order they were read.
    const std::vector<PartName>& part_order() const { return order_; }
    const Relationships* part_rels(const PartName& part) const;

private:
    static CoreResult<EditablePackage> from_package(class OpcPackage& pkg);

    ContentTypes content_types_;
    Relationships package_rels_;
    std::unordered_map<PartName, std::vector<uint8_t>, PartNameHash> parts_;
    std::unordered_map<PartName, Relationships, PartNameHash> part_rels_;
    std::vector<PartName> order_;
};

// Find-and-replace in the character data of the run-text elements named `element` ("w:t",
// "a:t") of one part's text, which is scanned, not parsed. Occurrences are counted and
// replaced left to right without overlap, comparing the stored character data. The
// replacement is made safe for character data first: "<", ">" and an "&" that begins no
// predefined entity or character reference are escaped. Returns the new text and the count.
// The replacement must have passed check_replacement_text.
std::pair<std::string, uint64_t> replace_run_text(std::string_view text, std::string_view element,
                                                  std::string_view find, std::string_view replace);

// Escapes what would break character data: "<", ">" (which the text around it could turn into
// the end of "]]>") and an "&" that starts no valid reference. Text without them is returned
// unchanged.
std::string escape_character_data(std::string_view text);

// Refuses a replacement text that no XML 1.0 part can hold: invalid UTF-8, or a character
// XML 1.0 excludes (controls other than tab, line feed and carriage return, U+FFFE, U+FFFF).
CoreResult<void> check_replacement_text(std::string_view text);

} // namespace office_kiln::core
