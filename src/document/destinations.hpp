// Where destinations point: explicit destination arrays, named destinations looked up in the
// catalog's /Dests dictionary and its /Names /Dests name tree, and references to either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "error.hpp"
#include "object.hpp"

namespace pdf_kiln {

class PdfDocument;

struct ResolvedDestination {
    enum class Kind : uint8_t {
        Page,  // `page` holds the zero-based page index
        Named, // `name` holds a named destination that was found nowhere
        None,  // nothing could be determined
    };
    Kind kind = Kind::None;
    uint64_t page = 0;
    std::string name;

    static ResolvedDestination at_page(uint64_t p) { return {Kind::Page, p, {}}; }
    static ResolvedDestination named(std::string n) { return {Kind::Named, 0, std::move(n)}; }
    static ResolvedDestination none() { return {}; }
    bool operator==(const ResolvedDestination&) const = default;
};

// The page a destination points to: explicit arrays, names and strings looked up in /Dests and
// the name tree, and references to either. Fails only where a destination given by reference
// or the catalog cannot be loaded.
Result<ResolvedDestination> resolve_destination(const PdfDocument& doc, const Object& destination);
// The page index of a named destination; nothing when the name is found nowhere or does not
// lead to a page.
Result<std::optional<uint64_t>> lookup_named_destination(const PdfDocument& doc, ByteView name);

// Name trees deeper than this (the root at depth 0) are not searched further.
inline constexpr uint32_t kMaxNameTreeDepth = 32;

// Nested resolutions (a name whose entry names another destination, a reference that loads a
// reference) followed at most this far; past it the destination resolves to None.
inline constexpr uint32_t kMaxDestinationChain = 16;

// The value of `key` in the name tree below `node`, searched from `depth`; only kids whose
// /Limits admit the key are entered. Nothing when the key is absent or the tree unreadable.
std::optional<Object> name_tree_lookup(const PdfDocument& doc, const Object& node, ByteView key,
                                       uint32_t depth);

// The destination a named-destination entry holds: the array itself, or the /D of a
// dictionary. Nothing for any other value.
std::optional<Object> named_destination_value(const PdfDocument& doc, const Object& value);

} // namespace pdf_kiln
