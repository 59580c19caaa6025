// Ghostscript as the PDF/A peer: its own PDFA_def.ps, with the output profile opened by full
// path (this Ghostscript does not open it through the /ICCProfile name, and then writes no
// output intent).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/tools.hpp"

namespace kiln_test {

// The text of PDFA_def.ps reading its profile from `icc`; nothing when Ghostscript's file is
// not installed or no longer has the line this changes.
inline std::optional<std::string> ghostscript_pdfa_definition(const std::filesystem::path& icc) {
    const std::filesystem::path root = "/usr/share/ghostscript";
    if (!std::filesystem::is_directory(root)) return std::nullopt;
    for (const auto& version : std::filesystem::directory_iterator(root)) {
        const std::filesystem::path def = version.path() / "lib" / "PDFA_def.ps";
        if (!std::filesystem::exists(def)) continue;
        const auto bytes = read_file(def);
        std::string text(bytes.begin(), bytes.end());
        const std::string call = "{ICCProfile (r) file}";
        const size_t at = text.find(call);
        if (at == std::string::npos) return std::nullopt;
        text.replace(at, call.size(), "{(" + icc.string() + ") (r) file}");
        return text;
    }
    return std::nullopt;
}

} // namespace kiln_test
