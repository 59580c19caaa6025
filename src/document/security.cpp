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

void PdfDocument::add_notice(std::string text) const { notices.lock()->push_back(std::move(text)); }

void decrypt_loaded_object(const SecurityHandler&, Object&, ObjectRef) {}

} // namespace pdf_kiln
