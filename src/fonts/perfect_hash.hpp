// Read-only string-keyed tables generated at build time (tools/gen/font_data.py): a perfect
// hash by hash and displacement, so a lookup costs two hashes and one comparison and never
// allocates.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pdf_kiln::fonts {

// FNV-1a with a seed and a final mix. The generator computes the same function.
constexpr uint32_t perfect_hash(std::string_view key, uint32_t seed) noexcept {
    uint32_t h = 0x811C9DC5u ^ (seed * 0x9E3779B9u);
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x01000193u;
    }
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    return h;
}

// Slot i holds the key names[offsets[i], offsets[i + 1]); an empty key marks a free slot. The
// values live in a parallel array of the table's own type, indexed by slot.
struct PerfectHashIndex {
    const char* names;
    const uint32_t* offsets;
    uint32_t slot_count;
    const uint16_t* seeds;
    uint32_t bucket_count;

    // The slot of `key`, or nothing when the table does not hold it.
    std::optional<uint32_t> find(std::string_view key) const noexcept {
        if (key.empty()) return std::nullopt;
        const uint32_t bucket = perfect_hash(key, 0) % bucket_count;
        const uint32_t slot = perfect_hash(key, seeds[bucket]) % slot_count;
        const std::string_view stored(names + offsets[slot], offsets[slot + 1] - offsets[slot]);
        if (stored != key) return std::nullopt;
        return slot;
    }
};

} // namespace pdf_kiln::fonts
