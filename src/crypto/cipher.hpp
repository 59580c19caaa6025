// Symmetric ciphers of the standard security handler: AES-CBC (FIPS 197) with or without PKCS#7
// padding, and RC4. The interface lets a provider other than the built-in one serve them.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "crypto/crypto_error.hpp"
#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln::crypto {

enum class AesVariant : uint8_t { Aes128, Aes256 };

class SymmetricCipher {
public:
    virtual ~SymmetricCipher() = default;

    // The IV is neither prepended nor stripped here; callers store it as the file format needs.
    virtual CryptoResult<Bytes> aes_cbc_encrypt(AesVariant variant, ByteView key, ByteView iv,
                                                ByteView data, bool no_padding) const = 0;
    virtual CryptoResult<Bytes> aes_cbc_decrypt(AesVariant variant, ByteView key, ByteView iv,
                                                ByteView data, bool no_padding) const = 0;
    // Encryption and decryption are the same operation; each call starts a fresh keystream.
    virtual CryptoResult<Bytes> rc4(ByteView key, ByteView data) const = 0;
};

// AES through OpenSSL; RC4 is our own (OpenSSL only offers it from its legacy module).
class BuiltinSymmetricCipher final : public SymmetricCipher {
public:
    CryptoResult<Bytes> aes_cbc_encrypt(AesVariant variant, ByteView key, ByteView iv,
                                        ByteView data, bool no_padding) const override;
    CryptoResult<Bytes> aes_cbc_decrypt(AesVariant variant, ByteView key, ByteView iv,
                                        ByteView data, bool no_padding) const override;
    CryptoResult<Bytes> rc4(ByteView key, ByteView data) const override;
};

// RC4 through the active provider, with its refusals turned into InvalidPdf errors.
Result<Bytes> rc4_transform(ByteView key, ByteView data);

// AES-128-CBC decryption of string and stream data through the active provider, PKCS#7
// padding removed. The error is a short static text that callers wrap in their own message.
std::expected<Bytes, std::string_view> aes128_cbc_decrypt(ByteView key, ByteView iv,
                                                          ByteView ciphertext);

} // namespace pdf_kiln::crypto
