// A document's standard security handler and the decryption of its strings and streams.
#pragma once

#include <functional>
#include <optional>

#include "encryption/encrypt_dict.hpp"
#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln::crypto {
class CryptoProvider;
struct SecurityPolicy;
} // namespace pdf_kiln::crypto

namespace pdf_kiln::encryption {

struct SecurityHandler {
    EncryptDict dict;
    Bytes file_id;            // first string of the trailer's /ID; empty when missing
    std::optional<Bytes> key; // the file key once a password was accepted. Secret: never logged.
    Algorithm algorithm = Algorithm::None;

    // Decrypts one string or stream body of object (num, gen); needs a key.
    Result<Bytes> decrypt(ByteView data, uint32_t num, uint16_t gen) const;

    // Whether the data of a stream with this dictionary is encrypted: not for cross-reference
    // streams, not for /Metadata streams of a document with /EncryptMetadata false, not under
    // the Identity crypt filter (the document's /StmF or the stream's own /Crypt filter).
    bool stream_is_encrypted(const Dictionary& stream_dict) const;
    // Whether strings are encrypted (not under an Identity /StrF).
    bool strings_are_encrypted() const { return !dict.strings_identity; }
};

// Whether `provider` and `policy` let a revision-R standard handler be opened (revisions 2-4
// need MD5 key derivation; 5 and 6 always pass).
Status check_standard_security_permitted(int32_t R, const crypto::CryptoProvider& provider,
                                         const crypto::SecurityPolicy& policy);

// Algorithm 1: the per-object key for RC4 and AES-128 (`aes` appends "sAlT"), the first
// min(len(file_key) + 5, 16) bytes of the MD5 digest.
Result<Bytes> object_key(ByteView file_key, uint32_t num, uint16_t gen, bool aes);

// Parses the /Encrypt object, chooses the cipher and checks that the active provider and
// policy allow it. The handler has no key yet.
Result<SecurityHandler> new_security_handler(const Object& encrypt, Bytes file_id);

// Decrypts every string of `obj` in place with the key of (num, gen); failures leave the string
// as it was and are logged at debug level.
// A copy of a stream object without its /Crypt filter (and that filter's /DecodeParms entry),
// for decoding after the handler has decrypted the data; other objects are copied unchanged.
Object without_crypt_filter(const Object& stream);

void decrypt_object_strings(const SecurityHandler& handler, Object& obj, uint32_t num,
                            uint16_t gen);

} // namespace pdf_kiln::encryption
