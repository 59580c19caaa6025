// Fuzzes the security handler with a hostile /Encrypt dictionary: parsing, cipher selection,
// password checks for every revision, and decryption of the rest of the input.
#include <cstddef>
#include <cstdint>

#include "encryption/algorithms.hpp"
#include "encryption/handler.hpp"
#include "parser.hpp"
#include "quiet_logs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pdf_kiln;
    quiet_logs();
    auto parsed = parse_object(ByteView(data, size));
    if (!parsed) return 0;
    const ByteView rest = parsed->first;
    auto handler = encryption::new_security_handler(
        parsed->second, Bytes(rest.begin(), rest.begin() + std::min<size_t>(rest.size(), 16)));
    if (!handler) return 0;
    for (ByteView password : {ByteView(), rest.first(std::min<size_t>(rest.size(), 40))}) {
        auto ok = encryption::authenticate_password(*handler, password);
        (void)ok;
    }
    if (!handler->key)
        handler->key = Bytes(rest.begin(), rest.begin() + std::min<size_t>(rest.size(), 32));
    Object obj = parsed->second;
    encryption::decrypt_object_strings(*handler, obj, 1, 0);
    (void)handler->decrypt(rest, 7, 0);
    return 0;
}
