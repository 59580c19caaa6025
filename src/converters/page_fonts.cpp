#include "converters/page_fonts.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "extractors/text.hpp"
#include "fonts/cff_encoding.hpp"
#include "fonts/cmap.hpp"
#include "fonts/cmap_injector.hpp"
#include "fonts/font_dict.hpp"
#include "fonts/glyph_names.hpp"
#include "fonts/libfreetype.hpp"
#include "fonts/sfnt_face.hpp"
#include "fonts/truetype_cmap.hpp"
#include "fonts/type1_to_cff.hpp"
#include "util/int_hash.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::converters {

namespace {

uint16_t width_units(float w) {
    const double v = std::round(double(w));
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 65535.0) return 65535;
    return static_cast<uint16_t>(v);
}

// Characters a cmap can usefully map: tab, line feed, carriage return and everything from the
// space up; the other control characters are left out.
bool mappable_char(char32_t c) {
    return c == 9 || c == 10 || c == 13 || c >= 32;
}

std::optional<uint16_t> glyph_for_cid(const FontInfo& font, uint32_t cid) {
    switch (font.cid_to_gid_map.kind) {
    case fonts::CidToGidMap::Kind::NotApplicable: return std::nullopt;
    case fonts::CidToGidMap::Kind::Identity: return static_cast<uint16_t>(cid);
    case fonts::CidToGidMap::Kind::Explicit:
        if (cid < font.cid_to_gid_map.glyphs.size()) return font.cid_to_gid_map.glyphs[cid];
        return static_cast<uint16_t>(cid);
    }
    return std::nullopt;
}

uint16_t read_u16(ByteView b, size_t at) {
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}
uint32_t read_u32(ByteView b, size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
           b[at + 3];
}

// The bytes of the table `tag` of an sfnt program, or nothing.
std::optional<ByteView> sfnt_table(ByteView b, uint32_t tag) {
    if (b.size() < 12) return std::nullopt;
    const uint16_t tables = read_u16(b, 4);
    for (size_t i = 0; i < tables; ++i) {
        const size_t at = 12 + i * 16;
        if (at + 16 > b.size()) return std::nullopt;
        if (read_u32(b, at) != tag) continue;
        const uint32_t offset = read_u32(b, at + 8);
        const uint32_t length = read_u32(b, at + 12);
        if (offset > b.size() || b.size() - offset < length) return std::nullopt;
        return b.subspan(offset, length);
    }
    return std::nullopt;
}

// The outlines of a TrueType program: its glyf table and where each glyph lies in it.
struct GlyphOutlines {
    ByteView glyf;
    std::vector<uint32_t> offsets; // glyph count + 1 entries
};

std::optional<GlyphOutlines> read_glyph_outlines(ByteView b) {
    const auto head = sfnt_table(b, 0x68656164 /* head */);
    const auto maxp = sfnt_table(b, 0x6D617870 /* maxp */);
    const auto loca = sfnt_table(b, 0x6C6F6361 /* loca */);
    const auto glyf = sfnt_table(b, 0x676C7966 /* glyf */);
    if (!head || head->size() < 54 || !maxp || maxp->size() < 6 || !loca || !glyf)
        return std::nullopt;
    const bool long_offsets = read_u16(*head, 50) != 0;
    const size_t count = size_t(read_u16(*maxp, 4)) + 1;
    if (loca->size() < count * (long_offsets ? 4 : 2)) return std::nullopt;
    GlyphOutlines out;
    out.glyf = *glyf;
    out.offsets.reserve(count);
    for (size_t i = 0; i < count; ++i)
        out.offsets.push_back(long_offsets ? read_u32(*loca, i * 4)
                                           : uint32_t(read_u16(*loca, i * 2)) * 2);
    return out;
}

// The outline bytes of `glyph`, or nothing when the program has no such glyph or its table
// points outside itself.
std::optional<ByteView> glyph_outline(const GlyphOutlines& o, uint16_t glyph) {
    if (size_t(glyph) + 1 >= o.offsets.size()) return std::nullopt;
    const uint32_t from = o.offsets[glyph], to = o.offsets[size_t(glyph) + 1];
    if (to < from || to > o.glyf.size()) return std::nullopt;
    return o.glyf.subspan(from, to - from);
}

// The glyph of the carried program that draws what a glyph of another subset under the same key
// draws. A subset keeps only the outlines its document used, under glyph ids its maker chose (or
// kept), so a later subset's map is true of the carried program only for glyphs both draw alike;
// for the others it would set the character in an empty or a foreign glyph, hiding it from the
// word processor, which otherwise sets it in a fallback face.
class SameGlyphs {
public:
    SameGlyphs(ByteView carried, ByteView other)
        : carried_(read_glyph_outlines(carried)), other_(read_glyph_outlines(other)) {
        if (carried_ && other_) return;
        if (auto names = fonts::cff_glyph_names(carried)) {
            other_names_ = fonts::cff_glyph_names(other);
            for (size_t g = 1; g < names->size() && g <= 0xFFFF; ++g)
                if (!(*names)[g].empty()) carried_by_name_.try_emplace((*names)[g], uint16_t(g));
            carried_named_ = true;
        }
    }
    // TrueType glyphs are the same glyph id with the same outline bytes; CFF programs that name
    // their glyphs match by name (subsets renumber glyphs, and names are what their code maps
    // went by); other programs keep every glyph.
    std::optional<uint16_t> operator()(uint16_t glyph) const {
        if (carried_ && other_) {
            const auto a = glyph_outline(*carried_, glyph), b = glyph_outline(*other_, glyph);
            if (a && b && std::equal(a->begin(), a->end(), b->begin(), b->end())) return glyph;
            return std::nullopt;
        }
        if (carried_named_) {
            if (!other_names_ || glyph >= other_names_->size()) return std::nullopt;
            const auto it = carried_by_name_.find((*other_names_)[glyph]);
            if (it == carried_by_name_.end()) return std::nullopt;
            return it->second;
        }
        return glyph;
    }

private:
    std::optional<GlyphOutlines> carried_, other_;
    bool carried_named_ = false;
    std::map<std::string, uint16_t, std::less<>> carried_by_name_;
    std::optional<std::vector<std::string>> other_names_;
};

// Whether the cmap lists a subtable for Unicode: any of platform 0, or Windows BMP or full
// repertoire. A symbol or Mac Roman subtable maps one-byte codes, which no run's text uses.
bool has_unicode_subtable(ByteView cmap) {
    if (cmap.size() < 4) return false;
    const uint16_t records = read_u16(cmap, 2);
    for (size_t i = 0; i < records; ++i) {
        const size_t at = 4 + i * 8;
        if (at + 8 > cmap.size()) return false;
        const uint16_t platform = read_u16(cmap, at), encoding = read_u16(cmap, at + 2);
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) return true;
    }
    return false;
}

// The code-to-glyph map a font's Unicode map and widths go through: a CFF program's own, else,
// for a simple TrueType font whose program maps no Unicode, the glyphs its symbol or Mac Roman
// subtable gives each one-byte code (the glyphs the font draws for those codes). Without the
// latter the program carried into an office package would map only one-byte codes, which no
// run's text uses.
const fonts::CodeGlyphMap* code_glyph_map(const FontInfo& font) {
    if (font.code_to_gid) return &*font.code_to_gid;
    if (font.is_type0() || font.cid_to_gid_map.kind != fonts::CidToGidMap::Kind::NotApplicable ||
        !font.embedded_program || !font.is_truetype_program)
        return nullptr;
    const auto cmap = sfnt_table(*font.embedded_program, 0x636D6170 /* cmap */);
    if (!cmap || has_unicode_subtable(*cmap)) return nullptr;
    // The font record keeps its parsed cmap for its whole life, so the map outlives `parsed`.
    const auto parsed = font.truetype_cmap_value();
    if (!parsed || parsed->symbol_code_to_glyph.empty()) return nullptr;
    return &parsed->symbol_code_to_glyph;
}

// Forms are followed this deep below the page, as deep as text extraction follows them.
constexpr uint32_t kMaxFormNesting = 10;

Object resolved_value(const PdfDocument& doc, const Object& value) {
    if (const auto ref = value.as_reference()) {
        if (auto loaded = doc.load_object(*ref)) return std::move(*loaded);
        return Object();
    }
    return value.clone();
}

// Appends the fonts of the form XObjects that `resources` lists, nested ones included, to
// `out`: text a page draws through a form is set in the form's fonts. Each form is read once
// per walk (`seen`), however many pages draw it.
void append_form_fonts(const PdfDocument& doc, const Object& resources,
                       std::unordered_set<ObjectRef, util::RefHash>& seen,
                       std::vector<std::pair<std::string, SharedFont>>& out) {
    std::vector<std::pair<Object, uint32_t>> pending;
    pending.emplace_back(resources.clone(), 0);
    while (!pending.empty()) {
        auto [res, depth] = std::move(pending.back());
        pending.pop_back();
        const Object loaded = resolved_value(doc, res);
        const Dictionary* rd = loaded.as_dict();
        const Object* xv = rd ? rd->get("XObject") : nullptr;
        if (!xv) continue;
        const Object xobjects = resolved_value(doc, *xv);
        const Dictionary* xd = xobjects.as_dict();
        if (!xd) continue;
        for (const auto& [name, value] : *xd) {
            const auto ref = value.as_reference();
            if (!ref || !doc.is_form_xobject(*ref) || !seen.insert(*ref).second) continue;
            auto form = doc.load_object(*ref);
            const Dictionary* fd = form ? form->as_dict() : nullptr;
            const Object* form_resources = fd ? fd->get("Resources") : nullptr;
            if (!form_resources) continue;
            extractors::TextExtractor ex;
            ex.document = &doc;
            if (ex.load_fonts(*form_resources)) {
                auto fonts = ex.loaded_fonts().fonts;
                out.insert(out.end(), std::make_move_iterator(fonts.begin()),
                           std::make_move_iterator(fonts.end()));
            }
            if (depth + 1 < kMaxFormNesting)
                pending.emplace_back(form_resources->clone(), depth + 1);
        }
    }
}

} // namespace

Status walk_page_fonts(const PdfDocument& doc, const PageFontVisitor& visit, bool with_forms) {
    auto count = doc.page_count();
    if (!count) return fail(std::move(count.error()));
    static const std::vector<std::pair<std::string, SharedFont>> kNone;
    std::unordered_set<ObjectRef, util::RefHash> forms_seen;
    for (uint64_t i = 0; i < *count; ++i) {
        auto page = doc.get_page(i);
        const Dictionary* dict = page ? page->as_dict() : nullptr;
        if (!dict) {
            visit(i, kNone);
            continue;
        }
        Object resources = Object::dictionary(Dictionary{});
        if (const Object* r = dict->get("Resources")) {
            if (const auto ref = r->as_reference()) {
                if (auto loaded = doc.load_object(*ref)) resources = std::move(*loaded);
            } else {
                resources = r->clone();
            }
        }
        extractors::TextExtractor ex;
        ex.document = &doc;
        if (!ex.load_fonts(resources)) {
            visit(i, kNone);
            continue;
        }
        auto fonts = ex.loaded_fonts().fonts;
        if (with_forms) append_form_fonts(doc, resources, forms_seen, fonts);
        visit(i, fonts);
    }
    return {};
}

Result<std::vector<PageFontNames>> build_page_font_names(const PdfDocument& doc) {
    std::vector<PageFontNames> out;
    auto ok = walk_page_fonts(doc, [&](uint64_t, const auto& fonts) {
        PageFontNames names;
        for (const auto& [name, font] : fonts)
            if (font) names.insert_or_assign(name, font_key_of(font->base_font));
        out.push_back(std::move(names));
    });
    if (!ok) return fail(std::move(ok.error()));
    return out;
}

Result<std::vector<std::pair<std::string, Bytes>>> collect_embedded_fonts(const PdfDocument& doc) {
    std::map<std::string, Bytes> programs;
    auto ok = walk_page_fonts(
        doc,
        [&](uint64_t, const auto& fonts) {
            for (const auto& [name, font] : fonts) {
                if (!font || !font->embedded_program || font->embedded_program->empty()) continue;
                programs.try_emplace(font_key_of(font->base_font), *font->embedded_program);
            }
        },
        true);
    if (!ok) return fail(std::move(ok.error()));
    return std::vector<std::pair<std::string, Bytes>>(std::make_move_iterator(programs.begin()),
                                                      std::make_move_iterator(programs.end()));
}

namespace {

// For a simple TrueType font whose program maps only one-byte codes and that has no ToUnicode
// CMap: each code's glyph under the character the text of that code is read as (its encoding).
// Those are the characters the runs carry; the program's own symbol table maps U+F000 + code,
// which matches a run's text only where the encoding reads the code as Latin-1, so a code such
// as 0x88 (a circumflex in WinAnsi) would be drawn in a fallback face.
std::map<char32_t, uint16_t> encoded_unicode_to_glyph(const FontInfo& font,
                                                      const fonts::CodeGlyphMap* code_map) {
    std::map<char32_t, uint16_t> out;
    if (!code_map) return out;
    for (const auto& [code, glyph] : *code_map) {
        const auto text = font.unicode_for_code(code);
        if (!text || text->empty() || *text == "\xEF\xBF\xBD") continue;
        size_t pos = 0;
        const char32_t c = util::next_code_point(*text, pos);
        if (mappable_char(c)) out.insert_or_assign(c, glyph);
    }
    return out;
}

} // namespace

namespace {

// The maps of one font occurrence through `code_map` (nothing: codes are glyph ids or CIDs).
std::map<char32_t, uint16_t> unicode_to_glyph_through(const FontInfo& font,
                                                      const fonts::CodeGlyphMap* code_map) {
    std::map<char32_t, uint16_t> out;
    if (!font.to_unicode) return encoded_unicode_to_glyph(font, code_map);
    const auto cmap = font.to_unicode->get();
    if (!cmap) return out;
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        const auto text = cmap->lookup(code);
        if (!text || text->empty() || *text == "\xEF\xBF\xBD") continue;
        size_t pos = 0;
        const char32_t c = util::next_code_point(*text, pos);
        if (!mappable_char(c)) continue;
        std::optional<uint16_t> glyph;
        if (code_map) {
            if (code >= 256 || code_map->empty()) continue;
            const auto it = code_map->find(static_cast<uint8_t>(code));
            if (it == code_map->end()) continue;
            glyph = it->second;
        } else {
            glyph = glyph_for_cid(font, code);
        }
        if (!glyph) continue;
        out.insert_or_assign(c, *glyph);
    }
    return out;
}

std::map<uint16_t, uint16_t> glyph_widths_through(const FontInfo& font,
                                                  const fonts::CodeGlyphMap* code_map) {
    std::map<uint16_t, uint16_t> out;
    if (font.cid_widths) {
        const bool cff = font.cid_font_subtype && *font.cid_font_subtype == "CIDFontType0";
        for (const auto& [cid, w] : *font.cid_widths) {
            uint16_t glyph = cid;
            if (!cff && font.cid_to_gid_map.kind == fonts::CidToGidMap::Kind::Explicit &&
                cid < font.cid_to_gid_map.glyphs.size())
                glyph = font.cid_to_gid_map.glyphs[cid];
            out.insert_or_assign(glyph, width_units(w));
        }
        return out;
    }
    if (code_map && font.widths && !font.widths->empty() && font.first_char) {
        const int64_t first = *font.first_char;
        if (first < 0 || first >= 256) return out;
        const size_t n = std::min<size_t>(font.widths->size(), size_t(256 - first));
        if (code_map->empty()) return out;
        for (size_t j = 0; j < n; ++j) {
            const auto it = code_map->find(static_cast<uint8_t>(first + int64_t(j)));
            if (it == code_map->end()) continue;
            out.insert_or_assign(it->second, width_units((*font.widths)[j]));
        }
    }
    return out;
}

// A font's code -> glyph map in a Type 1 program carried rewritten (`fonts::type1_to_opentype`):
// by the glyph names its encoding and differences give, else the program's own encoding.
std::optional<fonts::CodeGlyphMap> rewritten_type1_code_map(const FontInfo& font,
                                                            ByteView carried) {
    auto map = fonts::cff_code_to_gid(carried, font.encoding, font.differences_names);
    auto builtin = fonts::cff_builtin_code_to_gid(carried);
    if (!map) return builtin;
    if (builtin)
        for (const auto& [code, glyph] : *builtin) map->try_emplace(code, glyph);
    return map;
}

} // namespace

namespace {

using CidGlyphs = std::unordered_map<uint16_t, uint16_t>;

// The maps of a composite font over a CID-keyed CFF program, under Identity encoding (codes are
// CIDs): each CID goes to the glyph the carried program keeps it under. Every subset of a font
// keeps the font's CIDs, so a later subset's characters land in the carried program's glyphs
// for the same CIDs, and a CID the carried program lacks is left to a fallback face.
void add_cid_keyed_maps(const FontInfo& font, const CidGlyphs& glyphs, EmbeddedFontRecord& record) {
    const auto glyph_of = [&](uint32_t cid) -> std::optional<uint16_t> {
        if (cid > 0xFFFF) return std::nullopt;
        const auto it = glyphs.find(uint16_t(cid));
        if (it == glyphs.end() || it->second == 0) return std::nullopt;
        return it->second;
    };
    if (font.to_unicode)
        if (const auto cmap = font.to_unicode->get()) {
            // Only the CIDs the program keeps can map; in ascending order, so that where two
            // codes read as one character the lower one wins whatever the table's order.
            std::vector<uint32_t> cids;
            cids.reserve(glyphs.size());
            for (const auto& [cid, glyph] : glyphs)
                if (glyph != 0) cids.push_back(cid);
            std::sort(cids.begin(), cids.end());
            for (const uint32_t code : cids) {
                const auto glyph = glyph_of(code);
                if (!glyph) continue;
                const auto text = cmap->lookup(code);
                if (!text || text->empty() || *text == "\xEF\xBF\xBD") continue;
                size_t pos = 0;
                const char32_t c = util::next_code_point(*text, pos);
                if (mappable_char(c)) record.unicode_to_glyph.try_emplace(c, *glyph);
            }
        }
    if (font.cid_widths)
        for (const auto& [cid, w] : *font.cid_widths)
            if (const auto glyph = glyph_of(cid))
                record.glyph_widths.try_emplace(*glyph, width_units(w));
}

// A CFF program's map for a font without a ToUnicode map. Its code map goes by glyph names, and
// the text of a code can name another character than the glyph draws (a ligature read as "fi",
// a /Differences name the program spells otherwise), so a character is kept only where the
// glyph its code selects carries that character's own name: any other glyph would show the
// wrong letter, where leaving it out lets the word processor set it in a fallback face.
std::map<char32_t, uint16_t> named_unicode_to_glyph(const FontInfo& font) {
    std::map<char32_t, uint16_t> out;
    if (!font.embedded_program) return out;
    const auto names = fonts::cff_glyph_names(*font.embedded_program);
    if (!names) return out;
    for (const auto& [code, glyph] : *font.code_to_gid) {
        const uint32_t c = font.code_char(code);
        if (c == 0 || !mappable_char(c) || glyph == 0 || glyph >= names->size()) continue;
        const std::string_view name = (*names)[glyph];
        // "f_i" reads as its first letter; the glyph draws two.
        if (name.find('_') != std::string_view::npos) continue;
        if (fonts::glyph_name_to_unicode(name) == char32_t(c)) out.insert_or_assign(c, glyph);
    }
    return out;
}

} // namespace

std::map<char32_t, uint16_t> font_unicode_to_glyph(const FontInfo& font) {
    if (!font.to_unicode && font.code_to_gid) return named_unicode_to_glyph(font);
    return unicode_to_glyph_through(font, code_glyph_map(font));
}

std::map<uint16_t, uint16_t> font_glyph_widths(const FontInfo& font) {
    return glyph_widths_through(font, code_glyph_map(font));
}

Result<std::vector<EmbeddedFontRecord>> collect_embedded_font_records(const PdfDocument& doc) {
    std::map<std::string, EmbeddedFontRecord> records;
    // A font listed on many pages is served from the document's font cache as the same record:
    // its maps (65,536 CMap lookups) are built once, which gives the same result because a
    // repeated occurrence can only add entries its first occurrence already added.
    std::set<SharedFont> seen;
    // Keys whose first program was a plain Type 1 one, carried rewritten as OpenType: word
    // processors read no Type 1 program, and the maps go through the rewritten glyph order.
    std::set<std::string> rewritten;
    // Keys whose carried program is a CID-keyed CFF one: its glyphs by CID.
    std::map<std::string, std::optional<CidGlyphs>> cid_glyphs;
    auto ok = walk_page_fonts(
        doc,
        [&](uint64_t, const auto& fonts) {
            for (const auto& [name, font] : fonts) {
                if (!font || !font->embedded_program || font->embedded_program->empty()) continue;
                if (!seen.insert(font).second) continue;
                const std::string key = font_key_of(font->base_font);
                auto [it, created] = records.try_emplace(key);
                EmbeddedFontRecord& record = it->second;
                const ByteView program = *font->embedded_program;
                if (created) {
                    record.name = key;
                    record.data = *font->embedded_program;
                    if (fonts::is_type1_program(program))
                        if (auto otf = fonts::type1_to_opentype(program, key)) {
                            record.data = std::move(*otf);
                            rewritten.insert(key);
                        }
                }
                if (rewritten.contains(key)) {
                    // Another subset under the same key names its glyphs as the first does.
                    const auto code_map = rewritten_type1_code_map(*font, record.data);
                    if (!code_map) continue;
                    // Each code's text as the page's text reads it: a ToUnicode map where it
                    // has the code, else the glyph's name (Korean subfonts map nothing).
                    for (const auto& [c, g] : encoded_unicode_to_glyph(*font, &*code_map))
                        record.unicode_to_glyph.try_emplace(c, g);
                    for (const auto& [g, w] : glyph_widths_through(*font, &*code_map))
                        record.glyph_widths.try_emplace(g, w);
                    continue;
                }
                if (font->cid_font_subtype == "CIDFontType0" &&
                    font->encoding.kind == fonts::FontEncoding::Kind::Identity) {
                    auto [cg, fresh] = cid_glyphs.try_emplace(key);
                    if (fresh) cg->second = fonts::cff_cid_glyphs(record.data);
                    if (cg->second) {
                        add_cid_keyed_maps(*font, *cg->second, record);
                        continue;
                    }
                }
                const bool same_program =
                    created || std::equal(program.begin(), program.end(), record.data.begin(),
                                          record.data.end());
                const std::optional<SameGlyphs> same_glyphs =
                    same_program ? std::nullopt
                                 : std::optional<SameGlyphs>(std::in_place, record.data, program);
                const auto carried_glyph = [&](uint16_t g) -> std::optional<uint16_t> {
                    return same_glyphs ? (*same_glyphs)(g) : g;
                };
                for (const auto& [c, g] : font_unicode_to_glyph(*font))
                    if (const auto mine = carried_glyph(g))
                        record.unicode_to_glyph.try_emplace(c, *mine);
                // A glyph the carried program draws otherwise keeps the carried program's width.
                for (const auto& [g, w] : font_glyph_widths(*font))
                    if (const auto mine = carried_glyph(g))
                        record.glyph_widths.try_emplace(*mine, w);
            }
        },
        true);
    if (!ok) return fail(std::move(ok.error()));
    std::vector<EmbeddedFontRecord> out;
    out.reserve(records.size());
    for (auto& [key, record] : records) out.push_back(std::move(record));
    return out;
}

bool program_serves_editing(ByteView b) {
    if (!is_embeddable_sfnt(b)) return false;
    if (const auto os2 = sfnt_table(b, 0x4F532F32 /* OS/2 */); os2 && os2->size() >= 10) {
        const uint16_t fs_type = read_u16(*os2, 8);
        if ((fs_type & 0x000E) != 0 && (fs_type & 0x0008) == 0) return false;
    }
    const auto cmap = sfnt_table(b, 0x636D6170 /* cmap */);
    if (!cmap || !has_unicode_subtable(*cmap)) return false;
    const auto parsed = fonts::parse_truetype_cmap(b);
    return parsed && !parsed->glyph_to_char.empty();
}

std::set<char32_t> program_characters(ByteView b) {
    std::set<char32_t> out;
    auto face = fonts::SfntFace::open(b);
    if (!face || !fonts::libfreetype()) return out;
    const fonts::Libfreetype& ft = *fonts::libfreetype();
    FT_Face f = face->face();
    if (ft.FT_Select_Charmap(f, FT_ENCODING_UNICODE) != 0) return out;
    FT_UInt glyph = 0;
    for (FT_ULong c = ft.FT_Get_First_Char(f, &glyph); glyph != 0;
         c = ft.FT_Get_Next_Char(f, c, &glyph))
        out.insert(char32_t(c));
    return out;
}

bool is_embeddable_sfnt(ByteView b) {
    if (b.size() < 12) return false;
    const uint32_t tag = read_u32(b, 0);
    if (tag != 0x00010000 && tag != 0x4F54544F /* OTTO */ && tag != 0x74727565 /* true */)
        return false;
    const uint16_t tables = read_u16(b, 4);
    for (size_t i = 0; i < tables; ++i) {
        const size_t at = 12 + i * 16;
        if (at + 16 > b.size()) return false;
        if (read_u32(b, at) != 0x4F532F32 /* OS/2 */) continue;
        const uint32_t offset = read_u32(b, at + 8);
        const uint32_t length = read_u32(b, at + 12);
        if (length < 10 || offset > b.size() || b.size() - offset < 10) return true;
        // Restricted-licence embedding alone (no preview or editable bit) forbids it.
        const uint16_t fs_type = read_u16(b, offset + 8);
        return (fs_type & 0x000E) != 0x0002;
    }
    return true;
}

std::vector<std::pair<std::string, Bytes>> office_font_programs(const PdfDocument& doc) {
    std::vector<std::pair<std::string, Bytes>> out;
    if (auto records = collect_embedded_font_records(doc)) {
        for (EmbeddedFontRecord& r : *records) {
            if (!is_embeddable_sfnt(r.data)) continue;
            Bytes data = std::move(r.data);
            if (!r.unicode_to_glyph.empty())
                if (auto rebuilt = fonts::inject_cmap_table(data, r.unicode_to_glyph))
                    data = std::move(*rebuilt);
            // A wrapped CFF program has no hmtx table, and a font engine loads no font
            // without one: it gets one even where the PDF gives no widths.
            if (!r.glyph_widths.empty() || !sfnt_table(data, 0x686D7478 /* hmtx */))
                if (auto rebuilt = fonts::rewrite_hmtx_table(data, r.glyph_widths))
                    data = std::move(*rebuilt);
            if (auto named = fonts::add_name_table(data, r.name)) data = std::move(*named);
            if (auto placed = fonts::set_ascender_to_em(data)) data = std::move(*placed);
            out.emplace_back(std::move(r.name), std::move(data));
        }
        return out;
    }
    if (auto fonts = collect_embedded_fonts(doc))
        for (auto& [name, data] : *fonts)
            if (is_embeddable_sfnt(data)) {
                if (auto named = fonts::add_name_table(data, name)) data = std::move(*named);
                if (auto placed = fonts::set_ascender_to_em(data)) data = std::move(*placed);
                out.emplace_back(std::move(name), std::move(data));
            }
    return out;
}

} // namespace pdf_kiln::converters
