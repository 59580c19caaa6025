// The piece table of a Word binary document: where each run of the document's characters is
// stored in the "WordDocument" stream, as 8-bit (Windows-1252) or 16-bit (UTF-16LE) text.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "lib/errors.hpp"

namespace office_kiln::doc {

struct Piece {
    uint32_t cp_start = 0;
    uint32_t cp_end = 0;
    uint32_t fc = 0;         // as stored, bit 30 included
    bool compressed = false; // bit 30 of fc: one byte per character
};

struct PieceTable {
    std::vector<Piece> pieces;

    // Reads the CLX: property runs (skipped) followed by the piece descriptor table.
    static std::expected<PieceTable, DocError> parse(std::span<const uint8_t> clx);

    // The main document text (characters below `ccp_text`) as UTF-8. Pieces whose bytes do not
    // fit in the stream are left out; the text stops at the engine's expansion cap.
    std::string extract_text(std::span<const uint8_t> word_document, uint32_t ccp_text) const;
};

} // namespace office_kiln::doc
