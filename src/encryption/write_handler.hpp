// Encryption of a document being saved: the values of its new /Encrypt dictionary and the
// encryption of each string and stream body.
#pragma once

#include "encryption/encrypt_dict.hpp"
#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln::encryption {

struct WriteSecurityParams {
    Bytes user_password;  // UTF-8; may be empty
    Bytes owner_password; // may be empty: the user password then serves
    int32_t P = -4;
    bool encrypt_metadata = true;
    Algorithm algorithm = Algorithm::Aes256;
};

// What the serialiser of a document being saved needs of its security handler: the file key
// (secret: never logged) and the cipher of its strings and stream bodies.
struct EncryptionWriteHandler {
    Bytes file_key;
    Algorithm method = Algorithm::None;
};

// The /Encrypt values and the file key (in `file_key`) for a new file whose first /ID string
// is `file_id`. Refused when the active provider or policy forbids the revision.
Result<EncryptDict> setup_write_encryption(const WriteSecurityParams& params, ByteView file_id);

// Encrypts one string or stream body under `key` (the per-object key, or the file key for
// AES-256). AES output is the random IV followed by the padded ciphertext. Never answers
// plaintext for a cipher that encrypts: a failure is an error.
Result<Bytes> encrypt_with_key(Algorithm cipher, ByteView key, ByteView plaintext);

} // namespace pdf_kiln::encryption
