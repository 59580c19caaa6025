/*
 * Checks RSA and ECDSA signatures against public keys given as raw bytes. The entry points share
 * one course: fetch the function table, place a guard that empties OpenSSL's error queue, screen
 * the inputs, import the key, then verify. Both RSA schemes use the same key import and the same
 * verify routine, which is fed a digest made beforehand, while the ECDSA path imports its point
 * itself and lets OpenSSL hash the message. A refused key comes back as invalid input and a
 * signature that does not match as verification failed, so callers can tell the two apart.
 */
#include "crypto/verifier.hpp"

#include <climits>

#include <openssl/core_names.h>

#include "crypto/digest.hpp"
#include "crypto/openssl_util.hpp"

namespace pdf_kiln::crypto {

namespace {

// One error for every way an RSA key can be refused, from an oversized number to a failed import.
constexpr auto kBadRsaKey = CryptoError::invalid_input("invalid RSA modulus/exponent");

bool is_sha2(HashAlgorithm h) {
    return h == HashAlgorithm::Sha256 || h == HashAlgorithm::Sha384 || h == HashAlgorithm::Sha512;
}

// Reads the bytes as an unsigned big-endian number: 01 00 01 gives 65537, and leading zero bytes
// change nothing. The size test is needed because BN_bin2bn takes its length as an int.
ossl::Ptr<BIGNUM> to_bn(const ossl::Libcrypto& c, ByteView b) {
    if (b.size() > static_cast<size_t>(INT_MAX)) return nullptr;
    return ossl::Ptr<BIGNUM>(c.BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

// Keys outside these bounds are refused before any arithmetic: an odd modulus of at most
// 4096 bits above the exponent, and an odd exponent from 3 to below 2^33.
CryptoResult<ossl::Ptr<EVP_PKEY>> rsa_public_key(const ossl::Libcrypto& c, ByteView modulus,
                                                 ByteView exponent) {
    ossl::Ptr<BIGNUM> n = to_bn(c, modulus);
    ossl::Ptr<BIGNUM> e = to_bn(c, exponent);
    if (!n || !e) return std::unexpected(kBadRsaKey);
    // The usual exponent 65537 is odd and 17 bits long, so it passes; 1 is caught by BN_is_one and
    // 2 by the parity test. An empty field reads as zero, which is even, and is refused as well.
    if (c.BN_num_bits(n.get()) > 4096 || !c.BN_is_odd(n.get()) || c.BN_cmp(n.get(), e.get()) <= 0 ||
        !c.BN_is_odd(e.get()) || c.BN_is_one(e.get()) || c.BN_num_bits(e.get()) > 33)
        return std::unexpected(kBadRsaKey);
    // The builder keeps pointers to `n` and `e` and copies them only in OSSL_PARAM_BLD_to_param,
    // so both must stay alive until then.
    ossl::Ptr<OSSL_PARAM_BLD> bld(c.OSSL_PARAM_BLD_new());
    if (!bld || c.OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        c.OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
        return std::unexpected(kBadRsaKey);
    ossl::Ptr<OSSL_PARAM> params(c.OSSL_PARAM_BLD_to_param(bld.get()));
    ossl::Ptr<EVP_PKEY_CTX> ctx(c.EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    // Must start as null so that EVP_PKEY_fromdata makes a new key instead of filling an existing
    // one.
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || c.EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        c.EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return std::unexpected(kBadRsaKey);
    return ossl::Ptr<EVP_PKEY>(raw);
}

// Verifies `signature` over the digest of `message`; `pss` selects PSS with MGF1 over the same
// digest and a salt as long as the digest.
bool rsa_verify(const ossl::Libcrypto& c, EVP_PKEY* key, bool pss, HashAlgorithm hash,
                ByteView message, ByteView signature) {
    // EVP_PKEY_verify takes the digest, not the message, so the hashing happens here. The callers
    // have already found the library, so the empty result for a missing one does not arise.
    const Bytes dig = digest(hash, {message});
    const EVP_MD* md = ossl::md(hash);
    ossl::Ptr<EVP_PKEY_CTX> ctx(c.EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || !md || c.EVP_PKEY_verify_init(ctx.get()) != 1 ||
        c.EVP_PKEY_CTX_set_rsa_padding(ctx.get(),
                                       pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING) != 1 ||
        c.EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1)
        return false;
    // These settings are accepted only once PSS padding is in place, hence after the block above.
    // With SHA-256 the salt must be exactly 32 bytes; a signature made with another salt length
    // does not verify.
    if (pss && (c.EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md) != 1 ||
                c.EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), static_cast<int>(dig.size())) != 1))
        return false;
    // A mismatch gives 0 and an error can give a negative number, so the result has to be compared
    // with 1 and not tested for non-zero.
    return c.EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), dig.data(),
                             dig.size()) == 1;
}

} // namespace

CryptoResult<void> BuiltinSignatureVerifier::verify_rsa_pkcs1v15(ByteView modulus,
                                                                 ByteView exponent,
                                                                 HashAlgorithm hash,
                                                                 ByteView message,
                                                                 ByteView signature) const {
    const ossl::Libcrypto* lib = ossl::libcrypto();
    if (!lib) return std::unexpected(ossl::kUnavailable);
    const ossl::Libcrypto& c = *lib;
    const ossl::ClearErrorsOnExit clear_errors(c);
    // SHA-1 is accepted here, unlike in PSS. The test comes before the key import, so an
    // unsupported hash is reported even when the key is bad too.
    if (hash != HashAlgorithm::Sha1 && !is_sha2(hash))
        return std::unexpected(CryptoError::verification_failed(
            "MD5 not supported for RSA-PKCS#1-v1.5 signature verification"));
    auto key = rsa_public_key(c, modulus, exponent);
    if (!key) return std::unexpected(key.error());
    if (!rsa_verify(c, key->get(), false, hash, message, signature))
        return std::unexpected(
            CryptoError::verification_failed("RSA-PKCS#1-v1.5 signature did not verify"));
    return {};
}

CryptoResult<void> BuiltinSignatureVerifier::verify_rsa_pss(ByteView modulus, ByteView exponent,
                                                            HashAlgorithm hash, ByteView message,
                                                            ByteView signature) const {
    const ossl::Libcrypto* lib = ossl::libcrypto();
    if (!lib) return std::unexpected(ossl::kUnavailable);
    const ossl::Libcrypto& c = *lib;
    const ossl::ClearErrorsOnExit clear_errors(c);
    // The key is checked first, then the signature's size, then the hash; with several faults the
    // caller sees the first in that order.
    auto key = rsa_public_key(c, modulus, exponent);
    if (!key) return std::unexpected(key.error());
    if (signature.empty() || signature.size() > static_cast<size_t>(INT_MAX))
        return std::unexpected(CryptoError::invalid_input("malformed RSA-PSS signature bytes"));
    if (!is_sha2(hash))
        return std::unexpected(CryptoError::backend(
            "BuiltinCryptoProvider (" OPENSSL_VERSION_TEXT
            ") does not support RSA-PSS with SHA-1 or MD5; use SHA-256, SHA-384 or SHA-512"));
    if (!rsa_verify(c, key->get(), true, hash, message, signature))
        return std::unexpected(
            CryptoError::verification_failed("RSA-PSS signature did not verify"));
    return {};
}

CryptoResult<void> BuiltinSignatureVerifier::verify_ecdsa(bool p384, ByteView public_key,
                                                          ByteView message,
                                                          ByteView signature) const {
    const ossl::Libcrypto* lib = ossl::libcrypto();
    if (!lib) return std::unexpected(ossl::kUnavailable);
    const ossl::Libcrypto& c = *lib;
    const ossl::ClearErrorsOnExit clear_errors(c);
    const auto bad_key = CryptoError::invalid_input(p384 ? "invalid SEC1 P-384 public key"
                                                         : "invalid SEC1 P-256 public key");
    const auto bad_der = CryptoError::invalid_input(p384 ? "malformed P-384 ECDSA signature DER"
                                                         : "malformed P-256 ECDSA signature DER");
    // Bytes per coordinate. A P-256 point is therefore 33 bytes compressed (prefix 02 or 03) or 65
    // uncompressed (prefix 04); for P-384 these are 49 and 97.
    const size_t field = p384 ? 48 : 32;
    const bool form_ok =
        !public_key.empty() &&
        (((public_key[0] == 0x02 || public_key[0] == 0x03) && public_key.size() == 1 + field) ||
         (public_key[0] == 0x04 && public_key.size() == 1 + 2 * field));
    if (!form_ok) return std::unexpected(bad_key);

    // Importing the point checks that it lies on the curve (and decompresses compressed forms).
    ossl::Ptr<OSSL_PARAM_BLD> bld(c.OSSL_PARAM_BLD_new());
    // The final 0 lets OpenSSL measure the group name itself. The builder refers to the caller's
    // key bytes until the parameters are built from it.
    if (!bld ||
        c.OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME,
                                          p384 ? "P-384" : "P-256", 0) != 1 ||
        c.OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, public_key.data(),
                                           public_key.size()) != 1)
        return std::unexpected(bad_key);
    ossl::Ptr<OSSL_PARAM> params(c.OSSL_PARAM_BLD_to_param(bld.get()));
    ossl::Ptr<EVP_PKEY_CTX> kctx(c.EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !kctx || c.EVP_PKEY_fromdata_init(kctx.get()) != 1 ||
        c.EVP_PKEY_fromdata(kctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return std::unexpected(bad_key);
    ossl::Ptr<EVP_PKEY> key(raw);

    // Strict DER: the signature must parse and re-encode to exactly the same bytes.
    if (signature.size() > 1024) return std::unexpected(bad_der);
    // The size limit above leaves ample room, as a P-384 signature takes at most 104 bytes, and
    // keeps the casts to long and int exact.
    const unsigned char* p = signature.data();
    ossl::Ptr<ECDSA_SIG> sig(c.d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(signature.size())));
    // The parser leaves `p` just past what it read, so a difference from the end means trailing
    // bytes.
    if (!sig || p != signature.data() + signature.size()) return std::unexpected(bad_der);
    unsigned char* der = nullptr;
    const int der_len = c.i2d_ECDSA_SIG(sig.get(), &der);
    // A failed encoding returns a negative length, which cannot equal the size, so the && stops
    // before `der` is read. Equal lengths also keep std::equal within the buffer.
    const bool canonical = der_len == static_cast<int>(signature.size()) &&
                           std::equal(signature.begin(), signature.end(), der);
    // i2d_ECDSA_SIG allocated this buffer because `der` was null; it is freed before either
    // outcome returns.
    c.CRYPTO_free(der, OPENSSL_FILE, OPENSSL_LINE);
    if (!canonical) return std::unexpected(bad_der);

    const auto failed = CryptoError::verification_failed(
        p384 ? "P-384 ECDSA signature did not verify" : "P-256 ECDSA signature did not verify");
    ossl::Ptr<EVP_MD_CTX> ctx(c.EVP_MD_CTX_new());
    // The curve fixes the hash: SHA-384 for P-384 and SHA-256 for P-256, with no choice for the
    // caller.
    const EVP_MD* md = ossl::md(p384 ? HashAlgorithm::Sha384 : HashAlgorithm::Sha256);
    if (!ctx || c.EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key.get()) != 1)
        return std::unexpected(failed);
    // Here the message itself goes in and OpenSSL hashes it. Only 1 means a match.
    if (c.EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                           message.size()) != 1)
        return std::unexpected(failed);
    return {};
}

} // namespace pdf_kiln::crypto
