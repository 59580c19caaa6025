// Signing credentials made once per test process with the openssl command: a CA, a leaf it
// signed (PKCS#12 key stores in the current and the legacy format, the key as PKCS#8 and
// PKCS#1 PEM), a 1024-bit self-signed pair, and key stores without a key, without a
// certificate, or whose key is not its certificate's. Tests that need them skip when openssl
// is not installed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/tools.hpp"

namespace kiln_test {

struct SigningKeys {
    TempDir dir;
    std::string password = "pw";

    std::string path(const std::string& name) const { return dir.file(name); }
    std::vector<uint8_t> bytes(const std::string& name) const { return read_file(dir / name); }
    std::string text(const std::string& name) const {
        const auto b = bytes(name);
        return {b.begin(), b.end()};
    }
};

// Null when openssl is missing or a command fails.
inline const SigningKeys* signing_keys() {
    static const std::unique_ptr<SigningKeys> keys = []() -> std::unique_ptr<SigningKeys> {
        if (!have_tool("openssl")) return nullptr;
        auto k = std::make_unique<SigningKeys>();
        const std::string d = shell_quote(k->dir.path().string());
        const std::string commands[] = {
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 "
            "-subj '/CN=Kiln Test CA'",
            "openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr "
            "-subj '/O=Kiln/CN=Jane Signer'",
            "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 365 "
            "-out leaf.pem",
            "openssl pkcs12 -export -inkey leaf.key -in leaf.pem -certfile ca.pem -passout pass:pw "
            "-out leaf.p12",
            "openssl pkcs12 -export -legacy -inkey leaf.key -in leaf.pem -certfile ca.pem "
            "-passout pass:pw -out leaf-legacy.p12",
            "openssl rsa -in leaf.key -traditional -out leaf-pkcs1.key",
            "openssl req -x509 -newkey rsa:1024 -nodes -keyout weak.key -out weak.pem -days 365 "
            "-subj '/CN=Weak Key'",
            "openssl pkcs12 -export -inkey weak.key -in weak.pem -passout pass:pw -out weak.p12",
            "openssl pkcs12 -export -nokeys -in leaf.pem -passout pass:pw -out nokey.p12",
            "openssl pkcs12 -export -nocerts -inkey leaf.key -passout pass:pw -out nocert.p12",
            // The CA's key beside the leaf's certificate: a pair that does not belong together.
            "openssl pkcs12 -export -nocerts -inkey ca.key -certfile leaf.pem -passout pass:pw "
            "-out mismatch.p12 2>/dev/null",
        };
        for (const std::string& c : commands)
            if (run_command("cd " + d + " && " + c + " >/dev/null").status != 0) return nullptr;
        return k;
    }();
    return keys.get();
}

} // namespace kiln_test
