/*
 * Decrypts the strings and streams of an encrypted document and decides which of them are
 * encrypted at all. new_security_handler parses the dictionary, picks the cipher and applies the
 * provider and policy checks, but leaves the key unset, so decrypt fails until a caller stores
 * one. For RC4 and AES-128 each call to decrypt first derives a key from the object and generation
 * numbers, while AES-256 uses the file key directly. For streams, the caller is expected to ask
 * stream_is_encrypted, decrypt the body, and drop the /Crypt entry with without_crypt_filter
 * before the other filters run.
 */
#include "encryption/handler.hpp"

#include "crypto/cipher.hpp"
#include "crypto/policy.hpp"
#include "crypto/provider.hpp"
#include "encryption/algorithms.hpp"
#include "log.hpp"

namespace pdf_kiln::encryption {

namespace {

constexpr std::string_view kHandlerTarget = "pdf_kiln::encryption::handler";
constexpr std::string_view kDocumentTarget = "pdf_kiln::document";
constexpr std::string_view kAesRefused = "AES algorithm rejected by active CryptoProvider's policy";

// The data starts with its 16-byte IV and the ciphertext follows. A key longer than 32 bytes is
// cut to its first 32.
Result<Bytes> decrypt_aes256(ByteView key, ByteView data) {
    if (key.size() < 32)
        return fail(PdfError::invalid_pdf(
            fmt::format("AES-256 file key too short: {} bytes (need 32)", key.size())));
    if (data.size() < 16) return fail(PdfError::invalid_pdf("AES encrypted data too short"));
    // An IV with nothing after it counts as an empty value, not as an error.
    if (data.size() == 16) return Bytes{};
    auto r = crypto::active_crypto_provider()->cipher().aes_cbc_decrypt(
        crypto::AesVariant::Aes256, key.first(32), data.first(16), data.subspan(16), false);
    if (r) return std::move(*r);
    const std::string_view why = r.error().kind() == crypto::CryptoError::Kind::NotPermitted
                                     ? kAesRefused
                                     : r.error().text();
    return fail(PdfError::invalid_pdf(fmt::format("AES-256 decryption failed: {}", why)));
}

Result<Bytes> decrypt_aes128(ByteView object_key, ByteView data) {
    // object_key gives min(file key length + 5, 16) bytes, so a file key needs at least 11 bytes
    // to pass here; a 5-byte one yields 10 and is refused.
    if (object_key.size() < 16)
        return fail(PdfError::invalid_pdf(
            fmt::format("AES-128 object key too short: {} bytes (need 16)", object_key.size())));
    if (data.size() < 16) return fail(PdfError::invalid_pdf("AES encrypted data too short"));
    auto r = crypto::aes128_cbc_decrypt(object_key.first(16), data.first(16), data.subspan(16));
    if (r) return std::move(*r);
    return fail(PdfError::invalid_pdf(fmt::format("AES-128 decryption failed: {}", r.error())));
}

// Whether the stream's own /Filter names a /Crypt filter, and if so whether it is the Identity
// filter (its /Name, which defaults to Identity).
std::optional<bool> own_crypt_filter_is_identity(const Dictionary& d) {
    const Object* filter = d.get("Filter");
    if (!filter) return std::nullopt;
    const Object* parms = d.get("DecodeParms");
    auto identity_in = [](const Object* p) {
        const Dictionary* pd = p ? p->as_dict() : nullptr;
        const std::string* name = pd ? pd->get_name("Name") : nullptr;
        // Missing parameters, parameters that are not a dictionary and a dictionary without /Name
        // all count as Identity.
        return !name || *name == "Identity";
    };
    if (filter->is_name("Crypt")) return identity_in(parms);
    if (const Array* names = filter->as_array()) {
        for (size_t i = 0; i < names->size(); ++i) {
            if (!(*names)[i].is_name("Crypt")) continue;
            const Array* parm_list = parms ? parms->as_array() : nullptr;
            // Filters and parameters pair up by index, and the first /Crypt decides. For [/Crypt
            // /FlateDecode] with [<< /Name /StdCF >> null] the result is false, so the stream is
            // encrypted; a parameter list too short to reach index i gives Identity.
            return identity_in(parm_list && i < parm_list->size() ? &(*parm_list)[i] : nullptr);
        }
    }
    return std::nullopt;
}

} // namespace

Result<Bytes> object_key(ByteView file_key, uint32_t num, uint16_t gen, bool aes) {
    const auto provider = crypto::active_crypto_provider();
    auto h = provider->hasher(crypto::HashAlgorithm::Md5);
    if (!h)
        return fail(PdfError::invalid_pdf(fmt::format(
            "MD5 key derivation is not permitted by the active crypto policy/provider (ISO 32000-1 "
            "§7.6.3 Standard Security Handler, R≤4): {}",
            h.error().message())));
    // Three low bytes of the object number, then two of the generation, least significant first:
    // object 300, generation 0 gives 2C 01 00 00 00. The last four bytes are hashed for AES only,
    // by passing 9 instead of 5 as the length.
    const uint8_t tail[9] = {static_cast<uint8_t>(num),
                             static_cast<uint8_t>(num >> 8),
                             static_cast<uint8_t>(num >> 16),
                             static_cast<uint8_t>(gen),
                             static_cast<uint8_t>(gen >> 8),
                             's',
                             'A',
                             'l',
                             'T'};
    (*h)->update(file_key);
    (*h)->update(ByteView(tail, aes ? 9 : 5));
    Bytes digest = (*h)->finalize();
    // A 5-byte file key gives a 10-byte object key, and a 16-byte one is capped at 16, the length
    // of the digest.
    digest.resize(std::min<size_t>(file_key.size() + 5, std::min<size_t>(16, digest.size())));
    return digest;
}

Result<Bytes> SecurityHandler::decrypt(ByteView data, uint32_t num, uint16_t gen) const {
    // Tested before the cipher, so even Algorithm::None needs a key to be set.
    if (!key) return fail(PdfError::invalid_pdf("Not authenticated"));
    switch (algorithm) {
    case Algorithm::None: return Bytes(data.begin(), data.end());
    // The object and generation numbers play no part for AES-256.
    case Algorithm::Aes256: return decrypt_aes256(*key, data);
    case Algorithm::RC4_40:
    case Algorithm::Rc4_128:
    case Algorithm::Aes128: break;
    }
    auto okey = object_key(*key, num, gen, algorithm == Algorithm::Aes128);
    if (!okey) return fail(okey.error());
    if (algorithm == Algorithm::Aes128) return decrypt_aes128(*okey, data);
    return crypto::rc4_transform(*okey, data);
}

// The order of the tests is the precedence: the stream's type first, then its own /Crypt filter,
// and the document-wide /StmF only when neither has settled the matter.
bool SecurityHandler::stream_is_encrypted(const Dictionary& stream_dict) const {
    const std::string* type = stream_dict.get_name("Type");
    if (type && *type == "XRef") return false;
    // /EncryptMetadata exists from revision 4 on; earlier revisions always encrypt metadata.
    if (type && *type == "Metadata" && !dict.EncryptMetadata && dict.R >= 4) return false;
    if (auto identity = own_crypt_filter_is_identity(stream_dict)) return !*identity;
    return !dict.streams_identity;
}

Status check_standard_security_permitted(int32_t R, const crypto::CryptoProvider& provider,
                                         const crypto::SecurityPolicy& policy) {
    // Revisions 5 and 6 return before the provider or policy is consulted; their limits show up
    // only when a cipher call is refused.
    if (R >= 5) return {};
    if (!provider.accepts_standard_security())
        return fail(PdfError::invalid_pdf(fmt::format(
            "active CryptoProvider '{}' rejects PDF Standard Security R={} (R≤4 requires MD5 key "
            "derivation and FIPS 140-3 forbids MD5). Re-encrypt the document at R=6 (AES-256), or "
            "build pdf_kiln without its 'fips' feature so that the default '{}' provider stays "
            "active.",
            provider.name(), R, crypto::kBuiltinProviderName)));
    if (!policy.permits_legacy_read())
        return fail(PdfError::invalid_pdf(fmt::format(
            "active crypto SecurityPolicy (mode={}) forbids opening PDF Standard Security R={} "
            "(R≤4 requires MD5 key derivation, denied for read). Set a 'compat' crypto policy to "
            "read legacy-encrypted documents.",
            crypto::policy_mode_text(policy.mode), R)));
    return {};
}

Result<SecurityHandler> new_security_handler(const Object& encrypt, Bytes file_id) {
    auto dict = parse_encrypt_dict(encrypt);
    if (!dict) return fail(dict.error());
    auto algorithm = select_algorithm(*dict);
    if (!algorithm) return fail(algorithm.error());
    log::info(kHandlerTarget, "PDF is encrypted with {} (V={}, R={})", *algorithm, dict->V,
              dict->R);
    // This must precede any key derivation, so that a forbidden revision is reported as such and
    // not as a failing password or MD5 call.
    if (auto ok = check_standard_security_permitted(dict->R, *crypto::active_crypto_provider(),
                                                    crypto::active_security_policy());
        !ok)
        return fail(ok.error());
    SecurityHandler h;
    h.dict = std::move(*dict);
    h.file_id = std::move(file_id);
    h.algorithm = *algorithm;
    return h;
}

// Nested strings use the numbers of the enclosing indirect object, so the same num and gen go down
// the whole recursion. Nothing marks an object as done: a second run would decrypt plain text
// again, so call it once per object.
void decrypt_object_strings(const SecurityHandler& handler, Object& obj, uint32_t num,
                            uint16_t gen) {
    if (!handler.strings_are_encrypted()) return;
    switch (obj.kind()) {
    case ObjectKind::String: {
        auto plain = handler.decrypt(*obj.as_string(), num, gen);
        if (plain)
            obj = Object::string(std::move(*plain));
        else
            log::debug(kDocumentTarget, "String decryption failed for object {} {}: {}", num, gen,
                       plain.error());
        break;
    }
    case ObjectKind::Array:
        for (Object& item : *obj.as_array_mut()) decrypt_object_strings(handler, item, num, gen);
        break;
    case ObjectKind::Dictionary:
    case ObjectKind::Stream:
        // For a stream this walks only the dictionary; the body has to go through
        // SecurityHandler::decrypt separately.
        for (auto& entry : *obj.as_dict_mut())
            decrypt_object_strings(handler, entry.second, num, gen);
        break;
    default: break;
    }
}

Object without_crypt_filter(const Object& obj) {
    const Stream* s = obj.as_stream();
    if (!s) return obj;
    const Object* filter = s->dict.get("Filter");
    if (!filter) return obj;
    Dictionary dict = s->dict;
    if (filter->is_name("Crypt")) {
        dict.remove("Filter");
        // With a single filter the whole /DecodeParms belongs to /Crypt, so both entries go.
        dict.remove("DecodeParms");
    } else if (const Array* names = filter->as_array()) {
        Array kept_names;
        Array kept_parms;
        const Object* parms = s->dict.get("DecodeParms");
        const Array* parm_list = parms ? parms->as_array() : nullptr;
        bool removed = false;
        for (size_t i = 0; i < names->size(); ++i) {
            if ((*names)[i].is_name("Crypt")) {
                removed = true;
                continue;
            }
            kept_names.push_back((*names)[i]);
            // Parameters are copied alongside their filter to keep the indexes aligned: [/Crypt
            // /FlateDecode] with [A B] becomes [/FlateDecode] with [B]. A parameter list shorter
            // than the filter list stays short.
            if (parm_list && i < parm_list->size()) kept_parms.push_back((*parm_list)[i]);
        }
        if (!removed) return obj;
        dict.insert("Filter", Object::array(std::move(kept_names)));
        // A /DecodeParms that is not an array has no entry to match by index and is kept as it is.
        if (parm_list) dict.insert("DecodeParms", Object::array(std::move(kept_parms)));
    } else {
        return obj;
    }
    return Object::stream(std::move(dict), s->data);
}

} // namespace pdf_kiln::encryption
