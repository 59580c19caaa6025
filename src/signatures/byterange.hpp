// The two operations on a signed file's byte range: collecting the bytes it covers, and
// writing the signature container as hexadecimal text into the /Contents placeholder.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "error.hpp"
#include "object.hpp"
#include "signatures/credentials.hpp"

namespace pdf_kiln::signatures {

// Offset and length of the first range, offset and length of the second.
using ByteRange = std::array<uint64_t, 4>;

// The bytes of the first range followed by those of the second.
Result<Bytes> collect_signed_ranges(ByteView file, const ByteRange& range);

// The container as upper-case hexadecimal, written over the placeholder at `offset`.
Status insert_signature_hex(const SigningConfig& config, Bytes& file, uint64_t offset,
                            ByteView container);
// "<", the hex text, "0" up to `placeholder_len` bytes in all, ">", written at `offset`.
Status write_contents_value(uint64_t placeholder_len, Bytes& file, uint64_t offset,
                            std::string_view hex);

} // namespace pdf_kiln::signatures
