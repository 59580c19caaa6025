/*
 * Checks the write side of encryption without outside tools, in two steps that follow its use.
 * First, setup_write_encryption() turns passwords, permissions and a file identifier into the
 * dictionary values and the file key, whose sizes, repeatability and randomness are tested for
 * each cipher. Then encrypt_with_key() is given fixed keys to check output sizes, fresh
 * initialization vectors and its errors. The params() helper supplies the settings for the first
 * group, and the tests share only constant data, so they can run in any order.
 */
#include "encryption/write_handler.hpp"

#include <gtest/gtest.h>

#include "crypto/provider.hpp"
#include "encryption/algorithms.hpp"
#include "log.hpp"

namespace pdf_kiln::encryption {
namespace {

// Kept fixed so that two calls with equal parameters can be expected to give equal results in
// revisions 2 to 4.
const Bytes kFileId(16, 0x5E);

WriteSecurityParams params(Algorithm a, std::string_view user = "", std::string_view owner = "") {
    WriteSecurityParams p;
    p.algorithm = a;
    p.user_password = Bytes(user.begin(), user.end());
    p.owner_password = Bytes(owner.begin(), owner.end());
    // As 32 bits this is 0xFFFFF0C0. The test of the /Perms value looks for these bytes, so the
    // two numbers must be changed together.
    p.P = -3904;
    return p;
}

TEST(SetupWriteEncryption, LegacyRevisions) {
    struct Case {
        Algorithm a;
        int32_t v, r, length;
        // The key size in bytes, where length is in bits: 40 / 8 = 5 and 128 / 8 = 16.
        size_t key;
    };
    for (const Case& c :
         {Case{Algorithm::RC4_40, 1, 2, 40, 5}, Case{Algorithm::Rc4_128, 2, 3, 128, 16},
          Case{Algorithm::Aes128, 4, 4, 128, 16}}) {
        auto d = setup_write_encryption(params(c.a, "u", "o"), kFileId);
        ASSERT_TRUE(d) << algorithm_name(c.a);
        EXPECT_EQ(as_text(d->Filter), "Standard");
        EXPECT_EQ(d->V, c.v);
        EXPECT_EQ(d->R, c.r);
        EXPECT_EQ(d->Length, c.length);
        EXPECT_EQ(d->P, -3904);
        EXPECT_TRUE(d->EncryptMetadata);
        ASSERT_TRUE(d->file_key);
        EXPECT_EQ(d->file_key->size(), c.key);
        EXPECT_EQ(d->O.size(), 32u);
        EXPECT_EQ(d->U.size(), 32u);
        // /OE, /UE and /Perms belong to the 256-bit scheme, so for the older revisions they must
        // stay unset and not merely be empty.
        EXPECT_FALSE(d->OE || d->UE || d->Perms || d->SubFilter || d->stream_cfm);
        // Deterministic for revisions 2-4; an empty owner password means the user password.
        EXPECT_EQ(*d, *setup_write_encryption(params(c.a, "u", "o"), kFileId));
        EXPECT_EQ(setup_write_encryption(params(c.a, "u", ""), kFileId)->O,
                  setup_write_encryption(params(c.a, "u", "u"), kFileId)->O);
    }
}

TEST(SetupWriteEncryption, Aes256ValuesAndPerms) {
    auto d = setup_write_encryption(params(Algorithm::Aes256), kFileId);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->V, 5);
    EXPECT_EQ(d->R, 6);
    EXPECT_EQ(d->Length, 256);
    // In revision 6 these strings are a 32-byte hash followed by two 8-byte salts, which makes 48
    // bytes.
    EXPECT_EQ(d->U.size(), 48u);
    EXPECT_EQ(d->O.size(), 48u);
    ASSERT_TRUE(d->UE && d->OE && d->Perms && d->file_key);
    EXPECT_EQ(d->UE->size(), 32u);
    EXPECT_EQ(d->OE->size(), 32u);
    EXPECT_EQ(d->Perms->size(), 16u);
    EXPECT_EQ(d->file_key->size(), 32u);

    // /Perms is a single 16-byte block encrypted without chaining. CBC decryption with an all-zero
    // vector gives the same result for one block, so the ordinary CBC call can be used to read it.
    const uint8_t zero_iv[16] = {};
    auto perms = crypto::active_crypto_provider()->cipher().aes_cbc_decrypt(
        crypto::AesVariant::Aes256, *d->file_key, zero_iv, *d->Perms, true);
    ASSERT_TRUE(perms);
    const uint32_t p = static_cast<uint32_t>(-3904);
    // The permissions come first, lowest byte first: C0 F0 FF FF for -3904. Then follow four bytes
    // of FF, 'T' for encrypted metadata and the letters "adb". The last four bytes of the block
    // are random, which is why only twelve are compared.
    const Bytes head = {static_cast<uint8_t>(p),
                        static_cast<uint8_t>(p >> 8),
                        static_cast<uint8_t>(p >> 16),
                        static_cast<uint8_t>(p >> 24),
                        0xFF,
                        0xFF,
                        0xFF,
                        0xFF,
                        'T',
                        'a',
                        'd',
                        'b'};
    EXPECT_EQ(Bytes(perms->begin(), perms->begin() + 12), head);

    auto again = setup_write_encryption(params(Algorithm::Aes256), kFileId);
    ASSERT_TRUE(again);
    // Here, unlike in the older revisions, the file key is random and does not follow from the
    // password, so equal parameters must still give different results.
    EXPECT_NE(*again->file_key, *d->file_key);
    // Skips the 32-byte hash and compares the salts alone, since differing salts are what make the
    // hash differ.
    EXPECT_NE(Bytes(again->U.begin() + 32, again->U.end()), Bytes(d->U.begin() + 32, d->U.end()));
    EXPECT_NE(*again->Perms, *d->Perms);

    WriteSecurityParams clear_meta = params(Algorithm::Aes256);
    clear_meta.encrypt_metadata = false;
    auto f = setup_write_encryption(clear_meta, kFileId);
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->EncryptMetadata);
    auto fperms = crypto::active_crypto_provider()->cipher().aes_cbc_decrypt(
        crypto::AesVariant::Aes256, *f->file_key, zero_iv, *f->Perms, true);
    // Byte 8 is the metadata flag, so it changes from 'T' to 'F' along with the dictionary entry.
    EXPECT_EQ((*fperms)[8], 'F');
}

TEST(SetupWriteEncryption, NoCipherIsRefused) {
    auto d = setup_write_encryption(params(Algorithm::None, "u"), kFileId);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind(), PdfErrorKind::InvalidOperation);
}

TEST(EncryptWithKey, SizesAndClearCases) {
    const Bytes k16(16, 1), k32(32, 2), k5(5, 3);
    struct Case {
        Algorithm a;
        Bytes key;
        size_t plain_len, out_len;
    };
    // AES output is a 16-byte vector plus the data padded to the next full block, with at least
    // one byte of padding. So 0 bytes give 16 + 16 = 32, 16 give 16 + 32 = 48 because a whole
    // block of padding is added, and 17 also give 48. RC4 keeps the length.
    const Case cases[] = {
        {Algorithm::Aes128, k16, 0, 32},  {Algorithm::Aes128, k16, 16, 48},
        {Algorithm::Aes128, k16, 17, 48}, {Algorithm::Aes256, k32, 5, 32},
        {Algorithm::RC4_40, k5, 7, 7},    {Algorithm::None, k5, 9, 9},
    };
    for (const auto& c : cases) {
        const Bytes plain(c.plain_len, 0x61);
        auto out = encrypt_with_key(c.a, c.key, plain);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->size(), c.out_len) << algorithm_name(c.a) << " " << c.plain_len;
        if (c.a == Algorithm::None) {
            EXPECT_EQ(*out, plain);
        } else if (c.plain_len) {
            // Compares the tail of the output, as long as the input, with the input. Empty input
            // is left out because two empty ranges are always equal.
            EXPECT_NE(Bytes(out->end() - static_cast<long>(c.plain_len), out->end()), plain);
        }
    }
    // A fresh IV each time.
    EXPECT_NE(*encrypt_with_key(Algorithm::Aes128, k16, Bytes(4)),
              *encrypt_with_key(Algorithm::Aes128, k16, Bytes(4)));
}

TEST(EncryptWithKey, FailureIsAnErrorNeverPlaintext) {
    // Must exist before the calls below, so that the message logged for the rejected RC4 key is
    // caught.
    log::Capture cap;
    auto aes = encrypt_with_key(Algorithm::Aes128, Bytes(5, 1), as_bytes("secret"));
    ASSERT_FALSE(aes);
    EXPECT_EQ(aes.error(),
              PdfError::encode("AES-128 encryption failed: AES-128 requires a 16-byte key"));
    auto aes256 = encrypt_with_key(Algorithm::Aes256, Bytes(16, 1), as_bytes("secret"));
    ASSERT_FALSE(aes256);
    EXPECT_EQ(aes256.error().kind(), PdfErrorKind::Encode);
    // An empty key is below the 1 to 256 bytes that RC4 accepts. The caller gets an error, and the
    // log also records it, as checked below.
    auto rc4 = encrypt_with_key(Algorithm::Rc4_128, Bytes{}, as_bytes("secret"));
    ASSERT_FALSE(rc4);
    EXPECT_EQ(rc4.error(),
              PdfError::invalid_pdf("RC4 invalid input: RC4 key must be 1..=256 bytes"));
    EXPECT_TRUE(cap.contains("encrypt_with_key: RC4 unexpectedly rejected"));
    // The cast makes a value that none of the other cases use, to show that it leads to an error
    // and not to unencrypted output.
    auto unknown = encrypt_with_key(static_cast<Algorithm>(9), Bytes(16, 1), as_bytes("secret"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), PdfErrorKind::Encode);
}

} // namespace
} // namespace pdf_kiln::encryption
