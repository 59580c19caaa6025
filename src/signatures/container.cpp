/*
 * Builds a detached CMS SignedData container with one RSA signer, encoded as DER. Two entry
 * points, one hashing the covered bytes and one taking a ready digest, fill the same input record
 * and share one builder. That builder reads certificate and key through OpenSSL, signs the digest
 * of the signed attributes, has the signature timestamped if asked, and nests the elements from
 * the inside out, since each DER length needs its content finished. The order matters: attributes
 * are complete before signing, and the signature exists before the timestamp is requested.
 */
#include "signatures/container.hpp"

#include <array>

#include <fmt/format.h>

#include "crypto/digest.hpp"
#include "crypto/openssl_util.hpp"
#include "crypto/policy.hpp"

namespace pdf_kiln::signatures {

namespace ossl = crypto::ossl;

namespace {

// OBJECT IDENTIFIER contents.
constexpr uint8_t kOidSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr uint8_t kOidData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
constexpr uint8_t kOidContentType[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03};
constexpr uint8_t kOidMessageDigest[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};
constexpr uint8_t kOidRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr uint8_t kOidTimestampToken[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                          0x01, 0x09, 0x10, 0x02, 0x0E};

// The prefix holds everything of a DigestInfo that precedes the hash, so appending the hash
// completes it. Prefix, OID and hash must belong to the same algorithm.
struct DigestEntry {
    crypto::HashAlgorithm hash;
    ByteView oid;
    ByteView digest_info_prefix;
};

constexpr uint8_t kOidSha1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
constexpr uint8_t kOidSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
constexpr uint8_t kOidSha384[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
constexpr uint8_t kOidSha512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
constexpr uint8_t kPrefixSha1[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                   0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
constexpr uint8_t kPrefixSha256[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
constexpr uint8_t kPrefixSha384[] = {0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
constexpr uint8_t kPrefixSha512[] = {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

// Indexed by the numeric value of `DigestAlgorithm`, so the rows must keep the order of that
// enumeration.
const std::array<DigestEntry, 4> kDigests{{
    {crypto::HashAlgorithm::Sha1, kOidSha1, kPrefixSha1},
    {crypto::HashAlgorithm::Sha256, kOidSha256, kPrefixSha256},
    {crypto::HashAlgorithm::Sha384, kOidSha384, kPrefixSha384},
    {crypto::HashAlgorithm::Sha512, kOidSha512, kPrefixSha512},
}};

const DigestEntry* digest_entry(DigestAlgorithm alg) {
    const auto i = static_cast<size_t>(alg);
    return i < kDigests.size() ? &kDigests[i] : nullptr;
}

void append(Bytes& out, ByteView part) {
    out.insert(out.end(), part.begin(), part.end());
}

// An empty part adds nothing, which is how the builder leaves out an optional field.
Bytes concat(std::initializer_list<ByteView> parts) {
    size_t total = 0;
    for (ByteView p : parts) total += p.size();
    Bytes out;
    out.reserve(total);
    for (ByteView p : parts) append(out, p);
    return out;
}

Bytes oid(ByteView content) {
    return encode_der_element(0x06, content);
}

// The messages of one entry point; the two differ only in their wording.
struct Messages {
    // Each pattern has one `{}` for the detail except `key`, which is used as it stands.
    std::string_view cert, issuer, serial, key, rsa;
};
constexpr Messages kFromBytes{"cannot parse signer certificate: {}", "cannot DER-encode issuer: {}",
                              "cannot DER-encode serial: {}",
                              "private key is not valid PKCS#8 or PKCS#1 RSA DER",
                              "RSA signing failed: {}"};
constexpr Messages kFromDigest{"cannot parse certificate: {}", "encode issuer: {}",
                               "encode serial: {}", "invalid RSA private key",
                               "RSA sign failed: {}"};

PdfError filled(std::string_view pattern, std::string detail) {
    return PdfError::invalid_pdf(fmt::format(fmt::runtime(pattern), detail));
}

// Output of an i2d function, into a buffer of ours.
template <class F> std::optional<Bytes> i2d(F&& encode) {
    // A null output pointer makes OpenSSL report the length without writing; the second call then
    // fills a buffer of that size.
    const int len = encode(nullptr);
    if (len <= 0) return std::nullopt;
    Bytes out(static_cast<size_t>(len));
    // OpenSSL moves the pointer it is given past the bytes written, so it gets a copy.
    unsigned char* p = out.data();
    if (encode(&p) != len) return std::nullopt;
    return out;
}

// Tries the PKCS#8 wrapping first and the bare RSA form second. The size limit keeps the casts to
// `long` from narrowing where that type has 32 bits.
ossl::Ptr<EVP_PKEY> parse_rsa_key(const ossl::Libcrypto& c, ByteView der) {
    if (der.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
    const unsigned char* p = der.data();
    const ossl::Ptr<PKCS8_PRIV_KEY_INFO> info(
        c.d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
    if (info) {
        ossl::Ptr<EVP_PKEY> key(c.EVP_PKCS82PKEY(info.get()));
        if (key && c.EVP_PKEY_is_a(key.get(), "RSA")) return key;
    }
    // The first attempt may leave entries in OpenSSL's error queue, which would otherwise mix with
    // later ones. It may also have moved `p`, hence the reset below.
    c.ERR_clear_error();
    p = der.data();
    return ossl::Ptr<EVP_PKEY>(
        c.d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())));
}

// RSASSA-PKCS1-v1_5 over a complete DigestInfo: padded and exponentiated as it is.
std::expected<Bytes, std::string> rsa_sign_digest_info(const ossl::Libcrypto& c, EVP_PKEY* key,
                                                       ByteView digest_info) {
    // No digest is set on this context; with one, OpenSSL would put a DigestInfo of its own around
    // the input.
    const ossl::Ptr<EVP_PKEY_CTX> ctx(c.EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || c.EVP_PKEY_sign_init(ctx.get()) != 1 ||
        c.EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return std::unexpected(ossl::take_error_text(c, "cannot set up the RSA operation"));
    // The first call yields the largest possible size, the second the size written, so the buffer
    // is cut to `len` afterwards.
    size_t len = 0;
    if (c.EVP_PKEY_sign(ctx.get(), nullptr, &len, digest_info.data(), digest_info.size()) != 1)
        return std::unexpected(ossl::take_error_text(c, "RSA operation failed"));
    Bytes sig(len);
    if (c.EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest_info.data(), digest_info.size()) != 1)
        return std::unexpected(ossl::take_error_text(c, "RSA operation failed"));
    sig.resize(len);
    return sig;
}

// Holds references and views only, so the caller's arguments must outlive the build. A null
// `timestamp` leaves the signature without one.
struct ContainerInput {
    const SigningCredentials& credentials;
    const DigestEntry& digest;
    ByteView message_digest;
    std::optional<ByteView> extra_signed_attributes;
    const TimestampProvider* timestamp;
    const Messages& messages;
};

Result<Bytes> build_container(const ContainerInput& in) {
    const ossl::Libcrypto* c = ossl::libcrypto();
    if (!c) return fail(filled(in.messages.cert, "OpenSSL library not available"));
    const ossl::ClearErrorsOnExit clear_errors(*c);

    const Bytes& cert_der = in.credentials.certificate;
    const unsigned char* p = cert_der.data();
    const ossl::Ptr<X509> cert(c->d2i_X509(nullptr, &p, static_cast<long>(cert_der.size())));
    if (!cert || cert_der.size() > static_cast<size_t>(INT32_MAX))
        return fail(
            filled(in.messages.cert, ossl::take_error_text(*c, "not an X.509 certificate")));
    // Issuer and serial together tell a verifier which of the embedded certificates belongs to the
    // signer.
    auto issuer = i2d([&](unsigned char** out) {
        return c->i2d_X509_NAME(c->X509_get_issuer_name(cert.get()), out);
    });
    if (!issuer) return fail(filled(in.messages.issuer, ossl::take_error_text(*c, "no issuer")));
    auto serial = i2d([&](unsigned char** out) {
        return c->i2d_ASN1_INTEGER(c->X509_get0_serialNumber(cert.get()), out);
    });
    if (!serial) return fail(filled(in.messages.serial, ossl::take_error_text(*c, "no serial")));

    const ossl::Ptr<EVP_PKEY> key = parse_rsa_key(*c, in.credentials.private_key);
    if (!key) return fail(PdfError::invalid_pdf(std::string(in.messages.key)));
    const int bits = c->EVP_PKEY_get_bits(key.get());
    const uint16_t minimum = crypto::active_security_policy().min_rsa_signing_bits;
    // A key of exactly the minimum passes: with a minimum of 2048, 2047 bits are refused and 2048
    // accepted.
    if (bits < minimum)
        return fail(PdfError::unsupported(fmt::format(
            "RSA signing key modulus is {} bits; the active crypto SecurityPolicy requires at "
            "least {}",
            bits, minimum)));

    const Bytes digest_alg_id = encode_der_element(0x30, oid(in.digest.oid));
    const Bytes data_oid = oid(kOidData);
    // DER orders the members of a SET by their encoding. Content type precedes message digest
    // because its length byte is smaller: 24 against 47 with SHA-256.
    Bytes attrs = concat({
        encode_der_element(0x30,
                           concat({oid(kOidContentType), encode_der_element(0x31, data_oid)})),
        encode_der_element(
            0x30, concat({oid(kOidMessageDigest),
                          encode_der_element(0x31, encode_der_element(0x04, in.message_digest))})),
    });
    // Appended as raw bytes, so they must already be encoded attributes. This has to happen before
    // the set is hashed, or the signature would not cover them.
    if (in.extra_signed_attributes) append(attrs, *in.extra_signed_attributes);
    // CMS hashes the attributes under the SET tag but stores them under the context tag 0xA0. Both
    // encodings must come from the same `attrs`, or verification fails.
    const Bytes attrs_set = encode_der_element(0x31, attrs);
    // What gets signed is the hash of the attributes; the document's own digest is covered through
    // the message-digest attribute inside them.
    const Bytes attrs_digest = crypto::digest(in.digest.hash, {attrs_set});
    if (attrs_digest.empty()) return fail(filled(in.messages.rsa, "digest not available"));
    const Bytes digest_info = concat({in.digest.digest_info_prefix, attrs_digest});
    auto signature = rsa_sign_digest_info(*c, key.get(), digest_info);
    if (!signature) return fail(filled(in.messages.rsa, signature.error()));

    Bytes unsigned_attrs;
    if (in.timestamp) {
        // The provider receives the raw signature value, not a hash of it. If it fails, the whole
        // build fails rather than returning an unstamped container.
        auto token = (*in.timestamp)(*signature);
        if (!token) return fail(token.error());
        auto attr = wrap_timestamp_token(*token);
        if (!attr) return fail(attr.error());
        // The context tag stands in place of the SET tag, so the single attribute goes directly
        // inside it.
        unsigned_attrs = encode_der_element(0xA1, *attr);
    }

    static constexpr uint8_t kVersion1[] = {0x02, 0x01, 0x01};
    static constexpr uint8_t kNull[] = {0x05, 0x00};
    // The field order is fixed by CMS. Without a timestamp the last part is empty, so the field is
    // absent rather than present with no members.
    const Bytes signer_info = encode_der_element(
        0x30, concat({kVersion1, encode_der_element(0x30, concat({*issuer, *serial})),
                      digest_alg_id, encode_der_element(0xA0, attrs),
                      encode_der_element(0x30, concat({oid(kOidRsaEncryption), kNull})),
                      encode_der_element(0x04, *signature), unsigned_attrs}));
    // The signer's certificate first, then the ones that lead to its issuer, so that a verifier
    // can build the path from what the signature carries.
    Bytes certs = cert_der;
    // The chain is not parsed here; each entry must be one complete DER certificate, as the bytes
    // are simply joined.
    for (const Bytes& extra : in.credentials.chain) append(certs, extra);
    // The content field names its type but carries no data, which makes the signature detached: a
    // verifier must obtain the covered bytes elsewhere.
    const Bytes signed_data = encode_der_element(
        0x30, concat({kVersion1, encode_der_element(0x31, digest_alg_id),
                      encode_der_element(0x30, data_oid), encode_der_element(0xA0, certs),
                      encode_der_element(0x31, signer_info)}));
    return encode_der_element(0x30,
                              concat({oid(kOidSignedData), encode_der_element(0xA0, signed_data)}));
}

} // namespace

Bytes encode_der_element(uint8_t tag, ByteView content) {
    Bytes out;
    // Ten is the largest header: the tag, the count byte and eight length bytes.
    out.reserve(content.size() + 10);
    out.push_back(tag);
    const uint64_t len = content.size();
    // Below 128 the length is a single byte. Above, a count byte comes first and the length
    // follows, highest byte first: 300 becomes 82 01 2C.
    if (len < 128) {
        out.push_back(static_cast<uint8_t>(len));
    } else {
        uint8_t count = 0;
        for (uint64_t v = len; v != 0; v >>= 8) ++count;
        out.push_back(static_cast<uint8_t>(0x80 | count));
        for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(len >> (8 * i)));
    }
    append(out, content);
    return out;
}

// Accepts exactly one DER SEQUENCE and wraps it as an attribute. Only the outer header is
// examined, not the token's contents.
Result<Bytes> wrap_timestamp_token(ByteView token) {
    if (token.empty() || token[0] != 0x30)
        return fail(PdfError::invalid_pdf("signature-time-stamp: token is not a DER SEQUENCE"));
    const auto header = [] {
        return fail(PdfError::invalid_pdf("signature-time-stamp: malformed DER token header"));
    };
    if (token.size() < 2) return header();
    // Total size the header announces, header included: for 30 82 01 2C, `n` is 2 and `value` 300,
    // giving 304.
    uint64_t element = 0;
    if (token[1] < 0x80) {
        element = uint64_t{token[1]} + 2;
    } else {
        const size_t n = token[1] & 0x7F;
        // A count of 0 is the indefinite form, which DER forbids, and more than 8 bytes would not
        // fit `value`. The size test keeps the loop inside the token.
        if (n == 0 || n > 8 || token.size() < n + 2) return header();
        uint64_t value = 0;
        for (size_t i = 0; i < n; ++i) value = (value << 8) | token[2 + i];
        if (__builtin_add_overflow(value, n + 2, &element)) return header();
    }
    if (element != token.size())
        return fail(PdfError::invalid_pdf(
            "signature-time-stamp: token is not a single self-delimiting DER element (truncated "
            "or has trailing bytes)"));
    return encode_der_element(0x30,
                              concat({oid(kOidTimestampToken), encode_der_element(0x31, token)}));
}

Result<Bytes> build_signed_data(const SigningConfig& config, ByteView covered,
                                std::optional<ByteView> extra_signed_attributes,
                                const TimestampProvider* timestamp) {
    const DigestEntry* entry = digest_entry(config.digest);
    if (!entry) return fail(PdfError::invalid_pdf("no DigestInfo prefix for digest OID"));
    // An empty result means that hashing failed, since even empty input has a digest of full
    // length.
    const Bytes digest = crypto::digest(entry->hash, {covered});
    if (digest.empty())
        return fail(PdfError::invalid_pdf(
            "cannot parse signer certificate: OpenSSL library not available"));
    return build_container(
        {config.credentials, *entry, digest, extra_signed_attributes, timestamp, kFromBytes});
}

// The caller must pass a SHA-256 digest of the covered bytes, because the container names that
// algorithm. This path adds no extra attributes and no timestamp.
Result<Bytes> build_signed_data_from_digest(const SigningCredentials& credentials,
                                            ByteView digest) {
    return build_container({credentials, *digest_entry(DigestAlgorithm::Sha256), digest,
                            std::nullopt, nullptr, kFromDigest});
}

} // namespace pdf_kiln::signatures
