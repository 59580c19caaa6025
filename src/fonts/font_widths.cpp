// Glyph widths of a font record (thousandths of the em), the CIDFont /W, /W2 and /DW2 readers,
// the weight classification and the symbolic-font test.
#include <algorithm>
#include <array>
#include <cctype>

#include "fonts/font_dict_internal.hpp"
#include "fonts/substitute_widths.hpp"
#include "log.hpp"

namespace pdf_kiln::fonts {

using namespace detail;

namespace {

// Widths of codes 32-122; 0 means no width.
using Std14Table = std::array<uint16_t, 91>;

// The index is the code minus 32, so 'A' (65) reads entry 33, which is 722. This face has zeros at
// codes 94-96, and table_width reports those as no width, not as a width of zero. An entry added
// or dropped would shift the width of each code after it.
constexpr Std14Table kTimesRoman = {
    250, 333, 408, 500, 500, 833, 778, 333, 333, 333, 500, 564, 250, 333, 250, 278, 500, 500, 500,
    500, 500, 500, 500, 500, 500, 500, 278, 278, 564, 564, 564, 444, 921, 722, 667, 667, 722, 611,
    556, 722, 722, 333, 389, 722, 611, 889, 722, 722, 556, 722, 667, 556, 611, 722, 722, 944, 722,
    722, 611, 333, 278, 333, 0,   0,   0,   444, 500, 444, 500, 444, 333, 500, 500, 278, 278, 500,
    278, 778, 500, 500, 500, 500, 333, 389, 278, 500, 500, 722, 500, 500, 444};
// Same layout as the table above. Code 96 is the one code in this table without a width.
constexpr Std14Table kTimesBold = {
    250, 333, 555, 500, 500, 1000, 833, 333, 333, 333, 500, 570, 250, 333, 250, 278, 500, 500,  500,
    500, 500, 500, 500, 500, 500,  500, 333, 333, 570, 570, 570, 500, 930, 722, 667, 722, 722,  667,
    611, 778, 778, 389, 500, 778,  667, 944, 722, 778, 611, 778, 722, 556, 667, 722, 722, 1000, 722,
    722, 667, 333, 278, 333, 581,  500, 0,   500, 556, 444, 556, 444, 333, 500, 556, 278, 333,  556,
    278, 833, 556, 500, 556, 556,  444, 389, 333, 556, 500, 722, 500, 500, 444};
constexpr Std14Table kTimesItalic = {
    250, 333, 420, 500, 500, 833, 778, 333, 333, 333, 500, 675, 250, 333, 250, 278, 500, 500, 500,
    500, 500, 500, 500, 500, 500, 500, 333, 333, 675, 675, 675, 500, 920, 611, 611, 667, 722, 611,
    611, 722, 722, 333, 444, 667, 556, 833, 667, 722, 611, 722, 611, 500, 556, 722, 611, 833, 611,
    556, 556, 389, 278, 389, 422, 500, 0,   500, 500, 444, 500, 444, 278, 500, 500, 278, 278, 444,
    278, 722, 500, 500, 500, 500, 389, 389, 278, 500, 444, 667, 444, 444, 389};
constexpr Std14Table kTimesBoldItalic = {
    250, 389, 555, 500, 500, 833, 778, 333, 333, 333, 500, 570, 250, 333, 250, 278, 500, 500, 500,
    500, 500, 500, 500, 500, 500, 500, 333, 333, 570, 570, 570, 500, 832, 667, 667, 667, 722, 667,
    667, 722, 778, 389, 500, 667, 611, 889, 722, 722, 611, 722, 667, 556, 611, 722, 667, 889, 667,
    611, 611, 333, 278, 333, 570, 500, 0,   500, 500, 444, 500, 444, 333, 500, 556, 278, 278, 500,
    278, 778, 556, 500, 500, 500, 389, 389, 278, 556, 444, 667, 500, 444, 389};
// Has zeros at codes 35-43, 60-64 and 91-96. Those codes get no standard width, and the caller
// moves on to its next source. The oblique faces read this table too.
constexpr Std14Table kHelvetica = {
    278, 278, 355, 0,   0,   0,   0,   0,   0,   0,   0,   0,   278, 333, 278, 278, 556, 556, 556,
    556, 556, 556, 556, 556, 556, 556, 278, 278, 0,   0,   0,   0,   0,   667, 667, 722, 722, 667,
    611, 778, 722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667,
    667, 611, 0,   0,   0,   0,   0,   0,   556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500,
    222, 833, 556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 444};
constexpr Std14Table kHelveticaBold = {
    278, 333, 474, 0,   0,   0,   0,   0,   0,   0,   0,   0,   278, 333, 278, 278, 556, 556, 556,
    556, 556, 556, 556, 556, 556, 556, 333, 333, 0,   0,   0,   0,   0,   722, 722, 722, 722, 667,
    611, 778, 722, 278, 556, 722, 611, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667,
    667, 611, 0,   0,   0,   0,   0,   0,   556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556,
    278, 889, 611, 611, 611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500};

// Names are matched whole and with case, after the caller has removed any subset prefix. Symbol
// and ZapfDingbats are in the list but have no table here, so standard_14_width gives nothing for
// them.
constexpr std::string_view kStandard14Names[] = {"Courier",
                                                 "Courier-Bold",
                                                 "Courier-Oblique",
                                                 "Courier-BoldOblique",
                                                 "Helvetica",
                                                 "Helvetica-Bold",
                                                 "Helvetica-Oblique",
                                                 "HelveticaOblique",
                                                 "Helvetica-BoldOblique",
                                                 "Times-Roman",
                                                 "Times-Bold",
                                                 "Times-Italic",
                                                 "Times-BoldItalic",
                                                 "Symbol",
                                                 "ZapfDingbats"};

// A simple font with neither a program nor /Widths is drawn with an installed substitute and
// spaced by that face's widths where its name has one.
bool takes_substitute_widths(const FontInfo& f) {
    // All four conditions must hold. A Type3 font is left out because its glyphs are drawn by its
    // own content streams, so no installed face stands in for it.
    return !f.is_type0() && !f.widths && !f.embedded_program && f.subtype != "Type3";
}

// Gives nothing both for codes outside 32-122 and for codes whose entry is 0, so callers can fall
// back the same way in either case. The range test must come before the subtraction that forms the
// index.
std::optional<float> table_width(const Std14Table& t, uint16_t code) {
    if (code < 32 || code > 122) return std::nullopt;
    const uint16_t w = t[code - 32];
    if (w == 0) return std::nullopt;
    return static_cast<float>(w);
}

// The /Widths entry of a code, when it lies in the array's range.
std::optional<float> widths_entry(const FontInfo& f, uint16_t code) {
    // Widths without a first code cannot be placed, so both must be present.
    if (!f.widths || !f.first_char) return std::nullopt;
    // Subtracted in signed 64 bits so that a code below the first one gives a negative index
    // instead of wrapping. With a first code of 32, code 65 reads entry 33, and code 31 gives -1
    // and so has no entry.
    const int64_t index = int64_t(code) - int64_t(*f.first_char);
    if (index < 0 || index >= int64_t(f.widths->size())) return std::nullopt;
    return (*f.widths)[size_t(index)];
}

// True for whatever as_number accepts. The /W2 reader tests all three values of a triple with this
// before it dereferences them.
bool is_number(const Object& o) {
    return o.as_number().has_value();
}

// The most CIDs that the range forms of one /W or /W2 array may assign. A real font assigns
// each of its CIDs about once; a hostile array that repeats the range 0-65535 stops here
// instead of looping billions of times.
constexpr uint64_t kMaxCidRangeAssignments = uint64_t(1) << 22;

// Charges one range to the running total before the caller loops over it. The limit of 4,194,304
// admits 64 full ranges of 65,536 CIDs and refuses the 65th. A refused range leaves the total
// unchanged, and the caller stops reading but keeps what it has already mapped.
bool take_range_budget(uint64_t& used, uint32_t first, uint32_t last, std::string_view font_name,
                       std::string_view key) {
    // Both ends are included, hence the + 1. A reversed range counts as zero, which matches the
    // caller's loop, since that does not run for it either.
    const uint64_t count = last >= first ? uint64_t(last - first) + 1 : 0;
    if (used + count > kMaxCidRangeAssignments) {
        log::warn(kFontDictTarget,
                  "Font '{}': /{} ranges assign more than {} CIDs; ignoring the rest", font_name,
                  key, kMaxCidRangeAssignments);
        return false;
    }
    used += count;
    return true;
}

} // namespace

// A standard face's width for a code that /Widths does not cover. When /Widths has an entry this
// gives nothing, so the font's own figure wins whatever order a caller asks in.
std::optional<float> FontInfo::standard_font_width(uint16_t code) const {
    if (widths_entry(*this, code)) return std::nullopt;
    std::string_view name = base_font;
    // Drops a subset prefix, so "ABCDEF+Helvetica" is looked up as "Helvetica". A name that ends
    // in '+' is kept whole, as nothing would be left to look up.
    if (const size_t plus = name.find('+'); plus != name.npos && plus + 1 < name.size())
        name = name.substr(plus + 1);
    return standard_14_width(name, code);
}

// The exact match against the list comes first, so the looser prefix and substring tests below
// only have to tell the listed names apart. A name such as "Times-Roman-Extra" never reaches them.
std::optional<float> standard_14_width(std::string_view name, uint16_t code) {
    if (std::find(std::begin(kStandard14Names), std::end(kStandard14Names), name) ==
        std::end(kStandard14Names))
        return std::nullopt;
    if (name.starts_with("Times")) {
        // BoldItalic must be tested first, because that name also contains both "Bold" and
        // "Italic" and would otherwise take one of the other tables.
        const Std14Table& t = contains(name, "BoldItalic") ? kTimesBoldItalic
                              : contains(name, "Bold")     ? kTimesBold
                              : contains(name, "Italic")   ? kTimesItalic
                                                           : kTimesRoman;
        return table_width(t, code);
    }
    if (name.starts_with("Helvetica"))
        return table_width(contains(name, "Bold") ? kHelveticaBold : kHelvetica, code);
    // Courier is monospaced, so no table is needed. Unlike the other faces it answers for codes
    // outside 32-122 as well.
    if (name.starts_with("Courier")) return 600.0f;
    return std::nullopt;
}

namespace {

// The room pages may take: this much, or as much again as the map's entries take (about 48
// bytes each with their share of the buckets).
constexpr size_t kPagedWidthsRoom = 16 * 1024;
constexpr size_t kMapEntryBytes = 48;
// One page covers 256 CIDs with a float and a listed flag each, 1280 bytes with a 4-byte float.
// Twelve pages fit in the fixed room. Thirteen take 16,640 bytes, so they need a map of at least
// 347 entries.
constexpr size_t kPageBytes = 256 * (sizeof(float) + 1);

// Builds the fast lookup form of a CID width map in two passes: number the pages in use, then fill
// them. If the pages would take too much room, the result is an unpaged table, which tells callers
// to search the map itself.
std::shared_ptr<const CidWidthTable> make_cid_width_table(const CidWidthMap& map) {
    auto table = std::make_shared<CidWidthTable>();
    table->page_of.fill(CidWidthTable::kNoPage);
    size_t pages = 0;
    // The high byte of a CID picks its page, and page numbers are handed out in the order the map
    // yields them. That order does not matter, since lookups go through page_of.
    for (const auto& [cid, w] : map)
        if (table->page_of[cid >> 8] == CidWidthTable::kNoPage)
            table->page_of[cid >> 8] = uint16_t(pages++);
    // CIDs scattered thinly over many pages would waste memory. The page numbers already given are
    // cleared, because no width storage exists behind them.
    if (pages * kPageBytes > std::max(kPagedWidthsRoom, kMapEntryBytes * map.size())) {
        table->page_of.fill(CidWidthTable::kNoPage);
        return table;
    }
    table->paged = true;
    table->widths.assign(pages * 256, 0.0f);
    // The flags keep a listed width of 0 apart from a CID that is not listed. Without them such a
    // CID would get width 0 instead of the font's default.
    table->listed.assign(pages * 256, 0);
    for (const auto& [cid, w] : map) {
        // CID 321 is 0x0141, so it uses page_of[1] and slot 65. If that page was numbered 2, the
        // index is 2 * 256 + 65 = 577.
        const size_t i = size_t(table->page_of[cid >> 8]) * 256 + (cid & 0xFF);
        table->widths[i] = w;
        table->listed[i] = 1;
    }
    return table;
}

} // namespace

// Null means there is no paged table and the caller must use another lookup. The table is built on
// the first request and then kept, so cid_widths must be complete before that. The pointer refers
// to storage held through this font record.
const CidWidthTable* FontInfo::paged_cid_widths() const {
    if (!is_type0() || !cid_widths) return nullptr;
    const CidWidthTable& table =
        *cid_width_table.get_or_init([&] { return make_cid_width_table(*cid_widths); });
    return table.paged ? &table : nullptr;
}

// Takes the first source that answers. A composite font tries its listed CID width, then its
// default width. A simple font with /Widths tries its entry, then the standard face, then the
// missing width.
float FontInfo::glyph_width(uint16_t code) const {
    if (is_type0()) {
        if (cid_widths) {
            const CidWidthTable& table =
                *cid_width_table.get_or_init([&] { return make_cid_width_table(*cid_widths); });
            // The paged table holds each entry of the map, so a miss here is final and the map is
            // not searched again. The map is used only when the table is unpaged.
            if (table.paged) {
                if (float w; table.find(code, w)) return w;
            } else if (auto it = cid_widths->find(code); it != cid_widths->end()) {
                return it->second;
            }
        }
        // Only a stated default ends the search. Without one, a composite font goes on to the
        // lookups below and may end at the missing width.
        if (has_default_width) return default_width;
    } else if (!widths && code < 256) {
        // Without /Widths the one-byte table holds exactly the widths worked out below (the
        // standard face's, the substitute's, or the missing width), once per font instead of a
        // name lookup per glyph.
        return byte_width_table()[code];
    }
    // Codes of 256 and above in a simple font without /Widths also arrive here, since the one-byte
    // table cannot hold them.
    if (auto w = widths_entry(*this, code)) return *w;
    if (auto w = standard_font_width(code)) return *w;
    // The substitute's widths, worked out once per font in the one-byte table.
    if (code < 256 && takes_substitute_widths(*this)) return byte_width_table()[code];
    return missing_width;
}

// The result is never under 50. A smaller width is replaced by 250, so a zero or tiny entry cannot
// make word gaps vanish for callers that measure against the space.
float FontInfo::space_width() const {
    if (is_type0()) {
        // With identity encoding a code is a glyph id or CID, so 32 says nothing about being a
        // space. Only other composite encodings with listed widths go on to look up CID 32.
        if (encoding.kind == FontEncoding::Kind::Identity || !cid_widths) return 250.0f;
        auto it = cid_widths->find(32);
        if (it == cid_widths->end() || it->second < 50.0f) return 250.0f;
        return it->second;
    }
    // The space is the code that shows U+0020: code 32, unless the font's own map gives code 32
    // another character, as the codes a subset numbers in order of use do. Such a subset that
    // never drew a space states no space width.
    uint16_t code = 32;
    const std::array<uint32_t, 256>& chars = byte_char_table();
    // A zero in the table means no known character. In that case code 32 is still taken as the
    // space, and only a different known character starts the search. The search settles on the
    // lowest code that shows U+0020.
    if (chars[32] != 0 && chars[32] != U' ') {
        const auto it = std::find(chars.begin(), chars.end(), uint32_t(U' '));
        if (it == chars.end()) return 250.0f;
        code = uint16_t(it - chars.begin());
    }
    // Nor does a font whose /Widths leave the space's code out: the missing width stands for
    // unknown glyphs, and at about twice a real space it would hide the gap between words drawn
    // apart, such as the cells of a printed sheet.
    if (widths && !widths_entry(*this, code) && !standard_font_width(code)) return 250.0f;
    const float w = glyph_width(code);
    return w < 50.0f ? 250.0f : w;
}

// The results of glyph_width for codes 0-255, kept for repeated use. It has its own cache, apart
// from byte_widths, because glyph_width may itself fill byte_widths while this table is being
// built.
const std::array<float, 256>& FontInfo::glyph_width_table() const {
    return byte_glyph_widths.get_or_init([&] {
        std::array<float, 256> table;
        // The counter is 16 bits wide because an 8-bit one would wrap from 255 to 0 and never end
        // the loop.
        for (uint16_t code = 0; code < 256; ++code) table[code] = glyph_width(code);
        return table;
    });
}

// Must not call glyph_width, which reads this table for simple fonts without /Widths and would
// re-enter the initialisation. With /Widths, a code outside the array keeps the missing width
// here, while glyph_width would still try the standard face. Use glyph_width_table where the two
// must agree.
const std::array<float, 256>& FontInfo::byte_width_table() const {
    return byte_widths.get_or_init([&] {
        std::array<float, 256> table;
        // Filled first, so each code that no source below covers already holds its fallback.
        table.fill(missing_width);
        if (!widths) {
            // Chosen once before the loop, as the choice depends on the font's name and not on the
            // code.
            const SubstituteChoice substitute =
                takes_substitute_widths(*this) ? substitute_for(base_font) : SubstituteChoice{};
            for (uint16_t code = 0; code < 256; ++code) {
                // The order sets the priority: the standard face's width, then the substitute's
                // width for the code, then its width for the character the code shows. The last
                // step needs a chosen face and a known character.
                if (auto w = standard_font_width(code)) {
                    table[code] = *w;
                } else if (auto s = substitute_code_width(substitute, uint8_t(code))) {
                    table[code] = *s;
                } else if (substitute.face != SubstituteFace::None) {
                    // The character the code shows, in the face that draws it.
                    if (const uint32_t c = byte_char_table()[code])
                        if (auto cw = substitute_char_width(substitute, char32_t(c)))
                            table[code] = *cw;
                }
            }
        } else if (first_char) {
            for (size_t j = 0; j < widths->size(); ++j) {
                // Targets outside one byte are dropped. A first code of 250 with ten widths fills
                // 250-255 and ignores the last four.
                const int64_t target = int64_t(*first_char) + int64_t(j);
                if (target >= 0 && target <= 255) table[size_t(target)] = (*widths)[j];
            }
        }
        return table;
    });
}

// Rounds the font's weight to a multiple of 100 from 100 to 900. The sources are tried in order of
// how directly they state it: an explicit weight, the ForceBold flag, words in the name, then stem
// thickness. The first that decides ends the search, and 400 is the answer when none does.
uint16_t FontInfo::weight() const {
    if (font_weight) {
        // Each limit is one past the last value that rounds to its class. A weight of 450 first
        // falls below 451, at index 3, and gives 400, while 451 gives 500. Values of 150 or less
        // give 100, and 851 or more give 900.
        constexpr int32_t limits[] = {151, 251, 351, 451, 551, 651, 751, 851};
        for (size_t i = 0; i < std::size(limits); ++i)
            if (*font_weight < limits[i]) return static_cast<uint16_t>(100 * (i + 1));
        return 900;
    }
    if (flags && (*flags & 0x40000)) {
        log::debug(kFontDictTarget, "Font '{}': ForceBold flag set (bit 19) \u2192 Bold",
                   base_font);
        return 700;
    }
    // Compared in lower case, so "Bold" and "BOLD" count alike.
    const std::string n = lower(base_font);
    if (contains(n, "black") || contains(n, "heavy")) return 900;
    // Must come before the plain "bold" test, since "extrabold" contains "bold" and would come out
    // as 700.
    if (contains(n, "extrabold") || contains(n, "ultrabold")) return 800;
    if (contains(n, "bold"))
        return (contains(n, "semibold") || contains(n, "demibold")) ? 600 : 700;
    if (contains(n, "medium")) return 500;
    if (contains(n, "light"))
        return (contains(n, "extralight") || contains(n, "ultralight")) ? 200 : 300;
    if (contains(n, "thin")) return 100;
    // Reached only when the name has none of the words above. A stem of 111 gives 700, one from 80
    // to 110 gives 500, and a thinner one gives 400.
    if (stem_v) {
        log::debug(kFontDictTarget, "Font '{}': Using StemV analysis (StemV={})", base_font,
                   *stem_v);
        if (*stem_v > 110.0f) return 700;
        if (*stem_v >= 80.0f) return 500;
        return 400;
    }
    return 400;
}

// Flags settle the matter whenever they are present, even against the name: a font called "Symbol"
// with flags of 32 is not symbolic. The name is only a guess for fonts without flags.
bool is_symbolic_font(std::optional<int32_t> flags, std::string_view base_font) {
    if (flags) return (*flags & 4) != 0;
    const std::string n = lower(base_font);
    return contains(n, "symbol") || contains(n, "zapf") || contains(n, "dingbat");
}

// Reads both forms of /W into one map. The array [10 [500 600] 20 22 700] gives CID 10 width 500,
// CID 11 width 600 and CIDs 20 to 22 width 700. A CID assigned twice keeps the later width. An
// absent array and one that yields nothing both give no map.
std::optional<CidWidthMap> parse_cid_widths(const Dictionary& cid_font,
                                            std::string_view font_name) {
    const Array* w = cid_font.get_array("W");
    if (!w || w->empty()) return std::nullopt;
    CidWidthMap map;
    uint64_t budget = 0;
    size_t i = 0;
    while (i < w->size()) {
        auto first = (*w)[i].as_integer();
        if (!first) {
            log::warn(kFontDictTarget, "Font '{}': /W array element {} is not an integer, skipping",
                      font_name, i);
            // Moves on by one element only, so reading can pick up again at the next integer.
            i += 1;
            continue;
        }
        const auto c = static_cast<uint16_t>(*first);
        if (i + 1 >= w->size()) break;
        const Object& next = (*w)[i + 1];
        if (const Array* inner = next.as_array()) {
            for (size_t n = 0; n < inner->size(); ++n) {
                auto v = (*inner)[n].as_number();
                // A value that is not a number is passed over, but its position still counts. The
                // widths after it stay with their own CIDs.
                if (!v) continue;
                // Added in 64 bits and capped, so a list that runs past the last CID cannot wrap
                // round and overwrite the widths of low CIDs.
                const auto cid = static_cast<uint16_t>(std::min<uint64_t>(uint64_t(c) + n, 65535));
                map[cid] = static_cast<float>(*v);
            }
            i += 2;
        } else if (auto last_value = next.as_integer()) {
            const auto last = static_cast<uint16_t>(*last_value);
            if (i + 2 >= w->size()) {
                log::warn(kFontDictTarget, "Font '{}': /W array missing width for CID range {}-{}",
                          font_name, c, last);
                // Ends the reading but keeps the widths mapped so far.
                break;
            }
            if (auto width = (*w)[i + 2].as_number()) {
                if (!take_range_budget(budget, c, last, font_name, "W")) break;
                // The counter is wider than a CID because a 16-bit one could never exceed a last
                // value of 65535, and the loop would not end.
                for (uint32_t cid = c; cid <= last; ++cid)
                    map[static_cast<uint16_t>(cid)] = static_cast<float>(*width);
            } else {
                log::warn(kFontDictTarget,
                          "Font '{}': /W array has invalid width for CID range {}-{}", font_name, c,
                          last);
            }
            // A range takes three elements even when its width was unusable, so the next entry is
            // read from its proper start.
            i += 3;
        } else {
            log::warn(kFontDictTarget,
                      "Font '{}': /W array has unexpected element type after CID {}", font_name, c);
            i += 2;
        }
    }
    if (map.empty()) return std::nullopt;
    return map;
}

// Works like parse_cid_widths, but each CID gets three numbers, kept in the order they are read:
// the vertical advance, then the x and y of the position vector. Its range budget is separate from
// the one for /W.
std::optional<CidVerticalMetricsMap> parse_cid_vertical_metrics(const Dictionary& cid_font,
                                                                std::string_view font_name) {
    const Array* w2 = cid_font.get_array("W2");
    if (!w2 || w2->empty()) return std::nullopt;
    CidVerticalMetricsMap map;
    uint64_t budget = 0;
    size_t i = 0;
    while (i < w2->size()) {
        auto first = (*w2)[i].as_integer();
        if (!first) {
            log::warn(kFontDictTarget,
                      "Font '{}': /W2 array element {} is not an integer, skipping", font_name, i);
            i += 1;
            continue;
        }
        const auto c = static_cast<uint16_t>(*first);
        if (i + 1 >= w2->size()) break;
        const Object& next = (*w2)[i + 1];
        if (const Array* inner = next.as_array()) {
            // The division drops an incomplete triple at the end, so a list of seven numbers gives
            // two triples. It also keeps the 3 * k + 2 index below within the array.
            const size_t triples = inner->size() / 3;
            for (size_t k = 0; k < triples; ++k) {
                // c is 16 bits and k is bounded by the array size, so the sum cannot wrap 32
                // bits in practice; the check still guards an absurd array.
                uint32_t target = 0;
                if (__builtin_add_overflow(uint32_t(c), k, &target)) {
                    log::warn(kFontDictTarget,
                              "Font '{}': /W2 Form A starting at CID {} overflowed u32 at emitted "
                              "offset {}; stopping",
                              font_name, c, k);
                    break;
                }
                // Stops instead of capping as the /W reader does. Starting at CID 65534, the first
                // two triples are kept and the third, which would be CID 65536, ends the list.
                if (target > 65535) {
                    log::warn(kFontDictTarget,
                              "Font '{}': /W2 Form A starting at CID {} would assign beyond "
                              "u16::MAX at emitted offset {}; stopping",
                              font_name, c, k);
                    break;
                }
                const Object& a = (*inner)[3 * k];
                const Object& b = (*inner)[3 * k + 1];
                const Object& d = (*inner)[3 * k + 2];
                if (!is_number(a) || !is_number(b) || !is_number(d)) {
                    log::warn(kFontDictTarget,
                              "Font '{}': /W2 Form A triple starting at CID {} (offset {}) is "
                              "malformed; dropping it (keeping CID alignment)",
                              font_name, c, k);
                    continue;
                }
                map[static_cast<uint16_t>(target)] = {static_cast<float>(*a.as_number()),
                                                      static_cast<float>(*b.as_number()),
                                                      static_cast<float>(*d.as_number())};
            }
            i += 2;
        } else if (auto last_value = next.as_integer()) {
            const auto last = static_cast<uint16_t>(*last_value);
            // A range needs five elements: first CID, last CID and three numbers. The check also
            // covers the three reads below.
            if (w2->size() - i < 5) {
                log::warn(kFontDictTarget, "Font '{}': /W2 range starting at CID {} truncated",
                          font_name, c);
                break;
            }
            const Object& a = (*w2)[i + 2];
            const Object& b = (*w2)[i + 3];
            const Object& d = (*w2)[i + 4];
            if (is_number(a) && is_number(b) && is_number(d)) {
                const VerticalMetrics m{static_cast<float>(*a.as_number()),
                                        static_cast<float>(*b.as_number()),
                                        static_cast<float>(*d.as_number())};
                // Charged only once the three numbers have proved usable, so a malformed range
                // uses none of the budget.
                if (!take_range_budget(budget, c, last, font_name, "W2")) break;
                for (uint32_t cid = c; cid <= last; ++cid) map[static_cast<uint16_t>(cid)] = m;
            }
            // Also skips a range whose numbers were malformed, which is dropped without a log
            // line.
            i += 5;
        } else {
            log::warn(kFontDictTarget,
                      "Font '{}': /W2 array has unexpected element type after CID {}", font_name,
                      c);
            i += 2;
        }
    }
    if (map.empty()) return std::nullopt;
    return map;
}

// The array lists the position's y before the advance, while the record holds the advance first,
// so the two are swapped. An array of [880 -1000] gives {-1000, 500, 880}. The array has no x
// value, so 500 is filled in.
VerticalMetrics parse_default_vertical_metrics(const Dictionary& cid_font) {
    const Array* dw2 = cid_font.get_array("DW2");
    if (dw2 && dw2->size() >= 2) {
        auto v_y = (*dw2)[0].as_number();
        auto w1y = (*dw2)[1].as_number();
        if (v_y && w1y) return {static_cast<float>(*w1y), 500.0f, static_cast<float>(*v_y)};
    }
    // An absent, short or non-numeric array gives the default VerticalMetrics. One bad value
    // discards both, so a stated number is never paired with a default one.
    return {};
}

} // namespace pdf_kiln::fonts
