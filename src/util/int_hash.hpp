// Hashing of numbers that come from files (object numbers, references). The standard hash of
// an integer is the identity, so a file could choose numbers that all fall into one bucket;
// these functors mix the value with a per-process random key first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "object_ref.hpp"

namespace pdf_kiln::util {

// The per-process key, drawn once from the OS.
uint64_t int_hash_key();

inline uint64_t mix64(uint64_t x) {
    x += int_hash_key() + 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

struct IntHash {
    size_t operator()(uint64_t v) const noexcept { return static_cast<size_t>(mix64(v)); }
};

struct RefHash {
    size_t operator()(const ObjectRef& r) const noexcept {
        return static_cast<size_t>(mix64((uint64_t(r.id) << 16) | r.gen));
    }
};

} // namespace pdf_kiln::util
