/*
 * Tests decryption at the level of single objects, mostly with handlers whose key is set by hand,
 * so no password is involved. One helper builds such a handler and another plays the writer, and
 * the stored bytes then go back through the handler's decryption. Except for AES-256, both
 * directions must use the same object and generation numbers, because the key is derived from
 * them. The remaining tests cover which streams count as encrypted, the removal of the Crypt
 * filter, and the checks made when a handler is set up.
 */
#include "encryption/handler.hpp"

#include <gtest/gtest.h>

#include "crypto/policy.hpp"
#include "crypto/provider.hpp"
#include "encryption/write_handler.hpp"
#include "log.hpp"

namespace pdf_kiln::encryption {
namespace {

// Version and revision are filled in because the rules for metadata depend on the revision. The
// key length is not checked, which lets the error test pass in keys that are too short.
SecurityHandler handler_with(Algorithm a, Bytes key) {
    SecurityHandler h;
    h.algorithm = a;
    h.key = std::move(key);
    h.dict.V = a == Algorithm::Aes256 ? 5 : 4;
    h.dict.R = a == Algorithm::Aes256 ? 6 : 4;
    return h;
}

// What a writer stores for object (num, gen).
Bytes encrypt_for(const SecurityHandler& h, ByteView plain, uint32_t num, uint16_t gen) {
    // Needs a handler with a key. The copy is used as it is for AES-256 and replaced by the
    // object's own key for the other ciphers.
    Bytes key = *h.key;
    if (h.algorithm != Algorithm::Aes256)
        key = *object_key(*h.key, num, gen, h.algorithm == Algorithm::Aes128);
    return *encrypt_with_key(h.algorithm, key, plain);
}

TEST(SecurityHandlerDecrypt, RoundTripsEveryCipher) {
    // The text has 19 bytes, not a multiple of 16, so the AES cases need padding: 13 bytes fill
    // the second block, and with the leading IV 48 bytes are stored.
    const Bytes plain = {'H', 'e', 'l', 'l', 'o', ',', ' ', 's', 'e', 'c',
                         'r', 'e', 't', ' ', 'w', 'o', 'r', 'l', 'd'};
    for (auto [a, len] : {std::pair{Algorithm::RC4_40, 5},
                          {Algorithm::Rc4_128, 16},
                          {Algorithm::Aes128, 16},
                          {Algorithm::Aes256, 32}}) {
        // The sizes are those of the file key: 5 bytes for 40-bit RC4, 16 for the 128-bit ciphers
        // and 32 for AES-256.
        const SecurityHandler h = handler_with(a, Bytes(static_cast<size_t>(len), 0x5A));
        const Bytes stored = encrypt_for(h, plain, 12, 3);
        auto back = h.decrypt(stored, 12, 3);
        ASSERT_TRUE(back) << algorithm_name(a);
        EXPECT_EQ(*back, plain);
        // Another object's key does not decrypt it, except for AES-256 (one key for all).
        auto other = h.decrypt(stored, 13, 3);
        if (a == Algorithm::Aes256) {
            ASSERT_TRUE(other);
            EXPECT_EQ(*other, plain);
        } else {
            // Two outcomes are accepted. RC4 cannot notice a wrong key and returns other bytes,
            // while AES may also fail on the padding.
            EXPECT_TRUE(!other || *other != plain) << algorithm_name(a);
        }
    }
}

// A derived key is five bytes longer than the file key but at most 16: 5 bytes give 10, and 16
// give 16, not 21. The large object number below is 2^24 + 1, whose low three bytes equal those of
// 1, so both numbers lead to the same key.
TEST(SecurityHandlerDecrypt, ObjectKeyLengthsAndNumberBytes) {
    EXPECT_EQ(object_key(Bytes(5, 1), 1, 0, false)->size(), 10u);
    EXPECT_EQ(object_key(Bytes(16, 1), 1, 0, false)->size(), 16u);
    EXPECT_EQ(object_key(Bytes(16, 1), 1, 0, true)->size(), 16u);
    // Only the low three bytes of the object number count.
    EXPECT_EQ(*object_key(Bytes(5, 1), 1, 0, false), *object_key(Bytes(5, 1), 16777217, 0, false));
    // The generation number enters the derivation as well, so a reused object number gets a new
    // key.
    EXPECT_NE(*object_key(Bytes(5, 1), 1, 0, false), *object_key(Bytes(5, 1), 1, 1, false));
    // With equal inputs the AES flag alone must change the key.
    EXPECT_NE(*object_key(Bytes(16, 1), 1, 0, false), *object_key(Bytes(16, 1), 1, 0, true));
}

TEST(SecurityHandlerDecrypt, Errors) {
    // Has a cipher but no key. It is given 32 bytes, an acceptable length, so the missing key is
    // the only thing to report.
    SecurityHandler locked;
    locked.algorithm = Algorithm::Aes128;
    struct Case {
        SecurityHandler h;
        Bytes data;
        std::string text;
    };
    // The lengths sit next to the limits. 15 bytes cannot hold the 16-byte IV; 20 bytes hold it
    // but leave 4, which is not a whole block. A 5-byte file key derives a 10-byte object key, too
    // short for AES-128, and 31 bytes are one short of what AES-256 needs.
    const Case cases[] = {
        {locked, Bytes(32), "Not authenticated"},
        {handler_with(Algorithm::Aes128, Bytes(16, 1)), Bytes(15), "AES encrypted data too short"},
        {handler_with(Algorithm::Aes128, Bytes(5, 1)), Bytes(32),
         "AES-128 object key too short: 10 bytes (need 16)"},
        {handler_with(Algorithm::Aes256, Bytes(31, 1)), Bytes(32),
         "AES-256 file key too short: 31 bytes (need 32)"},
        {handler_with(Algorithm::Aes256, Bytes(32, 1)), Bytes(8), "AES encrypted data too short"},
        {handler_with(Algorithm::Aes256, Bytes(32, 1)), Bytes(20),
         "AES-256 decryption failed: AES-CBC ciphertext must be a 16-byte multiple"},
        {handler_with(Algorithm::Aes128, Bytes(16, 1)), Bytes(20),
         "AES-128 decryption failed: AES-CBC ciphertext must be a 16-byte multiple"},
    };
    for (const auto& c : cases) {
        auto r = c.h.decrypt(c.data, 1, 0);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), PdfError::invalid_pdf(c.text));
    }
    // An IV alone is an empty string.
    for (Algorithm a : {Algorithm::Aes128, Algorithm::Aes256}) {
        // Sixteen bytes leave no block after the IV, so there is no padding to remove, and the
        // result is a success and not an error about length.
        auto empty =
            handler_with(a, Bytes(a == Algorithm::Aes256 ? 32 : 16, 1)).decrypt(Bytes(16), 1, 0);
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty->empty());
    }
}

// Strings at any depth are encrypted for object 9 0, the object that contains them. Integers,
// names and references have to pass through unchanged, and a reference is not followed, since its
// target has a key of its own.
TEST(DecryptObjectStrings, WalksNestedValuesWithTheObjectsKey) {
    const SecurityHandler h = handler_with(Algorithm::Aes128, Bytes(16, 7));
    auto enc = [&](std::string_view s) {
        return Object::string(encrypt_for(h, as_bytes(s), 9, 0));
    };
    Dictionary inner;
    inner.insert("Deep", Object::array({enc("deep"), Object::integer(1), Object::name("N")}));
    Dictionary d;
    d.insert("Title", enc("title"));
    d.insert("Inner", Object::dictionary(inner));
    // One byte short of an IV, so it cannot be decrypted. The walk must keep it and still handle
    // the other entries.
    d.insert("Short", Object::string(Bytes(15, 1)));
    d.insert("Ref", Object::reference(3, 0));
    Object obj = Object::stream(d, Bytes{1, 2, 3});

    log::Capture cap;
    decrypt_object_strings(h, obj, 9, 0);
    const Dictionary* out = obj.as_dict();
    EXPECT_EQ(*out->get("Title"), Object::string("title"));
    EXPECT_EQ((*out->get_dict("Inner")->get_array("Deep"))[0], Object::string("deep"));
    EXPECT_EQ(*out->get("Short"), Object::string(Bytes(15, 1))); // kept as it was
    EXPECT_EQ(*obj.as_stream()->data, (Bytes{1, 2, 3}));         // data is left alone
    // Exactly one message is expected, for the short string, and at debug level: one bad string
    // does not fail the object.
    EXPECT_EQ(cap.count(log::Level::Debug,
                        "String decryption failed for object 9 0: Invalid PDF: AES encrypted data "
                        "too short"),
              1u);

    // Strings under the Identity filter are stored in the clear.
    SecurityHandler identity = h;
    identity.dict.strings_identity = true;
    Object clear = Object::string("plain");
    decrypt_object_strings(identity, clear, 9, 0);
    EXPECT_EQ(clear, Object::string("plain"));
}

// The handler is changed step by step and not reset, so the order of the checks matters: each
// later expectation holds with the earlier changes still in place.
TEST(StreamIsEncrypted, ClearStreams) {
    SecurityHandler h = handler_with(Algorithm::Aes128, Bytes(16, 1));
    auto dict = [](std::initializer_list<std::pair<const char*, Object>> entries) {
        Dictionary d;
        for (const auto& [k, v] : entries) d.insert(k, v);
        return d;
    };
    Dictionary identity_parms = dict({{"Name", Object::name("Identity")}});
    Dictionary named_parms = dict({{"Name", Object::name("StdCF")}});
    EXPECT_TRUE(h.stream_is_encrypted(dict({})));
    // A cross-reference stream has to be readable before any key exists, because it leads to the
    // encryption dictionary.
    EXPECT_FALSE(h.stream_is_encrypted(dict({{"Type", Object::name("XRef")}})));
    EXPECT_TRUE(h.stream_is_encrypted(dict({{"Type", Object::name("Metadata")}})));
    // A Crypt filter without parameters names no filter, and the default is Identity.
    EXPECT_FALSE(h.stream_is_encrypted(dict({{"Filter", Object::name("Crypt")}})));
    // Parameters are matched to filters by position: the first entry belongs to Crypt, and the
    // null stands for FlateDecode, which has none.
    EXPECT_FALSE(h.stream_is_encrypted(
        dict({{"Filter", Object::array({Object::name("Crypt"), Object::name("FlateDecode")})},
              {"DecodeParms", Object::array({Object::dictionary(identity_parms), Object()})}})));
    EXPECT_TRUE(h.stream_is_encrypted(dict(
        {{"Filter", Object::name("Crypt")}, {"DecodeParms", Object::dictionary(named_parms)}})));

    // Until now the metadata stream counted as encrypted; with revision 4 this flag alone exempts
    // it.
    h.dict.EncryptMetadata = false;
    EXPECT_FALSE(h.stream_is_encrypted(dict({{"Type", Object::name("Metadata")}})));
    h.dict.R = 3; // before revision 4 metadata is always encrypted
    EXPECT_TRUE(h.stream_is_encrypted(dict({{"Type", Object::name("Metadata")}})));

    // From here a stream without a Crypt filter is clear, so the next check gives the opposite of
    // the first one in this test.
    h.dict.streams_identity = true;
    EXPECT_FALSE(h.stream_is_encrypted(dict({})));
    // A stream's own crypt filter overrides the document default.
    EXPECT_TRUE(h.stream_is_encrypted(dict(
        {{"Filter", Object::name("Crypt")}, {"DecodeParms", Object::dictionary(named_parms)}})));
}

TEST(WithoutCryptFilter, RemovesOnlyTheCryptFilterAndItsParameters) {
    Dictionary flate_parms;
    flate_parms.insert("Predictor", Object::integer(12));
    Dictionary crypt_parms;
    crypt_parms.insert("Name", Object::name("StdCF"));
    Dictionary d;
    d.insert("Filter", Object::array({Object::name("Crypt"), Object::name("FlateDecode")}));
    d.insert("DecodeParms",
             Object::array({Object::dictionary(crypt_parms), Object::dictionary(flate_parms)}));
    // Filter and parameter arrays have to shrink together. If only the filter went, the predictor
    // settings would no longer line up with FlateDecode.
    const Object out = without_crypt_filter(Object::stream(d, Bytes{1}));
    EXPECT_EQ(*out.as_dict()->get("Filter"), Object::array({Object::name("FlateDecode")}));
    EXPECT_EQ(*out.as_dict()->get("DecodeParms"), Object::array({Object::dictionary(flate_parms)}));
    EXPECT_EQ(*out.as_stream()->data, Bytes{1});

    Dictionary only;
    only.insert("Filter", Object::name("Crypt"));
    only.insert("DecodeParms", Object::dictionary(crypt_parms));
    // When Crypt is the sole filter, given as a name and not in an array, both entries disappear
    // instead of leaving empty values behind.
    EXPECT_TRUE(without_crypt_filter(Object::stream(only, Bytes{})).as_dict()->empty());

    Dictionary plain;
    plain.insert("Filter", Object::name("FlateDecode"));
    // A stream without a Crypt filter comes back equal to what went in.
    EXPECT_EQ(without_crypt_filter(Object::stream(plain, Bytes{})), Object::stream(plain, Bytes{}));
}

// Stands in for a provider that refuses PDF standard security. It also refuses every hash request;
// ciphers, signatures and random numbers are forwarded to the provider that was active when this
// object was made.
class RefusingProvider final : public crypto::CryptoProvider {
public:
    std::string_view name() const override { return "fips-module"; }
    bool accepts_standard_security() const override { return false; }
    crypto::CryptoResult<std::unique_ptr<crypto::HashState>>
    hasher(crypto::HashAlgorithm) const override {
        return std::unexpected(
            crypto::CryptoError::not_permitted(crypto::AlgorithmClass::Hash, "MD5", "FIPS"));
    }
    const crypto::SymmetricCipher& cipher() const override { return real_->cipher(); }
    const crypto::SignatureVerifier& verifier() const override { return real_->verifier(); }
    crypto::CryptoResult<void> fill_random(std::span<uint8_t> out) const override {
        return real_->fill_random(out);
    }
    crypto::CryptoResult<std::unique_ptr<crypto::Signer>>
    rsa_sign(const crypto::RsaSignRequest& r) const override {
        return real_->rsa_sign(r);
    }

private:
    // Shared ownership keeps the wrapped provider alive, which cipher() and verifier() depend on
    // because they hand out references into it.
    std::shared_ptr<const crypto::CryptoProvider> real_ = crypto::active_crypto_provider();
};

// Provider and policy are passed as arguments, so the process-wide settings stay as they are and
// other tests are not affected.
TEST(SecurityHandlerSetup, ProviderAndPolicyGates) {
    const RefusingProvider refusing;
    const crypto::BuiltinCryptoProvider builtin;
    crypto::SecurityPolicy fips;
    fips.mode = crypto::PolicyMode::FipsStrict;
    const crypto::SecurityPolicy compat;

    // The policy would allow this revision, so the refusal can only come from the provider. The
    // next call swaps the roles: a willing provider under a strict policy.
    auto r = check_standard_security_permitted(3, refusing, compat);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), PdfErrorKind::InvalidPdf);
    EXPECT_TRUE(r.error().text().starts_with("active CryptoProvider 'fips-module' rejects PDF "
                                             "Standard Security R=3"));
    r = check_standard_security_permitted(3, builtin, fips);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "active crypto SecurityPolicy (mode=fips-strict) forbids opening PDF Standard "
              "Security R=3 (R≤4 requires MD5 key derivation, denied for read). Set a 'compat' "
              "crypto policy to read legacy-encrypted documents.");
    // Revisions 5 and 6 do not depend on MD5, so revision 6 passes even with the refusing provider
    // and the strict policy together.
    EXPECT_TRUE(check_standard_security_permitted(6, refusing, fips));
    EXPECT_TRUE(check_standard_security_permitted(5, builtin, fips));
    EXPECT_TRUE(check_standard_security_permitted(4, builtin, compat));
}

// Setting up a handler parses the dictionary, selects the cipher and stores the file identifier.
// The key stays empty, because deriving one takes a password.
TEST(SecurityHandlerSetup, NewHandlerHasNoKey) {
    Dictionary d;
    d.insert("Filter", Object::name("NotStandard")); // handled as the standard handler
    d.insert("V", Object::integer(4));
    d.insert("R", Object::integer(4));
    d.insert("O", Object::string(Bytes(32, 1)));
    d.insert("U", Object::string(Bytes(32, 2)));
    d.insert("P", Object::integer(-4));
    log::Capture cap;
    auto h = new_security_handler(Object::dictionary(d), Bytes{1, 2, 3});
    ASSERT_TRUE(h);
    EXPECT_EQ(h->algorithm, Algorithm::Aes128);
    EXPECT_EQ(h->file_id, (Bytes{1, 2, 3}));
    EXPECT_FALSE(h->key);
    EXPECT_TRUE(cap.contains("PDF is encrypted with Aes128 (V=4, R=4)"));

    // Changes only the version; revision 4 remains valid, so the failure comes from cipher
    // selection and keeps its unsupported kind.
    d.insert("V", Object::integer(3));
    auto bad = new_security_handler(Object::dictionary(d), {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), PdfErrorKind::Unsupported);
}

} // namespace
} // namespace pdf_kiln::encryption
