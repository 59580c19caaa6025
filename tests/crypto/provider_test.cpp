/*
 * Checks what the active provider hands out: one shared object, hashers, random bytes and RSA
 * signers, along with the error texts and the policy on legacy algorithms. A hasher takes its
 * input in pieces through update and yields the digest from finalize. Signing goes in two steps:
 * rsa_sign examines the request and key and returns a signer, and the signer's sign can still
 * fail. The policy tests need no provider and set the rules directly on local policy objects.
 */
#include "crypto/provider.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "crypto/digest.hpp"
#include "crypto/policy.hpp"
#include "support/hex.hpp"

namespace pdf_kiln::crypto {
namespace {

using kiln_test::from_hex;
using kiln_test::read_file;
using kiln_test::to_hex;

// KILN_SOURCE_DIR must be defined by the build as a string, the root under which the fixtures lie.
std::string fixture(const std::string& name) {
    return std::string(KILN_SOURCE_DIR) + "/tests/fixtures/crypto/" + name;
}

// Two threads race to make the first call, and both must come away with the same object. The race
// is over the first creation only if nothing earlier in the process has asked for the provider.
TEST(CryptoProvider, SameObjectForConcurrentFirstCallers) {
    std::shared_ptr<const CryptoProvider> a, b;
    std::thread t1([&] { a = active_crypto_provider(); });
    std::thread t2([&] { b = active_crypto_provider(); });
    // Both threads must be joined before a and b are read, since they write them by reference.
    t1.join();
    t2.join();
    ASSERT_EQ(a.get(), b.get());
    EXPECT_EQ(a->name().size(), 11u);
    EXPECT_EQ(a->name(), b->name());
    EXPECT_TRUE(a->accepts_standard_security());
}

TEST(CryptoProvider, HasherDigestsKnownAnswers) {
    const auto p = active_crypto_provider();
    struct Case {
        HashAlgorithm alg;
        const char* hex;
    };
    // The digests of "abc", which the loop feeds in different pieces.
    const Case cases[] = {
        {HashAlgorithm::Md5, "900150983cd24fb0d6963f7d28e17f72"},
        {HashAlgorithm::Sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {HashAlgorithm::Sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {HashAlgorithm::Sha384, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
                                "8086072ba1e7cc2358baeca134c825a7"},
        {HashAlgorithm::Sha512, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                                "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    };
    for (const auto& c : cases) {
        // The input is split as "ab", "" and "c", so piece boundaries must not matter and an empty
        // update must change nothing. The digest call below splits it as "a" and "bc" and has to
        // agree.
        auto h = p->hasher(c.alg);
        ASSERT_TRUE(h);
        (*h)->update(as_bytes("ab"));
        (*h)->update(as_bytes(""));
        (*h)->update(as_bytes("c"));
        EXPECT_EQ((*h)->algorithm(), c.alg);
        EXPECT_EQ(to_hex((*h)->finalize()), c.hex);
        EXPECT_EQ(to_hex(digest(c.alg, {as_bytes("a"), as_bytes("bc")})), c.hex);
    }
}

// A value outside the enumeration is not an error: the hasher falls back to MD5 and says so
// through algorithm().
TEST(CryptoProvider, HasherOutOfRangeValueIsMd5) {
    auto h = active_crypto_provider()->hasher(static_cast<HashAlgorithm>(7));
    ASSERT_TRUE(h);
    EXPECT_EQ((*h)->algorithm(), HashAlgorithm::Md5);
    // With no update before it, finalize digests the empty input, which still gives MD5's full 16
    // bytes.
    EXPECT_EQ((*h)->finalize().size(), 16u);
}

TEST(CryptoProvider, FillRandom) {
    const auto p = active_crypto_provider();
    // An empty buffer is a valid request and succeeds.
    EXPECT_TRUE(p->fill_random({}));
    std::vector<uint8_t> a(4096), b(4096);
    ASSERT_TRUE(p->fill_random(a));
    ASSERT_TRUE(p->fill_random(b));
    // Two random fills of 4096 bytes are equal with a chance of 1 in 2^32768, so a match means the
    // output repeats.
    EXPECT_NE(a, b);
    // The buffer starts as zeros, so this catches a fill that reports success without writing.
    EXPECT_NE(a, std::vector<uint8_t>(4096, 0));
}

TEST(CryptoError, Texts) {
    // message() puts a prefix for the kind before the detail, while text() gives the detail alone.
    EXPECT_EQ(CryptoError::not_permitted(AlgorithmClass::SymmetricCipher, "RC4", "FIPS").message(),
              "symmetric cipher algorithm 'RC4' not permitted by active CryptoProvider: FIPS");
    EXPECT_EQ(CryptoError::invalid_input("x").message(), "crypto: invalid input — x");
    EXPECT_EQ(CryptoError::verification_failed("x").message(), "crypto: verification failed — x");
    EXPECT_EQ(CryptoError::backend("x").message(), "crypto: backend error — x");
    EXPECT_EQ(CryptoError::backend("x").text(), "x");
}

TEST(SecurityPolicy, Rules) {
    const SecurityPolicy& active = active_security_policy();
    // Equal addresses show that the policy is one object and not built anew for each call.
    EXPECT_EQ(&active, &active_security_policy());
    EXPECT_EQ(active.mode, PolicyMode::Compat);
    EXPECT_TRUE(active.permits_legacy_read());
    EXPECT_TRUE(active.permits_legacy_write());

    struct Case {
        PolicyMode mode;
        std::map<std::pair<uint8_t, uint8_t>, bool> rules;
        uint16_t locked;
        bool read, write;
    };
    // A rule set to true forbids. Key {0, 0} governs reading and {0, 1} writing: under Compat {0,
    // 0} true closes reading, and under Strict {0, 1} false opens writing, which is otherwise
    // closed. FipsStrict refuses both even when both rules are false. A lock of 1 closes writing
    // under Compat but leaves reading open.
    const Case cases[] = {
        {PolicyMode::FipsStrict, {{{0, 0}, false}, {{0, 1}, false}}, 0, false, false},
        {PolicyMode::Strict, {{{0, 1}, false}}, 0, true, true},
        {PolicyMode::Strict, {}, 0, true, false},
        {PolicyMode::Compat, {}, 1, true, false},
        {PolicyMode::Compat, {{{0, 0}, true}}, 0, false, true},
        {PolicyMode::Cnsa2, {{{0, 1}, true}}, 0, true, false},
        {PolicyMode::PqcReady, {{{1, 0}, true}}, 0, true, false}, // other keys are never read
    };
    for (const auto& c : cases) {
        // A new policy for each row, so that no rule or lock carries over.
        SecurityPolicy p;
        p.mode = c.mode;
        p.algorithm_rules = c.rules;
        p.legacy_write_locked = c.locked;
        EXPECT_EQ(p.permits_legacy_read(), c.read) << policy_mode_text(c.mode);
        EXPECT_EQ(p.permits_legacy_write(), c.write) << policy_mode_text(c.mode);
    }
    EXPECT_EQ(policy_mode_text(PolicyMode::FipsStrict), "fips-strict");
    EXPECT_EQ(policy_mode_text(PolicyMode::PqcReady), "pqc-ready");
}

// pkcs8 only states how the key is wrapped and is not derived from the file, so callers have to
// match the two, or mismatch them on purpose.
RsaSignRequest request(const std::string& file, bool pkcs8) {
    RsaSignRequest r;
    r.private_key_der = read_file(fixture(file));
    r.pkcs8 = pkcs8;
    r.hash = HashAlgorithm::Sha256;
    return r;
}

TEST(RsaSign, SignatureEqualsOpensslAndVerifies) {
    const auto p = active_crypto_provider();
    const auto message = read_file(fixture("message.txt"));
    const auto expected = read_file(fixture("rsa2048_sha256_pkcs1.sig"));
    // One expected signature serves both wrappings, so the two files must yield the same key.
    for (bool pkcs8 : {false, true}) {
        auto signer =
            p->rsa_sign(request(pkcs8 ? "rsa2048_pkcs8.der" : "rsa2048_pkcs1.der", pkcs8));
        ASSERT_TRUE(signer) << signer.error().message();
        EXPECT_EQ((*signer)->algorithm_identifiers().first, SignatureScheme::RsaPkcs1v15);
        EXPECT_EQ((*signer)->algorithm_identifiers().second, HashAlgorithm::Sha256);
        auto sig = (*signer)->sign(message);
        ASSERT_TRUE(sig);
        // PKCS#1 v1.5 is deterministic: the same bytes as `openssl dgst -sha256 -sign`.
        EXPECT_EQ(*sig, expected);
    }
}

TEST(RsaSign, Refusals) {
    const auto p = active_crypto_provider();
    // With both flags set the error names ECDSA, so that check comes before the one for PSS.
    RsaSignRequest both = request("rsa2048_pkcs8.der", true);
    both.ecdsa = true;
    both.pss = true;
    auto r = p->rsa_sign(both);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CryptoError::Kind::Backend);
    EXPECT_NE(r.error().text().find("ECDSA"), std::string_view::npos);

    RsaSignRequest bad;
    // Well-formed DER, a SEQUENCE holding the INTEGER 0, but no RSA key. PSS is requested as well,
    // yet the key error is reported, so the key is parsed before PSS is refused.
    bad.private_key_der = {0x30, 0x03, 0x02, 0x01, 0x00};
    bad.pss = true;
    r = p->rsa_sign(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CryptoError::invalid_input("invalid PKCS#1 RSA private key"));
    bad.pkcs8 = true;
    bad.pss = false;
    r = p->rsa_sign(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CryptoError::invalid_input("invalid PKCS#8 RSA private key"));
    // A PKCS#1 key handed over as PKCS#8 is not a PrivateKeyInfo.
    r = p->rsa_sign(request("rsa2048_pkcs1.der", true));
    EXPECT_FALSE(r);

    // With a valid key the same flag gets as far as the PSS refusal, a backend error and not an
    // input error.
    RsaSignRequest pss = request("rsa2048_pkcs1.der", false);
    pss.pss = true;
    r = p->rsa_sign(pss);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CryptoError::Kind::Backend);
    EXPECT_NE(r.error().text().find("PSS"), std::string_view::npos);

    // MD5 is not refused when the signer is made; the failure appears only when sign is called.
    RsaSignRequest md5 = request("rsa2048_pkcs1.der", false);
    md5.hash = HashAlgorithm::Md5;
    auto signer = p->rsa_sign(md5);
    ASSERT_TRUE(signer);
    auto sig = (*signer)->sign(as_bytes("x"));
    ASSERT_FALSE(sig);
    EXPECT_EQ(sig.error(), CryptoError::backend("RSA-PKCS#1-v1.5 signing failed"));
}

} // namespace
} // namespace pdf_kiln::crypto
