// An indirect reference: object number and generation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <fmt/format.h>

namespace pdf_kiln {

struct ObjectRef {
    uint32_t id = 0;
    uint16_t gen = 0;

    bool operator==(const ObjectRef&) const = default;
    // Orders by id first and then by gen, following the declaration order of the fields.
    auto operator<=>(const ObjectRef&) const = default;

    // "12 0 R", the form used inside messages.
    std::string to_string() const { return fmt::format("{} {} R", id, gen); }
    // "ObjectRef { id: 12, gen: 0 }"
    std::string debug() const { return fmt::format("ObjectRef {{ id: {}, gen: {} }}", id, gen); }
};

} // namespace pdf_kiln

template <> struct std::hash<pdf_kiln::ObjectRef> {
    size_t operator()(const pdf_kiln::ObjectRef& r) const noexcept {
        // The generation fills the low 16 bits and the id sits above them, so distinct references
        // never pack to the same number: 12 0 gives 12 * 65536 = 786432.
        return std::hash<uint64_t>{}((uint64_t(r.id) << 16) | r.gen);
    }
};

// Inherits the string_view parsing, so width and alignment apply to the whole text.
template <> struct fmt::formatter<pdf_kiln::ObjectRef> : fmt::formatter<std::string_view> {
    auto format(const pdf_kiln::ObjectRef& r, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(r.to_string(), ctx);
    }
};
