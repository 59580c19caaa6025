// Small owners for OpenSSL handles and the process-lifetime algorithm objects fetched once.
#pragma once

#include <memory>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "crypto/crypto_error.hpp"

namespace pdf_kiln::crypto::ossl {

struct Free {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};

template <class T> using Ptr = std::unique_ptr<T, Free>;

// Leaves OpenSSL's per-thread error queue empty when a failed operation returns, so that no
// stale entry reaches an unrelated caller.
struct ClearErrorsOnExit {
    ClearErrorsOnExit() = default;
    ClearErrorsOnExit(const ClearErrorsOnExit&) = delete;
    ClearErrorsOnExit& operator=(const ClearErrorsOnExit&) = delete;
    ~ClearErrorsOnExit() { ERR_clear_error(); }
};

// Fetched on first use and kept for the life of the process; null when OpenSSL lacks it.
const EVP_MD* md(HashAlgorithm alg);
const EVP_CIPHER* aes_cbc(bool aes256);

} // namespace pdf_kiln::crypto::ossl
