/*
 * Implements the built-in provider on top of the lazily opened libcrypto: digests, an RSA signer
 * and access to one shared cipher and verifier, with random bytes taken from the kernel instead.
 * Code that needs OpenSSL first fetches the function table and gives up when it is null, so the
 * objects handed out can keep a plain reference to it. Signing runs from a DER key through parsing
 * to a signer that owns the key and builds a new context for each signature. The free digest
 * function answers failures with an empty result or an exception, the hasher with an error value.
 */
#include "crypto/provider.hpp"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

#include "crypto/digest.hpp"
#include "crypto/openssl_util.hpp"

namespace pdf_kiln::crypto {

// ---------------------------------------------------------------------------------------------
// Enumerations and the error

size_t digest_length(HashAlgorithm alg) {
    switch (alg) {
    case HashAlgorithm::Sha1: return 20;
    case HashAlgorithm::Sha256: return 32;
    case HashAlgorithm::Sha384: return 48;
    case HashAlgorithm::Sha512: return 64;
    // MD5, and any number without a name, counts as 16 bytes, in line with `normalised`.
    default: return 16;
    }
}

std::string_view algorithm_class_text(AlgorithmClass c) {
    switch (c) {
    case AlgorithmClass::Hash: return "hash";
    case AlgorithmClass::SymmetricCipher: return "symmetric cipher";
    case AlgorithmClass::SignatureSign: return "signature (sign)";
    case AlgorithmClass::SignatureVerify: return "signature (verify)";
    case AlgorithmClass::KeyDerivation: return "key derivation";
    case AlgorithmClass::RandomBytes: return "random bytes";
    }
    return "unknown";
}

std::string CryptoError::message() const {
    switch (kind_) {
    case Kind::NotPermitted:
        return fmt::format("{} algorithm '{}' not permitted by active CryptoProvider: {}",
                           algorithm_class_text(class_), name_, text_);
    case Kind::InvalidInput: return fmt::format("crypto: invalid input — {}", text_);
    case Kind::VerificationFailed: return fmt::format("crypto: verification failed — {}", text_);
    case Kind::Backend: return fmt::format("crypto: backend error — {}", text_);
    }
    return std::string(text_);
}

// explicit_bzero is used because a compiler may drop a plain memset on memory that is about to be
// freed. The body runs before the member's own destructor releases the buffer.
RsaSignRequest::~RsaSignRequest() {
    // Wiped without OpenSSL: dropping a request must not load the library.
    if (!private_key_der.empty()) ::explicit_bzero(private_key_der.data(), private_key_der.size());
}

// ---------------------------------------------------------------------------------------------
// Digests

namespace {

// Maps a number outside the enumeration to MD5, for example 7. The hasher does this before it
// looks up the digest, so the state's `algorithm()` reports what is really computed.
HashAlgorithm normalised(HashAlgorithm alg) {
    return static_cast<uint8_t>(alg) <= 4 ? alg : HashAlgorithm::Md5;
}

// Wraps a context that the hasher has already initialised, so `update` may follow at once.
class EvpHashState final : public HashState {
public:
    EvpHashState(const ossl::Libcrypto& c, HashAlgorithm alg, ossl::Ptr<EVP_MD_CTX> ctx)
        : c_(c), alg_(alg), ctx_(std::move(ctx)) {}

    void update(ByteView data) override {
        if (!data.empty()) c_.EVP_DigestUpdate(ctx_.get(), data.data(), data.size());
    }
    Bytes finalize() override {
        // The buffer has room for the longest digest and is then cut to the length OpenSSL
        // reports: 64 bytes become 32 for SHA-256. A failed finish sets the length to 0, so the
        // caller gets an empty result, not stray bytes.
        Bytes out(EVP_MAX_MD_SIZE);
        unsigned int len = 0;
        if (c_.EVP_DigestFinal_ex(ctx_.get(), out.data(), &len) != 1) len = 0;
        out.resize(len);
        return out;
    }
    HashAlgorithm algorithm() const override { return alg_; }

private:
    const ossl::Libcrypto& c_;
    HashAlgorithm alg_;
    ossl::Ptr<EVP_MD_CTX> ctx_;
};

} // namespace

// Hashes the parts in order as one message with no separator, so {"ab", "c"} gives the same digest
// as {"abc"}. The result is empty when the library is not available; a digest that cannot be set
// up throws.
Bytes digest(HashAlgorithm alg, std::initializer_list<ByteView> parts) {
    const ossl::Libcrypto* c = ossl::libcrypto();
    if (!c) return {};
    const EVP_MD* md = ossl::md(alg);
    ossl::Ptr<EVP_MD_CTX> ctx(c->EVP_MD_CTX_new());
    if (!md || !ctx || c->EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) throw std::bad_alloc();
    for (ByteView p : parts)
        if (!p.empty()) c->EVP_DigestUpdate(ctx.get(), p.data(), p.size());
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    c->EVP_DigestFinal_ex(ctx.get(), out.data(), &len);
    out.resize(len);
    return out;
}

CryptoResult<std::unique_ptr<HashState>> BuiltinCryptoProvider::hasher(HashAlgorithm alg) const {
    const ossl::Libcrypto* c = ossl::libcrypto();
    if (!c) return std::unexpected(ossl::kUnavailable);
    alg = normalised(alg);
    const EVP_MD* md = ossl::md(alg);
    ossl::Ptr<EVP_MD_CTX> ctx(c->EVP_MD_CTX_new());
    // One test covers a missing algorithm, a failed allocation and a failed start; the owner frees
    // the context in each case.
    if (!md || !ctx || c->EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        return std::unexpected(CryptoError::backend("digest initialisation failed"));
    return std::make_unique<EvpHashState>(*c, alg, std::move(ctx));
}

// ---------------------------------------------------------------------------------------------
// Cipher, verifier, random

const SymmetricCipher& BuiltinCryptoProvider::cipher() const {
    // A function-local static is built once even when several threads arrive together, and the
    // reference stays valid until the process exits.
    static const BuiltinSymmetricCipher cipher;
    return cipher;
}

const SignatureVerifier& BuiltinCryptoProvider::verifier() const {
    static const BuiltinSignatureVerifier verifier;
    return verifier;
}

CryptoResult<void> BuiltinCryptoProvider::fill_random(std::span<uint8_t> out) const {
    size_t done = 0;
    while (done < out.size()) {
        const size_t want = out.size() - done;
        // getrandom may deliver less than was asked for. If 1000 bytes are wanted and 256 arrive,
        // the next round asks for 744 at offset 256. An empty span succeeds without a call.
        const ssize_t got = getrandom(out.data() + done, want, 0);
        // A signal that arrives before any byte was delivered is no failure; the same request is
        // made again.
        if (got < 0 && errno == EINTR) continue;
        // Zero counts as failure too, since it would make no progress and the loop would never
        // end.
        if (got <= 0 || static_cast<size_t>(got) > want)
            return std::unexpected(CryptoError::backend("getrandom failed"));
        done += static_cast<size_t>(got);
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// RSA signing

namespace {

// Holds nothing that signing changes: each call works in a context of its own, so one signer can
// sign many messages.
class RsaPkcs1Signer final : public Signer {
public:
    RsaPkcs1Signer(const ossl::Libcrypto& c, ossl::Ptr<EVP_PKEY> key, HashAlgorithm hash)
        : c_(c), key_(std::move(key)), hash_(hash) {}

    std::pair<SignatureScheme, HashAlgorithm> algorithm_identifiers() const override {
        return {SignatureScheme::RsaPkcs1v15, hash_};
    }

    CryptoResult<Bytes> sign(ByteView message) const override {
        const ossl::ClearErrorsOnExit clear_errors(c_);
        static constexpr auto kFailed = CryptoError::backend("RSA-PKCS#1-v1.5 signing failed");
        // MD5 signatures are forgeable by collision; the signer refuses to make them.
        if (hash_ == HashAlgorithm::Md5 || static_cast<uint8_t>(hash_) > 4)
            return std::unexpected(kFailed);
        ossl::Ptr<EVP_MD_CTX> ctx(c_.EVP_MD_CTX_new());
        EVP_PKEY_CTX* pctx = nullptr; // owned by ctx
        // The padding can be set only after the init call, which is what fills `pctx`.
        if (!ctx ||
            c_.EVP_DigestSignInit(ctx.get(), &pctx, ossl::md(hash_), nullptr, key_.get()) != 1 ||
            c_.EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1)
            return std::unexpected(kFailed);
        size_t len = 0;
        // With a null buffer the call only reports the largest signature size, 256 bytes for a
        // 2048-bit key, and leaves the context ready for the real call.
        if (c_.EVP_DigestSign(ctx.get(), nullptr, &len, message.data(), message.size()) != 1)
            return std::unexpected(kFailed);
        Bytes sig(len);
        // `len` goes in as the buffer's capacity and comes back as the bytes written, hence the
        // resize below.
        if (c_.EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1)
            return std::unexpected(kFailed);
        sig.resize(len);
        return sig;
    }

private:
    const ossl::Libcrypto& c_;
    ossl::Ptr<EVP_PKEY> key_;
    HashAlgorithm hash_;
};

ossl::Ptr<EVP_PKEY> parse_pkcs1(const ossl::Libcrypto& c, ByteView der) {
    // The parser advances the pointer it is given, so it gets a local copy.
    const unsigned char* p = der.data();
    return ossl::Ptr<EVP_PKEY>(
        c.d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())));
}

ossl::Ptr<EVP_PKEY> parse_pkcs8_rsa(const ossl::Libcrypto& c, ByteView der) {
    const unsigned char* p = der.data();
    const ossl::Ptr<PKCS8_PRIV_KEY_INFO> info(
        c.d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
    if (!info) return nullptr;
    ossl::Ptr<EVP_PKEY> key(c.EVP_PKCS82PKEY(info.get()));
    // A PKCS#8 structure names its own algorithm and may hold, say, an EC key; anything but plain
    // RSA becomes null here.
    if (key && !c.EVP_PKEY_is_a(key.get(), "RSA")) key.reset();
    return key;
}

} // namespace

CryptoResult<std::unique_ptr<Signer>>
BuiltinCryptoProvider::rsa_sign(const RsaSignRequest& request) const {
    if (request.pkcs8 && request.ecdsa)
        return std::unexpected(
            CryptoError::backend("ECDSA signing is not yet implemented in BuiltinCryptoProvider"));
    // Keeps the length within range for the cast to long in the parsers, and runs before the
    // library is loaded.
    if (request.private_key_der.size() > static_cast<size_t>(INT32_MAX))
        return std::unexpected(CryptoError::invalid_input(
            request.pkcs8 ? "invalid PKCS#8 RSA private key" : "invalid PKCS#1 RSA private key"));
    const ossl::Libcrypto* c = ossl::libcrypto();
    if (!c) return std::unexpected(ossl::kUnavailable);
    const ossl::ClearErrorsOnExit clear_errors(*c);
    ossl::Ptr<EVP_PKEY> key;
    if (request.pkcs8) {
        key = parse_pkcs8_rsa(*c, request.private_key_der);
        if (!key)
            return std::unexpected(CryptoError::invalid_input("invalid PKCS#8 RSA private key"));
    } else {
        key = parse_pkcs1(*c, request.private_key_der);
        if (!key)
            return std::unexpected(CryptoError::invalid_input("invalid PKCS#1 RSA private key"));
    }
    // Tested after parsing, so a malformed key is reported as such even when PSS was asked for.
    if (request.pss)
        return std::unexpected(CryptoError::backend(
            "BuiltinCryptoProvider signs RSA-PKCS#1-v1.5 only; RSA-PSS signing needs another "
            "CryptoProvider"));
    // The hash is not checked here: a signer for MD5 can be made, but its `sign` fails.
    return std::make_unique<RsaPkcs1Signer>(*c, std::move(key), request.hash);
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<const CryptoProvider> active_crypto_provider() {
    static const std::shared_ptr<const CryptoProvider> provider =
        std::make_shared<const BuiltinCryptoProvider>();
    return provider;
}

} // namespace pdf_kiln::crypto
