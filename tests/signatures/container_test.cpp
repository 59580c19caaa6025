// The CMS container: DER lengths and the time-stamp attribute from hand-made bytes; whole
// containers checked by `openssl cms` (verification over the covered bytes, the attribute and
// certificate lists), key-format independence and the minimum key size.
#include "signatures/container.hpp"

#include <gtest/gtest.h>

#include "support/hex.hpp"
#include "support/signing_keys.hpp"

namespace pdf_kiln::signatures {
namespace {

using kiln_test::shell_quote;

// The sizes sit on both sides of the points where the length field grows. Up to 127 the length is
// one byte. From 128 on, a first byte of 0x80 plus the count of length bytes comes before the
// big-endian length. So 65536, which is 0x010000, needs three length bytes and becomes 83 01 00
// 00.
TEST(SignatureContainer, DerLengthsUseTheShortestForm) {
    const std::pair<size_t, std::string> table[] = {
        {0, "0400"},     {127, "047F"},     {128, "048180"},
        {255, "0481FF"}, {256, "04820100"}, {65536, "0483010000"},
    };
    for (const auto& [n, header] : table) {
        const Bytes element = encode_der_element(0x04, Bytes(n, 0xAB));
        const Bytes want = kiln_test::from_hex(header);
        // This must stop the test on a mismatch, because the comparison below reads want.size()
        // bytes from the element without a bound of its own.
        ASSERT_EQ(element.size(), want.size() + n);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), element.begin())) << n;
    }
}

TEST(SignatureContainer, TimestampTokenMustBeOneCompleteSequence) {
    struct Case {
        std::string token_hex;
        std::string message; // empty: accepted
    };
    const std::string kNotSequence = "signature-time-stamp: token is not a DER SEQUENCE";
    const std::string kHeader = "signature-time-stamp: malformed DER token header";
    const std::string kTrailing = "signature-time-stamp: token is not a single self-delimiting DER "
                                  "element (truncated or has trailing bytes)";
    // The rows follow the order of the checks: tag, then length field, then total size. 3080 has
    // no definite length, 3089 announces nine length bytes, and 3082 announces two but has none.
    // 30050101 declares five content bytes and has two, while 3001010000 declares one and has
    // three. The last row spells length 2 in a longer form than needed and is still accepted, and
    // the content of 300101 is no complete element, so just the outer header is judged.
    const Case cases[] = {
        {"", kNotSequence},
        {"0400", kNotSequence},
        {"30", kHeader},
        {"3080", kHeader},
        {"3089010203040506070809", kHeader},
        {"3082", kHeader},
        {"30050101", kTrailing},
        {"3001010000", kTrailing},
        {"300101", ""},
        {"3081020102", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token_hex);
        const Bytes token = kiln_test::from_hex(c.token_hex);
        auto r = wrap_timestamp_token(token);
        if (c.message.empty()) {
            ASSERT_TRUE(r) << r.error().message();
            // SEQUENCE { OID 1.2.840.113549.1.9.16.2.14, SET { token } }, the token unchanged.
            const std::string hex = kiln_test::to_hex(*r);
            // The searched text is a whole OID element: tag 06, length 0b for eleven bytes, then
            // the encoded identifier.
            EXPECT_NE(hex.find("060b2a864886f70d010910020e"), std::string::npos) << hex;
            EXPECT_TRUE(hex.ends_with(kiln_test::to_hex(token))) << hex;
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.message);
        }
    }
}

// Tests that need real keys share this fixture. It builds configurations from the generated key
// files and hands finished containers to the openssl command, so that a second implementation
// judges the result.
class ContainerWithKeys : public ::testing::Test {
protected:
    void SetUp() override {
        keys = kiln_test::signing_keys();
        // A skip in SetUp keeps the test body from running, so the bodies can use `keys` without
        // checking it for null.
        if (!keys) GTEST_SKIP() << "openssl is not installed";
    }
    SigningConfig pem_config(const std::string& key) const {
        SigningConfig c;
        // The result is dereferenced unchecked, so `key` must name a key that belongs to leaf.pem.
        // The digest is left at the default of SigningConfig.
        c.credentials = *SigningCredentials::from_pem(keys->text("leaf.pem"), keys->text(key));
        return c;
    }
    // Runs `openssl cms` with `args` over the container (and the covered bytes).
    kiln_test::CommandResult cms(const Bytes& container, const Bytes& covered,
                                 const std::string& args) const {
        kiln_test::TempDir dir;
        kiln_test::write_file(dir / "c.der", std::string(container.begin(), container.end()));
        kiln_test::write_file(dir / "covered", std::string(covered.begin(), covered.end()));
        // The covered bytes are passed apart with -content because the container does not embed
        // them. -CAfile makes the test CA the trust anchor, and -purpose any turns off the check
        // of the certificate's intended use. Error output is merged in, and the exit status is
        // appended as rc=N, which is what the callers search for.
        return kiln_test::run_command(
            "openssl cms " + args + " -binary -inform DER -in " + shell_quote(dir.file("c.der")) +
            " -content " + shell_quote(dir.file("covered")) + " -CAfile " +
            shell_quote(keys->path("ca.pem")) + " -purpose any 2>&1; echo rc=$?");
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        // The search resumes one character after the last match, so overlapping matches count too:
        // "aa" is found twice in "aaa".
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    const kiln_test::SigningKeys* keys = nullptr;
    // These are the 14 bytes of "%PDF-1.7 cover". The digest comparison below spells the same text
    // in a shell command, so the two must change together.
    const Bytes covered =
        Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '7', ' ', 'c', 'o', 'v', 'e', 'r'};
};

TEST_F(ContainerWithKeys, VerifiesWithOpensslAndCarriesOnlyTheTwoSignedAttributes) {
    for (DigestAlgorithm alg : {DigestAlgorithm::Sha1, DigestAlgorithm::Sha256,
                                DigestAlgorithm::Sha384, DigestAlgorithm::Sha512}) {
        SCOPED_TRACE(static_cast<int>(alg));
        SigningConfig config = pem_config("leaf.key");
        config.digest = alg;
        auto container = build_signed_data(config, covered);
        ASSERT_TRUE(container) << container.error().message();
        EXPECT_NE(cms(*container, covered, "-verify -out /dev/null").output.find("rc=0"),
                  std::string::npos);
        Bytes changed = covered;
        // One flipped bit turns 'F' into 'G'. The digest of the content then differs from the
        // signed messageDigest, and verification has to fail.
        changed[3] ^= 1;
        EXPECT_EQ(cms(*container, changed, "-verify -out /dev/null").output.find("rc=0"),
                  std::string::npos);

        const std::string print = cms(*container, covered, "-cmsout -print").output;
        // The attribute list holds contentType and messageDigest and nothing else.
        EXPECT_GE(count(print, "contentType (1.2.840.113549.1.9.3)"), 1u);
        EXPECT_GE(count(print, "messageDigest (1.2.840.113549.1.9.4)"), 1u);
        EXPECT_EQ(count(print, "signingTime"), 0u);
        // The enumerator's value is the index here, so the names must stay in the order of the
        // DigestAlgorithm values, starting at 0.
        static const char* kNames[] = {"sha1", "sha256", "sha384", "sha512"};
        EXPECT_NE(print.find(std::string("algorithm: ") + kNames[static_cast<int>(alg)]),
                  std::string::npos)
            << print;
        EXPECT_NE(print.find("rsaEncryption"), std::string::npos);
    }
}

// Whole containers can be compared byte for byte only because nothing in them varies between runs:
// there is no signing time, and the RSA signature uses no random padding.
TEST_F(ContainerWithKeys, Pkcs1AndPkcs8KeysGiveTheSameContainer) {
    auto a = build_signed_data(pem_config("leaf.key"), covered);
    auto b = build_signed_data(pem_config("leaf-pkcs1.key"), covered);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // From a digest: the SHA-256 path gives the same bytes as digesting in the builder.
    const SigningConfig config = pem_config("leaf-pkcs1.key");
    // printf gets the text through '%s' so that its leading percent sign is not read as a format,
    // and it adds no newline, which would change the digest. With -r the hex digest comes first on
    // the line. Its 64 characters give 32 bytes, and substr drops the line end.
    const Bytes digest = kiln_test::from_hex(
        kiln_test::run_command(
            "printf '%s' '%PDF-1.7 cover' | openssl dgst -sha256 -r | cut -c1-64")
            .output.substr(0, 64));
    auto c = build_signed_data_from_digest(config.credentials, digest);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, *a);
}

TEST_F(ContainerWithKeys, KeyStoreChainIsEmbeddedAfterTheSigner) {
    SigningConfig config;
    config.credentials = *SigningCredentials::from_pkcs12(keys->bytes("leaf.p12"), "pw");
    auto container = build_signed_data(config, covered);
    ASSERT_TRUE(container);
    const std::string print = cms(*container, covered, "-cmsout -print").output;
    // The "subject: " prefix matters. The CA's name also appears as the issuer of the leaf, which
    // would otherwise match too early and spoil the order check.
    const size_t leaf = print.find("subject: O=Kiln, CN=Jane Signer");
    const size_t ca = print.find("subject: CN=Kiln Test CA");
    ASSERT_NE(leaf, std::string::npos) << print;
    ASSERT_NE(ca, std::string::npos) << print;
    EXPECT_LT(leaf, ca);
    EXPECT_NE(cms(*container, covered, "-verify -out /dev/null").output.find("rc=0"),
              std::string::npos);
}

TEST_F(ContainerWithKeys, KeysBelowThePolicyMinimumAreRefusedOnBothPaths) {
    SigningConfig weak;
    weak.credentials = *SigningCredentials::from_pkcs12(keys->bytes("weak.p12"), "pw");
    const std::string message =
        "RSA signing key modulus is 1024 bits; the active crypto SecurityPolicy requires at least "
        "2048";
    auto a = build_signed_data(weak, covered);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().kind(), PdfErrorKind::Unsupported);
    EXPECT_EQ(a.error().text(), message);
    // The digest has the 32 bytes of a SHA-256 value, so its length gives no other reason to
    // refuse, and the key size has to be what fails.
    auto b = build_signed_data_from_digest(weak.credentials, Bytes(32, 1));
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().text(), message);
}

TEST_F(ContainerWithKeys, BadCertificateOrKeyNamesTheEntryPoint) {
    SigningConfig config = pem_config("leaf.key");
    SigningConfig bad_cert = config;
    // 30 00 is an empty SEQUENCE. It is well-formed DER with none of the fields of a certificate
    // or key, so the failure comes from reading the structure.
    bad_cert.credentials.certificate = {0x30, 0x00};
    SigningConfig bad_key = config;
    bad_key.credentials.private_key = {0x30, 0x00};
    auto r = build_signed_data(bad_cert, covered);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("cannot parse signer certificate: "));
    // The two entry points word the same fault differently, and the texts are compared as they
    // stand, so sharing one message between them would break this test.
    r = build_signed_data_from_digest(bad_cert.credentials, Bytes(32));
    EXPECT_TRUE(r.error().text().starts_with("cannot parse certificate: "));
    r = build_signed_data(bad_key, covered);
    EXPECT_EQ(r.error().text(), "private key is not valid PKCS#8 or PKCS#1 RSA DER");
    r = build_signed_data_from_digest(bad_key.credentials, Bytes(32));
    EXPECT_EQ(r.error().text(), "invalid RSA private key");
    SigningConfig odd_digest = config;
    // The value 9 matches no enumerator used here. Certificate and key are intact, so the missing
    // DigestInfo prefix is the one thing that can fail.
    odd_digest.digest = static_cast<DigestAlgorithm>(9);
    r = build_signed_data(odd_digest, covered);
    EXPECT_EQ(r.error().text(), "no DigestInfo prefix for digest OID");
}

TEST_F(ContainerWithKeys, TimestampTokenGoesIntoUnsignedAttributes) {
    const SigningConfig config = pem_config("leaf.key");
    Bytes seen;
    // The provider is handed the raw signature value and returns the token. The bytes are copied
    // into `seen` because a view need not stay valid after the call.
    const TimestampProvider provider = [&](ByteView signature) -> Result<Bytes> {
        seen.assign(signature.begin(), signature.end());
        return Bytes{0x30, 0x01, 0x05};
    };
    // The provider goes in by address and must outlive the call. Its token 30 01 05 passes the
    // header check, and the SET around it is 31 03, which gives the ending expected below.
    auto container = build_signed_data(config, covered, std::nullopt, &provider);
    ASSERT_TRUE(container);
    // An RSA signature is as long as the modulus, so 256 bytes means a 2048-bit key.
    EXPECT_EQ(seen.size(), 256u);
    // [1] { SEQUENCE { OID, SET { 30 01 05 } } } closes the signer info.
    EXPECT_TRUE(kiln_test::to_hex(*container).ends_with("060b2a864886f70d010910020e3103300105"));
    const TimestampProvider failing = [](ByteView) -> Result<Bytes> {
        return fail(PdfError::io(IoError{IoErrorKind::Other, "no network"}));
    };
    // A provider error ends the build and keeps its kind. No container without a time stamp is
    // returned instead.
    auto r = build_signed_data(config, covered, std::nullopt, &failing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), PdfErrorKind::Io);
}

} // namespace
} // namespace pdf_kiln::signatures
