/*
 * Produces the /Encrypt values for a new file and encrypts each string and stream body with the
 * chosen cipher. setup_write_encryption maps the cipher to a version and revision, then takes one
 * of two routes: revision 6 draws a random file key and wraps it under both passwords, while
 * revisions 2 to 4 derive the key from the user password, /O, /P and the file ID. Both routes hand
 * the key back in file_key. encrypt_with_key is independent of that state and uses whatever key it
 * is given, so deriving per-object keys for RC4 and AES-128 is up to the caller.
 */
#include "encryption/write_handler.hpp"

#include "crypto/policy.hpp"
#include "crypto/provider.hpp"
#include "encryption/algorithms.hpp"
#include "log.hpp"

namespace pdf_kiln::encryption {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::encryption::write_handler";

struct Revision {
    int32_t V, R, bits;
};

// None has no revision, and the resulting nullopt is what makes setup_write_encryption refuse it.
std::optional<Revision> revision_for(Algorithm a) {
    switch (a) {
    case Algorithm::RC4_40: return Revision{1, 2, 40};
    case Algorithm::Rc4_128: return Revision{2, 3, 128};
    case Algorithm::Aes128: return Revision{4, 4, 128};
    case Algorithm::Aes256: return Revision{5, 6, 256};
    case Algorithm::None: break;
    }
    return std::nullopt;
}

std::string_view cipher_error_text(const crypto::CryptoError& e) {
    return e.kind() == crypto::CryptoError::Kind::NotPermitted
               ? std::string_view("AES algorithm rejected by active CryptoProvider's policy")
               : e.text();
}

// AES-256 without padding under a zero IV, as /UE, /OE and /Perms are made. A failure is an
// error naming the value, never an empty or plaintext value.
Result<Bytes> wrap_r6(ByteView key, ByteView data, std::string_view what) {
    static const uint8_t zero_iv[16] = {};
    auto r = crypto::active_crypto_provider()->cipher().aes_cbc_encrypt(crypto::AesVariant::Aes256,
                                                                        key, zero_iv, data, true);
    if (!r)
        return fail(PdfError::invalid_pdf(
            fmt::format("{} encryption failed: {}", what, cipher_error_text(r.error()))));
    return std::move(*r);
}

// The user half has to be finished first, because the owner hashes take the complete U as input.
// out is written only after every step has succeeded, so a failure leaves its O, U and key members
// untouched.
Status setup_r6(const WriteSecurityParams& params, ByteView owner_password, EncryptDict& out) {
    auto file_key = random_bytes(32);
    if (!file_key) return fail(file_key.error());
    const Bytes user_pw = cut_r6_password(prepare_r6_password(params.user_password));
    auto user_salts = random_bytes(16); // validation salt, then key salt
    if (!user_salts) return fail(user_salts.error());
    const ByteView uv = ByteView(*user_salts).first(8), uk = ByteView(*user_salts).subspan(8);

    Bytes U = compute_r6_hash(user_pw, uv, {});
    // The salts are stored in the clear behind the hash, since a reader needs the same ones to
    // check the password and to rebuild the key that unwraps /UE.
    U.insert(U.end(), user_salts->begin(), user_salts->end());
    // The same password with the second salt gives a different hash, which serves as the wrapping
    // key; the stored validation hash therefore does not reveal it.
    auto UE = wrap_r6(compute_r6_hash(user_pw, uk, {}), *file_key, "UE");
    if (!UE) return fail(UE.error());

    const Bytes owner_pw = cut_r6_password(prepare_r6_password(owner_password));
    auto owner_salts = random_bytes(16);
    if (!owner_salts) return fail(owner_salts.error());
    const ByteView ov = ByteView(*owner_salts).first(8), ok = ByteView(*owner_salts).subspan(8);
    // U already carries its salts at this point. Hashing it before they were appended would give
    // an /O that readers cannot verify.
    Bytes O = compute_r6_hash(owner_pw, ov, U);
    O.insert(O.end(), owner_salts->begin(), owner_salts->end());
    auto OE = wrap_r6(compute_r6_hash(owner_pw, ok, U), *file_key, "OE");
    if (!OE) return fail(OE.error());

    auto tail = random_bytes(4);
    if (!tail) return fail(tail.error());
    const auto p = static_cast<uint32_t>(params.P);
    // Holds /P with its least significant byte first, so -4 starts the block with FC FF FF FF.
    // Four FF bytes extend it to 64 bits, then come the metadata flag, the fixed letters "adb" and
    // four random bytes.
    const uint8_t block[16] = {static_cast<uint8_t>(p),
                               static_cast<uint8_t>(p >> 8),
                               static_cast<uint8_t>(p >> 16),
                               static_cast<uint8_t>(p >> 24),
                               0xFF,
                               0xFF,
                               0xFF,
                               0xFF,
                               static_cast<uint8_t>(params.encrypt_metadata ? 'T' : 'F'),
                               'a',
                               'd',
                               'b',
                               (*tail)[0],
                               (*tail)[1],
                               (*tail)[2],
                               (*tail)[3]};
    // Encrypted under the file key itself and not a password hash, so either password leads to a
    // key that can read it.
    auto perms = wrap_r6(*file_key, block, "Perms");
    if (!perms) return fail(perms.error());

    out.O = std::move(O);
    out.U = std::move(U);
    out.OE = std::move(*OE);
    out.UE = std::move(*UE);
    out.Perms = std::move(*perms);
    out.file_key = std::move(*file_key);
    return {};
}

} // namespace

Result<EncryptDict> setup_write_encryption(const WriteSecurityParams& params, ByteView file_id) {
    const auto rev = revision_for(params.algorithm);
    if (!rev)
        return fail(PdfError::invalid_operation(
            "encryption for writing needs a cipher: RC4_40, Rc4_128, Aes128 or Aes256"));
    // Only the revisions that depend on MD5 are checked here. AES-256 skips both tests, and a
    // provider that refuses it shows up as an error from wrap_r6.
    if (params.algorithm != Algorithm::Aes256) {
        const auto provider = crypto::active_crypto_provider();
        if (!provider->accepts_standard_security())
            return fail(PdfError::invalid_pdf(fmt::format(
                "active CryptoProvider '{}' rejects PDF Standard Security R={} (R≤4 requires MD5 + "
                "RC4; FIPS 140-3 forbids both). Use Algorithm::Aes256 (R=6) or build pdf_kiln "
                "without the 'fips' feature.",
                provider->name(), rev->R)));
        const crypto::SecurityPolicy& policy = crypto::active_security_policy();
        if (!policy.permits_legacy_write())
            return fail(PdfError::invalid_pdf(fmt::format(
                "active crypto SecurityPolicy (mode={}) forbids writing PDF Standard Security R={} "
                "(R≤4 requires MD5; denied for write). Use Algorithm::Aes256 (R=6) or set a "
                "'compat' crypto policy.",
                crypto::policy_mode_text(policy.mode), rev->R)));
    }
    // Both alternatives are views into params, so no password is copied here.
    const ByteView owner = params.owner_password.empty() ? ByteView(params.user_password)
                                                         : ByteView(params.owner_password);

    EncryptDict d;
    d.Filter = Bytes{'S', 't', 'a', 'n', 'd', 'a', 'r', 'd'};
    d.Length = rev->bits;
    d.V = rev->V;
    d.R = rev->R;
    d.P = params.P;
    d.EncryptMetadata = params.encrypt_metadata;

    if (rev->R == 6) {
        if (auto ok = setup_r6(params, owner, d); !ok) return fail(ok.error());
        return d;
    }
    // Key length in bytes: 40 bits give 5 and 128 bits give 16.
    const size_t n = static_cast<size_t>(rev->bits / 8);
    // The three calls form a chain that cannot be reordered: the file key is computed from O, and
    // U from the file key.
    auto O = compute_o_value(owner, params.user_password, rev->R, n);
    if (!O) return fail(O.error());
    auto key = compute_file_key(params.user_password, *O, params.P, file_id, rev->R, n,
                                params.encrypt_metadata);
    if (!key) return fail(key.error());
    auto U = compute_u_value(*key, file_id, rev->R);
    if (!U) return fail(U.error());
    d.O = std::move(*O);
    d.U = std::move(*U);
    d.file_key = std::move(*key);
    return d;
}

Result<Bytes> encrypt_with_key(Algorithm cipher, ByteView key, ByteView plaintext) {
    switch (cipher) {
    case Algorithm::None: return Bytes(plaintext.begin(), plaintext.end());
    case Algorithm::RC4_40:
    case Algorithm::Rc4_128: {
        auto r = crypto::rc4_transform(key, plaintext);
        // Logged as well as returned, so the caller still receives the error and no data.
        if (!r) log::error(kTarget, "encrypt_with_key: RC4 unexpectedly rejected: {}", r.error());
        return r;
    }
    case Algorithm::Aes128:
    case Algorithm::Aes256: break;
    // Catches values cast to Algorithm from outside the enumerators; without it they would fall
    // through to the AES code and be treated as AES-128.
    default:
        return fail(PdfError::encode(
            fmt::format("unknown cipher number {}", static_cast<unsigned>(cipher))));
    }
    const bool aes256 = cipher == Algorithm::Aes256;
    const auto provider = crypto::active_crypto_provider();
    // This buffer is filled with the IV, passed to the cipher as such, and then becomes the head
    // of the result. With padding, 5 bytes of plaintext give 16 + 16 = 32 bytes of output, and 16
    // bytes of plaintext give 16 + 32 = 48.
    Bytes out(16);
    if (auto ok = provider->fill_random(out); !ok) {
        PdfError e = PdfError::invalid_pdf(fmt::format("AES IV generation failed: {}", ok.error()));
        log::error(kTarget, "encrypt_with_key: {} IV generation failed: {}",
                   aes256 ? "AES-256" : "AES-128", ok.error());
        return fail(std::move(e));
    }
    auto ct = provider->cipher().aes_cbc_encrypt(aes256 ? crypto::AesVariant::Aes256
                                                        : crypto::AesVariant::Aes128,
                                                 key, out, plaintext, false);
    if (!ct)
        return fail(
            PdfError::encode(fmt::format("{} encryption failed: {}", aes256 ? "AES-256" : "AES-128",
                                         cipher_error_text(ct.error()))));
    // Appending only after the check above means a failed encryption never returns a lone IV.
    out.insert(out.end(), ct->begin(), ct->end());
    return out;
}

} // namespace pdf_kiln::encryption
