// Where a document's bytes come from: an owned buffer, a borrowed range the caller keeps alive
// for the parse, or a file read in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <variant>
#include <vector>

namespace office_kiln {

struct FileSourcePath {
    std::filesystem::path path;
};

using DocumentSource = std::variant<std::vector<uint8_t>, std::span<const uint8_t>, FileSourcePath>;

} // namespace office_kiln
