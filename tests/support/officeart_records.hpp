// Builds OfficeArt and PowerPoint binary records for the tests that read them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace officeart_test {

using Bytes = std::vector<uint8_t>;

// One record: its version and instance word, its type, its length (the body's own unless
// `length` is given, to write a record that claims more or less than it holds) and its body.
inline Bytes record(uint16_t ver_instance, uint16_t type, const Bytes& body, int64_t length = -1) {
    const uint32_t len =
        length < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(length);
    Bytes r;
    r.reserve(8 + body.size());
    for (const uint32_t v : {uint32_t{ver_instance}, uint32_t{type}})
        r.push_back(static_cast<uint8_t>(v)), r.push_back(static_cast<uint8_t>(v >> 8));
    for (int i = 0; i < 4; ++i) r.push_back(static_cast<uint8_t>(len >> (8 * i)));
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

// The parts one after another.
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace officeart_test
