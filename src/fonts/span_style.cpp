/*
 * Turns the graphics state at the start of text showing into a span with its page position, size,
 * angle and font style. The text matrix and the CTM are combined once into four axis values, from
 * which size, rotation, scale and the half-turn flag are derived. The overload without a style
 * works it out from the font and hands over to the other, so a caller with many spans in one font
 * can compute the style once.
 */
#include "fonts/span_style.hpp"

#include <cmath>
#include <string_view>

#include "fonts/font_dict.hpp"
#include "util/ascii_case.hpp"

namespace pdf_kiln::fonts {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale and other bytes pass
// through.
std::string cased(std::string_view s, bool upper) {
    std::string out(s);
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool contains(std::string_view s, std::string_view n) {
    return s.find(n) != s.npos;
}

float snapped_rotation(float m11, float m12, float m21, float m22) {
    // Tested before the angle is taken, so the axes -1, 0, 0, -1 give 0 and not 180;
    // span_style_from_state marks that half turn with upside_down.
    if (std::fabs(m12) < 0.0001f && std::fabs(m21) < 0.0001f) return 0.0f;
    float angle = std::atan2(m12, m11) * 57.29578f;
    while (angle > 180.0f) angle -= 360.0f;
    while (angle <= -180.0f) angle += 360.0f;
    // True when the determinant is not negative, that is, when the axes are not mirrored. Then 88
    // degrees becomes 90 while 84 stays 84; mirrored axes snap only to 0.
    if (m12 * m21 <= m11 * m22) {
        if (std::fabs(angle) <= 5.0f) return 0.0f;
        if (std::fabs(angle - 90.0f) <= 5.0f) return 90.0f;
        if (std::fabs(angle - 180.0f) <= 5.0f) return 180.0f;
        if (std::fabs(angle + 90.0f) <= 5.0f) return -90.0f;
        return angle;
    }
    return std::fabs(angle) < 5.0f ? 0.0f : angle;
}

} // namespace

bool is_italic_font_name(const FontInfo& font) {
    // Asked for every space span a TJ gap makes: the name is searched in place.
    return util::contains_ascii_lower(font.base_font, "italic") ||
           util::contains_ascii_lower(font.base_font, "oblique");
}

FontStyle font_style(const FontInfo& font) {
    FontStyle style;
    // Two weights come out: 600 gives 700, 500 gives 400.
    style.weight = font.weight() >= 600 ? 700 : 400;
    style.italic = is_italic_font_name(font);
    // When flags are present, their lowest bit (FixedPitch) decides alone, even for a font named
    // Courier. The name is searched only when there are none.
    if (font.flags) {
        style.monospace = (*font.flags & 1) != 0;
    } else {
        const std::string n = cased(font.base_font, true);
        style.monospace = contains(n, "COURIER") || contains(n, "CONSOLAS") ||
                          contains(n, "MONO") || contains(n, "FIXED");
    }
    return style;
}

PendingSpan span_style_from_state(const content::GraphicsState& state, std::optional<uint32_t> mcid,
                                  SharedFont font) {
    // Worked out before the font is moved into the call below, which leaves this pointer empty.
    const FontStyle style = font ? font_style(*font) : FontStyle{};
    return span_style_from_state(state, mcid, std::move(font), style);
}

namespace {

// The text space's axes on the page: the text matrix times the CTM, without the translation.
struct TextAxes {
    float m11, m12, m21, m22;

    explicit TextAxes(const content::GraphicsState& state) {
        const content::Matrix& ctm = state.ctm;
        const content::Matrix& tm = state.text_matrix;
        m11 = ctm.a * tm.a + ctm.b * tm.c;
        m12 = ctm.a * tm.b + ctm.b * tm.d;
        m21 = ctm.c * tm.a + ctm.d * tm.c;
        m22 = ctm.c * tm.b + ctm.d * tm.d;
    }
};

SpanPlacement placement_on(const content::GraphicsState& state, const TextAxes& m) {
    const content::Matrix& ctm = state.ctm;
    const content::Matrix& tm = state.text_matrix;
    // The origin is the text matrix's translation taken through the CTM. With an identity text
    // matrix and a CTM scaling by 2, font size 12 comes out as 24. A rise of 3 at size 12 gives
    // the ratio 0.25; a font size of zero or less gives 0 instead of a division.
    return SpanPlacement{tm.e * ctm.a + tm.f * ctm.c + ctm.e, tm.e * ctm.b + tm.f * ctm.d + ctm.f,
                         state.font_size * std::sqrt(m.m12 * m.m12 + m.m22 * m.m22),
                         snapped_rotation(m.m11, m.m12, m.m21, m.m22),
                         state.font_size > 0 ? state.text_rise / state.font_size : 0.0f};
}

} // namespace

SpanPlacement span_placement(const content::GraphicsState& state) {
    return placement_on(state, TextAxes(state));
}

PendingSpan span_style_from_state(const content::GraphicsState& state, std::optional<uint32_t> mcid,
                                  SharedFont font, const FontStyle& style) {
    PendingSpan span;
    // Without a font the passed style is ignored and the span keeps its defaults. This has to come
    // before the font is moved into the span.
    if (font) {
        span.font_weight = style.weight;
        span.is_italic = style.italic;
        span.is_monospace = style.monospace;
    }
    const TextAxes m(state);
    const SpanPlacement place = placement_on(state, m);
    span.font_name = state.font_name;
    span.mcid = mcid;
    span.text_matrix = state.text_matrix;
    span.font = std::move(font);
    span.fill_color = state.fill_rgb;
    span.char_spacing = state.char_spacing;
    span.word_spacing = state.word_spacing;
    span.horizontal_scaling = state.horizontal_scaling;
    span.advance = 0;
    span.font_size = place.font_size;
    span.x = place.x;
    span.y = place.y;
    span.scale = std::sqrt(m.m11 * m.m11 + m.m21 * m.m21);
    span.rotation = place.rotation;
    span.rise_ratio = place.rise_ratio;
    span.wmode = state.font_vertical ? 1 : 0;
    // Both axes must be negative: a flip of just one is a mirror image, not a half turn.
    span.upside_down = place.rotation == 0.0f && m.m11 < 0 && m.m22 < 0;
    return span;
}

} // namespace pdf_kiln::fonts
