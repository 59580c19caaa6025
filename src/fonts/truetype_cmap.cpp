// The cmap table is read by hand rather than through FreeType: the reverse map must follow the
// exact subtable choice and "last code wins" rule below, and every failure has its own message.
#include "fonts/truetype_cmap.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "fonts/byte_reader.hpp"
#include "fonts/cff_encoding.hpp"
#include "fonts/glyph_tables.hpp"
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

// Glyph -> character while a subtable is read: a slot for every glyph id up to the highest one
// seen, so that a later code for a glyph replaces an earlier one at no cost, whatever order the
// subtable lists them in.
class GlyphCharSlots {
public:
    void set(uint16_t glyph, uint32_t c) {
        if (glyph >= chars_.size()) {
            const size_t n = std::min<size_t>(
                std::max<size_t>(size_t{glyph} + 1, chars_.size() * 2), size_t{UINT16_MAX} + 1);
            chars_.resize(n);
            mapped_.resize(n);
        }
        chars_[glyph] = c;
        mapped_[glyph] = true;
    }
    GlyphCharMap take() {
        std::vector<GlyphCharMap::Entry> entries;
        for (size_t g = 0; g < mapped_.size(); ++g)
            if (mapped_[g]) entries.emplace_back(uint16_t(g), chars_[g]);
        chars_ = {};
        mapped_ = {};
        return GlyphCharMap(std::move(entries));
    }

private:
    std::vector<uint32_t> chars_;
    std::vector<bool> mapped_;
};

// Counts enumerated codes so overlapping ranges cannot multiply the work.
struct CodeBudget {
    uint64_t left = kMaxTrueTypeCMapCodes;
    bool take() {
        if (left == 0) return false;
        --left;
        return true;
    }
};

std::expected<void, std::string> read_format0(ByteReader& r, GlyphCharSlots& out) {
    if (!r.u16()) return failed("format 0 length");
    if (!r.u16()) return failed("format 0 language");
    if (r.remaining() < 256) return failed("format 0 glyphIdArray");
    for (uint32_t code = 0; code < 256; ++code) {
        const uint8_t glyph = *r.u8();
        if (glyph != 0) out.set(glyph, format0_char(code));
    }
    return {};
}

std::expected<void, std::string> read_format4(ByteReader& r, GlyphCharSlots& out) {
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
            if (glyph != 0 && (k < 0xD800 || k > 0xDFFF)) out.set(uint16_t(glyph), k);
            if (k == 0xFFFF) break;
        }
    }
    return {};
}

std::expected<void, std::string> read_format6(ByteReader& r, GlyphCharSlots& out) {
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
        if (is_unicode_scalar(c)) out.set(*glyph, c);
    }
    return {};
}

std::expected<void, std::string> read_format12(ByteReader& r, GlyphCharSlots& out) {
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
            out.set(uint16_t((*glyph + (c - *first)) & 0xFFFF), uint32_t(c));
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

// The offset and length of the table `tag` in an sfnt program, when it lies inside it.
std::optional<std::pair<uint64_t, uint64_t>> sfnt_table(FontBytes program, uint32_t tag) {
    const auto count = be_u16(program, 4);
    if (!count) return std::nullopt;
    for (uint32_t i = 0; i < *count; ++i) {
        const uint64_t record = 12 + uint64_t(i) * 16;
        const auto t = be_u32(program, record);
        const auto offset = be_u32(program, record + 8);
        const auto length = be_u32(program, record + 12);
        if (!t || !offset || !length) return std::nullopt;
        if (*t != tag) continue;
        if (!range_fits(*offset, *length, program.size())) return std::nullopt;
        return std::pair<uint64_t, uint64_t>(*offset, *length);
    }
    return std::nullopt;
}

// The codes a one-byte symbol code is looked up at: the code itself, then 0xF000 + code.
constexpr size_t kSymbolCodes = 512;
constexpr uint32_t symbol_code(size_t i) {
    return i < 256 ? uint32_t(i) : 0xF000 + uint32_t(i - 256);
}

// The glyphs of the symbol codes through one cmap subtable, read the way FreeType reads it
// (the text must not change with the reader): a subtable its checks would drop is no subtable,
// a code outside every range or a glyph id past the font's glyph count is glyph 0. Each format
// is read in one pass over its ranges, bounded by the cmap table.
class SymbolGlyphs {
public:
    // `table` runs from the subtable's start to the end of the cmap table.
    SymbolGlyphs(FontBytes table, uint32_t glyph_count) : t_(table), glyph_count_(glyph_count) {}

    uint32_t format() const { return u16(0); }

    // Whether the subtable passes the structural checks of a font engine's default level.
    bool valid() const {
        switch (format()) {
        case 0: return u16(2) >= 262 && u16(2) <= t_.size();
        case 4: return valid4();
        case 6: {
            const uint64_t length = u16(2);
            return length >= 10 && length <= t_.size() && length >= 10 + 2 * uint64_t(u16(8));
        }
        case 12: return valid12();
        default:
            // Formats a font engine keeps but this reader does not know: still the font's
            // choice, read as no glyphs. Others are dropped.
            return format() == 2 || format() == 8 || format() == 10 || format() == 13 ||
                   format() == 14;
        }
    }

    std::array<uint16_t, kSymbolCodes> read() {
        switch (format()) {
        case 0:
            for (size_t i = 0; i < 256; ++i) set(i, t_[6 + i]);
            break;
        case 4: format4(); break;
        case 6: format6(); break;
        case 12: format12(); break;
        default: break;
        }
        return glyphs_;
    }

private:
    uint32_t u16(uint64_t pos) const { return be_u16(t_, pos).value_or(0); }
    uint32_t u32(uint64_t pos) const { return be_u32(t_, pos).value_or(0); }
    void set(size_t i, uint32_t glyph) { glyphs_[i] = glyph < glyph_count_ ? uint16_t(glyph) : 0; }

    // Format 4's length field is taken to run to the end of the cmap table, whatever it says.
    uint64_t segments() const { return u16(6) / 2; }
    bool valid4() const {
        const uint64_t n = segments();
        if (t_.size() < 16 || t_.size() < 16 + 8 * n) return false;
        const uint64_t ends = 14, starts = 16 + 2 * n, offsets = starts + 4 * n;
        const uint64_t glyph_ids = offsets + 2 * n;
        for (uint64_t j = 0; j < n; ++j) {
            const uint32_t start = u16(starts + 2 * j), end = u16(ends + 2 * j);
            const uint32_t offset = u16(offsets + 2 * j);
            if (start > end) return false;
            // The last segment of many fonts is 0xFFFF-0xFFFF with junk in its other fields.
            const bool sloppy_last = j == n - 1 && start == 0xFFFF && end == 0xFFFF;
            if (offset == 0xFFFF) {
                if (!sloppy_last) return false;
            } else if (offset != 0 && !sloppy_last) {
                const uint64_t p = offsets + 2 * j + offset;
                if (p < glyph_ids || p + 2 * (uint64_t(end - start) + 1) > t_.size()) return false;
            }
        }
        return true;
    }

    bool valid12() const {
        const uint64_t length = u32(4), groups = u32(12);
        if (length < 16 || length > t_.size() || length < 16 + 12 * groups) return false;
        uint64_t last = 0;
        for (uint64_t g = 0; g < groups; ++g) {
            const uint64_t first = u32(16 + 12 * g), end = u32(20 + 12 * g);
            if (first > end || (g > 0 && first <= last)) return false;
            last = end;
        }
        return true;
    }

    // A code belongs to the first segment that holds it. Overlapping hostile segments stop at
    // the same budget as a full read of the subtable.
    void format4() {
        const uint64_t n = segments();
        const uint64_t ends = 14, starts = 16 + 2 * n, deltas = starts + 2 * n;
        const uint64_t offsets = deltas + 2 * n;
        std::array<bool, kSymbolCodes> taken{};
        CodeBudget budget;
        for (uint64_t j = 0; j < n; ++j) {
            const uint32_t start = u16(starts + 2 * j), end = u16(ends + 2 * j);
            const uint32_t delta = u16(deltas + 2 * j), offset = u16(offsets + 2 * j);
            for_codes(start, end, taken, budget, [&](size_t i, uint32_t code) {
                if (offset == 0) return set(i, (code + delta) & 0xFFFF);
                if (offset == 0xFFFF) return set(i, 0);
                const uint32_t word = u16(offsets + 2 * j + offset + 2 * uint64_t(code - start));
                set(i, word == 0 ? 0 : (word + delta) & 0xFFFF);
            });
        }
    }

    void format6() {
        const uint32_t first = u16(6), count = u16(8);
        for (size_t i = 0; i < kSymbolCodes; ++i) {
            const uint32_t code = symbol_code(i);
            if (code >= first && code - first < count) set(i, u16(10 + 2 * uint64_t(code - first)));
        }
    }

    void format12() {
        std::array<bool, kSymbolCodes> taken{};
        CodeBudget budget;
        const uint64_t groups = u32(12);
        for (uint64_t g = 0; g < groups; ++g) {
            const uint32_t first = u32(16 + 12 * g), glyph = u32(24 + 12 * g);
            for_codes(first, u32(20 + 12 * g), taken, budget,
                      [&](size_t i, uint32_t code) { set(i, glyph + (code - first)); });
        }
    }

    // Calls `f(index, code)` for each symbol code in [first, last] that no earlier range took.
    template <class F>
    static void for_codes(uint32_t first, uint32_t last, std::array<bool, kSymbolCodes>& taken,
                          CodeBudget& budget, F f) {
        for (const auto& [lo, base] : {std::pair<uint32_t, size_t>{0, 0}, {0xF000, 256}}) {
            const uint32_t from = std::max(first, lo), to = std::min(last, lo + 255);
            for (uint64_t c = from; c <= to; ++c) {
                if (!budget.take()) return;
                const size_t i = base + size_t(c - lo);
                if (taken[i]) continue;
                taken[i] = true;
                f(i, uint32_t(c));
            }
        }
    }

    FontBytes t_;
    uint32_t glyph_count_;
    std::array<uint16_t, kSymbolCodes> glyphs_{};
};

// The glyphs of the symbol codes through the program's Windows Symbol (3,0) subtable, else its
// Mac Roman (1,0) one: the first of each kind among the subtables a font engine keeps. Nothing
// when the program has no glyph count (maxp) to bound glyph ids by, or no such subtable.
std::optional<std::array<uint16_t, kSymbolCodes>> symbol_subtable_glyphs(FontBytes program) {
    const auto version = be_u32(program, 0);
    if (!version || (*version != 0x00010000 && *version != 0x4F54544F /* OTTO */ &&
                     *version != 0x74727565 /* true */))
        return std::nullopt;
    const auto maxp = sfnt_table(program, 0x6D617870 /* maxp */);
    const auto cmap_at = sfnt_table(program, 0x636D6170 /* cmap */);
    if (!maxp || !cmap_at) return std::nullopt;
    const auto glyph_count = be_u16(program, maxp->first + 4);
    const FontBytes cmap = program.subspan(cmap_at->first, cmap_at->second);
    if (!glyph_count || be_u16(cmap, 0).value_or(1) != 0) return std::nullopt;
    const uint32_t subtables = be_u16(cmap, 2).value_or(0);
    int best = 0;
    std::optional<SymbolGlyphs> chosen;
    for (uint32_t i = 0; i < subtables && 4 + 8 * uint64_t(i) + 8 <= cmap.size(); ++i) {
        const uint64_t record = 4 + 8 * uint64_t(i);
        const uint32_t platform = *be_u16(cmap, record), encoding = *be_u16(cmap, record + 2);
        const uint32_t offset = *be_u32(cmap, record + 4);
        const int score = (platform == 3 && encoding == 0)   ? 2
                          : (platform == 1 && encoding == 0) ? 1
                                                             : 0;
        if (score <= best || offset == 0 || offset > cmap.size() - 2) continue;
        SymbolGlyphs candidate(cmap.subspan(offset), *glyph_count);
        if (!candidate.valid()) continue;
        best = score;
        chosen = candidate;
    }
    if (!chosen) return std::nullopt;
    return chosen->read();
}

// A glyph name as a font engine copies it out: up to its first NUL byte.
std::string post_name(FontBytes bytes) {
    const auto* p = reinterpret_cast<const char*>(bytes.data());
    return std::string(p, std::find(p, p + bytes.size(), '\0'));
}

// The names of a format 2 post table, or nothing when the table is unusable as a whole: it
// claims more glyphs than the font has, or its index array runs past the program. Name
// strings are read up to the table's end; names the table has no string for are empty.
std::optional<std::vector<std::string>> post_format2(FontBytes program, uint64_t at,
                                                     uint64_t length, uint32_t glyph_count) {
    const auto count = be_u16(program, at + 32);
    if (!count || *count > glyph_count ||
        !range_fits(at + 34, 2 * uint64_t(*count), program.size()))
        return std::nullopt;
    std::vector<uint16_t> indices(*count);
    uint32_t strings = 0;
    for (uint32_t g = 0; g < *count; ++g) {
        indices[g] = *be_u16(program, at + 34 + 2 * uint64_t(g));
        if (indices[g] >= 258) strings = std::max<uint32_t>(strings, indices[g] - 257);
    }
    std::vector<std::string> own(strings);
    const uint64_t limit = std::min<uint64_t>(at + length, program.size());
    uint64_t pos = at + 34 + 2 * uint64_t(*count);
    for (uint32_t n = 0; n < strings && pos < limit; ++n) {
        const uint8_t stated = program[pos];
        ++pos;
        const uint64_t len = std::min<uint64_t>(stated, limit - pos);
        own[n] = post_name(program.subspan(pos, len));
        pos += len;
    }
    std::vector<std::string> names(*count);
    for (uint32_t g = 0; g < *count; ++g)
        names[g] = indices[g] < 258 ? std::string(*mac_standard_glyph_name(indices[g]))
                                    : std::move(own[indices[g] - 258]);
    return names;
}

// The names of a deprecated format 2.5 post table: each glyph's name is the standard name a
// signed offset away from its own index.
std::optional<std::vector<std::string>> post_format25(FontBytes program, uint64_t at,
                                                      uint32_t glyph_count) {
    const auto count = be_u16(program, at + 32);
    if (!count || *count < 1 || *count > glyph_count || *count > 258 ||
        !range_fits(at + 34, *count, program.size()))
        return std::nullopt;
    std::vector<std::string> names(*count);
    for (uint32_t g = 0; g < *count; ++g) {
        const int64_t index = int64_t(g) + int8_t(program[at + 34 + g]);
        if (index < 0 || index > *count || index >= 258) return std::nullopt;
        names[g] = *mac_standard_glyph_name(uint32_t(index));
    }
    return names;
}

// The glyph names of a glyf-flavoured TrueType program through its post table, as FreeType
// answers them, so reading them needs no font engine. Nothing (not handled here) for any other
// program: CFF-flavoured, collections, or one missing a table a face cannot be made without.
// One name per glyph; a post table without names, or one unusable as a whole, gives empty
// names.
std::optional<std::vector<std::string>> post_glyph_names(FontBytes program) {
    const auto version = be_u32(program, 0);
    if (!version || (*version != 0x00010000 && *version != 0x74727565 /* true */))
        return std::nullopt;
    const auto maxp = sfnt_table(program, 0x6D617870 /* maxp */);
    if (!maxp || !sfnt_table(program, 0x68656164 /* head */) ||
        sfnt_table(program, 0x43464620 /* "CFF " */))
        return std::nullopt;
    const auto glyph_count = be_u16(program, maxp->first + 4);
    if (!glyph_count) return std::nullopt;
    std::optional<std::vector<std::string>> names;
    const auto post = sfnt_table(program, 0x706F7374 /* post */);
    // The header is read from the program, past the table's stated length if need be.
    switch (post && range_fits(post->first, 32, program.size()) ? *be_u32(program, post->first)
                                                                : 0) {
    case 0x00010000:
        names.emplace();
        for (uint32_t g = 0; g < std::min<uint32_t>(*glyph_count, 258); ++g)
            names->emplace_back(*mac_standard_glyph_name(g));
        break;
    case 0x00020000: names = post_format2(program, post->first, post->second, *glyph_count); break;
    case 0x00025000: names = post_format25(program, post->first, *glyph_count); break;
    default: break;
    }
    if (!names) names.emplace();
    names->resize(*glyph_count);
    return names;
}

// A font engine makes no face of an sfnt outline font without horizontal metrics (hhea and
// hmtx), so such a program names no glyphs. Our own OpenType wrapper around a bare CFF program
// is one.
bool lacks_horizontal_metrics(FontBytes program) {
    const auto version = be_u32(program, 0);
    if (!version || (*version != 0x00010000 && *version != 0x74727565 /* true */ &&
                     *version != 0x4F54544F /* OTTO */))
        return false;
    return !sfnt_table(program, 0x68686561 /* hhea */) ||
           !sfnt_table(program, 0x686D7478 /* hmtx */);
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
    GlyphCharSlots slots;
    std::expected<void, std::string> read;
    switch (*format) {
    case 0: read = read_format0(r, slots); break;
    case 4: read = read_format4(r, slots); break;
    case 6: read = read_format6(r, slots); break;
    case 12: read = read_format12(r, slots); break;
    default: return Unexpected(fmt::format("Unsupported cmap format: {}", *format));
    }
    if (!read) return Unexpected(std::move(read.error()));
    TrueTypeCMap out;
    out.glyph_to_char = slots.take();
    out.symbol_code_to_glyph = symbol_code_to_glyph_map(program);
    return out;
}

std::optional<uint32_t> GlyphCharMap::find(uint16_t glyph) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), glyph,
                                     [](const Entry& e, uint16_t g) { return e.first < g; });
    if (it == entries_.end() || it->first != glyph) return std::nullopt;
    return it->second;
}

uint32_t GlyphCharMap::at(uint16_t glyph) const {
    if (const auto c = find(glyph)) return *c;
    throw std::out_of_range("glyph without a character");
}

void GlyphCharMap::set(uint16_t glyph, uint32_t c) {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), glyph,
                                     [](const Entry& e, uint16_t g) { return e.first < g; });
    if (it != entries_.end() && it->first == glyph)
        it->second = c;
    else
        entries_.insert(it, Entry{glyph, c});
}

std::map<uint8_t, uint16_t> symbol_code_to_glyph_map(ByteView program) {
    std::map<uint8_t, uint16_t> out;
    const auto glyphs = symbol_subtable_glyphs(program);
    if (!glyphs) return out;
    for (size_t code = 0; code < 256; ++code) {
        const uint16_t glyph = (*glyphs)[code] != 0 ? (*glyphs)[code] : (*glyphs)[256 + code];
        if (glyph != 0) out[static_cast<uint8_t>(code)] = glyph;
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
    if (lacks_horizontal_metrics(*program)) {
        log::debug(kFontTarget, "Font '{}': embedded program is not a readable face: {}", font_name,
                   "no horizontal metrics");
        return nullptr;
    }
    auto read = post_glyph_names(*program);
    if (!read && find_cff_table(*program)) read = cff_glyph_names(*program);
    if (!read) {
        // Rarer programs (CID-keyed CFF, collections, ...) are read through FreeType.
        auto face = SfntFace::open(*program);
        if (!face) {
            log::debug(kFontTarget, "Font '{}': embedded program is not a readable face: {}",
                       font_name, face.error());
            return nullptr;
        }
        read.emplace(face->glyph_count());
        for (uint32_t g = 0; g < read->size(); ++g)
            (*read)[g] = face->glyph_name(g).value_or(std::string());
    }
    GlyphNames names(read->size());
    for (size_t g = 0; g < read->size(); ++g)
        if (!(*read)[g].empty() && (*read)[g] != ".notdef") names[g] = std::move((*read)[g]);
    const size_t named =
        std::count_if(names.begin(), names.end(), [](const auto& n) { return n.has_value(); });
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
