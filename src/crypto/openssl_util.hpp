// OpenSSL's libcrypto, opened on first use (unencrypted documents never need it), its function
// table, small owners for its handles and the process-lifetime algorithm objects fetched once.
#pragma once

#include <memory>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "crypto/crypto_error.hpp"

namespace pdf_kiln::crypto::ossl {

// The library is opened by the name whose interface the code is compiled against.
static_assert(OPENSSL_VERSION_MAJOR == 3, "the code is written against OpenSSL 3");
#define KILN_OSSL_STRINGIFY_(x) #x
#define KILN_OSSL_STRINGIFY(x) KILN_OSSL_STRINGIFY_(x)
inline constexpr const char* kLibcryptoSoname =
    "libcrypto.so." KILN_OSSL_STRINGIFY(OPENSSL_VERSION_MAJOR);
#undef KILN_OSSL_STRINGIFY
#undef KILN_OSSL_STRINGIFY_

// Every libcrypto function the engine calls. OpenSSL macros that stand for functions are
// listed by the function they expand to (OPENSSL_free is CRYPTO_free).
#define KILN_LIBCRYPTO_FUNCTIONS(X)                                                                \
    X(BN_bin2bn)                                                                                   \
    X(BN_cmp)                                                                                      \
    X(BN_free)                                                                                     \
    X(BN_is_odd)                                                                                   \
    X(BN_is_one)                                                                                   \
    X(BN_num_bits)                                                                                 \
    X(CRYPTO_free)                                                                                 \
    X(ECDSA_SIG_free)                                                                              \
    X(ERR_clear_error)                                                                             \
    X(EVP_CIPHER_CTX_free)                                                                         \
    X(EVP_CIPHER_CTX_new)                                                                          \
    X(EVP_CIPHER_CTX_set_padding)                                                                  \
    X(EVP_CIPHER_fetch)                                                                            \
    X(EVP_CipherFinal_ex)                                                                          \
    X(EVP_CipherInit_ex)                                                                           \
    X(EVP_CipherUpdate)                                                                            \
    X(EVP_DigestFinal_ex)                                                                          \
    X(EVP_DigestInit_ex)                                                                           \
    X(EVP_DigestSign)                                                                              \
    X(EVP_DigestSignInit)                                                                          \
    X(EVP_DigestUpdate)                                                                            \
    X(EVP_DigestVerify)                                                                            \
    X(EVP_DigestVerifyInit)                                                                        \
    X(EVP_MD_CTX_free)                                                                             \
    X(EVP_MD_CTX_new)                                                                              \
    X(EVP_MD_fetch)                                                                                \
    X(EVP_PKCS82PKEY)                                                                              \
    X(EVP_PKEY_CTX_free)                                                                           \
    X(EVP_PKEY_CTX_new_from_name)                                                                  \
    X(EVP_PKEY_CTX_new_from_pkey)                                                                  \
    X(EVP_PKEY_CTX_set_rsa_mgf1_md)                                                                \
    X(EVP_PKEY_CTX_set_rsa_padding)                                                                \
    X(EVP_PKEY_CTX_set_rsa_pss_saltlen)                                                            \
    X(EVP_PKEY_CTX_set_signature_md)                                                               \
    X(EVP_PKEY_free)                                                                               \
    X(EVP_PKEY_fromdata)                                                                           \
    X(EVP_PKEY_fromdata_init)                                                                      \
    X(EVP_PKEY_is_a)                                                                               \
    X(EVP_PKEY_verify)                                                                             \
    X(EVP_PKEY_verify_init)                                                                        \
    X(OSSL_PARAM_BLD_free)                                                                         \
    X(OSSL_PARAM_BLD_new)                                                                          \
    X(OSSL_PARAM_BLD_push_BN)                                                                      \
    X(OSSL_PARAM_BLD_push_octet_string)                                                            \
    X(OSSL_PARAM_BLD_push_utf8_string)                                                             \
    X(OSSL_PARAM_BLD_to_param)                                                                     \
    X(OSSL_PARAM_free)                                                                             \
    X(PKCS8_PRIV_KEY_INFO_free)                                                                    \
    X(d2i_ECDSA_SIG)                                                                               \
    X(d2i_PKCS8_PRIV_KEY_INFO)                                                                     \
    X(d2i_PrivateKey)                                                                              \
    X(i2d_ECDSA_SIG)

struct Libcrypto {
#define KILN_LIBCRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    KILN_LIBCRYPTO_FUNCTIONS(KILN_LIBCRYPTO_MEMBER)
#undef KILN_LIBCRYPTO_MEMBER
};

// Opens `soname` and resolves the whole table; null when the library cannot be loaded or
// lacks any function. Each call builds a new table; the engine uses the one of `libcrypto()`.
std::unique_ptr<const Libcrypto> load_libcrypto(const char* soname);

// The process's libcrypto, loaded by the first caller (concurrent first callers wait for it)
// and kept to the end of the process; null when it is not available.
const Libcrypto* libcrypto();

// What every operation answers when libcrypto is not available.
inline constexpr CryptoError kUnavailable = CryptoError::backend("OpenSSL library not available");

// Handles exist only once libcrypto is loaded, so their owners can free them through it.
struct Free {
    void operator()(EVP_MD_CTX* p) const { libcrypto()->EVP_MD_CTX_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const { libcrypto()->EVP_CIPHER_CTX_free(p); }
    void operator()(EVP_PKEY* p) const { libcrypto()->EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { libcrypto()->EVP_PKEY_CTX_free(p); }
    void operator()(BIGNUM* p) const { libcrypto()->BN_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { libcrypto()->OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { libcrypto()->OSSL_PARAM_free(p); }
    void operator()(ECDSA_SIG* p) const { libcrypto()->ECDSA_SIG_free(p); }
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { libcrypto()->PKCS8_PRIV_KEY_INFO_free(p); }
};

template <class T> using Ptr = std::unique_ptr<T, Free>;

// Leaves OpenSSL's per-thread error queue empty when a failed operation returns, so that no
// stale entry reaches an unrelated caller.
struct ClearErrorsOnExit {
    explicit ClearErrorsOnExit(const Libcrypto& c) : c_(c) {}
    ClearErrorsOnExit(const ClearErrorsOnExit&) = delete;
    ClearErrorsOnExit& operator=(const ClearErrorsOnExit&) = delete;
    ~ClearErrorsOnExit() { c_.ERR_clear_error(); }

private:
    const Libcrypto& c_;
};

// Fetched on first use and kept for the life of the process; null when OpenSSL lacks it or is
// not available.
const EVP_MD* md(HashAlgorithm alg);
const EVP_CIPHER* aes_cbc(bool aes256);

} // namespace pdf_kiln::crypto::ossl
