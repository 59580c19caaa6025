// The font fingerprint: one 64-bit value for a font dictionary together with the data it
// depends on (embedded programs, ToUnicode, encoding, descendant CIDFont), so that the font
// loader recognises a font met again under another number, in another resource dictionary or,
// for fonts that are not embedded subsets, in another document, before building it.
#pragma once

#include <cstdint>

#include "object.hpp"
#include "util/siphash13.hpp"

namespace pdf_kiln {

class PdfDocument;

// Never fails: parts that are missing, of another type or unloadable contribute nothing.
uint64_t font_fingerprint(const PdfDocument& doc, const Object& font);

// The pieces of the message, exposed for the font loader's set hashes and for tests.
void hash_name(util::SipHash13& h, std::string_view name);
void hash_object(const Object& object, util::SipHash13& h);
void hash_stream_bytes(const PdfDocument& doc, const Object& value, util::SipHash13& h);
void hash_font_files(const PdfDocument& doc, const Object& descriptor, uint8_t tag,
                     util::SipHash13& h);

// A font that belongs to one document: Type 3, an embedded subset (ABCDEF+Name), no /BaseFont
// name, or an empty dictionary. Such fonts are never shared between documents.
bool is_document_only_font(const Object& font);

} // namespace pdf_kiln
