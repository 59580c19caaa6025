// Independent checks of signed PDFs: pdfsig and mutool judge the signatures, openssl the CMS
// container over the bytes /ByteRange covers, qpdf the file's syntax; and peer-signed fixtures
// made with `mutool sign` and `pdfsig -add-signature`. Each check says whether its tool exists.
#pragma once

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/signing_keys.hpp"
#include "support/tools.hpp"

namespace kiln_test {

inline bool have_signature_peers() {
    return have_tool("pdfsig") && have_tool("mutool") && have_tool("qpdf") && have_tool("openssl");
}

inline size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// What the peers say about a signed file.
struct PeerVerdict {
    size_t signatures = 0;     // as pdfsig counts them
    size_t valid = 0;          // "Signature is Valid."
    bool total_signed = false; // the last signature covers the whole document
    bool mutool_unchanged = false;
    bool qpdf_clean = false;              // qpdf --check reports neither warning nor error
    bool openssl_verifies = false;        // the last signature's container over its covered bytes
    bool openssl_rejects_changed = false; // ... and not after one covered byte is changed
    std::string pdfsig_output;

    bool all_good() const {
        return signatures > 0 && valid == signatures && total_signed && mutool_unchanged &&
               qpdf_clean && openssl_verifies && openssl_rejects_changed;
    }
};

// The four numbers of the file's last /ByteRange; nothing when it has none.
inline std::optional<std::array<size_t, 4>> last_byte_range(const std::vector<uint8_t>& file) {
    const std::string text(file.begin(), file.end());
    const size_t at = text.rfind("/ByteRange");
    if (at == std::string::npos) return std::nullopt;
    const size_t open = text.find('[', at);
    if (open == std::string::npos) return std::nullopt;
    std::array<size_t, 4> v{};
    if (std::sscanf(text.c_str() + open + 1, "%zu %zu %zu %zu", &v[0], &v[1], &v[2], &v[3]) != 4)
        return std::nullopt;
    return v;
}

// The last /ByteRange of the file and the bytes it covers.
inline std::vector<uint8_t> covered_bytes(const std::vector<uint8_t>& file) {
    const auto r = last_byte_range(file);
    if (!r) return {};
    const auto [a, b, c, d] = *r;
    if (a + b > file.size() || c + d > file.size()) return {};
    std::vector<uint8_t> out(file.begin() + a, file.begin() + a + b);
    out.insert(out.end(), file.begin() + c, file.begin() + c + d);
    return out;
}

// The last /ByteRange's gap ("<" hex ">") decoded; the container's own length ends it, the
// zero padding after it is ignored by DER readers.
inline std::string signature_contents(const std::vector<uint8_t>& file) {
    const auto r = last_byte_range(file);
    if (!r) return {};
    const size_t from = (*r)[1] + 1, to = (*r)[2] - 1;
    if (from >= to || to > file.size()) return {};
    const std::string text(file.begin() + from, file.begin() + to);
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

inline PeerVerdict judge_signed_file(const std::string& path, const std::string& ca_pem) {
    PeerVerdict v;
    TempDir scratch;
    v.pdfsig_output = run_command("pdfsig -nocert " + shell_quote(path)).output;
    // Unsigned signature fields are listed too; they are not signatures.
    v.signatures = count_of(v.pdfsig_output, "Signature #") -
                   count_of(v.pdfsig_output, "The signature form field is not signed.");
    v.valid = count_of(v.pdfsig_output, "Signature is Valid.");
    // "Total document signed" belongs to the last signature listed.
    const size_t last = v.pdfsig_output.rfind("Signature #");
    v.total_signed = last != std::string::npos &&
                     v.pdfsig_output.find("Total document signed", last) != std::string::npos;
    v.mutool_unchanged =
        run_command("mutool sign -v " + shell_quote(path))
            .output.find("The document is unchanged since signing") != std::string::npos;
    const auto qpdf = run_command("qpdf --check " + shell_quote(path) + " 2>&1");
    v.qpdf_clean = qpdf.status == 0 &&
                   qpdf.output.find("No syntax or stream encoding errors") != std::string::npos &&
                   qpdf.output.find("WARNING") == std::string::npos;
    // pdfsig -dump writes <name>.sig<N> into the working directory.
    const std::string dumped = scratch.file("f.pdf");
    run_command("cp " + shell_quote(path) + " " + shell_quote(dumped) + " && cd " +
                shell_quote(scratch.path().string()) + " && pdfsig -dump f.pdf");
    // Numbered among all fields: the highest number is the last signature.
    std::string sig;
    for (int i = 0; i < 64; ++i)
        if (std::filesystem::exists(scratch / ("f.pdf.sig" + std::to_string(i))))
            sig = scratch.file("f.pdf.sig" + std::to_string(i));
    const std::vector<uint8_t> file = read_file(path);
    if (sig.empty()) {
        // pdfsig dumps nothing when an unsigned field comes first: take the last signature's
        // /Contents from the gap its /ByteRange leaves.
        sig = scratch.file("contents.der");
        write_file(sig, signature_contents(file));
    }
    std::vector<uint8_t> covered = covered_bytes(file);
    write_file(scratch / "covered", std::string(covered.begin(), covered.end()));
    const std::string verify = "openssl cms -verify -binary -inform DER -in " + shell_quote(sig) +
                               " -content " + shell_quote(scratch.file("covered")) + " -CAfile " +
                               shell_quote(ca_pem) + " -purpose any -out /dev/null";
    v.openssl_verifies = !covered.empty() && run_command(verify).status == 0;
    if (!covered.empty()) {
        covered[covered.size() / 2] ^= 0x01;
        write_file(scratch / "covered", std::string(covered.begin(), covered.end()));
        v.openssl_rejects_changed = run_command(verify).status != 0;
    }
    return v;
}

// Signs `in` with `mutool sign` in its unsigned signature field `field_number`.
inline bool mutool_sign(const SigningKeys& keys, const std::string& in, const std::string& out,
                        int field_number) {
    return run_command("mutool sign -s " + shell_quote(keys.path("leaf.p12")) + " -P pw -o " +
                       shell_quote(out) + " " + shell_quote(in) + " " +
                       std::to_string(field_number))
               .status == 0;
}

// Signs `in` with `pdfsig -add-signature` from an NSS database holding the leaf key store.
inline bool pdfsig_sign(const SigningKeys& keys, const std::string& in, const std::string& out,
                        const std::string& reason) {
    if (!have_tool("certutil") || !have_tool("pk12util")) return false;
    const std::string db = "sql:" + keys.path("nss");
    static const bool made = [&] {
        return run_command("mkdir -p " + shell_quote(keys.path("nss")) + " && certutil -N -d " +
                           shell_quote(db) + " --empty-password && pk12util -i " +
                           shell_quote(keys.path("leaf.p12")) + " -d " + shell_quote(db) +
                           " -W pw -K ''")
                   .status == 0;
    }();
    return made && run_command("pdfsig -nssdir " + shell_quote(db) +
                               " -add-signature -nick 'Jane Signer' -reason " +
                               shell_quote(reason) + " " + shell_quote(in) + " " + shell_quote(out))
                           .status == 0;
}

} // namespace kiln_test
