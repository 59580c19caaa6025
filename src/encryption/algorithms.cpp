/*
 * Checks passwords of the PDF standard security handler, derives the file key from them and
 * computes the /O and /U values for writing. The user check runs before the owner check; revisions
 * up to 4 work with MD5 and RC4, later ones with salted hashes and an AES-256 unwrap of /UE or
 * /OE. In the older revisions an owner password merely recovers the user password, so that path
 * ends in the user check again. When writing, /O comes first, because the file key hashes it, and
 * /U last, because it needs that key. The handler's key changes only on a match.
 */
#include "encryption/algorithms.hpp"

#include <algorithm>
#include <cstring>

#include "crypto/digest.hpp"
#include "crypto/provider.hpp"
#include "log.hpp"
#include "util/libicuuc.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::encryption {

// Besides filling up short passwords, this is the text encrypted for /U in revision 2 and hashed
// for /U in revisions 3 and 4.
const uint8_t kPasswordPadding[32] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

namespace {

constexpr std::string_view kTarget = "pdf_kiln::encryption::handler";

using crypto::HashAlgorithm;

// The first 32 bytes of the password, filled up from the padding string.
Bytes pad_password(ByteView password) {
    // A 5-byte password gets 27 padding bytes, a 40-byte one is cut to 32 and gets none, and an
    // empty one becomes the whole padding string.
    const size_t take = std::min<size_t>(password.size(), 32);
    Bytes out(password.begin(), password.begin() + static_cast<std::ptrdiff_t>(take));
    out.insert(out.end(), kPasswordPadding, kPasswordPadding + (32 - take));
    return out;
}

// The user check turns this error into "no match", while the owner check passes it on. With MD5
// refused in revisions up to 4, try_password thus returns false for an empty password and an error
// for any other.
PdfError md5_refused(const crypto::CryptoError& e) {
    return PdfError::invalid_pdf(fmt::format(
        "MD5 key derivation is not permitted by the active crypto policy/provider (ISO 32000-1 "
        "§7.6.3 Standard Security Handler, R≤4): {}",
        e.message()));
}

// MD5 through the active provider, so that a provider or policy can refuse it.
Result<Bytes> md5(std::initializer_list<ByteView> parts) {
    auto h = crypto::active_crypto_provider()->hasher(HashAlgorithm::Md5);
    if (!h) return fail(md5_refused(h.error()));
    for (ByteView p : parts) (*h)->update(p);
    return (*h)->finalize();
}

// The shifts work on the unsigned value, so the bytes come out lowest first on every host: -4
// gives FC FF FF FF.
std::array<uint8_t, 4> le32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
            static_cast<uint8_t>(u >> 24)};
}

// With i = 0 the key comes back unchanged, so loops that include 0 also cover the pass with the
// plain key.
Bytes xor_key(ByteView key, uint8_t i) {
    Bytes out(key.begin(), key.end());
    for (uint8_t& b : out) b ^= i;
    return out;
}

Bytes take(ByteView b, size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.size())));
}

// The RC4 key of Algorithm 3 (and 7): MD5 of the padded password, re-hashed 50 times whole
// from revision 3 on, cut to the key length.
Result<Bytes> owner_rc4_key(ByteView password, int32_t R, size_t n) {
    auto d = md5({pad_password(password)});
    if (!d) return d;
    if (R >= 3)
        for (int i = 0; i < 50; ++i) {
            // Each round hashes the whole 16-byte digest, even for a 5-byte key; compute_file_key
            // differs here and hashes only the cut part.
            d = md5({*d});
            if (!d) return d;
        }
    return take(*d, std::min<size_t>(n, 16));
}

// The revision 5 or 6 hash of a prepared password.
Bytes r56_hash(int32_t R, ByteView password, ByteView salt, ByteView extra) {
    // Callers come here only for revisions above 4: 5 is a single SHA-256, all others take the
    // long hash.
    if (R == 5) {
        Bytes h = crypto::digest(HashAlgorithm::Sha256, {password, salt, extra});
        return h;
    }
    return compute_r6_hash(password, salt, extra);
}

// The caller must have checked that `wrapped` holds 32 bytes, since first(32) requires them. A
// failed decryption is reported like a wrong password.
std::optional<Bytes> unwrap_file_key(ByteView intermediate, ByteView wrapped) {
    static const uint8_t zero_iv[16] = {};
    auto key = crypto::active_crypto_provider()->cipher().aes_cbc_decrypt(
        crypto::AesVariant::Aes256, intermediate.first(std::min<size_t>(32, intermediate.size())),
        zero_iv, wrapped.first(32), true);
    if (!key) return std::nullopt;
    return std::move(*key);
}

// Owner password of revisions 5 and 6 (ISO 32000-2 Algorithm 2.A, owner branch).
std::optional<Bytes> check_owner_r56(ByteView password, const EncryptDict& d) {
    // The first 48 bytes are a 32-byte hash, an 8-byte salt for checking the password and an
    // 8-byte salt for unwrapping the key. The owner hash also takes in the 48 bytes of /U, so /O
    // is valid only together with that /U.
    if (d.O.size() < 48 || d.U.size() < 48) return std::nullopt;
    const Bytes pw = cut_r6_password(prepare_r6_password(password));
    const ByteView O(d.O), U48 = ByteView(d.U).first(48);
    const Bytes hash = r56_hash(d.R, pw, O.subspan(32, 8), U48);
    if (hash.size() < 32 || !std::equal(hash.begin(), hash.begin() + 32, O.begin()))
        return std::nullopt;
    if (!d.OE || d.OE->size() < 32) return std::nullopt;
    // The second salt (bytes 40 to 47) gives a hash different from the one stored in /O, so the
    // stored bytes don't reveal the unwrapping key.
    return unwrap_file_key(r56_hash(d.R, pw, O.subspan(40, 8), U48), *d.OE);
}

// Owner password of revisions 2-4 (Algorithm 7): decrypt /O to the purported user password.
Result<std::optional<Bytes>> check_owner_r234(ByteView password, const EncryptDict& d,
                                              ByteView file_id, size_t n) {
    auto key = owner_rc4_key(password, d.R, n);
    if (!key) return fail(key.error());
    Bytes user;
    if (d.R == 2) {
        auto r = crypto::rc4_transform(*key, d.O);
        if (!r) return fail(r.error());
        user = std::move(*r);
    } else {
        // RC4 XORs the data with a key stream, so applying the same twenty keys (XORed with 19
        // down to 0) again undoes what compute_o_value did.
        user = d.O;
        for (int i = 19; i >= 0; --i) {
            auto r = crypto::rc4_transform(xor_key(*key, static_cast<uint8_t>(i)), user);
            if (!r) return fail(r.error());
            user = std::move(*r);
        }
    }
    // The decrypted value is the user password already padded to 32 bytes. Padding leaves 32 bytes
    // as they are, so it yields the same file key as the short password.
    return check_user_password(user, d.U, d.O, d.P, file_id, d.R, n, d.EncryptMetadata,
                               std::nullopt);
}

} // namespace

size_t key_length(const EncryptDict& d) {
    // /Length counts bits and wins over /V: 128 gives 16 bytes, 40 gives 5.
    if (d.Length) return static_cast<size_t>(static_cast<int64_t>(*d.Length / 8));
    if (d.V == 1) return 5;
    if (d.V == 5) return 32;
    return 16;
}

Result<bool> authenticate_password(SecurityHandler& handler, ByteView password) {
    Result<bool> ok = try_password(handler, password);
    if (ok && !*ok) log::warn(kTarget, "Password authentication failed");
    return ok;
}

Result<bool> try_password(SecurityHandler& handler, ByteView password) {
    const EncryptDict& d = handler.dict;
    const size_t n = key_length(d);
    std::optional<ByteView> ue;
    if (d.UE) ue = ByteView(*d.UE);
    if (auto key = check_user_password(password, d.U, d.O, d.P, handler.file_id, d.R, n,
                                       d.EncryptMetadata, ue)) {
        handler.key = std::move(*key);
        log::info(kTarget, "Successfully authenticated with user password");
        return true;
    }
    std::optional<Bytes> owner_key;
    // Up to revision 4 an empty password is not tried as owner: compute_o_value keys /O with the
    // user password when the owner password is empty, and the user check above has already tried
    // the empty one.
    if (d.R > 4) {
        owner_key = check_owner_r56(password, d);
    } else if (!password.empty()) {
        auto r = check_owner_r234(password, d, handler.file_id, n);
        if (!r) return fail(r.error());
        owner_key = std::move(*r);
    }
    if (owner_key) {
        handler.key = std::move(*owner_key);
        log::info(kTarget, "Successfully authenticated with owner password");
        return true;
    }
    return false;
}

std::optional<Bytes> check_user_password(ByteView password, ByteView U, ByteView O, int32_t P,
                                         ByteView file_id, int32_t R, size_t n,
                                         bool encrypt_metadata, std::optional<ByteView> UE) {
    if (R > 4) {
        if (U.size() < 48) return std::nullopt;
        const Bytes pw = cut_r6_password(prepare_r6_password(password));
        const Bytes hash = r56_hash(R, pw, U.subspan(32, 8), {});
        if (hash.size() < 32 || !std::equal(hash.begin(), hash.begin() + 32, U.begin()))
            return std::nullopt;
        if (!UE || UE->size() < 32) return std::nullopt;
        return unwrap_file_key(r56_hash(R, pw, U.subspan(40, 8), {}), *UE);
    }
    auto key = compute_file_key(password, O, P, file_id, R, n, encrypt_metadata);
    if (!key) return std::nullopt;
    auto candidate = R < 3 ? crypto::rc4_transform(*key, ByteView(kPasswordPadding))
                           : compute_u_r3_r4(*key, file_id);
    // Only 16 bytes are compared, because in revisions 3 and 4 the rest of /U is filler that
    // compute_u_r3_r4 writes as zeros.
    if (!candidate || U.size() < 16 || candidate->size() < 16) return std::nullopt;
    if (!std::equal(U.begin(), U.begin() + 16, candidate->begin())) return std::nullopt;
    return std::move(*key);
}

Result<Bytes> compute_file_key(ByteView password, ByteView O, int32_t P, ByteView file_id,
                               int32_t R, size_t n, bool encrypt_metadata) {
    static const uint8_t no_metadata[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const auto p = le32(P);
    // The order of the parts determines the key. The four FF bytes join only in revision 4 with
    // unencrypted metadata; otherwise an empty view adds nothing.
    auto d = md5({pad_password(password), O, p, file_id,
                  R == 4 && !encrypt_metadata ? ByteView(no_metadata) : ByteView()});
    if (!d) return d;
    const size_t cut = std::min<size_t>(n, 16);
    if (R >= 3)
        for (int i = 0; i < 50; ++i) {
            // Only the first `cut` bytes go into the next round: with n = 5, each of the 50 rounds
            // hashes 5 bytes.
            d = md5({ByteView(*d).first(std::min(cut, d->size()))});
            if (!d) return d;
        }
    return take(*d, cut);
}

Result<Bytes> compute_u_r3_r4(ByteView key, ByteView file_id) {
    auto d = md5({ByteView(kPasswordPadding), file_id});
    if (!d) return d;
    Bytes out = std::move(*d);
    for (int i = 0; i < 20; ++i) {
        auto r = crypto::rc4_transform(xor_key(key, static_cast<uint8_t>(i)), out);
        if (!r) return r;
        out = std::move(*r);
    }
    // Fills the 16 encrypted bytes up to the 32 bytes of a /U entry.
    out.resize(out.size() + 16, 0);
    return out;
}

Bytes prepare_r6_password(ByteView password) {
    Bytes unchanged(password.begin(), password.end());
    // Only the first 127 prepared bytes are ever used; beyond 64 KiB a password is not a
    // password, and the bound keeps the ICU buffer sizes far from overflow.
    if (password.empty() || password.size() > 65536 || !util::is_valid_utf8(password))
        return unchanged;
    // Opened once, on the first call that gets here, and kept. A failed open is remembered as
    // null, and later passwords are then used unprepared.
    static UStringPrepProfile* const profile = [] {
        UErrorCode status = U_ZERO_ERROR;
        UStringPrepProfile* p = util::icu().usprep_openByType(USPREP_RFC4013_SASLPREP, &status);
        return U_SUCCESS(status) ? p : nullptr;
    }();
    if (!profile) return unchanged;
    const util::Libicuuc& icu = util::icu();

    UErrorCode status = U_ZERO_ERROR;
    // UTF-16 never needs more units than UTF-8 has bytes: a 3-byte character takes one unit, a
    // 4-byte one two.
    std::u16string utf16(password.size(), u'\0');
    int32_t len16 = 0;
    icu.u_strFromUTF8(reinterpret_cast<UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()),
                      &len16, reinterpret_cast<const char*>(password.data()),
                      static_cast<int32_t>(password.size()), &status);
    if (U_FAILURE(status)) return unchanged;
    utf16.resize(static_cast<size_t>(len16));

    std::u16string prepared(utf16.size() * 4 + 16, u'\0');
    int32_t len =
        icu.usprep_prepare(profile, reinterpret_cast<const UChar*>(utf16.data()), len16,
                           reinterpret_cast<UChar*>(prepared.data()),
                           static_cast<int32_t>(prepared.size()), USPREP_DEFAULT, nullptr, &status);
    // On overflow ICU returns the length it needs, so the second call fits exactly. The status
    // must be reset first, since ICU functions do nothing when handed a failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        prepared.assign(static_cast<size_t>(len), u'\0');
        len = icu.usprep_prepare(profile, reinterpret_cast<const UChar*>(utf16.data()), len16,
                                 reinterpret_cast<UChar*>(prepared.data()), len, USPREP_DEFAULT,
                                 nullptr, &status);
    }
    if (U_FAILURE(status)) return unchanged;

    // One UTF-16 unit becomes at most three UTF-8 bytes; a surrogate pair needs four for its two
    // units.
    std::string utf8(static_cast<size_t>(len) * 3 + 4, '\0');
    int32_t len8 = 0;
    icu.u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &len8,
                    reinterpret_cast<const UChar*>(prepared.data()), len, &status);
    if (U_FAILURE(status)) return unchanged;
    return Bytes(utf8.begin(), utf8.begin() + len8);
}

Bytes cut_r6_password(Bytes prepared) {
    if (prepared.size() <= 127) return prepared;
    // Index 127 is the first byte dropped. After 126 ASCII bytes and a 3-byte character it is a
    // continuation byte, so the cut moves back to 126 and the whole character goes.
    size_t cut = 127;
    while (cut > 0 && (prepared[cut] & 0xC0) == 0x80) --cut;
    prepared.resize(cut);
    return prepared;
}

Bytes compute_r6_hash(ByteView password, ByteView salt, ByteView extra) {
    Bytes k = crypto::digest(HashAlgorithm::Sha256, {password, salt, extra});
    if (k.size() < 32) return k; // no digest facility: the caller's length check refuses it
    const crypto::SymmetricCipher& cipher = crypto::active_crypto_provider()->cipher();
    Bytes k1;
    for (unsigned round = 1;; ++round) {
        // Recomputed each round, because `k` is 32, 48 or 64 bytes long depending on the last
        // hash. An 8-byte password, 32-byte `k` and 48-byte extra make 88 bytes, repeated 64 times
        // 5632; the factor 64 always yields whole AES blocks.
        const size_t unit = password.size() + k.size() + extra.size();
        k1.resize(unit * 64);
        for (size_t i = 0; i < 64; ++i) {
            uint8_t* at = k1.data() + i * unit;
            if (!password.empty()) std::memcpy(at, password.data(), password.size());
            std::memcpy(at + password.size(), k.data(), k.size());
            if (!extra.empty())
                std::memcpy(at + password.size() + k.size(), extra.data(), extra.size());
        }
        auto e = cipher.aes_cbc_encrypt(crypto::AesVariant::Aes128, ByteView(k).first(16),
                                        ByteView(k).subspan(16, 16), k1, true);
        if (!e) return k;
        unsigned sum = 0;
        // The next hash depends on the first 16 bytes as a big-endian number modulo 3. As 256
        // leaves remainder 1, the byte sum gives the same result: 01 02 is 258, and both 258 and 1
        // + 2 leave 0.
        for (size_t i = 0; i < 16; ++i) sum += (*e)[i];
        static constexpr HashAlgorithm next[3] = {HashAlgorithm::Sha256, HashAlgorithm::Sha384,
                                                  HashAlgorithm::Sha512};
        k = crypto::digest(next[sum % 3], {*e});
        if (k.size() < 32) return k;
        // At least 64 rounds run; round 64 ends the loop if the last byte is at most 32, round 65
        // if at most 33. By round 287 the limit is 255, so the loop always ends. Testing `round >=
        // 64` first keeps the unsigned subtraction from wrapping.
        if (round >= 64 && e->back() <= round - 32) break;
    }
    k.resize(32);
    return k;
}

Result<Bytes> compute_o_value(ByteView owner_password, ByteView user_password, int32_t R,
                              size_t n) {
    // Without an owner password the user password keys /O, so it then opens the file in both
    // roles.
    auto key = owner_rc4_key(owner_password.empty() ? user_password : owner_password, R, n);
    if (!key) return key;
    auto out = crypto::rc4_transform(*key, pad_password(user_password));
    if (!out) return out;
    // Revision 2 stops after the one pass above; later revisions add 19 with changed keys, twenty
    // in all.
    if (R >= 3)
        for (int i = 1; i <= 19; ++i) {
            out = crypto::rc4_transform(xor_key(*key, static_cast<uint8_t>(i)), *out);
            if (!out) return out;
        }
    return out;
}

// `key` is the file key from compute_file_key, not a password. Revision 2 encrypts the padding
// string alone, so its /U does not use the file id directly.
Result<Bytes> compute_u_value(ByteView key, ByteView file_id, int32_t R) {
    if (R < 3) return crypto::rc4_transform(key, ByteView(kPasswordPadding));
    return compute_u_r3_r4(key, file_id);
}

Result<Bytes> random_bytes(size_t count) {
    const auto provider = crypto::active_crypto_provider();
    Bytes out(count);
    // A failed generator must end in an error, or the caller would get the zero bytes `out` was
    // created with.
    if (auto ok = provider->fill_random(out); !ok)
        return fail(PdfError::invalid_pdf(fmt::format("OS RNG failure from CryptoProvider '{}': {}",
                                                      provider->name(), ok.error())));
    return out;
}

} // namespace pdf_kiln::encryption
