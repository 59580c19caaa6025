// The cmap table is read by hand rather than through FreeType: the reverse map must follow the
// exact subtable choice and "last code wins" rule below, and every failure has its own message.
#include "fonts/truetype_cmap.hpp"

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "fonts/byte_reader.hpp"
#include "fonts/libfreetype.hpp"
#include "fonts/predefined_cidfont.hpp"
#include "fonts/scalar.hpp"
#include "fonts/sfnt_face.hpp"
#include "log.hpp"

namespace pdf_kiln::fonts {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::fonts::truetype_cmap";
constexpr std::string_view kFontTarget = "pdf_kiln::fonts::font_dict";

using Unexpected = std::unexpected<std::string>;

Unexpected failed(std::string_view what) {
    return Unexpected(fmt::format("Failed to read {}: {}", what, ByteReader::kEndOfData));
}

Unexpected failed_at(std::string_view what, size_t index) {
    return Unexpected(
        fmt::format("Failed to read {}[{}]: {}", what, index, ByteReader::kEndOfData));
}

// Format 0 codes 128-255 read as Mac Roman, with straight quotes for the curly ones.
uint32_t format0_char(uint32_t code) {
    if (code < 128) return code;
    if (code == 0xD2 || code == 0xD3) return 0x22;
    if (code == 0xD4 || code == 0xD5) return 0x27;
    return mac_roman_char(static_cast<uint8_t>(code));
}

// Counts enumerated codes so overlapping ranges cannot multiply the work.
struct CodeBudget {
    uint64_t left = kMaxTrueTypeCMapCodes;
    bool take() {
        if (left == 0) return false;
        --left;
        return true;
    }
};

std::expected<void, std::string> read_format0(ByteReader& r, TrueTypeCMap& out) {
    if (!r.u16()) return failed("format 0 length");
    if (!r.u16()) return failed("format 0 language");
    if (r.remaining() < 256) return failed("format 0 glyphIdArray");
    for (uint32_t code = 0; code < 256; ++code) {
        const uint8_t glyph = *r.u8();
        if (glyph != 0) out.glyph_to_char[glyph] = format0_char(code);
    }
    return {};
}

std::expected<void, std::string> read_format4(ByteReader& r, TrueTypeCMap& out) {
    if (!r.u16()) return failed("format 4 length");
    if (!r.u16()) return failed("format 4 language");
    auto seg_x2 = r.u16();
    if (!seg_x2) return failed("segCountX2");
    if (!r.u16()) return failed("searchRange");
    if (!r.u16()) return failed("entrySelector");
    if (!r.u16()) return failed("rangeShift");
    const size_t seg_count = *seg_x2 / 2;
    std::vector<uint16_t> end(seg_count), start(seg_count), delta(seg_count),
        range_offset(seg_count);
    for (size_t i = 0; i < seg_count; ++i) {
        auto v = r.u16();
        if (!v) return failed_at("endCode", i);
        end[i] = *v;
    }
    if (!r.u16()) return failed("reserved pad");
    for (size_t i = 0; i < seg_count; ++i) {
        auto v = r.u16();
        if (!v) return failed_at("startCode", i);
        start[i] = *v;
    }
    for (size_t i = 0; i < seg_count; ++i) {
        auto v = r.u16();
        if (!v) return failed_at("idDelta", i);
        delta[i] = *v;
    }
    for (size_t i = 0; i < seg_count; ++i) {
        auto v = r.u16();
        if (!v) return failed_at("idRangeOffset", i);
        range_offset[i] = *v;
    }
    // The glyph id array runs to the end of the program, whatever the subtable's length says.
    const uint64_t array_pos = r.pos();
    const uint64_t array_words = r.remaining() / 2;
    CodeBudget budget;
    for (size_t j = 0; j < seg_count; ++j) {
        if (end[j] < start[j]) continue;
        for (uint32_t k = start[j]; k <= end[j]; ++k) {
            if (!budget.take()) {
                log::debug(kTarget, "cmap format 4 enumerates too many codes; ignoring the rest");
                return {};
            }
            uint32_t glyph;
            if (range_offset[j] == 0) {
                glyph = (delta[j] + k) & 0xFFFF;
            } else {
                // Signed 64-bit: a crafted offset can point before the array, which is no glyph.
                const int64_t index = int64_t(j) + int64_t(k - start[j]) +
                                      int64_t(range_offset[j] / 2) - int64_t(seg_count);
                if (index < 0 || uint64_t(index) >= array_words) continue;
                const uint16_t word = *be_u16(r.bytes(), array_pos + uint64_t(index) * 2);
                if (word == 0) continue;
                glyph = (word + delta[j]) & 0xFFFF;
            }
            if (glyph != 0 && (k < 0xD800 || k > 0xDFFF)) out.glyph_to_char[uint16_t(glyph)] = k;
            if (k == 0xFFFF) break;
        }
    }
    return {};
}

std::expected<void, std::string> read_format6(ByteReader& r, TrueTypeCMap& out) {
    if (!r.u16()) return failed("format 6 length");
    if (!r.u16()) return failed("format 6 language");
    auto first = r.u16();
    if (!first) return failed("firstCode");
    auto count = r.u16();
    if (!count) return failed("entryCount");
    for (uint32_t i = 0; i < *count; ++i) {
        auto glyph = r.u16();
        if (!glyph) return failed_at("glyphId", i);
        const uint32_t c = uint32_t(*first) + i;
        if (is_unicode_scalar(c)) out.glyph_to_char[*glyph] = c;
    }
    return {};
}

std::expected<void, std::string> read_format12(ByteReader& r, TrueTypeCMap& out) {
    if (!r.u16()) return failed("reserved");
    if (!r.u32()) return failed("format 12 length");
    if (!r.u32()) return failed("format 12 language");
    auto groups = r.u32();
    if (!groups) return failed("numGroups");
    CodeBudget budget;
    for (uint32_t g = 0; g < *groups; ++g) {
        auto first = r.u32();
        if (!first) return failed("startCharCode");
        auto last = r.u32();
        if (!last) return failed("endCharCode");
        auto glyph = r.u32();
        if (!glyph) return failed("startGlyphId");
        // Characters end at U+10FFFF; a group that claims more would only spin.
        const uint32_t stop = std::min<uint32_t>(*last, 0x10FFFF);
        for (uint64_t c = *first; c <= stop; ++c) {
            if (!budget.take()) {
                log::debug(kTarget, "cmap format 12 enumerates too many codes; ignoring the rest");
                return {};
            }
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            out.glyph_to_char[uint16_t((*glyph + (c - *first)) & 0xFFFF)] = uint32_t(c);
        }
    }
    return {};
}

int subtable_priority(uint16_t platform, uint16_t encoding) {
    if (platform == 3 && encoding == 10) return 30;
    if (platform == 3 && encoding == 1) return 20;
    if (platform == 0 && encoding == 3) return 10;
    return 0;
}

} // namespace

std::expected<TrueTypeCMap, std::string> parse_truetype_cmap(ByteView program) {
    ByteReader r(program);
    auto version = r.u32();
    if (!version) return failed("sfnt version");
    if (*version != 0x00010000 && *version != 0x4F54544F /* OTTO */ &&
        *version != 0x74727565 /* true */)
        return Unexpected(fmt::format("Invalid sfnt version: 0x{:08X}", *version));
    auto num_tables = r.u16();
    if (!num_tables) return failed("table count");
    if (!r.u16()) return failed("search range");
    if (!r.u16()) return failed("entry selector");
    if (!r.u16()) return failed("range shift");

    std::optional<uint32_t> cmap_offset;
    for (uint32_t i = 0; i < *num_tables; ++i) {
        auto tag = r.u32();
        if (!tag) return failed("table tag");
        if (!r.u32()) return failed("table checksum");
        auto offset = r.u32();
        if (!offset) return failed("table offset");
        if (!r.u32()) return failed("table length");
        if (*tag == 0x636D6170 /* cmap */) {
            cmap_offset = *offset;
            break;
        }
    }
    if (!cmap_offset) return Unexpected(std::string("cmap table not found in font"));

    r.seek(*cmap_offset);
    auto cmap_version = r.u16();
    if (!cmap_version) return failed("cmap version");
    if (*cmap_version != 0)
        return Unexpected(fmt::format("Unsupported cmap table version: {}", *cmap_version));
    auto subtables = r.u16();
    if (!subtables) return failed("cmap subtable count");
    if (*subtables == 0) return Unexpected(std::string("No suitable cmap subtable found"));

    int best = -1;
    uint16_t platform = 0, encoding = 0;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < *subtables; ++i) {
        auto p = r.u16();
        if (!p) return failed("platform ID");
        auto e = r.u16();
        if (!e) return failed("encoding ID");
        auto o = r.u32();
        if (!o) return failed("subtable offset");
        const int priority = subtable_priority(*p, *e);
        if (priority > best) {
            best = priority;
            platform = *p;
            encoding = *e;
            offset = *o;
        }
    }
    log::debug(kTarget, "TrueType cmap: selected platform={} encoding={} offset={}", platform,
               encoding, offset);

    r.seek(uint64_t(*cmap_offset) + offset);
    auto format = r.u16();
    if (!format) return failed("cmap format");
    TrueTypeCMap out;
    std::expected<void, std::string> read;
    switch (*format) {
    case 0: read = read_format0(r, out); break;
    case 4: read = read_format4(r, out); break;
    case 6: read = read_format6(r, out); break;
    case 12: read = read_format12(r, out); break;
    default: return Unexpected(fmt::format("Unsupported cmap format: {}", *format));
    }
    if (!read) return Unexpected(std::move(read.error()));
    out.symbol_code_to_glyph = symbol_code_to_glyph_map(program);
    return out;
}

std::map<uint8_t, uint16_t> symbol_code_to_glyph_map(ByteView program) {
    std::map<uint8_t, uint16_t> out;
    auto face = SfntFace::open(program);
    if (!face) return out;
    FT_Face f = face->face();
    FT_CharMap chosen = nullptr;
    int best = 0;
    for (int i = 0; i < f->num_charmaps; ++i) {
        FT_CharMap cm = f->charmaps[i];
        const int score = (cm->platform_id == 3 && cm->encoding_id == 0)   ? 2
                          : (cm->platform_id == 1 && cm->encoding_id == 0) ? 1
                                                                           : 0;
        if (score > best) {
            best = score;
            chosen = cm;
        }
    }
    if (!chosen || libfreetype()->FT_Set_Charmap(f, chosen) != 0) return out;
    for (uint32_t code = 0; code < 256; ++code) {
        FT_UInt glyph = libfreetype()->FT_Get_Char_Index(f, code);
        if (glyph == 0) glyph = libfreetype()->FT_Get_Char_Index(f, 0xF000 + code);
        if (glyph != 0) out[static_cast<uint8_t>(code)] = static_cast<uint16_t>(glyph);
    }
    return out;
}

std::shared_ptr<const TrueTypeCMap> load_font_truetype_cmap(std::string_view font_name,
                                                            bool is_truetype_program,
                                                            const SharedBytes& program) {
    if (!is_truetype_program || !program) return nullptr;
    auto parsed = parse_truetype_cmap(*program);
    if (!parsed) {
        log::warn(kFontTarget, "Font '{}': TrueType cmap extraction failed: {}", font_name,
                  parsed.error());
        return nullptr;
    }
    if (parsed->glyph_to_char.empty()) return nullptr;
    log::info(kFontTarget, "Lazy-extracted TrueType cmap for font '{}': {} mappings", font_name,
              parsed->glyph_to_char.size());
    return std::make_shared<const TrueTypeCMap>(std::move(*parsed));
}

std::shared_ptr<const GlyphNames> load_font_glyph_names(std::string_view font_name,
                                                        const SharedBytes& program) {
    if (!program) return nullptr;
    auto face = SfntFace::open(*program);
    if (!face) {
        log::debug(kFontTarget, "Font '{}': embedded program is not a readable face: {}", font_name,
                   face.error());
        return nullptr;
    }
    GlyphNames names(face->glyph_count());
    size_t named = 0;
    for (uint32_t g = 0; g < names.size(); ++g) {
        auto name = face->glyph_name(g);
        if (!name || name->empty() || *name == ".notdef") continue;
        names[g] = std::move(name);
        ++named;
    }
    if (named == 0) {
        log::debug(
            kFontTarget,
            "Font '{}': embedded program has no usable glyph names (post Format 3 or stripped)",
            font_name);
        return nullptr;
    }
    log::info(kFontTarget,
              "Font '{}': cached {} embedded glyph names (post/charset) for \u00a79.10.2 Priority "
              "3c fallback",
              font_name, named);
    return std::make_shared<const GlyphNames>(std::move(names));
}

} // namespace pdf_kiln::fonts
