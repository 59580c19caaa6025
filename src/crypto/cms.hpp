// Checking a detached CMS (or PKCS#7) SignedData container: every signer's message digest
// against the digest of the signed content, and its signature with the certificate the
// container carries. Whether that certificate is trusted is not judged here.
#pragma once

#include <functional>

#include "crypto/crypto_error.hpp"
#include "object.hpp"

namespace pdf_kiln::crypto {

// Computes the digest of the signed content with the algorithm a signer names; empty when it
// cannot (the check then fails).
using ContentDigest = std::function<Bytes(HashAlgorithm)>;

// Succeeds when the container parses, has at least one signer, and every signer's digest and
// signature check. The container may be followed by padding (a /Contents value is).
CryptoResult<void> verify_detached_cms(ByteView container, const ContentDigest& content_digest);

} // namespace pdf_kiln::crypto
