// Signature verification offered by every crypto provider: RSA with PKCS#1 v1.5 and PSS
// padding (RFC 8017) and ECDSA on P-256 and P-384. Each takes the message, not its digest.
#pragma once

#include "crypto/crypto_error.hpp"
#include "object.hpp"

namespace pdf_kiln::crypto {

class SignatureVerifier {
public:
    virtual ~SignatureVerifier() = default;

    // The RSA key is given as big-endian modulus and public exponent.
    virtual CryptoResult<void> verify_rsa_pkcs1v15(ByteView modulus, ByteView exponent,
                                                   HashAlgorithm hash, ByteView message,
                                                   ByteView signature) const = 0;
    virtual CryptoResult<void> verify_rsa_pss(ByteView modulus, ByteView exponent,
                                              HashAlgorithm hash, ByteView message,
                                              ByteView signature) const = 0;
    // `p384` false selects P-256 (SHA-256), true P-384 (SHA-384). The key is a SEC1 point,
    // the signature a DER ECDSA-Sig-Value.
    virtual CryptoResult<void> verify_ecdsa(bool p384, ByteView public_key, ByteView message,
                                            ByteView signature) const = 0;
};

class BuiltinSignatureVerifier final : public SignatureVerifier {
public:
    CryptoResult<void> verify_rsa_pkcs1v15(ByteView modulus, ByteView exponent, HashAlgorithm hash,
                                           ByteView message, ByteView signature) const override;
    CryptoResult<void> verify_rsa_pss(ByteView modulus, ByteView exponent, HashAlgorithm hash,
                                      ByteView message, ByteView signature) const override;
    CryptoResult<void> verify_ecdsa(bool p384, ByteView public_key, ByteView message,
                                    ByteView signature) const override;
};

} // namespace pdf_kiln::crypto
