// OpenSSL's libcrypto, opened on first use (unencrypted documents never need it), its function
// table, small owners for its handles and the process-lifetime algorithm objects fetched once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "crypto/crypto_error.hpp"

namespace pdf_kiln::crypto::ossl {

// The library is opened by the name whose interface the code is compiled against.
static_assert(OPENSSL_VERSION_MAJOR == 3, "the code is written against OpenSSL 3");
// The # operator turns its operand into text before macros in it are expanded, so stringifying
// needs two steps: the outer macro expands its argument and this inner one quotes the result. Used
// directly on OPENSSL_VERSION_MAJOR, the inner macro would give the text "OPENSSL_VERSION_MAJOR"
// instead of "3".
#define KILN_OSSL_STRINGIFY_(x) #x
#define KILN_OSSL_STRINGIFY(x) KILN_OSSL_STRINGIFY_(x)
// Adjacent string literals are joined by the compiler, so major version 3 gives "libcrypto.so.3".
// The name carries the major version but no minor one, so the table may be filled from a different
// 3.x release than the headers came from; a function that release lacks shows up when the table is
// loaded, not when the code is compiled.
inline constexpr const char* kLibcryptoSoname =
    "libcrypto.so." KILN_OSSL_STRINGIFY(OPENSSL_VERSION_MAJOR);
#undef KILN_OSSL_STRINGIFY
#undef KILN_OSSL_STRINGIFY_

// Every libcrypto function the engine calls. OpenSSL macros that stand for functions are
// listed by the function they expand to (OPENSSL_free is CRYPTO_free).
#define KILN_LIBCRYPTO_FUNCTIONS(X)                                                                \
    X(ASN1_STRING_get0_data)                                                                       \
    X(ASN1_STRING_length)                                                                          \
    X(ASN1_STRING_to_UTF8)                                                                         \
    X(BIO_free)                                                                                    \
    X(BIO_new_mem_buf)                                                                             \
    X(BN_bin2bn)                                                                                   \
    X(BN_cmp)                                                                                      \
    X(BN_free)                                                                                     \
    X(BN_is_odd)                                                                                   \
    X(BN_is_one)                                                                                   \
    X(BN_num_bits)                                                                                 \
    X(CMS_ContentInfo_free)                                                                        \
    X(CMS_SignerInfo_cert_cmp)                                                                     \
    X(CMS_SignerInfo_get0_algs)                                                                    \
    X(CMS_SignerInfo_get0_signature)                                                               \
    X(CMS_SignerInfo_set1_signer_cert)                                                             \
    X(CMS_SignerInfo_verify)                                                                       \
    X(CMS_get0_SignerInfos)                                                                        \
    X(CMS_get1_certs)                                                                              \
    X(CMS_signed_get0_data_by_OBJ)                                                                 \
    X(CMS_signed_get_attr_count)                                                                   \
    X(CRYPTO_clear_free)                                                                           \
    X(CRYPTO_free)                                                                                 \
    X(ECDSA_SIG_free)                                                                              \
    X(ERR_clear_error)                                                                             \
    X(ERR_get_error)                                                                               \
    X(ERR_reason_error_string)                                                                     \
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
    X(EVP_PKEY2PKCS8)                                                                              \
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
    X(EVP_PKEY_get_bits)                                                                           \
    X(EVP_PKEY_is_a)                                                                               \
    X(EVP_PKEY_sign)                                                                               \
    X(EVP_PKEY_sign_init)                                                                          \
    X(EVP_PKEY_verify)                                                                             \
    X(EVP_PKEY_verify_init)                                                                        \
    X(OBJ_nid2obj)                                                                                 \
    X(OBJ_obj2nid)                                                                                 \
    X(OPENSSL_init_crypto)                                                                         \
    X(OPENSSL_sk_num)                                                                              \
    X(OPENSSL_sk_pop_free)                                                                         \
    X(OPENSSL_sk_value)                                                                            \
    X(OSSL_LIB_CTX_new)                                                                            \
    X(OSSL_LIB_CTX_set0_default)                                                                   \
    X(OSSL_PARAM_BLD_free)                                                                         \
    X(OSSL_PARAM_BLD_new)                                                                          \
    X(OSSL_PARAM_BLD_push_BN)                                                                      \
    X(OSSL_PARAM_BLD_push_octet_string)                                                            \
    X(OSSL_PARAM_BLD_push_utf8_string)                                                             \
    X(OSSL_PARAM_BLD_to_param)                                                                     \
    X(OSSL_PARAM_free)                                                                             \
    X(OSSL_PROVIDER_load)                                                                          \
    X(PEM_read_bio)                                                                                \
    X(PKCS12_free)                                                                                 \
    X(PKCS12_parse)                                                                                \
    X(PKCS8_PRIV_KEY_INFO_free)                                                                    \
    X(X509_ALGOR_get0)                                                                             \
    X(X509_NAME_ENTRY_get_data)                                                                    \
    X(X509_NAME_get_entry)                                                                         \
    X(X509_NAME_get_index_by_NID)                                                                  \
    X(X509_check_private_key)                                                                      \
    X(X509_free)                                                                                   \
    X(X509_get0_pubkey)                                                                            \
    X(X509_get0_serialNumber)                                                                      \
    X(X509_get_issuer_name)                                                                        \
    X(X509_get_subject_name)                                                                       \
    X(d2i_CMS_ContentInfo)                                                                         \
    X(d2i_AutoPrivateKey)                                                                          \
    X(d2i_ECDSA_SIG)                                                                               \
    X(d2i_PKCS12)                                                                                  \
    X(d2i_PKCS8_PRIV_KEY_INFO)                                                                     \
    X(d2i_PrivateKey)                                                                              \
    X(d2i_X509)                                                                                    \
    X(i2d_X509)                                                                                    \
    X(i2d_ASN1_INTEGER)                                                                            \
    X(i2d_ECDSA_SIG)                                                                               \
    X(i2d_PKCS8_PRIV_KEY_INFO)                                                                     \
    X(i2d_X509_NAME)

// One function pointer per entry of the list, named after the function it stands for, so a call
// reads `c.BN_free(p)`, like the direct call. The operand of decltype is not evaluated, so naming
// the functions here creates no link-time dependency on libcrypto. Code that receives a reference
// to a table from `libcrypto()` may call its members without testing them, because loading fails
// as a whole when one function is missing. For the same reason, a new entry in the list raises
// what the installed library must provide for every operation.
struct Libcrypto {
// The leading :: picks the global declaration from the OpenSSL headers and not the member being
// declared with the same name. For BN_free the line becomes `decltype(&::BN_free) BN_free =
// nullptr;`, a pointer of type `void (*)(BIGNUM*)`.
#define KILN_LIBCRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    // The pointer types follow the headers, so a call with wrong arguments fails to compile, and
    // so does a list entry that the headers do not declare.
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
    // unique_ptr calls its deleter for non-null pointers only, so an empty owner never reaches the
    // unchecked `libcrypto()->` in these overloads. Freeing a digest context also frees the
    // EVP_PKEY_CTX that EVP_DigestSignInit attached to it.
    void operator()(EVP_MD_CTX* p) const { libcrypto()->EVP_MD_CTX_free(p); }
    // Clears the key schedule held in the context before releasing it, so cipher users need no
    // wipe of their own for it.
    void operator()(EVP_CIPHER_CTX* p) const { libcrypto()->EVP_CIPHER_CTX_free(p); }
    // Keys are reference counted: this gives up one reference, and a context that was set up with
    // the key keeps it alive until the context is freed too.
    void operator()(EVP_PKEY* p) const { libcrypto()->EVP_PKEY_free(p); }
    // For contexts made by the EVP_PKEY_CTX_new functions. One obtained through EVP_DigestSignInit
    // belongs to its digest context and must stay a raw pointer, or it would be freed twice.
    void operator()(EVP_PKEY_CTX* p) const { libcrypto()->EVP_PKEY_CTX_free(p); }
    // Releases the number without overwriting it, which suits public values such as an RSA modulus
    // and exponent. A secret number would need BN_clear_free, which is not in the table.
    void operator()(BIGNUM* p) const { libcrypto()->BN_free(p); }
    // The builder does not own the numbers and byte strings pushed into it, so freeing it leaves
    // them to their own owners.
    void operator()(OSSL_PARAM_BLD* p) const { libcrypto()->OSSL_PARAM_BLD_free(p); }
    // Frees an array made by OSSL_PARAM_BLD_to_param. That array holds copies, so it may outlive
    // both the builder and the values pushed into it.
    void operator()(OSSL_PARAM* p) const { libcrypto()->OSSL_PARAM_free(p); }
    // Frees the two numbers inside the signature as well, so pointers borrowed from it end with
    // it.
    void operator()(ECDSA_SIG* p) const { libcrypto()->ECDSA_SIG_free(p); }
    // The key that EVP_PKCS82PKEY makes from this structure is a separate object, so the structure
    // may go first.
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { libcrypto()->PKCS8_PRIV_KEY_INFO_free(p); }
    // Drops one reference to the certificate. The key from X509_get0_pubkey and the names from
    // X509_get_subject_name and X509_get_issuer_name are borrowed from the certificate and must
    // not be given an owner.
    void operator()(X509* p) const { libcrypto()->X509_free(p); }
    // The key and certificates that PKCS12_parse hands out do not belong to the container and need
    // owners of their own.
    void operator()(PKCS12* p) const { libcrypto()->PKCS12_free(p); }
    // A BIO from BIO_new_mem_buf reads the caller's memory in place, so that memory has to outlive
    // this owner. The int that BIO_free returns is dropped.
    void operator()(BIO* p) const { libcrypto()->BIO_free(p); }
    // The signer infos from CMS_get0_SignerInfos live inside this object and end with it, whereas
    // the list from CMS_get1_certs belongs to the caller and needs an owner.
    void operator()(CMS_ContentInfo* p) const { libcrypto()->CMS_ContentInfo_free(p); }
    // STACK_OF(X509) is a struct type of its own, so a certificate list, such as CMS_get1_certs
    // returns, and a single certificate select different overloads.
    void operator()(STACK_OF(X509) * p) const;
};

// Move-only owner for a handle the caller must free: the result of a `new`, `d2i` or `get1`
// function, not of a `get0` one. A handle type without an overload in Free fails to compile as
// soon as an owner of it is destroyed. EVP_MD and EVP_CIPHER have none, because those objects are
// kept for the life of the process and passed around as raw pointers.
template <class T> using Ptr = std::unique_ptr<T, Free>;

// The text of the oldest error in OpenSSL's per-thread queue (its reason when it has one), or
// `fallback` when the queue is empty. The queue is left empty.
std::string take_error_text(const Libcrypto& c, std::string_view fallback);

// Leaves OpenSSL's per-thread error queue empty when a failed operation returns, so that no
// stale entry reaches an unrelated caller.
struct ClearErrorsOnExit {
    // Takes the table by reference, so the caller has to test `libcrypto()` for null first.
    // Declare the guard before the other OpenSSL owners in a function: locals are destroyed in
    // reverse order, so errors queued while those are freed are cleared as well.
    explicit ClearErrorsOnExit(const Libcrypto& c) : c_(c) {}
    // A copy would empty the queue at the end of its own scope, possibly before the outer function
    // has read the error it wants to report.
    ClearErrorsOnExit(const ClearErrorsOnExit&) = delete;
    ClearErrorsOnExit& operator=(const ClearErrorsOnExit&) = delete;
    // Runs on success as well as on failure and also drops entries queued before the guard was
    // made. A return expression is evaluated before destructors run, so `return` with a call to
    // `take_error_text` still sees the error.
    ~ClearErrorsOnExit() { c_.ERR_clear_error(); }

private:
    // Not owned: the table must outlive the guard, which holds for the one `libcrypto()` returns.
    const Libcrypto& c_;
};

// Fetched on first use and kept for the life of the process; null when OpenSSL lacks it or is
// not available.
const EVP_MD* md(HashAlgorithm alg);
// The pointer is borrowed and must not be freed. Test it for null before EVP_CipherInit_ex, which
// reads a null cipher as a request to keep the one already set in the context, not as a missing
// algorithm.
const EVP_CIPHER* aes_cbc(bool aes256);

} // namespace pdf_kiln::crypto::ossl
