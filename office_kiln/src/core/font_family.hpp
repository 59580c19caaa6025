// What kind of face a font family's name says it is, by keywords of the name: one test for every
// reader of office text that asks.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

#include "util/ascii_case.hpp"

namespace office_kiln::core {

// Whether `family` names a monospaced face of the kind the standard Courier stands in for: the
// PDF font mapping draws such text in Courier, and the slide layout measures its spaces as
// Courier's. ASCII case is ignored; "mono" counts only followed by a blank ("Noto Sans Mono
// CJK"), as "Monotype Sorts" is no monospaced face.
inline bool is_monospaced_family(std::string_view family) {
    constexpr std::array<std::string_view, 10> kWords{
        "courier", "nimbusmon",       "texgyrecursor", "cmtt",      "cmtex",
        "lmmono",  "latinmodernmono", "typewriter",    "monospace", "mono "};
    return std::any_of(kWords.begin(), kWords.end(), [&](std::string_view w) {
        return pdf_kiln::util::contains_ascii_lower(family, w);
    });
}

} // namespace office_kiln::core
