// The document information dictionary beside the XMP packet: every /Info entry that has an XMP
// equivalent must be matched by it (the same text, the same instant for dates).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extractors/xmp.hpp"

namespace pdf_kiln::compliance {

// One /Info entry and the XMP property that must agree with it.
struct InfoProperty {
    std::string_view info_key; // "Title"
    std::string_view xmp_name; // "dc:title"
};
inline constexpr InfoProperty kInfoProperties[] = {
    {"Title", "dc:title"},
    {"Author", "dc:creator"},
    {"Subject", "dc:description"},
    {"Keywords", "pdf:Keywords"},
    {"Creator", "xmp:CreatorTool"},
    {"Producer", "pdf:Producer"},
    {"CreationDate", "xmp:CreateDate"},
    {"ModDate", "xmp:ModifyDate"},
};

// The XMP value that stands for `property`: for dc:creator the single author, or the list
// joined by ", " when there are several.
std::optional<std::string> xmp_value(const extractors::XmpMetadata& xmp, std::string_view name);

// Whether a PDF date ("D:20240102030405+01'00'") and an XMP date ("2024-01-02T03:04:05+01:00")
// name the same moment. With a zone on both sides the instants are compared, otherwise the
// written fields; parts left out count as their lowest value.
bool same_date(std::string_view pdf_date, std::string_view xmp_date);

// Each disagreement as its message: "/{key} has no XMP {name} equivalent" or "/{key} does not
// agree with XMP {name}". `info` gives an /Info entry's text, nothing when it is absent or
// empty.
using InfoLookup = std::function<std::optional<std::string>(std::string_view key)>;
std::vector<std::string> info_disagreements(const extractors::XmpMetadata& xmp,
                                            const InfoLookup& info);

} // namespace pdf_kiln::compliance
