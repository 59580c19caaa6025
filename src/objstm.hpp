// Object streams (ISO 32000-1, 7.5.7): a stream whose decoded data holds several indirect
// objects, read completely and handed back keyed by object number.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "error.hpp"
#include "object.hpp"
#include "util/int_hash.hpp"

namespace pdf_kiln {

using ObjectStreamMembers = std::unordered_map<uint32_t, Object, util::IntHash>;

inline constexpr int64_t kMaxObjectStreamN = 1000000;
inline constexpr int64_t kMaxObjectStreamFirst = 10000000;

// Checks the stream's dictionary, decodes its data (decrypting first when `decrypt` is set),
// reads the header of number/offset pairs and parses every member. A number listed twice keeps
// the member parsed last; members that fail to parse are left out with a warning.
Result<ObjectStreamMembers> parse_object_stream(const Object& stream,
                                                const StreamDecryptor& decrypt);

} // namespace pdf_kiln
