#include "signatures/credentials.hpp"

#include <strings.h>

#include <fmt/format.h>

#include "crypto/openssl_util.hpp"

namespace pdf_kiln::signatures {

namespace ossl = crypto::ossl;

namespace {

constexpr std::string_view kSubFilterNames[] = {
    "adbe.pkcs7.detached",
    "adbe.pkcs7.sha1",
    "ETSI.CAdES.detached",
    "ETSI.RFC3161",
};

const ossl::Libcrypto* crypto_or_null() {
    return ossl::libcrypto();
}

// The DER of one certificate, written by OpenSSL into a buffer of ours.
std::optional<Bytes> certificate_der(const ossl::Libcrypto& c, X509* cert) {
    const int len = c.i2d_X509(cert, nullptr);
    if (len <= 0) return std::nullopt;
    Bytes out(static_cast<size_t>(len));
    unsigned char* p = out.data();
    if (c.i2d_X509(cert, &p) != len) return std::nullopt;
    return out;
}

// The key as PKCS#8 DER, written straight into a buffer of ours so that no copy of it is left
// in memory OpenSSL frees without wiping.
std::optional<Bytes> private_key_der(const ossl::Libcrypto& c, EVP_PKEY* key) {
    const ossl::Ptr<PKCS8_PRIV_KEY_INFO> info(c.EVP_PKEY2PKCS8(key));
    if (!info) return std::nullopt;
    const int len = c.i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
    if (len <= 0) return std::nullopt;
    Bytes out(static_cast<size_t>(len));
    unsigned char* p = out.data();
    if (c.i2d_PKCS8_PRIV_KEY_INFO(info.get(), &p) != len) {
        wipe(out);
        return std::nullopt;
    }
    return out;
}

// Key stores written with the older algorithms (RC2, 3DES: `openssl pkcs12 -legacy` and many
// exports from other programs) need OpenSSL's legacy provider. It is loaded, once, into a
// library context of its own, used only to retry a key store that failed without it: the rest
// of the process never sees the legacy algorithms. Kept to the end of the process.
OSSL_LIB_CTX* legacy_context(const ossl::Libcrypto& c) {
    static OSSL_LIB_CTX* const context = [&]() -> OSSL_LIB_CTX* {
        OSSL_LIB_CTX* ctx = c.OSSL_LIB_CTX_new();
        static OSSL_PROVIDER* providers[2] = {};
        if (ctx) {
            providers[0] = c.OSSL_PROVIDER_load(ctx, "default");
            providers[1] = c.OSSL_PROVIDER_load(ctx, "legacy");
        }
        c.ERR_clear_error();
        return providers[0] && providers[1] ? ctx : nullptr;
    }();
    return context;
}

// Makes `ctx` the calling thread's default library context for the object's lifetime.
class ThreadContext {
public:
    ThreadContext(const ossl::Libcrypto& c, OSSL_LIB_CTX* ctx)
        : c_(c), previous_(c.OSSL_LIB_CTX_set0_default(ctx)) {}
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;
    ~ThreadContext() { c_.OSSL_LIB_CTX_set0_default(previous_); }

private:
    const ossl::Libcrypto& c_;
    OSSL_LIB_CTX* previous_;
};

struct Pkcs12Parts {
    ossl::Ptr<EVP_PKEY> key;
    ossl::Ptr<X509> cert;
    ossl::Ptr<STACK_OF(X509)> ca;
};

bool parse_pkcs12(const ossl::Libcrypto& c, PKCS12* store, const char* password, Pkcs12Parts& out) {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    const bool ok = c.PKCS12_parse(store, password, &key, &cert, &ca) == 1;
    out.key.reset(key);
    out.cert.reset(cert);
    out.ca.reset(ca);
    return ok;
}

// One PEM block: its DER bytes (label and headers ignored), or the decoder's error text.
std::expected<Bytes, std::string> decode_pem(const ossl::Libcrypto& c, std::string_view text) {
    if (text.size() > static_cast<size_t>(INT32_MAX)) return std::unexpected("PEM text too long");
    // An empty view may hold no pointer at all, which the memory BIO refuses as if out of memory.
    if (text.empty()) return std::unexpected("no PEM block found");
    const ossl::Ptr<BIO> bio(c.BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) throw std::bad_alloc();
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (c.PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1)
        return std::unexpected(ossl::take_error_text(c, "no PEM block found"));
    Bytes der(data, data + len);
    c.CRYPTO_free(name, __FILE__, __LINE__);
    c.CRYPTO_free(header, __FILE__, __LINE__);
    c.CRYPTO_clear_free(data, static_cast<size_t>(len), __FILE__, __LINE__);
    return der;
}

// The key a PEM block holds, PKCS#8 or a bare algorithm-specific key; null when it parses as
// neither.
ossl::Ptr<EVP_PKEY> parse_private_key(const ossl::Libcrypto& c, ByteView der) {
    if (der.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
    const unsigned char* p = der.data();
    const ossl::Ptr<PKCS8_PRIV_KEY_INFO> info(
        c.d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
    if (info)
        if (ossl::Ptr<EVP_PKEY> key(c.EVP_PKCS82PKEY(info.get())); key) return key;
    c.ERR_clear_error();
    p = der.data();
    return ossl::Ptr<EVP_PKEY>(c.d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
}

// A signature made with a key that is not the certificate's would name a signer who did not
// sign: every verifier refuses it, so it is refused before anything is written.
bool key_matches(const ossl::Libcrypto& c, X509* cert, EVP_PKEY* key) {
    const bool match = c.X509_check_private_key(cert, key) == 1;
    c.ERR_clear_error();
    return match;
}

PdfError unavailable(std::string_view context) {
    return PdfError::invalid_pdf(fmt::format("{}: OpenSSL library not available", context));
}

} // namespace

std::string_view sub_filter_name(SubFilter f) {
    const auto i = static_cast<size_t>(f);
    return i < std::size(kSubFilterNames) ? kSubFilterNames[i] : kSubFilterNames[0];
}

std::optional<SubFilter> sub_filter_from_name(std::string_view name) {
    for (size_t i = 0; i < std::size(kSubFilterNames); ++i)
        if (kSubFilterNames[i] == name) return static_cast<SubFilter>(i);
    return std::nullopt;
}

void wipe(Bytes& bytes) {
    if (!bytes.empty()) ::explicit_bzero(bytes.data(), bytes.size());
}

void wipe(std::string& text) {
    if (!text.empty()) ::explicit_bzero(text.data(), text.size());
}

SigningCredentials& SigningCredentials::operator=(const SigningCredentials& other) {
    if (this == &other) return *this;
    wipe(private_key);
    certificate = other.certificate;
    private_key = other.private_key;
    chain = other.chain;
    return *this;
}

SigningCredentials& SigningCredentials::operator=(SigningCredentials&& other) noexcept {
    if (this == &other) return *this;
    wipe(private_key);
    certificate = std::move(other.certificate);
    private_key = std::move(other.private_key);
    chain = std::move(other.chain);
    return *this;
}

SigningCredentials::~SigningCredentials() {
    wipe(private_key);
}

Result<SigningCredentials> SigningCredentials::from_pkcs12(ByteView store,
                                                           std::string_view password) {
    const ossl::Libcrypto* c = crypto_or_null();
    if (!c) return fail(unavailable("PKCS#12 parse error"));
    const ossl::ClearErrorsOnExit clear_errors(*c);
    auto parse_error = [&](std::string_view fallback) {
        return fail(PdfError::invalid_pdf(
            fmt::format("PKCS#12 parse error: {}", ossl::take_error_text(*c, fallback))));
    };
    if (store.size() > static_cast<size_t>(INT32_MAX)) return parse_error("key store too large");
    const unsigned char* p = store.data();
    const ossl::Ptr<PKCS12> p12(c->d2i_PKCS12(nullptr, &p, static_cast<long>(store.size())));
    if (!p12) return parse_error("not a PKCS#12 key store");

    // OpenSSL wants a terminated password; the copy is wiped when this call ends.
    std::string pass(password);
    struct WipeOnExit {
        std::string& s;
        ~WipeOnExit() { wipe(s); }
    } wipe_pass{pass};

    Pkcs12Parts parts;
    // The parts stay usable after the context is switched back: the legacy context lives on.
    if (!parse_pkcs12(*c, p12.get(), pass.c_str(), parts)) {
        const std::string first_error = ossl::take_error_text(*c, "cannot open key store");
        OSSL_LIB_CTX* legacy = legacy_context(*c);
        bool parsed = false;
        if (legacy) {
            const ThreadContext scope(*c, legacy);
            parsed = parse_pkcs12(*c, p12.get(), pass.c_str(), parts);
        }
        if (!parsed)
            return fail(PdfError::invalid_pdf(fmt::format("PKCS#12 parse error: {}", first_error)));
    }
    if (!parts.key) return fail(PdfError::invalid_pdf("PKCS#12 contains no private key"));
    // The reader pairs the key with the certificate that matches it; the others become the
    // chain, so certificates without a key's own one mean the key belongs to none of them.
    const bool has_other_certificates =
        parts.ca && c->OPENSSL_sk_num(reinterpret_cast<OPENSSL_STACK*>(parts.ca.get())) > 0;
    if ((!parts.cert && has_other_certificates) ||
        (parts.cert && !key_matches(*c, parts.cert.get(), parts.key.get())))
        return fail(PdfError::invalid_pdf(
            "PKCS#12 private key does not match the public key of its certificate"));
    if (!parts.cert) return fail(PdfError::invalid_pdf("PKCS#12 contains no certificate"));

    SigningCredentials out;
    auto cert = certificate_der(*c, parts.cert.get());
    auto key = private_key_der(*c, parts.key.get());
    if (!cert || !key) return parse_error("cannot encode key store entry");
    out.certificate = std::move(*cert);
    out.private_key = std::move(*key);
    if (parts.ca) {
        auto* stack = reinterpret_cast<OPENSSL_STACK*>(parts.ca.get());
        const int n = c->OPENSSL_sk_num(stack);
        for (int i = 0; i < n; ++i) {
            auto der = certificate_der(*c, static_cast<X509*>(c->OPENSSL_sk_value(stack, i)));
            if (!der) return parse_error("cannot encode chain certificate");
            out.chain.push_back(std::move(*der));
        }
    }
    return out;
}

Result<SigningCredentials> SigningCredentials::from_pem(std::string_view cert_pem,
                                                        std::string_view key_pem) {
    const ossl::Libcrypto* c = crypto_or_null();
    if (!c) return fail(unavailable("invalid certificate PEM"));
    const ossl::ClearErrorsOnExit clear_errors(*c);
    auto cert = decode_pem(*c, cert_pem);
    if (!cert)
        return fail(
            PdfError::invalid_pdf(fmt::format("invalid certificate PEM: {}", cert.error())));
    const unsigned char* p = cert->data();
    const ossl::Ptr<X509> parsed(c->d2i_X509(nullptr, &p, static_cast<long>(cert->size())));
    if (!parsed)
        return fail(
            PdfError::invalid_pdf(fmt::format("certificate PEM contains invalid X.509 DER: {}",
                                              ossl::take_error_text(*c, "not a certificate"))));
    auto key = decode_pem(*c, key_pem);
    if (!key)
        return fail(PdfError::invalid_pdf(fmt::format("invalid private key PEM: {}", key.error())));
    SigningCredentials out;
    out.private_key = std::move(*key);
    if (out.private_key.empty())
        return fail(PdfError::invalid_pdf("private key PEM decoded to empty bytes"));
    // A key that does not parse is left to the container builder, which names what it accepts.
    if (const ossl::Ptr<EVP_PKEY> parsed_key = parse_private_key(*c, out.private_key);
        parsed_key && !key_matches(*c, parsed.get(), parsed_key.get()))
        return fail(PdfError::invalid_pdf(
            "private key PEM does not match the public key of the certificate"));
    out.certificate = std::move(*cert);
    return out;
}

std::optional<std::string> subject_common_name(ByteView certificate) {
    const ossl::Libcrypto* c = crypto_or_null();
    if (!c || certificate.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
    const ossl::ClearErrorsOnExit clear_errors(*c);
    const unsigned char* p = certificate.data();
    const ossl::Ptr<X509> cert(c->d2i_X509(nullptr, &p, static_cast<long>(certificate.size())));
    if (!cert) return std::nullopt;
    X509_NAME* subject = c->X509_get_subject_name(cert.get());
    if (!subject) return std::nullopt;
    const int at = c->X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at < 0) return std::nullopt;
    X509_NAME_ENTRY* entry = c->X509_NAME_get_entry(subject, at);
    ASN1_STRING* data = entry ? c->X509_NAME_ENTRY_get_data(entry) : nullptr;
    unsigned char* utf8 = nullptr;
    const int len = data ? c->ASN1_STRING_to_UTF8(&utf8, data) : -1;
    if (len < 0) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(utf8), static_cast<size_t>(len));
    c->CRYPTO_free(utf8, __FILE__, __LINE__);
    return out;
}

} // namespace pdf_kiln::signatures
