// Small helpers to read and write TrueType/OpenType files in tests: split a font into its
// tables, change them, write it back with correct checksums, and build cmap subtables.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kiln_test {

using FontData = std::vector<uint8_t>;

// Gives nullopt only when the file cannot be opened. An empty file gives an empty vector, and a
// read error ends the loop just as the end of the file does, keeping the bytes read so far.
inline std::optional<FontData> read_font_file(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    FontData bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

// Big-endian writer.
struct BE {
    // Each method appends to b and returns *this, so calls chain in file order. Values wider than
    // the field lose their high bits: u16(0x12345) writes 23 45.
    FontData b;
    BE& u8(uint32_t v) {
        b.push_back(uint8_t(v));
        return *this;
    }
    BE& u16(uint32_t v) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
        return *this;
    }
    BE& u32(uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
        return *this;
    }
    // Reads exactly four characters, so a shorter tag has to come padded with spaces, as in "cvt
    // ".
    BE& tag(const char* t) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(t[i]));
        return *this;
    }
    BE& bytes(const FontData& d) {
        b.insert(b.end(), d.begin(), d.end());
        return *this;
    }
};

// No bounds check: the caller makes sure that at + 3 lies inside b.
inline uint32_t rd32(const FontData& b, size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
           b[at + 3];
}
inline uint16_t rd16(const FontData& b, size_t at) {
    return uint16_t((b[at] << 8) | b[at + 1]);
}

// Sums big-endian 32-bit words modulo 2^32, the sfnt table checksum. A last partial word is filled
// with zero bytes on the right: 01 02 03 04 05 gives 0x01020304 + 0x05000000 = 0x06020304. `from`
// must not exceed d.size(), or the subtraction that limits len wraps round.
inline uint32_t checksum(const FontData& d, size_t from = 0, size_t len = SIZE_MAX) {
    len = std::min(len, d.size() - from);
    uint32_t sum = 0;
    for (size_t i = 0; i < len; i += 4) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4; ++k) w = (w << 8) | (i + k < len ? d[from + i + k] : 0);
        sum += w;
    }
    return sum;
}

// The tag is compared as a whole string, trailing spaces included. data holds the table at its
// real length; the padding between tables is added only by Sfnt::write.
struct SfntTable {
    std::string tag;
    FontData data;
};

struct Sfnt {
    uint32_t version = 0x00010000;
    std::vector<SfntTable> tables;

    // Expects a well-formed single font, since counts, offsets and lengths are used unchecked.
    // Tables are copied in directory order. Stored checksums and search fields are skipped because
    // write() works them out again.
    static Sfnt read(const FontData& font) {
        Sfnt s;
        s.version = rd32(font, 0);
        const uint16_t n = rd16(font, 4);
        for (uint16_t i = 0; i < n; ++i) {
            // The header takes 12 bytes and each record 16: tag, checksum, offset, length. Record
            // 2 starts at 44, with its offset at 52 and its length at 56.
            const size_t rec = 12 + size_t(i) * 16;
            const uint32_t off = rd32(font, rec + 8), len = rd32(font, rec + 12);
            s.tables.push_back({std::string(font.begin() + rec, font.begin() + rec + 4),
                                FontData(font.begin() + off, font.begin() + off + len)});
        }
        return s;
    }

    // The pointer refers into `tables`, so adding or removing a table can invalidate it. With
    // duplicate tags the first one is found.
    FontData* get(const std::string& tag) {
        for (auto& t : tables)
            if (t.tag == tag) return &t.data;
        return nullptr;
    }
    // A replaced table keeps its place, a new one goes last; write() emits directory and data in
    // that same order.
    void set(const std::string& tag, FontData data) {
        if (FontData* d = get(tag))
            *d = std::move(data);
        else
            tables.push_back({tag, std::move(data)});
    }
    void remove(const std::string& tag) {
        std::erase_if(tables, [&](const SfntTable& t) { return t.tag == tag; });
    }

    // Writes the file with a fresh directory, table checksums and head checkSumAdjustment.
    FontData write() const {
        const size_t n = tables.size();
        uint16_t sel = 0;
        while ((2u << sel) <= n) ++sel;
        BE out;
        out.u32(version)
            .u16(uint16_t(n))
            .u16(uint16_t(16u << sel))
            .u16(sel)
            .u16(uint16_t(n * 16 - (16u << sel)));
        size_t offset = 12 + 16 * n;
        size_t head_at = 0;
        for (const auto& t : tables) {
            FontData data = t.data;
            // checkSumAdjustment, bytes 8 to 11 of head, counts as zero both in the table's own
            // checksum and in the whole-file sum below, so whatever value was read in has no
            // effect.
            if (t.tag == "head" && data.size() >= 12) data[8] = data[9] = data[10] = data[11] = 0;
            out.tag(t.tag.c_str())
                .u32(checksum(data))
                .u32(uint32_t(offset))
                .u32(uint32_t(t.data.size()));
            if (t.tag == "head") head_at = offset;
            // Tables start on four-byte boundaries: 13 bytes of data move the offset by 16, while
            // the directory records 13. The padding loop below must add the same number of bytes
            // for the offsets to hold.
            offset += (t.data.size() + 3) & ~size_t(3);
        }
        for (const auto& t : tables) {
            FontData data = t.data;
            if (t.tag == "head" && data.size() >= 12) data[8] = data[9] = data[10] = data[11] = 0;
            out.bytes(data);
            while (out.b.size() % 4) out.u8(0);
        }
        // Zero means there is no head table, as a real one starts after the 12-byte header. The
        // adjustment is computed once the whole file is in place; as head_at is a multiple of
        // four, storing it makes the file's words sum to 0xB1B0AFBA.
        if (head_at) {
            const uint32_t adj = 0xB1B0AFBAu - checksum(out.b);
            for (int k = 0; k < 4; ++k) out.b[head_at + 8 + k] = uint8_t(adj >> (24 - 8 * k));
        }
        return out.b;
    }
};

// A cmap table from (platform, encoding, subtable bytes) records, in the given order.
struct CmapSubtable {
    uint16_t platform, encoding;
    FontData data;
};
inline FontData cmap_table(const std::vector<CmapSubtable>& subtables) {
    BE out;
    out.u16(0).u16(uint16_t(subtables.size()));
    // Offsets count from the start of the cmap table, past the 4-byte header and the 8-byte
    // records. With two subtables, the first 262 bytes long, they are 20 and 282.
    uint32_t offset = 4 + 8 * uint32_t(subtables.size());
    for (const auto& s : subtables) {
        out.u16(s.platform).u16(s.encoding).u32(offset);
        offset += uint32_t(s.data.size());
    }
    for (const auto& s : subtables) out.bytes(s.data);
    return out.b;
}

// Format 4 from (start, end, delta, idRangeOffset) segments, with a glyph id array after them.
struct Seg4 {
    // delta is added modulo 65536, so -29 is passed as 65507. range_offset counts bytes from its
    // own slot: in segment i of n, 2 * (n - i) reaches the first entry of glyph_ids, and 0 means
    // delta alone is used.
    uint16_t start, end, delta, range_offset;
};
// Segments are written as given, so the caller sorts them by end and supplies the closing 0xFFFF
// segment. The length is 16 fixed bytes, 8 per segment and 2 per glyph id: two segments and three
// ids give 38.
inline FontData cmap_format4(const std::vector<Seg4>& segs,
                             const std::vector<uint16_t>& glyph_ids = {}) {
    BE out;
    const auto n = uint16_t(segs.size());
    out.u16(4)
        .u16(uint16_t(16 + 8 * n + 2 * glyph_ids.size()))
        .u16(0)
        .u16(2 * n)
        .u16(0)
        .u16(0)
        .u16(0);
    for (const auto& s : segs) out.u16(s.end);
    // The reserved padding word that the format puts between the end and start arrays.
    out.u16(0);
    for (const auto& s : segs) out.u16(s.start);
    for (const auto& s : segs) out.u16(s.delta);
    for (const auto& s : segs) out.u16(s.range_offset);
    for (uint16_t g : glyph_ids) out.u16(g);
    return out.b;
}

// The length 262 is a 6-byte header plus one glyph byte for each of 256 codes. Unlisted codes map
// to glyph 0, and the last pair wins for a repeated code.
inline FontData cmap_format0(const std::vector<std::pair<uint8_t, uint8_t>>& code_glyph) {
    BE out;
    out.u16(0).u16(262).u16(0);
    FontData glyphs(256, 0);
    for (auto [c, g] : code_glyph) glyphs[c] = g;
    out.bytes(glyphs);
    return out.b;
}

// Code first + i maps to glyphs[i], so a gap in the codes needs an explicit 0 entry.
inline FontData cmap_format6(uint16_t first, const std::vector<uint16_t>& glyphs) {
    BE out;
    out.u16(6).u16(uint16_t(10 + 2 * glyphs.size())).u16(0).u16(first).u16(uint16_t(glyphs.size()));
    for (uint16_t g : glyphs) out.u16(g);
    return out.b;
}

// Code c in first..last, both inclusive, maps to glyph + (c - first). Groups are written in the
// order given, and readers expect them ascending.
struct Group12 {
    uint32_t first, last, glyph;
};
inline FontData cmap_format12(const std::vector<Group12>& groups) {
    BE out;
    out.u16(12).u16(0).u32(uint32_t(16 + 12 * groups.size())).u32(0).u32(uint32_t(groups.size()));
    for (const auto& g : groups) out.u32(g.first).u32(g.last).u32(g.glyph);
    return out.b;
}

// A minimal sfnt holding just the given tables (no glyphs): enough for the cmap reader.
inline FontData sfnt_with(const std::vector<SfntTable>& tables, uint32_t version = 0x00010000) {
    Sfnt s;
    s.version = version;
    s.tables = tables;
    return s.write();
}

// Only builds the path; whether the font is installed shows when read_font_file returns nullopt.
inline std::string liberation(const std::string& face) {
    return "/usr/share/fonts/truetype/liberation2/" + face + ".ttf";
}
inline std::string dejavu(const std::string& face) {
    return "/usr/share/fonts/truetype/dejavu/" + face + ".ttf";
}
// A CFF-flavoured OpenType font (fonts-urw-base35).
inline std::string urw_otf(const std::string& face) {
    return "/usr/share/fonts/opentype/urw-base35/" + face + ".otf";
}

} // namespace kiln_test
