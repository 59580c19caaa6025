// A Word binary document as this reader sees it: the main text, cleaned into plain text, and
// the pictures of its "Data" stream.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cfb/compound_file.hpp"
#include "cfb/officeart.hpp"
#include "lib/errors.hpp"

namespace office_kiln::doc {

struct DocDocument {
    std::string text; // UTF-8, cleaned by clean_word_text
    std::vector<cfb::OfficeArtPicture> images;

    // Reads the document out of its compound file: the FIB of "WordDocument", the piece table
    // from the table stream it names ("1Table" or "0Table", the other one as fallback), the
    // main text, and the pictures of "Data". Fails when there is no "WordDocument" stream
    // (MissingStream), when the document is encrypted, and when a structure the text needs is
    // missing or damaged (the FIB, the table stream, the piece table, a looping sector chain),
    // naming what is wrong: a damaged file never reads as an empty document.
    static std::expected<DocDocument, DocError> read(cfb::CompoundFile& file);

    // Every non-blank line becomes a paragraph; runs of blank lines become one empty line.
    std::string to_markdown() const;
};

// Word's control characters as plain text: cell marks become tabs; line, page and paragraph
// breaks become line feeds; the three field marks (and U+0001, U+0008) are removed.
std::string clean_word_text(std::string_view text);

// The pictures of a "Data" stream (the BLIP byte scan).
std::vector<cfb::OfficeArtPicture> extract_doc_images(std::span<const uint8_t> data);

} // namespace office_kiln::doc
