/*
 * Runs AES-CBC and RC4 through the active provider's cipher, then through the two free functions
 * that wrap them for callers with other error types. Known answers fix the exact bytes, round
 * trips tie decryption to encryption, and the refusals fix both the error and which check comes
 * first. The last argument of the AES calls turns PKCS#7 padding off, which decides the sizes
 * accepted and returned. A result is tested for success before its value or error is read.
 */
#include "crypto/cipher.hpp"

#include <gtest/gtest.h>

#include "crypto/provider.hpp"
#include "support/hex.hpp"

namespace pdf_kiln::crypto {
namespace {

using kiln_test::from_hex;
using kiln_test::to_hex;

// The provider handle is dropped on return, so the reference is good only while something else
// keeps the provider alive.
const SymmetricCipher& cipher() {
    return active_crypto_provider()->cipher();
}

const Bytes kIv = from_hex("000102030405060708090a0b0c0d0e0f");

// Padding is off so that one block in gives one block out. In CBC the first ciphertext block
// depends only on the key, the IV and the first plaintext block, so it can be compared alone with
// a longer published vector.
TEST(AesCbc, NistKnownAnswers) {
    // SP 800-38A, F.2.1 and F.2.5 (first block).
    const Bytes pt = from_hex("6bc1bee22e409f96e93d7e117393172a");
    auto c128 = cipher().aes_cbc_encrypt(
        AesVariant::Aes128, from_hex("2b7e151628aed2a6abf7158809cf4f3c"), kIv, pt, true);
    ASSERT_TRUE(c128);
    EXPECT_EQ(to_hex(*c128), "7649abac8119b246cee98e9b12e9197d");
    const Bytes k256 = from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    auto c256 = cipher().aes_cbc_encrypt(AesVariant::Aes256, k256, kIv, pt, true);
    ASSERT_TRUE(c256);
    EXPECT_EQ(to_hex(*c256), "f58c4c04d6e5f1ba779eabfb5f7bfbd6");
    auto back = cipher().aes_cbc_decrypt(AesVariant::Aes256, k256, kIv, *c256, true);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, pt);
}

TEST(AesCbc, RoundTripAndPaddedSizes) {
    const Bytes key(16, 0x11);
    // Lengths 0 to 48 cover no data, each partial block size and up to three whole blocks.
    for (size_t len = 0; len <= 48; ++len) {
        Bytes data(len);
        for (size_t i = 0; i < len; ++i) data[i] = static_cast<uint8_t>(i * 7);
        auto enc = cipher().aes_cbc_encrypt(AesVariant::Aes128, key, kIv, data, false);
        ASSERT_TRUE(enc);
        // Padding adds 1 to 16 bytes, never none: 15 bytes become 16, 16 become 32, and empty
        // input becomes one block.
        EXPECT_EQ(enc->size(), (len / 16 + 1) * 16) << len;
        auto dec = cipher().aes_cbc_decrypt(AesVariant::Aes128, key, kIv, *enc, false);
        ASSERT_TRUE(dec) << len;
        EXPECT_EQ(*dec, data);
        // Without padding only whole blocks are accepted, and the size stays as it was, 0
        // included.
        if (len % 16 == 0) {
            auto raw = cipher().aes_cbc_encrypt(AesVariant::Aes128, key, kIv, data, true);
            ASSERT_TRUE(raw);
            EXPECT_EQ(raw->size(), len);
            auto raw_back = cipher().aes_cbc_decrypt(AesVariant::Aes128, key, kIv, *raw, true);
            ASSERT_TRUE(raw_back);
            EXPECT_EQ(*raw_back, data);
        }
    }
}

TEST(AesCbc, ArgumentErrorsInOrder) {
    const Bytes k16(16), k32(32), short_iv(8);
    struct Case {
        bool decrypt;
        AesVariant v;
        Bytes key, iv, data;
        bool no_padding;
        CryptoError err;
    };
    // Several rows break more than one rule, and the expected text names the check that runs
    // first. A 32-byte key with an 8-byte IV reports the key; an 8-byte IV with 15 bytes of data
    // reports the IV. In the last row empty ciphertext passes the length check, since 0 is a
    // multiple of 16, but has no padding to remove.
    const Case cases[] = {
        {false,
         AesVariant::Aes128,
         k32,
         short_iv,
         {},
         false,
         CryptoError::invalid_input("AES-128 requires a 16-byte key")},
        {true,
         AesVariant::Aes256,
         k16,
         kIv,
         {},
         false,
         CryptoError::invalid_input("AES-256 requires a 32-byte key")},
        {false, AesVariant::Aes128, k16, short_iv, Bytes(15), true,
         CryptoError::invalid_input("AES-CBC requires a 16-byte IV")},
        {false, AesVariant::Aes128, k16, kIv, Bytes(15), true,
         CryptoError::invalid_input(
             "no-padding AES-CBC requires data length to be a 16-byte multiple")},
        {true, AesVariant::Aes128, k16, kIv, Bytes(15), true,
         CryptoError::invalid_input("AES-CBC ciphertext must be a 16-byte multiple")},
        {true,
         AesVariant::Aes128,
         k16,
         kIv,
         {},
         false,
         CryptoError::verification_failed("AES-CBC PKCS#7 padding invalid")},
    };
    for (const auto& c : cases) {
        auto r = c.decrypt ? cipher().aes_cbc_decrypt(c.v, c.key, c.iv, c.data, c.no_padding)
                           : cipher().aes_cbc_encrypt(c.v, c.key, c.iv, c.data, c.no_padding);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.err) << c.err.message();
    }
    // With padding off, the same empty ciphertext is valid and decrypts to nothing.
    auto empty = cipher().aes_cbc_decrypt(AesVariant::Aes128, k16, kIv, {}, true);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(AesCbc, BadPaddingIsRefused) {
    const Bytes key(16, 3);
    // Plaintext blocks ending in 0, in 17 and in 2,3,3: encrypt raw, decrypt with padding.
    for (const Bytes& tail : {Bytes{0}, Bytes{17}, Bytes{2, 3, 3}}) {
        Bytes block(16, 9);
        std::copy(tail.begin(), tail.end(), block.end() - static_cast<long>(tail.size()));
        // Encrypting raw keeps the forged tail as it is; with padding on, a valid extra block
        // would follow it.
        auto enc = cipher().aes_cbc_encrypt(AesVariant::Aes128, key, kIv, block, true);
        ASSERT_TRUE(enc);
        auto dec = cipher().aes_cbc_decrypt(AesVariant::Aes128, key, kIv, *enc, false);
        ASSERT_FALSE(dec);
        EXPECT_EQ(dec.error(), CryptoError::verification_failed("AES-CBC PKCS#7 padding invalid"));
    }
}

TEST(Rc4, KnownAnswersAndKeyBounds) {
    struct Case {
        const char *key, *plain, *cipher_hex;
    };
    const Case cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    for (const auto& c : cases) {
        auto r = cipher().rc4(as_bytes(c.key), as_bytes(c.plain));
        ASSERT_TRUE(r);
        EXPECT_EQ(to_hex(*r), c.cipher_hex);
        // RC4 XORs the data with a keystream, so the same call with the same key undoes it and the
        // length is kept.
        auto back = cipher().rc4(as_bytes(c.key), *r);
        ASSERT_TRUE(back);
        EXPECT_EQ(as_text(*back), c.plain);
    }
    EXPECT_TRUE(cipher().rc4(Bytes(256, 1), as_bytes("x")));
    // One byte to either side of the allowed key range. The data is empty, so the key is checked
    // even when there is nothing to transform.
    for (const Bytes& key : {Bytes{}, Bytes(257, 1)}) {
        auto r = cipher().rc4(key, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), CryptoError::invalid_input("RC4 key must be 1..=256 bytes"));
    }
}

TEST(Rc4Transform, WrapsErrors) {
    auto ok = rc4_transform(as_bytes("Key"), as_bytes("Plaintext"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(to_hex(*ok), "bbf316e8d940af0ad3");
    // The wrapper turns the cipher's error into a PDF error of kind InvalidPdf and puts its own
    // prefix before the detail.
    auto bad = rc4_transform(Bytes(300, 1), as_bytes("x"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), PdfErrorKind::InvalidPdf);
    EXPECT_EQ(bad.error().text(), "RC4 invalid input: RC4 key must be 1..=256 bytes");
}

TEST(Aes128CbcDecrypt, EmptyAndErrors) {
    // Empty ciphertext gives empty output even though the IV is empty too, so it is answered
    // before the IV check. The provider's own padded decrypt refuses empty data instead.
    auto empty = aes128_cbc_decrypt(Bytes(16), {}, {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto bad_iv = aes128_cbc_decrypt(Bytes(16), Bytes(3), Bytes(16));
    ASSERT_FALSE(bad_iv);
    // The error here compares equal to the bare text, without the kind or the prefix that
    // CryptoError::message() adds.
    EXPECT_EQ(bad_iv.error(), "AES-CBC requires a 16-byte IV");
    auto bad_pad = aes128_cbc_decrypt(Bytes(16), kIv, Bytes(16, 0x55));
    ASSERT_FALSE(bad_pad);
    EXPECT_EQ(bad_pad.error(), "AES-CBC PKCS#7 padding invalid");
}

} // namespace
} // namespace pdf_kiln::crypto
