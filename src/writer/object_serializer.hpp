// Object values to PDF file syntax, as bare values or framed indirect objects, plain or with
// every string and stream body encrypted for its object; and text to PDF text-string bytes.
// The serialiser writes exactly what it is given: it adds only a missing stream /Length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "encryption/write_handler.hpp"
#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln::writer {

using encryption::EncryptionWriteHandler;

class ObjectSerializer {
public:
    // Appends the syntax of `object` with no whitespace around it. Fails only for a real that is
    // NaN or infinite, which has no PDF form.
    Status serialize_object(Bytes& out, const Object& object) const;
    Result<Bytes> serialize_to_bytes(const Object& object) const;

    // "N G obj", LF, the object, LF, "endobj", LF.
    Result<Bytes> serialize_indirect_object_plain(uint32_t number, uint16_t generation,
                                                  const Object& object) const;
    // The same framing with every string (at any depth) and every stream body encrypted with
    // the key of (number, generation); a stream's /Length becomes the encrypted length. A
    // failed encryption fails the object: ciphertext is never replaced by plaintext.
    Result<Bytes> serialize_indirect_object(uint32_t number, uint16_t generation,
                                            const Object& object,
                                            const EncryptionWriteHandler& handler) const;
};

// "/" and the name, every byte outside the regular set as "#" and two upper-case hex digits.
void write_name(Bytes& out, std::string_view name);
// Integral values in the 64-bit range as integers (-0 as 0); others as the shortest decimal
// that reads back as the same double, never with an exponent. NaN and infinities are refused.
Status write_real(Bytes& out, double value);
// Literal form when every byte is TAB, LF, CR or printable ASCII; hex form otherwise.
void write_string(Bytes& out, ByteView bytes);

// The error for a number that has no PDF form.
PdfError non_finite_number_error(double value);

// The per-object key: the file key for AES-256, else the MD5-derived key of (number, gen).
Result<Bytes> derive_object_key(const EncryptionWriteHandler& handler, uint32_t number,
                                uint16_t generation);
// `data` encrypted for (number, generation); a copy when the method is None.
Result<Bytes> encrypt_for_object(const EncryptionWriteHandler& handler, uint32_t number,
                                 uint16_t generation, ByteView data);

// UTF-8 text to text-string bytes: one byte per character when all are at most U+00FF,
// otherwise FE FF and UTF-16BE. Empty text gives no bytes. Invalid UTF-8 reads as U+FFFD.
Bytes encode_pdf_text_string(std::string_view text);

using DictEntries = std::vector<std::pair<std::string, Object>>;
// A Dictionary object of the entries; a repeated key keeps its later value.
Object dict_from_entries(DictEntries entries);
// A Name object holding a copy of the bytes.
Object name_from_bytes(ByteView bytes);

} // namespace pdf_kiln::writer
