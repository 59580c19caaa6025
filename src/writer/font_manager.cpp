#include "writer/font_manager.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "fonts/libharfbuzz.hpp"
#include "util/siphash13.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::writer {

namespace {

uint16_t remapped(const GlyphRemap& remap, uint16_t gid) {
    const auto it = remap.find(gid);
    return it == remap.end() ? gid : it->second;
}

// HarfBuzz objects exist only once the library is loaded.
template <class T, auto Destroy> struct HbDeleter {
    void operator()(T* p) const { (fonts::libharfbuzz()->*Destroy)(p); }
};
template <class T, auto Destroy> using HbPtr = std::unique_ptr<T, HbDeleter<T, Destroy>>;

using Blob = HbPtr<hb_blob_t, &fonts::Libharfbuzz::hb_blob_destroy>;
using Face = HbPtr<hb_face_t, &fonts::Libharfbuzz::hb_face_destroy>;
using Input = HbPtr<hb_subset_input_t, &fonts::Libharfbuzz::hb_subset_input_destroy>;
using Plan = HbPtr<hb_subset_plan_t, &fonts::Libharfbuzz::hb_subset_plan_destroy>;

// Tables a PDF viewer never reads from an embedded program: shaping happened before the glyph
// ids were written, so keeping them would only pull their glyph closure into the subset.
constexpr const char* kDroppedTables[] = {"GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH",
                                          "morx", "kerx", "kern", "DSIG", "COLR", "CPAL",
                                          "SVG ", "sbix", "CBDT", "CBLC", "EBDT", "EBLC"};

} // namespace

std::string compute_subset_tag(WriterFont& font) {
    if (font.cached_subset_tag) return *font.cached_subset_tag;
    util::SipHash13 h;
    for (const uint16_t g : font.used_glyphs) {
        const uint8_t le[2] = {uint8_t(g & 0xFF), uint8_t(g >> 8)};
        h.write(le, 2);
    }
    uint64_t hash = h.finish();
    std::string tag(6, 'A');
    for (char& c : tag) {
        c = static_cast<char>('A' + hash % 26);
        hash /= 26;
    }
    font.cached_subset_tag = tag;
    return tag;
}

std::string pdf_font_name(const WriterFont& font) {
    // Printable ASCII without the PDF delimiters: the name a reader shows and matches, which
    // a name in another script (a Japanese workbook's default font) would turn to bytes it
    // cannot show. At most 63 bytes, as PostScript names go.
    auto ascii_safe = [](std::string_view name) {
        std::string out;
        for (const char ch : name) {
            const auto c = static_cast<unsigned char>(ch);
            if (c > 0x20 && c < 0x7F &&
                std::string_view("()<>[]{}/%#").find(ch) == std::string_view::npos)
                out += ch;
            if (out.size() == 63) break;
        }
        return out;
    };
    for (const std::string& candidate : {font.postscript_name, font.name})
        if (std::string safe = ascii_safe(candidate); !safe.empty()) return safe;
    return "Font";
}

std::string subset_name(WriterFont& font) {
    if (font.cached_subset_name) return *font.cached_subset_name;
    std::string name = fmt::format("{}+{}", compute_subset_tag(font), pdf_font_name(font));
    font.cached_subset_name = name;
    return name;
}

std::string format_subset_failure(std::string_view message) {
    return fmt::format("font subsetting failed: {}", message);
}

std::expected<SubsetProgram, std::string>
subset_font_program(ByteView program, const std::set<uint16_t>& used_glyphs) {
    if (program.size() > static_cast<size_t>(UINT32_MAX))
        return std::unexpected(std::string("font program too large"));
    const fonts::Libharfbuzz* const hb = fonts::libharfbuzz();
    if (!hb) return std::unexpected(std::string(fonts::kLibharfbuzzUnavailable));
    Blob blob(hb->hb_blob_create(reinterpret_cast<const char*>(program.data()),
                                 static_cast<unsigned>(program.size()), HB_MEMORY_MODE_READONLY,
                                 nullptr, nullptr));
    Face face(hb->hb_face_create(blob.get(), 0));
    if (hb->hb_face_get_glyph_count(face.get()) == 0)
        return std::unexpected(std::string("no glyphs in face 0"));
    Input input(hb->hb_subset_input_create_or_fail());
    if (!input) return std::unexpected(std::string("out of memory"));

    hb_set_t* glyphs = hb->hb_subset_input_glyph_set(input.get());
    hb->hb_set_add(glyphs, 0);
    for (const uint16_t g : used_glyphs) hb->hb_set_add(glyphs, g);
    // A character the face has no glyph for draws glyph 0: keep its outline (the face's
    // missing-glyph box) so the reader sees where text could not be drawn rather than a gap.
    hb->hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_NOTDEF_OUTLINE);
    hb_set_t* drop = hb->hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const char* t : kDroppedTables) hb->hb_set_add(drop, hb->hb_tag_from_string(t, 4));

    Plan plan(hb->hb_subset_plan_create_or_fail(face.get(), input.get()));
    if (!plan) return std::unexpected(std::string("the subset plan could not be made"));
    Face sub(hb->hb_subset_plan_execute_or_fail(plan.get()));
    if (!sub) return std::unexpected(std::string("the subset font could not be built"));
    Blob out(hb->hb_face_reference_blob(sub.get()));
    unsigned length = 0;
    const char* data = hb->hb_blob_get_data(out.get(), &length);
    if (!data || length == 0) return std::unexpected(std::string("the subset font is empty"));

    SubsetProgram result;
    result.glyph_count = hb->hb_face_get_glyph_count(sub.get());
    result.program.assign(reinterpret_cast<const uint8_t*>(data),
                          reinterpret_cast<const uint8_t*>(data) + length);
    const hb_map_t* old_to_new = hb->hb_subset_plan_old_to_new_glyph_mapping(plan.get());
    result.remap.emplace(0, 0);
    for (const uint16_t g : used_glyphs) {
        const hb_codepoint_t n = hb->hb_map_get(old_to_new, g);
        // A used id the face does not have has nothing to map to; it keeps its number, which
        // draws .notdef in the subset as it would have in the whole font.
        if (n != HB_MAP_VALUE_INVALID && n <= UINT16_MAX)
            result.remap.insert_or_assign(g, static_cast<uint16_t>(n));
    }
    return result;
}

Bytes assign_alias_codes(const WriterFont& font, GlyphRemap& remap, uint32_t first_free,
                         bool own_glyph_codes) {
    if (font.alias_codes.empty()) return {};
    std::vector<std::pair<uint16_t, uint16_t>> aliases; // (code, new glyph id)
    aliases.reserve(font.alias_codes.size());
    for (const auto& [c, code] : font.alias_codes) {
        const auto drawn = font.used_chars.find(c);
        const uint16_t glyph = drawn == font.used_chars.end() ? 0 : drawn->second;
        aliases.emplace_back(code, remapped(remap, glyph));
    }
    std::sort(aliases.begin(), aliases.end());
    if (!own_glyph_codes || first_free + aliases.size() > 0x10000) {
        for (const auto& [code, glyph] : aliases) remap.insert_or_assign(code, glyph);
        return {};
    }
    std::vector<uint16_t> gids(first_free + aliases.size());
    for (uint32_t cid = 0; cid < first_free; ++cid) gids[cid] = static_cast<uint16_t>(cid);
    for (size_t k = 0; k < aliases.size(); ++k) {
        const auto cid = static_cast<uint16_t>(first_free + k);
        remap.insert_or_assign(aliases[k].first, cid);
        gids[cid] = aliases[k].second;
    }
    Bytes map;
    map.reserve(gids.size() * 2);
    for (const uint16_t g : gids) {
        map.push_back(uint8_t(g >> 8));
        map.push_back(uint8_t(g & 0xFF));
    }
    return map;
}

std::string widths_array_text(const WriterFont& font, const GlyphRemap& remap) {
    std::vector<std::pair<uint16_t, uint16_t>> pairs;
    pairs.reserve(font.used_glyphs.size() + font.alias_codes.size());
    const auto width_of = [&](uint16_t g) -> uint16_t {
        const auto w = font.glyph_widths.find(g);
        return w == font.glyph_widths.end() ? 500 : w->second;
    };
    for (const uint16_t g : font.used_glyphs) pairs.emplace_back(remapped(remap, g), width_of(g));
    // An alias code draws its glyph, so it has that glyph's width.
    for (const auto& [c, code] : font.alias_codes) {
        const auto drawn = font.used_chars.find(c);
        if (drawn != font.used_chars.end())
            pairs.emplace_back(remapped(remap, code), width_of(drawn->second));
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    pairs.erase(std::unique(pairs.begin(), pairs.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                pairs.end());
    std::string text = "[";
    for (size_t i = 0; i < pairs.size();) {
        fmt::format_to(std::back_inserter(text), "{} [{}", pairs[i].first, pairs[i].second);
        size_t j = i + 1;
        while (j < pairs.size() && uint32_t(pairs[j].first) == uint32_t(pairs[j - 1].first) + 1) {
            fmt::format_to(std::back_inserter(text), " {}", pairs[j].second);
            ++j;
        }
        text += ']';
        i = j;
    }
    text += ']';
    return text;
}

namespace {

using Levels = std::vector<Array>;

// The pending number token becomes an Integer of the innermost level; a token that does not
// read as a signed 64-bit integer is dropped.
void flush_width_token(Levels& levels, std::string& token) {
    if (token.empty()) return;
    int64_t value = 0;
    const char* first = token.data();
    const char* last = token.data() + token.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc() && end == last) {
        if (levels.empty()) throw std::logic_error("widths-array stack must never empty");
        levels.back().push_back(Object::integer(value));
    }
    token.clear();
}

} // namespace

Object parse_widths_array(std::string_view text) {
    Levels levels(1);
    std::string token;
    util::for_each_code_point(text, [&](char32_t c) {
        if (c == '[') {
            flush_width_token(levels, token);
            levels.emplace_back();
        } else if (c == ']') {
            flush_width_token(levels, token);
            if (levels.size() < 2)
                throw std::logic_error("widths-array stack must keep at least the root level");
            Array inner = std::move(levels.back());
            levels.pop_back();
            levels.back().push_back(Object::array(std::move(inner)));
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            token += static_cast<char>(c);
        } else {
            flush_width_token(levels, token);
        }
    });
    flush_width_token(levels, token);
    Array last = std::move(levels.back());
    if (last.size() == 1) return std::move(last.front());
    return Object::array(std::move(last));
}

Bytes to_unicode_cmap(const WriterFont& font, const GlyphRemap& remap) {
    struct Entry {
        uint16_t code;
        bool alias;
        char32_t c;
        bool operator<(const Entry& o) const {
            return std::tie(code, alias, c) < std::tie(o.code, o.alias, o.c);
        }
    };
    std::vector<Entry> all;
    all.reserve(font.used_chars.size());
    for (const auto& [c, g] : font.used_chars) {
        const auto alias = font.alias_codes.find(c);
        if (alias == font.alias_codes.end())
            all.push_back({remapped(remap, g), false, c});
        else
            all.push_back({remapped(remap, alias->second), true, c});
    }
    // Glyphs that shaping drew for one character each, a joined form that no character maps
    // to, give that character back.
    for (const auto& [g, c] : font.shaped_glyph_chars)
        all.push_back({remapped(remap, g), false, c});
    // By code; of the characters on one code the first stays: a reader keeps only one of them
    // (poppler and MuPDF the last), and the character that drew the glyph first is the one
    // that was written with that code. The order does not depend on the hash map's.
    std::sort(all.begin(), all.end());
    std::vector<std::pair<uint16_t, char32_t>> entries;
    entries.reserve(all.size());
    for (const Entry& e : all)
        if (entries.empty() || entries.back().first != e.code) entries.emplace_back(e.code, e.c);

    std::string text = "/CIDInit /ProcSet findresource begin\n"
                       "12 dict begin\n"
                       "begincmap\n"
                       "/CIDSystemInfo <<\n"
                       "  /Registry (Adobe)\n"
                       "  /Ordering (UCS)\n"
                       "  /Supplement 0\n"
                       ">> def\n"
                       "/CMapName /Adobe-Identity-UCS def\n"
                       "/CMapType 2 def\n"
                       "1 begincodespacerange\n"
                       "<0000> <FFFF>\n"
                       "endcodespacerange\n";
    auto out = std::back_inserter(text);
    for (size_t i = 0; i < entries.size(); i += 100) {
        const size_t n = std::min<size_t>(100, entries.size() - i);
        fmt::format_to(out, "{} beginbfchar\n", n);
        for (size_t k = i; k < i + n; ++k) {
            const auto [g, c] = entries[k];
            if (c <= 0xFFFF) {
                fmt::format_to(out, "<{:04X}> <{:04X}>\n", g, uint32_t(c));
            } else {
                const uint32_t high = 0xD800 + ((uint32_t(c) - 0x10000) >> 10);
                const uint32_t low = 0xDC00 + (uint32_t(c) & 0x3FF);
                fmt::format_to(out, "<{:04X}> <{:04X}{:04X}>\n", g, high, low);
            }
        }
        text += "endbfchar\n";
    }
    text += "endcmap\n"
            "CMapName currentdict /CMap defineresource pop\n"
            "end\n"
            "end\n";
    return Bytes(text.begin(), text.end());
}

} // namespace pdf_kiln::writer
