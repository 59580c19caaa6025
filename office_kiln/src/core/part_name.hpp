// Part names of an OPC package ("/word/document.xml"): validated and normalised once, compared
// and hashed without regard to ASCII letter case, their text kept as written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/errors.hpp"

namespace office_kiln::core {

class PartName {
public:
    // Percent-decodes `text` (when the result is UTF-8) and validates it: a leading "/", no
    // trailing "/" (except for "/" itself), no empty, "." or ".." segment, no segment ending
    // with ".", no "?", "#", backslash or NUL. Fails with InvalidPartName.
    static CoreResult<PartName> create(std::string_view text);
    // The part that a relationship of `source` with `target` refers to: an absolute target as
    // it is, else the target joined to the source's folder with "." and ".." segments applied
    // (never above the root); the result goes through create().
    static CoreResult<PartName> resolve(const PartName& source, std::string_view target);

    // The name of the part holding this part's relationships ("/word/_rels/document.xml.rels").
    std::string rels_part_name() const;
    // The ZIP entry name: the part name without its leading "/".
    std::string_view entry_name() const { return std::string_view(name_).substr(1); }

    const std::string& str() const { return name_; }
    std::string_view view() const { return name_; }

    // ASCII-case-insensitive equality, as part names are compared everywhere.
    bool operator==(const PartName& other) const;

private:
    explicit PartName(std::string s) : name_(std::move(s)) {}
    std::string name_;
};

// The font name that a font part's file name carries: the file's stem, and for the stem
// "font_{digits}_{name}" that package writers give embedded fonts, the name alone.
std::string font_name_from_part_name(std::string_view file_name);

// Equality of two texts after folding ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);
std::string ascii_lowercase(std::string_view s);

// Hash over the ASCII-folded text, keyed per process (the names come from files).
struct PartNameHash {
    size_t operator()(const PartName& p) const noexcept;
};

} // namespace office_kiln::core

template <> struct fmt::formatter<office_kiln::core::PartName> : fmt::formatter<std::string_view> {
    auto format(const office_kiln::core::PartName& p, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(p.view(), ctx);
    }
};
