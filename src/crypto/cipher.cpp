// RC4 is written here because OpenSSL 3 offers it only from its legacy provider.
#include "crypto/cipher.hpp"

#include <array>
#include <climits>

#include <fmt/format.h>

#include "crypto/openssl_util.hpp"
#include "crypto/provider.hpp"

namespace pdf_kiln::crypto {

namespace {

// The AES block size in bytes, which is also the IV length and the longest PKCS#7 padding.
constexpr size_t kBlock = 16;

// Runs before any OpenSSL call, because EVP_CipherInit_ex takes bare pointers without lengths and
// would read past the end of a short key or IV.
CryptoResult<void> check_key_and_iv(AesVariant variant, ByteView key, ByteView iv) {
    if (variant == AesVariant::Aes256 && key.size() != 32)
        return std::unexpected(CryptoError::invalid_input("AES-256 requires a 32-byte key"));
    if (variant == AesVariant::Aes128 && key.size() != 16)
        return std::unexpected(CryptoError::invalid_input("AES-128 requires a 16-byte key"));
    if (iv.size() != kBlock)
        return std::unexpected(CryptoError::invalid_input("AES-CBC requires a 16-byte IV"));
    return {};
}

// Raw CBC over whole blocks (padding is handled by the callers, so its rules and errors are
// ours rather than OpenSSL's). `out` must hold `in.size()` bytes.
bool run_cbc(const ossl::Libcrypto& c, bool encrypt, AesVariant variant, ByteView key, ByteView iv,
             ByteView in, uint8_t* out) {
    // Reached with empty data when no padding is asked for; there is nothing to process, so it
    // counts as success.
    if (in.empty()) return true;
    // EVP_CipherUpdate takes its length as an int, so a larger input would not survive the cast
    // below.
    if (in.size() > static_cast<size_t>(INT_MAX)) return false;
    const EVP_CIPHER* cipher = ossl::aes_cbc(variant == AesVariant::Aes256);
    ossl::Ptr<EVP_CIPHER_CTX> ctx(c.EVP_CIPHER_CTX_new());
    // Padding is on by default in a new context. Left on, encryption would write one block more
    // than `out` holds, and decryption would strip the padding that the callers check themselves.
    if (!cipher || !ctx ||
        c.EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) !=
            1 ||
        c.EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return false;
    int len = 0;
    if (c.EVP_CipherUpdate(ctx.get(), out, &len, in.data(), static_cast<int>(in.size())) != 1)
        return false;
    int tail = 0;
    // With padding off this adds no bytes, but it fails if a partial block is left over.
    if (c.EVP_CipherFinal_ex(ctx.get(), out + len, &tail) != 1) return false;
    return static_cast<size_t>(len) + static_cast<size_t>(tail) == in.size();
}

// Our own RC4: the key schedule and output generator of the original cipher.
class Rc4 {
public:
    // The key must not be empty, since the index is taken modulo its size; rc4 checks this first.
    // A short key repeats: with 5 bytes, step 7 uses byte 2. The casts to uint8_t keep the sums
    // modulo 256.
    explicit Rc4(ByteView key) {
        for (size_t k = 0; k < 256; ++k) s_[k] = static_cast<uint8_t>(k);
        uint8_t j = 0;
        for (size_t k = 0; k < 256; ++k) {
            j = static_cast<uint8_t>(j + s_[k] + key[k % key.size()]);
            std::swap(s_[k], s_[j]);
        }
    }
    // The state carries over between calls, so a second call continues the keystream instead of
    // restarting it.
    void apply(const uint8_t* in, uint8_t* out, size_t n) {
        for (size_t k = 0; k < n; ++k) {
            i_ = static_cast<uint8_t>(i_ + 1);
            j_ = static_cast<uint8_t>(j_ + s_[i_]);
            std::swap(s_[i_], s_[j_]);
            out[k] = in[k] ^ s_[static_cast<uint8_t>(s_[i_] + s_[j_])];
        }
    }

private:
    std::array<uint8_t, 256> s_{};
    uint8_t i_ = 0;
    uint8_t j_ = 0;
};

} // namespace

CryptoResult<Bytes> BuiltinSymmetricCipher::aes_cbc_encrypt(AesVariant variant, ByteView key,
                                                            ByteView iv, ByteView data,
                                                            bool no_padding) const {
    if (auto ok = check_key_and_iv(variant, key, iv); !ok) return std::unexpected(ok.error());
    if (no_padding && data.size() % kBlock != 0)
        return std::unexpected(CryptoError::invalid_input(
            "no-padding AES-CBC requires data length to be a 16-byte multiple"));
    // Padding is added even when the data already fills its blocks, so that decryption can always
    // remove some: 20 bytes get 12 more, 16 get 16 more, and empty data becomes one block of
    // padding.
    const size_t pad = no_padding ? 0 : kBlock - data.size() % kBlock;
    const ossl::Libcrypto* c = ossl::libcrypto();
    if (!c) return std::unexpected(ossl::kUnavailable);
    // The padded copy is then encrypted in place, with the same buffer as input and output.
    Bytes out(data.begin(), data.end());
    out.insert(out.end(), pad, static_cast<uint8_t>(pad));
    if (!run_cbc(*c, true, variant, key, iv, out, out.data()))
        return std::unexpected(CryptoError::backend("AES-CBC encryption failed"));
    return out;
}

CryptoResult<Bytes> BuiltinSymmetricCipher::aes_cbc_decrypt(AesVariant variant, ByteView key,
                                                            ByteView iv, ByteView data,
                                                            bool no_padding) const {
    if (auto ok = check_key_and_iv(variant, key, iv); !ok) return std::unexpected(ok.error());
    if (data.size() % kBlock != 0)
        return std::unexpected(
            CryptoError::invalid_input("AES-CBC ciphertext must be a 16-byte multiple"));
    static constexpr auto kBadPadding =
        CryptoError::verification_failed("AES-CBC PKCS#7 padding invalid");
    // Padded data has at least one block, so empty ciphertext can't be valid. This also guarantees
    // that out.back() below has a byte to read.
    if (!no_padding && data.empty()) return std::unexpected(kBadPadding);
    const ossl::Libcrypto* c = ossl::libcrypto();
    if (!c) return std::unexpected(ossl::kUnavailable);
    Bytes out(data.size());
    if (!run_cbc(*c, false, variant, key, iv, data, out.data()))
        return std::unexpected(CryptoError::backend("AES-CBC decryption failed"));
    if (no_padding) return out;
    // The last byte gives the padding length, and that many final bytes must all equal it. For a
    // 32-byte result ending in 12, the last 12 bytes must each be 12, and 20 bytes remain.
    const uint8_t m = out.back();
    if (m < 1 || m > kBlock) return std::unexpected(kBadPadding);
    for (size_t k = out.size() - m; k < out.size(); ++k)
        if (out[k] != m) return std::unexpected(kBadPadding);
    out.resize(out.size() - m);
    return out;
}

CryptoResult<Bytes> BuiltinSymmetricCipher::rc4(ByteView key, ByteView data) const {
    // The key schedule takes 256 steps, so bytes beyond the 256th would never be used.
    if (key.empty() || key.size() > 256)
        return std::unexpected(CryptoError::invalid_input("RC4 key must be 1..=256 bytes"));
    Bytes out(data.size());
    Rc4 state(key);
    state.apply(data.data(), out.data(), data.size());
    return out;
}

// Every refusal becomes an InvalidPdf error. The first three kinds carry just the error's own
// text, while NotPermitted leaves the switch for the longer message that names the provider and
// the ways out.
Result<Bytes> rc4_transform(ByteView key, ByteView data) {
    const auto provider = active_crypto_provider();
    auto r = provider->cipher().rc4(key, data);
    if (r) return std::move(*r);
    const CryptoError& e = r.error();
    switch (e.kind()) {
    case CryptoError::Kind::InvalidInput:
        return fail(PdfError::invalid_pdf(fmt::format("RC4 invalid input: {}", e.text())));
    case CryptoError::Kind::VerificationFailed:
        return fail(PdfError::invalid_pdf(fmt::format("RC4 verification error: {}", e.text())));
    case CryptoError::Kind::Backend:
        return fail(PdfError::invalid_pdf(fmt::format("RC4 backend error: {}", e.text())));
    case CryptoError::Kind::NotPermitted: break;
    }
    return fail(PdfError::invalid_pdf(fmt::format(
        "RC4 rejected by active CryptoProvider '{}': {}. RC4 is required for PDF Standard Security "
        "R≤4. Re-encrypt the document at R=6 (AES-256), or build pdf_kiln without its 'fips' "
        "feature so that the default '{}' provider stays active.",
        provider->name(), e.message(), kBuiltinProviderName)));
}

std::expected<Bytes, std::string_view> aes128_cbc_decrypt(ByteView key, ByteView iv,
                                                          ByteView ciphertext) {
    // Empty ciphertext gives empty plaintext without asking the provider; the built-in cipher
    // would reject it as bad padding.
    if (ciphertext.empty()) return Bytes{};
    auto r = active_crypto_provider()->cipher().aes_cbc_decrypt(AesVariant::Aes128, key, iv,
                                                                ciphertext, false);
    if (r) return std::move(*r);
    if (r.error().kind() == CryptoError::Kind::NotPermitted)
        return std::unexpected(
            std::string_view("AES algorithm rejected by active CryptoProvider's policy"));
    // The view may outlive `r` because error texts are static by the contract of CryptoError.
    return std::unexpected(r.error().text());
}

} // namespace pdf_kiln::crypto
