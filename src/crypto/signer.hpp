// The signing object handed to the PDF signing code: an RSA private key with the signature
// scheme and hash it was made for.
#pragma once

#include <cstdint>
#include <utility>

#include "crypto/crypto_error.hpp"
#include "object.hpp"

namespace pdf_kiln::crypto {

// Signature scheme numbers; the built-in provider signs with PKCS#1 v1.5 only.
enum class SignatureScheme : uint8_t { RsaPkcs1v15 = 0 };

class Signer {
public:
    virtual ~Signer() = default;
    // The scheme number and the hash number the signer was made with.
    virtual std::pair<SignatureScheme, HashAlgorithm> algorithm_identifiers() const = 0;
    // The signature of `message`, which is hashed with the recorded hash first.
    virtual CryptoResult<Bytes> sign(ByteView message) const = 0;
};

// What `CryptoProvider::rsa_sign` is asked for. The key bytes are secret: the request wipes
// them when it goes away.
struct RsaSignRequest {
    Bytes private_key_der;
    bool pkcs8 = false; // PKCS#8 PrivateKeyInfo; otherwise a PKCS#1 RSAPrivateKey
    bool ecdsa = false;
    bool pss = false;
    HashAlgorithm hash = HashAlgorithm::Sha256;

    RsaSignRequest() = default;
    RsaSignRequest(const RsaSignRequest&) = default;
    RsaSignRequest(RsaSignRequest&&) = default;
    RsaSignRequest& operator=(const RsaSignRequest&) = default;
    RsaSignRequest& operator=(RsaSignRequest&&) = default;
    ~RsaSignRequest();
};

} // namespace pdf_kiln::crypto
