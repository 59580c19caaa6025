#include "encryption/algorithms.hpp"

#include <gtest/gtest.h>

#include "crypto/digest.hpp"
#include "crypto/provider.hpp"
#include "encryption/write_handler.hpp"
#include "log.hpp"

namespace pdf_kiln::encryption {
namespace {

const Bytes kFileId = {0x8e, 0x1c, 0x33, 0x05, 0x9a, 0x41, 0x77, 0x10,
                       0xde, 0xad, 0xbe, 0xef, 0x00, 0x01, 0x02, 0x03};

Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// A handler for a document encrypted by our write side with these passwords.
SecurityHandler make_handler(Algorithm a, std::string_view user, std::string_view owner,
                             bool encrypt_metadata = true) {
    WriteSecurityParams p;
    p.user_password = bytes(user);
    p.owner_password = bytes(owner);
    p.algorithm = a;
    p.encrypt_metadata = encrypt_metadata;
    auto d = setup_write_encryption(p, kFileId);
    EXPECT_TRUE(d) << d.error().message();
    SecurityHandler h;
    h.dict = *d;
    h.dict.file_key.reset(); // as when read from a file
    h.file_id = kFileId;
    h.algorithm = a;
    return h;
}

TEST(KeyLength, FromLengthOrVersion) {
    EncryptDict d;
    d.V = 1;
    EXPECT_EQ(key_length(d), 5u);
    d.V = 5;
    EXPECT_EQ(key_length(d), 32u);
    d.V = 2;
    EXPECT_EQ(key_length(d), 16u);
    d.Length = 40;
    EXPECT_EQ(key_length(d), 5u);
    d.Length = 7;
    EXPECT_EQ(key_length(d), 0u);
    d.Length = -128; // a negative length acts as the largest key
    EXPECT_GE(key_length(d), 16u);
}

TEST(ComputeFileKey, LengthMetadataAndPasswordCut) {
    const Bytes O(32, 0x42);
    auto k40 = compute_file_key(bytes("pw"), O, -4, kFileId, 3, 5, true);
    ASSERT_TRUE(k40);
    EXPECT_EQ(k40->size(), 5u);
    EXPECT_EQ(compute_file_key(bytes("pw"), O, -4, kFileId, 4, 32, true)->size(), 16u);

    // Only revision 4 with EncryptMetadata false mixes in FF FF FF FF.
    EXPECT_NE(*compute_file_key(bytes("pw"), O, -4, kFileId, 4, 16, false),
              *compute_file_key(bytes("pw"), O, -4, kFileId, 4, 16, true));
    EXPECT_EQ(*compute_file_key(bytes("pw"), O, -4, kFileId, 3, 16, false),
              *compute_file_key(bytes("pw"), O, -4, kFileId, 3, 16, true));

    // Passwords longer than 32 bytes are cut to 32.
    const std::string long_pw(40, 'x');
    EXPECT_EQ(*compute_file_key(bytes(long_pw), O, -4, kFileId, 3, 16, true),
              *compute_file_key(bytes(long_pw.substr(0, 32)), O, -4, kFileId, 3, 16, true));
    EXPECT_EQ(compute_u_r3_r4(Bytes(16, 1), kFileId)->size(), 32u);
}

TEST(AuthenticatePassword, UserOwnerAndWrongForEveryCipher) {
    for (Algorithm a :
         {Algorithm::RC4_40, Algorithm::Rc4_128, Algorithm::Aes128, Algorithm::Aes256}) {
        SecurityHandler h = make_handler(a, "user-Secret", "owner-Secret");
        SCOPED_TRACE(algorithm_name(a));
        EXPECT_FALSE(*authenticate_password(h, {}));
        EXPECT_FALSE(h.key);
        log::Capture cap;
        ASSERT_TRUE(*authenticate_password(h, as_bytes("user-Secret")));
        EXPECT_TRUE(cap.contains("Successfully authenticated with user password"));
        const Bytes user_key = *h.key;
        ASSERT_TRUE(*authenticate_password(h, as_bytes("owner-Secret")));
        EXPECT_TRUE(cap.contains("Successfully authenticated with owner password"));
        EXPECT_EQ(*h.key, user_key); // both passwords lead to the one file key
        EXPECT_FALSE(*authenticate_password(h, as_bytes("wrong-Secret")));
        EXPECT_TRUE(cap.contains("Password authentication failed"));
        EXPECT_EQ(*h.key, user_key);        // a wrong password leaves the key in place
        for (const auto& r : cap.records()) // passwords never reach the log
            EXPECT_EQ(r.message.find("Secret"), std::string::npos) << r.message;
    }
}

TEST(AuthenticatePassword, EmptyUserPasswordAndEmptyOwnerPassword) {
    SecurityHandler rc4 = make_handler(Algorithm::Rc4_128, "", "owner");
    ASSERT_TRUE(*authenticate_password(rc4, {}));
    const Bytes key = *rc4.key;
    ASSERT_TRUE(*authenticate_password(rc4, as_bytes("owner")));
    EXPECT_EQ(*rc4.key, key);

    // A document whose owner password is empty and whose user password is "x". The padded
    // empty password is the padding string itself, which as a non-empty owner password makes
    // exactly the /O of an empty one.
    const Bytes padding(kPasswordPadding, kPasswordPadding + 32);
    SecurityHandler legacy;
    legacy.dict.V = 2;
    legacy.dict.R = 3;
    legacy.dict.P = -4;
    legacy.file_id = kFileId;
    legacy.algorithm = Algorithm::Rc4_128;
    legacy.dict.O = *compute_o_value(padding, as_bytes("x"), 3, 16);
    legacy.dict.U = *compute_u_value(
        *compute_file_key(as_bytes("x"), legacy.dict.O, -4, kFileId, 3, 16, true), kFileId, 3);
    EXPECT_TRUE(*authenticate_password(legacy, padding)); // the owner path works ...
    legacy.key.reset();
    EXPECT_FALSE(*authenticate_password(legacy, {})); // ... but "" is never tried as owner

    // Revision 6: the empty password is tried as owner password. Remake /O and /OE for an
    // empty owner password around the file key of a document with user password "x".
    SecurityHandler r6 = make_handler(Algorithm::Aes256, "x", "y");
    ASSERT_TRUE(*authenticate_password(r6, as_bytes("x")));
    const Bytes file_key = *r6.key;
    const Bytes u48(r6.dict.U.begin(), r6.dict.U.begin() + 48);
    const Bytes ovs(8, 0x0A), oks(8, 0x0B);
    Bytes O = compute_r6_hash({}, ovs, u48);
    O.insert(O.end(), ovs.begin(), ovs.end());
    O.insert(O.end(), oks.begin(), oks.end());
    const uint8_t zero_iv[16] = {};
    r6.dict.O = O;
    r6.dict.OE = *crypto::active_crypto_provider()->cipher().aes_cbc_encrypt(
        crypto::AesVariant::Aes256, compute_r6_hash({}, oks, u48), zero_iv, file_key, true);
    r6.key.reset();
    ASSERT_TRUE(*authenticate_password(r6, {}));
    EXPECT_EQ(*r6.key, file_key);
}

TEST(AuthenticatePassword, ZeroLengthKeyEndsInRc4Error) {
    SecurityHandler h = make_handler(Algorithm::Rc4_128, "user", "owner");
    h.dict.Length = 7;
    EXPECT_FALSE(*authenticate_password(h, {})); // the empty password is never tried as owner
    auto r = authenticate_password(h, as_bytes("user"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), PdfError::invalid_pdf("RC4 invalid input: RC4 key must be 1..=256 bytes"));
    EXPECT_FALSE(h.key);
}

TEST(AuthenticatePassword, RevisionOneUsesTwentyPassesWithoutRehash) {
    // /V 1 /R 1: the user password as in revision 2; the owner password through twenty RC4
    // passes but without the 50 re-hashes. Build /O that way.
    const Bytes user = bytes("u1"), owner = bytes("o1");
    Bytes padded_owner = owner, padded_user = user;
    padded_owner.insert(padded_owner.end(), kPasswordPadding, kPasswordPadding + 30);
    padded_user.insert(padded_user.end(), kPasswordPadding, kPasswordPadding + 30);
    Bytes rc4_key = crypto::digest(crypto::HashAlgorithm::Md5, {padded_owner});
    rc4_key.resize(5);
    Bytes O = padded_user;
    for (uint8_t i = 0; i < 20; ++i) {
        Bytes k = rc4_key;
        for (uint8_t& b : k) b ^= i;
        O = *crypto::rc4_transform(k, O);
    }
    SecurityHandler h;
    h.dict.V = 1;
    h.dict.R = 1;
    h.dict.P = -4;
    h.dict.O = O;
    h.file_id = kFileId;
    h.algorithm = Algorithm::RC4_40;
    const Bytes file_key = *compute_file_key(user, O, -4, kFileId, 1, 5, true);
    h.dict.U = *compute_u_value(file_key, kFileId, 1);
    ASSERT_TRUE(*authenticate_password(h, user));
    EXPECT_EQ(*h.key, file_key);
    h.key.reset();
    ASSERT_TRUE(*authenticate_password(h, owner));
    EXPECT_EQ(*h.key, file_key);
}

TEST(PrepareR6Password, SaslPrepAndCut) {
    // Non-ASCII space maps to space; soft hyphen maps to nothing; NFKC composes.
    EXPECT_EQ(prepare_r6_password(as_bytes("a\u00A0b")), bytes("a b"));
    EXPECT_EQ(prepare_r6_password(as_bytes("I\u00ADX")), bytes("IX"));
    EXPECT_EQ(prepare_r6_password(as_bytes("e\u0301")), bytes("\u00E9"));
    EXPECT_EQ(prepare_r6_password(as_bytes("\u2168")), bytes("IX")); // NFKC
    // Refused by SASLprep (a control character) or not UTF-8: used as given.
    EXPECT_EQ(prepare_r6_password(as_bytes("a\x07")), bytes("a\x07"));
    const Bytes latin1 = {'c', 0xE9};
    EXPECT_EQ(prepare_r6_password(latin1), latin1);
    EXPECT_TRUE(prepare_r6_password({}).empty());

    EXPECT_EQ(cut_r6_password(Bytes(130, 'a')).size(), 127u);
    EXPECT_EQ(cut_r6_password(Bytes(127, 'a')).size(), 127u);
    Bytes split(126, 'a');
    split.push_back(0xC3); // bytes 127 and 128 form one character
    split.push_back(0xA9);
    split.push_back('z');
    EXPECT_EQ(cut_r6_password(split).size(), 126u);
}

TEST(ComputeR6Hash, DependsOnEveryInput) {
    const Bytes salt(8, 1), salt2(8, 2), u48(48, 3);
    const Bytes h = compute_r6_hash(as_bytes("pw"), salt, {});
    EXPECT_EQ(h.size(), 32u);
    EXPECT_EQ(h, compute_r6_hash(as_bytes("pw"), salt, {}));
    EXPECT_NE(h, compute_r6_hash(as_bytes("pw"), salt2, {}));
    EXPECT_NE(h, compute_r6_hash(as_bytes("pw"), salt, u48));
    EXPECT_NE(h, compute_r6_hash(as_bytes("pW"), salt, {}));
    EXPECT_EQ(compute_r6_hash(Bytes(127, 'x'), salt, u48).size(), 32u);
}

TEST(AuthenticatePassword, R6NormalisesAndCutsPasswords) {
    // Composed on writing, decomposed on reading: SASLprep's NFKC makes them one password.
    SecurityHandler h = make_handler(Algorithm::Aes256, "caf\u00E9", "owner");
    EXPECT_TRUE(*authenticate_password(h, as_bytes("cafe\u0301")));

    const std::string long_pw(200, 'p');
    SecurityHandler cut = make_handler(Algorithm::Aes256, long_pw, "owner");
    EXPECT_TRUE(*authenticate_password(cut, as_bytes(long_pw.substr(0, 127))));
    EXPECT_FALSE(*authenticate_password(cut, as_bytes(long_pw.substr(0, 126))));

    // Bytes that are not UTF-8 are hashed as they are.
    const std::string latin1 = "caf\xE9";
    SecurityHandler raw = make_handler(Algorithm::Aes256, latin1, "owner");
    EXPECT_TRUE(*authenticate_password(raw, as_bytes(latin1)));
    EXPECT_FALSE(*authenticate_password(raw, as_bytes("caf\u00E9")));
}

TEST(AuthenticatePassword, R6EmptyOwnerPasswordOpens) {
    // With both passwords empty, the empty password matches as user password already; with a
    // user password set and the owner password equal to it, the owner path matches too.
    SecurityHandler h = make_handler(Algorithm::Aes256, "", "");
    EXPECT_TRUE(*authenticate_password(h, {}));
    EXPECT_EQ(h.key->size(), 32u);
}

TEST(AuthenticatePassword, R5UsesSingleSha256) {
    // Revision 5 values made by hand: each hash is one SHA-256.
    const Bytes file_key(32, 0x3C);
    const Bytes vs(8, 0x11), ks(8, 0x22), ovs(8, 0x33), oks(8, 0x44);
    const Bytes pw = bytes("r5user"), opw = bytes("r5owner");
    const uint8_t zero_iv[16] = {};
    const auto& cipher = crypto::active_crypto_provider()->cipher();
    auto sha = [](std::initializer_list<ByteView> parts) {
        return crypto::digest(crypto::HashAlgorithm::Sha256, parts);
    };
    Bytes U = sha({pw, vs});
    U.insert(U.end(), vs.begin(), vs.end());
    U.insert(U.end(), ks.begin(), ks.end());
    Bytes O = sha({opw, ovs, U});
    O.insert(O.end(), ovs.begin(), ovs.end());
    O.insert(O.end(), oks.begin(), oks.end());
    SecurityHandler h;
    h.dict.V = 5;
    h.dict.R = 5;
    h.dict.U = U;
    h.dict.O = O;
    h.dict.UE =
        *cipher.aes_cbc_encrypt(crypto::AesVariant::Aes256, sha({pw, ks}), zero_iv, file_key, true);
    h.dict.OE = *cipher.aes_cbc_encrypt(crypto::AesVariant::Aes256, sha({opw, oks, U}), zero_iv,
                                        file_key, true);
    h.algorithm = Algorithm::Aes256;
    ASSERT_TRUE(*authenticate_password(h, pw));
    EXPECT_EQ(*h.key, file_key);
    h.key.reset();
    ASSERT_TRUE(*authenticate_password(h, opw));
    EXPECT_EQ(*h.key, file_key);
    h.key.reset();
    EXPECT_FALSE(*authenticate_password(h, bytes("r5")));
    // The same values read as revision 6 do not match: revision 6 hashes differently.
    h.dict.R = 6;
    EXPECT_FALSE(*authenticate_password(h, pw));
    // A short /UE means no match rather than an error.
    h.dict.R = 5;
    h.dict.UE = Bytes(31);
    h.dict.OE.reset();
    EXPECT_FALSE(*authenticate_password(h, pw));
}

} // namespace
} // namespace pdf_kiln::encryption
