// Compact description of one-byte code tables: runs of codes that map to consecutive
// characters, expanded into a 256-entry array at compile time.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace pdf_kiln::fonts {

// Codes first..last map to cp, cp + 1, ...
struct CodeRun {
    uint8_t first;
    uint8_t last;
    uint16_t cp;
};

// 0 stands for "no character" (no table maps a code to U+0000).
template <size_t N> constexpr std::array<uint16_t, 256> expand_code_runs(const CodeRun (&runs)[N]) {
    std::array<uint16_t, 256> table{};
    for (const CodeRun& r : runs)
        for (unsigned c = r.first; c <= r.last; ++c)
            table[c] = static_cast<uint16_t>(r.cp + (c - r.first));
    return table;
}

} // namespace pdf_kiln::fonts
