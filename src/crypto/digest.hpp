// One-shot digests computed directly (not through the replaceable provider): the SHA-2 hashes
// of revision 5 and 6 passwords, and the digests behind the built-in provider.
#pragma once

#include <initializer_list>

#include "crypto/crypto_error.hpp"
#include "object.hpp"

namespace pdf_kiln::crypto {

// The digest of the concatenated parts. Values outside 0-4 count as MD5. Empty when OpenSSL is
// not available, so a password check fails instead of comparing a made-up value.
Bytes digest(HashAlgorithm alg, std::initializer_list<ByteView> parts);

} // namespace pdf_kiln::crypto
