// Fuzzes what signing reads of the signer's key material and of a time-stamp authority:
// PKCS#12 key stores and PEM certificates and keys, the common name of a certificate, and the
// signature container built around a time-stamp token the authority answered. The first byte
// chooses:
//   0  a PKCS#12 store: the second byte is the password's length, then the password, then
//      the store;
//   1  PEM texts: the certificate, a NUL byte, the key;
//   2  a certificate in DER, whose subject's common name is read;
//   3  a time-stamp token, wrapped as the signature's attribute and built into a container
//      (signed by an identity made for the run).
// Credentials that load are used to sign a few bytes with the digest the next byte picks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quiet_logs.hpp"
#include "signatures/container.hpp"
#include "signatures/credentials.hpp"
#include "signing_identity.hpp"

namespace {

using namespace pdf_kiln;
namespace sig = signatures;

void sign_with(sig::SigningCredentials credentials, uint8_t choice) {
    sig::SigningConfig config;
    config.credentials = std::move(credentials);
    config.digest = static_cast<sig::DigestAlgorithm>(choice % 4);
    const uint8_t covered[] = {'%', 'P', 'D', 'F'};
    (void)sig::build_signed_data(config, ByteView(covered, sizeof covered));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quiet_logs();
    if (size < 2) return 0;
    const uint8_t mode = data[0] % 4;
    const uint8_t choice = data[1];
    const ByteView rest(data + 2, size - 2);
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    switch (mode) {
    case 0: {
        const size_t n = std::min<size_t>(choice, rest.size());
        const std::string_view password = text.substr(0, n);
        if (auto c = sig::SigningCredentials::from_pkcs12(rest.subspan(n), password))
            sign_with(std::move(*c), choice);
        break;
    }
    case 1: {
        const size_t cut = text.find('\0');
        const std::string_view cert = text.substr(0, cut);
        const std::string_view key =
            cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
        if (auto c = sig::SigningCredentials::from_pem(cert, key)) sign_with(std::move(*c), choice);
        break;
    }
    case 2: (void)sig::subject_common_name(rest); break;
    default: {
        (void)sig::wrap_timestamp_token(rest);
        sig::SigningConfig config;
        config.credentials = fuzz_signing_identity();
        const sig::TimestampProvider authority = [&](ByteView) -> Result<Bytes> {
            return Bytes(rest.begin(), rest.end());
        };
        const uint8_t covered[] = {'%', 'P', 'D', 'F'};
        (void)sig::build_signed_data(config, ByteView(covered, sizeof covered), std::nullopt,
                                     &authority);
    }
    }
    return 0;
}
