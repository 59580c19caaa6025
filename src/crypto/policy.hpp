// The process-wide security policy: which legacy algorithms the security handler may use.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <utility>

namespace pdf_kiln::crypto {

enum class PolicyMode : uint8_t { Compat = 0, Strict = 1, FipsStrict = 2, Cnsa2 = 3, PqcReady = 4 };

// "compat", "strict", "fips-strict", "cnsa2", "pqc-ready".
std::string_view policy_mode_text(PolicyMode mode);

struct SecurityPolicy {
    // Keys of `algorithm_rules` that the policy consults: (hash class, 0) for MD5 key
    // derivation when reading, (hash class, 1) for legacy encryption when writing.
    static constexpr std::pair<uint8_t, uint8_t> kLegacyReadRule{0, 0};
    static constexpr std::pair<uint8_t, uint8_t> kLegacyWriteRule{0, 1};

    PolicyMode mode = PolicyMode::Compat;
    // (algorithm class, algorithm number) -> true when denied, false when expressly allowed.
    std::map<std::pair<uint8_t, uint8_t>, bool> algorithm_rules;
    uint16_t legacy_write_locked = 0;
    // The smallest RSA modulus, in bits, that the signing code signs with; 0 sets no minimum.
    // Keys below 2048 bits are within reach of factoring and are refused by default.
    uint16_t min_rsa_signing_bits = 2048;

    // Whether a revision 2-4 standard security handler may be opened.
    bool permits_legacy_read() const;
    // Whether revision 2-4 encryption may be written.
    bool permits_legacy_write() const;
};

// The process-wide policy, made with the defaults on first use and never changed.
const SecurityPolicy& active_security_policy();

} // namespace pdf_kiln::crypto
