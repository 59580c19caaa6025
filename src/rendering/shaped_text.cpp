// Decoded text drawn through the shaper with an embedded program or an installed face. The
// shaper picks glyphs and offsets; advances come from the PDF font's widths whenever there is a
// PDF font, so the text keeps the document's layout. Glyphs the face lacks come from the CJK
// fallback face.
#include "log.hpp"
#include "rendering/text_rasterizer.hpp"
#include "rendering/utf8.hpp"

namespace pdf_kiln::rendering {

namespace {

// One code point in U+4E00 to U+9FFF is enough. Kana, Hangul and the Han extension blocks lie
// outside this range and do not count.
bool has_han(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const char32_t c = next_utf8(text, i);
        if (c >= 0x4E00 && c <= 0x9FFF) return true;
    }
    return false;
}

// The scale comes first, so `tx` and `ty` are in text space and are not scaled themselves. With
// scale 0.012 and `tx` 5, a point at x = 500 font units goes to 6, then to 11, and only then
// through `t`.
Matrix glyph_matrix(float scale, float tx, float ty, const Matrix& t) {
    return Matrix{scale, 0, 0, scale, 0, 0}.multiply(Matrix{1, 0, 0, 1, tx, ty}).multiply(t);
}

} // namespace

// Each shaped glyph is tied to characters by its cluster, characters to codes by their index, and
// codes to the PDF font's widths. The text matrix in `state` is not moved on; the distance covered
// is the return value.
Result<float> render_unicode_text(Pixmap& target, const FontDb& font_db, std::string_view text,
                                  std::span<const uint8_t> bytes, const FontInfo* font,
                                  const ShapingFace& source, const RasterPaint& paint,
                                  const Matrix& device, const GraphicsState& state,
                                  const CoverageMask* clip, std::string_view name,
                                  bool fallback_allowed) {
    SharedGlyphFace face;
    if (source.system)
        face = load_system_face(source.system->id, source.system->bytes, source.system->index);
    // Reached with an embedded program, and with an installed face that load_system_face gave
    // nothing for.
    if (!face) {
        std::expected<SharedGlyphFace, std::string> opened =
            source.embedded ? embedded_face(*source.embedded)
            : source.system ? GlyphFace::open(source.system->bytes, source.system->index)
                            : std::unexpected(std::string("no face"));
        if (!opened) {
            if (fallback_allowed) {
                log::warn(kTextRasterizerTarget,
                          "Font data of '{}' could not be read for shaping ({}); using a system "
                          "font instead",
                          name, opened.error());
                // The retry passes false for `fallback_allowed`, so the recursion goes one level
                // deep at most; a second failure ends in placeholder boxes.
                if (auto sys = select_fallback_font(font_db, name))
                    return render_unicode_text(target, font_db, text, bytes, font, ShapingFace{sys},
                                               paint, device, state, clip, name, false);
            }
            return render_placeholder_boxes(target, text, paint, device, state, clip);
        }
        face = *opened;
    }
    const float u = float(face->units_per_em());
    const float s = state.font_size;
    const float th = state.horizontal_scaling / 100.0f;
    const float tc = state.char_spacing, tw = state.word_spacing, rise = state.text_rise;
    const bool vertical = state.font_vertical;

    const std::vector<ShapedGlyph> glyphs = face->shape(text, has_han(text));
    if (log::enabled(log::Level::Debug))
        log::debug(kTextRasterizerTarget,
                   "render_unicode_text: pdf_font={}, units_per_em={}, font_size={}, scale={}",
                   name, u, s, s / u);
    const Matrix t = state.text_matrix.multiply(device);

    // Character index by byte offset, and the characters themselves.
    std::vector<uint32_t> char_at(text.size() + 1, UINT32_MAX);
    std::vector<char32_t> chars;
    // Only the byte that starts a character gets an index, and the extra last entry holds the
    // number of characters. "aé" is three bytes, so `char_at` becomes 0, 1, UINT32_MAX, 2.
    for (size_t i = 0; i < text.size();) {
        char_at[i] = uint32_t(chars.size());
        chars.push_back(next_utf8(text, i));
    }
    char_at[text.size()] = uint32_t(chars.size());
    std::vector<uint16_t> codes;
    if (font) {
        // Codes of a Type 0 font can take more than one byte and need the iterator; in other fonts
        // each byte is a code.
        if (font->is_type0())
            codes = CharCodeIter::make(bytes, font).collect();
        else
            codes.assign(bytes.begin(), bytes.end());
    }
    // Characters beyond the last code are measured as code 0.
    auto code_of = [&](size_t k) -> uint16_t { return k < codes.size() ? codes[k] : 0; };
    // The characters from byte offset `from` up to `to`.
    auto chars_between = [&](size_t from, size_t to) {
        // Counts the bytes that start a character, so a range that ends inside a character still
        // counts it.
        size_t n = 0;
        for (size_t i = from; i < to && i < text.size(); ++i) n += char_at[i] != UINT32_MAX;
        return n;
    };

    std::optional<FallbackFace> cjk;
    SharedGlyphFace cjk_face;
    bool cjk_tried = false;
    std::optional<uint32_t> missing_marker;
    float x = 0, y = 0;
    for (size_t gi = 0; gi < glyphs.size(); ++gi) {
        const ShapedGlyph& g = glyphs[gi];
        const size_t c = std::min<size_t>(g.cluster, text.size());
        // The glyph stands for the text from its cluster up to the next glyph's. For an "fi"
        // ligature at 0 with the next cluster at 2, `n` is 2. Where the next cluster is not
        // larger, as in right-to-left order, the range is empty and the width sums below count one
        // character.
        size_t end = gi + 1 < glyphs.size() ? std::min<size_t>(glyphs[gi + 1].cluster, text.size())
                                            : text.size();
        if (end < c) end = c;
        const size_t n = chars_between(c, end);
        size_t k = char_at[c];
        if (k == UINT32_MAX) { // a cluster inside a character: take the character it is in
            size_t back = c;
            while (back > 0 && char_at[back] == UINT32_MAX) --back;
            k = char_at[back];
        }
        // A cluster at the end of the text has no entry in `chars`; a space stands in for it.
        const char32_t ch = c >= text.size() ? U' ' : chars[k];

        float a;
        if (font) {
            float sum = 0;
            // PDF widths are in thousandths of the font size: two characters of 278 and 222 at
            // size 12 advance by 500 * 12 / 1000 = 6.
            for (size_t j = k; j < k + std::max<size_t>(1, n); ++j)
                sum += font->glyph_width(code_of(j));
            a = sum * s / 1000.0f;
        } else {
            a = g.x_advance * s / u;
        }
        float big_v = 0, vpx = 0, vpy = 0;
        if (vertical) {
            if (font) {
                float sum = 0;
                for (size_t j = k; j < k + std::max<size_t>(1, n); ++j)
                    sum += vertical_metrics_of(*font, code_of(j)).w1y;
                big_v = sum * s / 1000.0f;
                // The vertical origin is taken from the first character alone, while the advance
                // above adds up the whole cluster.
                const auto first = vertical_metrics_of(*font, code_of(k));
                vpx = -first.v_x * s / 1000.0f;
                vpy = -first.v_y * s / 1000.0f;
            } else {
                // Without a PDF font the glyph is centred on half an em, its origin 0.88 em up,
                // and advances one em down: at size 10 that is -5, -8.8 and -10.
                vpx = -0.5f * s;
                vpy = -0.88f * s;
                big_v = -s;
            }
        }
        // Horizontal scaling applies to x only, and the rise moves text across the writing
        // direction: along x in vertical text, along y otherwise.
        const float tx = (x + g.x_offset / u * s + vpx) * th + (vertical ? rise : 0.0f);
        const float ty = y + g.y_offset / u * s + vpy + (vertical ? 0.0f : rise);

        // Glyph 0 is the face's "missing glyph" shape, so it is not drawn and the character goes
        // to the CJK fallback instead.
        std::shared_ptr<const Path> outline = g.glyph != 0 ? face->outline(g.glyph) : nullptr;
        if (outline) {
            fill_glyph(target, *outline, paint, glyph_matrix(s / u, tx, ty, t), clip);
        } else if (!is_white_space(ch)) {
            // The fallback draws a character, not a glyph, so further missing glyphs of the same
            // cluster only advance; otherwise it would be drawn again. Character and word spacing
            // are not added here.
            if (missing_marker && *missing_marker == c) {
                if (vertical)
                    y += big_v;
                else
                    x += a;
                continue;
            }
            // The fallback face is looked up at the first missing glyph and at most once per call,
            // even when none is found.
            if (!cjk_tried) {
                cjk_tried = true;
                cjk = cjk_fallback_face(font_db);
                if (cjk) cjk_face = load_system_face(cjk->id, cjk->bytes, cjk->index);
            }
            bool drawn = false;
            if (cjk_face) {
                const uint32_t fg = cjk_face->unicode_glyph(ch);
                if (auto fo = fg ? cjk_face->outline(fg) : nullptr) {
                    const float uc = float(cjk_face->units_per_em());
                    fill_glyph(target, *fo, paint, glyph_matrix(s / uc, tx, ty, t), clip);
                    // Here the fallback face's own advance replaces the one from the PDF font.
                    // Vertical text is unaffected, since it moves by `big_v`.
                    if (auto adv = cjk_face->h_advance(fg)) a = *adv * s / uc;
                    drawn = true;
                }
            }
            if (!drawn && log::enabled(log::Level::Debug))
                log::debug(
                    kTextRasterizerTarget, "No glyph outline found for char='{}' (0x{:X})",
                    [&] {
                        std::string one;
                        append_utf8(one, ch);
                        return one;
                    }(),
                    uint32_t(ch));
            missing_marker = uint32_t(c);
        }
        // Word spacing goes by the decoded character U+0020, not by the code in the string.
        const float space = ch == U' ' ? tw : 0.0f;
        if (vertical)
            y += big_v + tc + space;
        else
            x += a + tc + space;
    }
    // `x` was added up without horizontal scaling, which is applied here once: 40 at a scaling of
    // 50 returns 20.
    return vertical ? y : th * x;
}

} // namespace pdf_kiln::rendering
