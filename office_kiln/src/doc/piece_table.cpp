/*
 * Turns the CLX bytes into a list of character ranges with stream offsets, then follows that list
 * to assemble UTF-8 text. Parsing checks only the table's own layout; whether a piece lies inside
 * the WordDocument stream is tested during extraction, where that stream is at hand. Extraction
 * walks the pieces in stored order and stops at the first one starting at or past ccp_text.
 */
#include "doc/piece_table.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cfb/text.hpp"
#include "core/limits.hpp"
#include "core/xml/encoding.hpp"
#include "log.hpp"
#include "util/text_lines.hpp"

namespace office_kiln::doc {

using cfb::le16;
using cfb::le32;

namespace {

constexpr std::string_view kLogTarget = "office_kiln::doc";
constexpr uint32_t kCompressedBit = 0x40000000;

DocError invalid(std::string text) {
    return DocError::invalid_piece_table(std::move(text));
}

} // namespace

std::expected<PieceTable, DocError> PieceTable::parse(std::span<const uint8_t> clx) {
    size_t p = 0;
    for (;;) {
        if (p >= clx.size())
            return std::unexpected(
                invalid(fmt::format("expected Pcdt (0x02) at offset {}, found None", p)));
        const uint8_t tag = clx[p];
        if (tag == 0x01) {
            if (clx.size() - p < 3) return std::unexpected(invalid("Grpprl truncated"));
            // Skips the tag, the 2-byte length and the data: a length of 10 at offset 0 moves p to
            // 13. A length running past the end is caught by the check at the top of the loop.
            p += 3 + size_t{le16(clx, p + 1)};
            continue;
        }
        if (tag != 0x02)
            return std::unexpected(
                invalid(fmt::format("expected Pcdt (0x02) at offset {}, found Some({})", p, tag)));
        break;
    }
    if (clx.size() - p < 5) return std::unexpected(invalid("Pcdt size truncated"));
    const uint32_t lcb = le32(clx, p + 1);
    // A size larger than what remains is clamped, since DocDocument::read may already have cut the
    // CLX at the stream's end.
    const auto plc = clx.subspan(p + 5, std::min<size_t>(lcb, clx.size() - p - 5));
    if (plc.size() < 8) return std::unexpected(invalid("PlcPcd too small"));

    PieceTable table;
    // n + 1 positions of 4 bytes precede n descriptors of 8, so 28 bytes give n = 2, with
    // descriptors from offset 12 and their fc values at 14 and 22.
    const size_t n = (plc.size() - 4) / 12;
    table.pieces.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t fc = le32(plc, 4 * (n + 1) + 8 * i + 2);
        table.pieces.push_back(
            Piece{le32(plc, 4 * i), le32(plc, 4 * i + 4), fc, (fc & kCompressedBit) != 0});
    }
    return table;
}

std::string PieceTable::extract_text(std::span<const uint8_t> stream, uint32_t ccp_text) const {
    // Pieces may overlap in the stream, so a small file could otherwise name gigabytes of text.
    const uint64_t cap = core::max_decompress_bytes();
    std::string out;
    uint64_t lost_chars = 0;
    for (const Piece& piece : pieces) {
        if (piece.cp_start >= ccp_text) break;
        const uint32_t end_cp = std::min(ccp_text, piece.cp_end);
        // Skips empty and reversed ranges, which would wrap the unsigned subtraction below.
        if (end_cp <= piece.cp_start) continue;
        const uint64_t count = end_cp - piece.cp_start;
        // 64-bit offsets: fc and the byte count each fit in 33 bits, so the sums cannot wrap.
        const uint64_t start = piece.compressed ? (piece.fc & ~kCompressedBit) / 2 : piece.fc;
        // For 10 characters, a compressed fc of 0x40000800 means 10 bytes at 1024, while a plain
        // 0x800 means 20 bytes at 2048.
        const uint64_t length = piece.compressed ? count : 2 * count;
        if (start + length > stream.size()) {
            lost_chars += count;
            continue;
        }
        const auto bytes = stream.subspan(static_cast<size_t>(start), static_cast<size_t>(length));
        if (piece.compressed) {
            const std::string_view chars(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            out += core::xml::decode_to_utf8("windows-1252", chars).value_or(std::string());
        } else {
            cfb::append_utf16le_lossy(out, bytes);
        }
        // Checked after each piece, so out can pass the cap by one piece's text before it is cut.
        if (out.size() > cap) {
            pdf_kiln::log::warn(kLogTarget, "document text cut at {} bytes", cap);
            out.resize(pdf_kiln::util::utf8_prefix(out, static_cast<size_t>(cap)).size());
            break;
        }
    }
    if (lost_chars)
        pdf_kiln::log::warn(kLogTarget,
                            "{} characters of the text are left out: their pieces lie past the "
                            "end of the {}-byte WordDocument stream",
                            lost_chars, stream.size());
    return out;
}

} // namespace office_kiln::doc
