// Writes BIFF8 workbook streams for the XLS tests: records, cells and whole workbooks.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace xls_test {

using Bytes = std::vector<uint8_t>;

// Builds little-endian byte vectors from the bottom up: integers and doubles are appended to a
// body, record() puts the type and length in front of it, and workbook() strings finished records
// into substreams. The functions share no state and check no cross-references, so the caller keeps
// string indexes, XF indexes and sheet order consistent between the globals and the cells.
inline void add16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void add32(Bytes& b, uint32_t v) {
    add16(b, static_cast<uint16_t>(v));
    add16(b, static_cast<uint16_t>(v >> 16));
}
// Low half first: 1.0 has the bits 0x3FF0000000000000 and is written as 00 00 00 00 00 00 F0 3F.
inline void add_double(Bytes& b, double v) {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    add32(b, static_cast<uint32_t>(bits));
    add32(b, static_cast<uint32_t>(bits >> 32));
}

// The length field counts the body without this 4-byte header. It is 16 bits wide and nothing is
// split into continuation records, so a body must stay below 65536 bytes.
inline Bytes record(uint16_t type, const Bytes& body) {
    Bytes r;
    add16(r, type);
    add16(r, static_cast<uint16_t>(body.size()));
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

inline Bytes bof() {
    Bytes b;
    add16(b, 0x0600);
    add16(b, 0x0010);
    b.resize(16, 0);
    return record(0x0809, b);
}
inline Bytes eof() {
    return record(0x000A, {});
}

// An 8-bit unicode string: count, option byte 0, characters.
inline Bytes ustring(std::string_view s) {
    Bytes b;
    add16(b, static_cast<uint16_t>(s.size()));
    b.push_back(0);
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

// `id` is the number that xf() takes to show its cells in this format code.
inline Bytes format(uint16_t id, std::string_view code) {
    Bytes b;
    add16(b, id);
    const Bytes u = ustring(code);
    b.insert(b.end(), u.begin(), u.end());
    return record(0x041E, b);
}

// The name has a one-byte count here, so ustring() with its two-byte count does not fit. The
// leading four bytes, the place of the sheet's stream offset, stay zero.
inline Bytes boundsheet(std::string_view name, bool hidden = false) {
    Bytes b;
    add32(b, 0);
    b.push_back(hidden ? 1 : 0);
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(name.size()));
    b.push_back(0);
    b.insert(b.end(), name.begin(), name.end());
    return record(0x0085, b);
}

// Both the total and the unique count get the list size, so duplicates stay separate entries.
// labelsst() refers to a string by its zero-based position in this list.
inline Bytes sst(const std::vector<std::string>& strings) {
    Bytes b;
    add32(b, static_cast<uint32_t>(strings.size()));
    add32(b, static_cast<uint32_t>(strings.size()));
    for (const auto& s : strings) {
        const Bytes u = ustring(s);
        b.insert(b.end(), u.begin(), u.end());
    }
    return record(0x00FC, b);
}

// The six bytes that the cell records here start with. `xf` is a zero-based index into the
// workbook's XF records, so the default 0x0F means the sixteenth.
inline Bytes cell_head(uint16_t row, uint16_t col, uint16_t xf = 0x0F) {
    Bytes b;
    add16(b, row);
    add16(b, col);
    add16(b, xf);
    return b;
}

// Globals: the date system, a number format code and a cell format naming a number format.
inline Bytes datemode(bool from_1904) {
    Bytes b;
    add16(b, from_1904 ? 1 : 0);
    return record(0x0022, b);
}
// An XF record showing its cell in FONT record `font`.
inline Bytes xf_with_font(uint16_t font) {
    Bytes b;
    add16(b, font);
    b.resize(20, 0);
    return record(0x00E0, b);
}
// Font index 0 comes first, then the number format id; the remaining fields are zero up to the
// 20-byte body.
inline Bytes xf(uint16_t number_format) {
    Bytes b;
    add16(b, 0);
    add16(b, number_format);
    b.resize(20, 0);
    return record(0x00E0, b);
}

inline Bytes number(uint16_t row, uint16_t col, double v, uint16_t xf = 0x0F) {
    Bytes b = cell_head(row, col, xf);
    add_double(b, v);
    return record(0x0203, b);
}
// `v` is written as is, so the caller does the RK encoding: the integer 5 is (5 << 2) | 2 = 22,
// where bit 1 marks an integer and bit 0 would mean a division by 100.
inline Bytes rk(uint16_t row, uint16_t col, uint32_t v) {
    Bytes b = cell_head(row, col);
    add32(b, v);
    return record(0x027E, b);
}
inline Bytes blank(uint16_t row, uint16_t col) {
    return record(0x0201, cell_head(row, col));
}
inline Bytes labelsst(uint16_t row, uint16_t col, uint32_t index, uint16_t xf = 0x0F) {
    Bytes b = cell_head(row, col, xf);
    add32(b, index);
    return record(0x00FD, b);
}
inline Bytes label(uint16_t row, uint16_t col, std::string_view text, uint16_t xf = 0x0F) {
    Bytes b = cell_head(row, col, xf);
    const Bytes u = ustring(text);
    b.insert(b.end(), u.begin(), u.end());
    return record(0x0204, b);
}
// The second byte tells the reader whether `value` is a boolean or an error code.
inline Bytes boolerr(uint16_t row, uint16_t col, uint8_t value, bool is_error) {
    Bytes b = cell_head(row, col);
    b.push_back(value);
    b.push_back(is_error ? 1 : 0);
    return record(0x0205, b);
}
// A FORMULA whose cached result is given by the 8 result bytes.
inline Bytes formula(uint16_t row, uint16_t col, const Bytes& result8) {
    Bytes b = cell_head(row, col);
    // Must be exactly 8 bytes, since the fields after it are found by position.
    b.insert(b.end(), result8.begin(), result8.end());
    add16(b, 0); // flags
    add32(b, 0); // chain
    add16(b, 0); // expression length
    return record(0x0006, b);
}
// The two 0xFF bytes mark a result that is not a number, and the leading 0 says it is a string.
// The text itself comes in a string_record() after the formula.
inline Bytes string_result() {
    return {0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
}
inline Bytes string_record(std::string_view text) {
    return record(0x0207, ustring(text));
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A built-in NAME record (`which` 6 print area, 7 print titles) of the sheet at one-based
// position `sheet`, its formula `rgce`.
inline Bytes builtin_name(uint8_t which, uint16_t sheet, const Bytes& rgce) {
    Bytes b;
    add16(b, 0x0020); // built in
    b.push_back(0);
    b.push_back(1); // one character
    add16(b, static_cast<uint16_t>(rgce.size()));
    add16(b, 0);
    add16(b, sheet);
    // Four zero lengths for the optional texts, then the option byte of the name string and its
    // single character, the built-in code.
    b.insert(b.end(), {0, 0, 0, 0, 0, which});
    b.insert(b.end(), rgce.begin(), rgce.end());
    return record(0x0018, b);
}

inline Bytes area3d(uint16_t row1, uint16_t row2, uint16_t col1, uint16_t col2) {
    Bytes b{0x3B};
    // Sheet reference 0, then rows before columns. The top two bits of a column word are the
    // relative flags, so column 2 is written as 0xC002 and columns must stay below 0x4000.
    for (uint16_t v : {uint16_t(0), row1, row2, uint16_t(col1 | 0xC000), uint16_t(col2 | 0xC000)})
        add16(b, v);
    return b;
}

// Globals (BOF, the given records, EOF) followed by one substream per sheet body.
inline Bytes workbook(const Bytes& globals, const std::vector<Bytes>& sheets) {
    // Sheet bodies follow in vector order. No BOUNDSHEET is derived from them; the caller puts
    // those into `globals`.
    Bytes out = cat({bof(), globals, eof()});
    for (const auto& s : sheets) {
        const Bytes sheet = cat({bof(), s, eof()});
        out.insert(out.end(), sheet.begin(), sheet.end());
    }
    return out;
}

} // namespace xls_test
