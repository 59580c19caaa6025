// The process-wide crypto provider: the replaceable primitives of the standard security
// handler (MD5, AES, RC4, random bytes) behind one interface, plus a signature verifier and an
// RSA signer factory. The engine has exactly one implementation, the built-in provider.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "crypto/cipher.hpp"
#include "crypto/crypto_error.hpp"
#include "crypto/signer.hpp"
#include "crypto/verifier.hpp"
#include "object.hpp"

namespace pdf_kiln::crypto {

// One running digest, owned by the caller that asked for it.
class HashState {
public:
    virtual ~HashState() = default;
    virtual void update(ByteView data) = 0;
    // Ends the state: call once; later calls on the same state are not meaningful.
    virtual Bytes finalize() = 0;
    virtual HashAlgorithm algorithm() const = 0;
};

// Shared by every thread for the life of the process: implementations are immutable.
class CryptoProvider {
public:
    virtual ~CryptoProvider() = default;

    virtual std::string_view name() const = 0;
    // Whether the provider serves the revision 2-4 standard security handler (MD5 and RC4).
    virtual bool accepts_standard_security() const = 0;
    virtual CryptoResult<std::unique_ptr<HashState>> hasher(HashAlgorithm alg) const = 0;
    virtual const SymmetricCipher& cipher() const = 0;
    virtual const SignatureVerifier& verifier() const = 0;
    // Fills all of `out`; on failure the buffer may be partly written and must be discarded.
    virtual CryptoResult<void> fill_random(std::span<uint8_t> out) const = 0;
    virtual CryptoResult<std::unique_ptr<Signer>> rsa_sign(const RsaSignRequest& request) const = 0;
};

// Name of the built-in provider, quoted in messages that advise keeping it.
inline constexpr std::string_view kBuiltinProviderName = "kiln-native";

class BuiltinCryptoProvider final : public CryptoProvider {
public:
    std::string_view name() const override { return kBuiltinProviderName; }
    bool accepts_standard_security() const override { return true; }
    // Values 1-4 select SHA-1 and SHA-2; every other value selects MD5.
    CryptoResult<std::unique_ptr<HashState>> hasher(HashAlgorithm alg) const override;
    const SymmetricCipher& cipher() const override;
    const SignatureVerifier& verifier() const override;
    // From the kernel's getrandom(2).
    CryptoResult<void> fill_random(std::span<uint8_t> out) const override;
    CryptoResult<std::unique_ptr<Signer>> rsa_sign(const RsaSignRequest& request) const override;
};

// The process-wide provider, made on first use; every call returns the same object.
std::shared_ptr<const CryptoProvider> active_crypto_provider();

} // namespace pdf_kiln::crypto
