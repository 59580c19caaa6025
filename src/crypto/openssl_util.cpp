#include "crypto/openssl_util.hpp"

#include <array>

#include <fmt/format.h>

#include "util/shared_library.hpp"

namespace pdf_kiln::crypto::ossl {

std::unique_ptr<const Libcrypto> load_libcrypto(const char* soname) {
    return util::load_function_table<Libcrypto>(soname, [](void* handle, Libcrypto& table) {
        bool complete = true;
#define KILN_LIBCRYPTO_RESOLVE(name)                                                               \
    complete = util::resolve_function(handle, #name, table.name) && complete;
        KILN_LIBCRYPTO_FUNCTIONS(KILN_LIBCRYPTO_RESOLVE)
#undef KILN_LIBCRYPTO_RESOLVE
        return complete;
    });
}

const Libcrypto* libcrypto() {
    // Never freed: lane threads may still use it while static destructors run at exit.
    static const Libcrypto* const table = [] {
        const Libcrypto* loaded = load_libcrypto(kLibcryptoSoname).release();
        // Lane threads are detached and may still be ending, freeing their OpenSSL thread
        // state, when the process exits; OpenSSL's own clean-up at exit would free that state
        // under them (a double free, or a hang in the leak checker). The process's end returns
        // the memory anyway. This must be OpenSSL's first initialisation to take effect.
        if (loaded) loaded->OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        return loaded;
    }();
    return table;
}

// ---------------------------------------------------------------------------------------------
// OpenSSL algorithm objects, fetched once. Explicit fetching avoids OpenSSL's implicit fetch
// on every initialisation, which matters for the many small digests of key derivation.

namespace {
const char* md_name(HashAlgorithm alg) {
    switch (alg) {
    case HashAlgorithm::Sha1: return "SHA1";
    case HashAlgorithm::Sha256: return "SHA256";
    case HashAlgorithm::Sha384: return "SHA384";
    case HashAlgorithm::Sha512: return "SHA512";
    default: return "MD5";
    }
}
} // namespace

const EVP_MD* md(HashAlgorithm alg) {
    static const std::array<EVP_MD*, 5> table = [] {
        std::array<EVP_MD*, 5> t{};
        if (const Libcrypto* c = libcrypto())
            for (uint8_t i = 0; i < t.size(); ++i)
                t[i] = c->EVP_MD_fetch(nullptr, md_name(static_cast<HashAlgorithm>(i)), nullptr);
        return t;
    }();
    const auto i = static_cast<uint8_t>(alg);
    return table[i <= 4 ? i : 0];
}

const EVP_CIPHER* aes_cbc(bool aes256) {
    static const std::array<EVP_CIPHER*, 2> table = [] {
        std::array<EVP_CIPHER*, 2> t{};
        if (const Libcrypto* c = libcrypto()) {
            t[0] = c->EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
            t[1] = c->EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
        }
        return t;
    }();
    return table[aes256 ? 1 : 0];
}

} // namespace pdf_kiln::crypto::ossl

namespace pdf_kiln::crypto::ossl {

void Free::operator()(STACK_OF(X509) * p) const {
    // X509_free through the loaded table; the stack's free callback takes a void pointer.
    static constexpr auto free_cert = [](void* cert) {
        libcrypto()->X509_free(static_cast<X509*>(cert));
    };
    libcrypto()->OPENSSL_sk_pop_free(reinterpret_cast<OPENSSL_STACK*>(p), free_cert);
}

std::string take_error_text(const Libcrypto& c, std::string_view fallback) {
    const unsigned long first = c.ERR_get_error();
    c.ERR_clear_error();
    if (first == 0) return std::string(fallback);
    if (const char* reason = c.ERR_reason_error_string(first)) return reason;
    return fmt::format("OpenSSL error {:#x}", first);
}

} // namespace pdf_kiln::crypto::ossl
