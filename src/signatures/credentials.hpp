// The key material of a signature (a certificate, its private key and the certificates that
// lead to its issuer), how it is loaded from a PKCS#12 key store or from PEM texts, and the
// settings that travel with it to the signing code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln::signatures {

// /SubFilter values written and recognised.
enum class SubFilter : uint8_t {
    AdbePkcs7Detached = 0,
    AdbePkcs7Sha1 = 1,
    EtsiCadesDetached = 2,
    EtsiRfc3161 = 3,
};

std::string_view sub_filter_name(SubFilter f);
std::optional<SubFilter> sub_filter_from_name(std::string_view name);

enum class DigestAlgorithm : uint8_t { Sha1 = 0, Sha256 = 1, Sha384 = 2, Sha512 = 3 };

// Deep-copyable. The private key is secret: every copy wipes its bytes when it goes away.
struct SigningCredentials {
    Bytes certificate;        // the signer's X.509 certificate, DER
    Bytes private_key;        // PKCS#8 PrivateKeyInfo or PKCS#1 RSAPrivateKey, DER
    std::vector<Bytes> chain; // further certificates, DER, in the key store's order

    SigningCredentials() = default;
    SigningCredentials(const SigningCredentials&) = default;
    SigningCredentials(SigningCredentials&&) = default;
    SigningCredentials& operator=(const SigningCredentials&);
    SigningCredentials& operator=(SigningCredentials&&) noexcept;
    ~SigningCredentials();

    // Opens the key store with the password and takes its first private key with its
    // certificate; the store's other certificates become the chain.
    static Result<SigningCredentials> from_pkcs12(ByteView store, std::string_view password);
    // One PEM block each; the certificate is checked as X.509, the key is kept as its DER.
    static Result<SigningCredentials> from_pem(std::string_view cert_pem, std::string_view key_pem);
};

struct SigningConfig {
    SigningCredentials credentials;
    std::optional<std::string> reason;
    std::optional<std::string> location;
    std::optional<std::string> contact_info;
    std::optional<std::string> signer_name;
    DigestAlgorithm digest = DigestAlgorithm::Sha256;
    SubFilter sub_filter = SubFilter::AdbePkcs7Detached;
    // The /Contents value with its angle brackets: (16386 - 2) / 2 = 8192 bytes of room.
    uint64_t placeholder_len = 16386;
};

// The common name of the certificate's subject as UTF-8; nothing when the certificate does not
// parse or its subject has no common name.
std::optional<std::string> subject_common_name(ByteView certificate);

// Overwrites the bytes so that a secret does not linger in freed memory.
void wipe(Bytes& bytes);
void wipe(std::string& text);

} // namespace pdf_kiln::signatures
