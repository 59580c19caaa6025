// The security set-up seam. The encryption code replaces these bodies with the standard
// security handler's set-up, decryption and stream decryptors.
#include "document/security.hpp"

#include "document/document.hpp"

namespace pdf_kiln {

Status PdfDocument::ensure_encryption() const {
    if (*security_handler.lock()) return {};
    const Dictionary* trailer = trailer_.as_dict();
    if (!trailer || !trailer->contains("Encrypt")) return {};
    // No handler can be built yet: the document stays open without one.
    return fail(PdfError::unsupported("the standard security handler is not available"));
}

bool PdfDocument::is_encrypted() const {
    if (*security_handler.lock()) return true;
    const Dictionary* trailer = trailer_.as_dict();
    return trailer && trailer->contains("Encrypt");
}

void PdfDocument::add_notice(std::string text) const {
    notices.lock()->push_back(std::move(text));
}

void decrypt_loaded_object(const SecurityHandler&, Object&, ObjectRef) {}

StreamDecryptor object_stream_decryptor(const SecurityHandler&, uint32_t) {
    return {};
}

StreamDecryptor stream_decryptor(const SecurityHandler&, uint32_t, uint16_t) {
    return {};
}

Result<Bytes> PdfDocument::decode_stream(const Object& object, uint32_t number,
                                         uint16_t generation) const {
    if (object.is_null()) return Bytes{};
    auto handler = security_handler.lock();
    const Dictionary* dict = object.as_stream() ? object.as_dict() : nullptr;
    const std::string* type = dict ? dict->get_name("Type") : nullptr;
    const bool plain = !*handler || (type && (*type == "XRef" || *type == "ObjStm"));
    if (plain) {
        handler.release();
        return object.decode_stream_data({}, number, generation);
    }
    // The handler stays locked until the decoding has ended.
    return object.decode_stream_data(stream_decryptor(**handler, number, generation), number,
                                     generation);
}

} // namespace pdf_kiln
