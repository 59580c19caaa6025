// Glyphs chosen by character code: of an embedded program (TrueType subsets with only a
// Macintosh Roman cmap, CIDFontType2 fonts with a CIDToGIDMap, CFF programs, CID-keyed ones
// included, and Type 1 programs), and of the installed Dingbats face for a ZapfDingbats font
// without one.
#include <cmath>

#include "log.hpp"
#include "rendering/glyph_face.hpp"
#include "rendering/text_rasterizer.hpp"
#include "rendering/utf8.hpp"

namespace pdf_kiln::rendering {

namespace {

uint32_t explicit_map_glyph(const fonts::CidToGidMap& map, uint16_t code) {
    return code < map.glyphs.size() ? map.glyphs[code] : 0;
}

// The glyph of a code of a simple font whose program is Type 1: the /Differences name, the
// program's own encoding for a font that uses it, else the glyph of the code's text.
uint32_t type1_glyph(const GlyphFace& face, const FontInfo& font, uint8_t code) {
    if (auto it = font.differences_names.find(code); it != font.differences_names.end())
        if (const uint32_t g = face.glyph_by_name(it->second)) return g;
    const bool builtin_first = font.encoding.kind == fonts::FontEncoding::Kind::Custom;
    if (builtin_first)
        if (const uint32_t g = face.builtin_glyph(code)) return g;
    const uint32_t c = font.byte_char_table()[code];
    if (c != 0)
        if (const uint32_t g = face.unicode_glyph(char32_t(c))) return g;
    if (!builtin_first) return face.builtin_glyph(code);
    return 0;
}

uint32_t glyph_for_code(const GlyphFace& face, const FontInfo& font, uint16_t code) {
    using Kind = fonts::CidToGidMap::Kind;
    const auto& map = font.cid_to_gid_map;
    if (font.is_type0()) return map.kind == Kind::Explicit ? explicit_map_glyph(map, code) : code;
    if (font.code_to_gid) {
        auto it = font.code_to_gid->find(uint8_t(code & 0xFF));
        return it == font.code_to_gid->end() ? 0 : it->second;
    }
    if (map.kind == Kind::NotApplicable) {
        if (!face.is_sfnt()) return type1_glyph(face, font, uint8_t(code & 0xFF));
        if (const uint32_t g = face.mac_roman_glyph(code & 0xFF)) return g;
        return face.unicode_glyph(char32_t(code & 0xFF));
    }
    if (map.kind == Kind::Identity) return code;
    return explicit_map_glyph(map, code);
}

// The glyphs of the codes of a string drawn from `face`, each where the PDF font's widths put
// it; `glyph_of` picks a code's glyph (0: none).
template <class GlyphOf>
float draw_code_glyphs(Pixmap& target, std::span<const uint8_t> bytes, const FontInfo& font,
                       const GlyphFace& face, GlyphOf&& glyph_of, const RasterPaint& paint,
                       const Matrix& device, const GraphicsState& state, const CoverageMask* clip) {
    const float s = state.font_size;
    const float th = state.horizontal_scaling / 100.0f;
    const float tc = state.char_spacing, tw = state.word_spacing, rise = state.text_rise;
    const bool vertical = state.font_vertical;
    const float g = s / float(face.units_per_em());
    const Matrix t = state.text_matrix.multiply(device);
    const bool simple = !font.is_type0();

    float x = 0, y = 0;
    auto codes = CharCodeIter::make(bytes, &font);
    while (auto next = codes.next()) {
        const uint16_t c = *next;
        const uint32_t gid = glyph_of(c);
        const float w = font.glyph_width(c) * s / 1000.0f;
        float p = 0, vx = 0, vy = 0;
        if (vertical) {
            const auto vm = vertical_metrics_of(font, c);
            p = vm.w1y * s / 1000.0f;
            vx = vm.v_x * s / -1000.0f;
            vy = vm.v_y * s / -1000.0f;
        }
        std::optional<char32_t> ch;
        if (simple && c < 256 && font.byte_char_table()[c] != 0) {
            ch = char32_t(font.byte_char_table()[c]);
        } else if (const uint32_t one = simple ? 0 : font.known_code_char(c)) {
            ch = char32_t(one); // the whole text of the code, read without the text cache's lock
        } else if (auto text = font.unicode_for_code(c); text && !text->empty()) {
            size_t i = 0;
            ch = next_utf8(*text, i);
        }
        if (gid != 0 && (!ch || !is_white_space(*ch))) {
            if (auto outline = face.outline(gid)) {
                const float tx = vertical ? th * vx + rise : th * x;
                const float ty = vertical ? y + vy : rise;
                const Matrix m =
                    Matrix{g, 0, 0, g, 0, 0}.multiply(Matrix{1, 0, 0, 1, tx, ty}).multiply(t);
                fill_glyph(target, *outline, paint, m, clip);
            }
        }
        const float space = ch == U' ' ? tw : 0.0f;
        if (vertical)
            y += p + tc + space;
        else
            x += w + tc + space;
    }
    return vertical ? y : th * x;
}

} // namespace

Result<float> render_direct_glyphs(Pixmap& target, std::span<const uint8_t> bytes,
                                   const FontInfo& font, const RasterPaint& paint,
                                   const Matrix& device, const GraphicsState& state,
                                   const CoverageMask* clip) {
    auto parsed = embedded_face(font);
    if (!parsed)
        return fail(PdfError::invalid_pdf("Failed to parse embedded font: " + parsed.error()));
    const GlyphFace& face = **parsed;
    return draw_code_glyphs(
        target, bytes, font, face, [&](uint16_t c) { return glyph_for_code(face, font, c); }, paint,
        device, state, clip);
}

std::optional<std::array<float, 4>> embedded_glyph_box(const FontInfo& font, uint16_t code) {
    if (!font.embedded_program) return std::nullopt;
    auto parsed = embedded_face(font);
    if (!parsed) return std::nullopt;
    const GlyphFace& face = **parsed;
    uint32_t gid = 0;
    const bool simple_sfnt = !font.is_type0() && !font.code_to_gid && face.is_sfnt() &&
                             font.cid_to_gid_map.kind == fonts::CidToGidMap::Kind::NotApplicable;
    if (simple_sfnt) {
        // A simple TrueType font draws the glyph of the code's character through a Unicode
        // table where it has one, else the glyph the Macintosh table gives the code.
        if (face.has_unicode_cmap())
            if (const uint32_t c = font.byte_char_table()[code & 0xFF]; c != 0)
                gid = face.unicode_glyph(char32_t(c));
        if (gid == 0) gid = face.mac_roman_glyph(code & 0xFF);
    } else {
        gid = glyph_for_code(face, font, code);
    }
    if (gid == 0) return std::nullopt;
    const auto outline = face.outline(gid);
    const float units = float(face.units_per_em());
    if (!outline || !(units > 0)) return std::nullopt;
    const auto b = outline->bounds();
    std::array<float, 4> box{b[0] / units, b[1] / units, b[2] / units, b[3] / units};
    for (const float v : box)
        if (!std::isfinite(v)) return std::nullopt;
    return box;
}

float render_dingbat_glyphs(Pixmap& target, std::span<const uint8_t> bytes, const FontInfo& font,
                            const GlyphFace& face, const RasterPaint& paint, const Matrix& device,
                            const GraphicsState& state, const CoverageMask* clip) {
    // A /Differences name names the glyph; otherwise the face's own table maps the code, as
    // the dingbat font's built-in encoding does.
    const auto glyph_of = [&](uint16_t code) -> uint32_t {
        if (auto it = font.differences_names.find(uint8_t(code & 0xFF));
            it != font.differences_names.end())
            if (const uint32_t g = face.glyph_by_name(it->second)) return g;
        if (const uint32_t g = face.builtin_glyph(code)) return g;
        return face.unicode_glyph(char32_t(code));
    };
    return draw_code_glyphs(target, bytes, font, face, glyph_of, paint, device, state, clip);
}

} // namespace pdf_kiln::rendering
