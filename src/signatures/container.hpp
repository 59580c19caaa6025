// The signature container written into a signature's /Contents: a detached CMS SignedData in
// DER with one signer (issuer and serial number), the signed attributes contentType and
// messageDigest, an RSA PKCS#1 v1.5 signature and the signer's certificates.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "error.hpp"
#include "object.hpp"
#include "signatures/credentials.hpp"

namespace pdf_kiln::signatures {

// Given the signature value, answers a time-stamp token (DER).
using TimestampProvider = std::function<Result<Bytes>(ByteView signature)>;

// One DER element: the tag, the definite length, the content.
Bytes encode_der_element(uint8_t tag, ByteView content);

// The signature time-stamp attribute around a token that must be one complete DER SEQUENCE.
Result<Bytes> wrap_timestamp_token(ByteView token);

// Digests `covered` (the bytes the byte range covers) with the configured algorithm and signs.
Result<Bytes> build_signed_data(const SigningConfig& config, ByteView covered,
                                std::optional<ByteView> extra_signed_attributes = std::nullopt,
                                const TimestampProvider* timestamp = nullptr);

// The same container from a SHA-256 digest the caller computed while streaming the bytes.
Result<Bytes> build_signed_data_from_digest(const SigningCredentials& credentials, ByteView digest);

} // namespace pdf_kiln::signatures
