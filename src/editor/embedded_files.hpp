// Files attached to an edited document: the record an `embedFile` edit keeps until a save, and
// the two objects (embedded-file stream, /Filespec dictionary) that a save writes for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "object.hpp"

namespace pdf_kiln {

// How an attachment relates to the document; written as the name of the code.
enum class AfRelationship : uint8_t {
    Source = 0,
    Data = 1,
    Alternative = 2,
    Supplement = 3,
    EncryptedPayload = 4,
    FormData = 5,
    Schema = 6,
    Unspecified = 7,
};

std::string_view af_relationship_name(AfRelationship relationship);

struct EmbeddedFile {
    std::string name;
    Bytes data;
    std::optional<std::string> description;
    std::optional<std::string> mime_type;
    std::optional<std::string> creation_date;     // ISO 8601: date, 'T', time, 'Z'
    std::optional<std::string> modification_date; // likewise
    std::optional<AfRelationship> relationship;
};

// << /Type /EmbeddedFile [/Subtype] /Params << /Size [/CreationDate] [/ModDate] /CheckSum >> >>
Object build_embedded_file_stream_dictionary(const EmbeddedFile& file);

// << /Type /Filespec /F /UF [/Desc] /EF << /F ref /UF ref >> [/AFRelationship] >>
Object build_filespec_dictionary(const EmbeddedFile& file, uint32_t number, uint16_t generation);

// "D:" and the digits of an ISO 8601 date: every '-', ':', 'T' and 'Z' removed.
std::string pdf_date_from_iso(std::string_view iso);

// FE FF and the text in UTF-16BE (surrogate pairs above U+FFFF).
Bytes utf16be_with_bom(std::string_view utf8);

// The entries of a name tree (its /Names arrays, leaves in order, /Kids followed), through
// `load` for references. A cycle or an over-deep tree stops the walk; what was read stays.
template <class Load>
std::vector<std::pair<Bytes, Object>> read_name_tree(const Object& root, Load&& load);

// A name tree's /Names array of `entries` (key, value, key, value, ...), in the order given.
Array flat_name_pairs(std::vector<std::pair<Bytes, Object>> entries);

// The entries of a number tree (its /Nums arrays, leaves in order, /Kids followed), the same way.
template <class Load>
std::vector<std::pair<int64_t, Object>> read_number_tree(const Object& root, Load&& load);

} // namespace pdf_kiln

#include "editor/embedded_files_impl.hpp"
