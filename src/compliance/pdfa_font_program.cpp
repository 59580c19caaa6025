/*
 * Turns raw font files into what a PDF font descriptor can embed. standalone_face lifts one face
 * out of a collection and passes other bytes through, so its result can go to
 * prepare_font_program, which finds no format for a file still starting with "ttcf".
 * prepare_font_program judges the format by the leading bytes alone and fills kind and data
 * together. The kind then drives both descriptor_key and stream, which is what keeps the key and
 * the stream's dictionary in agreement. Failure is an empty optional without a reason, and
 * HarfBuzz is needed only for collections.
 */
#include "compliance/pdfa_font_program.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "fonts/libharfbuzz.hpp"

namespace pdf_kiln::compliance {

namespace {

// Big-endian read, as sfnt files store their numbers. A read past the end gives 0 instead of
// failing, so a file under four bytes has version 0 in prepare_font_program and matches no format.
uint32_t be32(ByteView b, size_t at) {
    if (at + 4 > b.size()) return 0;
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           uint32_t{b[at + 3]};
}

// The size test comes first so that memcmp never reads past the end of a short file.
bool starts_with(ByteView b, std::string_view tag) {
    return b.size() >= tag.size() && std::memcmp(b.data(), tag.data(), tag.size()) == 0;
}

// The 'CFF ' table of an sfnt, or nothing.
std::optional<Bytes> cff_table(ByteView font) {
    // The table count is the 16-bit value at offset 4. be32 reads two more bytes after it and the
    // shift drops them: 00 0B 00 80 gives 0x000B0080, then 11.
    const uint32_t tables = be32(font, 4) >> 16;
    for (uint32_t i = 0; i < tables; ++i) {
        // Records of 16 bytes (tag, checksum, offset, length) follow a 12-byte header, so record 3
        // starts at 12 + 48 = 60.
        const size_t record = 12 + size_t{i} * 16;
        if (record + 16 > font.size()) return std::nullopt;
        if (std::memcmp(font.data() + record, "CFF ", 4) != 0) continue;
        // Held in 64 bits so the sum below cannot wrap: 0xFFFFFFF0 + 0x20 would be 0x10 in 32 bits
        // and pass the bounds test.
        const uint64_t offset = be32(font, record + 8);
        const uint64_t length = be32(font, record + 12);
        if (offset + length > font.size() || length == 0) return std::nullopt;
        return Bytes(font.begin() + static_cast<ptrdiff_t>(offset),
                     font.begin() + static_cast<ptrdiff_t>(offset + length));
    }
    return std::nullopt;
}

// PFB: segments of type 1 (ASCII) and 2 (binary), each with a six-byte header, ended by type 3.
std::optional<FontProgram> type1_from_pfb(ByteView file) {
    FontProgram p;
    p.kind = FontProgramKind::Type1;
    size_t at = 0;
    // Byte totals indexed by section; they become length1, length2 and length3.
    uint64_t parts[3] = {0, 0, 0};
    int section = 0; // 0 clear text, 1 binary, 2 trailer
    // A file that ends without a type 3 marker is accepted: the loop also stops at the end of the
    // data or at a byte other than 0x80.
    while (at + 2 <= file.size() && file[at] == 0x80) {
        const uint8_t type = file[at + 1];
        if (type == 3) break;
        if (at + 6 > file.size()) return std::nullopt;
        // Segment lengths are little-endian, unlike the numbers be32 reads: 10 02 00 00 is 0x210,
        // or 528 bytes.
        const uint32_t length = uint32_t{file[at + 2]} | (uint32_t{file[at + 3]} << 8) |
                                (uint32_t{file[at + 4]} << 16) | (uint32_t{file[at + 5]} << 24);
        at += 6;
        // The header check above guarantees at <= file.size(), so this subtraction cannot
        // underflow.
        if (length > file.size() - at) return std::nullopt;
        // The section only moves forward, and neighbouring segments of one type add to the same
        // part: ASCII, binary, binary, ASCII land in sections 0, 1, 1, 2.
        if (type == 2 && section == 0) section = 1;
        if (type == 1 && section == 1) section = 2;
        if (type != 1 && type != 2) return std::nullopt;
        p.data.insert(p.data.end(), file.begin() + static_cast<ptrdiff_t>(at),
                      file.begin() + static_cast<ptrdiff_t>(at + length));
        parts[section] += length;
        at += length;
    }
    // Clear text and binary part are both required; a missing trailer is accepted and leaves
    // length3 at 0.
    if (parts[0] == 0 || parts[1] == 0) return std::nullopt;
    p.length1 = parts[0];
    p.length2 = parts[1];
    p.length3 = parts[2];
    return p;
}

// The -1 for any other character is what lets type1_from_pfa step over line breaks between
// hexadecimal digits.
int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// PFA: clear text up to "eexec" and its line end, the encrypted part in hexadecimal, then 512
// zeros and cleartomark. The encrypted part goes in as binary.
std::optional<FontProgram> type1_from_pfa(ByteView file) {
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    size_t clear_end = text.find("eexec");
    if (clear_end == std::string_view::npos) return std::nullopt;
    // Step over the five letters of "eexec". The white space skipped next still belongs to the
    // clear text, so length1 counts it.
    clear_end += 5;
    while (clear_end < text.size() && (text[clear_end] == '\r' || text[clear_end] == '\n' ||
                                       text[clear_end] == ' ' || text[clear_end] == '\t'))
        ++clear_end;
    // Searched from the end, so the last cleartomark counts; one that lies before the encrypted
    // part is refused.
    const size_t mark = text.rfind("cleartomark");
    if (mark == std::string_view::npos || mark < clear_end) return std::nullopt;
    // The trailer starts at the run of zeros (and white space) before cleartomark.
    size_t trailer = mark;
    // Walking backwards, white space is passed over but only zeros are counted, so line breaks do
    // not help to reach the minimum below.
    size_t zeros = 0;
    while (trailer > clear_end) {
        const char c = text[trailer - 1];
        if (c == '0')
            ++zeros;
        else if (c != '\r' && c != '\n' && c != ' ' && c != '\t')
            break;
        --trailer;
    }
    if (zeros < 64) return std::nullopt;
    FontProgram p;
    p.kind = FontProgramKind::Type1;
    p.data.assign(file.begin(), file.begin() + static_cast<ptrdiff_t>(clear_end));
    // The first digit of a pair waits here, with -1 for none. "D" then "9" gives 0xD9 even across
    // a line break, and a single digit left at the end is dropped.
    int high = -1;
    for (size_t i = clear_end; i < trailer; ++i) {
        const int v = hex_value(file[i]);
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            p.data.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    p.length1 = clear_end;
    // Must be taken before the trailer is appended, since it is the growth of data so far: 2000
    // hexadecimal digits count as 1000 bytes.
    p.length2 = p.data.size() - clear_end;
    p.data.insert(p.data.end(), file.begin() + static_cast<ptrdiff_t>(trailer), file.end());
    p.length3 = p.data.size() - p.length1 - p.length2;
    if (p.length2 == 0) return std::nullopt;
    return p;
}

// The three deleters call through the library table without a null check, so their pointers may be
// created only once libharfbuzz() has returned a table, as standalone_face does.
struct HbBlobDeleter {
    void operator()(hb_blob_t* b) const { fonts::libharfbuzz()->hb_blob_destroy(b); }
};
struct HbFaceDeleter {
    void operator()(hb_face_t* f) const { fonts::libharfbuzz()->hb_face_destroy(f); }
};
struct HbInputDeleter {
    void operator()(hb_subset_input_t* i) const {
        fonts::libharfbuzz()->hb_subset_input_destroy(i);
    }
};

} // namespace

std::string_view FontProgram::descriptor_key() const {
    switch (kind) {
    case FontProgramKind::TrueType: return "FontFile2";
    case FontProgramKind::Type1: return "FontFile";
    // OpenType and bare CFF share this key; the Subtype written by stream() tells them apart.
    default: return "FontFile3";
    }
}

Object FontProgram::stream() const {
    Dictionary d;
    d.insert("Length", Object::integer(static_cast<int64_t>(data.size())));
    switch (kind) {
    case FontProgramKind::TrueType:
        // Length1 is the decoded size of the whole font, which equals Length here because the
        // stream is unfiltered.
        d.insert("Length1", Object::integer(static_cast<int64_t>(data.size())));
        break;
    case FontProgramKind::OpenType: d.insert("Subtype", Object::name("OpenType")); break;
    case FontProgramKind::BareCff: d.insert("Subtype", Object::name("Type1C")); break;
    case FontProgramKind::Type1:
        d.insert("Length1", Object::integer(static_cast<int64_t>(length1)));
        d.insert("Length2", Object::integer(static_cast<int64_t>(length2)));
        d.insert("Length3", Object::integer(static_cast<int64_t>(length3)));
        break;
    }
    return Object::stream(std::move(d), data);
}

std::optional<Bytes> standalone_face(ByteView file, uint32_t index) {
    if (!starts_with(file, "ttcf")) return Bytes(file.begin(), file.end());
    // HarfBuzz takes the size as unsigned, so the cast below would cut off a larger one.
    if (file.size() > UINT32_MAX) return std::nullopt;
    const fonts::Libharfbuzz* const hb = fonts::libharfbuzz();
    if (!hb) return std::nullopt;
    // The blob borrows the bytes of file and has no destroy callback, so file must stay alive
    // until the blob and the faces made from it are gone.
    std::unique_ptr<hb_blob_t, HbBlobDeleter> blob(hb->hb_blob_create(
        reinterpret_cast<const char*>(file.data()), static_cast<unsigned>(file.size()),
        HB_MEMORY_MODE_READONLY, nullptr, nullptr));
    std::unique_ptr<hb_face_t, HbFaceDeleter> face(hb->hb_face_create(blob.get(), index));
    const unsigned glyphs = hb->hb_face_get_glyph_count(face.get());
    // HarfBuzz answers an unusable face with an empty one, not null, so zero glyphs is the sign of
    // failure. The test also keeps glyphs - 1 from wrapping.
    if (glyphs == 0) return std::nullopt;
    std::unique_ptr<hb_subset_input_t, HbInputDeleter> input(hb->hb_subset_input_create_or_fail());
    if (!input) return std::nullopt;
    // Every glyph under its own id, every character, name and layout feature, and no table
    // dropped: the face is only lifted out of its collection.
    hb->hb_set_add_range(hb->hb_subset_input_glyph_set(input.get()), 0, glyphs - 1);
    hb->hb_set_invert(hb->hb_subset_input_unicode_set(input.get()));
    hb->hb_set_clear(hb->hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG));
    hb->hb_set_invert(hb->hb_subset_input_set(input.get(), HB_SUBSET_SETS_NAME_ID));
    hb->hb_set_invert(hb->hb_subset_input_set(input.get(), HB_SUBSET_SETS_NAME_LANG_ID));
    hb->hb_set_invert(hb->hb_subset_input_set(input.get(), HB_SUBSET_SETS_LAYOUT_FEATURE_TAG));
    hb->hb_subset_input_set_flags(input.get(),
                                  HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NOTDEF_OUTLINE |
                                      HB_SUBSET_FLAGS_GLYPH_NAMES | HB_SUBSET_FLAGS_NAME_LEGACY);
    std::unique_ptr<hb_face_t, HbFaceDeleter> out(hb->hb_subset_or_fail(face.get(), input.get()));
    if (!out) return std::nullopt;
    std::unique_ptr<hb_blob_t, HbBlobDeleter> result(hb->hb_face_reference_blob(out.get()));
    unsigned length = 0;
    const char* data = hb->hb_blob_get_data(result.get(), &length);
    if (!data || length == 0) return std::nullopt;
    // The data belongs to the result blob, so it is copied out before that blob is released on
    // return.
    return Bytes(reinterpret_cast<const uint8_t*>(data),
                 reinterpret_cast<const uint8_t*>(data) + length);
}

std::optional<FontProgram> prepare_font_program(Bytes file, bool pdfa1) {
    // This view looks into the buffer of file, so file may be moved from only after the last read
    // through it.
    const ByteView b(file);
    if (b.size() >= 2 && b[0] == 0x80 && b[1] == 0x01) return type1_from_pfb(b);
    if (starts_with(b, "%!")) return type1_from_pfa(b);
    const uint32_t version = be32(b, 0);
    if (version == 0x00010000 || starts_with(b, "true")) {
        FontProgram p;
        p.kind = FontProgramKind::TrueType;
        p.data = std::move(file);
        return p;
    }
    if (starts_with(b, "OTTO")) {
        FontProgram p;
        if (pdfa1) {
            auto cff = cff_table(b);
            if (!cff) return std::nullopt;
            p.kind = FontProgramKind::BareCff;
            p.data = std::move(*cff);
        } else {
            p.kind = FontProgramKind::OpenType;
            p.data = std::move(file);
        }
        return p;
    }
    return std::nullopt;
}

} // namespace pdf_kiln::compliance
