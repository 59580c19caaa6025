// Where the standard security handler plugs into the document core: decrypting the strings of
// loaded objects and the decryptors handed to object-stream parsing (src/encryption).
#pragma once

#include "encryption/handler.hpp"
#include "object.hpp"
#include "object_ref.hpp"

namespace pdf_kiln {

class PdfDocument;
using encryption::SecurityHandler;

// The first `want` decoded bytes of a stream object (all of them when shorter), decrypted as
// PdfDocument::decode_stream decrypts, which is this with decoders::kWholeStream. Where the
// filters allow it the decoding stops once those bytes are out (decode_filter_chain).
Result<Bytes> decode_stream_prefix(const PdfDocument& doc, const Object& object, uint32_t number,
                                   uint16_t generation, uint64_t want);

// Decrypts the strings of an object loaded as (number, generation) in place, when the handler
// holds a file key.
void decrypt_loaded_object(const SecurityHandler& handler, Object& object, ObjectRef ref);

// Decryption callbacks for stream decoding (raw bytes in, decrypted bytes out). Both borrow
// the handler: the caller holds the document's handler lock while they are used.

// The decryptor for the data of object stream `stream_number` (generation 0).
StreamDecryptor object_stream_decryptor(const SecurityHandler& handler, uint32_t stream_number);

// The decryptor for the data of stream (number, generation).
StreamDecryptor stream_decryptor(const SecurityHandler& handler, uint32_t number,
                                 uint16_t generation);

} // namespace pdf_kiln
