// Which characters an installed face really draws. A face may map a character to a glyph with
// no outline (NanumSquare so maps the Han ideographs its character set lists), so what the
// font configuration says a face covers is checked against the face's glyphs. The verdicts are
// remembered per face file, so a file is read again only for characters not asked of it before,
// and a file that holds no face is not read again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "object.hpp"

namespace pdf_kiln::rendering {

// Reads the face at `index` of the font file at `path` as a font file of its own.
using FaceFileReader = std::function<std::optional<Bytes>(const std::string& path, uint32_t index)>;

struct DrawnChars {
    std::vector<char32_t> chars; // those asked that the face draws, in the order asked
    std::optional<Bytes> bytes;  // the face's bytes, when they were read for this answer
};

// Those of `chars` that the face at `index` of the font file at `path` draws with an outline;
// characters that draw no ink anywhere (spaces, format characters) count as drawn. None of them
// when the face cannot be read. The verdicts are kept for the process per face file (its path,
// face index, size and modification time), for a bounded number of characters and of files (a
// new file taking the place of the one asked of least lately); a file that could not be read,
// or held no face, is kept as such, so that a search listing it again does not read it again
// until it changes. The file is read, through `read`, only when a character has no kept
// verdict or `bytes_wanted`, and then the bytes read come back with the answer, which is then
// theirs: a file replaced while it was read is judged by the bytes read, and nothing is kept
// for it. Safe to call from several threads at once.
DrawnChars chars_with_outlines(const std::string& path, uint32_t index,
                               const std::vector<char32_t>& chars, const FaceFileReader& read,
                               bool bytes_wanted = false);

} // namespace pdf_kiln::rendering
