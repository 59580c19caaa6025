// Where the standard security handler plugs into the document core: decrypting the strings of
// loaded objects and the decryptors handed to object-stream parsing (src/encryption).
#pragma once

#include "encryption/handler.hpp"
#include "object.hpp"
#include "object_ref.hpp"

namespace pdf_kiln {

// Decrypts the strings of an object loaded as (number, generation) in place, when the handler
// holds a file key.
void decrypt_loaded_object(const encryption::SecurityHandler& handler, Object& object,
                           ObjectRef ref);

} // namespace pdf_kiln
