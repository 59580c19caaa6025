// Saving an opened document as DOCX, XLSX or PPTX. In its own format the document's package is
// copied part for part, so nothing the readers leave out is lost (formulas, styles, merges,
// hyperlinks, pictures, comments); in another format it goes through the IR.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ir.hpp"
#include "lib/document.hpp"
#include "lib/errors.hpp"
#include "lib/format.hpp"

namespace office_kiln {

// Which file a path named, and in which state: a file replaced or written to since has another.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Where an opened package's bytes can be had again: the file it was read from, as it was
// then, or the bytes it was read from.
struct PackageFile {
    std::filesystem::path path;
    FileStamp stamp;
};
using PackageOrigin =
    std::variant<std::monostate, PackageFile, std::shared_ptr<const std::vector<uint8_t>>>;

// The origin of a document opened from `path`: the file, when the document is a package and
// the file's stamp before the open (`before`) still holds; else none.
PackageOrigin package_origin(const Document& doc, const std::filesystem::path& path,
                             const std::optional<FileStamp>& before);

// Writes `doc` as `target` (DOCX, XLSX or PPTX) at `path`. Answers what the saved file lacks
// that the document had: the document's own losses (a damaged file read in part) and a copy
// of the package that could not be made. Saving over the origin's own file makes the origin
// the package's bytes, so that a later save still copies the package the document came from.
OfficeResult<std::vector<std::string>> save_document_as(const Document& doc, PackageOrigin& origin,
                                                        DocumentFormat target,
                                                        const std::filesystem::path& path);

// Writes the IR as a package of format `f` (DOCX, XLSX or PPTX) at `path`.
OfficeResult<void> write_ir_as(DocumentIR ir, DocumentFormat f, const std::filesystem::path& path);

// Creates a file of format `f` from Markdown; pictures are looked for in `base`.
OfficeResult<void> write_markdown_as(std::string_view markdown, DocumentFormat f,
                                     const std::filesystem::path& path,
                                     const std::optional<std::filesystem::path>& base);

} // namespace office_kiln
