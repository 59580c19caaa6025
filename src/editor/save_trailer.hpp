// The values of a saved file that do not come from its source: the document information
// dictionary, the file identifier and the encryption a save applies.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "editor/document_editor.hpp"
#include "encryption/encrypt_dict.hpp"
#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln {

using encryption::Algorithm;

struct Permissions {
    bool allow_print = true;
    bool allow_print_high_quality = true;
    bool allow_modify = true;
    bool allow_copy = true;
    bool allow_annotate = true;
    bool allow_fill_forms = true;
    bool allow_accessibility = true;
    bool allow_assemble = true;
};

// The encryption a caller asks a save for.
struct EncryptionSettings {
    std::string user_password;  // UTF-8
    std::string owner_password; // UTF-8; empty: a random one, so the permissions hold
    Permissions permissions;
    Algorithm algorithm = Algorithm::Aes256;
};

// Two 16-byte identifier strings.
struct FileId {
    Bytes first;
    Bytes second;
};

// A dictionary with one entry per present member: texts as PDF text strings, dates as their
// bytes unchanged.
Object build_info_dictionary(const DocumentMetadata& metadata);

// A fresh identifier: the MD5 digest of a random version-4 UUID and the wall-clock time in
// nanoseconds; both strings are that digest. Fails only without random bytes.
Result<FileId> generate_file_id();

// The information dictionary a save writes for the editor's pending metadata: the source's
// dictionary with the fields the edits changed written over it (or, after scrubbing, the pending
// fields alone).
Object pending_info_dictionary(const DocumentEditor& editor);

// Two upper-case hexadecimal digits per byte.
std::string encode_hex_upper(ByteView bytes);

// The /P value of the permission flags.
int32_t permission_value(const Permissions& permissions);

// A password as the revision of `algorithm` takes it: PDFDocEncoding bytes for revisions 2 to 4
// (a character PDFDocEncoding lacks is an error naming it), UTF-8 for revision 6 (the set-up
// applies SASLprep).
Result<Bytes> encode_password(std::string_view utf8, Algorithm algorithm);

// The /Encrypt values and file key for a new file whose first identifier string is `first_id`.
Result<encryption::EncryptDict> prepare_save_encryption(const EncryptionSettings& settings,
                                                        ByteView first_id);

// The /Encrypt dictionary of the set-up values.
Object build_encrypt_dictionary(const encryption::EncryptDict& setup);

} // namespace pdf_kiln
