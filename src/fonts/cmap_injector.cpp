// Rebuilt by hand rather than with a font writer: the table order, layout and checksums of the
// output are fixed byte for byte, and nothing but cmap, hmtx, hhea and a missing name may change.
#include "fonts/cmap_injector.hpp"

#include <algorithm>
#include <bit>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/byte_reader.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::fonts {

namespace {

// Edits tables of a TrueType or CFF-flavoured sfnt font in memory and writes a new font file. Each
// public function has read_font copy the tables into a FontFile, changes or adds tables in that
// copy, and passes it to finish, which lays out the file afresh. An empty result means that the
// font cannot be handled or that there is nothing to change. Table checksums must be current
// before finish runs, because it copies them into the directory and computes just the offsets and
// the whole-file adjustment in head.
constexpr uint32_t kTagCmap = 0x636D6170, kTagHead = 0x68656164, kTagHhea = 0x68686561,
                   kTagHmtx = 0x686D7478, kTagMaxp = 0x6D617870, kTagName = 0x6E616D65;

// The checksum stays the input's until the data is replaced. The offset is zero until finish
// assigns it; the input's offset is not kept.
struct Table {
    uint32_t tag = 0;
    uint32_t checksum = 0;
    uint32_t offset = 0;
    Bytes data;
};

struct FontFile {
    uint32_t version = 0;
    std::vector<Table> tables; // in the order of the input's directory

    // Returns the first match, as a pointer into the vector: a put that appends a table can
    // invalidate it.
    Table* find(uint32_t tag) {
        auto it = std::find_if(tables.begin(), tables.end(),
                               [tag](const Table& t) { return t.tag == tag; });
        return it == tables.end() ? nullptr : &*it;
    }
    // Replaces the data of `tag` or appends a new table at the end.
    void put(uint32_t tag, Bytes data) {
        // Summed first, because both branches move the data away.
        const uint32_t sum = sfnt_checksum(data);
        if (Table* t = find(tag)) {
            t->data = std::move(data);
            t->checksum = sum;
        } else {
            tables.push_back(Table{tag, sum, 0, std::move(data)});
        }
    }
};

// Big-endian, as sfnt requires. There is no bounds check: the caller sizes the buffer beforehand.
void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, uint16_t(v >> 16));
    put16(b, at + 2, uint16_t(v));
}

// A single table reaching outside the file rejects the whole font.
std::optional<FontFile> read_font(ByteView in) {
    // The 12-byte header must be present before the reads at 0 and 4 are dereferenced unchecked.
    if (in.size() < 12) return std::nullopt;
    FontFile f;
    f.version = *be_u32(in, 0);
    if (f.version != 0x4F54544F /* OTTO */ && f.version != 0x00010000) return std::nullopt;
    const uint16_t count = *be_u16(in, 4);
    // The directory must fit as a whole before any record is read: 10 tables need 12 + 160 = 172
    // bytes.
    if (!range_fits(12, uint64_t(count) * 16, in.size())) return std::nullopt;
    f.tables.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t rec = 12 + uint64_t(i) * 16;
        Table t;
        t.tag = *be_u32(in, rec);
        t.checksum = *be_u32(in, rec + 4);
        const uint32_t offset = *be_u32(in, rec + 8);
        const uint32_t length = *be_u32(in, rec + 12);
        if (!range_fits(offset, length, in.size())) return std::nullopt;
        t.data.assign(in.begin() + offset, in.begin() + offset + length);
        f.tables.push_back(std::move(t));
    }
    return f;
}

// Position of the highest set bit: 10 has bit width 4 and gives 3. Zero gives 0 instead of
// wrapping.
uint16_t floor_log2(uint32_t n) {
    return n == 0 ? 0 : uint16_t(std::bit_width(n) - 1);
}

std::optional<Bytes> finish(FontFile& f) {
    const uint64_t n = f.tables.size();
    if (n > 0xFFFF) return std::nullopt;
    uint64_t offset = 12 + 16 * n;
    for (Table& t : f.tables) {
        if (offset > 0xFFFFFFFFu) return std::nullopt;
        t.offset = uint32_t(offset);
        // Tables start on 4-byte boundaries: 54 bytes take up 56. The directory still records 54,
        // and the gap stays zero from the buffer's initial fill.
        offset += (uint64_t(t.data.size()) + 3) & ~uint64_t(3);
    }
    if (offset > 0xFFFFFFFFu) return std::nullopt;
    Bytes out(offset, 0);
    const uint16_t selector = floor_log2(uint32_t(n));
    // Binary search hints of the sfnt header. For 10 tables the selector is 3, the search range
    // 128 and the remainder 160 - 128 = 32.
    const uint16_t search_range = uint16_t(16u << selector);
    put32(out, 0, f.version);
    put16(out, 4, uint16_t(n));
    put16(out, 6, search_range);
    put16(out, 8, selector);
    put16(out, 10, uint16_t(n * 16 - search_range));
    size_t rec = 12;
    Table* head = nullptr;
    for (Table& t : f.tables) {
        put32(out, rec, t.tag);
        put32(out, rec + 4, t.checksum);
        put32(out, rec + 8, t.offset);
        put32(out, rec + 12, uint32_t(t.data.size()));
        std::copy(t.data.begin(), t.data.end(), out.begin() + t.offset);
        if (t.tag == kTagHead && !head) head = &t;
        rec += 16;
    }
    if (head && head->data.size() >= 12 && range_fits(head->offset, 12, out.size())) {
        // The adjustment field is part of the file it covers, so it must be zero while the sum is
        // taken. This has to come after all tables and directory records are in place.
        put32(out, head->offset + 8, 0);
        put32(out, head->offset + 8, 0xB1B0AFBAu - sfnt_checksum(out));
    }
    return out;
}

// A run of consecutive characters, both ends included, whose glyph is the character plus delta
// modulo 65536.
struct Segment {
    uint32_t start, end;
    uint16_t delta;
};

} // namespace

// Replaces any existing cmap outright, so characters absent from the map lose their old mapping.
// Characters above 0xFFFF are left out, and a map holding nothing else gives no result.
std::optional<Bytes> inject_cmap_table(ByteView font,
                                       const std::map<char32_t, uint16_t>& char_to_glyph) {
    if (char_to_glyph.empty()) return std::nullopt;
    auto f = read_font(font);
    if (!f) return std::nullopt;

    std::vector<Segment> segments;
    for (const auto& [c, glyph] : char_to_glyph) { // ascending by character
        if (c > 0xFFFF) break;
        // The difference wraps modulo 65536: character 0x41 to glyph 5 gives 0xFFC4. If 0x42 maps
        // to glyph 6 the delta is the same, and the segment grows instead of a new one starting.
        const auto delta = uint16_t((glyph - c) & 0xFFFF);
        if (!segments.empty() && c == segments.back().end + 1 && delta == segments.back().delta)
            segments.back().end = c;
        else
            segments.push_back({uint32_t(c), uint32_t(c), delta});
    }
    if (segments.empty()) return std::nullopt;
    // Format 4 requires a last segment ending at 0xFFFF. Delta 1 wraps that character to glyph 0,
    // the missing glyph. A mapped 0xFFFF already ends the list and needs no extra segment.
    if (segments.back().end != 0xFFFF) segments.push_back({0xFFFF, 0xFFFF, 1});
    // A format 4 subtable's length is a 16-bit field: 16 + 8 × segCount must fit it.
    if (segments.size() > (0xFFFF - 16) / 8) return std::nullopt;

    const auto seg_count = uint16_t(segments.size());
    const uint16_t selector = floor_log2(seg_count);
    const auto search_range = uint16_t(2u << selector);
    // 12 bytes of header and encoding record, 14 of fixed subtable fields, 2 of padding, then four
    // 16-bit arrays. The last array, the range offsets, stays zero, which makes readers compute
    // glyphs from delta alone.
    Bytes cmap(28 + 8 * size_t(seg_count), 0);
    put16(cmap, 0, 0);
    put16(cmap, 2, 1);
    // Platform 0 with encoding 3 is Unicode, BMP only; the subtable follows this record directly,
    // at byte 12.
    put16(cmap, 4, 0);
    put16(cmap, 6, 3);
    put32(cmap, 8, 12);
    put16(cmap, 12, 4);
    put16(cmap, 14, uint16_t(16 + 8 * seg_count));
    put16(cmap, 16, 0);
    put16(cmap, 18, uint16_t(2 * seg_count));
    put16(cmap, 20, search_range);
    put16(cmap, 22, selector);
    put16(cmap, 24, uint16_t(2 * seg_count - search_range));
    // The extra 2 skips the reserved padding between end and start codes. With 2 segments the ends
    // are at 26, the starts at 32 and the deltas at 36.
    const size_t end_at = 26, start_at = end_at + 2 * size_t(seg_count) + 2;
    const size_t delta_at = start_at + 2 * size_t(seg_count);
    for (size_t i = 0; i < seg_count; ++i) {
        put16(cmap, end_at + 2 * i, uint16_t(segments[i].end));
        put16(cmap, start_at + 2 * i, uint16_t(segments[i].start));
        put16(cmap, delta_at + 2 * i, segments[i].delta);
    }
    f->put(kTagCmap, std::move(cmap));
    return finish(*f);
}

// Rebuilds hmtx for every glyph maxp counts, from widths in thousandths of an em. Unlisted glyphs
// get 500, and all left side bearings become zero.
std::optional<Bytes> rewrite_hmtx_table(ByteView font, const std::map<uint16_t, uint16_t>& widths) {
    auto f = read_font(font);
    if (!f) return std::nullopt;
    const Table* maxp = f->find(kTagMaxp);
    if (!maxp || maxp->data.size() < 6) return std::nullopt;
    const uint16_t glyphs = *be_u16(maxp->data, 4);
    const Table* head = f->find(kTagHead);
    if (glyphs == 0 || !head || head->data.size() < 20) return std::nullopt;
    const uint16_t upem = *be_u16(head->data, 18);
    if (upem == 0) return std::nullopt;

    Bytes hmtx(size_t(glyphs) * 4, 0);
    for (uint32_t g = 0; g < glyphs; ++g) {
        auto it = widths.find(uint16_t(g));
        const uint64_t width = it == widths.end() ? 500 : it->second;
        // 500 at 2048 units per em becomes 1024, rounded down. The 64-bit product cannot overflow,
        // and the clamp keeps large results from wrapping in the 16-bit field.
        put16(hmtx, g * 4, uint16_t(std::min<uint64_t>(width * upem / 1000, 65535)));
    }
    f->put(kTagHmtx, std::move(hmtx));

    // Looked up after put, which may have reallocated the tables; maxp and head must not be used
    // from here on.
    Table* hhea = f->find(kTagHhea);
    if (!hhea || hhea->data.size() < 36) return std::nullopt;
    // The count of full metrics must match the 4-byte entries written above, or readers would
    // misread hmtx.
    put16(hhea->data, 34, glyphs);
    hhea->checksum = sfnt_checksum(hhea->data);
    return finish(*f);
}

std::optional<Bytes> set_ascender_to_em(ByteView font) {
    auto f = read_font(font);
    if (!f) return std::nullopt;
    const Table* head = f->find(kTagHead);
    Table* hhea = f->find(kTagHhea);
    if (!head || head->data.size() < 20 || !hhea || hhea->data.size() < 36) return std::nullopt;
    const uint16_t upem = *be_u16(head->data, 18);
    // The ascender is a signed 16-bit field, hence the 0x7FFF limit. A font whose ascender already
    // equals the em gives no result.
    if (upem == 0 || upem > 0x7FFF || *be_u16(hhea->data, 4) == upem) return std::nullopt;
    put16(hhea->data, 4, upem);
    // The data was edited in place, without put, so the checksum has to be renewed here.
    hhea->checksum = sfnt_checksum(hhea->data);
    return finish(*f);
}

namespace {

// `text` as UTF-16BE, at most `max_units` units, never splitting a surrogate pair.
Bytes utf16be(std::string_view text, size_t max_units) {
    Bytes out;
    size_t at = 0;
    while (at < text.size()) {
        const char32_t c = util::next_code_point(text, at);
        const size_t units = c > 0xFFFF ? 2 : 1;
        // With 254 of 255 units used, a character needing a pair ends the text at 254.
        if (out.size() / 2 + units > max_units) break;
        const auto unit = [&](uint32_t u) {
            out.push_back(uint8_t(u >> 8));
            out.push_back(uint8_t(u));
        };
        if (c > 0xFFFF) {
            // U+1F600 leaves 0xF600 after the subtraction and becomes D83D DE00.
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

// A PostScript name: printable ASCII without the characters PostScript names exclude, at most
// 63 of them.
std::string postscript_name(std::string_view family) {
    std::string out;
    for (const char c : family) {
        if (out.size() == 63) break;
        if (c > 32 && c < 127 && std::string_view("[](){}<>/%").find(c) == std::string_view::npos)
            out += c;
    }
    // A family with no usable character, such as one entirely in Chinese, still needs a non-empty
    // name.
    return out.empty() ? std::string("Font") : out;
}

} // namespace

// Gives no result when a name table exists, whatever its content, or when the family is empty.
std::optional<Bytes> add_name_table(ByteView font, std::string_view family) {
    auto f = read_font(font);
    if (!f || f->find(kTagName)) return std::nullopt;
    const Bytes name = utf16be(family, 255);
    if (name.empty()) return std::nullopt;
    const Bytes style = utf16be("Regular", 255);
    const std::string ps = postscript_name(family);
    const Bytes ps_name = utf16be(ps, 255);
    // Windows Unicode names, in ascending name ID: family, subfamily, unique ID, full name and
    // PostScript name. The family string serves the three that repeat it.
    struct Record {
        uint16_t id;
        const Bytes* text;
    };
    const Record records[] = {{1, &name}, {2, &style}, {3, &name}, {4, &name}, {6, &ps_name}};
    constexpr uint16_t kCount = 5;
    Bytes table(6 + 12 * kCount, 0);
    put16(table, 2, kCount);
    put16(table, 4, uint16_t(6 + 12 * kCount));
    const size_t family_at = 0, style_at = name.size(), ps_at = style_at + style.size();
    for (uint16_t i = 0; i < kCount; ++i) {
        const Record& r = records[i];
        const size_t rec = 6 + 12 * size_t(i);
        put16(table, rec, 3);          // Windows
        put16(table, rec + 2, 1);      // Unicode BMP
        put16(table, rec + 4, 0x0409); // English (United States)
        put16(table, rec + 6, r.id);
        put16(table, rec + 8, uint16_t(r.text->size()));
        // Told apart by address, not content. Offsets count from the string storage: a family
        // "Test" takes 8 bytes and "Regular" 14, so the PostScript name starts at 22.
        const size_t at = r.text == &name ? family_at : r.text == &style ? style_at : ps_at;
        put16(table, rec + 10, uint16_t(at));
    }
    // The order of these appends must match the offsets computed above.
    table.insert(table.end(), name.begin(), name.end());
    table.insert(table.end(), style.begin(), style.end());
    table.insert(table.end(), ps_name.begin(), ps_name.end());
    f->put(kTagName, std::move(table));
    return finish(*f);
}

} // namespace pdf_kiln::fonts
