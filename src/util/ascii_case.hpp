// Case-blind matching of ASCII names (font and encoding names), without lowered copies: these
// are asked for every string a page shows.
#pragma once

#include <algorithm>
#include <string_view>

namespace pdf_kiln::util {

// Whether `text` holds `needle` (given in lowercase ASCII), ignoring the case of ASCII letters.
inline bool contains_ascii_lower(std::string_view text, std::string_view needle) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                       [&](char a, char b) { return lower(a) == b; }) != text.end();
}

} // namespace pdf_kiln::util
