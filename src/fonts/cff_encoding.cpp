// A small CFF reader of our own: only the INDEX, Top DICT, charset and encoding structures are
// needed, read leniently with partial results where a truncated program still says something.
#include "fonts/cff_encoding.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fonts/byte_reader.hpp"
#include "fonts/font_data.hpp"
#include "fonts/glyph_names.hpp"
#include "fonts/glyph_tables.hpp"
#include "log.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::fonts {

namespace {

// Log target shared by the messages of this reader.
constexpr std::string_view kTarget = "pdf_kiln::fonts::cff_encoding";

// An INDEX: item i is data_base + offsets[i] .. data_base + offsets[i + 1].
struct CffIndex {
    // Offsets in an INDEX count from 1, so data_base is the byte before the first item. With
    // offsets {1, 4, 9}, item 0 is bytes 1 to 3 after data_base and item 1 is bytes 4 to 8.
    uint64_t data_base = 0;
    std::vector<uint32_t> offsets;
    // Position just past the INDEX. The Name, Top DICT and String INDEXes lie back to back, so
    // this is where the next one starts.
    uint64_t end = 0;

    // There is one more offset than there are items. An empty INDEX keeps no offsets, and without
    // the test the subtraction would wrap.
    size_t count() const { return offsets.empty() ? 0 : offsets.size() - 1; }
    // Needs i < count() and the same bytes the INDEX was read from. read_index has checked the
    // order and range of the offsets, so the length cannot wrap and the span stays inside b.
    FontBytes item(FontBytes b, size_t i) const {
        return b.subspan(data_base + offsets[i], offsets[i + 1] - offsets[i]);
    }
};

// Reads a 16-bit count, one byte with the offset size, count + 1 offsets of that size, then the
// item data. The whole structure is accepted or nothing is returned, so callers use a returned
// index without further checks.
std::optional<CffIndex> read_index(FontBytes b, uint64_t pos) {
    auto count = be_u16(b, pos);
    if (!count) return std::nullopt;
    CffIndex index;
    // An empty INDEX is the count alone, so it ends two bytes on. That is a valid result, as for a
    // program without strings of its own.
    if (*count == 0) {
        index.end = pos + 2;
        return index;
    }
    if (pos + 2 >= b.size()) return std::nullopt;
    const uint8_t off_size = b[pos + 2];
    if (off_size < 1 || off_size > 4) return std::nullopt;
    const uint64_t offsets_pos = pos + 3;
    const uint64_t offsets_len = (uint64_t(*count) + 1) * off_size;
    // Has to come before the resize and the loop, which index b without checks of their own. The
    // largest case is 65536 offsets of 4 bytes, 262144 bytes.
    if (!range_fits(offsets_pos, offsets_len, b.size())) return std::nullopt;
    index.offsets.resize(size_t(*count) + 1);
    for (size_t i = 0; i <= *count; ++i) {
        uint32_t v = 0;
        // Big-endian, 1 to 4 bytes: 01 2C with off_size 2 gives 1 * 256 + 44 = 300.
        for (uint8_t k = 0; k < off_size; ++k) v = (v << 8) | b[offsets_pos + i * off_size + k];
        index.offsets[i] = v;
    }
    // Minus one because offsets count from 1. For an INDEX at 4 with two items and one-byte
    // offsets, the offsets fill bytes 7 to 9 and data_base is 9, so offset 1 is byte 10.
    index.data_base = offsets_pos + offsets_len - 1;
    // item() relies on both tests: offsets that do not fall keep its length from wrapping, and the
    // end test keeps it inside b. Equal neighbours are fine and mean an empty item.
    for (size_t i = 0; i < *count; ++i) {
        if (index.offsets[i + 1] < index.offsets[i]) return std::nullopt;
        if (index.data_base + index.offsets[i + 1] > b.size()) return std::nullopt;
    }
    index.end = index.data_base + index.offsets[*count];
    return index;
}

// The Top DICT keys this reader uses; absent keys are 0. A negative value can only be an
// invalid offset, so it reads as one that lies past any program.
struct TopDict {
    // For charset and encoding, 0 is also the id of a predefined one, so an absent key and an
    // explicit 0 are treated alike. For charstrings, 0 means there is none.
    uint64_t charset = 0;
    uint64_t encoding = 0;
    uint64_t charstrings = 0;
    bool cid_keyed = false; // a ROS entry: glyphs are named by CID, not by charset names
};

// UINT64_MAX compares above the predefined ids and fails the position tests of be_u16,
// read_charset and read_encoding, so a negative offset ends as a custom table that cannot be read.
uint64_t offset_value(int64_t v) {
    return v < 0 ? UINT64_MAX : uint64_t(v);
}

// Numbers collect in `operands` until an operator byte uses and clears them. Damage is not
// reported: keys read before it stand, and a repeated key takes its last value.
TopDict read_top_dict(FontBytes d) {
    TopDict top;
    std::vector<int64_t> operands;
    size_t i = 0;
    while (i < d.size()) {
        const uint8_t b0 = d[i];
        if (b0 <= 21) {
            uint32_t op = b0;
            size_t len = 1;
            // Byte 12 opens a two-byte operator. Adding 1200 keeps these apart from the one-byte
            // operators 0 to 21: 12 30 becomes 1230, the ROS entry tested below.
            if (b0 == 12) {
                if (i + 1 >= d.size()) break;
                op = 1200 + d[i + 1];
                len = 2;
            }
            // An operator with no operands leaves its key as it was; with several, the last one
            // counts.
            if (!operands.empty()) {
                if (op == 15) top.charset = offset_value(operands.back());
                if (op == 16) top.encoding = offset_value(operands.back());
                if (op == 17) top.charstrings = offset_value(operands.back());
            }
            if (op == 1230) top.cid_keyed = true;
            // Cleared after operators that are ignored too, or their operands would be taken by a
            // later operator that has none.
            operands.clear();
            i += len;
        } else if (b0 >= 32 && b0 <= 246) {
            // One byte covers -107 to 107: 139 is 0 and 239 is 100.
            operands.push_back(int64_t(b0) - 139);
            i += 1;
        } else if (b0 >= 247 && b0 <= 250 && i + 1 < d.size()) {
            // Two bytes cover 108 to 1131: 247 0 is 108, and 250 255 is 3 * 256 + 255 + 108 =
            // 1131.
            operands.push_back((int64_t(b0) - 247) * 256 + d[i + 1] + 108);
            i += 2;
        } else if (b0 >= 251 && b0 <= 254 && i + 1 < d.size()) {
            // The mirror image, -108 to -1131: 252 10 is -256 - 10 - 108 = -374.
            operands.push_back(-(int64_t(b0) - 251) * 256 - d[i + 1] - 108);
            i += 2;
        } else if (b0 == 28 && i + 2 < d.size()) {
            // The cast restores the sign: FF FE is -2, not 65534.
            operands.push_back(int16_t((d[i + 1] << 8) | d[i + 2]));
            i += 3;
        } else if (b0 == 29 && i + 4 < d.size()) {
            const uint32_t v = (uint32_t(d[i + 1]) << 24) | (uint32_t(d[i + 2]) << 16) |
                               (uint32_t(d[i + 3]) << 8) | d[i + 4];
            operands.push_back(int32_t(v));
            i += 5;
        } else if (b0 == 30) {
            // A real number: its nibbles are skipped up to the first 0xF nibble; it counts as 0.
            ++i;
            while (i < d.size()) {
                const uint8_t n = d[i++];
                if ((n >> 4) == 0xF || (n & 0xF) == 0xF) break;
            }
            // Pushed so that an operator whose last operand is a real number gets 0 and not the
            // operand before it.
            operands.push_back(0);
        } else {
            // Moving on by one byte keeps the loop advancing whatever the byte is.
            i += 1; // reserved byte or an operand cut off by the end
        }
    }
    return top;
}

// What prepare hands to the other functions. `bytes` is a view of the caller's program, narrowed
// to the CFF table when wrapped, and the offsets in `top` and `strings` count from its start. The
// caller's bytes must outlive this object and the names it gives out.
struct CffProgram {
    FontBytes bytes;
    TopDict top;
    CffIndex strings;

    // The glyph name of a SID: a standard string, or an item of the String INDEX that is UTF-8.
    std::optional<std::string_view> sid_name(uint32_t sid) const {
        // SIDs 0 to 390 are the standard strings and the program's own start at 391, so SID 393 is
        // item 2 of the String INDEX.
        if (sid < 391) return std::string_view(data::cff_standard_strings[sid]);
        const uint64_t k = sid - 391;
        if (k >= strings.count()) return std::nullopt;
        const FontBytes item = strings.item(bytes, size_t(k));
        if (!util::is_valid_utf8(item)) return std::nullopt;
        return std::string_view(reinterpret_cast<const char*>(item.data()), item.size());
    }
};

// Finds the bare CFF program (directly or in an OpenType wrapper) and reads its header, Name,
// Top DICT and String INDEXes.
std::optional<CffProgram> prepare(ByteView program, bool log_wrapper) {
    if (program.size() <= 3) return std::nullopt;
    FontBytes cff = program;
    // A bare program starts with major version 1. Neither wrapper signature does (one starts with
    // 4F, the other with 00), so the first byte tells them apart.
    if (program[0] != 1) {
        auto table = find_cff_table(program);
        if (!table) {
            if (log_wrapper)
                log::debug(kTarget, "CFF version {} not supported (expected 1)", program[0]);
            return std::nullopt;
        }
        if (log_wrapper)
            log::debug(kTarget, "Extracted CFF table ({} bytes) from OpenType wrapper ({} bytes)",
                       table->size(), program.size());
        cff = *table;
        // The extracted table has to pass the same test as a bare program; a wrapper inside a
        // wrapper is not followed.
        if (cff.size() <= 3 || cff[0] != 1) return std::nullopt;
    }
    const uint8_t header_size = cff[2];
    // The header gives its own size, which places the Name INDEX. The names go unused: that INDEX
    // is read for its end, where the Top DICT INDEX begins, whose end in turn leads to the String
    // INDEX.
    auto names = read_index(cff, header_size);
    if (!names) return std::nullopt;
    auto top_dicts = read_index(cff, names->end);
    if (!top_dicts || top_dicts->count() == 0) return std::nullopt;
    auto strings = read_index(cff, top_dicts->end);
    if (!strings) return std::nullopt;
    // Item 0 is the first font of the program; further Top DICTs are ignored.
    return CffProgram{cff, read_top_dict(top_dicts->item(cff, 0)), std::move(*strings)};
}

// The glyph count: the CharStrings INDEX count when it is there, else 256.
uint32_t glyph_count(const CffProgram& cff) {
    // An INDEX starts with its count, so two bytes at the CharStrings offset are enough and the
    // rest of it is not checked here.
    if (cff.top.charstrings > 0) {
        if (auto n = be_u16(cff.bytes, cff.top.charstrings)) return *n;
    }
    return 256;
}

// The glyphs a charset read for codes 0-255 may cover. A charset holds one entry per glyph;
// reading 256 entries from a subset of a few glyphs would take the bytes after the charset
// (CharStrings, subroutines) for glyph names.
uint32_t code_glyph_count(const CffProgram& cff) {
    // A subset of 12 glyphs gives 12, a font of 3000 gives 256.
    return std::min<uint32_t>(256, glyph_count(cff));
}

// Glyph id -> SID for `glyphs` glyphs (glyph 0 is .notdef). A charset cut short keeps what it
// read; an unknown format fails.
std::optional<std::vector<uint32_t>> read_charset(FontBytes b, uint64_t offset, uint32_t glyphs) {
    // At least one entry, so that glyph 0 is there even for a count of 0.
    const uint32_t wanted = std::max<uint32_t>(glyphs, 1);
    // This test also keeps offset + 1 below from wrapping for an offset of UINT64_MAX.
    if (offset >= b.size()) return std::nullopt;
    const uint8_t format = b[offset];
    if (format > 2) return std::nullopt;
    // The program does not store glyph 0, so its SID 0 is put in here and the stored entries begin
    // with glyph 1.
    std::vector<uint32_t> sids{0};
    uint64_t pos = offset + 1;
    while (sids.size() < wanted) {
        // Format 0 lists one SID per glyph. Formats 1 and 2 list runs: a first SID, then how many
        // follow it, in one byte or two.
        if (format == 0) {
            auto sid = be_u16(b, pos);
            if (!sid) break;
            sids.push_back(*sid);
            pos += 2;
            continue;
        }
        // A run with first 34 and left 2 gives SIDs 34, 35 and 36 to the next three glyphs. Each
        // run adds at least one entry, so the outer loop advances, and a run reaching past the
        // wanted glyphs is cut. Sums are 32-bit and may pass 0xFFFF, which cff_glyph_names and
        // cff_cid_glyphs test for.
        auto first = be_u16(b, pos);
        if (!first) break;
        uint32_t left;
        if (format == 1) {
            if (pos + 2 >= b.size()) break;
            left = b[pos + 2];
            pos += 3;
        } else {
            auto l = be_u16(b, pos + 2);
            if (!l) break;
            left = *l;
            pos += 4;
        }
        for (uint32_t i = 0; i <= left && sids.size() < wanted; ++i)
            sids.push_back(uint32_t(*first) + i);
    }
    return sids;
}

// Glyph g gets SID g, in the same shape as the result of read_charset.
std::vector<uint32_t> identity_charset(uint32_t glyphs) {
    std::vector<uint32_t> sids(std::max<uint32_t>(glyphs, 1));
    for (uint32_t g = 0; g < sids.size(); ++g) sids[g] = g;
    return sids;
}

// Supplements are kept apart because they give a SID, not a glyph. One caller resolves it to a
// glyph through the charset, another goes straight to its name.
struct CffEncodingTable {
    std::map<uint8_t, uint16_t> codes;                     // code -> glyph
    std::vector<std::pair<uint8_t, uint32_t>> supplements; // code -> SID
};

// The low seven bits of the first byte are the format and the top bit says that supplements
// follow. A short format 0 table returns the codes read so far, while a short format 1 table
// returns nothing.
std::optional<CffEncodingTable> read_encoding(FontBytes b, uint64_t offset) {
    if (offset >= b.size()) return std::nullopt;
    const uint8_t format_byte = b[offset];
    uint64_t pos = offset + 1;
    CffEncodingTable enc;
    switch (format_byte & 0x7F) {
    case 0: {
        if (pos >= b.size()) return enc;
        const uint8_t n = b[pos++];
        // Codes are stored in glyph order from glyph 1. The counter is 16 bits wide so that n =
        // 255 ends the loop; an 8-bit one would wrap and go on. A code listed twice keeps its
        // later glyph.
        for (uint16_t glyph = 1; glyph <= n; ++glyph) {
            if (pos >= b.size()) return enc; // cut short: what was read stands
            enc.codes.insert_or_assign(b[pos++], glyph);
        }
        break;
    }
    case 1: {
        if (pos >= b.size()) return std::nullopt;
        const uint8_t ranges = b[pos++];
        // The glyph number runs on across ranges: first 65, left 2, then first 97, left 0 give
        // codes 65 to 67 glyphs 1 to 3 and code 97 glyph 4. Even 255 ranges of 256 codes end at
        // glyph 65280, which fits 16 bits.
        uint16_t glyph = 1;
        for (uint8_t r = 0; r < ranges; ++r) {
            if (pos + 1 >= b.size()) return std::nullopt;
            const uint8_t first = b[pos];
            const uint8_t left = b[pos + 1];
            pos += 2;
            for (uint32_t i = 0; i <= left; ++i)
                enc.codes.insert_or_assign(uint8_t((first + i) & 0xFF), glyph++);
        }
        break;
    }
    default: return std::nullopt;
    }
    if ((format_byte & 0x80) && pos < b.size()) {
        const uint8_t sups = b[pos++];
        for (uint8_t s = 0; s < sups; ++s) {
            // A supplement is three bytes, the code and then the SID. Reading the SID at pos + 1
            // first also proves that b[pos] exists.
            auto sid = be_u16(b, pos + 1);
            if (!sid) return std::nullopt;
            enc.supplements.emplace_back(b[pos], *sid);
            pos += 3;
        }
    }
    return enc;
}

// SID -> glyph id (the lowest glyph wins).
std::unordered_map<uint32_t, uint16_t> glyphs_by_sid(const std::vector<uint32_t>& charset) {
    // try_emplace keeps the first glyph of a repeated SID, and the loop ends at the last glyph id
    // that 16 bits hold.
    std::unordered_map<uint32_t, uint16_t> by_sid;
    for (size_t g = 0; g < charset.size() && g <= 0xFFFF; ++g)
        by_sid.try_emplace(charset[g], uint16_t(g));
    return by_sid;
}

// Encoding values 0 and 1 are ids of predefined encodings, not positions. From 2 on the program's
// own table is read, 0 with a custom charset is resolved through glyph names, and other
// combinations give nothing.
std::optional<CodeGlyphMap> builtin_code_to_gid(const CffProgram& cff) {
    const uint64_t enc_offset = cff.top.encoding;
    const uint64_t charset_offset = cff.top.charset;
    if (enc_offset >= 2) {
        auto enc = read_encoding(cff.bytes, enc_offset);
        if (!enc) return std::nullopt;
        CodeGlyphMap map(enc->codes.begin(), enc->codes.end());
        if (!enc->supplements.empty()) {
            // The full count, not the cap of 256, since a supplement may name any glyph of the
            // program.
            const uint32_t n = glyph_count(cff);
            std::optional<std::vector<uint32_t>> charset =
                charset_offset <= 2 ? identity_charset(n)
                                    : read_charset(cff.bytes, charset_offset, n);
            if (charset) {
                const auto by_sid = glyphs_by_sid(*charset);
                for (auto [code, sid] : enc->supplements)
                    if (auto it = by_sid.find(sid); it != by_sid.end()) map[code] = it->second;
            }
        }
        if (map.empty()) return std::nullopt;
        return map;
    }
    if (enc_offset == 0 && charset_offset >= 3) {
        auto charset = read_charset(cff.bytes, charset_offset, code_glyph_count(cff));
        if (!charset) return std::nullopt;
        const auto by_sid = glyphs_by_sid(*charset);
        CodeGlyphMap map;
        for (uint32_t code = 0; code < 256; ++code) {
            // Goes from code to name, from name to standard SID, and from SID to the glyph holding
            // it. A code that fails at any step gets no entry.
            auto name = latin_glyph_name(uint16_t(code));
            if (!name) continue;
            auto slot = data::cff_standard_index.find(*name);
            if (!slot) continue;
            if (auto it = by_sid.find(data::cff_standard_values[*slot]); it != by_sid.end())
                map[uint8_t(code)] = it->second;
        }
        if (map.empty()) return std::nullopt;
        log::debug(kTarget, "CFF StandardEncoding\u2192charset GID mapping: {} entries",
                   map.size());
        return map;
    }
    return std::nullopt;
}

// `index` must lie within the table; a null entry marks a code without a name.
std::optional<std::string_view> name_from_table(const char* const* table, size_t index) {
    if (const char* n = table[index]) return std::string_view(n);
    return std::nullopt;
}

// The glyph name a code has under a PDF encoding, for matching against the charset.
std::optional<std::string_view> encoding_glyph_name(const FontEncoding& encoding, uint32_t code) {
    switch (encoding.kind) {
    case FontEncoding::Kind::Identity: return std::nullopt;
    case FontEncoding::Kind::Standard:
        if (encoding.name == "MacRomanEncoding") {
            if (code >= 32 && code <= 126) return latin_glyph_name(uint16_t(code));
            // This table starts at code 128, so code 200 is entry 72.
            if (code >= 128) return name_from_table(data::mac_roman_glyph_names, code - 128);
            return std::nullopt;
        }
        if (encoding.name == "StandardEncoding") {
            if (code >= 32 && code <= 126) return latin_glyph_name(uint16_t(code));
            // Unlike the Mac table, this one is indexed by the code itself.
            if (code >= 161 && code <= 251)
                return name_from_table(data::standard_encoding_glyph_names, code);
            return std::nullopt;
        }
        return latin_glyph_name(uint16_t(code));
    case FontEncoding::Kind::Custom: return latin_glyph_name(uint16_t(code));
    }
    return std::nullopt;
}

// Big-endian. `out` must already hold at + 2 bytes, since nothing is appended.
void put_u16(Bytes& out, size_t at, uint16_t v) {
    out[at] = uint8_t(v >> 8);
    out[at + 1] = uint8_t(v);
}
void put_u32(Bytes& out, size_t at, uint32_t v) {
    put_u16(out, at, uint16_t(v >> 16));
    put_u16(out, at + 2, uint16_t(v));
}

} // namespace

std::optional<ByteView> find_cff_table(ByteView program) {
    // Twelve bytes are the sfnt header; having them is what makes the two dereferences below
    // valid.
    if (program.size() <= 11) return std::nullopt;
    const uint32_t version = *be_u32(program, 0);
    if (version != 0x4F54544F /* OTTO */ && version != 0x00010000) return std::nullopt;
    const uint16_t tables = *be_u16(program, 4);
    for (uint32_t i = 0; i < tables; ++i) {
        // Each record is 16 bytes: tag, checksum, offset, length. Record 3 starts at 12 + 48 = 60.
        const uint64_t record = 12 + uint64_t(i) * 16;
        // Records lie at rising positions, so once one does not fit, no later one can.
        if (!range_fits(record, 16, program.size())) break;
        if (*be_u32(program, record) != 0x43464620 /* "CFF " */) continue;
        const uint32_t offset = *be_u32(program, record + 8);
        const uint32_t length = *be_u32(program, record + 12);
        // A record that points outside the program is passed over and the search goes on.
        if (range_fits(offset, length, program.size())) return program.subspan(offset, length);
    }
    return std::nullopt;
}

std::optional<CodeCharMap> parse_cff_builtin_encoding(ByteView program) {
    auto cff = prepare(program, true);
    if (!cff) return std::nullopt;
    const uint64_t enc_offset = cff->top.encoding;
    const uint64_t charset_offset = cff->top.charset;

    if (enc_offset == 0) {
        if (charset_offset > 2) {
            log::debug(kTarget,
                       "CFF StandardEncoding + custom charset; building charset-based map");
            auto charset = read_charset(cff->bytes, charset_offset, code_glyph_count(*cff));
            if (!charset) return std::nullopt;
            CodeCharMap map;
            // Glyph ids serve as codes here, so the walk starts after glyph 0 and stops at 255,
            // the last one-byte code.
            for (uint32_t g = 1; g < 256 && g < charset->size(); ++g) {
                auto name = cff->sid_name((*charset)[g]);
                if (!name) continue;
                if (auto cp = glyph_name_to_unicode(*name)) map[uint8_t(g)] = *cp;
            }
            if (!map.empty()) {
                log::debug(kTarget, "CFF charset-based fallback: {} character mappings",
                           map.size());
                return map;
            }
        }
        log::debug(kTarget, "CFF uses StandardEncoding (predefined)");
        return std::nullopt;
    }
    if (enc_offset == 1) {
        log::debug(kTarget, "CFF uses ExpertEncoding (predefined)");
        return std::nullopt;
    }

    auto enc = read_encoding(cff->bytes, enc_offset);
    if (!enc) return std::nullopt;
    uint32_t largest = 0;
    for (const auto& [code, glyph] : enc->codes) largest = std::max<uint32_t>(largest, glyph);
    // The encoding decides how much of the charset is read: with 40 as the largest glyph, entries
    // 0 to 49.
    const uint32_t n = largest + 10;
    std::optional<std::vector<uint32_t>> charset;
    if (charset_offset == 0) {
        charset = identity_charset(n);
    } else if (charset_offset <= 2) {
        log::debug(kTarget, "CFF uses predefined charset {}", charset_offset);
        return std::nullopt;
    } else {
        charset = read_charset(cff->bytes, charset_offset, n);
        if (!charset) return std::nullopt;
    }
    CodeCharMap map;
    for (const auto& [code, glyph] : enc->codes) {
        // Happens when the charset is cut short and read_charset returned fewer entries than asked
        // for.
        if (glyph >= charset->size()) continue;
        auto name = cff->sid_name((*charset)[glyph]);
        if (!name) continue;
        if (auto cp = glyph_name_to_unicode(*name)) map[code] = *cp;
    }
    // Run after the main table so that a supplement overrides it. The SID gives the name directly,
    // without the charset.
    for (auto [code, sid] : enc->supplements) {
        auto name = cff->sid_name(sid);
        if (!name) continue;
        if (auto cp = glyph_name_to_unicode(*name)) map[code] = *cp;
    }
    if (map.empty()) return std::nullopt;
    log::debug(kTarget, "CFF built-in encoding parsed: {} character mappings", map.size());
    return map;
}

std::optional<CodeGlyphMap> cff_builtin_code_to_gid(ByteView program) {
    auto cff = prepare(program, false);
    if (!cff) return std::nullopt;
    return builtin_code_to_gid(*cff);
}

std::optional<CodeGlyphMap> cff_code_to_gid(ByteView program, const FontEncoding& encoding,
                                            const DifferencesNames& differences_names) {
    if (encoding.kind == FontEncoding::Kind::Identity) return cff_builtin_code_to_gid(program);
    auto cff = prepare(program, false);
    if (!cff) return std::nullopt;
    // Values below 3 are predefined charsets; names are matched only against a charset stored in
    // the program.
    if (cff->top.charset < 3) return builtin_code_to_gid(*cff);
    auto charset = read_charset(cff->bytes, cff->top.charset, glyph_count(*cff));
    if (!charset) return std::nullopt;

    // Keys are views into the program or the standard strings, both valid throughout this call.
    // Glyph 0 is left out, and a repeated name keeps its lowest glyph.
    std::unordered_map<std::string_view, uint16_t> by_name;
    for (size_t g = 1; g < charset->size() && g <= 0xFFFF; ++g) {
        if (auto name = cff->sid_name((*charset)[g])) by_name.try_emplace(*name, uint16_t(g));
    }
    auto glyph_of = [&](std::string_view name) -> std::optional<uint16_t> {
        if (auto it = by_name.find(name); it != by_name.end()) return it->second;
        return std::nullopt;
    };

    CodeGlyphMap map;
    for (uint32_t code = 0; code < 256; ++code) {
        // The /Differences name goes first. When the program has no glyph of that name, the code
        // is still tried under the base encoding.
        if (auto d = differences_names.find(uint8_t(code)); d != differences_names.end()) {
            if (auto g = glyph_of(d->second)) {
                map[uint8_t(code)] = *g;
                continue;
            }
        }
        if (auto name = encoding_glyph_name(encoding, code)) {
            if (auto g = glyph_of(*name)) map[uint8_t(code)] = *g;
        }
    }
    if (map.empty()) return builtin_code_to_gid(*cff);
    return map;
}

std::optional<std::vector<std::string>> cff_glyph_names(ByteView program) {
    auto cff = prepare(program, false);
    if (!cff || cff->top.cid_keyed || cff->top.charstrings == 0 || cff->top.charset == 1 ||
        cff->top.charset == 2)
        return std::nullopt;
    // Taken without the fallback to 256, because the list has to match the program's glyphs one
    // for one.
    const auto count = be_u16(cff->bytes, cff->top.charstrings);
    if (!count) return std::nullopt;
    std::vector<uint32_t> sids;
    if (cff->top.charset == 0) {
        // The ISOAdobe charset names the first 229 standard strings in order, and no more.
        if (*count > 229) return std::nullopt;
        sids = identity_charset(*count);
    } else {
        auto read = read_charset(cff->bytes, cff->top.charset, *count);
        // read_charset accepts a charset cut short; here it is refused, because `sids` is indexed
        // up to the count below.
        if (!read || read->size() < *count) return std::nullopt;
        sids = std::move(*read);
    }
    std::vector<std::string> names(*count);
    for (uint32_t g = 0; g < *count; ++g) {
        const uint32_t sid = sids[g];
        // A run that passes 0xFFFF fails the whole call, whereas SID 0xFFFF or one past the String
        // INDEX leaves just that name empty.
        if (sid > 0xFFFF) return std::nullopt;
        std::string_view name;
        if (sid < 391) {
            name = data::cff_standard_strings[sid];
        } else if (sid != 0xFFFF && sid - 391 < cff->strings.count()) {
            const FontBytes item = cff->strings.item(cff->bytes, sid - 391);
            // The raw bytes are taken, without the UTF-8 test that sid_name makes.
            name = std::string_view(reinterpret_cast<const char*>(item.data()), item.size());
        }
        // Names are C strings of at most 255 bytes wherever a font engine hands them out.
        name = name.substr(0, std::min<size_t>(name.find('\0'), 255));
        names[g] = std::string(name);
    }
    return names;
}

std::optional<std::unordered_map<uint16_t, uint16_t>> cff_cid_glyphs(ByteView program) {
    auto cff = prepare(program, false);
    // A CID-keyed program's charset is always its own: the predefined ones name glyphs.
    if (!cff || !cff->top.cid_keyed || cff->top.charstrings == 0 || cff->top.charset < 3)
        return std::nullopt;
    const auto count = be_u16(cff->bytes, cff->top.charstrings);
    if (!count) return std::nullopt;
    auto cids = read_charset(cff->bytes, cff->top.charset, *count);
    if (!cids || cids->size() < *count) return std::nullopt;
    // In a CID-keyed program the charset entries are CIDs, not SIDs. A repeated CID keeps its
    // lowest glyph, and one beyond 16 bits is left out.
    std::unordered_map<uint16_t, uint16_t> out;
    for (uint32_t g = 0; g < *count; ++g)
        if ((*cids)[g] <= 0xFFFF) out.try_emplace(uint16_t((*cids)[g]), uint16_t(g));
    return out;
}

Bytes wrap_cff_in_opentype(ByteView cff, std::optional<uint16_t> count) {
    // A font engine reads a CFF program's glyphs from its CharStrings INDEX, but the tables
    // rebuilt around it (hmtx) go by maxp: a count short of the program's leaves its later
    // glyphs without metrics, which a font engine refuses.
    uint16_t glyph_count = 256;
    // A count from the caller is written as it is. A program whose own count is 0 or cannot be
    // read leaves 256.
    if (count) {
        glyph_count = *count;
    } else if (auto program = prepare(cff, false); program && program->top.charstrings > 0) {
        if (auto n = be_u16(program->bytes, program->top.charstrings); n && *n > 0)
            glyph_count = *n;
    }
    // The 12-byte header and four 16-byte records end at 76. head takes 54 bytes to 130, padded to
    // 132; hhea takes 36 to 168; maxp takes 6 to 174, padded to 176. Padding keeps tables on
    // four-byte boundaries, and the zero fill covers it and the fields not written below.
    constexpr size_t kHead = 76, kHhea = 132, kMaxp = 168, kCff = 176;
    Bytes out(kCff + cff.size(), 0);
    put_u32(out, 0, 0x4F54544F); // OTTO
    // Four tables, then the directory's search fields: 4 * 16 = 64, the base-2 logarithm of 4, and
    // 4 * 16 - 64 = 0.
    put_u16(out, 4, 4);
    put_u16(out, 6, 64);
    put_u16(out, 8, 2);
    put_u16(out, 10, 0);

    // head
    put_u32(out, kHead + 0, 0x00010000);
    put_u32(out, kHead + 4, 0x00010000);
    put_u32(out, kHead + 12, 0x5F0F3CF5);
    put_u16(out, kHead + 16, 0x000B);
    put_u16(out, kHead + 18, 1000);
    // Negative values go in as two's complement: -200 is FF38.
    put_u16(out, kHead + 36, uint16_t(-200));
    put_u16(out, kHead + 38, uint16_t(-200));
    put_u16(out, kHead + 40, 1000);
    put_u16(out, kHead + 42, 1000);
    put_u16(out, kHead + 46, 8);
    put_u16(out, kHead + 48, 2);
    put_u16(out, kHead + 50, 1);
    // hhea
    put_u32(out, kHhea + 0, 0x00010000);
    put_u16(out, kHhea + 4, 800);
    put_u16(out, kHhea + 6, uint16_t(-200));
    put_u16(out, kHhea + 10, 1024);
    put_u16(out, kHhea + 16, 1024);
    put_u16(out, kHhea + 18, 1);
    put_u16(out, kHhea + 34, glyph_count);
    // maxp
    put_u32(out, kMaxp + 0, 0x00005000);
    // This version of maxp, the one for CFF outlines, ends after the glyph count, hence its 6
    // bytes.
    put_u16(out, kMaxp + 4, glyph_count);

    std::copy(cff.begin(), cff.end(), out.begin() + kCff);

    struct Record {
        uint32_t tag;
        size_t offset, length;
    };
    // In ascending tag order, as the sfnt directory requires; the capitals of "CFF " sort before
    // the lower-case tags.
    const Record records[] = {{0x43464620, kCff, cff.size()},
                              {0x68656164, kHead, 54},
                              {0x68686561, kHhea, 36},
                              {0x6D617870, kMaxp, 6}};
    size_t at = 12;
    for (const Record& r : records) {
        put_u32(out, at, r.tag);
        // Computed from the finished bytes, so this loop has to stay after the table fields and
        // the CFF copy. The lengths leave out the padding.
        put_u32(out, at + 4, sfnt_checksum(FontBytes(out).subspan(r.offset, r.length)));
        put_u32(out, at + 8, uint32_t(r.offset));
        put_u32(out, at + 12, uint32_t(r.length));
        at += 16;
    }
    return out;
}

} // namespace pdf_kiln::fonts
