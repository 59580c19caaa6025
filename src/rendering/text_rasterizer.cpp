/*
 * Turns the bytes of a shown string into glyphs on a pixmap and an advance. `render_text` looks up
 * the state's font, builds the paint and picks one glyph source: the embedded program by code, a
 * face driven by decoded text, or placeholder boxes when no face is found. Decoding runs lazily
 * and splits composite strings with `CharCodeIter`. The advance functions at the end measure
 * strings that are not drawn. The state is read and not changed here, so the caller has to move
 * the text matrix by the returned advance before the next string.
 */
#include "rendering/text_rasterizer.hpp"

#include "fonts/substitute_widths.hpp"
#include "log.hpp"
#include "rendering/path_rasterizer.hpp"
#include "rendering/utf8.hpp"

namespace pdf_kiln::rendering {

namespace {

bool contains(std::string_view s, std::string_view needle) {
    return s.find(needle) != std::string_view::npos;
}

// NaN fails both comparisons and so counts as out of range.
bool unit(float v) {
    return v >= 0.0f && v <= 1.0f;
}

// The text of one code, from the font's one-byte table first for simple fonts.
void append_code_text(std::string& out, const FontInfo& font, uint16_t code, bool simple) {
    if (simple && code < 256) {
        // A zero entry means that the table has no character for the byte; the lookup then goes on
        // as it does for composite fonts.
        if (const uint32_t c = font.byte_char_table()[code]) {
            append_utf8(out, char32_t(c));
            return;
        }
    }
    auto text = font.unicode_for_code(code);
    if (!text) {
        // Without a mapping the code is taken as the character itself, so 0x41 reads "A". A
        // surrogate value adds no text.
        const char32_t c = fallback_text_for_code(code);
        if (c != 0xFFFD) append_utf8(out, c);
        return;
    }
    if (*text == "\xEF\xBF\xBD") return; // exactly U+FFFD: no text
    out += *text;
}

std::optional<FallbackFace> fallback_for(const FontDb& db, std::string_view name) {
    return select_fallback_font(db, name);
}

} // namespace

// Only composite fonts can have codes wider than a byte; a missing or simple font ends at once.
// For a named encoding the width is told from parts of the CMap name, and a name that matches
// nothing is read as one byte per code.
CodeWidth CharCodeIter::width_of(const FontInfo* font) {
    if (!font || !font->is_type0()) return CodeWidth::OneByte;
    switch (font->encoding.kind) {
    case fonts::FontEncoding::Kind::Identity: return CodeWidth::TwoByte;
    case fonts::FontEncoding::Kind::Custom: return CodeWidth::OneByte;
    case fonts::FontEncoding::Kind::Standard: break;
    }
    const std::string& n = font->encoding.name;
    // "OneByteIdentity" contains "Identity" as well, so it has to be ruled out by name or its
    // strings would be read in pairs.
    if ((contains(n, "Identity") && !contains(n, "OneByteIdentity")) || contains(n, "UCS2") ||
        contains(n, "UTF16"))
        return CodeWidth::TwoByte;
    if (contains(n, "RKSJ")) return CodeWidth::ShiftJis;
    for (std::string_view m : {"EUC", "GBK", "GBpc", "GB-", "CNS", "B5", "KSC"})
        if (contains(n, m)) return CodeWidth::TwoByte;
    return CodeWidth::OneByte;
}

CharCodeIter CharCodeIter::make(std::span<const uint8_t> bytes, const FontInfo* font) {
    return CharCodeIter(bytes, width_of(font));
}

// Each call consumes at least one byte, so loops over it end. Under ShiftJis the bytes 41 82 A0
// give 0x41 and then 0x82A0, since 0x82 is a lead byte; bytes from 0xA0 to 0xDF stand alone.
std::optional<uint16_t> CharCodeIter::next() {
    if (pos_ >= bytes_.size()) return std::nullopt;
    const uint8_t b = bytes_[pos_];
    const bool pair =
        width_ == CodeWidth::TwoByte ||
        (width_ == CodeWidth::ShiftJis && ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)));
    // A lead byte with nothing after it is returned as a one-byte code, which keeps the read
    // inside the span.
    if (pair && pos_ + 1 < bytes_.size()) {
        const uint16_t code = uint16_t((b << 8) | bytes_[pos_ + 1]);
        pos_ += 2;
        return code;
    }
    ++pos_;
    return b;
}

std::vector<uint16_t> CharCodeIter::collect() {
    std::vector<uint16_t> out;
    // An upper bound, as a code takes one byte or more.
    out.reserve(bytes_.size());
    while (auto c = next()) out.push_back(*c);
    return out;
}

char32_t fallback_text_for_code(uint32_t code) {
    // Surrogates, and values above 0x10FFFF, are not characters and have no valid UTF-8 form.
    if (code >= 0xD800 && code <= 0xDFFF) return 0xFFFD;
    if (code > 0x10FFFF) return 0xFFFD;
    return char32_t(code);
}

std::string normalize_shown_text(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    // `next_utf8` moves `i` past the character it reads, which is why the loop has no step of its
    // own.
    for (size_t i = 0; i < in.size();) {
        const char32_t c = next_utf8(in, i);
        if (c < 0x20 && c != 9 && c != 10 && c != 13) continue;
        switch (c) {
        case 0xFB00: out += "ff"; break;
        case 0xFB01: out += "fi"; break;
        case 0xFB02: out += "fl"; break;
        case 0xFB03: out += "ffi"; break;
        case 0xFB04: out += "ffl"; break;
        case 0xFB05:
        case 0xFB06: out += "st"; break;
        default: append_utf8(out, c);
        }
    }
    return out;
}

std::string decode_shown_text(std::span<const uint8_t> bytes, const FontInfo* font) {
    std::string text;
    if (!font) {
        // Without a font each byte is the character of the same value, so 0xE9 reads as U+00E9.
        for (uint8_t b : bytes) append_utf8(text, char32_t(b));
    } else if (!font->is_type0()) {
        for (uint8_t b : bytes) append_code_text(text, *font, b, true);
    } else {
        // A composite code skips the one-byte table even when it is below 256, because that table
        // belongs to simple fonts.
        auto it = CharCodeIter::make(bytes, font);
        while (auto code = it.next()) append_code_text(text, *font, *code, false);
    }
    // Runs last so that ligatures coming from the font's own tables are spelt out too. The text
    // can therefore hold more or fewer characters than the string has codes.
    return normalize_shown_text(text);
}

fonts::VerticalMetrics vertical_metrics_of(const FontInfo& font, uint16_t code) {
    if (font.vertical_metrics)
        if (auto it = font.vertical_metrics->find(code); it != font.vertical_metrics->end())
            return it->second;
    return font.default_vertical_metrics;
}

void fill_glyph(Pixmap& target, const Path& outline, const RasterPaint& paint,
                const Matrix& transform, const CoverageMask* clip) {
    if (paint.color[3] <= 0.0f) return; // invisible text: nothing would reach a pixel
    fill_path(target, outline, paint, FillRule::NonZero, transform, clip);
}

float render_placeholder_boxes(Pixmap& target, std::string_view text, const RasterPaint& paint,
                               const Matrix& device, const GraphicsState& state,
                               const CoverageMask* clip) {
    const Matrix t = state.text_matrix.multiply(device);
    const float s = state.font_size;
    // The pen times the horizontal scaling: neither the boxes nor the advance depend on it.
    float x = 0;
    for (size_t i = 0; i < text.size();) {
        const char32_t c = next_utf8(text, i);
        if (!is_white_space(c)) {
            PathBuilder b;
            // At size 10 a box is 4.8 wide and 8 high while the pen moves 6, which leaves a gap of
            // 1.2. If no path results, the pen moves all the same.
            b.push_rect(x, 0, 0.48f * s, 0.8f * s);
            if (auto path = b.finish()) fill_glyph(target, *path, paint, t, clip);
        }
        // The same 0.6 of the font size that `string_advance` takes for each byte of a string
        // without a font.
        x += state.char_spacing + 0.6f * s;
        if (c == U' ') x += state.word_spacing;
    }
    return x;
}

Result<float> TextRasterizer::render_text(const FontDb& font_db, Pixmap& target,
                                          std::span<const uint8_t> bytes, const Matrix& device,
                                          const GraphicsState& state,
                                          const std::optional<TextPaint>& text_paint,
                                          const CoverageMask* clip, const FontTable& fonts) {
    // Stays null both when the state names no font and when the table lacks the name; the two
    // cases part further down, where a substitute is chosen.
    const FontInfo* font = nullptr;
    if (state.font_name && !fonts.empty())
        if (auto it = fonts.find(*state.font_name); it != fonts.end()) font = it->second.get();

    // Decoded only for the glyph sources that draw text: those that draw by code never ask.
    std::optional<std::string> decoded;
    auto text = [&]() -> const std::string& {
        if (!decoded) decoded = decode_shown_text(bytes, font);
        return *decoded;
    };
    // The level is tested first because the argument calls `text()`, which would decode every
    // string even with logging off.
    if (log::enabled(log::Level::Debug))
        log::debug(kTextRasterizerTarget, "Decoded text: '{}' font={}", text(),
                   state.font_name ? *state.font_name : std::string("none"));

    RasterPaint paint = fill_paint(state, "Normal");
    if (text_paint && text_paint->fill_override) {
        // One component out of range discards the whole override for opaque black; nothing is
        // clamped. {1.2, 0, 0, 1} is drawn black, not red.
        const auto& f = text_paint->fill;
        paint.color = unit(f[0]) && unit(f[1]) && unit(f[2]) && unit(f[3])
                          ? f
                          : std::array<float, 4>{0, 0, 0, 1};
    }
    // Placed after the override so that it wins over it. The string still goes through the
    // painters, because its advance is needed, but at zero alpha `fill_glyph` returns before
    // filling.
    if (state.render_mode == 3 || state.render_mode == 7) paint.color = {0, 0, 0, 0};
    paint.mode = SeparableMode::SourceOver; // glyphs always composite by source-over

    // Common end of the substitute paths: shapes the text with the given face, or warns and draws
    // boxes when there is none. The name handed on is the font's base name, else the resource
    // name, else Helvetica.
    auto system_font = [&](std::optional<FallbackFace> face) -> Result<float> {
        if (face)
            return render_unicode_text(
                target, font_db, text(), bytes, font, ShapingFace{face}, paint, device, state, clip,
                font ? std::string_view(font->base_font)
                     : std::string_view(state.font_name ? *state.font_name
                                                        : std::string_view("Helvetica")),
                true);
        log::warn(kTextRasterizerTarget,
                  "No font found for '{}', text may render incorrectly. Install common fonts "
                  "(e.g., liberation-fonts, dejavu-fonts, or noto-fonts).",
                  font ? font->base_font : std::string("unknown"));
        return render_placeholder_boxes(target, text(), paint, device, state, clip);
    };

    if (!state.font_name) return system_font(fallback_for(font_db, "Helvetica"));
    if (!font) return system_font(fallback_for(font_db, *state.font_name));
    if (!font->embedded_program) {
        // Glyphs of a Dingbats font are picked by code. If the installed face is missing or does
        // not load, control falls through to the general substitute.
        if (!font->is_type0() &&
            fonts::substitute_for(font->base_font).face == fonts::SubstituteFace::Dingbats)
            if (auto dingbats = dingbats_face(font_db))
                if (auto face = load_system_face(dingbats->id, dingbats->bytes, dingbats->index))
                    return render_dingbat_glyphs(target, bytes, *font, *face, paint, device, state,
                                                 clip);
        return system_font(fallback_for(font_db, font->base_font));
    }

    // A program that cannot be read leaves both cmap flags false, so each later use of `face` is
    // guarded by them or by a test of its own.
    auto face = embedded_face(*font);
    const bool mac_roman = face && (*face)->has_mac_roman_cmap();
    const bool unicode = face && (*face)->has_unicode_cmap();

    // A simple font whose program has only a Mac Roman cmap is drawn straight from its bytes. The
    // result is returned as it is, a failure included.
    if (!font->is_type0() && mac_roman && !unicode) {
        log::debug(kTextRasterizerTarget,
                   "Using embedded font '{}' with byte-indexed cmap (simple TrueType subset)",
                   font->base_font);
        return render_direct_glyphs(target, bytes, *font, paint, device, state, clip);
    }
    // This flag does two things: it keeps the font out of the shaped path even when its program
    // has a Unicode cmap, and it sends it to the drawing by code.
    const bool cid_type2 = font->is_type0() &&
                           font->cid_to_gid_map.kind != fonts::CidToGidMap::Kind::NotApplicable &&
                           font->cid_font_subtype == "CIDFontType2";
    // A composite TrueType font's codes name its glyphs, through the CIDToGIDMap: the glyphs a
    // producer set (ligatures, alternates, the joined forms and reordered marks of a shaped
    // script, glyphs that stand for no character) are drawn as they were set. Shaping the
    // decoded text again finds the same glyphs only where each code reads one character: a
    // ligature whose code reads "fi" would become an f and an i, and every glyph after it would
    // take the width of the code before.
    if (unicode && !cid_type2) {
        log::debug(kTextRasterizerTarget, "Using embedded font data for '{}'", font->base_font);
        return render_unicode_text(target, font_db, text(), bytes, font, ShapingFace{{}, font},
                                   paint, device, state, clip, font->base_font, true);
    }
    // Fonts with a Unicode cmap have returned by now unless they are `cid_type2`, so in the
    // fallbacks below `unicode` can be true only for those.
    const bool cff = font->code_to_gid.has_value() ||
                     (font->is_type0() && font->cid_font_subtype == "CIDFontType0");
    // An embedded Type 1 program has no cmap table of its own; its glyphs are found by the
    // glyph names of the codes.
    const bool type1 = face && !(*face)->is_sfnt() && !font->is_type0();
    if (cid_type2 || cff || type1) {
        if (cid_type2)
            log::debug(kTextRasterizerTarget,
                       "Using embedded font '{}' with CIDToGIDMap (CIDFontType2)", font->base_font);
        else
            log::debug(kTextRasterizerTarget,
                       "Using embedded CFF font '{}' with direct GID mapping", font->base_font);
        // A failure here is not final. The order is the font's own glyphs through its cmap, then
        // an installed face, then the embedded program through the shaper, whose error, if any,
        // goes to the caller.
        auto drawn = render_direct_glyphs(target, bytes, *font, paint, device, state, clip);
        if (drawn) return drawn;
        log::warn(kTextRasterizerTarget,
                  "Direct CID/CFF rendering failed: {}, falling back to system font",
                  drawn.error().message());
        // A program whose cmap maps the text still draws it in its own glyphs, shaped, before
        // an installed face stands in for it.
        if (unicode)
            return render_unicode_text(target, font_db, text(), bytes, font, ShapingFace{{}, font},
                                       paint, device, state, clip, font->base_font, true);
        if (auto sys = fallback_for(font_db, *state.font_name))
            return render_unicode_text(target, font_db, text(), bytes, font, ShapingFace{sys},
                                       paint, device, state, clip, font->base_font, false);
        return render_unicode_text(target, font_db, text(), bytes, font, ShapingFace{{}, font},
                                   paint, device, state, clip, font->base_font, true);
    }
    if (!face)
        log::warn(kTextRasterizerTarget,
                  "Embedded font '{}' could not be read ({}); drawing with a substitute",
                  font->base_font, face.error());
    else
        log::debug(kTextRasterizerTarget,
                   "Embedded font '{}' lacks usable cmap, falling back to system font",
                   font->base_font);
    // Reached by simple fonts with an unreadable program and by programs that offer neither a
    // usable cmap nor a way to draw by code.
    return system_font(fallback_for(font_db, font->base_font));
}

// Sums width and character spacing per code, with word spacing added for code 32. Horizontal text
// is scaled as a whole: width 500 at size 12 with spacing 1 gives 500*12/1000 + 1 = 7, and 3.5 at
// a scaling of 50. Vertical text ignores the scaling and takes the sign of its metric, so w1y =
// -1000 at size 12 gives -12, down the page.
float string_advance(std::span<const uint8_t> bytes, const GraphicsState& state,
                     const FontInfo* font) {
    const float tfs = state.font_size, tc = state.char_spacing, tw = state.word_spacing;
    const float th = state.horizontal_scaling / 100.0f;
    const bool vertical = state.font_vertical;
    float total = 0;
    if (!font) {
        for (uint8_t b : bytes) {
            // With no font there are no widths or code lengths, so each byte counts as one
            // character 0.6 of the font size wide.
            const float space = b == 32 ? tw : 0.0f;
            total += vertical ? 0.6f * tfs + tc + space : (0.6f * tfs + tc) * th + space * th;
        }
        return total;
    }
    auto it = CharCodeIter::make(bytes, font);
    while (auto code = it.next()) {
        if (vertical) {
            total += vertical_metrics_of(*font, *code).w1y * tfs / 1000.0f + tc;
            if (*code == 32) total += tw;
        } else {
            total += (font->glyph_width(*code) * tfs / 1000.0f + tc) * th;
            if (*code == 32) total += tw * th;
        }
    }
    return total;
}

float shown_text_advance(std::span<const uint8_t> bytes, const GraphicsState& state,
                         const FontTable& fonts) {
    // An unknown name leaves the font null and selects the estimate per byte.
    const FontInfo* font = nullptr;
    if (state.font_name)
        if (auto it = fonts.find(*state.font_name); it != fonts.end()) font = it->second.get();
    return string_advance(bytes, state, font);
}

float tj_array_advance(std::span<const content::TextArrayElement> elements,
                       const GraphicsState& state, const FontTable& fonts) {
    // No matrix is moved between elements, since the advances do not depend on it. A string of 7
    // followed by an offset of -250 at size 12 gives 7 + 3 = 10.
    float total = 0;
    for (const auto& e : elements)
        total += e.is_text() ? shown_text_advance(e.text, state, fonts)
                             : -e.offset / 1000.0f * state.font_size;
    return total;
}

} // namespace pdf_kiln::rendering
