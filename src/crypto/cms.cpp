/*
 * Decodes a CMS container and requires each of its signers to check out against a digest that the
 * caller computes on request. The entry function handles parsing and ownership, then passes the
 * signers one by one to verify_signer, where the first failure ends the run. That function settles
 * the hash, the certificate and the content digest before it chooses between two ways of checking
 * the signature, depending on whether signed attributes are present. OpenSSL is reached through a
 * table of loaded functions, so its absence is an ordinary error.
 */
#include "crypto/cms.hpp"

#include <algorithm>

#include "crypto/openssl_util.hpp"

namespace pdf_kiln::crypto {

namespace {

std::optional<HashAlgorithm> hash_of_nid(int nid) {
    switch (nid) {
    case NID_sha1: return HashAlgorithm::Sha1;
    case NID_sha256: return HashAlgorithm::Sha256;
    case NID_sha384: return HashAlgorithm::Sha384;
    case NID_sha512: return HashAlgorithm::Sha512;
    // Any other digest, MD5 included, is refused as unsupported.
    default: return std::nullopt;
    }
}

CryptoError failed(std::string_view why) {
    return CryptoError::verification_failed(why);
}

bool same_bytes(const ossl::Libcrypto& c, const ASN1_STRING* s, ByteView bytes) {
    const int len = c.ASN1_STRING_length(s);
    // Lengths are compared first, since std::equal takes its length from `bytes` alone and could
    // otherwise read past the end of the string.
    if (len < 0 || static_cast<size_t>(len) != bytes.size()) return false;
    return std::equal(bytes.begin(), bytes.end(), c.ASN1_STRING_get0_data(s));
}

CryptoResult<void> verify_signer(const ossl::Libcrypto& c, CMS_SignerInfo* si,
                                 STACK_OF(X509) * certs, const ContentDigest& content_digest) {
    X509_ALGOR* digest_alg = nullptr;
    // The get0 calls lend pointers into the signer's own structure, so nothing obtained here is
    // freed.
    c.CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest_alg, nullptr);
    const ASN1_OBJECT* oid = nullptr;
    if (digest_alg) c.X509_ALGOR_get0(&oid, nullptr, nullptr, digest_alg);
    const auto hash = oid ? hash_of_nid(c.OBJ_obj2nid(oid)) : std::nullopt;
    if (!hash) return std::unexpected(failed("unsupported digest algorithm"));

    // The signer's certificate among those the container carries.
    X509* cert = nullptr;
    auto* stack = reinterpret_cast<OPENSSL_STACK*>(certs);
    const int n = certs ? c.OPENSSL_sk_num(stack) : 0;
    for (int i = 0; i < n && !cert; ++i) {
        auto* candidate = static_cast<X509*>(c.OPENSSL_sk_value(stack, i));
        // The comparison returns 0 when the certificate matches the signer's identifier; the loop
        // stops at the first match.
        if (c.CMS_SignerInfo_cert_cmp(si, candidate) == 0) cert = candidate;
    }
    if (!cert) return std::unexpected(failed("signer certificate not in the container"));

    const Bytes digest = content_digest(*hash);
    if (digest.empty()) return std::unexpected(failed("content digest not available"));

    // The count is negative when there are no signed attributes at all. In the lookup below, -3
    // makes it fail unless the attribute occurs exactly once with a single value.
    if (c.CMS_signed_get_attr_count(si) >= 0) {
        // Signed attributes: the message digest must match, and the signature covers them.
        const auto* md = static_cast<const ASN1_STRING*>(c.CMS_signed_get0_data_by_OBJ(
            si, c.OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
        // The signature covers the attributes and not the content, so this comparison is what ties
        // the content to it.
        if (!md || !same_bytes(c, md, digest))
            return std::unexpected(failed("message digest does not match the content"));
        // The verify call takes its public key from the certificate set here, so this must come
        // first.
        c.CMS_SignerInfo_set1_signer_cert(si, cert);
        if (c.CMS_SignerInfo_verify(si) != 1)
            return std::unexpected(failed("signature does not verify"));
        return {};
    }
    // No signed attributes: the signature is made over the content digest itself.
    const ASN1_STRING* sig = c.CMS_SignerInfo_get0_signature(si);
    EVP_PKEY* key = c.X509_get0_pubkey(cert);
    const ossl::Ptr<EVP_PKEY_CTX> ctx(key ? c.EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr)
                                          : nullptr);
    // Naming the digest algorithm tells OpenSSL that the input is already a digest and which hash
    // made it, as RSA signatures encode the hash's identity.
    if (!sig || !ctx || c.EVP_PKEY_verify_init(ctx.get()) != 1 ||
        c.EVP_PKEY_CTX_set_signature_md(ctx.get(), ossl::md(*hash)) != 1 ||
        c.EVP_PKEY_verify(ctx.get(), c.ASN1_STRING_get0_data(sig),
                          static_cast<size_t>(c.ASN1_STRING_length(sig)), digest.data(),
                          digest.size()) != 1)
        return std::unexpected(failed("signature does not verify"));
    return {};
}

} // namespace

CryptoResult<void> verify_detached_cms(ByteView container, const ContentDigest& content_digest) {
    const ossl::Libcrypto* c = ossl::libcrypto();
    if (!c) return std::unexpected(ossl::kUnavailable);
    const ossl::ClearErrorsOnExit clear_errors(*c);
    if (container.empty() || container.size() > static_cast<size_t>(INT32_MAX))
        return std::unexpected(CryptoError::invalid_input("empty or oversized container"));
    // The decoder advances the pointer it is given, hence the copy. It stops at the end of the
    // structure, so bytes that follow are ignored.
    const unsigned char* p = container.data();
    const ossl::Ptr<CMS_ContentInfo> cms(
        c->d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(container.size())));
    if (!cms) return std::unexpected(CryptoError::invalid_input("not a CMS container"));
    auto* signers = reinterpret_cast<OPENSSL_STACK*>(c->CMS_get0_SignerInfos(cms.get()));
    const int count = signers ? c->OPENSSL_sk_num(signers) : 0;
    if (count <= 0) return std::unexpected(failed("no signer"));
    // Unlike the signers, which belong to `cms`, this stack is owned here and freed on return. It
    // may be null, which verify_signer treats as holding no certificates.
    const ossl::Ptr<STACK_OF(X509)> certs(c->CMS_get1_certs(cms.get()));
    for (int i = 0; i < count; ++i) {
        auto* si = static_cast<CMS_SignerInfo*>(c->OPENSSL_sk_value(signers, i));
        if (auto ok = verify_signer(*c, si, certs.get(), content_digest); !ok) return ok;
    }
    return {};
}

} // namespace pdf_kiln::crypto
