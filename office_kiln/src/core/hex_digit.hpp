// The value of a hexadecimal digit, for the parts' colours, GUIDs, escapes and bit masks.
#pragma once

namespace office_kiln::core {

// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace office_kiln::core
