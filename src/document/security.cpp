// The document's side of the standard security handler: setting it up once per document,
// authenticating passwords, and decrypting loaded objects and decoded streams.
#include "document/security.hpp"

#include "decoders/filter_chain.hpp"
#include "document/document.hpp"
#include "encryption/algorithms.hpp"
#include "log.hpp"

namespace pdf_kiln {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::document";

// The first /ID string of the trailer, or empty with a warning.
Bytes file_id_of(const Dictionary& trailer) {
    const Object* id = trailer.get("ID");
    const Array* ids = id ? id->as_array() : nullptr;
    if (!ids) {
        log::warn(kTarget, "Missing or invalid /ID entry in trailer, using empty file ID");
        return {};
    }
    if (ids->empty()) {
        log::warn(kTarget, "Empty /ID array, using empty file ID");
        return {};
    }
    const Bytes* first = (*ids)[0].as_string();
    if (!first) {
        log::warn(kTarget, "Invalid /ID array entry (not a string), using empty file ID");
        return {};
    }
    return *first;
}

} // namespace

void decrypt_loaded_object(const SecurityHandler& handler, Object& object, ObjectRef ref) {
    if (handler.key) encryption::decrypt_object_strings(handler, object, ref.id, ref.gen);
}

Status PdfDocument::ensure_encryption() const {
    if (!names_encrypt_) return {};
    if (*security_handler.lock()) return {};
    const Dictionary& trailer = *trailer_.as_dict();
    const Object* encrypt_entry = trailer.get("Encrypt");
    Object encrypt = *encrypt_entry;
    Bytes file_id = file_id_of(trailer);

    if (auto ref = encrypt.as_reference()) {
        log::debug(kTarget, "Loading /Encrypt object reference {} {}", ref->id, ref->gen);
        // Recorded before loading so that the dictionary's own strings are never decrypted,
        // also when it is loaded again after the object cache was cleared.
        *encrypt_ref.lock() = *ref;
        auto loaded = load_object(*ref);
        if (!loaded) return fail(loaded.error());
        encrypt = std::move(*loaded);
    } else if (!encrypt.is_dictionary()) {
        return fail(PdfError::invalid_pdf(
            fmt::format("Invalid /Encrypt entry type: {}", encrypt.type_name())));
    }
    if (const Dictionary* d = encrypt.as_dict()) {
        Dictionary resolved = *d;
        for (auto& [key, value] : resolved) {
            const auto ref = value.as_reference();
            if (!ref) continue;
            if (auto loaded = load_object(*ref))
                value = std::move(*loaded);
            else
                log::warn(kTarget, "Failed to resolve indirect ref in /Encrypt dict: {}",
                          loaded.error());
        }
        encrypt = Object::dictionary(std::move(resolved));
    }

    auto handler = encryption::new_security_handler(encrypt, std::move(file_id));
    if (!handler) return fail(handler.error());
    // The empty password first, quietly: a refusal only means a password is needed.
    auto empty_ok = encryption::try_password(*handler, {});
    if (!empty_ok) {
        log::error(kTarget, "Failed to initialize encryption: {}", empty_ok.error());
        return fail(empty_ok.error());
    }
    if (*empty_ok) {
        log::info(kTarget, "Successfully authenticated with empty password");
    } else {
        log::warn(kTarget, "PDF is encrypted and requires a password");
        add_notice("PDF is encrypted and requires a password; call authenticate() before "
                   "extracting text");
    }
    // Stored only into an empty slot: a handler that another thread set up meanwhile may
    // already hold a key from `authenticate`, and replacing it would lock the document again.
    auto slot = security_handler.lock();
    if (!*slot) *slot = std::make_shared<SecurityHandler>(std::move(*handler));
    return {};
}

bool PdfDocument::is_encrypted() const {
    if (*security_handler.lock()) return true;
    const Dictionary* trailer = trailer_.as_dict();
    return trailer && trailer->contains("Encrypt");
}

void PdfDocument::add_notice(std::string text) const {
    notices.lock()->push_back(std::move(text));
}

Result<bool> PdfDocument::authenticate(ByteView password) const {
    if (auto ok = ensure_encryption(); !ok) return fail(ok.error());
    bool had_key = false;
    {
        auto slot = security_handler.lock();
        if (*slot) had_key = (*slot)->key.has_value();
    }
    Result<bool> result = true;
    {
        auto slot = security_handler.lock();
        if (!*slot) return true;
        result = encryption::authenticate_password(**slot, password);
    }
    if (result && *result && !had_key) {
        // Objects loaded while the document was locked were cached with their strings still
        // encrypted; loading them again decrypts them.
        object_cache.lock()->clear();
        objstm_cache.lock()->clear();
        clear_content_caches();
        log::debug(kTarget, "authenticate(): object cache cleared after successful authentication "
                            "to force re-decryption of any pre-auth cached objects");
    }
    return result;
}

Result<Bytes> PdfDocument::decode_stream(const Object& object, uint32_t number,
                                         uint16_t generation) const {
    return decode_stream_prefix(*this, object, number, generation, decoders::kWholeStream);
}

Result<Bytes> decode_stream_prefix(const PdfDocument& doc, const Object& object, uint32_t number,
                                   uint16_t generation, uint64_t want) {
    if (object.is_null()) return Bytes{};
    auto slot = doc.security_handler.lock();
    const SecurityHandler* handler = slot->get();
    const Stream* stream = object.as_stream();
    if (handler && stream) {
        const std::string* type = stream->dict.get_name("Type");
        if ((type && (*type == "XRef" || *type == "ObjStm")) ||
            !handler->stream_is_encrypted(stream->dict))
            handler = nullptr;
    }
    if (!handler) {
        slot.release();
        if (stream)
            return decoders::decode_stream_prefix(encryption::without_crypt_filter(object), {},
                                                  number, generation, want);
        return decoders::decode_stream_prefix(object, {}, number, generation, want);
    }
    // The lock stays held for the whole decoding: `authenticate` must not change the key
    // while the decryptor reads it.
    return decoders::decode_stream_prefix(encryption::without_crypt_filter(object),
                                          stream_decryptor(*handler, number, generation), number,
                                          generation, want);
}

StreamDecryptor stream_decryptor(const SecurityHandler& handler, uint32_t number,
                                 uint16_t generation) {
    return [&handler, number, generation](ByteView raw) {
        return handler.decrypt(raw, number, generation);
    };
}

StreamDecryptor object_stream_decryptor(const SecurityHandler& handler, uint32_t stream_number) {
    return stream_decryptor(handler, stream_number, 0);
}

} // namespace pdf_kiln
