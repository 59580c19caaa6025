/*
 * Answers whether legacy encryption may be read or written, from the policy's mode and its
 * optional per-algorithm rules.
 */
#include "crypto/policy.hpp"

namespace pdf_kiln::crypto {

std::string_view policy_mode_text(PolicyMode mode) {
    switch (mode) {
    case PolicyMode::Compat: return "compat";
    case PolicyMode::Strict: return "strict";
    case PolicyMode::FipsStrict: return "fips-strict";
    case PolicyMode::Cnsa2: return "cnsa2";
    case PolicyMode::PqcReady: return "pqc-ready";
    }
    return "unknown";
}

bool SecurityPolicy::permits_legacy_read() const {
    if (mode == PolicyMode::FipsStrict) return false;
    const auto it = algorithm_rules.find(kLegacyReadRule);
    return it == algorithm_rules.end() || !it->second;
}

bool SecurityPolicy::permits_legacy_write() const {
    const auto it = algorithm_rules.find(kLegacyWriteRule);
    // An explicit rule outranks the lock and every mode but FipsStrict: under Strict, {0, 1} ->
    // false permits writing. Without a rule, Compat alone may write, and only while the lock is 0.
    if (it != algorithm_rules.end()) return !it->second && mode != PolicyMode::FipsStrict;
    return mode == PolicyMode::Compat && legacy_write_locked == 0;
}

const SecurityPolicy& active_security_policy() {
    static const SecurityPolicy policy{};
    return policy;
}

} // namespace pdf_kiln::crypto
