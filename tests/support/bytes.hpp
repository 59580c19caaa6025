// The bytes of a text, for tests that hand literal data to byte-oriented readers.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kiln_test {

inline std::vector<uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

} // namespace kiln_test
