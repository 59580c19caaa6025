// Loading signing credentials from PKCS#12 key stores and PEM texts made by the openssl
// command, and the common name taken from a certificate's subject.
#include "signatures/credentials.hpp"

#include <gtest/gtest.h>

#include "support/signing_keys.hpp"

namespace pdf_kiln::signatures {
namespace {

using kiln_test::signing_keys;

// This declares `keys` in the scope of the test, so it cannot be wrapped in a block of its own.
// GTEST_SKIP returns from the enclosing function, which means the macro fits only directly in a
// test body, before anything that uses the keys. The caller supplies the final semicolon.
#define NEED_KEYS()                                                                                \
    const kiln_test::SigningKeys* keys = signing_keys();                                           \
    if (!keys) GTEST_SKIP() << "openssl is not installed"

// The expected DER is produced by openssl and not by the PEM reader under test, so a fault in that
// reader cannot hide itself in the comparison.
Bytes der_of_pem(const kiln_test::SigningKeys& keys, const std::string& pem) {
    const auto r = kiln_test::run_command("openssl x509 -in " +
                                          kiln_test::shell_quote(keys.path(pem)) + " -outform DER");
    return Bytes(r.output.begin(), r.output.end());
}

TEST(SigningCredentials, KeyStoresInCurrentAndLegacyFormats) {
    NEED_KEYS();
    const Bytes leaf = der_of_pem(*keys, "leaf.pem");
    const Bytes ca = der_of_pem(*keys, "ca.pem");
    // Both stores are expected to hold the same leaf, CA and password and to differ in format
    // alone, so one set of expectations serves for both.
    for (const char* store : {"leaf.p12", "leaf-legacy.p12"}) {
        SCOPED_TRACE(store);
        auto c = SigningCredentials::from_pkcs12(keys->bytes(store), "pw");
        ASSERT_TRUE(c) << c.error().message();
        EXPECT_EQ(c->certificate, leaf);
        // The signer's certificate must not be repeated in the chain, which leaves the CA as its
        // single entry.
        ASSERT_EQ(c->chain.size(), 1u);
        EXPECT_EQ(c->chain[0], ca);
        // PKCS#8 PrivateKeyInfo: a SEQUENCE whose first element is the version 0.
        ASSERT_GT(c->private_key.size(), 8u);
        EXPECT_EQ(c->private_key[0], 0x30);
        // A copy of the credentials must carry the key and the chain with it. SigningConfig is
        // copied in the container tests, and those copies are then used for signing.
        auto copy = *c;
        EXPECT_EQ(copy.private_key, c->private_key);
        EXPECT_EQ(copy.chain, c->chain);
    }
}

TEST(SigningCredentials, KeyStoreFailuresNameTheirCause) {
    NEED_KEYS();
    struct Case {
        std::string store;
        std::string password;
        std::string message_start;
    };
    // Each row fails for one reason. The wrong and the empty password share the prefix of a parse
    // error, and so does leaf.pem, which is text where a binary store is expected. In mismatch.p12
    // both parts are present but do not belong together.
    const Case cases[] = {
        {"leaf.p12", "wrong", "Invalid PDF: PKCS#12 parse error: "},
        {"leaf.p12", "", "Invalid PDF: PKCS#12 parse error: "},
        {"nokey.p12", "pw", "Invalid PDF: PKCS#12 contains no private key"},
        {"nocert.p12", "pw", "Invalid PDF: PKCS#12 contains no certificate"},
        {"mismatch.p12", "pw",
         "Invalid PDF: PKCS#12 private key does not match the public key of its certificate"},
        {"leaf.pem", "pw", "Invalid PDF: PKCS#12 parse error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.store + " / " + c.password);
        auto r = SigningCredentials::from_pkcs12(keys->bytes(c.store), c.password);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), PdfErrorKind::InvalidPdf);
        // message() puts the error kind, "Invalid PDF: ", before the text, while text() leaves it
        // out. That is why the prefixes here are longer than the one checked for the empty store
        // below.
        EXPECT_TRUE(r.error().message().starts_with(c.message_start)) << r.error().message();
        // The reader's own text follows the prefix.
        EXPECT_GT(r.error().message().size(), c.message_start.size() - 1);
    }
    auto empty = SigningCredentials::from_pkcs12({}, "pw");
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().text().starts_with("PKCS#12 parse error: "));
}

// The PKCS#8 and the PKCS#1 form of the leaf key must both load and match the certificate.
TEST(SigningCredentials, PemPairsKeepTheKeyAsGiven) {
    NEED_KEYS();
    const std::string cert = keys->text("leaf.pem");
    for (const char* key : {"leaf.key", "leaf-pkcs1.key"}) {
        SCOPED_TRACE(key);
        auto c = SigningCredentials::from_pem(cert, keys->text(key));
        ASSERT_TRUE(c) << c.error().message();
        EXPECT_EQ(c->certificate, der_of_pem(*keys, "leaf.pem"));
        // One certificate is given, and it is the signer's, so nothing is left for the chain.
        EXPECT_TRUE(c->chain.empty());
        EXPECT_FALSE(c->private_key.empty());
    }
    // The label is not looked at; the DER must be a certificate.
    std::string relabelled = cert;
    // The opening and closing labels are changed alike, so the block stays properly framed and the
    // unusual label is the one thing being tested.
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"BEGIN CERTIFICATE", "BEGIN TRUSTED THING"},
          {"END CERTIFICATE", "END TRUSTED THING"}})
        relabelled.replace(relabelled.find(from), from.size(), to);
    EXPECT_TRUE(SigningCredentials::from_pem(relabelled, keys->text("leaf.key")));

    struct Case {
        std::string cert, key, message_start;
    };
    const std::string key = keys->text("leaf.key");
    const std::string not_a_cert =
        "-----BEGIN CERTIFICATE-----\nAAECAwQF\n-----END CERTIFICATE-----\n";
    // The rows also fix the order of the checks: certificate framing, certificate DER, key
    // framing, then the match of the two. In the second row the key text is unusable as well, yet
    // the certificate error must be the one reported. The key in the last row is sound but belongs
    // to the CA.
    const Case cases[] = {
        {"no pem here", key, "invalid certificate PEM: "},
        {not_a_cert, "not looked at", "certificate PEM contains invalid X.509 DER: "},
        {cert, "garbage", "invalid private key PEM: "},
        {cert, keys->text("ca.key"),
         "private key PEM does not match the public key of the certificate"},
    };
    for (const Case& c : cases) {
        auto r = SigningCredentials::from_pem(c.cert, c.key);
        ASSERT_FALSE(r) << c.message_start;
        EXPECT_EQ(r.error().kind(), PdfErrorKind::InvalidPdf);
        EXPECT_TRUE(r.error().text().starts_with(c.message_start)) << r.error().text();
    }
    // Empty views without any bytes behind them are refused like other texts without a block.
    auto none = SigningCredentials::from_pem(std::string_view(), std::string_view());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "invalid certificate PEM: no PEM block found");
    // With a good certificate the loader gets as far as the key, so the same missing block is now
    // reported for the key.
    auto no_key = SigningCredentials::from_pem(cert, std::string_view());
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error().text(), "invalid private key PEM: no PEM block found");
}

TEST(SigningCredentials, CommonNameComesFromTheSubjectNotTheIssuer) {
    NEED_KEYS();
    // The leaf is issued by the CA, so a reader that took the issuer's name would return "Kiln
    // Test CA" here.
    EXPECT_EQ(subject_common_name(der_of_pem(*keys, "leaf.pem")), "Jane Signer");
    EXPECT_EQ(subject_common_name(der_of_pem(*keys, "ca.pem")), "Kiln Test CA");
    // This is a valid SEQUENCE holding the INTEGER 1. Input that is not a certificate gives no
    // name, and the function has no error to report.
    EXPECT_EQ(subject_common_name(Bytes{0x30, 0x03, 0x02, 0x01, 0x01}), std::nullopt);
    EXPECT_EQ(subject_common_name({}), std::nullopt);
}

// Each name is checked in both directions, so the two functions cannot drift apart for these four
// values.
TEST(SigningCredentials, SubFilterNames) {
    const std::pair<SubFilter, std::string_view> table[] = {
        {SubFilter::AdbePkcs7Detached, "adbe.pkcs7.detached"},
        {SubFilter::AdbePkcs7Sha1, "adbe.pkcs7.sha1"},
        {SubFilter::EtsiCadesDetached, "ETSI.CAdES.detached"},
        {SubFilter::EtsiRfc3161, "ETSI.RFC3161"},
    };
    for (const auto& [f, name] : table) {
        EXPECT_EQ(sub_filter_name(f), name);
        EXPECT_EQ(sub_filter_from_name(name), f);
    }
    // The lookup is case-sensitive: the lower-case spelling of a known name is unknown.
    EXPECT_EQ(sub_filter_from_name("etsi.rfc3161"), std::nullopt);
}

} // namespace
} // namespace pdf_kiln::signatures
