// The standard security handler's data: the cipher of a document and the contents of its
// /Encrypt dictionary, shared by reading and writing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln::encryption {

enum class Algorithm : uint8_t { None = 0, RC4_40 = 1, Rc4_128 = 2, Aes128 = 3, Aes256 = 4 };

// "None", "RC4_40", "Rc4_128", "Aes128", "Aes256".
std::string_view algorithm_name(Algorithm a);

// The contents of an /Encrypt dictionary. Members named after a dictionary key hold its value.
struct EncryptDict {
    Bytes Filter; // any name is handled as the standard handler
    Bytes O;
    Bytes U;
    std::optional<Bytes> SubFilter;
    std::optional<Bytes> OE;
    std::optional<Bytes> UE;
    std::optional<Bytes> Perms; // never verified when reading
    // /CFM of the crypt filter that decides the cipher (crypt-filter dictionaries only).
    std::optional<Bytes> stream_cfm;
    // The file key of a document being written; absent when read from a file. Secret.
    std::optional<Bytes> file_key;
    std::optional<int32_t> Length; // bits
    int32_t V = 0;
    int32_t R = 0;
    int32_t P = 0;
    bool EncryptMetadata = true;
    // Crypt-filter dictionaries (/V 4 and 5) whose /StmF or /StrF is the Identity filter leave
    // streams or strings unencrypted; so does a /StmF or /StrF left out.
    bool streams_identity = false;
    bool strings_identity = false;

    bool operator==(const EncryptDict&) const = default;
};

// Reads an /Encrypt dictionary (a Dictionary, or a Stream whose dictionary serves).
Result<EncryptDict> parse_encrypt_dict(const Object& obj);

// The cipher from /V and the crypt filter's /CFM.
Result<Algorithm> select_algorithm(const EncryptDict& dict);

} // namespace pdf_kiln::encryption

template <>
struct fmt::formatter<pdf_kiln::encryption::Algorithm> : fmt::formatter<std::string_view> {
    auto format(pdf_kiln::encryption::Algorithm a, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(pdf_kiln::encryption::algorithm_name(a),
                                                        ctx);
    }
};
