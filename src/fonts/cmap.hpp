// CMap programs (ISO 32000-1, 9.7.5 and 9.10.3): ToUnicode CMaps that map character codes to
// text, and embedded /Encoding CMaps that declare a code space and a writing mode.
//
// Parsing is lenient and never fails: every entry that cannot be read is skipped and the rest
// of the program still counts. A parsed `CMap` is immutable; the process-wide cache in
// cache.hpp (`LazyCMap`) shares one parse between every font whose CMap bytes are equal.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln::fonts {

// Codes lo..hi map to the characters first, first + 1, ... (lo <= hi).
struct CMapRange {
    uint32_t lo = 0;
    uint32_t hi = 0;
    uint32_t first = 0;
    bool operator==(const CMapRange&) const = default;
};

// Hashes codes with a per-process key, so a file cannot pile its codes into one bucket.
struct CMapCodeHash {
    size_t operator()(uint32_t code) const noexcept;
};

struct CMap {
    using Mappings = std::unordered_map<uint32_t, std::string, CMapCodeHash>;

    // Long runs of consecutive single-character mappings, sorted by lo, never overlapping and
    // disjoint from the codes of `mappings`.
    std::vector<CMapRange> ranges;
    // Single codes to UTF-8 text of one or more characters.
    Mappings mappings;
    // Byte width of codes (1 or 2) declared by the code-space ranges.
    uint8_t code_width = 1;
    // Writing mode: 0 horizontal, 1 vertical.
    uint8_t wmode = 0;

    // The text of `code`: a `mappings` entry as stored, or the character of a range hit.
    std::optional<std::string> lookup(uint32_t code) const;
    // Number of entries (mappings plus ranges), as reported in logs.
    size_t entry_count() const { return mappings.size() + ranges.size(); }
};

// The most codes one program may map in total (every bfchar entry, range code and notdef code
// counts). Four times the glyphs a font can have; a hostile program that
// repeats maximal ranges stops here instead of taking seconds and gigabytes.
inline constexpr size_t kMaxCMapMappings = size_t(1) << 18;
// The most codes one bfrange or notdefrange entry maps, less one.
inline constexpr uint32_t kMaxCMapRangeSpan = 10000;
// The most characters one code stands for. A ligature or a conjunct needs a handful; a longer
// destination is cut (with a warning), so that a program mapping one code to a whole book
// cannot make every use of that code cost as much.
inline constexpr size_t kMaxCodeChars = 16;

// Parses a CMap program. The bytes are read as UTF-8 (invalid sequences replaced). Never fails
// on malformed input; the Result is the contract through which the CMap cache receives it.
Result<CMap> parse_cmap(ByteView bytes);

// The writing mode declared by `/WMode n def` outside PostScript comments: 0 or 1; nothing when
// absent, unreadable or another value (the latter logged at warn).
std::optional<uint8_t> parse_cmap_wmode(std::string_view text);

// The texts between each `begin` marker and the next `end` marker after it, in order. The
// search for the next block starts after the end marker; an unterminated block ends the list.
std::vector<std::string_view> cmap_blocks(std::string_view text, std::string_view begin,
                                          std::string_view end);

// One-character text for the spelled-out destinations "space", "tab", "newline" and
// "carriage return" (case-insensitive, surrounding whitespace and angle brackets ignored).
std::optional<std::string> destination_special_name(std::string_view text);

// The character of a 32-bit destination value: a UTF-16 surrogate pair in the high and low
// halves, else the value itself when it is a Unicode scalar value.
std::optional<std::string> utf16_value_text(uint32_t value);

// `text` without any Unicode whitespace character.
std::string remove_whitespace(std::string_view text);

// Whether a CMap maps any code (false for one that only declares its code space or writing
// mode). Takes a share and releases it.
bool cmap_has_mappings(std::shared_ptr<const CMap> cmap);

} // namespace pdf_kiln::fonts
