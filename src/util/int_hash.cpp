/*
 * Builds the key from two random draws, on the first call only.
 */
#include "util/int_hash.hpp"

#include <random>

namespace pdf_kiln::util {

uint64_t int_hash_key() {
    static const uint64_t key = [] {
        std::random_device rd;
        return (uint64_t(rd()) << 32) ^ rd();
    }();
    return key;
}

} // namespace pdf_kiln::util
