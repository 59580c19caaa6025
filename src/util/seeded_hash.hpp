// A keyed hash for maps whose keys come from untrusted input: SipHash-1-3 under a key drawn
// once per process from the OS, so a file cannot choose keys that collide.
#pragma once

#include <cstdint>
#include <string_view>

namespace pdf_kiln::util {

uint64_t seeded_hash(std::string_view key);
// SipHash-1-3 under a given key, for content hashes that must agree across runs.
uint64_t siphash13(std::string_view key, uint64_t k0, uint64_t k1);

// Functor for std::unordered_map and friends.
struct SeededHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return seeded_hash(s); }
};

} // namespace pdf_kiln::util
