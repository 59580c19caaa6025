// Whether the signatures of an opened document hold: each one's byte range, its digest and its
// CMS signature. No certificate is checked against a trust anchor.
#pragma once

#include <functional>
#include <span>

#include "document/document.hpp"
#include "signatures/listing.hpp"

namespace pdf_kiln::signatures {

// True only when the document has at least one signature, every signature's /ByteRange leaves
// out exactly its own /Contents value, the covered bytes' digest equals the container's
// message digest, the container's signature verifies with the signer certificate it carries,
// and the latest signature covers the whole file or what follows it are complete incremental
// updates (each signature then holds over its own range; other appended bytes fail).
bool verify_signatures(const PdfDocument& doc);

// The same check for one signature of a file of `file_length` bytes whose bytes `read_at`
// serves; `covered_end` receives where its second range ends.
bool verify_signature(const SignatureInfo& info, uint64_t file_length,
                      const std::function<bool(uint64_t, std::span<uint8_t>)>& read_at,
                      uint64_t& covered_end);

} // namespace pdf_kiln::signatures
