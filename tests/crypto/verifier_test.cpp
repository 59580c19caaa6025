/*
 * Checks RSA PKCS#1 v1.5, RSA-PSS and ECDSA verification against stored keys, messages and
 * signatures. Callers pass raw key bytes, the whole message and the signature; the verifier does
 * the hashing. Failures are told apart by kind: a malformed key or signature is invalid input,
 * while a well-formed signature that does not match is a failed verification. Where one call has
 * several things wrong, the error expected also fixes the order of the checks, which differs
 * between the two RSA schemes.
 */
#include "crypto/verifier.hpp"

#include <gtest/gtest.h>

#include "crypto/provider.hpp"
#include "support/hex.hpp"

namespace pdf_kiln::crypto {
namespace {

using kiln_test::from_hex;
using kiln_test::read_file;

std::string fixture(const std::string& name) {
    return std::string(KILN_SOURCE_DIR) + "/tests/fixtures/crypto/" + name;
}

// The reference stays good only while something other than this call's handle keeps the provider
// alive.
const SignatureVerifier& verifier() {
    return active_crypto_provider()->verifier();
}

// The files are read when the object is built, so each test has its own copies to alter.
struct RsaFixture {
    // The view points into a temporary from read_file, which lives until the whole initializer is
    // done, long enough for from_hex to build the bytes that are kept.
    Bytes modulus = from_hex(std::string_view(
        reinterpret_cast<const char*>(read_file(fixture("rsa2048_modulus.hex")).data()),
        read_file(fixture("rsa2048_modulus.hex")).size()));
    // 65537, most significant byte first.
    Bytes exponent{0x01, 0x00, 0x01};
    Bytes message = read_file(fixture("message.txt"));
};

TEST(VerifyRsaPkcs1, OpensslSignatures) {
    RsaFixture f;
    const Bytes sha256 = read_file(fixture("rsa2048_sha256_pkcs1.sig"));
    const Bytes sha1 = read_file(fixture("rsa2048_sha1_pkcs1.sig"));
    EXPECT_TRUE(verifier().verify_rsa_pkcs1v15(f.modulus, f.exponent, HashAlgorithm::Sha256,
                                               f.message, sha256));
    EXPECT_TRUE(verifier().verify_rsa_pkcs1v15(f.modulus, f.exponent, HashAlgorithm::Sha1,
                                               f.message, sha1));

    const auto did_not =
        CryptoError::verification_failed("RSA-PKCS#1-v1.5 signature did not verify");
    // The signed data of PKCS#1 v1.5 names its hash, so a good SHA-256 signature fails under
    // SHA-384. It counts as not verified and not as bad input.
    auto wrong_hash = verifier().verify_rsa_pkcs1v15(f.modulus, f.exponent, HashAlgorithm::Sha384,
                                                     f.message, sha256);
    ASSERT_FALSE(wrong_hash);
    EXPECT_EQ(wrong_hash.error(), did_not);
    Bytes tampered = f.message;
    // One flipped bit in a copy is enough to break the match; the fixture's message stays as it
    // was.
    tampered[0] ^= 1;
    auto r = verifier().verify_rsa_pkcs1v15(f.modulus, f.exponent, HashAlgorithm::Sha256, tampered,
                                            sha256);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), did_not);
}

TEST(VerifyRsa, KeyAndDigestChecksInOrder) {
    RsaFixture f;
    const Bytes sig = read_file(fixture("rsa2048_sha256_pkcs1.sig"));
    const auto bad_key = CryptoError::invalid_input("invalid RSA modulus/exponent");
    const Bytes even_modulus = [&] {
        Bytes m = f.modulus;
        // The last byte is the lowest, so this clears the parity bit. A product of two odd primes
        // is odd, hence an even modulus cannot be genuine.
        m.back() &= 0xFE;
        return m;
    }();
    // Being odd, it cannot be refused for its parity.
    Bytes huge(625, 0xFF); // 5000 bits
    // The digest is chosen before the key is looked at.
    auto md5 = verifier().verify_rsa_pkcs1v15(even_modulus, f.exponent, HashAlgorithm::Md5,
                                              f.message, sig);
    ASSERT_FALSE(md5);
    EXPECT_EQ(md5.error(), CryptoError::verification_failed(
                               "MD5 not supported for RSA-PKCS#1-v1.5 signature verification"));
    struct Case {
        Bytes n, e;
    };
    // The exponents are 1, then 65536, which is even, then 2^33 + 1, which is odd but needs 34
    // bits. The last row has a modulus of only two bits. All get the same error, so callers cannot
    // tell from it which part was refused.
    const Case keys[] = {{even_modulus, f.exponent},
                         {huge, f.exponent},
                         {f.modulus, {0x01}},
                         {f.modulus, {0x01, 0x00, 0x00}},
                         {f.modulus, {0x02, 0x00, 0x00, 0x00, 0x01}}, // 2^33 + 1
                         {{0x03}, {0x05}}};
    for (const auto& k : keys) {
        auto a = verifier().verify_rsa_pkcs1v15(k.n, k.e, HashAlgorithm::Sha256, f.message, sig);
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error(), bad_key);
        // PSS checks the key before the digest.
        auto b = verifier().verify_rsa_pss(k.n, k.e, HashAlgorithm::Md5, f.message, sig);
        ASSERT_FALSE(b);
        EXPECT_EQ(b.error(), bad_key);
    }
}

TEST(VerifyRsaPss, OpensslSignatures) {
    RsaFixture f;
    const Bytes s256 = read_file(fixture("rsa2048_sha256_pss.sig"));
    const Bytes s512 = read_file(fixture("rsa2048_sha512_pss.sig"));
    EXPECT_TRUE(
        verifier().verify_rsa_pss(f.modulus, f.exponent, HashAlgorithm::Sha256, f.message, s256));
    EXPECT_TRUE(
        verifier().verify_rsa_pss(f.modulus, f.exponent, HashAlgorithm::Sha512, f.message, s512));
    // A genuine SHA-256 signature checked under another supported hash is a failed verification,
    // unlike the hashes refused below.
    auto wrong =
        verifier().verify_rsa_pss(f.modulus, f.exponent, HashAlgorithm::Sha512, f.message, s256);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), CryptoError::verification_failed("RSA-PSS signature did not verify"));
    // A PKCS#1 v1.5 signature is not a PSS signature.
    EXPECT_FALSE(verifier().verify_rsa_pss(f.modulus, f.exponent, HashAlgorithm::Sha256, f.message,
                                           read_file(fixture("rsa2048_sha256_pkcs1.sig"))));
    // SHA-1, MD5 and a value outside the enumeration share one refusal. Its kind is Backend,
    // whereas PKCS#1 v1.5 reports MD5 as a failed verification and accepts SHA-1.
    for (HashAlgorithm h :
         {HashAlgorithm::Sha1, HashAlgorithm::Md5, static_cast<HashAlgorithm>(9)}) {
        auto r = verifier().verify_rsa_pss(f.modulus, f.exponent, h, f.message, s256);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), CryptoError::Kind::Backend);
        EXPECT_NE(r.error().text().find("SHA-1 or MD5"), std::string_view::npos);
    }
    // An empty signature is malformed input; it never reaches the comparison that would report a
    // mismatch.
    auto empty =
        verifier().verify_rsa_pss(f.modulus, f.exponent, HashAlgorithm::Sha256, f.message, {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), CryptoError::invalid_input("malformed RSA-PSS signature bytes"));
}

TEST(VerifyEcdsa, OpensslSignaturesBothCurvesAndForms) {
    const Bytes message = read_file(fixture("message.txt"));
    for (bool p384 : {false, true}) {
        const std::string c = p384 ? "p384" : "p256";
        const Bytes sig = read_file(fixture("ec_" + c + ".sig"));
        // The one signature must verify with both stored forms of the key, so both have to decode
        // to the same point.
        for (const std::string form : {"_point.bin", "_point_c.bin"}) {
            const Bytes key = read_file(fixture("ec_" + c + form));
            EXPECT_TRUE(verifier().verify_ecdsa(p384, key, message, sig)) << c << form;
            Bytes other = message;
            // A byte appended to a copy changes the digest, while the key and signature stay
            // valid, so the failure must be a mismatch.
            other.push_back('!');
            auto r = verifier().verify_ecdsa(p384, key, other, sig);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), CryptoError::verification_failed(
                                     p384 ? "P-384 ECDSA signature did not verify"
                                          : "P-256 ECDSA signature did not verify"));
        }
    }
}

TEST(VerifyEcdsa, MalformedKeysAndSignatures) {
    const Bytes message = read_file(fixture("message.txt"));
    const Bytes p256_key = read_file(fixture("ec_p256_point.bin"));
    const Bytes p256_sig = read_file(fixture("ec_p256.sig"));
    // A P-256 point offered as P-384.
    auto r = verifier().verify_ecdsa(true, p256_key, message, p256_sig);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CryptoError::invalid_input("invalid SEC1 P-384 public key"));
    // Right length and tag but not on the curve; the identity; wrong tag.
    Bytes off_curve = p256_key;
    // Changes y by one and leaves x alone, so the curve equation no longer holds.
    off_curve.back() ^= 1;
    // The single zero byte is a valid SEC1 encoding of the point at infinity, but no usable public
    // key. The 65 bytes of 0x05 have the right length, so only their tag can give them away.
    for (const Bytes& key : {off_curve, Bytes{0x00}, Bytes(65, 0x05), Bytes{}}) {
        auto k = verifier().verify_ecdsa(false, key, message, p256_sig);
        ASSERT_FALSE(k);
        EXPECT_EQ(k.error(), CryptoError::invalid_input("invalid SEC1 P-256 public key"));
    }
    // Raw r || s instead of DER, and DER with trailing bytes.
    Bytes with_tail = p256_sig;
    with_tail.push_back(0);
    // The raw form is 32 + 32 bytes and starts with 0x42, where DER needs the SEQUENCE tag 0x30.
    // In the other, the extra zero lies beyond the sequence's stated length, so the parser must
    // insist on using up all the input.
    for (const Bytes& sig : {Bytes(64, 0x42), with_tail}) {
        auto s = verifier().verify_ecdsa(false, p256_key, message, sig);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), CryptoError::invalid_input("malformed P-256 ECDSA signature DER"));
    }
}

} // namespace
} // namespace pdf_kiln::crypto
