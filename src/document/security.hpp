// Where the standard security handler plugs into the document core. The encryption code owns
// `SecurityHandler` and fills these in; until then no document ever holds a handler, so an
// encrypted document opens without one, exactly as after a failed set-up.
#pragma once

#include "object.hpp"
#include "object_ref.hpp"

namespace pdf_kiln {

class SecurityHandler;

// Decrypts the strings of an object loaded as (number, generation) in place, when the handler
// holds a file key.
void decrypt_loaded_object(const SecurityHandler& handler, Object& object, ObjectRef ref);

// The decryptor for the data of object stream `stream_number` (generation 0).
StreamDecryptor object_stream_decryptor(const SecurityHandler& handler, uint32_t stream_number);

// The decryptor for the data of stream (number, generation).
StreamDecryptor stream_decryptor(const SecurityHandler& handler, uint32_t number,
                                 uint16_t generation);

} // namespace pdf_kiln
